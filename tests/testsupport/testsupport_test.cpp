// The stand-in test-support driver (testsupport/) against the simulated
// firmware: devices and properties, the property protocol, registrations and
// selection, results, log lines and the text slots.
#include <cstring>
#include <string>

#include "connect.h"
#include "pci.h"
#include "sim.h"

extern "C" {
#include "module.h"
#include "testsupport.h"
}

namespace {

class TestSupportTest : public sim::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    memset(&gTsState, 0, sizeof(gTsState));
    TsFillSlotTable(&gTsProtocol);
    Controller = Fw->InstallOnNewHandle(gEfiPciIoProtocolGuid, &PciIo);
    Other = Fw->InstallOnNewHandle(gEfiPciIoProtocolGuid, &PciIo);
  }
  void TearDown() override {
    TsReleaseAll();
    gTestSupport = nullptr;
    SimTest::TearDown();
  }
  TEST_DEVICE *Create(EFI_HANDLE Handle) {
    TEST_DEVICE *Device = nullptr;
    EXPECT_EQ(TsCreateDevice(&Handle, &Device), EFI_SUCCESS);
    return Device;
  }
  EFI_STATUS Set(TEST_DEVICE *Device, const char *Name, const char *Value) {
    std::u16string N = sim::Wide(Name), V = sim::Wide(Value);
    return Device->SetProperty(Device, (CHAR16 *)N.c_str(), (CHAR16 *)V.c_str(), 0);
  }
  TEST_PROPERTY_PROTOCOL *Property(EFI_HANDLE Handle) {
    return (TEST_PROPERTY_PROTOCOL *)Fw->Interface(Handle, gTestPropertyProtocolGuid);
  }
  std::string Line(size_t FromEnd = 1) {
    const auto &Writes = Fw->ConOutWrites();
    return Writes.size() < FromEnd ? "" : sim::Narrow(Writes[Writes.size() - FromEnd]);
  }
  EFI_PCI_IO_PROTOCOL PciIo = {};
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Other = nullptr;
};

TEST_F(TestSupportTest, DevicesKeepTheLastValuePerNameAndServeItThroughTheProperty) {
  TEST_DEVICE *Device = Create(Controller);
  ASSERT_NE(Device, nullptr);
  TEST_DEVICE *Again = Create(Controller);
  EXPECT_EQ(Again, Device) << "a second CreateDevice reuses the device";

  char16_t Buffer[64];
  std::u16string Value = u"first";
  EXPECT_EQ(Device->SetProperty(Device, (CHAR16 *)u"mac-address", (CHAR16 *)Value.data(), 0),
            EFI_SUCCESS);
  Value[0] = u'X';  // the stand-in must have copied the value
  EXPECT_EQ(Set(Device, "mac-address", "52:54:00:12:34:56"), EFI_SUCCESS);
  EXPECT_EQ(Set(Device, "class", "EthernetController"), EFI_SUCCESS);

  TEST_PROPERTY_PROTOCOL *Protocol = Property(Controller);
  ASSERT_NE(Protocol, nullptr);
  ASSERT_EQ(Protocol->GetPropertyValueByName(Protocol, (CHAR16 *)u"mac-address",
                                             (CHAR16 *)Buffer, 64),
            EFI_SUCCESS);
  EXPECT_EQ(sim::Narrow((CHAR16 *)Buffer), "52:54:00:12:34:56");
  EXPECT_EQ(Protocol->GetPropertyValueByName(Protocol, (CHAR16 *)u"vendor", (CHAR16 *)Buffer, 64),
            EFI_NOT_FOUND);
  EXPECT_EQ(Buffer[0], 0);
  EXPECT_EQ(Property(Other), nullptr);
}

TEST_F(TestSupportTest, ValueSizeCountsCharactersAndTheCopyAlwaysEnds) {
  TEST_DEVICE *Device = Create(Controller);
  std::string Long(100, 'a');
  ASSERT_EQ(Set(Device, "location", Long.c_str()), EFI_SUCCESS);
  char16_t Buffer[66];
  for (auto &C : Buffer) C = u'#';
  TEST_PROPERTY_PROTOCOL *Protocol = Property(Controller);
  EXPECT_EQ(Protocol->GetPropertyValueByName(Protocol, (CHAR16 *)u"location", (CHAR16 *)Buffer, 64),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(sim::Narrow((CHAR16 *)Buffer), std::string(63, 'a'));
  EXPECT_EQ(Buffer[64], u'#') << "nothing written past 64 characters";
}

TEST_F(TestSupportTest, DestroyDeviceRemovesThePropertyProtocolAndMayComeTwice) {
  Create(Controller);
  ASSERT_TRUE(Fw->HasProtocol(Controller, gTestPropertyProtocolGuid));
  TsDestroyDevice(Controller);
  EXPECT_FALSE(Fw->HasProtocol(Controller, gTestPropertyProtocolGuid));
  TsDestroyDevice(Controller);
  TsUnregisterTests(Controller);
  EXPECT_EQ(gTsState.Devices, nullptr);
}

TEST_F(TestSupportTest, CreateDeviceFailsWithTheInstallStatusAndKeepsNothing) {
  Fw->FailCall(sim::Service::InstallProtocolInterface, 1, EFI_OUT_OF_RESOURCES);
  EFI_HANDLE Handle = Controller;
  TEST_DEVICE *Device = nullptr;
  EXPECT_EQ(TsCreateDevice(&Handle, &Device), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gTsState.Devices, nullptr);
}

// Test functions that record their context and report a fixed code.
TEST_CONTEXT *gSeenContext;
UINT32 gRuns;
UINTN EFIAPI ReportingTest(TEST_CONTEXT *Context) {
  gSeenContext = Context;
  gRuns++;
  TsReportResult(Context->ControllerHandle, 7, 0x40000006u);
  return 0x40000006u;
}
UINTN EFIAPI SilentTest(TEST_CONTEXT *Context) {
  gRuns++;
  return EFI_UNSUPPORTED;
}

// A table of four tests on an Ethernet controller: one that reports, one
// for another class, one with a selector of a form nobody reads, and one
// that returns without a result.
TEST_ERROR_ENTRY gMixedErrors[] = {{0x40000006u, (CHAR16 *)u"Link widith mismatch failed"}};
TEST_ENTRY gMixedTests[] = {
    {7, TEST_ENTRY_TAG, ReportingTest, (CHAR16 *)u"width 4", (CHAR16 *)u"", (CHAR16 *)u"",
     (CHAR16 *)u"(class=\"EthernetController\")", 1},
    {8, TEST_ENTRY_TAG, ReportingTest, (CHAR16 *)u"other class", (CHAR16 *)u"", (CHAR16 *)u"",
     (CHAR16 *)u"(class=\"Storage\")", 1},
    {9, TEST_ENTRY_TAG, ReportingTest, (CHAR16 *)u"odd form", (CHAR16 *)u"", (CHAR16 *)u"",
     (CHAR16 *)u"class==EthernetController", 1},
    {1, TEST_ENTRY_TAG, SilentTest, (CHAR16 *)u"silent", (CHAR16 *)u"", (CHAR16 *)u"",
     (CHAR16 *)u"(class=\"EthernetController\")", 1},
};

class TestSupportRunTest : public TestSupportTest {
 protected:
  // Creates the controller's device and registers the mixed table for it.
  TEST_CONTEXT *RegisterMixed() {
    TEST_DEVICE *Device = Create(Controller);
    Set(Device, "class", "EthernetController");
    TEST_CONTEXT *Context = nullptr;
    EFI_HANDLE Handle = Controller;
    EXPECT_EQ(TsRegisterTests(&Handle, gMixedTests, 4, gMixedErrors, 1, &Context), EFI_SUCCESS);
    if (Context != nullptr) Context->ControllerHandle = Controller;
    return Context;
  }
};

TEST_F(TestSupportRunTest, ARunPassRunsOnlySelectedTestsAndRecordsResultsWithTheirTexts) {
  TEST_CONTEXT *Context = RegisterMixed();
  ASSERT_NE(Context, nullptr);

  gRuns = 0;
  EXPECT_EQ(TsRunPass(), 2u);
  EXPECT_EQ(gRuns, 2u);
  EXPECT_EQ(gSeenContext, Context);
  ASSERT_EQ(gTsState.ResultCount, 2u);
  const TS_RESULT &Reported = gTsState.Results[0];
  EXPECT_EQ(Reported.TestId, 7u);
  EXPECT_EQ(Reported.Code, 0x40000006u);
  EXPECT_EQ(Reported.Flags, TS_RESULT_RAN | TS_RESULT_REPORTED);
  EXPECT_EQ(sim::Narrow(Reported.ErrorText), "Link widith mismatch failed");
  EXPECT_EQ(sim::Narrow(Reported.TestName), "width 4");
  const TS_RESULT &Silent = gTsState.Results[1];
  EXPECT_EQ(Silent.Flags, TS_RESULT_RAN);
  EXPECT_EQ(Silent.Returned, EFI_UNSUPPORTED);
  EXPECT_NE(sim::Narrow(Fw->ConOutText()).find("selector not understood, test not run: "
                                               "class==EthernetController"),
            std::string::npos);

  TsUnregisterTests(Controller);
  TsUnregisterTests(Controller);
  EXPECT_EQ(gTsState.Registrations, nullptr);
}

TEST_F(TestSupportRunTest, RunTestRunsOneTestByIdAndGetTestListsTheTableInOrder) {
  ASSERT_NE(RegisterMixed(), nullptr);

  UINT32 Id = 0;
  ASSERT_EQ(TsGetTest(Controller, 0, &Id), EFI_SUCCESS);
  EXPECT_EQ(Id, 7u);
  ASSERT_EQ(TsGetTest(Controller, 3, &Id), EFI_SUCCESS);
  EXPECT_EQ(Id, 1u);
  EXPECT_EQ(TsGetTest(Controller, 4, &Id), EFI_NOT_FOUND);
  EXPECT_EQ(TsGetTest(Other, 0, &Id), EFI_NOT_FOUND);

  gRuns = 0;
  UINT32 Index = 99;
  ASSERT_EQ(TsRunTest(Controller, 7, &Index), EFI_SUCCESS);
  ASSERT_EQ(TsRunTest(Controller, 7, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u) << "every run leaves its own record";
  EXPECT_EQ(gRuns, 2u);
  EXPECT_EQ(gTsState.Results[1].Flags, TS_RESULT_RAN | TS_RESULT_REPORTED);
  EXPECT_EQ(sim::Narrow(gTsState.Results[1].ErrorText), "Link widith mismatch failed");
  EXPECT_EQ(TsRunTest(Controller, 8, &Index), EFI_UNSUPPORTED) << "the selector passes it over";
  EXPECT_EQ(TsRunTest(Controller, 9, &Index), EFI_UNSUPPORTED) << "a selector nobody reads";
  EXPECT_EQ(TsRunTest(Controller, 3, &Index), EFI_NOT_FOUND);
  EXPECT_EQ(TsRunTest(Other, 7, &Index), EFI_NOT_FOUND);
  EXPECT_EQ(gRuns, 2u);
  EXPECT_EQ(gTsState.ResultCount, 2u);
  TsUnregisterTests(Controller);
}

// The results are a ring taken whole with the first record: past its room
// the oldest record goes, every run still gets the index of its own record,
// and nothing is allocated again.
TEST_F(TestSupportRunTest, ResultsAreARingThatKeepsTheNewest) {
  ASSERT_NE(RegisterMixed(), nullptr);
  gTsState.Log.Limit = TS_LOG_LIMIT_CHARS;  // as the entry sets them
  gTsState.Log.Ring = TRUE;
  UINT32 Index = 0;
  ASSERT_EQ(TsRunTest(Controller, 1, &Index), EFI_SUCCESS);  // the silent test, pushed out later
  unsigned Allocations = Fw->CallCount(sim::Service::AllocatePool);
  for (UINT32 Run = 1; Run < TS_RESULT_RING + 10; Run++) {
    ASSERT_EQ(TsRunTest(Controller, 7, &Index), EFI_SUCCESS);
    EXPECT_EQ(Index, gTsState.ResultCount - 1);
    EXPECT_EQ(gTsState.Results[Index].Flags, TS_RESULT_RAN | TS_RESULT_REPORTED);
  }
  EXPECT_EQ(gTsState.ResultCount, TS_RESULT_RING);
  for (UINT32 At = 0; At < gTsState.ResultCount; At++) EXPECT_EQ(gTsState.Results[At].TestId, 7u);
  // Neither the results nor the log took memory meanwhile.
  EXPECT_EQ(Fw->CallCount(sim::Service::AllocatePool), Allocations);
  TsUnregisterTests(Controller);
}

TEST(TestSupportSelector, ReadsOnlyTheNameValueForm) {
  TS_DEVICE Device = {};
  TS_PROPERTY Class = {nullptr, (CHAR16 *)u"class", (CHAR16 *)u"EthernetController"};
  Device.Properties = &Class;
  struct {
    const char16_t *Selector;
    INTN Expected;
  } const Cases[] = {
      {u"(class=\"EthernetController\")", 1},
      {u"(class=\"ethernetcontroller\")", 0},
      {u"(vendor=\"EthernetController\")", 0},
      {u"(class=\"EthernetController\"", -1},
      {u"(class=EthernetController)", -1},
      {u"class=\"EthernetController\"", -1},
      {u"(class=\"EthernetController\")(x=\"y\")", -1},
      {u"()", -1},
      {u"", -1},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(TsSelectorMatches((const CHAR16 *)Case.Selector, &Device), Case.Expected)
        << sim::Narrow((const CHAR16 *)Case.Selector);
  }
  EXPECT_EQ(TsSelectorMatches(nullptr, &Device), -1);
  // The value matches only whole: not a part of the stored one, nor more.
  for (const char16_t *Other : {u"(class=\"Ethernet\")", u"(class=\"EthernetControllers\")",
                                u"(class=\"\")"}) {
    EXPECT_EQ(TsSelectorMatches((const CHAR16 *)Other, &Device), 0) << sim::Narrow(Other);
  }
  // A name or value must fit its room with a terminator.
  struct {
    size_t Name, Value;
    INTN Expected;
  } const Limits[] = {{TS_MAX_NAME_CHARS, 1, -1}, {TS_MAX_NAME_CHARS - 1, 1, 0},
                      {5, TS_MAX_VALUE_CHARS, -1}, {5, TS_MAX_VALUE_CHARS - 1, 0}};
  for (const auto &Limit : Limits) {
    std::u16string Selector = u"(" + std::u16string(Limit.Name, u'n') + u"=\"" +
                              std::u16string(Limit.Value, u'v') + u"\")";
    EXPECT_EQ(TsSelectorMatches((const CHAR16 *)Selector.c_str(), &Device), Limit.Expected)
        << Limit.Name << " / " << Limit.Value;
  }
}

// Calls the LogPrint slot the way the module does: arguments as a list.
void EFIAPI CallLogPrint(EFI_HANDLE Controller, UINT32 Level, const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  TsLogPrint(Controller, Level, (CHAR16 *)Format, Args);
  VA_END(Args);
}

TEST_F(TestSupportTest, LogPrintWritesOneTaggedLinePerCallAndKeepsIt) {
  Create(Controller);
  CallLogPrint(Controller, TXT1, u"Mac address is %s\n", u"?");
  EXPECT_EQ(Line(), "[TXT1 #1] Mac address is ?\r\n");
  CallLogPrint(Controller, TXT3, u"VendorID=%x, width %d\n", 0x1AF4u, 4u);
  EXPECT_EQ(Line(), "[TXT3 #1] VendorID=1AF4, width 4\r\n");
  const CHAR16 *Log = nullptr;
  UINTN Length = 0;
  ASSERT_EQ(gTsControl.GetLog(&Log, &Length), EFI_SUCCESS);
  EXPECT_EQ(sim::Narrow(std::u16string(Log, Length)),
            "[TXT1 #1] Mac address is ?\r\n[TXT3 #1] VendorID=1AF4, width 4\r\n");
}

TEST_F(TestSupportTest, ALongLineIsCutAt319CharactersAsItsTextJoinedToTheTagWouldBe) {
  // The tag "[TXT1 #1] " takes 10 of the 319 characters. A line feed in the
  // text becomes CR LF where both fit; the line's trailing CR and LF are
  // dropped before the CR LF that ends it.
  Create(Controller);
  const std::string Tag = "[TXT1 #1] ";
  struct Case {
    std::u16string Format;
    std::string Expected;
  } const Cases[] = {
      {std::u16string(400, u'a'), Tag + std::string(309, 'a')},
      // The line feed at the last place: alone, and dropped.
      {std::u16string(308, u'a') + u"\nbbb", Tag + std::string(308, 'a')},
      // CR LF in the last two places, dropped.
      {std::u16string(307, u'a') + u"\nbbb", Tag + std::string(307, 'a')},
      // CR LF inside the line stays.
      {std::u16string(306, u'a') + u"\nbbb", Tag + std::string(306, 'a') + "\r\nb"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Format.size());
    CallLogPrint(Controller, TXT1, C.Format.c_str());
    EXPECT_EQ(Line(), C.Expected + "\r\n");
  }
  // A handle the stand-in does not number (none) is tagged by its value,
  // which takes more room.
  CallLogPrint(nullptr, TXT2, std::u16string(400, u'c').c_str());
  EXPECT_EQ(Line(), "[TXT2 00000000] " + std::string(303, 'c') + "\r\n");
}

UINTN EFIAPI CallAsciiPrint(CHAR8 *Buffer, const CHAR8 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = TsAsciiVSPrint(Buffer, (CHAR8 *)Format, Args);
  VA_END(Args);
  return Count;
}

TEST(TestSupportText, SlotsTheModuleReliesOn) {
  CHAR8 Mac[64];
  EXPECT_EQ(CallAsciiPrint(Mac, "%02x:%02x:%02x:%02x:%02x:%02x", 0x52u, 0x54u, 0u, 0xabu, 0x3u,
                           0xffu),
            17u);
  EXPECT_STREQ(Mac, "52:54:00:AB:03:FF");
  EXPECT_EQ(TsSwapBytes32(0x12345678u), 0x78563412u);

  CHAR8 Small[8];
  memset(Small, '#', sizeof(Small));
  TsAsciiStrnCpy(Small, (CHAR8 *)"abcdefghij", 4);
  EXPECT_EQ(memcmp(Small, "abcd####", 8), 0) << "bounded by Count";
  TsAsciiStrnCpy(Small, (CHAR8 *)"ab", 4);
  EXPECT_EQ(memcmp(Small, "ab\0\0####", 8), 0);
  TsAsciiStrCpy(Small, (CHAR8 *)"xyz");
  EXPECT_STREQ(Small, "xyz");
}

// The table as the module reads it: 168 pointer-size slots (672 bytes on
// IA32, 1344 on X64), each named slot at its index times the pointer size.
TEST_F(TestSupportTest, TheSlotTableHoldsItsFunctionsAtThePublishedOffsets) {
  constexpr size_t kSlotBytes = IA32_X64(4, 8);
  EXPECT_EQ(sizeof gTsProtocol, IA32_X64(672u, 1344u));
  struct Named {
    int Slot;
    const void *Function;
  } const Slots[] = {
      {TS_SLOT_CREATE_DEVICE, (const void *)TsCreateDevice},
      {TS_SLOT_REGISTER_TESTS, (const void *)TsRegisterTests},
      {TS_SLOT_LOG_PRINT, (const void *)TsLogPrint},
      {TS_SLOT_ASCII_VSPRINT, (const void *)TsAsciiVSPrint},
      {TS_SLOT_GET_PARENT_DEVICE_PATH, (const void *)TsGetParentDevicePath},
  };
  const uint8_t *Table = reinterpret_cast<const uint8_t *>(&gTsProtocol);
  for (const Named &N : Slots) {
    const void *Read = nullptr;
    memcpy(&Read, Table + N.Slot * kSlotBytes, kSlotBytes);
    EXPECT_EQ(Read, N.Function) << "slot " << N.Slot;
  }
  // The table runs to its 168th entry: the last slot, unnamed, answers as
  // every slot the stand-in does not serve.
  const void *Last = nullptr;
  memcpy(&Last, Table + 167 * kSlotBytes, kSlotBytes);
  EXPECT_EQ(Last, (const void *)TsUnsupportedSlot);
}

TEST_F(TestSupportTest, ParentDevicePathDropsTheLastNode) {
  auto Path = sim::PathBuilder().PnpAcpi(0x0A03, 0).Pci(1, 0).Pci(0, 0).Bytes();
  auto Want = sim::PathBuilder().PnpAcpi(0x0A03, 0).Pci(1, 0).Bytes();
  EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr;
  ASSERT_EQ(TsGetParentDevicePath(sim::AsPath(Path), &Parent), EFI_SUCCESS);
  ASSERT_TRUE(Fw->IsLiveBlock(Parent));
  EXPECT_EQ(DevicePathByteSize(Parent), Want.size());
  EXPECT_EQ(memcmp(Parent, Want.data(), Want.size()), 0);
  gBootServices->FreePool(Parent);

  auto Empty = sim::PathBuilder().Bytes();
  EXPECT_EQ(TsGetParentDevicePath(sim::AsPath(Empty), &Parent), EFI_NOT_FOUND);
  std::vector<uint8_t> Broken = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(TsGetParentDevicePath(sim::AsPath(Broken), &Parent), EFI_INVALID_PARAMETER);
}

TEST_F(TestSupportTest, TheModulesMacTestReadsItsPropertyBackThroughTheStandIn) {
  gTestSupport = &gTsProtocol;
  TEST_DEVICE *Device = Create(Controller);
  Set(Device, "mac-address", "52:54:00:FE:00:01");
  TEST_CONTEXT Context = {};
  Context.ControllerHandle = Controller;
  EXPECT_EQ(MacAddressTest(&Context), 0u);
  Set(Device, "mac-address", "?");
  EXPECT_EQ(MacAddressTest(&Context), 0x40000002u);
  ASSERT_EQ(gTsState.ResultCount, 2u);
  EXPECT_EQ(gTsState.Results[1].Code, 0x40000002u);
}

// The module's own tables through the stand-in, one run of each link test
// per Ethernet controller: the results carry the module's codes and its
// error table's texts. Without a PCI Express capability every width must
// fail with "Get pci-e link status failed": the reader's answer for that is
// an EFI error of the full width, and one of 32 bits on X64 would be taken
// for widths read and reported as a mismatch.
TEST_F(TestSupportTest, TheModulesLinkTestsSayWhyAWidthWasNotMet) {
  gTestSupport = &gTsProtocol;
  sim::PciRootBridge *Bridge = sim::AddPciRootBridge(*Fw);
  sim::PciFunction *Host = Bridge->AddFunction(0, 0, 0, 256, false);
  Host->SetIds(0x8086, 0x29C0).SetClass(0x060000);
  const std::string Mismatch = "Link widith mismatch failed";
  struct Case {
    const char *What;
    uint8_t Device, Max, Negotiated;  // Max 0: no PCI Express capability
    UINT32 Codes[4];                  // of the tests for x1, x2, x4, x8
    std::string Texts[4];
  } const Cases[] = {
      {"no PCI Express capability", 2, 0, 0,
       {0x40000005u, 0x40000005u, 0x40000005u, 0x40000005u},
       {"Get pci-e link status failed", "Get pci-e link status failed",
        "Get pci-e link status failed", "Get pci-e link status failed"}},
      {"a link of x1", 3, 4, 1, {0u, 0x40000006u, 0x40000006u, 0x40000006u},
       {"", Mismatch, Mismatch, Mismatch}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::PciFunction *F = Bridge->AddFunction(0, C.Device, 0);
    F->SetIds(0x8086, 0x10D3).SetClass(0x020000);
    if (C.Max == 0) {
      F->SetCapabilityList({{0x40, 0x01}, {0x50, 0x05}});
    } else {
      F->SetCapabilityList({{0x40, 0x01}, {0x60, 0x10}});
      F->SetLink(0x60, C.Max, C.Negotiated);
    }
    EFI_HANDLE Handle = F->Handle();
    Set(Create(Handle), "class", "EthernetController");
    TEST_CONTEXT *Context = nullptr;
    ASSERT_EQ(TsRegisterTests(&Handle, gTestTable, TEST_MODULE_TEST_COUNT, gErrorTable,
                              TEST_MODULE_ERROR_COUNT, &Context),
              EFI_SUCCESS);
    Context->ControllerHandle = Handle;
    const UINT32 Ids[4] = {TEST_ID_LINK_WIDTH_1, TEST_ID_LINK_WIDTH_2, TEST_ID_LINK_WIDTH_4,
                           TEST_ID_LINK_WIDTH_8};
    for (int Test = 0; Test < 4; Test++) {
      UINT32 Index = 0;
      ASSERT_EQ(TsRunTest(Handle, Ids[Test], &Index), EFI_SUCCESS) << Ids[Test];
      const TS_RESULT &R = gTsState.Results[Index];
      EXPECT_EQ(R.Flags, TS_RESULT_RAN | TS_RESULT_REPORTED) << Ids[Test];
      EXPECT_EQ(R.Code, C.Codes[Test]) << Ids[Test];
      EXPECT_EQ(R.Returned, C.Codes[Test]) << Ids[Test];
      EXPECT_EQ(sim::Narrow(R.ErrorText), C.Texts[Test]) << Ids[Test];
    }
    TsUnregisterTests(Handle);
    TsDestroyDevice(Handle);
  }
}

TEST_F(TestSupportTest, AnAnnouncementConnectsEachPciControllerOnceWithEveryDriverNotRecursively) {
  sim::DriverModel Connect(*Fw);
  EFI_HANDLE NotPci = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, &PciIo);
  size_t Written = Fw->ConOutWrites().size();
  TsConnectPciControllers();
  ASSERT_EQ(Connect.Connects.size(), 2u);
  for (const auto &Request : Connect.Connects) {
    EXPECT_TRUE(Request.Controller == Controller || Request.Controller == Other);
    EXPECT_NE(Request.Controller, NotPci);
    EXPECT_FALSE(Request.Recursive) << "the handles below the controllers are left alone";
    EXPECT_FALSE(Request.DriversNamed) << "every driver, not one";
  }
  EXPECT_NE(Connect.Connects[0].Controller, Connect.Connects[1].Controller);
  EXPECT_EQ(Fw->ConOutWrites().size(), Written) << "a connect says nothing";

  // A failed handle search is logged; finding no PCI controller is not an error.
  struct {
    EFI_STATUS Status;
    const char *Line;  // nullptr: no line
  } Cases[] = {{EFI_OUT_OF_RESOURCES, "TS: connect: LocateHandleBuffer: Out of Resources"},
               {EFI_NOT_FOUND, nullptr}};
  for (const auto &Case : Cases) {
    Connect.Connects.clear();
    Written = Fw->ConOutWrites().size();
    Fw->FailCall(sim::Service::LocateHandleBuffer, 1, Case.Status);
    TsConnectPciControllers();
    EXPECT_TRUE(Connect.Connects.empty());
    if (Case.Line == nullptr) {
      EXPECT_EQ(Fw->ConOutWrites().size(), Written) << Line();
    } else {
      EXPECT_EQ(Fw->ConOutWrites().size(), Written + 1);
      EXPECT_NE(Line().find(Case.Line), std::string::npos) << Line();
    }
  }
}

TEST_F(TestSupportTest, LeftoversCountWhatStillPointsIntoAnImage) {
  static TEST_ENTRY Tests[1] = {};
  static TEST_ERROR_ENTRY Errors[1] = {};
  TEST_CONTEXT *Context = nullptr;
  EFI_HANDLE Handle = Controller;
  Create(Controller);
  ASSERT_EQ(TsRegisterTests(&Handle, Tests, 1, Errors, 1, &Context), EFI_SUCCESS);
  TS_LEFTOVERS Left;
  ASSERT_EQ(gTsControl.GetLeftovers(Tests, sizeof(Tests), &Left), EFI_SUCCESS);
  EXPECT_EQ(Left.Devices, 1u);
  EXPECT_EQ(Left.PropertyProtocols, 1u);
  EXPECT_EQ(Left.Registrations, 1u);
  EXPECT_EQ(Left.ReferencesIntoImage, 1u);
  TsDestroyDevice(Controller);
  TsUnregisterTests(Controller);
  ASSERT_EQ(gTsControl.GetLeftovers(Tests, sizeof(Tests), &Left), EFI_SUCCESS);
  EXPECT_EQ(Left.Devices + Left.PropertyProtocols + Left.Registrations + Left.ReferencesIntoImage,
            0u);
}

}  // namespace
