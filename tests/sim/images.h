// Images for the simulated firmware: image files registered under the full
// device path they are loaded from, LoadImage / StartImage / UnloadImage
// over them, the loaded-image protocol the firmware gives each loaded
// image, the DXE services table in the configuration table (with Dispatch
// counting its calls), and a record of ConnectController calls.
//
// Ownership follows real firmware: the FilePath of a loaded image is a pool
// block that belongs to the image. The firmware frees whatever block FilePath
// points to when the image is unloaded (a product that replaced it hands its
// own block over that way). Images still loaded when the test ends are
// released by ReleaseAll(), which the fixture calls before the pool check,
// so a block is reported only when nobody owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim.h"

namespace sim {

// Entry point of a simulated image, run by StartImage.
using ImageEntry = std::function<EFI_STATUS(EFI_HANDLE Image, EFI_SYSTEM_TABLE *SystemTable)>;

// An image file as the firmware finds it at one device path.
struct ImageFile {
  ImageEntry Entry;  // empty: the entry returns EFI_SUCCESS and does nothing
  EFI_MEMORY_TYPE CodeType = EfiBootServicesCode;
  // What LoadImage returns for this file. An error loads nothing unless
  // LoadedDespiteError is set: then LoadImage returns the error together
  // with a loaded (never startable) image, as firmware does for an image
  // that fails verification (EFI_SECURITY_VIOLATION).
  EFI_STATUS LoadStatus = EFI_SUCCESS;
  bool LoadedDespiteError = false;
  // The FilePath the firmware reports for the loaded image, end node
  // included; empty: the part of the load path behind the device's path.
  std::vector<uint8_t> ReportedFilePath;
};

// One image that LoadImage created.
struct LoadedImage {
  EFI_HANDLE Handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Protocol = nullptr;
  std::vector<uint8_t> LoadPath;  // the device path LoadImage was given
  EFI_HANDLE Parent = nullptr;
  BOOLEAN BootPolicy = FALSE;
  bool Refused = false;  // returned with an error status
  bool Started = false;
  bool Unloaded = false;
  size_t File = 0;  // index of the file in registration order
};

struct ConnectCall {
  EFI_HANDLE Controller;
  bool DriverList;     // a driver image list was given
  bool RemainingPath;  // a remaining device path was given
  BOOLEAN Recursive;
};

class Images {
 public:
  // Sets the image hooks of Fw and wraps its connect hook.
  // A driver-model connect set up before this object still runs.
  explicit Images(Firmware &Fw);
  ~Images();  // ReleaseAll, then the hooks are removed
  Images(const Images &) = delete;
  Images &operator=(const Images &) = delete;

  // Registers an image file at the full device path Path (end node included).
  void AddFile(const std::vector<uint8_t> &Path, const ImageFile &File);
  void AddFile(const std::vector<uint8_t> &Path, ImageEntry Entry = nullptr,
               EFI_MEMORY_TYPE CodeType = EfiBootServicesCode) {
    ImageFile File;
    File.Entry = std::move(Entry);
    File.CodeType = CodeType;
    AddFile(Path, File);
  }

  // Every image LoadImage created, in order (records stay after unloading).
  const std::vector<LoadedImage> &Loads() const { return Loads_; }
  const LoadedImage *Find(EFI_HANDLE Handle) const;
  size_t LoadedCount() const;  // images loaded and not unloaded

  // Releases every image still loaded: its file path block and loaded-image protocol.
  // A refused image still loaded fails the test: its caller had to unload it.
  void ReleaseAll();

  // Puts a DXE services table into the configuration table; returns it.
  // The header carries the given signature; its Dispatch counts calls and
  // returns DispatchStatus.
  DXE_SERVICES *InstallDxeServices(UINT64 Signature = DXE_SERVICES_SIGNATURE);
  unsigned DispatchCalls() const { return DispatchCalls_; }
  EFI_STATUS DispatchStatus = EFI_NOT_FOUND;

  const std::vector<ConnectCall> &Connects() const { return Connects_; }

  // For the thunks.
  static Images *Current();
  EFI_STATUS Dispatch();

 private:
  struct FileEntry {
    std::vector<uint8_t> Path;
    ImageFile File;
  };

  EFI_STATUS Load(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *Path,
                  VOID *Source, UINTN SourceSize, EFI_HANDLE *Image);
  EFI_STATUS Start(EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS Unload(EFI_HANDLE Image);
  void Release(LoadedImage &Image);
  LoadedImage *FindLive(EFI_HANDLE Handle);
  EFI_HANDLE DeviceFor(const std::vector<uint8_t> &Path, size_t *PrefixBytes) const;

  Firmware &Fw_;
  std::vector<FileEntry> Files_;
  std::vector<LoadedImage> Loads_;
  std::vector<ConnectCall> Connects_;
  unsigned DispatchCalls_ = 0;
  std::function<EFI_STATUS(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN)>
      PreviousConnect_;
  Images *Previous_;
};

}  // namespace sim
