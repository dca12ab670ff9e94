// MAC address verification test: the property it reads back, the verdict
// for each kind of value, its log lines and its reported result.
#include <cstring>
#include <string>
#include <vector>

#include "network.h"
#include "recorder.h"

extern "C" {
#include "module.h"
#include "support.h"
}

namespace {

using Lines = std::vector<std::string>;

// Log lines as the recorder renders them: a line feed of the format comes
// out as carriage return and line feed.

const char kCompleted[] = "TXT2 Mac address verification test completed successfully\r\n";
const char kNotSixPairs[] = "TXT1 Mac address is not six hexadecimal pairs\r\n";

class MacTestTest : public sim::NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    Controller = Net->AddController(sim::PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0));
    std::memset(&Context, 0, sizeof Context);
    Context.ControllerHandle = Controller;
  }

  // Gives the controller a device instance (and so its property protocol);
  // with a Value, stores it as "mac-address" the way Start does.
  void CreateDeviceWith(const char16_t *Value) {
    TEST_DEVICE *Device = nullptr;
    ASSERT_EQ(CreateDevice(&Controller, &Device), EFI_SUCCESS);
    if (Value != nullptr) {
      Device->SetProperty(Device, (CHAR16 *)u"mac-address", (CHAR16 *)Value, 0);
    }
    Rec->ClearCalls();
  }

  // The one result reported for the controller's test 1.
  void ExpectReported(UINT32 Code) {
    ASSERT_EQ(Rec->Results().size(), 1u);
    EXPECT_EQ(Rec->Results()[0].Controller, Controller);
    EXPECT_EQ(Rec->Results()[0].TestId, 1u);
    EXPECT_EQ(Rec->Results()[0].Code, Code);
  }

  EFI_HANDLE Controller = nullptr;
  TEST_CONTEXT Context;
};

struct ValueCase {
  const char16_t *Value;
  UINT32 Result;
  const char *Verdict;  // the TXT1 line, or nullptr for a pass
};

const ValueCase kValues[] = {
    // Addresses as the module stores them and in the hyphenated form.
    {u"00:1B:21:3C:4D:5E", TEST_RESULT_PASS, nullptr},
    {u"02-11-22-33-44-55", TEST_RESULT_PASS, nullptr},
    {u"?", TEST_ERROR_GET_MAC, "TXT1 Couldn't get Mac address\r\n"},
    // All ones and all zeros, whatever the separator and letter case.
    {u"ff-ff-ff-ff-ff-ff", TEST_ERROR_GET_MAC, "TXT1 Mac address is all FFs\r\n"},
    {u"FF-FF-FF-FF-FF-FF", TEST_ERROR_GET_MAC, "TXT1 Mac address is all FFs\r\n"},
    {u"ff:ff:ff:ff:ff:ff", TEST_ERROR_GET_MAC, "TXT1 Mac address is all FFs\r\n"},
    {u"FF:FF:FF:FF:FF:FF", TEST_ERROR_GET_MAC, "TXT1 Mac address is all FFs\r\n"},
    {u"Ff:fF:FF:ff:FF:ff", TEST_ERROR_GET_MAC, "TXT1 Mac address is all FFs\r\n"},
    {u"00-00-00-00-00-00", TEST_ERROR_GET_MAC, "TXT1 Mac address is all 00s\r\n"},
    {u"00:00:00:00:00:00", TEST_ERROR_GET_MAC, "TXT1 Mac address is all 00s\r\n"},
    // Near misses are real addresses; the digits' case does not matter.
    {u"FF:FF:FF:FF:FF:FE", TEST_RESULT_PASS, nullptr},
    {u"00:00:00:00:00:01", TEST_RESULT_PASS, nullptr},
    {u"0a:1b:2c:3d:4e:5f", TEST_RESULT_PASS, nullptr},
    {u"9A-bC-De-F0-a9-8B", TEST_RESULT_PASS, nullptr},
    // Anything but six hexadecimal pairs joined by one ':' or '-' throughout.
    {u"", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"FF:FF:FF:FF:FF:FF:FF", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"00:1B:21:3C:4D", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"00:1B:21:3C:4D:5", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"00:1B:21:3C:4D:5E:", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u" 00:1B:21:3C:4D:5E", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"001B213C4D5E", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"001B:213C:4D5E", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"0:01B:21:3C:4D:5E", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"00.1B.21.3C.4D.5E", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"FF.FF.FF.FF.FF.FF", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"00 00 00 00 00 00", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"00:1B-21:3C:4D:5E", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"ff-ff-ff-ff-ff:ff", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"0G:1B:21:3C:4D:5E", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"00:1B:21:3C:4D:5g", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"00:1B:21:3C:4D::E", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"00:1B:21:3C:4D:-E", TEST_ERROR_GET_MAC, kNotSixPairs},
    // Characters whose low byte is a digit or a separator are neither.
    {u"00:1B:21:3C:4D:5\u0141", TEST_ERROR_GET_MAC, kNotSixPairs},
    {u"00\u013A1B\u013A21\u013A3C\u013A4D\u013A5E", TEST_ERROR_GET_MAC, kNotSixPairs},
};

class MacTestValueTest : public MacTestTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(MacTestValueTest, VerdictForEachStoredValue) {
  const ValueCase &Case = GetParam();
  CreateDeviceWith(Case.Value);
  EXPECT_EQ(MacAddressTest(&Context), Case.Result);

  Lines Expected{"TXT2 Mac address is " + sim::Narrow(Case.Value) + "\r\n"};
  Expected.push_back(Case.Verdict != nullptr ? Case.Verdict : kCompleted);
  EXPECT_EQ(Rec->LogTexts(), Expected);
  for (const sim::LogLine &Line : Rec->Log()) EXPECT_EQ(Line.Controller, Controller);
  ExpectReported(Case.Result);
}
// Values differ in their separators, so the row number leads the name.
INSTANTIATE_TEST_SUITE_P(MacTest, MacTestValueTest, ::testing::ValuesIn(kValues),
                         [](const ::testing::TestParamInfo<ValueCase> &Info) {
                           return std::to_string(Info.index) + "_" +
                                  sim::CaseName(sim::Narrow(Info.param.Value));
                         });

TEST_F(MacTestTest, OpensThePropertyProtocolWithoutAnAgent) {
  CreateDeviceWith(u"00:1B:21:3C:4D:5E");
  ASSERT_EQ(MacAddressTest(&Context), TEST_RESULT_PASS);
  std::vector<sim::OpenRecord> Opens = Fw->OpenRecords(Controller, gTestPropertyProtocolGuid);
  ASSERT_EQ(Opens.size(), 1u);
  EXPECT_EQ(Opens[0].Agent, nullptr);
  EXPECT_EQ(Opens[0].Controller, nullptr);
  EXPECT_EQ(Opens[0].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

struct PropertyReadCase {
  const char *Name;
  EFI_STATUS StoreStatus;  // EFI_SUCCESS: the store works, the property is missing
  EFI_STATUS Logged;
};
const PropertyReadCase kPropertyReads[] = {
    {"store fails", EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
    {"property never set", EFI_SUCCESS, EFI_NOT_FOUND}};

class MacTestPropertyReadTest : public MacTestTest,
                                public ::testing::WithParamInterface<PropertyReadCase> {};

TEST_P(MacTestPropertyReadTest, FailingPropertyReadIsLoggedAndReported) {
  const PropertyReadCase &C = GetParam();
  CreateDeviceWith(C.StoreStatus == EFI_SUCCESS ? nullptr : u"00:1B:21:3C:4D:5E");
  Rec->GetPropertyStatus = C.StoreStatus;
  EXPECT_EQ(MacAddressTest(&Context), TEST_ERROR_GET_MAC);

  // The status in decimal of the full width: unsigned 32 bits on IA32,
  // signed 64 bits on X64 (an error is negative there).
  EXPECT_EQ(Rec->LogTexts(),
            Lines{"TXT1 GetPropertyValueByName for mac-address returns error = " +
                  IA32_X64(std::to_string((UINT32)C.Logged), std::to_string((INT64)C.Logged)) +
                  "\r\n"});
  ExpectReported(TEST_ERROR_GET_MAC);
}
INSTANTIATE_TEST_SUITE_P(MacTest, MacTestPropertyReadTest, ::testing::ValuesIn(kPropertyReads),
                         sim::ByCaseName());

TEST_F(MacTestTest, ControllerWithoutPropertyProtocolReturnsTheOpenStatusUnreported) {
  // No device instance: nothing serves the property protocol on the handle.
  EXPECT_EQ(MacAddressTest(&Context), EFI_UNSUPPORTED);
  EXPECT_TRUE(Rec->Log().empty());
  EXPECT_TRUE(Rec->Results().empty());
}

// A property store that fills the whole buffer and leaves no terminator,
// and records what it was asked.
struct SloppyStore {
  TEST_PROPERTY_PROTOCOL Protocol;
  std::u16string Name;
  UINT32 ValueSize = 0;
};
EFI_STATUS EFIAPI SloppyGet(TEST_PROPERTY_PROTOCOL *This, CHAR16 *Name, CHAR16 *Value,
                            UINT32 ValueSize) {
  auto *Store = reinterpret_cast<SloppyStore *>(This);
  Store->Name = Name;
  Store->ValueSize = ValueSize;
  for (UINT32 Index = 0; Index < 64; Index++) Value[Index] = u'A';
  return EFI_SUCCESS;
}

TEST_F(MacTestTest, UnterminatedValueEndsInsideTheBufferAndIsNoAddress) {
  SloppyStore Store{};
  Store.Protocol.GetPropertyValueByName = SloppyGet;
  EFI_HANDLE Handle = Fw->InstallOnNewHandle(gTestPropertyProtocolGuid, &Store.Protocol);
  Context.ControllerHandle = Handle;

  EXPECT_EQ(MacAddressTest(&Context), TEST_ERROR_GET_MAC);
  EXPECT_EQ(Store.Name, u"mac-address");
  EXPECT_EQ(Store.ValueSize, 64u);
  EXPECT_EQ(Rec->LogTexts(),
            (Lines{"TXT2 Mac address is " + std::string(63, 'A') + "\r\n", kNotSixPairs}));
  ASSERT_EQ(Rec->Results().size(), 1u);
  EXPECT_EQ(Rec->Results()[0].Code, TEST_ERROR_GET_MAC);
}

}  // namespace
