// The module's face towards the firmware and the test-support driver: the
// published records, the driver entry point, the unload handler and the two
// Component Name operations.
#include "efilib.h"
#include "module.h"
#include "packed_texts.h"
#include "support.h"

// The texts the published records point to (published_texts.def). The image
// holds them packed as 8-bit text with the PCI names (packed_texts.h); the
// entry point widens them once, before it installs anything, into
// gPublishedText, and the records hold the wide copies' addresses as
// constant initialisers. Nobody can reach the records before the entry
// point runs, and after it they read exactly the wide texts of the list.
namespace {

// Character i of the 8-bit texts becomes character i of the wide ones: both
// are the same texts one after another, without padding.
static_assert(sizeof(PUBLISHED_WIDE_TEXTS) == 2 * sizeof(PUBLISHED_TEXT_LAYOUT),
              "published texts");

// Zero at load time (no bytes in the image), filled by the first
// PublishedWideTexts call.
PUBLISHED_WIDE_TEXTS gPublishedText;

#define PUBLISHED(Id) ((CHAR16 *)gPublishedText.Id)

}  // namespace

// The first text is not empty, so a zero first character means the block
// has not been filled yet.
__attribute__((noinline)) const PUBLISHED_WIDE_TEXTS *PublishedWideTexts(VOID) {
  if (gPublishedText.ModuleName[0] == 0) {
    const UINT8 *From = (const UINT8 *)PackedTexts() + PUBLISHED_TEXTS_AT;
    CHAR16 *To = (CHAR16 *)&gPublishedText;
    for (UINTN Index = 0; Index < sizeof(PUBLISHED_TEXT_LAYOUT); Index++) To[Index] = From[Index];
  }
  return &gPublishedText;
}

extern "C" {

TEST_ENTRY gTestTable[TEST_MODULE_TEST_COUNT] = {
    {TEST_ID_MAC_ADDRESS, TEST_ENTRY_TAG, MacAddressTest, PUBLISHED(MacName),
     PUBLISHED(MacDescription), PUBLISHED(NoText), PUBLISHED(Selector), 1},
    {TEST_ID_LINK_WIDTH_1, TEST_ENTRY_TAG, LinkWidth1Test, PUBLISHED(Width1Name),
     PUBLISHED(Width1Description), PUBLISHED(NoText), PUBLISHED(Selector), 1},
    {TEST_ID_LINK_WIDTH_2, TEST_ENTRY_TAG, LinkWidth2Test, PUBLISHED(Width2Name),
     PUBLISHED(Width2Description), PUBLISHED(NoText), PUBLISHED(Selector), 1},
    {TEST_ID_LINK_WIDTH_4, TEST_ENTRY_TAG, LinkWidth4Test, PUBLISHED(Width4Name),
     PUBLISHED(Width4Description), PUBLISHED(NoText), PUBLISHED(Selector), 1},
    {TEST_ID_LINK_WIDTH_8, TEST_ENTRY_TAG, LinkWidth8Test, PUBLISHED(Width8Name),
     PUBLISHED(Width8Description), PUBLISHED(NoText), PUBLISHED(Selector), 1},
};

TEST_ERROR_ENTRY gErrorTable[TEST_MODULE_ERROR_COUNT] = {
    {TEST_ERROR_MODULE_FAILED, PUBLISHED(ModuleFailed)},
    {TEST_ERROR_GET_MAC, PUBLISHED(GetMacFailed)},
    {TEST_ERROR_MAC_ALL_FF, PUBLISHED(MacAllFfFailed)},
    {TEST_ERROR_MAC_ALL_00, PUBLISHED(MacAll00Failed)},
    {TEST_ERROR_LINK_STATUS, PUBLISHED(LinkStatusFailed)},
    {TEST_ERROR_LINK_MISMATCH, PUBLISHED(LinkMismatchFailed)},
    {TEST_ERROR_PARENT_LINK, PUBLISHED(ParentLinkFailed)},
};

// The descriptor, immediately followed by the interface record that is
// installed as TEST_MODULE_PROTOCOL: the test-support driver finds the
// descriptor 28 bytes before the interface pointer.
TEST_MODULE_RECORDS gTestModuleRecords = {
    {TEST_MODULE_SIGNATURE, TEST_MODULE_REVISION, PUBLISHED(ModuleName), gTestTable,
     TEST_MODULE_TEST_COUNT, gErrorTable, TEST_MODULE_ERROR_COUNT},
    {0, NULL, TestModuleUnload, NULL, NULL},
};
TEST_MODULE_INFO &gTestModuleInfo = gTestModuleRecords.Info;
TEST_MODULE_PROTOCOL &gTestModuleProtocol = gTestModuleRecords.Protocol;

EFI_DRIVER_BINDING_PROTOCOL gDriverBinding = {
    TestModuleSupported, TestModuleStart, TestModuleStop, 0x10, NULL, NULL,
};

EFI_COMPONENT_NAME_PROTOCOL gComponentName = {
    TestModuleGetDriverName,
    TestModuleGetControllerName,
    (CHAR8 *)"eng",
};

EFI_UNICODE_STRING_TABLE gDriverNameTable[2] = {
    {(CHAR8 *)"eng", PUBLISHED(ModuleName)},
    {NULL, NULL},
};

// Removes whichever of the Driver Binding and Component Name protocols the
// entry installed. Used when a later entry step fails: the firmware frees
// the image of a driver whose entry failed, so nothing may keep pointing
// into it. Each removal stands alone, so a half-finished installation is
// undone as well; their results are not needed.
static VOID RemoveDriverModelProtocols(EFI_HANDLE ImageHandle) {
  gBootServices->UninstallProtocolInterface(ImageHandle, &gEfiComponentNameProtocolGuid,
                                            &gComponentName);
  gBootServices->UninstallProtocolInterface(ImageHandle, &gEfiDriverBindingProtocolGuid,
                                            &gDriverBinding);
}

// Driver entry: installs the driver-model protocols, sets the unload
// handler, reaches the test-support driver and announces the module with
// TEST_MODULE_PROTOCOL. The first failing step's status is returned, after
// everything installed before it has been removed again. The published texts
// are widened first, so they are whole before any record can be reached.
EFI_STATUS EFIAPI TestModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  EFI_IMAGE_UNLOAD PreviousUnload = NULL;
  PublishedWideTexts();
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
  return EFI_SUCCESS;

RestoreUnload:
  LoadedImage->Unload = PreviousUnload;
RemoveBinding:
  RemoveDriverModelProtocols(ImageHandle);
  return Status;
}

// Unload handler: releases every started controller in the test-support
// driver, then removes the module's three protocols. The firmware frees the
// image after a successful unload, so success is reported only when nothing
// installed here is left pointing into it. When a removal fails, its status
// is returned and the module stays announced (Driver Binding, Component Name
// and TEST_MODULE_PROTOCOL installed), so that the firmware keeps the image;
// the controllers released meanwhile are started afresh on the next connect.
EFI_STATUS EFIAPI TestModuleUnload(EFI_HANDLE ImageHandle) {
  if (gTestModuleProtocol.ControllerCount > CONTROLLER_REGISTRY_SIZE) {
    gTestModuleProtocol.ControllerCount = CONTROLLER_REGISTRY_SIZE;
  }
  ReleaseStartedControllers();
  EFI_STATUS Status = gBootServices->UninstallProtocolInterface(
      ImageHandle, &gTestModuleProtocolGuid, &gTestModuleProtocol);
  if (EFI_ERROR(Status)) return Status;
  Status = gBootServices->UninstallMultipleProtocolInterfaces(
      ImageHandle, &gEfiDriverBindingProtocolGuid, &gDriverBinding,
      &gEfiComponentNameProtocolGuid, &gComponentName, NULL);
  if (EFI_ERROR(Status)) {
    // The pair is removed as a whole or not at all: it is still there, so
    // the module announces itself again beside it.
    gBootServices->InstallProtocolInterface(&ImageHandle, &gTestModuleProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &gTestModuleProtocol);
  }
  return Status;
}

// Component Name: the driver's name in the one language it supports. The
// static instance's language list is used, not This.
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

}  // extern "C"
