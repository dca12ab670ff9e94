// PCI identification tables and their lookups: names found and not found,
// the optional copy into a caller's buffer, class codes matched in part,
// and what the lookups do while the test-support driver is absent.
#include <cstring>
#include <string>

#include "recorder.h"
#include "sim.h"

extern "C" {
#include "module.h"
#include "support.h"
}

namespace {

class PciNames : public sim::RecorderTest {};

// Every row of every table is found by its own key and gives its own text:
// no row is shadowed by an earlier one or left without a text.
TEST_F(PciNames, EveryRowGivesItsOwnText) {
  for (const PCI_VENDOR_NAME &Row : gVendorNames) {
    SCOPED_TRACE(testing::Message() << std::hex << Row.VendorId);
    ASSERT_NE(Row.Name, nullptr);
    EXPECT_EQ(GetVendorName(Row.VendorId, nullptr, 0), Row.Name);
  }
  for (const PCI_DEVICE_NAME &Row : gDeviceNames) {
    SCOPED_TRACE(testing::Message() << std::hex << Row.VendorId << ":" << Row.DeviceId);
    ASSERT_NE(Row.Name, nullptr);
    EXPECT_EQ(GetDeviceName(Row.VendorId, Row.DeviceId, nullptr, 0), Row.Name);
  }
  for (const PCI_CLASS_NAME &Row : gClassNames) {
    UINT32 Code = ((UINT32)Row.BaseClass << 16) | ((UINT32)Row.SubClass << 8) | Row.ProgIf;
    SCOPED_TRACE(testing::Message() << std::hex << Code);
    CHAR8 *Names[3] = {};
    ASSERT_EQ(GetClassNames(Code, &Names[0], &Names[1], &Names[2]), 0u);
    const CHAR8 *Texts[3] = {Row.ClassName, Row.SubClassName, Row.ProgIfName};
    for (int Part = 0; Part < 3; Part++) {
      ASSERT_NE(Texts[Part], nullptr) << Part;
      EXPECT_STREQ(Names[Part], Texts[Part]) << Part;
    }
    EXPECT_EQ(Names[2], Row.ProgIfName);
  }
}

TEST_F(PciNames, VendorNames) {
  struct Case {
    UINT32 VendorId;
    const char *Name;
  };
  const Case Cases[] = {
      {0x8086, "Intel Corporation"},   {0x9004, "Adaptec Inc."},
      {0x9005, "Adaptec Inc."},        {0x14E4, "Broadcom Corporation"},
      {0x168C, "Atheros Communications Inc."}, {0x1148, "Marvell Technology Group Ltd."},
      {0x1234, "?"},                   {0x00008086 | 0x10000u, "?"},  // all 32 bits compared
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.VendorId);
    EXPECT_STREQ(GetVendorName(C.VendorId, nullptr, 0), C.Name);
  }
  EXPECT_EQ(GetVendorName(0x1234, nullptr, 0), gDefaultName) << "the shared default text";
}

TEST_F(PciNames, DeviceNames) {
  struct Case {
    UINT32 VendorId;
    UINT32 DeviceId;
    const char *Name;
  };
  const Case Cases[] = {
      {0x8086, 0x108B, "82573V Ethernet"},
      {0x8086, 0x1096, "Intel 80003 ESB2"},
      {0x14E4, 0x16A7, "BCM5703"},
      {0x14E4, 0x1647, "BCM5703"},
      {0x14E4, 0x1648, "BCM5704"},
      {0x14E4, 0x1659, "BCM5721"},
      {0x14E4, 0x1668, "BCM5714"},
      {0x11AB, 0x4362, "Yukon Gigabit Adapter 88E8053"},
      {0x1148, 0x9E00, "Yukon Gigabit Adapter 88E8061 Dualport"},
      {0x8086, 0x0000, "?"},
      {0x11AB, 0x9E00, "?"},  // the device ID of another vendor's row
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.VendorId << ":" << C.DeviceId);
    EXPECT_STREQ(GetDeviceName(C.VendorId, C.DeviceId, nullptr, 0), C.Name);
  }
  EXPECT_EQ(GetDeviceName(0x8086, 0x0000, nullptr, 0), gDefaultName);
  // Start asks without a buffer: nothing goes to the test-support driver.
  EXPECT_EQ(Rec->Calls().size(), 0u);
}

TEST_F(PciNames, DeviceRowsComeInTheirVendorGroups) {
  // Runs of rows per vendor, in table order; 0 stands for the wireless
  // cards, whose rows belong to three chip vendors.
  struct Run {
    UINT32 VendorId;
    size_t Rows;
  };
  const Run Runs[] = {{gVendorNames[0].VendorId, 14}, {0x10DE, 26}, {0x1002, 20}, {0x105A, 2},
                      {0x1000, 5},  {0x9004, 1}, {0x1033, 2}, {0x14E4, 5}, {0x1000, 1},
                      {0x11C1, 1},  {0x15B3, 1}, {0, 5},      {0x8086, 4}, {0x11AB, 1},
                      {0x1148, 1}};
  size_t Row = 0;
  for (const Run &R : Runs) {
    for (size_t Index = 0; Index < R.Rows; Index++, Row++) {
      ASSERT_LT(Row, 89u);
      UINT32 Vendor = gDeviceNames[Row].VendorId;
      if (R.VendorId == 0) {
        EXPECT_TRUE(Vendor == 0x14E4 || Vendor == 0x168C || Vendor == 0x11AB) << "row " << Row;
      } else {
        EXPECT_EQ(Vendor, R.VendorId) << "row " << Row;
      }
    }
  }
  EXPECT_EQ(Row, 89u);
  // The first vendor is one the published list does not already name.
  for (size_t Other = 1; Other < 15; Other++) {
    EXPECT_NE(gVendorNames[Other].VendorId, gVendorNames[0].VendorId);
  }
}

TEST_F(PciNames, AFoundNameIsCopiedBoundedAndTerminated) {
  CHAR8 Buffer[32];
  memset(Buffer, 0x5A, sizeof Buffer);
  EXPECT_STREQ(GetVendorName(0x8086, Buffer, sizeof Buffer), "Intel Corporation");
  EXPECT_STREQ(Buffer, "Intel Corporation");
  ASSERT_EQ(Rec->CallCount(TS_SLOT_ASCII_STRNCPY), 1u);
  EXPECT_EQ(Rec->CallsTo(TS_SLOT_ASCII_STRNCPY)[0].Words[2], sizeof Buffer);

  // A name longer than the buffer is cut, and still ends inside it.
  CHAR8 Area[16];
  memset(Area, 0x5A, sizeof Area);
  EXPECT_STREQ(GetDeviceName(0x1148, 0x9E00, Area, 8), "Yukon Gigabit Adapter 88E8061 Dualport");
  EXPECT_EQ(std::string(Area), "Yukon G");
  for (size_t Index = 8; Index < sizeof Area; Index++) EXPECT_EQ(Area[Index], 0x5A) << Index;
}

TEST_F(PciNames, TheDefaultNameIsCopiedOnlyWhenItFits) {
  CHAR8 Buffer[4];
  memset(Buffer, 0x5A, sizeof Buffer);
  GetVendorName(0x1234, Buffer, sizeof Buffer);
  EXPECT_STREQ(Buffer, "?");
  EXPECT_EQ(Rec->CallCount(TS_SLOT_ASCII_STRCPY), 1u);

  // One byte holds no "?": it is left empty, never unterminated.
  CHAR8 One = 0x5A;
  GetDeviceName(0x8086, 0, &One, 1);
  EXPECT_EQ(One, 0);
  EXPECT_EQ(Rec->CallCount(TS_SLOT_ASCII_STRCPY), 1u);
  // A size of 0 touches nothing.
  CHAR8 None = 0x5A;
  GetDeviceName(0x8086, 0, &None, 0);
  EXPECT_EQ(None, 0x5A);
}

struct ClassCase {
  UINT32 ClassCode;
  const char *Class;
  const char *Subclass;
  const char *ProgIf;
};

const ClassCase kClassCases[] = {
    {0x020000, "Network Controller", "Ethernet", ""},
    {0x060400, "Bridge Device", "PCI/PCI", ""},
    {0x0C0310, "Serial Bus Controller", "USB (Universal Serial Bus)", "?"},
    {0x070101, "Simple Communications Controller", "Parallel", "Bidirectional"},
    {0x078000, "Simple Communications Controller", "Other", ""},
    {0x030001, "Display Controller", "PC Compatible", "8514"},
    {0x080203, "Base Systems Peripheral", "System Timer", "?"},
    {0x027700, "Network Controller", "?", "?"},
    {0x0D0000, "?", "?", "?"},
    {0x000000, "Pre-2.0 PCI Specification Device", "Non-VGA", ""},
    {0xFF0000, "Unknown", "Device Does Not Fit In Class Codes", "UDF"},
    {0x12020200, "Network Controller", "FDDI", ""},  // bits above 23 are not compared
};

// Every row of kClassCases looked up, with the names it expects.
static void ExpectEveryClassCaseNamed() {
  for (const ClassCase &C : kClassCases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.ClassCode);
    CHAR8 *Class = nullptr, *Subclass = nullptr, *ProgIf = nullptr;
    EXPECT_EQ(GetClassNames(C.ClassCode, &Class, &Subclass, &ProgIf), 0u);
    EXPECT_STREQ(Class, C.Class);
    EXPECT_STREQ(Subclass, C.Subclass);
    EXPECT_STREQ(ProgIf, C.ProgIf);
  }
}

TEST_F(PciNames, ClassNamesMatchBaseSubclassAndInterfaceInTurn) {
  ExpectEveryClassCaseNamed();
  CHAR8 *Class = nullptr, *Subclass = nullptr, *ProgIf = nullptr;
  GetClassNames(0x0D0000, &Class, &Subclass, &ProgIf);
  EXPECT_EQ(Class, gDefaultName);
  EXPECT_EQ(Rec->CallCount(TS_SLOT_SWAP_BYTES32), sizeof(kClassCases) / sizeof(kClassCases[0]) + 1);
}

TEST_F(PciNames, ClassNamesWithAMissingResultWriteNothing) {
  CHAR8 Marker[] = "unchanged";
  CHAR8 *Class = Marker, *Subclass = Marker, *ProgIf = Marker;
  EXPECT_EQ(GetClassNames(0x020000, nullptr, &Subclass, &ProgIf), 1u);
  EXPECT_EQ(GetClassNames(0x020000, &Class, nullptr, &ProgIf), 1u);
  EXPECT_EQ(GetClassNames(0x020000, &Class, &Subclass, nullptr), 1u);
  EXPECT_EQ(Class, Marker);
  EXPECT_EQ(Subclass, Marker);
  EXPECT_EQ(ProgIf, Marker);
}

TEST_F(PciNames, ClassNamesUseTheDriversByteSwap) {
  // The comparison runs on what SwapBytes32 answers.
  Rec->SetReturn(TS_SLOT_SWAP_BYTES32, 0x00050600u);  // 0x060500 reversed
  CHAR8 *Class = nullptr, *Subclass = nullptr, *ProgIf = nullptr;
  GetClassNames(0x020000, &Class, &Subclass, &ProgIf);
  EXPECT_STREQ(Class, "Bridge Device");
  EXPECT_STREQ(Subclass, "PCI/PCMCIA");
  EXPECT_STREQ(ProgIf, "");
}

TEST_F(PciNames, WithoutTheDriverLookupsStillTellTheTruth) {
  gTestSupport = nullptr;
  // The byte swap does not happen; the class is still named correctly, not
  // as the pre-2.0 device that a zero code would be.
  ExpectEveryClassCaseNamed();
  // The copy does not happen either; the buffer holds empty text, not what
  // was in it before.
  CHAR8 Buffer[16];
  memset(Buffer, 0x5A, sizeof Buffer);
  EXPECT_STREQ(GetVendorName(0x8086, Buffer, sizeof Buffer), "Intel Corporation");
  EXPECT_STREQ(Buffer, "");
  EXPECT_EQ(Rec->Calls().size(), 0u);
}

}  // namespace
