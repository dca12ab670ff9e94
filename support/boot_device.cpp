// The device the module was loaded from, as the bootstrap recorded it in
// "boot-device". The variable lives in NVRAM that other pre-boot code can
// write, so the stored path is checked node by node before it is used.
#include "efilib.h"
#include "support.h"

#define BOOT_DEVICE_BYTES 512u                                // "boot-device" value

extern "C" {

// Reads the "boot-device" path into *Path, a runtime pool copy; returns the status.
// The caller frees the copy. The stored data must be a well-formed path
// inside the size read (nodes of at least 4 bytes, an end node inside the
// data): EFI_VOLUME_CORRUPTED otherwise.
EFI_STATUS ReadBootDevicePath(EFI_DEVICE_PATH_PROTOCOL **Path) {
  if (Path == NULL) return EFI_INVALID_PARAMETER;
  *Path = NULL;

  UINT8 Data[BOOT_DEVICE_BYTES];
  UINTN Size = sizeof(Data);
  EFI_STATUS Status = gRuntimeServices->GetVariable((CHAR16 *)u"boot-device", &gDiagVariableGuid,
                                                    NULL, &Size, Data);
  if (Status != EFI_SUCCESS) return Status;
  if (Size > sizeof(Data)) return EFI_VOLUME_CORRUPTED;

  NODE_WALK Walk = NodeWalkStart((const EFI_DEVICE_PATH_PROTOCOL *)Data);
  for (;;) {
    // Every header and every node must lie inside the bytes read.
    if (Walk.Offset + DEVICE_PATH_HEADER_SIZE > Size) return EFI_VOLUME_CORRUPTED;
    if (NodeWalkAtEnd(&Walk)) break;
    if (NodeLength(NodeWalkNode(&Walk)) > Size - Walk.Offset) return EFI_VOLUME_CORRUPTED;
    NodeWalkNext(&Walk);
  }
  // A node shorter than its header ends the walk but is no end node.
  if (!IsEndOfPath(NodeWalkNode(&Walk))) return EFI_VOLUME_CORRUPTED;

  *Path = (EFI_DEVICE_PATH_PROTOCOL *)RuntimePoolAllocCopy(Size, Data);
  return *Path == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // extern "C"
