// Controller binding (first cut): the module takes no controller yet.
#include "efilib.h"
#include "module.h"
#include "support.h"

extern "C" {

EFI_HANDLE gControllerHandles[CONTROLLER_REGISTRY_SIZE];

EFI_STATUS EFIAPI TestModuleSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TestModuleStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TestModuleStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  DestroyDevice(Controller);
  UnregisterTests(Controller);
  return EFI_SUCCESS;
}

VOID ReleaseStartedControllers(VOID) {
  for (UINT32 Index = 0; Index < gTestModuleProtocol.ControllerCount; Index++) {
    DestroyDevice(gControllerHandles[Index]);
    UnregisterTests(gControllerHandles[Index]);
  }
}

}  // extern "C"
