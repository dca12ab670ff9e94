// Link width tests: VerifyLinkWidth's log lines, in order with their levels,
// and its results in the fixed-width and the parent-node mode; the four
// registered tests' result codes and reports.
#include <memory>

#include "pci.h"
#include "recorder.h"
#include "sim.h"

extern "C" {
#include "module.h"
#include "support.h"
}

namespace {

using sim::PciFunction;
using sim::Service;
using Lines = std::vector<std::string>;

// An EFI status as the log shows it, in decimal of the full width: unsigned
// 32 bits on IA32, signed 64 bits on X64 (where an error, bit 63, is negative).
std::string StatusText(EFI_STATUS Status) {
  return IA32_X64(std::to_string((UINT32)Status), std::to_string((INT64)Status));
}

class LinkTestsTest : public sim::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    Bridge = sim::AddPciRootBridge(*Fw);
    // The host bridge at 0/0/0, read only through the root bridge.
    Host = Bridge->AddFunction(0, 0, 0, 256, false);
    Host->SetIds(0x8086, 0x29C0).SetClass(0x060000);
  }

  // An Intel Ethernet controller at 00:02.0 whose link trained to
  // Negotiated of Max lanes (no PCI Express capability when Max is 0).
  PciFunction *AddController(uint8_t Max, uint8_t Negotiated) {
    PciFunction *F = Bridge->AddFunction(0, 2, 0);
    F->SetIds(0x8086, 0x10D3).SetClass(0x020000);
    if (Max == 0) {
      F->SetCapabilityList({{0x40, 0x01}, {0x50, 0x05}});
    } else {
      F->SetCapabilityList({{0x40, 0x01}, {0x50, 0x05}, {0x60, 0x10}});
      F->SetLink(0x60, Max, Negotiated);
    }
    Context.ControllerHandle = F->Handle();
    return F;
  }
  void SetParentLink(uint8_t Max, uint8_t Negotiated) {
    Host->SetCapabilityList({{0x50, 0x10}});
    Host->SetLink(0x50, Max, Negotiated);
  }

  static Lines Identity() {
    return {"TXT3 VendorID=8086, DeviceID=10D3, Class Code=00020000\n",
            "TXT3 Network Controller - Ethernet - \n"};
  }
  static Lines ParentIdentity() {
    return {"TXT3 Parent node: VendorID=8086, DeviceID=29C0, Class Code=00060000\n",
            "TXT3 Parent node: Bridge Device - Host/PCI - \n"};
  }
  static Lines Join(std::initializer_list<Lines> Parts) {
    Lines Out;
    for (const Lines &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
    return Out;
  }
  // The log as "TAG text" lines. The recorder renders each line with the
  // library's formatter, which writes a line feed of the format as CR LF;
  // that is turned back here so the expectations read like the formats.
  Lines Logged() const {
    Lines Out = Rec->LogTexts();
    for (std::string &Line : Out) {
      for (size_t At = Line.find("\r\n"); At != std::string::npos; At = Line.find("\r\n", At)) {
        Line.erase(At, 1);
      }
    }
    return Out;
  }
  // Every line was logged against the controller under test.
  void ExpectLoggedForController() {
    for (const sim::LogLine &L : Rec->Log()) EXPECT_EQ(L.Controller, Context.ControllerHandle);
  }

  sim::PciRootBridge *Bridge = nullptr;
  PciFunction *Host = nullptr;
  TEST_CONTEXT Context = {};
};

// ---- The registered tests ------------------------------------------------------------

TEST_F(LinkTestsTest, EachTestReportsItsOutcomeForAFourLaneLink) {
  AddController(8, 4);
  struct Case {
    TEST_FUNCTION Test;
    UINT32 Id;
    UINT32 Code;
    std::string Verdict;
  } const Cases[] = {
      {LinkWidth1Test, 5, TEST_ERROR_LINK_MISMATCH,
       "TXT1 The negotiated linkwidth (4) does not equal to expected (1)\n"},
      {LinkWidth2Test, 6, TEST_ERROR_LINK_MISMATCH,
       "TXT1 The negotiated linkwidth (4) does not equal to expected (2)\n"},
      {LinkWidth4Test, 7, TEST_RESULT_PASS,
       "TXT2 Link width verification test passed (actual: 4, expected: 4)\n"},
      {LinkWidth8Test, 8, TEST_ERROR_LINK_MISMATCH,
       "TXT1 The negotiated linkwidth (4) does not equal to expected (8)\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Id);
    Rec->ClearCalls();
    EXPECT_EQ(C.Test(&Context), C.Code);
    EXPECT_EQ(Logged(),
              Join({Identity(), {"TXT3 Max link width = 8, Negotiated link width = 4\n"},
                    {C.Verdict}}));
    ExpectLoggedForController();
    ASSERT_EQ(Rec->Results().size(), 1u);
    EXPECT_EQ(Rec->Results()[0].Controller, Context.ControllerHandle);
    EXPECT_EQ(Rec->Results()[0].TestId, C.Id);
    EXPECT_EQ(Rec->Results()[0].Code, C.Code);
  }
}

TEST_F(LinkTestsTest, TheTestTableRunsTheLinkTestsUnderTheirNumbers) {
  AddController(2, 2);
  for (const TEST_ENTRY &Entry : gTestTable) {
    if (Entry.Id == TEST_ID_MAC_ADDRESS) continue;
    Rec->ClearCalls();
    UINTN Code = Entry.Run(&Context);
    ASSERT_EQ(Rec->Results().size(), 1u);
    EXPECT_EQ(Rec->Results()[0].TestId, Entry.Id);
    EXPECT_EQ(Code, Entry.Id == TEST_ID_LINK_WIDTH_2 ? TEST_RESULT_PASS : TEST_ERROR_LINK_MISMATCH)
        << Entry.Id;
  }
}

TEST_F(LinkTestsTest, NoPciExpressCapabilityFailsEveryWidthWithLinkStatusFailed) {
  AddController(0, 0);
  for (TEST_FUNCTION Test : {LinkWidth1Test, LinkWidth2Test, LinkWidth4Test, LinkWidth8Test}) {
    Rec->ClearCalls();
    EXPECT_EQ(Test(&Context), TEST_ERROR_LINK_STATUS);
    // Identification comes first, so it is there also when the link is not.
    EXPECT_EQ(Logged(), Join({Identity(), {"TXT1 Couldn't get pci-e link status.\n"}}));
    ASSERT_EQ(Rec->Results().size(), 1u);
    EXPECT_EQ(Rec->Results()[0].Code, TEST_ERROR_LINK_STATUS);
  }
}

TEST_F(LinkTestsTest, AHandleWithoutPciIoFailsWithLinkStatusFailed) {
  EFI_HANDLE Plain = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, Bridge->DevicePath().data());
  Context.ControllerHandle = Plain;
  VOID *Unused;
  EFI_STATUS Missing = gBootServices->HandleProtocol(Plain, &gEfiPciIoProtocolGuid, &Unused);
  ASSERT_TRUE(EFI_ERROR(Missing));

  EXPECT_EQ(LinkWidth4Test(&Context), TEST_ERROR_LINK_STATUS);
  EXPECT_EQ(Logged(), Lines{"TXT1 HandleProtocol returns error (" + StatusText(Missing) +
                                  ").\n"});
  ASSERT_EQ(Rec->Results().size(), 1u);
  EXPECT_EQ(Rec->Results()[0].Controller, Plain);
  EXPECT_EQ(Rec->Results()[0].TestId, TEST_ID_LINK_WIDTH_4);
}

TEST_F(LinkTestsTest, FailedIdentificationReadsAreLoggedAsZero) {
  PciFunction *F = AddController(1, 1);
  F->FailReadsAt(0x00, EFI_DEVICE_ERROR);
  F->FailReadsAt(0x08, EFI_DEVICE_ERROR);
  EXPECT_EQ(LinkWidth1Test(&Context), TEST_RESULT_PASS);
  Lines Log = Logged();
  ASSERT_GE(Log.size(), 2u);
  EXPECT_EQ(Log[0], "TXT3 VendorID=0, DeviceID=10D3, Class Code=00000000\n");
}

// ---- Parent-node mode -------------------------------------------------------------------

TEST_F(LinkTestsTest, ParentModeExpectsTheSmallerOfTheTwoMaximumWidths) {
  struct Case {
    const char *What;
    uint8_t Max, Negotiated, ParentMax, ParentNegotiated;
    UINT32 Result;
    Lines Verdict;
  } const Cases[] = {
      {"x4 controller below x16 parent", 4, 4, 16, 16, 0, {}},
      {"x8 controller below x4 parent", 8, 4, 4, 4, 0, {}},
      {"x4 controller trained to x2", 4, 2, 16, 16, 2,
       {"TXT1 The negotiated linkwidth (2) does not equal to expected (4)\n"}},
      {"parent link down but capable", 4, 4, 16, 0, 0, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    AddController(C.Max, C.Negotiated);
    SetParentLink(C.ParentMax, C.ParentNegotiated);
    Rec->ClearCalls();
    Bridge->Addresses.clear();

    EXPECT_EQ(VerifyLinkWidth(&Context, 0), C.Result);
    std::string Widths = "TXT3 Max link width = " + std::to_string(C.Max) +
                         ", Negotiated link width = " + std::to_string(C.Negotiated) + "\n";
    std::string ParentWidths = "TXT3 Parent node: Max link width = " +
                               std::to_string(C.ParentMax) + ", Negotiated link width = " +
                               std::to_string(C.ParentNegotiated) + "\n";
    EXPECT_EQ(Logged(),
              Join({Identity(), {Widths, "TXT1 Get linkwidth status from parent node.\n"},
                    ParentIdentity(), {ParentWidths}, C.Verdict}));
    ExpectLoggedForController();
    // The parent's identification and link come from bus 0, device 0,
    // function 0 of the root bridge: the address is the register.
    std::vector<uint64_t> Expected = {0x00, 0x02, 0x08, 0x34, 0x50, 0x60, 0x5C};
    EXPECT_EQ(Bridge->Addresses, Expected);
    // VerifyLinkWidth reports nothing itself.
    EXPECT_TRUE(Rec->Results().empty());
  }
}

TEST_F(LinkTestsTest, ParentModeFailsWhenTheParentLinkIsNotObtained) {
  struct Case {
    const char *What;
    bool ParentHasPcie;
  } const Cases[] = {{"parent widths both 0", true}, {"parent without PCI Express", false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    AddController(4, 4);
    if (C.ParentHasPcie) {
      SetParentLink(0, 0);
    } else {
      Host->SetCapabilityList({{0x40, 0x01}});
    }
    Rec->ClearCalls();
    EXPECT_EQ(VerifyLinkWidth(&Context, 0), 3u);
    EXPECT_EQ(Logged(),
              Join({Identity(),
                    {"TXT3 Max link width = 4, Negotiated link width = 4\n",
                     "TXT1 Get linkwidth status from parent node.\n"},
                    ParentIdentity(),
                    {"TXT1 Couldn't get link width status for the parent node\n"}}));
  }
}

TEST_F(LinkTestsTest, ParentModeReportsEachFailingCallWithItsStatus) {
  const Lines Start = Join({Identity(),
                            {"TXT3 Max link width = 4, Negotiated link width = 4\n",
                             "TXT1 Get linkwidth status from parent node.\n"}});

  // No device path on the controller.
  {
    SCOPED_TRACE("no device path");
    PciFunction *F = Bridge->AddFunction(0, 3, 0);
    F->SetIds(0x8086, 0x10D3).SetClass(0x020000);
    F->SetCapabilityList({{0x40, 0x10}});
    F->SetLink(0x40, 4, 4);
    ASSERT_EQ(Fw->Uninstall(F->Handle(), gEfiDevicePathProtocolGuid), EFI_SUCCESS);
    VOID *Unused;
    EFI_STATUS Missing =
        gBootServices->HandleProtocol(F->Handle(), &gEfiDevicePathProtocolGuid, &Unused);
    Context.ControllerHandle = F->Handle();
    Rec->ClearCalls();
    EXPECT_EQ(VerifyLinkWidth(&Context, 0), 3u);
    EXPECT_EQ(Logged(),
              Join({Start, {"TXT1 HandleProtocol returns error = " + StatusText(Missing) + "\n"}}));
  }

  // GetParentDevicePath fails.
  {
    SCOPED_TRACE("GetParentDevicePath");
    AddController(4, 4);
    Rec->ClearCalls();
    Rec->SetReturn(TS_SLOT_GET_PARENT_DEVICE_PATH, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(VerifyLinkWidth(&Context, 0), 3u);
    Rec->ClearReturn(TS_SLOT_GET_PARENT_DEVICE_PATH);
    EXPECT_EQ(Logged(),
              Join({Start, {"TXT1 GetParentDevicePath returns error = " +
                            StatusText(EFI_OUT_OF_RESOURCES) + "\n"}}));
  }

  // GetParentDevicePath succeeds without delivering a path: no status is
  // named, since none was returned.
  {
    SCOPED_TRACE("GetParentDevicePath without a path");
    AddController(4, 4);
    Rec->ClearCalls();
    Rec->ParentWithoutPath = true;
    EXPECT_EQ(VerifyLinkWidth(&Context, 0), 3u);
    Rec->ParentWithoutPath = false;
    EXPECT_EQ(Logged(), Join({Start, {"TXT1 GetParentDevicePath returns no parent path\n"}}));
  }

  // No root bridge owns the parent path (the parent path is still freed:
  // the fixture's pool check sees to that).
  {
    SCOPED_TRACE("LocateDevicePath");
    AddController(4, 4);
    Rec->ClearCalls();
    Fw->FailCall(Service::LocateDevicePath, 1, EFI_NOT_FOUND);
    EXPECT_EQ(VerifyLinkWidth(&Context, 0), 3u);
    EXPECT_EQ(Logged(),
              Join({Start, {"TXT1 LocateDevicePath returns error = " + StatusText(EFI_NOT_FOUND) +
                            "\n"}}));
  }
}

TEST_F(LinkTestsTest, ParentModeFreesTheDeliveredParentPathNotTheCursor) {
  AddController(4, 4);
  SetParentLink(16, 16);
  unsigned Frees = Fw->CallCount(Service::FreePool);
  EXPECT_EQ(VerifyLinkWidth(&Context, 0), 0u);
  // One block delivered, one freed; a free of the moved cursor would not be
  // a block start and would fail the simulation's accounting.
  EXPECT_EQ(Fw->CallCount(Service::FreePool), Frees + 1);
  EXPECT_EQ(Fw->LiveBlockCount(), 0u);
}

TEST_F(LinkTestsTest, ParentModeGoesOnWithoutTheRootBridgeIdentification) {
  AddController(4, 4);
  SetParentLink(8, 8);
  // HandleProtocol calls: PCI I/O of the controller (the reader uses it),
  // its device path, then the root bridge's protocol on the located handle.
  Fw->FailCall(Service::HandleProtocol, 3, EFI_DEVICE_ERROR);
  EXPECT_EQ(VerifyLinkWidth(&Context, 0), 0u);
  EXPECT_EQ(Logged(),
            Join({Identity(),
                  {"TXT3 Max link width = 4, Negotiated link width = 4\n",
                   "TXT1 Get linkwidth status from parent node.\n",
                   "TXT3 Parent node: Max link width = 8, Negotiated link width = 8\n"}}));
}

TEST_F(LinkTestsTest, WithoutTestSupportTheTestsLogAndReportNothing) {
  AddController(4, 4);
  gTestSupport = nullptr;
  EXPECT_EQ(LinkWidth4Test(&Context), TEST_RESULT_PASS);
  EXPECT_EQ(LinkWidth8Test(&Context), TEST_ERROR_LINK_MISMATCH);
  EXPECT_TRUE(Rec->Calls().empty());
}

}  // namespace
