// The module's face towards the firmware and the test-support driver: the
// published records, the driver entry point, the unload handler and the two
// Component Name operations.
#include "efilib.h"
#include "module.h"
#include "support.h"

// The records' texts are wide literals: the image holds them as they are
// published, and the records point to them from their static initialisers.
#define SELECTOR u"(class=\"EthernetController\")"

extern "C" {

TEST_ENTRY gTestTable[TEST_MODULE_TEST_COUNT] = {
    {TEST_ID_MAC_ADDRESS, TEST_ENTRY_TAG, MacAddressTest,
     (CHAR16 *)u"MAC Address Verification Test",
     (CHAR16 *)u"Verifies MAC Address is not all FFs or OOs", (CHAR16 *)u"",
     (CHAR16 *)SELECTOR, 1},
    {TEST_ID_LINK_WIDTH_1, TEST_ENTRY_TAG, LinkWidth1Test,
     (CHAR16 *)u"PCI-E 1 LinkWidth Verification Test", (CHAR16 *)u"Verifies PCI-E link width is 1",
     (CHAR16 *)u"", (CHAR16 *)SELECTOR, 1},
    {TEST_ID_LINK_WIDTH_2, TEST_ENTRY_TAG, LinkWidth2Test,
     (CHAR16 *)u"PCI-E 2 LinkWidth Verification Test", (CHAR16 *)u"Verifies PCI-E link width is 2",
     (CHAR16 *)u"", (CHAR16 *)SELECTOR, 1},
    {TEST_ID_LINK_WIDTH_4, TEST_ENTRY_TAG, LinkWidth4Test,
     (CHAR16 *)u"PCI-E 4 LinkWidth Verification Test", (CHAR16 *)u"Verifies PCI-E link width is 4",
     (CHAR16 *)u"", (CHAR16 *)SELECTOR, 1},
    {TEST_ID_LINK_WIDTH_8, TEST_ENTRY_TAG, LinkWidth8Test,
     (CHAR16 *)u"PCI-E 8 LinkWidth Verification Test", (CHAR16 *)u"Verifies PCI-E link width is 8",
     (CHAR16 *)u"", (CHAR16 *)SELECTOR, 1},
};

TEST_ERROR_ENTRY gErrorTable[TEST_MODULE_ERROR_COUNT] = {
    {TEST_ERROR_MODULE_FAILED, (CHAR16 *)u"EthernetController test failed"},
    {TEST_ERROR_GET_MAC, (CHAR16 *)u"Get MAC address failed"},
    {TEST_ERROR_MAC_ALL_FF, (CHAR16 *)u"Mac address all FFs failed"},
    {TEST_ERROR_MAC_ALL_00, (CHAR16 *)u"Mac address all 00s failed"},
    {TEST_ERROR_LINK_STATUS, (CHAR16 *)u"Get pci-e link status failed"},
    {TEST_ERROR_LINK_MISMATCH, (CHAR16 *)u"Link widith mismatch failed"},
    {TEST_ERROR_PARENT_LINK, (CHAR16 *)u"Failed to get parent node link status"},
};

// The descriptor, immediately followed by the interface record that is
// installed as TEST_MODULE_PROTOCOL: the test-support driver finds the
// descriptor its own size (28 bytes on IA32, 48 on X64) before the
// interface pointer.
TEST_MODULE_RECORDS gTestModuleRecords = {
    {TEST_MODULE_SIGNATURE, TEST_MODULE_REVISION, (CHAR16 *)u"EthernetController", gTestTable,
     TEST_MODULE_TEST_COUNT, gErrorTable, TEST_MODULE_ERROR_COUNT},
    {0, NULL, TestModuleUnload, NULL, NULL},
};
TEST_MODULE_INFO &gTestModuleInfo = gTestModuleRecords.Info;
TEST_MODULE_PROTOCOL &gTestModuleProtocol = gTestModuleRecords.Protocol;

EFI_GUID gTestModuleProtocolGuid = TEST_MODULE_PROTOCOL_GUID;

EFI_DRIVER_BINDING_PROTOCOL gDriverBinding = {
    TestModuleSupported, TestModuleStart, TestModuleStop, 0x10, NULL, NULL,
};

EFI_COMPONENT_NAME_PROTOCOL gComponentName = {
    TestModuleGetDriverName,
    TestModuleGetControllerName,
    (CHAR8 *)"eng",
};

EFI_UNICODE_STRING_TABLE gDriverNameTable[2] = {
    {(CHAR8 *)"eng", (CHAR16 *)u"EthernetController"},
    {NULL, NULL},
};

// Removes whichever of Driver Binding and Component Name the entry installed.
// Used when a later entry step fails: the firmware frees the image of a driver
// whose entry failed, so nothing may keep pointing into it. Each removal
// stands alone, so a half-finished installation is undone as well; their
// results are not needed.
static VOID RemoveDriverModelProtocols(EFI_HANDLE ImageHandle) {
  gBootServices->UninstallProtocolInterface(ImageHandle, &gEfiComponentNameProtocolGuid,
                                            &gComponentName);
  gBootServices->UninstallProtocolInterface(ImageHandle, &gEfiDriverBindingProtocolGuid,
                                            &gDriverBinding);
}

// Driver entry: installs and announces the module; returns the first failure.
// It installs the driver-model protocols, sets the unload handler, reaches
// the test-support driver and announces the module with TEST_MODULE_PROTOCOL;
// a failing step's status is returned after everything installed before it
// has been removed again. One copy of the module runs at a time: while
// another image has announced it, this one says so on the console and returns
// EFI_ALREADY_STARTED with nothing installed (two copies would release each
// other's controllers, which both know by the same handles).
EFI_STATUS EFIAPI TestModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  EFI_IMAGE_UNLOAD PreviousUnload = NULL;
  InitializeGlobals(ImageHandle, SystemTable);
  // Another image that announced this module: a descriptor with its signature.
  if (FindAnnouncedModule(&gTestModuleProtocolGuid, TEST_MODULE_SIGNATURE, &gTestModuleProtocol) !=
      NULL) {
    ConsolePrintAscii("EthernetController is already loaded; this copy is not started\n");
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = DriverModelInstallAll(ImageHandle, SystemTable, &gDriverBinding, ImageHandle,
                                            &gComponentName, NULL, NULL);
  // DriverModelInstallAll sets gBootServices first, so the ladder below may
  // use it even when the installation itself failed half-way.
  if (Status != EFI_SUCCESS) goto RemoveBinding;

  Status = HandleInterface(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                         (VOID **)&LoadedImage);
  if (Status != EFI_SUCCESS) goto RemoveBinding;
  PreviousUnload = LoadedImage->Unload;
  LoadedImage->Unload = gTestModuleProtocol.Unload;

  Status = TestSupportBootstrap(ImageHandle);
  if (Status != EFI_SUCCESS) goto RestoreUnload;

  Status = gBootServices->InstallProtocolInterface(&ImageHandle, &gTestModuleProtocolGuid,
                                                   EFI_NATIVE_INTERFACE, &gTestModuleProtocol);
  if (Status != EFI_SUCCESS) goto RestoreUnload;

  // Last, so that a failure leaves nothing held: the test-support protocol
  // is taken BY_DRIVER (the Ethernet controllers are connected then).
  Status = TestSupportAttach(ImageHandle);
  if (Status != EFI_SUCCESS) goto Withdraw;
  return EFI_SUCCESS;

Withdraw:
  // The announcement may have made the test-support driver connect, which
  // started controllers through the driver the bootstrap located: they are
  // released through it before the module withdraws and lets go of it.
  ReleaseStartedControllers();
  gBootServices->UninstallProtocolInterface(ImageHandle, &gTestModuleProtocolGuid,
                                            &gTestModuleProtocol);
  gTestSupport = NULL;
RestoreUnload:
  LoadedImage->Unload = PreviousUnload;
RemoveBinding:
  RemoveDriverModelProtocols(ImageHandle);
  return Status;
}

// Unload handler: releases everything the module holds; returns the status.
// It releases every started controller in the test-support driver, lets go of
// the test-support protocol, then removes the module's three protocols. The
// firmware frees the image after a successful unload, so success is reported
// only when nothing installed or held here is left pointing into it. When a
// step fails, its status is returned and the module stays announced (Driver
// Binding, Component Name and TEST_MODULE_PROTOCOL installed, the
// test-support protocol held), so that the firmware keeps the image; the
// controllers released meanwhile are started afresh on the next connect.
EFI_STATUS EFIAPI TestModuleUnload(EFI_HANDLE ImageHandle) {
  if (gTestModuleProtocol.ControllerCount > CONTROLLER_REGISTRY_SIZE) {
    gTestModuleProtocol.ControllerCount = CONTROLLER_REGISTRY_SIZE;
  }
  ReleaseStartedControllers();
  EFI_STATUS Status = TestSupportDetach(ImageHandle);
  if (EFI_ERROR(Status)) return Status;
  Status = gBootServices->UninstallProtocolInterface(ImageHandle, &gTestModuleProtocolGuid,
                                                     &gTestModuleProtocol);
  if (EFI_ERROR(Status)) goto Reattach;
  Status = gBootServices->UninstallMultipleProtocolInterfaces(
      ImageHandle, &gEfiDriverBindingProtocolGuid, &gDriverBinding,
      &gEfiComponentNameProtocolGuid, &gComponentName, NULL);
  if (EFI_ERROR(Status)) {
    // The pair is removed as a whole or not at all: it is still there, so
    // the module announces itself again beside it.
    gBootServices->InstallProtocolInterface(&ImageHandle, &gTestModuleProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &gTestModuleProtocol);
    goto Reattach;
  }
  return Status;

Reattach:
  // Still announced: the module takes its test-support driver back.
  TestSupportAttach(ImageHandle);
  return Status;
}

// Component Name: the driver's name in the one language it supports.
// The static instance's language list is used, not This.
EFI_STATUS EFIAPI TestModuleGetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language,
                                          CHAR16 **DriverName) {
  return StringTableFind(Language, gComponentName.SupportedLanguages, gDriverNameTable,
                         DriverName);
}

// Component Name: the module names no controllers.
EFI_STATUS EFIAPI TestModuleGetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This,
                                              EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                              CHAR8 *Language, CHAR16 **ControllerName) {
  return EFI_UNSUPPORTED;
}

// Puts every mutable record of the module back as the image holds it at load.
// That is: no test-support driver, no started controller (their record is
// emptied without a call), the interface record's fields, the binding's
// handles and the published registry zero. The image never calls it; a test
// harness that runs the module many times in one process does.
VOID TestModuleResetState(VOID) {
  SupportResetState();
  gDxeServices = NULL;
  ReleaseStartedControllers();
  gTestModuleProtocol.ControllerCount = 0;
  gTestModuleProtocol.SupportedController = NULL;
  gTestModuleProtocol.TestSupportImage = NULL;
  gTestModuleProtocol.ImageHandle = NULL;
  gTestModuleProtocol.Unload = TestModuleUnload;
  gDriverBinding.ImageHandle = NULL;
  gDriverBinding.DriverBindingHandle = NULL;
  for (UINTN Index = 0; Index < CONTROLLER_REGISTRY_SIZE; Index++) gControllerHandles[Index] = NULL;
}

}  // extern "C"
