// Controller binding: the three Driver Binding operations and the record of
// started controllers that Unload releases.
//
// The module never takes a controller for itself: PCI I/O is opened with
// GET_PROTOCOL for the duration of each call only. Firmware therefore does
// not see the controller as managed and calls Start again on every connect;
// it also never calls Stop on its own. The module keeps its own account of
// what it started so that Unload can release every controller exactly once
// and a repeated Start does not register the tests a second time.
#include "efilib.h"
#include "module.h"
#include "pci_config.h"
#include "support.h"

namespace {

// Controllers of this vendor are wireless parts that report themselves as
// Ethernet; the module does not test them.
constexpr UINT16 kExcludedVendorId = 0x168C;

// The module's own record of every controller that Start completed, in the
// order of their starts. The published registry (gControllerHandles and
// ControllerCount) mirrors its first ten entries for the test-support
// driver; others may read or even change those, so Unload and the
// repeated-start check rely on this record alone. When it is full, Start
// refuses further controllers with EFI_OUT_OF_RESOURCES and leaves nothing
// of them in the test-support driver: a controller is either tracked or not
// started at all, never started and forgotten.
constexpr UINT32 kTrackedCapacity = 64;

EFI_HANDLE mTracked[kTrackedCapacity];
UINT32 mTrackedCount;

// Per tracked controller: TRUE while its device and tests are registered,
// that is from a completed Start until Stop or Unload released it.
BOOLEAN mRegistered[kTrackedCapacity];

constexpr UINT32 kNotTracked = 0xFFFFFFFFu;

// Finds Controller among the tracked controllers. Returns its index in the
// record or kNotTracked.
UINT32 FindTracked(EFI_HANDLE Controller) {
  for (UINT32 Index = 0; Index < mTrackedCount; Index++) {
    if (mTracked[Index] == Controller) return Index;
  }
  return kNotTracked;
}

// Records a controller that is not tracked yet and mirrors it into the
// published registry while that has room. Returns its index, or
// kNotTracked when the record is full (nothing is written then).
UINT32 Track(EFI_HANDLE Controller) {
  if (mTrackedCount >= kTrackedCapacity) return kNotTracked;
  UINT32 Index = mTrackedCount++;
  mTracked[Index] = Controller;
  mRegistered[Index] = FALSE;
  if (Index < CONTROLLER_REGISTRY_SIZE) {
    gControllerHandles[Index] = Controller;
    gTestModuleProtocol.ControllerCount = Index + 1;
  }
  return Index;
}

// Opens the controller's PCI I/O for the duration of one binding call.
EFI_STATUS OpenPciIo(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                     EFI_PCI_IO_PROTOCOL **PciIo) {
  return gBootServices->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)PciIo,
                                     This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// Ends what OpenPciIo began; the result is of no interest to the caller.
VOID ClosePciIo(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  gBootServices->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle,
                               Controller);
}

// Releases Controller in the test-support driver: its device instance and
// its tests. Both release calls report nothing. Stop and Unload release
// through it.
VOID ReleaseController(EFI_HANDLE Controller) {
  DestroyDevice(Controller);
  UnregisterTests(Controller);
}

}  // namespace

extern "C" {

EFI_HANDLE gControllerHandles[CONTROLLER_REGISTRY_SIZE];

// Driver Binding Supported: takes PCI Ethernet controllers (class 0x02,
// subclass 0x00, any programming interface) of every vendor but 0x168C.
// Returns EFI_SUCCESS and stores the handle in SupportedController for a
// controller taken, EFI_UNSUPPORTED for anything else (failed open or read).
EFI_STATUS EFIAPI TestModuleSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_STATUS Result = EFI_UNSUPPORTED;
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  pci::Identity Identity;

  if (EFI_ERROR(OpenPciIo(This, Controller, &PciIo)) || PciIo == NULL) goto Close;
  if (EFI_ERROR(pci::ReadIdentity(PciIo, PCI_ACCESS_PCI_IO, &Identity))) goto Close;

  if (pci::BaseClassOf(Identity.ClassCode) == pci::kNetworkControllerClass &&
      pci::SubClassOf(Identity.ClassCode) == pci::kEthernetSubClass &&
      Identity.VendorId != kExcludedVendorId) {
    gTestModuleProtocol.SupportedController = Controller;
    Result = EFI_SUCCESS;
  }

Close:
  // Closed even after a failed open: closing what is not open is harmless
  // and keeps the one exit path.
  ClosePciIo(This, Controller);
  return Result;
}

// Driver Binding Start: creates the controller's device instance in the
// test-support driver, publishes its identity properties, registers the
// five tests and records the controller for Unload. Returns the status of
// RegisterTests (EFI_SUCCESS or a warning), or the failing status of the
// PCI I/O open, of CreateDevice or of RegisterTests, or EFI_OUT_OF_RESOURCES
// when the module's record of started controllers is full; a Start that
// fails after CreateDevice destroys the device instance again. A controller
// whose tests are registered already is only described again: firmware calls
// Start on every connect, and the tests must not be registered twice.
EFI_STATUS EFIAPI TestModuleStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  // PCI I/O is closed on the handle it was opened on, even when the
  // test-support driver rewrites the handle variable below.
  EFI_HANDLE OpenedController = Controller;
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  pci::Identity Identity = {0, 0, 0};
  TEST_DEVICE *Device = NULL;
  TEST_CONTEXT *Context = NULL;
  UINT32 Tracked;

  EFI_STATUS Status = OpenPciIo(This, Controller, &PciIo);
  if (EFI_ERROR(Status)) return Status;
  if (PciIo == NULL) {
    Status = EFI_DEVICE_ERROR;  // an open that succeeds without an interface
    goto Close;
  }

  // The IDs only feed the vendor and model properties. What a failing read
  // left in its buffer is not an ID: such an ID is 0, which names nothing.
  // A failed read therefore does not stop the start.
  (VOID) pci::ReadIdentity(PciIo, PCI_ACCESS_PCI_IO, &Identity);

  Status = CreateDevice(&Controller, &Device);
  if (EFI_ERROR(Status)) goto Close;

  // From here on the controller is the handle the test-support driver left
  // in the variable: it knows the controller by that handle, and that is
  // the one recorded. Whether it is registered already and whether there is
  // room to record it are decided on that handle.
  Tracked = FindTracked(Controller);
  if (Tracked == kNotTracked && mTrackedCount >= kTrackedCapacity) {
    Status = EFI_OUT_OF_RESOURCES;
    goto DestroyDevice;
  }

  if (Device != NULL) {
    PublishIdentityProperties(Controller, Device, Identity.VendorId, Identity.DeviceId);
  }

  if (Tracked != kNotTracked && mRegistered[Tracked]) {
    // Started before and not released since: the device instance has just
    // been described again (the MAC address may have appeared since the
    // first connect); its tests and context stay as registered.
    Status = EFI_SUCCESS;
    goto Close;
  }

  Status = RegisterTests(&Controller, gTestTable, TEST_MODULE_TEST_COUNT, gErrorTable,
                         TEST_MODULE_ERROR_COUNT, &Context);
  if (EFI_ERROR(Status)) goto DestroyDevice;

  if (Context != NULL) Context->ControllerHandle = Controller;

  if (Tracked == kNotTracked) Tracked = Track(Controller);  // room was checked above
  if (Tracked != kNotTracked) mRegistered[Tracked] = TRUE;
  goto Close;

DestroyDevice:
  // A failed Start leaves nothing behind in the test-support driver: the
  // controller is not tracked, so nothing else would ever release it.
  DestroyDevice(Controller);
Close:
  ClosePciIo(This, OpenedController);
  return Status;
}

// Driver Binding Stop: releases the controller in the test-support driver
// (device instance and tests). The module creates no children, so the child
// arguments are not looked at. The two release calls report nothing, so
// Stop always returns EFI_SUCCESS. The controller stays recorded for Unload.
EFI_STATUS EFIAPI TestModuleStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  ReleaseController(Controller);
  UINT32 Tracked = FindTracked(Controller);
  if (Tracked != kNotTracked) mRegistered[Tracked] = FALSE;
  return EFI_SUCCESS;
}

// Releases, through DestroyDevice and UnregisterTests, every controller that
// Start completed, in the order of their starts, and empties the module's
// record: its controllers no longer belong to the module. The published
// registry and ControllerCount stay as they are.
VOID ReleaseStartedControllers(VOID) {
  for (UINT32 Index = 0; Index < mTrackedCount; Index++) {
    ReleaseController(mTracked[Index]);
    mTracked[Index] = NULL;
    mRegistered[Index] = FALSE;
  }
  mTrackedCount = 0;
}

}  // extern "C"
