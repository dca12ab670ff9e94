// Controller binding: the three Driver Binding operations and the record of
// started controllers that Unload releases.
//
// The module never takes a controller for itself: PCI I/O is opened with
// GET_PROTOCOL for the duration of each call only. Firmware therefore does
// not see the controller as managed and calls Start again on every connect;
// it never calls Stop for it either, not even when a disconnect of the PCI
// bus takes the controller's handle away (the next connect gives the
// controller a new one). The module keeps its own account of what it
// started: Unload releases every controller exactly once, a repeated Start
// does not register the tests a second time, and every Start first releases
// the controllers whose handle no longer carries PCI I/O.
//
// The one handle the module does take is the test-support driver's: its
// protocol is held BY_DRIVER (support/bootstrap.cpp), so that firmware
// calls Stop for that handle before the protocol can go away. Stop then
// releases every controller and the module stops calling that driver; the
// next Start of a controller takes the driver installed then, if any.
#include "efilib.h"
#include "module.h"
#include "pci_config.h"
#include "support.h"

namespace {

// Controllers of this vendor are wireless parts that report themselves as
// Ethernet; the module does not test them.
constexpr UINT16 kExcludedVendorId = 0x168C;

// One controller that Start completed.
struct TRACKED_CONTROLLER {
  EFI_HANDLE PciHandle;  // the handle Start was given, which carried PCI I/O
  EFI_HANDLE Handle;     // the handle the test-support driver knows it by
  BOOLEAN Registered;    // device and tests registered, not released since
};

// The module's own record of the controllers that Start completed, in the
// order of their starts. The published registry (gControllerHandles and
// ControllerCount) lists the first ten starts for the test-support driver;
// others may read or even change it, so Unload and the repeated-start check
// rely on this record alone. A controller whose handle went away leaves it
// at the next Start, so live controllers find room. When it is full, Start
// refuses further controllers with EFI_OUT_OF_RESOURCES and leaves nothing
// of them in the test-support driver: a controller is either tracked or not
// started at all, never started and forgotten.
constexpr UINT32 kTrackedCapacity = 64;

TRACKED_CONTROLLER mTracked[kTrackedCapacity];
UINT32 mTrackedCount;

constexpr UINT32 kNotTracked = 0xFFFFFFFFu;

// Returns the record index of the controller Start was given as PciHandle.
// kNotTracked when the record does not hold it.
UINT32 FindTracked(EFI_HANDLE PciHandle) {
  for (UINT32 Index = 0; Index < mTrackedCount; Index++) {
    if (mTracked[Index].PciHandle == PciHandle) return Index;
  }
  return kNotTracked;
}

// Records an untracked controller by its PCI handle. Returns its index, or
// kNotTracked when full; Start fills in the rest of the row. The controller
// is also listed, as Handle, in the published registry while that has room.
// Start checks the room before it creates anything, but it calls the
// test-support driver in between: the record is checked again here.
UINT32 Track(EFI_HANDLE PciHandle, EFI_HANDLE Handle) {
  if (mTrackedCount >= kTrackedCapacity) return kNotTracked;
  UINT32 Index = mTrackedCount++;
  mTracked[Index].PciHandle = PciHandle;
  UINT32 Listed = gTestModuleProtocol.ControllerCount;
  if (Listed < CONTROLLER_REGISTRY_SIZE) {
    gControllerHandles[Listed] = Handle;
    gTestModuleProtocol.ControllerCount = Listed + 1;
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

// Releases Controller's device instance and tests in the test-support driver.
// Both release calls report nothing. Stop, Unload and the release of
// controllers that went away release through it.
VOID ReleaseController(EFI_HANDLE Controller) {
  DestroyDevice(Controller);
  UnregisterTests(Controller);
}

// Releases and forgets every tracked controller whose handle lost PCI I/O.
// The firmware took that handle away (a disconnect of the PCI bus), nothing
// may be tested on it any more, and the controller, if it is still there,
// comes back on a new handle.
VOID ReleaseGoneControllers(VOID) {
  UINT32 Kept = 0;
  for (UINT32 Index = 0; Index < mTrackedCount; Index++) {
    if (!HandleCarries(mTracked[Index].PciHandle, &gEfiPciIoProtocolGuid)) {
      ReleaseController(mTracked[Index].Handle);
      continue;
    }
    mTracked[Kept++] = mTracked[Index];
  }
  mTrackedCount = Kept;
}

// TRUE while the tests registered for the tracked controller at Index stand.
// They went with the device instance whenever it was released (by Stop, by a
// release of a controller that went away, or by anyone else), and the device
// instance is what leaves the property protocol on the controller's handle.
BOOLEAN TestsStand(UINT32 Index) {
  return Index != kNotTracked && mTracked[Index].Registered &&
         HandleCarries(mTracked[Index].Handle, &gTestPropertyProtocolGuid);
}

// TRUE from the entry point's announcement until Unload withdraws it.
// The announcement is TEST_MODULE_PROTOCOL on the module's handle.
BOOLEAN IsAnnounced(EFI_DRIVER_BINDING_PROTOCOL *This) {
  return HandleCarries(This->DriverBindingHandle, &gTestModuleProtocolGuid);
}

}  // namespace

extern "C" {

EFI_HANDLE gControllerHandles[CONTROLLER_REGISTRY_SIZE];

// Driver Binding Supported: EFI_SUCCESS for a PCI Ethernet controller to test.
// Taken are class 0x02, subclass 0x00, any programming interface, of every
// vendor but 0x168C; the handle taken is stored in SupportedController.
// Anything else (a failed open or read among it) is EFI_UNSUPPORTED.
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

// Driver Binding Start: sets the controller up for testing; returns the status.
// It creates the controller's device instance in the test-support driver,
// publishes its identity properties, registers the five tests and records the
// controller for Unload. Returned is the status of RegisterTests (EFI_SUCCESS
// or a warning), or the failing status of the PCI I/O open, of CreateDevice or
// of RegisterTests, or EFI_OUT_OF_RESOURCES when the module's record of
// started controllers is full; a Start that fails after CreateDevice destroys
// the device instance again. A controller whose tests still stand is only
// described again: firmware calls Start on every connect, and the tests must
// not be registered twice. Controllers whose handle went away are released
// first.
EFI_STATUS EFIAPI TestModuleStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  // PCI I/O is closed on the handle it was opened on, even when the
  // test-support driver rewrites the handle variable below.
  EFI_HANDLE OpenedController = Controller;
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  pci::Identity Identity;
  TEST_DEVICE *Device = NULL;
  TEST_CONTEXT *Context = NULL;
  UINT32 Tracked;
  BOOLEAN Standing;

  EFI_STATUS Status = OpenPciIo(This, Controller, &PciIo);
  if (EFI_ERROR(Status)) return Status;
  if (PciIo == NULL) {
    Status = EFI_DEVICE_ERROR;  // an open that succeeds without an interface
    goto Close;
  }

  // A module that lost its test-support driver to a disconnect takes the
  // one installed now, whichever connect brought the controller here.
  if (gTestSupportHandle == NULL && IsAnnounced(This)) TestSupportHold(This->DriverBindingHandle);
  ReleaseGoneControllers();

  // The IDs only feed the vendor and model properties. What a failing read
  // left in its buffer is not an ID: such an ID is 0, which names nothing.
  // A failed read therefore does not stop the start.
  (VOID) pci::ReadIdentity(PciIo, PCI_ACCESS_PCI_IO, &Identity);

  // Decided before CreateDevice, which would make a device instance again.
  Tracked = FindTracked(OpenedController);
  Standing = TestsStand(Tracked);

  Status = CreateDevice(&Controller, &Device);
  if (EFI_ERROR(Status)) goto Close;

  // From here on the controller is the handle the test-support driver left
  // in the variable: it knows the controller by that handle, and that is
  // the one recorded and released.
  if (Tracked == kNotTracked && mTrackedCount >= kTrackedCapacity) {
    Status = EFI_OUT_OF_RESOURCES;
    goto DestroyDevice;
  }

  if (Device != NULL) {
    PublishIdentityProperties(Controller, Device, Identity.VendorId, Identity.DeviceId);
  }

  if (Standing) {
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

  if (Tracked == kNotTracked) Tracked = Track(OpenedController, Controller);
  if (Tracked != kNotTracked) {
    mTracked[Tracked].Handle = Controller;
    mTracked[Tracked].Registered = TRUE;
  }
  goto Close;

DestroyDevice:
  // A failed Start leaves nothing behind in the test-support driver: the
  // controller is not registered, so nothing else would ever release it.
  DestroyDevice(Controller);
  if (Tracked != kNotTracked) mTracked[Tracked].Registered = FALSE;
Close:
  ClosePciIo(This, OpenedController);
  return Status;
}

// Driver Binding Stop: releases the controller's device instance and tests.
// The module creates no children, so the child arguments are not looked at.
// The two release calls report nothing, so Stop returns EFI_SUCCESS. The
// controller stays recorded for Unload. Stop for the test-support driver's
// handle comes from firmware before that driver's protocol goes (or from a
// disconnect): every controller is released while the driver is still there,
// and the module lets go of it; the result is that of giving its protocol
// back.
EFI_STATUS EFIAPI TestModuleStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  if (Controller != NULL && Controller == gTestSupportHandle) {
    ReleaseStartedControllers();
    return TestSupportDetach(This->DriverBindingHandle);
  }
  ReleaseController(Controller);
  for (UINT32 Index = 0; Index < mTrackedCount; Index++) {
    if (mTracked[Index].PciHandle == Controller || mTracked[Index].Handle == Controller) {
      mTracked[Index].Registered = FALSE;
    }
  }
  return EFI_SUCCESS;
}

// Releases every controller Start completed and empties the module's record.
// The release goes through DestroyDevice and UnregisterTests, in the order of
// the starts: the controllers no longer belong to the module. Emptied means
// a count of 0: no row past the count is ever read, and Track writes a row
// afresh. The published registry and ControllerCount stay as they are.
VOID ReleaseStartedControllers(VOID) {
  for (UINT32 Index = 0; Index < mTrackedCount; Index++) ReleaseController(mTracked[Index].Handle);
  mTrackedCount = 0;
}

}  // extern "C"
