// A boot volume for the simulated firmware (see volume.h).
#include "volume.h"

#include <cstring>
#include <type_traits>

namespace sim {
namespace {

// The thunks get only a protocol pointer and cast it to the structure around it. That holds while
// the structure is standard layout and the protocol is its first member, so keep Protocol first
// when adding fields.
static_assert(std::is_standard_layout<Volume::File>::value, "a handle starts with its protocol");

static_assert(std::is_standard_layout<Volume::VolumeProtocol>::value,
              "the volume starts with its protocol");

// The open handle behind This; nullptr (and a test failure) otherwise.
Volume::File *LiveFile(EFI_FILE_PROTOCOL *This) {
  if (This == nullptr) {
    ADD_FAILURE() << "a file call without a handle";
    return nullptr;
  }
  return reinterpret_cast<Volume::File *>(This)->Owner->Live(This);
}

// Declares Handle and returns from the enclosing function on failure, so it goes first in a thunk,
// once. A call stopped here never reaches Enter and is not counted.
#define LIVE_OR_FAIL(This)                  \
  Volume::File *Handle = LiveFile(This);    \
  if (Handle == nullptr) return EFI_INVALID_PARAMETER

// The unnamed last argument is the attributes for a created file; it can be dropped because Open
// refuses the create mode.
EFI_STATUS EFIAPI ThunkOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                            CHAR16 *FileName, UINT64 OpenMode, UINT64) {
  LIVE_OR_FAIL(This);
  return Handle->Owner->Open(*Handle, NewHandle, FileName, OpenMode);
}
EFI_STATUS EFIAPI ThunkClose(EFI_FILE_PROTOCOL *This) {
  LIVE_OR_FAIL(This);
  return Handle->Owner->Close(*Handle);
}
EFI_STATUS EFIAPI ThunkRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  LIVE_OR_FAIL(This);
  return Handle->Owner->Read(*Handle, BufferSize, Buffer);
}
EFI_STATUS EFIAPI ThunkGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                               UINTN *BufferSize, VOID *Buffer) {
  LIVE_OR_FAIL(This);
  return Handle->Owner->GetInfo(*Handle, InformationType, BufferSize, Buffer);
}

// Expands to two statements, the second a return, so it needs a braced function body around it.
#define NOT_SIMULATED(Name)                                           \
  ADD_FAILURE() << "unexpected file call: " #Name " (not simulated)"; \
  return EFI_UNSUPPORTED

EFI_STATUS EFIAPI ThunkDelete(EFI_FILE_PROTOCOL *) { NOT_SIMULATED(Delete); }
EFI_STATUS EFIAPI ThunkWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { NOT_SIMULATED(Write); }
EFI_STATUS EFIAPI ThunkGetPosition(EFI_FILE_PROTOCOL *, UINT64 *) { NOT_SIMULATED(GetPosition); }
EFI_STATUS EFIAPI ThunkSetPosition(EFI_FILE_PROTOCOL *, UINT64) { NOT_SIMULATED(SetPosition); }
EFI_STATUS EFIAPI ThunkSetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) {
  NOT_SIMULATED(SetInfo);
}
EFI_STATUS EFIAPI ThunkFlush(EFI_FILE_PROTOCOL *) { NOT_SIMULATED(Flush); }

EFI_STATUS EFIAPI ThunkOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                  EFI_FILE_PROTOCOL **Root) {
  if (This == nullptr) {
    ADD_FAILURE() << "OpenVolume without the protocol";
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<Volume::VolumeProtocol *>(This)->Owner->OpenVolume(Root);
}

// The parts of Path as given, "." dropped and ".." taking the part before.
std::vector<std::u16string> Parts(const std::u16string &Path) {
  std::vector<std::u16string> Out;
  size_t At = 0;
  // The last part ends at size(), so At becomes size() + 1 and ends the loop; an empty path takes
  // one round and gives no parts.
  while (At <= Path.size()) {
    size_t End = Path.find(u'\\', At);
    if (End == std::u16string::npos) End = Path.size();
    std::u16string Part = Path.substr(At, End - At);
    if (Part == u"..") {
      if (!Out.empty()) Out.pop_back();
    } else if (!Part.empty() && Part != u".") {
      Out.push_back(Part);
    }
    At = End + 1;
  }
  return Out;
}

// Folds ASCII letters only: names that differ in the case of other letters remain different keys.
std::u16string Fold(std::u16string Part) {
  for (char16_t &C : Part) {
    if (C >= u'A' && C <= u'Z') C = (char16_t)(C - u'A' + u'a');
  }
  return Part;
}

// For "efi\boot" this is "efi"; for "efi" it is the empty key, which stands for the root.
std::u16string Parent(const std::u16string &Key) {
  size_t Last = Key.rfind(u'\\');
  return Last == std::u16string::npos ? std::u16string() : Key.substr(0, Last);
}

}  // namespace

Volume::Volume(Firmware &Fw) : Fw_(Fw) {
  std::memset(&Protocol_, 0, sizeof(Protocol_));
  Protocol_.Protocol.Revision = 0x00010000;
  Protocol_.Protocol.OpenVolume = ThunkOpenVolume;
  Protocol_.Owner = this;
  Handle_ = Fw_.InstallOnNewHandle(gEfiSimpleFileSystemProtocolGuid, &Protocol_.Protocol);
  EXPECT_NE(Handle_, nullptr) << "installing the Simple File System protocol";
}

// Uses the firmware, so the volume must go before it. The protocol may already have been
// uninstalled during the test, hence the check.
Volume::~Volume() {
  if (Handle_ != nullptr && Fw_.HasProtocol(Handle_, gEfiSimpleFileSystemProtocolGuid)) {
    Fw_.Uninstall(Handle_, gEfiSimpleFileSystemProtocolGuid);
  }
}

std::u16string Volume::Key(const std::u16string &Path) {
  std::u16string Out;
  for (const std::u16string &Part : Parts(Path)) {
    if (!Out.empty()) Out += u'\\';
    Out += Fold(Part);
  }
  return Out;
}

// Creates the missing directories down to Key, taking their spelling from Path. Key must be the
// folded form of Path or of a leading part of it.
void Volume::MakeDirectories(const std::u16string &Key, const std::u16string &Path) {
  std::vector<std::u16string> Given = Parts(Path);
  std::u16string At;
  for (const std::u16string &Part : Given) {
    if (!At.empty()) At += u'\\';
    At += Fold(Part);
    // Stops before the file's own name: for "EFI\BOOT\x.efi" Key is "efi\boot" (8 characters), and
    // the third round's 14 characters exceed it.
    if (At.size() > Key.size()) break;
    Entry &E = Entries_[At];
    // An empty name means operator[] has just made the entry; an existing one keeps its first
    // spelling.
    if (E.Name.empty()) {
      E.Directory = true;
      E.Name = Part;
    }
  }
}

void Volume::AddFile(const std::u16string &Path, const std::vector<uint8_t> &Bytes) {
  std::u16string K = Key(Path);
  ASSERT_FALSE(K.empty()) << "a file needs a name";
  MakeDirectories(Parent(K), Path);
  Entry &E = Entries_[K];
  E.Directory = false;
  E.Name = Parts(Path).back();
  E.Bytes = Bytes;
}

void Volume::AddDirectory(const std::u16string &Path) {
  std::u16string K = Key(Path);
  MakeDirectories(K, Path);
  // The root never gets an entry. Its parent key is also empty, so an entry would list the root as
  // its own child.
  if (!K.empty()) {
    Entries_[K].Directory = true;
    Entries_[K].Bytes.clear();
  }
}

void Volume::FailAlways(FileCall Call, EFI_STATUS Status) {
  Failing_[(int)Call] = true;
  FailStatus_[(int)Call] = Status;
}

// Counts the call even when it is made to fail, and leaves *Status alone when it is not. The
// callers run it before their argument checks, so calls with bad arguments count too.
bool Volume::Enter(FileCall Call, EFI_STATUS *Status) {
  Calls_[(int)Call]++;
  if (!Failing_[(int)Call]) return false;
  *Status = FailStatus_[(int)Call];
  return true;
}

// Root handles from OpenVolume count as well, so they must be closed for this to reach 0.
size_t Volume::OpenFiles() const {
  size_t Count = 0;
  for (const FileState &S : States_) Count += S.Open ? 1 : 0;
  return Count;
}

// Files_ and States_ grow together and Index links the two, so neither may lose an element alone.
// File must stay plain data because memset clears it; the key string lives in FileState.
Volume::File *Volume::NewFile(const std::u16string &Key) {
  File F;
  std::memset(&F, 0, sizeof(F));
  F.Protocol.Revision = 0x00010000;
  F.Protocol.Open = ThunkOpen;
  F.Protocol.Close = ThunkClose;
  F.Protocol.Delete = ThunkDelete;
  F.Protocol.Read = ThunkRead;
  F.Protocol.Write = ThunkWrite;
  F.Protocol.GetPosition = ThunkGetPosition;
  F.Protocol.SetPosition = ThunkSetPosition;
  F.Protocol.GetInfo = ThunkGetInfo;
  F.Protocol.SetInfo = ThunkSetInfo;
  F.Protocol.Flush = ThunkFlush;
  F.Owner = this;
  F.Index = States_.size();
  States_.push_back(FileState{Key});
  Files_.push_back(F);
  // This address is handed out as the handle, so Files_ must not move its elements when it grows.
  return &Files_.back();
}

// Closed handles stay in Files_, which lets a use after Close be told apart from a foreign
// pointer.
Volume::File *Volume::Live(EFI_FILE_PROTOCOL *This) {
  for (File &F : Files_) {
    if (&F.Protocol != This) continue;
    if (States_[F.Index].Open) return &F;
    ADD_FAILURE() << "a file handle used after Close";
    return nullptr;
  }
  ADD_FAILURE() << "not a file handle of this volume";
  return nullptr;
}

EFI_STATUS Volume::OpenVolume(EFI_FILE_PROTOCOL **Root) {
  if (Root == nullptr) return EFI_INVALID_PARAMETER;
  *Root = &NewFile(std::u16string())->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS Volume::Open(File &From, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *Name,
                        UINT64 Mode) {
  EFI_STATUS Status;
  if (Enter(FileCall::Open, &Status)) return Status;
  if (NewHandle == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  if ((Mode & (EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)) != 0) return EFI_WRITE_PROTECTED;
  if (Mode != EFI_FILE_MODE_READ) return EFI_INVALID_PARAMETER;
  std::u16string Text((const char16_t *)Name);
  // A relative name starts at the handle's own key: "..\x.efi" from "efi\boot" becomes
  // "efi\x.efi". An empty name reopens the same entry.
  std::u16string Path = Text.empty() || Text[0] != u'\\'
                            ? States_[From.Index].Key + u'\\' + Text
                            : Text;
  std::u16string K = Key(Path);
  // The root has no entry to find, so an empty key always opens.
  if (!K.empty() && Entries_.find(K) == Entries_.end()) return EFI_NOT_FOUND;
  *NewHandle = &NewFile(K)->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS Volume::Close(File &Handle) {
  // Marked closed before the fault plan is asked, so a Close made to fail still ends the handle.
  States_[Handle.Index].Open = false;
  EFI_STATUS Status;
  if (Enter(FileCall::Close, &Status)) return Status;
  return EFI_SUCCESS;
}

std::vector<uint8_t> Volume::InfoOf(const std::u16string &Key) const {
  bool Directory = true;
  std::u16string Name;
  UINT64 FileSize = 0;
  if (!Key.empty()) {
    const Entry &E = Entries_.at(Key);
    Directory = E.Directory;
    Name = E.Name;
    FileSize = E.Bytes.size();
  }
  std::vector<uint8_t> Out(sizeof(EFI_FILE_INFO) + (Name.size() + 1) * sizeof(CHAR16), 0);
  EFI_FILE_INFO Header;
  std::memset(&Header, 0, sizeof(Header));
  Header.Size = Out.size();
  Header.FileSize = FileSize;
  // Rounded up to whole 512-byte units: 0 stays 0, 1 gives 512 and 513 gives 1024.
  Header.PhysicalSize = (FileSize + 511) / 512 * 512;
  Header.Attribute = Directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  std::memcpy(Out.data(), &Header, sizeof(Header));
  std::memcpy(Out.data() + sizeof(Header), Name.data(), Name.size() * sizeof(CHAR16));
  return Out;
}

EFI_STATUS Volume::Read(File &Handle, UINTN *Size, VOID *Buffer) {
  EFI_STATUS Status;
  if (Enter(FileCall::Read, &Status)) return Status;
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  FileState &State = States_[Handle.Index];
  // Looked up on each read, so bytes replaced through AddFile show on handles already open.
  const Entry *E = State.Key.empty() ? nullptr : &Entries_.at(State.Key);
  if (E != nullptr && !E->Directory) {
    // Ten bytes read four at a time give 4, 4, 2, then 0 with success, which is the end of the
    // file. Position may lie past the end if the file was replaced by a shorter one.
    UINT64 Left = State.Position < E->Bytes.size() ? E->Bytes.size() - State.Position : 0;
    UINTN Count = *Size < Left ? *Size : (UINTN)Left;
    if (Count != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (Count != 0) std::memcpy(Buffer, E->Bytes.data() + State.Position, Count);
    State.Position += Count;
    *Size = Count;
    return EFI_SUCCESS;
  }
  // A directory: the information of its next child.
  UINT64 Index = 0;
  for (const auto &Child : Entries_) {
    // Keeps direct children only; deeper entries have another parent key.
    if (Parent(Child.first) != State.Key) continue;
    if (Index++ != State.Position) continue;
    std::vector<uint8_t> Info = InfoOf(Child.first);
    // Position does not move here, so a retry with the returned size gets the same child.
    if (*Size < Info.size()) {
      *Size = Info.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    std::memcpy(Buffer, Info.data(), Info.size());
    *Size = Info.size();
    State.Position++;
    return EFI_SUCCESS;
  }
  *Size = 0;
  // Size 0 with success tells the caller that no children are left.
  return EFI_SUCCESS;
}

EFI_STATUS Volume::GetInfo(File &Handle, const EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  EFI_STATUS Status;
  if (Enter(FileCall::GetInfo, &Status)) return Status;
  if (Type == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  if (!SameGuid(*Type, gEfiFileInfoGuid)) return EFI_UNSUPPORTED;
  std::vector<uint8_t> Info = InfoOf(States_[Handle.Index].Key);
  // A caller may ask with size 0 first, learn the size needed and call again; both calls are
  // counted.
  if (*Size < Info.size()) {
    *Size = Info.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, Info.data(), Info.size());
  *Size = Info.size();
  return EFI_SUCCESS;
}

}  // namespace sim
