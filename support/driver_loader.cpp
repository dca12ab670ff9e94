// Loader of driver images from the volume the module was loaded from.
//
// A driver file name is turned into a full path (runtime_path.cpp), the
// image is loaded from the device recorded in "boot-device"
// (boot_device.cpp), started, and counted in a per-driver NVRAM variable
// (driver_refs.cpp) so that a driver already loaded is not loaded twice.
#include "efilib.h"
#include "support.h"
#include "driver_loader.h"

extern "C" {

DXE_SERVICES *gDxeServices = NULL;

// Returns the DXE services table, or NULL when the firmware has none.
// It is found in the system table's configuration table by its GUID and
// header signature.
static DXE_SERVICES *FindDxeServices(VOID) {
  if (gSystemTable == NULL || gSystemTable->ConfigurationTable == NULL) return NULL;
  for (UINTN Index = 0; Index < gSystemTable->NumberOfTableEntries; Index++) {
    EFI_CONFIGURATION_TABLE *Entry = &gSystemTable->ConfigurationTable[Index];
    if (!GuidsEqual(&Entry->VendorGuid, &gDxeServicesTableGuid)) continue;
    DXE_SERVICES *Table = (DXE_SERVICES *)Entry->VendorTable;
    if (Table != NULL && Table->Hdr.Signature == DXE_SERVICES_SIGNATURE) return Table;
  }
  return NULL;
}

// Connects every controller recursively, then lets the driver dispatcher run once.
// Without a DXE services table (non-PI firmware) the dispatch step is skipped.
VOID ConnectAllControllers(VOID) {
  ConnectControllers(NULL, NULL, TRUE, NULL);

  // Looked up on every call: the table belongs to the running firmware.
  gDxeServices = FindDxeServices();
  if (gDxeServices != NULL) gDxeServices->Dispatch();
}

// Returns an image loaded from FullPath with one more use counted, or NULL.
// The image is one whose file path's first node names FullPath; the count is
// RefName, the count variable of FullPath. A match whose count cannot be
// raised is passed over like an image of another file, and so is an image
// whose loaded-image protocol cannot be read (that is printed). NULL also
// when the handle search fails: the driver is then loaded anew.
static EFI_HANDLE FindLoadedImage(CHAR16 *FullPath, CHAR16 *RefName) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  if (gBootServices->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, NULL,
                                        &HandleCount, &Handles) != EFI_SUCCESS) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < HandleCount && Found == NULL; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
    EFI_STATUS Status = HandleInterface(
        Handles[Index], &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
    if (Status != EFI_SUCCESS) {
      ConsolePrintAscii("HandleProtocol Error: 0x%" UINTN_FLAG "x\n", Status);
      continue;
    }
    if (!ImageFileNameIs(Loaded->FilePath, FullPath)) continue;
    if (UpdateRefCount(RefName, REF_RAISE, NULL) == EFI_SUCCESS) Found = Handles[Index];
  }
  PoolFree(Handles);
  return Found;
}

// Loads and starts the driver at FullPath into *Image; returns the first failure.
// It is loaded from the device recorded in "boot-device" and must be boot- or
// runtime-services code. The image's file path is the firmware's record and
// is left as the firmware made it: later loads recognise the image by the
// file it names. On failure *Image is NULL, no new image is left loaded and
// no block left allocated.
static EFI_STATUS LoadAndStartImage(EFI_HANDLE ParentImage, CHAR16 *FullPath, EFI_HANDLE *Image) {
  EFI_STATUS Status;
  EFI_DEVICE_PATH_PROTOCOL *BootDevice = NULL;
  EFI_DEVICE_PATH_PROTOCOL *ImagePath = NULL;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;

  *Image = NULL;
  EFI_DEVICE_PATH_PROTOCOL *FilePath = BuildFileDevicePath(NULL, FullPath);
  if (FilePath == NULL) return EFI_OUT_OF_RESOURCES;

  // The boot device and the joined path serve only the load: each is freed
  // as soon as it has served.
  Status = ReadBootDevicePath(&BootDevice);
  if (Status != EFI_SUCCESS) goto FreeFilePath;
  ImagePath = JoinDevicePaths(BootDevice, FilePath);
  PoolFree(BootDevice);
  PoolFree(FilePath);
  FilePath = NULL;
  if (ImagePath == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto FreeFilePath;
  }
  Status = gBootServices->LoadImage(FALSE, ParentImage, ImagePath, NULL, 0, Image);
  PoolFree(ImagePath);
  if (Status != EFI_SUCCESS) {
    // An image refused by verification may still come back loaded; it
    // must not be started and is the caller's to unload.
    if (Status == EFI_SECURITY_VIOLATION && *Image != NULL) goto UnloadImage;
    *Image = NULL;
    goto FreeFilePath;
  }

  // From here on the new image is unloaded on every failure: an image left
  // loaded but never started would be found by name by the next LoadDriver,
  // which would then report it as started.
  Status = HandleInterface(*Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (Status == EFI_SUCCESS && Loaded == NULL) Status = EFI_NOT_FOUND;  // nothing delivered
  if (Status != EFI_SUCCESS) goto UnloadImage;
  if (Loaded->ImageCodeType != EfiBootServicesCode &&
      Loaded->ImageCodeType != EfiRuntimeServicesCode) {
    ConsolePrintAscii("Bad ImageCodeType: 0x%x\n", (UINTN)Loaded->ImageCodeType);
    Status = EFI_INVALID_PARAMETER;
    goto UnloadImage;
  }

  // A warning (the error bit clear) is the driver's word on a start that went
  // through: it stays resident and is counted like any other.
  Status = gBootServices->StartImage(*Image, NULL, NULL);
  if (EFI_ERROR(Status)) {
    ConsolePrintAscii("LoadDriver Image Start Failed: 0x%" UINTN_FLAG "x\n", Status);
    goto UnloadImage;
  }
  return EFI_SUCCESS;

UnloadImage:
  // Its status is not the caller's concern: the failure above is.
  gBootServices->UnloadImage(*Image);
  *Image = NULL;
FreeFilePath:
  // NULL once the load path is built.
  if (FilePath != NULL) PoolFree(FilePath);
  return Status;
}

// Loads and starts the driver FileName from the boot volume and counts it.
// EFI_ALREADY_STARTED (count raised, *ImageOut the loaded image) when an
// image of the same full path is loaded already; otherwise the first failing
// status. ImageOut may be NULL. With ConnectAll every controller is then
// connected.
EFI_STATUS LoadDriver(EFI_HANDLE ParentImage, CHAR16 *FileName, EFI_HANDLE *ImageOut,
                      BOOLEAN ConnectAll) {
  if (ImageOut != NULL) *ImageOut = NULL;

  CHAR16 FullPath[FULL_PATH_CHARS];
  EFI_STATUS Status = PrefixRuntimeFilePath(FileName, FullPath, sizeof(FullPath));
  if (Status != EFI_SUCCESS) return Status;
  // A driver that could not be counted is refused before anything is loaded.
  CHAR16 RefName[BASE_NAME_CHARS + 1];
  Status = DriverRefName(FullPath, RefName);
  if (Status != EFI_SUCCESS) return Status;

  // An image of this full path that is already loaded is only counted.
  EFI_HANDLE Image = FindLoadedImage(FullPath, RefName);
  if (Image != NULL) {
    if (ImageOut != NULL) *ImageOut = Image;
    return EFI_ALREADY_STARTED;
  }

  Status = LoadAndStartImage(ParentImage, FullPath, &Image);
  if (Status != EFI_SUCCESS) return Status;
  if (ImageOut != NULL) *ImageOut = Image;
  // The driver runs: a count that cannot be written does not make its
  // start a failure (UpdateRefCount has printed why). The driver is then
  // uncounted, and UnloadDriver, which cannot read its count, leaves it
  // loaded rather than unloading a driver that others may use.
  UpdateRefCount(RefName, REF_CREATE, NULL);
  if (ConnectAll) ConnectAllControllers();
  return EFI_SUCCESS;
}

}  // extern "C"
