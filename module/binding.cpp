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

// Controllers beyond the ten of the published registry are kept here, so
// that Unload releases them too. When this list is full as well, Start
// refuses further controllers with EFI_OUT_OF_RESOURCES before it creates
// anything in the test-support driver: a controller is either tracked or
// not started at all, never started and forgotten.
constexpr UINT32 kOverflowCapacity = 54;
constexpr UINT32 kTrackedCapacity = CONTROLLER_REGISTRY_SIZE + kOverflowCapacity;

EFI_HANDLE mOverflowHandles[kOverflowCapacity];
UINT32 mOverflowCount;

// Per tracked controller (index into the registry, then into the overflow
// list): TRUE while its device and tests are registered, that is from a
// completed Start until Stop or Unload released it.
BOOLEAN mRegistered[kTrackedCapacity];

constexpr UINT32 kNotTracked = 0xFFFFFFFFu;

// Number of registry entries in use; ControllerCount is published and
// writable by others, so it is never trusted beyond the registry's size.
UINT32 RegistryCount() {
  UINT32 Count = gTestModuleProtocol.ControllerCount;
  return Count > CONTROLLER_REGISTRY_SIZE ? CONTROLLER_REGISTRY_SIZE : Count;
}

// Entries of the overflow list in use. The list continues a full registry;
// should anyone lower the published count, the list is dropped with it.
UINT32 OverflowCount() {
  return RegistryCount() == CONTROLLER_REGISTRY_SIZE ? mOverflowCount : 0;
}

// Finds Controller among the tracked controllers. Returns its tracking
// index (registry entries first, then the overflow list) or kNotTracked.
UINT32 FindTracked(EFI_HANDLE Controller) {
  UINT32 Count = RegistryCount();
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (gControllerHandles[Index] == Controller) return Index;
  }
  for (UINT32 Index = 0; Index < OverflowCount(); Index++) {
    if (mOverflowHandles[Index] == Controller) return CONTROLLER_REGISTRY_SIZE + Index;
  }
  return kNotTracked;
}

// Whether a controller that is not tracked yet can still be recorded.
BOOLEAN HasRoomToTrack() {
  return RegistryCount() < CONTROLLER_REGISTRY_SIZE || OverflowCount() < kOverflowCapacity;
}

// Records a controller that is not tracked yet: in the published registry
// while it has room, in the overflow list after that. Returns the tracking
// index; the caller has checked HasRoomToTrack.
UINT32 Track(EFI_HANDLE Controller) {
  UINT32 Count = RegistryCount();
  if (Count < CONTROLLER_REGISTRY_SIZE) {
    mOverflowCount = 0;
    gControllerHandles[Count] = Controller;
    gTestModuleProtocol.ControllerCount = Count + 1;
    return Count;
  }
  mOverflowHandles[mOverflowCount] = Controller;
  return CONTROLLER_REGISTRY_SIZE + mOverflowCount++;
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
// PCI I/O open, of CreateDevice or of RegisterTests. A controller whose
// tests are registered already is only described again: firmware calls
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

  Tracked = FindTracked(Controller);
  if (Tracked == kNotTracked && !HasRoomToTrack()) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Close;
  }

  // The IDs only feed the vendor and model properties. What a failing read
  // left in its buffer is not an ID: such an ID is 0, which names nothing.
  // A failed read therefore does not stop the start.
  (VOID) pci::ReadIdentity(PciIo, PCI_ACCESS_PCI_IO, &Identity);

  Status = CreateDevice(&Controller, &Device);
  if (EFI_ERROR(Status)) goto Close;

  if (Device != NULL) PublishIdentityProperties(Controller, Device, Identity.VendorId, Identity.DeviceId);

  if (Tracked != kNotTracked && mRegistered[Tracked]) {
    // Started before and not released since: the device instance has just
    // been described again (the MAC address may have appeared since the
    // first connect); its tests and context stay as registered.
    Status = EFI_SUCCESS;
    goto Close;
  }

  Status = RegisterTests(&Controller, gTestTable, TEST_MODULE_TEST_COUNT, gErrorTable,
                         TEST_MODULE_ERROR_COUNT, &Context);
  if (EFI_ERROR(Status)) goto Close;

  if (Context != NULL) Context->ControllerHandle = Controller;

  // The handle the test-support driver left in the variable is the one it
  // knows the controller by; look it up again under that handle.
  Tracked = FindTracked(Controller);
  if (Tracked == kNotTracked) Tracked = Track(Controller);
  mRegistered[Tracked] = TRUE;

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
  DestroyDevice(Controller);
  UnregisterTests(Controller);
  UINT32 Tracked = FindTracked(Controller);
  if (Tracked != kNotTracked) mRegistered[Tracked] = FALSE;
  return EFI_SUCCESS;
}

// Releases, through DestroyDevice and UnregisterTests, every controller that
// Start completed: the registry entries first, then the controllers beyond
// the tenth. The published registry and ControllerCount stay as they are;
// the overflow list is emptied, since its controllers no longer belong to
// the module.
VOID ReleaseStartedControllers(VOID) {
  UINT32 Count = RegistryCount();
  for (UINT32 Index = 0; Index < Count; Index++) {
    DestroyDevice(gControllerHandles[Index]);
    UnregisterTests(gControllerHandles[Index]);
  }
  for (UINT32 Index = 0; Index < OverflowCount(); Index++) {
    DestroyDevice(mOverflowHandles[Index]);
    UnregisterTests(mOverflowHandles[Index]);
    mOverflowHandles[Index] = NULL;
  }
  mOverflowCount = 0;
  for (UINT32 Index = 0; Index < kTrackedCapacity; Index++) mRegistered[Index] = FALSE;
}

}  // extern "C"
