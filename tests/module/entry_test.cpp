// The module's face: published records, entry point, unload handler and
// Component Name, against the simulated firmware and the recorder.
#include <cstring>

#include "pci.h"
#include "recorder.h"
#include "sim.h"

namespace {

using sim::Service;

// The descriptor's size: the test-support driver finds it that far before
// the interface pointer.
constexpr size_t kDescriptorBytes = IA32_X64(28, 48);

class EntryTest : public sim::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Fw->AddLoadedImage(&Image, nullptr, {});
  }
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage() {
    return (EFI_LOADED_IMAGE_PROTOCOL *)Fw->Interface(Image, gEfiLoadedImageProtocolGuid);
  }
  bool Has(const EFI_GUID &Guid) { return Fw->HasProtocol(Image, Guid); }
  // An Ethernet controller started through the binding the entry installed.
  EFI_HANDLE StartedController(uint8_t Device) {
    if (Bridge == nullptr) Bridge = sim::AddPciRootBridge(*Fw);
    sim::PciFunction *F = Bridge->AddFunction(0, Device, 0);
    F->SetIds(0x8086, 0x10D3).SetClass(0x020000);
    EXPECT_EQ(TestModuleStart(&gDriverBinding, F->Handle(), nullptr), EFI_SUCCESS);
    return F->Handle();
  }
  // Runs the entry point with the test-support driver present and returns
  // the descriptor as that driver finds it: kDescriptorBytes before the
  // interface installed on the image handle.
  const TEST_MODULE_INFO *Announce() {
    EXPECT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_SUCCESS);
    const uint8_t *Interface = (const uint8_t *)Fw->Interface(Image, gTestModuleProtocolGuid);
    EXPECT_EQ(Interface, (const uint8_t *)&gTestModuleProtocol);
    return Interface == nullptr ? nullptr
                                : (const TEST_MODULE_INFO *)(Interface - kDescriptorBytes);
  }
  // Another driver takes the test-support protocol BY_DRIVER first.
  void HeldByAnotherDriver(sim::Recorder &Ts) {
    EFI_HANDLE Other = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, nullptr);
    VOID *Interface = nullptr;
    ASSERT_EQ(Fw->BootServices()->OpenProtocol(Ts.Handle(), &gTestSupportProtocolGuid, &Interface,
                                               Other, Ts.Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
  }
  EFI_HANDLE Image = nullptr;
  sim::PciRootBridge *Bridge = nullptr;
};

// The records as the test-support driver reads them, once the module has
// announced itself: the descriptor its own size before the interface (28
// bytes on IA32, 48 on X64), its fields at the offsets that driver reads.
TEST_F(EntryTest, DescriptorLiesItsOwnSizeBeforeTheInterface) {
  sim::Recorder Ts(*Fw);
  ASSERT_EQ(Announce(), &gTestModuleInfo);
  const uint8_t *Interface = reinterpret_cast<const uint8_t *>(&gTestModuleProtocol);
  const uint8_t *Descriptor = Interface - kDescriptorBytes;
  uint32_t Signature;
  memcpy(&Signature, Descriptor, 4);
  EXPECT_EQ(Signature, 0x454E5443u);
  EXPECT_EQ(memcmp(Descriptor, "CTNE", 4), 0);
  EXPECT_EQ((const void *)&gTestModuleInfo, (const void *)Descriptor);
  // Read at the byte offsets of the architecture, not through the structure.
  auto PointerAt = [&](size_t Offset) {
    const void *Value;
    memcpy(&Value, Descriptor + Offset, sizeof Value);
    return Value;
  };
  auto CountAt = [&](size_t Offset) {
    UINT32 Value;
    memcpy(&Value, Descriptor + Offset, sizeof Value);
    return Value;
  };
  EXPECT_EQ(PointerAt(IA32_X64(12, 16)), (const void *)gTestTable);
  EXPECT_EQ(CountAt(IA32_X64(16, 24)), 5u);
  EXPECT_EQ(PointerAt(IA32_X64(20, 32)), (const void *)gErrorTable);
  EXPECT_EQ(CountAt(IA32_X64(24, 40)), 7u);
  EXPECT_EQ(PointerAt(kDescriptorBytes + IA32_X64(8, 16)), (const void *)&TestModuleUnload);
  EXPECT_EQ(gTestModuleInfo.Revision, 0x0080021Au);
  EXPECT_EQ(std::u16string(gTestModuleInfo.Name), u"EthernetController");
  EXPECT_EQ(gTestModuleInfo.Tests, gTestTable);
  EXPECT_EQ(gTestModuleInfo.TestCount, 5u);
  EXPECT_EQ(gTestModuleInfo.Errors, gErrorTable);
  EXPECT_EQ(gTestModuleInfo.ErrorCount, 7u);
  EXPECT_EQ(gTestModuleProtocol.Unload, &TestModuleUnload);
}

TEST_F(EntryTest, TestTableRowsAreAsPublished) {
  sim::Recorder Ts(*Fw);
  const TEST_MODULE_INFO *Info = Announce();
  ASSERT_NE(Info, nullptr);
  struct Row {
    uint32_t Id;
    TEST_FUNCTION Run;
    const char16_t *Name;
    const char16_t *Description;
  } const Expected[] = {
      {1, MacAddressTest, u"MAC Address Verification Test",
       u"Verifies MAC Address is not all FFs or OOs"},
      {5, LinkWidth1Test, u"PCI-E 1 LinkWidth Verification Test",
       u"Verifies PCI-E link width is 1"},
      {6, LinkWidth2Test, u"PCI-E 2 LinkWidth Verification Test",
       u"Verifies PCI-E link width is 2"},
      {7, LinkWidth4Test, u"PCI-E 4 LinkWidth Verification Test",
       u"Verifies PCI-E link width is 4"},
      {8, LinkWidth8Test, u"PCI-E 8 LinkWidth Verification Test",
       u"Verifies PCI-E link width is 8"},
  };
  for (size_t Index = 0; Index < 5; Index++) {
    SCOPED_TRACE(Index);
    const TEST_ENTRY &E = Info->Tests[Index];
    EXPECT_EQ(E.Id, Expected[Index].Id);
    EXPECT_EQ(memcmp(&E.Tag, "__KM", 4), 0);
    EXPECT_EQ(E.Run, Expected[Index].Run);
    EXPECT_EQ(std::u16string(E.Name), Expected[Index].Name);
    EXPECT_EQ(std::u16string(E.Description), Expected[Index].Description);
    EXPECT_EQ(std::u16string(E.AuxText), u"");
    EXPECT_EQ(std::u16string(E.Selector), u"(class=\"EthernetController\")");
    EXPECT_EQ(E.AuxValue, 1u);
  }
}

TEST_F(EntryTest, ErrorTableRowsAreAsPublished) {
  sim::Recorder Ts(*Fw);
  const TEST_MODULE_INFO *Info = Announce();
  ASSERT_NE(Info, nullptr);
  const char16_t *const Texts[] = {u"EthernetController test failed",
                                   u"Get MAC address failed",
                                   u"Mac address all FFs failed",
                                   u"Mac address all 00s failed",
                                   u"Get pci-e link status failed",
                                   u"Link widith mismatch failed",
                                   u"Failed to get parent node link status"};
  for (uint32_t Index = 0; Index < 7; Index++) {
    EXPECT_EQ(Info->Errors[Index].Code, 0x40000001u + Index);
    EXPECT_EQ(std::u16string(Info->Errors[Index].Text), Texts[Index]);
    // Result codes are not EFI errors.
    EXPECT_FALSE(EFI_ERROR(Info->Errors[Index].Code));
  }
}

TEST_F(EntryTest, AnnouncesTheModuleWhenTheTestSupportDriverRuns) {
  sim::Recorder Ts(*Fw);
  ASSERT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(Fw->Interface(Image, gEfiDriverBindingProtocolGuid), &gDriverBinding);
  EXPECT_EQ(Fw->Interface(Image, gEfiComponentNameProtocolGuid), &gComponentName);
  EXPECT_EQ(Fw->Interface(Image, gTestModuleProtocolGuid), &gTestModuleProtocol);
  EXPECT_EQ(gDriverBinding.Version, 0x10u);
  EXPECT_EQ(gDriverBinding.ImageHandle, Image);
  EXPECT_EQ(gDriverBinding.DriverBindingHandle, Image);
  EXPECT_EQ(LoadedImage()->Unload, &TestModuleUnload);
  EXPECT_EQ(gTestSupport, Ts.Protocol());
  EXPECT_EQ(gTestModuleProtocol.ImageHandle, Image);
  EXPECT_EQ(gSystemTable, Fw->SystemTable());
  EXPECT_EQ(gBootServices, Fw->BootServices());
  EXPECT_EQ(gRuntimeServices, Fw->RuntimeServices());
}

// Firmware frees the image of a driver whose entry failed: nothing the entry
// installed may stay behind, whichever step failed.
TEST_F(EntryTest, AFailingStepRemovesEverythingInstalledBeforeIt) {
  struct Case {
    const char *What;
    Service Failing;
    unsigned Nth;
  } const Cases[] = {
      {"Driver Binding install", Service::InstallProtocolInterface, 1},
      {"Component Name install", Service::InstallProtocolInterface, 2},
      {"loaded image lookup", Service::HandleProtocol, 1},
      {"module protocol install", Service::InstallProtocolInterface, 3},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Recorder Ts(*Fw);
    Fw->FailCall(C.Failing, C.Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_OUT_OF_RESOURCES);
    EXPECT_FALSE(Has(gEfiDriverBindingProtocolGuid));
    EXPECT_FALSE(Has(gEfiComponentNameProtocolGuid));
    EXPECT_FALSE(Has(gTestModuleProtocolGuid));
    EXPECT_EQ(LoadedImage()->Unload, nullptr);
    Fw->ClearFaults();
    Ts.Uninstall();
  }
}

// Two copies would release each other's controllers (both know them by the
// same handles) and the second would keep calling a test-support driver the
// first let go. A second image refuses to start; the first stays as it was.
TEST_F(EntryTest, ASecondCopyRefusesToStartAndLeavesTheFirstAlone) {
  sim::Recorder Ts(*Fw);
  // The first copy's records, as its image holds them.
  TEST_MODULE_RECORDS First = gTestModuleRecords;
  EFI_HANDLE FirstImage = Fw->InstallOnNewHandle(gTestModuleProtocolGuid, &First.Protocol);
  Fw->ClearConsole();
  unsigned Installs = Fw->CallCount(Service::InstallProtocolInterface);

  EXPECT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_ALREADY_STARTED);
  EXPECT_EQ(sim::Narrow(Fw->ConOutText()),
            "EthernetController is already loaded; this copy is not started\r\n");
  EXPECT_EQ(Fw->ConOutWrites().size(), 1u);
  EXPECT_EQ(Fw->CallCount(Service::InstallProtocolInterface), Installs);
  EXPECT_EQ(Fw->CallCount(Service::LocateProtocol), 0u);
  EXPECT_FALSE(Has(gEfiDriverBindingProtocolGuid));
  EXPECT_FALSE(Has(gTestModuleProtocolGuid));
  EXPECT_EQ(LoadedImage()->Unload, nullptr);
  EXPECT_TRUE(Ts.Calls().empty());
  EXPECT_EQ(Fw->OpenRecordCount(Image), 0u);
  EXPECT_EQ(Fw->Interface(FirstImage, gTestModuleProtocolGuid), &First.Protocol);

  // Another kind of test module announced to the same driver is no copy.
  First.Info.Signature = 0x4B534944;  // "DISK"
  EXPECT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_SUCCESS);
  EXPECT_TRUE(Has(gTestModuleProtocolGuid));
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
}

// The entry's last step takes the test-support protocol BY_DRIVER; when
// that fails nothing of the module stays, and nothing is held.
TEST_F(EntryTest, AFailureToTakeTheTestSupportProtocolUndoesTheEntry) {
  sim::Recorder Ts(*Fw);
  HeldByAnotherDriver(Ts);
  EXPECT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_ACCESS_DENIED);
  EXPECT_FALSE(Has(gEfiDriverBindingProtocolGuid));
  EXPECT_FALSE(Has(gTestModuleProtocolGuid));
  EXPECT_EQ(LoadedImage()->Unload, nullptr);
  EXPECT_EQ(gTestSupport, nullptr);
  EXPECT_EQ(gTestSupportHandle, nullptr);
  EXPECT_EQ(Fw->OpenRecordCount(Image), 0u);
}

// A test-support driver that connects when the module announces itself has
// started controllers before the entry tries to hold it; when the hold then
// fails, those controllers are released through that driver before the
// module withdraws: nothing of the image stays registered there.
TEST_F(EntryTest, AFailedHoldReleasesWhatTheAnnouncementStarted) {
  sim::Recorder Ts(*Fw);
  HeldByAnotherDriver(Ts);
  sim::PciFunction *F = sim::AddPciRootBridge(*Fw)->AddFunction(0, 3, 0);
  F->SetIds(0x8086, 0x10D3).SetClass(0x020000);
  // The connect of the test-support driver, as the announcement makes it:
  // once, as soon as the module protocol is there.
  bool Connected = false;
  Fw->OnEnter = [&](Service) {
    if (Connected || !Has(gTestModuleProtocolGuid)) return;
    Connected = true;
    EXPECT_EQ(TestModuleStart(&gDriverBinding, F->Handle(), nullptr), EFI_SUCCESS);
  };
  EXPECT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_ACCESS_DENIED);
  Fw->OnEnter = nullptr;
  ASSERT_TRUE(Connected);
  ASSERT_NE(Ts.RegistrationFor(F->Handle()), nullptr);
  EXPECT_EQ(Ts.RegistrationFor(F->Handle())->UnregisterCount, 1u);
  EXPECT_FALSE(Fw->HasProtocol(F->Handle(), gTestPropertyProtocolGuid));
  EXPECT_FALSE(Has(gTestModuleProtocolGuid));
  EXPECT_EQ(gTestSupport, nullptr);
}

TEST_F(EntryTest, WithoutTheTestSupportDriverTheEntryFailsAndLeavesNothing) {
  // No test-support driver and no boot volume to load it from.
  EFI_STATUS Status = TestModuleEntryPoint(Image, Fw->SystemTable());
  EXPECT_TRUE(EFI_ERROR(Status));
  EXPECT_FALSE(Has(gEfiDriverBindingProtocolGuid));
  EXPECT_FALSE(Has(gEfiComponentNameProtocolGuid));
  EXPECT_FALSE(Has(gTestModuleProtocolGuid));
  EXPECT_EQ(gTestModuleProtocol.ImageHandle, nullptr);
}

TEST_F(EntryTest, UnloadWithNoControllerRemovesTheThreeProtocols) {
  sim::Recorder Ts(*Fw);
  ASSERT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_SUCCESS);
  Ts.ClearCalls();
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  EXPECT_TRUE(Ts.Calls().empty());
  EXPECT_FALSE(Has(gEfiDriverBindingProtocolGuid));
  EXPECT_FALSE(Has(gEfiComponentNameProtocolGuid));
  EXPECT_FALSE(Has(gTestModuleProtocolGuid));
}

TEST_F(EntryTest, UnloadReleasesRecordedControllersBeforeRemovingProtocols) {
  sim::Recorder Ts(*Fw);
  ASSERT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_SUCCESS);
  EFI_HANDLE A = StartedController(1);
  EFI_HANDLE B = StartedController(2);
  Ts.ClearCalls();
  // The module protocol must still be there while the controllers go.
  bool ProtocolPresentDuringRelease = true;
  Fw->OnUninstall = [&](EFI_HANDLE, const EFI_GUID &Guid, void *) {
    if (sim::SameGuid(Guid, gTestModuleProtocolGuid))
      ProtocolPresentDuringRelease = Ts.Calls().size() == 4;
    return EFI_SUCCESS;
  };
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  ASSERT_EQ(Ts.Calls().size(), 4u);
  const int Slots[] = {TS_SLOT_DESTROY_DEVICE, TS_SLOT_UNREGISTER_TESTS, TS_SLOT_DESTROY_DEVICE,
                       TS_SLOT_UNREGISTER_TESTS};
  const EFI_HANDLE Handles[] = {A, A, B, B};
  for (int Index = 0; Index < 4; Index++) {
    EXPECT_EQ(Ts.Calls()[Index].Slot, Slots[Index]);
    EXPECT_EQ((EFI_HANDLE)(uintptr_t)Ts.Calls()[Index].Words[0], Handles[Index]);
  }
  EXPECT_TRUE(ProtocolPresentDuringRelease);
  EXPECT_FALSE(Has(gTestModuleProtocolGuid));
}

// The firmware frees the image after a successful unload: a removal that
// fails is the result, and the module stays announced so the image is kept.
TEST_F(EntryTest, AFailedRemovalFailsUnloadAndTheModuleStaysAnnounced) {
  const struct {
    const char *What;
    Service Failing;
    EFI_STATUS Status;
  } Cases[] = {
      {"module protocol", Service::UninstallProtocolInterface, EFI_ACCESS_DENIED},
      {"Driver Binding and Component Name", Service::UninstallMultipleProtocolInterfaces,
       EFI_INVALID_PARAMETER},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Recorder Ts(*Fw);
    ASSERT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_SUCCESS);
    EFI_HANDLE A = StartedController(C.Failing == Service::UninstallProtocolInterface ? 1 : 2);
    Fw->FailCall(C.Failing, 1, C.Status);
    EXPECT_EQ(TestModuleUnload(Image), C.Status);
    EXPECT_EQ(Fw->Interface(Image, gEfiDriverBindingProtocolGuid), &gDriverBinding);
    EXPECT_EQ(Fw->Interface(Image, gEfiComponentNameProtocolGuid), &gComponentName);
    EXPECT_EQ(Fw->Interface(Image, gTestModuleProtocolGuid), &gTestModuleProtocol);

    // Its controllers were released; the next connect starts them afresh
    // and a later unload releases them again.
    EXPECT_EQ(Ts.RegistrationFor(A)->UnregisterCount, 1u);
    EXPECT_EQ(TestModuleStart(&gDriverBinding, A, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Ts.CallCount(TS_SLOT_REGISTER_TESTS), 2u);
    EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
    EXPECT_EQ(Ts.RegistrationFor(A)->UnregisterCount, 2u);
    EXPECT_FALSE(Has(gEfiDriverBindingProtocolGuid));
    EXPECT_FALSE(Has(gTestModuleProtocolGuid));
    Ts.Uninstall();
    gTestSupport = nullptr;
  }
}

TEST_F(EntryTest, UnloadCapsTheControllerCountAtTheRegistrySize) {
  sim::Recorder Ts(*Fw);
  ASSERT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_SUCCESS);
  gTestModuleProtocol.ControllerCount = 50;
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  EXPECT_EQ(gTestModuleProtocol.ControllerCount, 10u);
}

TEST_F(EntryTest, ComponentNameAnswersEnglishOnly) {
  sim::Recorder Ts(*Fw);
  ASSERT_NE(Announce(), nullptr);
  CHAR16 *Name = nullptr;
  EXPECT_EQ(TestModuleGetDriverName(&gComponentName, (CHAR8 *)"eng", &Name), EFI_SUCCESS);
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(std::u16string(Name), u"EthernetController");
  // Only three bytes count.
  Name = nullptr;
  EXPECT_EQ(TestModuleGetDriverName(&gComponentName, (CHAR8 *)"engx", &Name), EFI_SUCCESS);
  EXPECT_NE(Name, nullptr);
  for (const char *Other : {"fra", "deu", "en", "ENG"}) {
    Name = nullptr;
    EXPECT_EQ(TestModuleGetDriverName(&gComponentName, (CHAR8 *)Other, &Name), EFI_UNSUPPORTED)
        << Other;
    EXPECT_EQ(Name, nullptr);
  }
  EXPECT_EQ(TestModuleGetDriverName(&gComponentName, nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TestModuleGetDriverName(&gComponentName, (CHAR8 *)"eng", nullptr),
            EFI_INVALID_PARAMETER);
  // The static instance's language list counts, not This.
  EFI_COMPONENT_NAME_PROTOCOL Other = gComponentName;
  Other.SupportedLanguages = (CHAR8 *)"fra";
  EXPECT_EQ(TestModuleGetDriverName(&Other, (CHAR8 *)"eng", &Name), EFI_SUCCESS);
}

TEST_F(EntryTest, ControllerNameIsNeverGiven) {
  CHAR16 *Name = (CHAR16 *)u"untouched";
  EXPECT_EQ(TestModuleGetControllerName(&gComponentName, Image, nullptr, (CHAR8 *)"eng", &Name),
            EFI_UNSUPPORTED);
  EXPECT_EQ(sim::Narrow(Name), "untouched");
  EXPECT_EQ(TestModuleGetControllerName(nullptr, nullptr, nullptr, nullptr, nullptr),
            EFI_UNSUPPORTED);
}

}  // namespace
