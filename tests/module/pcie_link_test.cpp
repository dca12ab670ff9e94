// PCI Express link status reader: configuration reads of both access kinds
// and the capability walk, over lists at different depths, without a PCI
// Express capability, looping, and with failing reads.
#include <algorithm>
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

constexpr UINT16 kUntouched = 0xBEEF;

class PcieLinkTest : public sim::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    // The reader logs only with its debug switch on: a recorder shows it
    // stays silent.
    Bridge = sim::AddPciRootBridge(*Fw);
  }
  void TearDown() override {
#if !PCIE_LINK_TRACE
    EXPECT_TRUE(Rec->Log().empty()) << "the reader logged with its debug switch off";
#endif
    RecorderTest::TearDown();
  }

  PciFunction *AddFunction(uint8_t Device) {
    PciFunction *F = Bridge->AddFunction(0, Device, 0);
    F->SetIds(0x8086, 0x10D3).SetClass(0x020000);
    return F;
  }

  // Runs the reader; outputs start at a value no reader would store.
  UINTN Read(EFI_HANDLE Handle) {
    Negotiated = kUntouched;
    Maximum = kUntouched;
    return GetPcieLinkStatus(Handle, &Negotiated, &Maximum);
  }
  std::vector<uint32_t> Offsets(const PciFunction *F) const {
    std::vector<uint32_t> Out;
    for (const sim::PciReadRecord &R : F->Reads) Out.push_back(R.Offset);
    return Out;
  }

  sim::PciRootBridge *Bridge = nullptr;
  UINT16 Negotiated = 0;
  UINT16 Maximum = 0;
};

// ---- PciConfigRead ----------------------------------------------------------------

TEST_F(PcieLinkTest, PciConfigReadGoesThroughTheProtocolOfItsKind) {
  PciFunction *F = AddFunction(3);
  F->Write32(0x40, 0x11223344);
  F->Write32(0x44, 0x55667788);
  PciFunction *Host = Bridge->AddFunction(0, 0, 0, 256, false);
  Host->Write32(0x40, 0xCAFEF00D);

  UINT32 Words[2] = {0, 0};
  EXPECT_EQ(PciConfigRead(F->PciIo(), PCI_ACCESS_PCI_IO, EfiPciIoWidthUint32, 0x40, 2, Words),
            EFI_SUCCESS);
  EXPECT_EQ(Words[0], 0x11223344u);
  EXPECT_EQ(Words[1], 0x55667788u);
  ASSERT_EQ(F->Reads.size(), 1u);
  EXPECT_EQ(F->Reads[0].Count, 2u);
  EXPECT_FALSE(F->Reads[0].ThroughRootBridge);

  // Kind 1: the address is the offset itself, bus 0 device 0 function 0.
  UINT16 Half = 0;
  EXPECT_EQ(PciConfigRead(Bridge->RootBridgeIo(), PCI_ACCESS_ROOT_BRIDGE_IO, EfiPciWidthUint16,
                          0x42, 1, &Half),
            EFI_SUCCESS);
  EXPECT_EQ(Half, 0xCAFE);
  EXPECT_EQ(Bridge->Addresses, std::vector<uint64_t>{0x42});

  // The read's own status comes back.
  EXPECT_EQ(PciConfigRead(F->PciIo(), PCI_ACCESS_PCI_IO, EfiPciIoWidthUint32, 0x100, 1, Words),
            EFI_UNSUPPORTED);

  // Any other kind reads nothing.
  size_t Before = F->Reads.size();
  for (UINT16 Kind : {2, 3, 0xFFFF}) {
    EXPECT_EQ(PciConfigRead(F->PciIo(), Kind, EfiPciIoWidthUint32, 0x40, 1, Words),
              PCI_ACCESS_UNKNOWN_KIND);
  }
  EXPECT_EQ(F->Reads.size(), Before);
}

// ---- The walk ------------------------------------------------------------------------

// A configuration space as a real function presents it, with the link
// widths its PCI Express capability reports.
struct CapturedSpace {
  std::vector<uint8_t> Bytes;  // from offset 0
  UINT16 Negotiated;
  UINT16 Maximum;
};

// virtio-net-pci (1AF4:1041) at 01:00.0 behind a QEMU 7.2 pcie-root-port
// with x-width=4, under IA32 OVMF, dumped with the firmware Shell's
// "pci 01 00 00"; eight bytes a row. Its capabilities: MSI-X at 0xDC,
// five vendor-specific ones from 0xC8 down to 0x84, power management at
// 0x7C and last PCI Express at 0x40, Link Capabilities 0x00000411 and Link
// Status 0x0011 (x1 of x1, as QEMU trains every endpoint).
const CapturedSpace kQemuRootPortNic = {
    {
        0xF4, 0x1A, 0x41, 0x10, 0x07, 0x00, 0x10, 0x00,
        0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x0C, 0x00, 0x20, 0xC0, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0xF4, 0x1A, 0x00, 0x11,
        0x00, 0x00, 0x00, 0x00, 0xDC, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x00, 0x00,
        0x10, 0x00, 0x02, 0x00, 0x00, 0x80, 0x00, 0x10,
        0x00, 0x00, 0x00, 0x00, 0x11, 0x04, 0x00, 0x00,
        0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x01, 0x40, 0x03, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x09, 0x7C, 0x10, 0x01,
        0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x10, 0x00, 0x00, 0x09, 0x84, 0x10, 0x03,
        0x04, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
        0x00, 0x10, 0x00, 0x00, 0x09, 0x94, 0x10, 0x04,
        0x04, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00,
        0x00, 0x10, 0x00, 0x00, 0x09, 0xA4, 0x14, 0x02,
        0x04, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00,
        0x00, 0x10, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
        0x09, 0xB4, 0x14, 0x05, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x11, 0xC8, 0x03, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    },
    1,
    1,
};

struct WalkCase {
  const char *What;
  std::vector<std::pair<uint8_t, uint8_t>> List;  // (offset, capability ID)
  uint8_t PcieAt;                                 // 0: none
  UINTN Expected;
  size_t HeaderReads;  // capability headers read
  // The whole space instead of List and a link of x4 of x8 built by hand;
  // List then names the capabilities it holds, in walk order.
  const CapturedSpace *Captured = nullptr;
};

TEST_F(PcieLinkTest, WalkFindsThePciExpressCapabilityWhereverItIs) {
  std::vector<std::pair<uint8_t, uint8_t>> Deep;
  for (uint8_t Offset = 0x80; Offset < 0xFC; Offset += 4) Deep.push_back({Offset, 0x09});
  Deep.push_back({0x40, 0x10});  // 31 vendor-specific entries, then PCI Express

  const WalkCase Cases[] = {
      {"first entry", {{0x40, 0x10}}, 0x40, 0, 1},
      {"third entry, two hops", {{0x40, 0x01}, {0x50, 0x05}, {0x60, 0x10}}, 0x60, 0, 3},
      {"descending offsets", {{0xC0, 0x01}, {0x48, 0x10}, {0x40, 0x05}}, 0x48, 0, 2},
      {"after 31 others", Deep, 0x40, 0, Deep.size()},
      {"no PCI Express", {{0x40, 0x01}, {0x50, 0x05}}, 0, PCIE_LINK_NO_EXPRESS_CAPABILITY, 2},
      {"no capabilities", {}, 0, PCIE_LINK_NO_EXPRESS_CAPABILITY, 0},
      {"QEMU NIC behind a root port",
       {{0xDC, 0x11}, {0xC8, 0x09}, {0xB4, 0x09}, {0xA4, 0x09}, {0x94, 0x09}, {0x84, 0x09},
        {0x7C, 0x01}, {0x40, 0x10}},
       0x40, 0, 8, &kQemuRootPortNic},
  };
  uint8_t Device = 1;
  for (const WalkCase &C : Cases) {
    SCOPED_TRACE(C.What);
    PciFunction *F = AddFunction(Device++);
    if (C.Captured != nullptr) {
      ASSERT_LE(C.Captured->Bytes.size(), F->Config().size());
      std::copy(C.Captured->Bytes.begin(), C.Captured->Bytes.end(), F->Config().begin());
    } else {
      F->SetCapabilityList(C.List);
      if (C.PcieAt != 0) F->SetLink(C.PcieAt, 8, 4);
    }

    EXPECT_EQ(Read(F->Handle()), C.Expected);
    if (C.Expected == 0) {
      EXPECT_EQ(Negotiated, C.Captured != nullptr ? C.Captured->Negotiated : 4);
      EXPECT_EQ(Maximum, C.Captured != nullptr ? C.Captured->Maximum : 8);
    } else {
      EXPECT_EQ(Negotiated, kUntouched);
      EXPECT_EQ(Maximum, kUntouched);
    }

    // 0x34 as a word, one dword per capability header, then Link Status
    // (the dword at +0x10) and Link Capabilities (+0x0C) of the capability.
    std::vector<uint32_t> Expected = {0x34};
    for (size_t I = 0; I < C.HeaderReads; I++) Expected.push_back(C.List[I].first);
    if (C.PcieAt != 0) {
      Expected.push_back(C.PcieAt + 0x10u);
      Expected.push_back(C.PcieAt + 0x0Cu);
    }
    EXPECT_EQ(Offsets(F), Expected);
    ASSERT_FALSE(F->Reads.empty());
    EXPECT_EQ(F->Reads[0].Width, (uint32_t)EfiPciIoWidthUint16);
    for (size_t I = 1; I < F->Reads.size(); I++) {
      EXPECT_EQ(F->Reads[I].Width, (uint32_t)EfiPciIoWidthUint32);
    }
    for (const sim::PciReadRecord &R : F->Reads) EXPECT_EQ(R.Count, 1u);
  }
}

TEST_F(PcieLinkTest, WidthsAreBitsFourToNineOfTheirRegisters) {
  struct Case {
    uint16_t LinkStatus;
    uint16_t LinkCapabilitiesLow;
    UINT16 Negotiated;
    UINT16 Maximum;
  } const Cases[] = {
      {0x0041, 0x0081, 4, 8},      // x4 of x8, 2.5 GT/s
      {0x1011, 0x0411, 1, 1},      // link-active and port bits above the field
      {0x0100, 0x0102, 16, 16},
      {0xFC0F, 0xFC0F, 0, 0},      // everything but the field set
      {0x03F0, 0x03F3, 63, 63},
  };
  uint8_t Device = 1;
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.LinkStatus << "/" << C.LinkCapabilitiesLow);
    PciFunction *F = AddFunction(Device++);
    F->SetCapabilityList({{0x50, 0x10}});
    F->Write16(0x50 + 0x0C, C.LinkCapabilitiesLow);
    F->Write16(0x50 + 0x0E, 0xFFFF);  // port number and more: not part of the width
    F->Write16(0x50 + 0x10, 0xFFFF);  // Link Control: the lower half of the dword
    F->Write16(0x50 + 0x12, C.LinkStatus);
    EXPECT_EQ(Read(F->Handle()), PCIE_LINK_STATUS_READ);
    EXPECT_EQ(Negotiated, C.Negotiated);
    EXPECT_EQ(Maximum, C.Maximum);
  }
}

TEST_F(PcieLinkTest, ALoopingListEndsWithinTheHopBound) {
  struct Case {
    const char *What;
    std::vector<std::pair<uint8_t, uint8_t>> Headers;  // (offset, next); ID 0x01
    uint8_t First;
  } const Cases[] = {
      {"points at itself", {{0x40, 0x40}}, 0x40},
      {"two entries pointing at each other", {{0x40, 0x50}, {0x50, 0x40}}, 0x40},
      {"loops back after three", {{0x40, 0x44}, {0x44, 0x48}, {0x48, 0x4C}, {0x4C, 0x44}}, 0x40},
  };
  uint8_t Device = 1;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    PciFunction *F = AddFunction(Device++);
    F->Write16(0x34, C.First);
    for (auto &H : C.Headers) F->SetCapability(H.first, 0x01, H.second);
    EXPECT_EQ(Read(F->Handle()), PCIE_LINK_NO_EXPRESS_CAPABILITY);
    EXPECT_EQ(Negotiated, kUntouched);
    // The word at 0x34 and 48 headers: a 256-byte space holds no more.
    EXPECT_EQ(F->Reads.size(), 1u + 48u);
  }
}

TEST_F(PcieLinkTest, AFailingReadEndsTheWalkWithoutAResult) {
  // Every failing read leaves rubbish in its buffer (the simulation writes
  // 0xA5): none of it may be taken for a pointer or a width.
  struct Case {
    const char *What;
    uint32_t FailingOffset;
  } const Cases[] = {
      {"capabilities pointer", 0x34},
      {"a capability header", 0x50},
      {"the PCI Express header", 0x60},
      {"Link Status", 0x60 + 0x12},
      {"Link Capabilities", 0x60 + 0x0C},
  };
  uint8_t Device = 1;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    PciFunction *F = AddFunction(Device++);
    F->SetCapabilityList({{0x40, 0x01}, {0x50, 0x05}, {0x60, 0x10}});
    F->SetLink(0x60, 8, 4);
    F->FailReadsAt(C.FailingOffset, EFI_DEVICE_ERROR);
    EXPECT_EQ(Read(F->Handle()), PCIE_LINK_NO_EXPRESS_CAPABILITY);
    EXPECT_EQ(Negotiated, kUntouched);
    EXPECT_EQ(Maximum, kUntouched);
    // Nothing is read after the failing read.
    ASSERT_FALSE(F->Reads.empty());
    EXPECT_EQ(F->Reads.back().Status, EFI_DEVICE_ERROR);
  }
}

// Capability pointers are 8 bits with the two low bits reserved; a pointer
// below 0x40 or an ID of 0xFF ends the list; a PCI Express capability whose
// link registers would lie beyond the 256 bytes is not read.
TEST_F(PcieLinkTest, TheWalkFollowsThePciPointerRules) {
  struct Case {
    const char *What;
    uint16_t Word34;
    std::vector<std::pair<uint8_t, std::pair<uint8_t, uint8_t>>> Headers;  // offset, (ID, next)
    uint8_t PciExpressAt;  // 0: no link registers laid out
    UINTN Result;
    std::vector<uint32_t> Offsets;
  } const Cases[] = {
      {"the byte above the pointer is reserved", 0x0140, {{0x40, {0x10, 0x00}}}, 0x40, 0,
       {0x34, 0x40, 0x50, 0x4C}},
      {"low bits of the first pointer are reserved", 0x0043, {{0x40, {0x10, 0x00}}}, 0x40, 0,
       {0x34, 0x40, 0x50, 0x4C}},
      {"low bits of a next pointer are reserved", 0x0040,
       {{0x40, {0x01, 0x62}}, {0x60, {0x10, 0x00}}}, 0x60, 0, {0x34, 0x40, 0x60, 0x70, 0x6C}},
      {"a first pointer into the header ends the walk", 0x0020, {{0x20, {0x10, 0x00}}}, 0,
       PCIE_LINK_NO_EXPRESS_CAPABILITY, {0x34}},
      {"a next pointer into the header ends the walk", 0x0040,
       {{0x40, {0x01, 0x3C}}, {0x3C, {0x10, 0x00}}}, 0, PCIE_LINK_NO_EXPRESS_CAPABILITY, {0x34, 0x40}},
      {"an ID of 0xFF ends the walk", 0x0040, {{0x40, {0xFF, 0x50}}, {0x50, {0x10, 0x00}}}, 0x50,
       PCIE_LINK_NO_EXPRESS_CAPABILITY, {0x34, 0x40}},
      {"link registers beyond the space are not read", 0x00F0, {{0xF0, {0x10, 0x00}}}, 0,
       PCIE_LINK_NO_EXPRESS_CAPABILITY, {0x34, 0xF0}},
  };
  uint8_t Device = 1;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    PciFunction *F = AddFunction(Device++);
    F->Write16(0x34, C.Word34);
    for (auto &H : C.Headers) F->SetCapability(H.first, H.second.first, H.second.second);
    if (C.PciExpressAt != 0) F->SetLink(C.PciExpressAt, 8, 4);
    EXPECT_EQ(Read(F->Handle()), C.Result);
    EXPECT_EQ(Offsets(F), C.Offsets);
    if (C.Result == 0) {
      EXPECT_EQ(Negotiated, 4);
      EXPECT_EQ(Maximum, 8);
    }
  }
}

// Through Root Bridge I/O the address's bits above the register select the
// function: the reserved byte at 0x35 must never reach them.
TEST_F(PcieLinkTest, ARootBridgeWalkStaysInsideFunctionZero) {
  PciFunction *Host = Bridge->AddFunction(0, 0, 0, 256, false);
  Host->Write16(0x34, 0x0150);
  Host->SetCapability(0x50, 0x10, 0x00);
  Host->SetLink(0x50, 4, 2);
  PciFunction *Other = Bridge->AddFunction(0, 0, 1, 256, false);
  Other->SetCapability(0x50, 0x10, 0x00);
  Other->SetLink(0x50, 16, 16);
  EXPECT_EQ(Read(Bridge->Handle()), PCIE_LINK_STATUS_READ);
  EXPECT_EQ(Negotiated, 2);
  EXPECT_EQ(Maximum, 4);
  EXPECT_EQ(Bridge->Addresses, (std::vector<uint64_t>{0x34, 0x50, 0x60, 0x5C}));
  EXPECT_TRUE(Other->Reads.empty());
}

// ---- Which protocol ---------------------------------------------------------------------

TEST_F(PcieLinkTest, AHandleWithBothProtocolsIsReadThroughPciIo) {
  PciFunction *F = AddFunction(2);
  F->SetCapabilityList({{0x40, 0x10}});
  F->SetLink(0x40, 4, 2);
  // The function at 0/0/0 of the bridge tells another story.
  PciFunction *Host = Bridge->AddFunction(0, 0, 0, 256, false);
  Host->SetCapabilityList({{0x40, 0x10}});
  Host->SetLink(0x40, 16, 16);
  EFI_HANDLE H = F->Handle();
  ASSERT_EQ(Fw->Install(&H, gEfiPciRootBridgeIoProtocolGuid, Bridge->RootBridgeIo()), EFI_SUCCESS);

  EXPECT_EQ(Read(H), 0u);
  EXPECT_EQ(Negotiated, 2);
  EXPECT_EQ(Maximum, 4);
  EXPECT_TRUE(Bridge->Addresses.empty());
}

TEST_F(PcieLinkTest, ARootBridgeIsReadAtBusZeroDeviceZeroFunctionZero) {
  PciFunction *Host = Bridge->AddFunction(0, 0, 0, 256, false);
  Host->SetCapabilityList({{0x40, 0x01}, {0x70, 0x10}});
  Host->SetLink(0x70, 16, 8);
  // Another function behind the bridge must not be the one read.
  PciFunction *Other = Bridge->AddFunction(0, 1, 0);
  Other->SetCapabilityList({{0x40, 0x10}});
  Other->SetLink(0x40, 1, 1);

  EXPECT_EQ(Read(Bridge->Handle()), PCIE_LINK_STATUS_READ);
  EXPECT_EQ(Negotiated, 8);
  EXPECT_EQ(Maximum, 16);
  EXPECT_EQ(Bridge->Addresses, (std::vector<uint64_t>{0x34, 0x40, 0x70, 0x80, 0x7C}));
  EXPECT_TRUE(Other->Reads.empty());
  for (const sim::PciReadRecord &R : Host->Reads) EXPECT_TRUE(R.ThroughRootBridge);
}

TEST_F(PcieLinkTest, AHandleWithNeitherProtocolGivesMinusOne) {
  EFI_HANDLE Plain = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, Bridge->DevicePath().data());
  EXPECT_EQ(Read(Plain), PCIE_LINK_NO_PCI_PROTOCOL);
  EXPECT_EQ(Negotiated, kUntouched);
  EXPECT_EQ(Maximum, kUntouched);
}

#if PCIE_LINK_TRACE
// Only in a build with the debug switch on (-DPCIE_LINK_TRACE=1).
TEST_F(PcieLinkTest, TheDebugTraceNamesEveryStepOfTheWalk) {
  PciFunction *F = AddFunction(1);
  F->SetCapabilityList({{0x40, 0x01}, {0x60, 0x10}});
  F->SetLink(0x60, 8, 4);
  PciFunction *None = AddFunction(2);
  None->SetCapabilityList({{0x40, 0x01}});
  ASSERT_EQ(Read(F->Handle()), 0u);
  ASSERT_EQ(Read(None->Handle()), PCIE_LINK_NO_EXPRESS_CAPABILITY);
  std::vector<std::string> Expected = {
      "TXT2 reg[0x34] = 0040\r\n",
      "TXT2 next capability pointer = 40\r\n",
      "TXT2 capability id = 01\r\n",
      "TXT2 next capability pointer = 60\r\n",
      "TXT2 capability id = 10\r\n",
      "TXT2 Negotiated link width = 4\r\n",
      "TXT2 Link capability register = 0081 [offset = 0x6C]\r\n",
      "TXT2 Max link width = 8\r\n",
      "TXT2 reg[0x34] = 0040\r\n",
      "TXT2 next capability pointer = 40\r\n",
      "TXT2 capability id = 01\r\n",
      "TXT1 Couldn't find link capability on this device\r\n",
  };
  EXPECT_EQ(Rec->LogTexts(), Expected);
  for (const sim::LogLine &L : Rec->Log()) {
    EXPECT_TRUE(L.Controller == F->Handle() || L.Controller == None->Handle());
  }
  Rec->ClearCalls();
}
#endif

}  // namespace
