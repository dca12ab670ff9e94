// A boot volume for the simulated firmware: a handle with the Simple File
// System protocol over a read-only tree of files and directories, as the
// firmware's FAT driver serves a stick or the system partition.
//
// Names are compared without regard to case (as on FAT) and a path may be
// absolute ("\EFI\diags\runner.cfg") or relative to the directory it is
// opened from. Every opened file is a file handle of its own, which the
// product must close. Read of a file gives its bytes from the position on;
// Read of a directory gives one file information entry per call, of its
// children in name order (the simulation lists no "." or ".."), and 0 bytes
// at the end. GetInfo answers the file information; Open for writing fails
// with EFI_WRITE_PROTECTED. The other file services are not simulated and
// fail the running test when called.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim.h"

namespace sim {

// The file services the volume's fault plan knows.
enum class FileCall { Open, Read, GetInfo, Close, Count };


class Volume {
 public:
  // Installs the Simple File System protocol on a new handle.
  explicit Volume(Firmware &Fw);
  ~Volume();
  Volume(const Volume &) = delete;
  Volume &operator=(const Volume &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }

  // Adds a file at the absolute Path holding Bytes.
  // Missing directories on the way are made. An entry already at Path is
  // replaced.
  void AddFile(const std::u16string &Path, const std::vector<uint8_t> &Bytes);
  // An empty directory at the absolute Path (and the ones on the way).
  void AddDirectory(const std::u16string &Path);

  // Makes every call of Call return Status and do nothing, from now on.
  // A failed Close still closes the handle, as Close always does.
  void FailAlways(FileCall Call, EFI_STATUS Status);
  unsigned CallCount(FileCall Call) const { return Calls_[(int)Call]; }
  // Returns the file handles open now.
  // The roots given by OpenVolume and the files opened from them, not yet
  // closed.
  size_t OpenFiles() const;

  // For the protocol thunks. A file handle: the product's pointer is the
  // address of its protocol, the first member.
  struct File {
    EFI_FILE_PROTOCOL Protocol;
    Volume *Owner;
    size_t Index;  // of its state
  };
  // The volume's protocol, likewise.
  struct VolumeProtocol {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    Volume *Owner;
  };
  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL **Root);
  EFI_STATUS Open(File &From, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *Name, UINT64 Mode);
  EFI_STATUS Close(File &Handle);
  EFI_STATUS Read(File &Handle, UINTN *Size, VOID *Buffer);
  EFI_STATUS GetInfo(File &Handle, const EFI_GUID *Type, UINTN *Size, VOID *Buffer);
  // Returns the handle behind a product's pointer, or nullptr.
  // nullptr (and a test failure) for a handle that is closed or not one of
  // this volume's.
  File *Live(EFI_FILE_PROTOCOL *This);

 private:
  struct Entry {
    bool Directory = false;
    std::u16string Name;  // the last part of the path as given
    std::vector<uint8_t> Bytes;
  };
  // Returns the key of a path: its parts in lower case joined by "\".
  // No leading "\"; the root is the empty key.
  static std::u16string Key(const std::u16string &Path);
  void MakeDirectories(const std::u16string &Key, const std::u16string &Path);
  bool Enter(FileCall Call, EFI_STATUS *Status);
  File *NewFile(const std::u16string &Key);
  std::vector<uint8_t> InfoOf(const std::u16string &Key) const;

  Firmware &Fw_;
  EFI_HANDLE Handle_ = nullptr;
  VolumeProtocol Protocol_;
  struct FileState {
    std::u16string Key;
    UINT64 Position = 0;  // bytes of a file, or entries of a directory, read
    bool Open = true;
  };
  std::map<std::u16string, Entry> Entries_;
  std::deque<File> Files_;  // every handle ever opened, closed ones too
  std::vector<FileState> States_;  // one per handle, by File::Index
  unsigned Calls_[(int)FileCall::Count] = {};
  bool Failing_[(int)FileCall::Count] = {};
  EFI_STATUS FailStatus_[(int)FileCall::Count] = {};
};

}  // namespace sim
