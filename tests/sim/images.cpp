// Images for the simulated firmware; see images.h.
#include "images.h"

#include <cstring>

#include "services.h"

namespace sim {

namespace {

// A firmware table entry such as Dispatch is a plain function pointer with no context argument, so
// it finds the live object through this pointer. Objects nest like a stack: the constructor saves
// the old value and the destructor puts it back, so they must be destroyed in reverse order of
// construction.
Images *gCurrentImages = nullptr;

EFI_STATUS EFIAPI ThunkDispatch(VOID) {
  Images *I = Images::Current();
  if (I == nullptr) {
    ADD_FAILURE() << "DXE Dispatch called with no image extension alive";
    return EFI_NOT_FOUND;
  }
  return I->Dispatch();
}

// Device paths longer than this are taken as runaway walks.
constexpr size_t kMaxPathBytes = 0x10000;

// Returns the bytes of a well-formed device path up to and including its end node.
// A malformed one fails the test and gives 0.
size_t MeasurePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  while (Offset < kMaxPathBytes) {
    uint8_t Type = Bytes[Offset] & DEVICE_PATH_TYPE_MASK;
    uint8_t SubType = Bytes[Offset + 1];
    // The node length is stored little-endian in two bytes: 0x0C, 0x01 gives 12 + 256 = 268.
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    // Only the end of the entire path stops the walk; an end-of-instance node has another subtype
    // and is stepped over. A 12-byte node followed by the end node measures 12 + 4 = 16.
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return Offset + 4;
    // A length below the 4-byte node header is malformed, and a length of 0 would keep Offset in
    // place forever.
    if (Length < 4) break;
    Offset += Length;
  }
  ADD_FAILURE() << "malformed device path handed to the firmware";
  return 0;
}

}  // namespace

Images::Images(Firmware &Fw) : Fw_(Fw), Previous_(gCurrentImages) {
  gCurrentImages = this;
  Fw_.OnLoadImage = [this](BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *Path,
                           VOID *Source, UINTN SourceSize, EFI_HANDLE *Image) {
    return Load(BootPolicy, Parent, Path, Source, SourceSize, Image);
  };
  Fw_.OnStartImage = [this](EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData) {
    return Start(Image, ExitDataSize, ExitData);
  };
  Fw_.OnUnloadImage = [this](EFI_HANDLE Image) { return Unload(Image); };
  // The old hook must be saved before the next statement replaces it, or the wrapper would end up
  // calling itself.
  PreviousConnect_ = Fw_.OnConnectController;
  Fw_.OnConnectController = [this](EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                   EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive) {
    // The call is recorded before it is forwarded, so failed connects appear too. Only the
    // presence of the pointers is kept, since what they point to belongs to the caller.
    Connects_.push_back({Controller, Drivers != nullptr, Remaining != nullptr, Recursive});
    // Without a driver-model extension there is no driver to connect.
    return PreviousConnect_ ? PreviousConnect_(Controller, Drivers, Remaining, Recursive)
                            : EFI_NOT_FOUND;
  };
}

Images::~Images() {
  // This needs a live Firmware, which must therefore outlive this object. The hooks are reset
  // afterwards because their lambdas capture this.
  ReleaseAll();
  Fw_.OnLoadImage = nullptr;
  Fw_.OnStartImage = nullptr;
  Fw_.OnUnloadImage = nullptr;
  Fw_.OnConnectController = PreviousConnect_;
  gCurrentImages = Previous_;
}

Images *Images::Current() { return gCurrentImages; }

void Images::AddFile(const std::vector<uint8_t> &Path, const ImageFile &File) {
  // Entries are only ever appended, which keeps the index stored in LoadedImage::File valid. If a
  // path is registered twice, Load uses the first entry.
  Files_.push_back({Path, File});
}

// Unloaded images are found as well. The pointer refers into Loads_, so a later LoadImage may
// invalidate it.
const LoadedImage *Images::Find(EFI_HANDLE Handle) const {
  for (const LoadedImage &I : Loads_)
    if (I.Handle == Handle) return &I;
  return nullptr;
}

// Skipping unloaded records makes a second unload of the same handle fail with
// EFI_INVALID_PARAMETER.
LoadedImage *Images::FindLive(EFI_HANDLE Handle) {
  for (LoadedImage &I : Loads_)
    if (I.Handle == Handle && !I.Unloaded) return &I;
  return nullptr;
}

size_t Images::LoadedCount() const {
  size_t Count = 0;
  for (const LoadedImage &I : Loads_) Count += !I.Unloaded;
  return Count;
}

// Returns the handle whose device path is the longest proper prefix of Path.
// Its nodes without the end node, as LocateDevicePath would find it.
EFI_HANDLE Images::DeviceFor(const std::vector<uint8_t> &Path, size_t *PrefixBytes) const {
  EFI_HANDLE Best = nullptr;
  *PrefixBytes = 0;
  for (EFI_HANDLE Handle : Fw_.HandlesWith(gEfiDevicePathProtocolGuid)) {
    auto *DevicePath = (const EFI_DEVICE_PATH_PROTOCOL *)Fw_.Interface(Handle,
                                                                     gEfiDevicePathProtocolGuid);
    size_t Size = MeasurePath(DevicePath);
    // A malformed path measures 0, and subtracting 4 from that would wrap around.
    if (Size < 4) continue;
    size_t Prefix = Size - 4;
    // A bare end node (prefix 0) would match every path, and the upper bound keeps memcmp inside
    // Path. For a 40-byte Path, matching handles with paths of 16 and 28 bytes have prefixes 12
    // and 24, so the second wins; on a tie the first handle stays.
    if (Prefix == 0 || Prefix >= Path.size() || Prefix <= *PrefixBytes) continue;
    if (memcmp(DevicePath, Path.data(), Prefix) != 0) continue;
    Best = Handle;
    *PrefixBytes = Prefix;
  }
  return Best;
}

EFI_STATUS Images::Load(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *Path,
                        VOID *Source, UINTN SourceSize, EFI_HANDLE *Image) {
  if (Image == nullptr || (Path == nullptr && Source == nullptr)) return EFI_INVALID_PARAMETER;
  if (Source != nullptr) {
    ADD_FAILURE() << "LoadImage from a memory buffer is not simulated";
    return EFI_UNSUPPORTED;
  }
  size_t Size = MeasurePath(Path);
  if (Size == 0) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> LoadPath((const uint8_t *)Path, (const uint8_t *)Path + Size);

  size_t FileIndex = Files_.size();
  for (size_t Index = 0; Index < Files_.size(); Index++) {
    if (Files_[Index].Path == LoadPath) {
      FileIndex = Index;
      break;
    }
  }
  if (FileIndex == Files_.size()) return EFI_NOT_FOUND;
  const ImageFile &File = Files_[FileIndex].File;
  // A plain load error leaves before anything is allocated, and *Image is not written.
  if (File.LoadStatus != EFI_SUCCESS && !File.LoadedDespiteError) return File.LoadStatus;

  // The image's file path: what the file says it is, or the part of the
  // load path behind its device, as a pool block owned by the image.
  size_t DeviceBytes = 0;
  EFI_HANDLE Device = DeviceFor(LoadPath, &DeviceBytes);
  std::vector<uint8_t> FilePath = File.ReportedFilePath;
  // With a 40-byte load path and a 24-byte device prefix, the remaining 16 bytes, end node
  // included, become the file path. If no device matches, DeviceBytes is 0 and the whole load path
  // is used.
  if (FilePath.empty()) FilePath.assign(LoadPath.begin() + DeviceBytes, LoadPath.end());
  void *FilePathBlock = Fw_.FirmwareAllocatePool(FilePath.size());
  if (FilePathBlock == nullptr) return EFI_OUT_OF_RESOURCES;
  memcpy(FilePathBlock, FilePath.data(), FilePath.size());

  auto *Protocol = Fw_.Keep<EFI_LOADED_IMAGE_PROTOCOL>();
  memset(Protocol, 0, sizeof *Protocol);
  Protocol->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Protocol->ParentHandle = Parent;
  Protocol->SystemTable = Fw_.SystemTable();
  Protocol->DeviceHandle = Device;
  Protocol->FilePath = (EFI_DEVICE_PATH_PROTOCOL *)FilePathBlock;
  Protocol->ImageCodeType = File.CodeType;
  Protocol->ImageDataType = File.CodeType == EfiRuntimeServicesCode ? EfiRuntimeServicesData
                                                                    : EfiBootServicesData;

  // Starts out null so that Install supplies a handle for this image, which the record and the
  // caller then share.
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Fw_.Install(&Handle, gEfiLoadedImageProtocolGuid, Protocol), EFI_SUCCESS);
  LoadedImage Record;
  Record.Handle = Handle;
  Record.Protocol = Protocol;
  Record.LoadPath = LoadPath;
  Record.Parent = Parent;
  Record.BootPolicy = BootPolicy;
  Record.Refused = File.LoadStatus != EFI_SUCCESS;
  Record.File = FileIndex;
  Loads_.push_back(Record);
  *Image = Handle;
  // For a refused image this is an error although *Image is set, so the caller still has an image
  // to unload.
  return File.LoadStatus;
}

EFI_STATUS Images::Start(EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData) {
  LoadedImage *I = FindLive(Image);
  if (I == nullptr || I->Started) return EFI_INVALID_PARAMETER;
  if (I->Refused) {
    ADD_FAILURE() << "StartImage of an image the firmware refused to load";
    return EFI_SECURITY_VIOLATION;
  }
  I->Started = true;
  size_t FileIndex = I->File;
  ImageEntry Entry = Files_[FileIndex].File.Entry;  // a copy: the entry may load images
  EFI_STATUS Status = Entry ? Entry(Image, Fw_.SystemTable()) : EFI_SUCCESS;
  // A driver whose entry fails is unloaded by the firmware at once; one
  // that returns a warning (bit 31 clear) has started and stays.
  if (EFI_ERROR(Status)) {
    I = FindLive(Image);
    if (I != nullptr) Release(*I);
  }
  return Status;
}

EFI_STATUS Images::Unload(EFI_HANDLE Image) {
  LoadedImage *I = FindLive(Image);
  if (I == nullptr) return EFI_INVALID_PARAMETER;
  if (I->Started) {
    // A started image goes only through its own unload handler.
    if (I->Protocol->Unload == nullptr) return EFI_UNSUPPORTED;
    EFI_STATUS Status = I->Protocol->Unload(Image);
    // A handler that fails keeps the image loaded, with its protocol and file path intact.
    if (Status != EFI_SUCCESS) return Status;
    // Looked up again because the handler may have changed Loads_ or already unloaded this image.
    I = FindLive(Image);
    if (I == nullptr) return EFI_SUCCESS;
  }
  Release(*I);
  return EFI_SUCCESS;
}

// Expects an image that is still loaded. The record stays in Loads_ with Unloaded set, so no
// element moves and ReleaseAll can call this while iterating.
void Images::Release(LoadedImage &Image) {
  if (Image.Protocol->FilePath != nullptr) Fw_.FirmwareFreePool(Image.Protocol->FilePath);
  Image.Protocol->FilePath = nullptr;
  Fw_.Uninstall(Image.Handle, gEfiLoadedImageProtocolGuid);
  Image.Unloaded = true;
}

// Unload handlers are not run here, so started images without one are released too. A repeated
// call finds nothing left to do.
void Images::ReleaseAll() {
  for (LoadedImage &I : Loads_) {
    if (I.Unloaded) continue;
    if (I.Refused) {
      ADD_FAILURE() << "an image that LoadImage refused (but returned) was never unloaded";
    }
    Release(I);
  }
}

DXE_SERVICES *Images::InstallDxeServices(UINT64 Signature) {
  auto *Table = Fw_.Keep<DXE_SERVICES>();
  memset(Table, 0, sizeof *Table);
  Table->Hdr.Signature = Signature;
  Table->Hdr.HeaderSize = sizeof *Table;
  // The thunk looks up the current object at call time, so with nested objects the innermost one
  // counts the call, whichever installed the table.
  Table->Dispatch = ThunkDispatch;
  Fw_.AddConfigurationTable(gDxeServicesTableGuid, Table);
  return Table;
}

EFI_STATUS Images::Dispatch() {
  DispatchCalls_++;
  return DispatchStatus;
}

// ---- The firmware's image services -------------------------------------------
// LoadImage, StartImage and UnloadImage are counted and faulted here and
// then handed to the hooks that an Images object sets.
namespace {

EFI_STATUS EFIAPI ThunkLoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent,
                                 EFI_DEVICE_PATH_PROTOCOL *Path, VOID *Source, UINTN SourceSize,
                                 EFI_HANDLE *Image) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  // When Enter returns true, the call ends with the status it stored and the hook never sees it.
  // Enter runs before the hook check, so it also sees calls made without an Images object.
  if (F.Enter(Service::LoadImage, &Status)) return Status;
  if (!F.OnLoadImage) {
    ADD_FAILURE() << "LoadImage called but no image extension is set up";
    return EFI_UNSUPPORTED;
  }
  return F.OnLoadImage(BootPolicy, Parent, Path, Source, SourceSize, Image);
}
EFI_STATUS EFIAPI ThunkStartImage(EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::StartImage, &Status)) return Status;
  if (!F.OnStartImage) {
    ADD_FAILURE() << "StartImage called but no image extension is set up";
    return EFI_UNSUPPORTED;
  }
  return F.OnStartImage(Image, ExitDataSize, ExitData);
}
EFI_STATUS EFIAPI ThunkUnloadImage(EFI_HANDLE Image) {
  Firmware &F = Fw();
  EFI_STATUS Status;
  if (F.Enter(Service::UnloadImage, &Status)) return Status;
  if (!F.OnUnloadImage) {
    ADD_FAILURE() << "UnloadImage called but no image extension is set up";
    return EFI_UNSUPPORTED;
  }
  return F.OnUnloadImage(Image);
}

}  // namespace

void FillImageServices(EFI_BOOT_SERVICES &B) {
  B.LoadImage = ThunkLoadImage;
  B.StartImage = ThunkStartImage;
  B.UnloadImage = ThunkUnloadImage;
}

// Unlike an image made by Load, this one gets no record in Loads_: Images neither starts, unloads
// nor releases it. Its path comes from KeepBytes instead of a pool block, and ParentHandle and
// Unload stay null.
EFI_LOADED_IMAGE_PROTOCOL *Firmware::AddLoadedImage(EFI_HANDLE *Handle, EFI_HANDLE DeviceHandle,
                                                    const std::vector<uint8_t> &FilePath) {
  auto *Image = Keep<EFI_LOADED_IMAGE_PROTOCOL>();
  memset(Image, 0, sizeof *Image);
  Image->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Image->SystemTable = &SystemTable_;
  Image->DeviceHandle = DeviceHandle;
  Image->FilePath = FilePath.empty() ? nullptr : (EFI_DEVICE_PATH_PROTOCOL *)KeepBytes(FilePath);
  Image->ImageCodeType = EfiBootServicesCode;
  Image->ImageDataType = EfiBootServicesData;
  EXPECT_EQ(Install(Handle, gEfiLoadedImageProtocolGuid, Image), EFI_SUCCESS);
  return Image;
}


}  // namespace sim
