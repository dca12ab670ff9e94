// Unloader of driver images that LoadDriver brought in: one reference
// fewer, and the image unloaded once no other user is left.
#include "efilib.h"
#include "support.h"
#include "driver_loader.h"

extern "C" {

// Drops one reference to Image and unloads it when none is left; returns the status.
// EFI_SUCCESS at once when Image carries no loaded-image protocol (or is no
// handle at all); any other failure to open it is returned, since the image
// may well be there. EFI_NOT_READY while other references remain.
EFI_STATUS UnloadDriver(EFI_HANDLE Image) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBootServices->OpenProtocol(Image, &gEfiLoadedImageProtocolGuid,
                                                  (VOID **)&Loaded, gTestModuleProtocol.ImageHandle,
                                                  NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (Status == EFI_UNSUPPORTED || Status == EFI_INVALID_PARAMETER) return EFI_SUCCESS;
  if (Status != EFI_SUCCESS) return Status;

  // The count is named after the image's file; an image whose file path
  // names no file (or a name too long to hold) was not loaded by us.
  CHAR16 FullPath[FULL_PATH_CHARS];
  Status = CopyImageFileName(Loaded->FilePath, FullPath, FULL_PATH_CHARS);
  if (Status != EFI_SUCCESS) return Status;
  UINT8 Count = 0;
  Status = _UpdateDriverRef(FullPath, REF_LOWER, &Count);
  if (Status != EFI_SUCCESS) {
    ConsolePrintAscii("Error from _UpdateDriverRef: 0x%" UINTN_FLAG "x\n", Status);
    return Status;
  }
  if (Count != 0) return EFI_NOT_READY;

  Status = gBootServices->UnloadImage(Image);
  if (Status != EFI_SUCCESS) {
    ConsolePrintAscii("UnloadImage Error: 0x%" UINTN_FLAG "x\n", Status);
  }
  return Status;
}

}  // extern "C"
