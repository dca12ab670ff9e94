// MAC address discovery: which network interface belongs to a controller,
// which address it gives, and how failures of the firmware reach the caller.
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

using sim::PathBuilder;

// Statuses as the log lines print them, in full: 32 bits on IA32, where the
// decimal is unsigned, and 64 on X64, where it is signed (an error is
// negative); hexadecimal alike.
#define DEC_UNSUPPORTED IA32_X64("2147483651", "-9223372036854775805")
#define DEC_NOT_FOUND IA32_X64("2147483662", "-9223372036854775794")
#define HEX_UNSUPPORTED IA32_X64("80000003", "8000000000000003")
#define HEX_DEVICE_ERROR IA32_X64("80000007", "8000000000000007")
#define HEX_ACCESS_DENIED IA32_X64("8000000F", "800000000000000F")

// The controller most cases use (Acpi(PNP0A03,0)/Pci(1C|0)) and its sibling
// function, whose interface texts do not contain the controller's text.
PathBuilder ControllerPath() { return PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0); }
PathBuilder OtherControllerPath() { return PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 1); }

// A file path node whose text is Count characters long.
PathBuilder &LongName(PathBuilder &Path, size_t Count, char16_t Fill = u'x') {
  return Path.FilePath(std::u16string(Count, Fill));
}

class MacDiscoveryTest : public sim::NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    std::memset(Text, '#', sizeof Text);
    Text[sizeof Text - 1] = 0;
  }

  EFI_STATUS Discover(EFI_HANDLE Controller) { return GetMacAddressText(Controller, Text); }
  // The buffer as the caller left it: nothing was written.
  bool TextUntouched() const { return Text[0] == '#' && Text[1] == '#'; }

  CHAR8 Text[64];
};

// ---- Which interface, which address --------------------------------------

struct MatchCase {
  const char *Name;
  // Builds the platform; returns the controller to discover.
  EFI_HANDLE (*Build)(sim::Network &Net);
  EFI_STATUS Status;
  const char *Text;  // nullptr: the buffer stays unwritten
};

const MatchCase kMatchCases[] = {
    {"controller path is the interface path minus its MAC node",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       Net.AddInterface(ControllerPath(), {0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
       return C;
     },
     EFI_SUCCESS, "02:11:22:33:44:55"},
    {"of two matching interfaces the later one in the buffer wins",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       Net.AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 0x01});
       Net.AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 0x02});
       return C;
     },
     EFI_SUCCESS, "02:00:00:00:00:02"},
    {"of two MAC nodes in one path the last one wins",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       PathBuilder P = ControllerPath();
       P.Mac({0x02, 0, 0, 0, 0, 0x0A}).Mac({0x02, 0, 0, 0, 0, 0x0B});
       Net.AddInterfaceBytes(P.Bytes(), {0x02, 0, 0, 0, 0, 0x0A});
       return C;
     },
     EFI_SUCCESS, "02:00:00:00:00:0B"},
    {"interfaces of other controllers are passed over",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       Net.AddInterface(OtherControllerPath(), {0x02, 0, 0, 0, 0, 0x01});
       Net.AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 0x02});
       Net.AddInterface(OtherControllerPath(), {0x02, 0, 0, 0, 0, 0x03});
       return C;
     },
     EFI_SUCCESS, "02:00:00:00:00:02"},
    {"the address comes from the path, not from the Simple Network mode",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       PathBuilder P = ControllerPath();
       P.Mac({0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
       Net.AddInterfaceBytes(P.Bytes(), {0x02, 0x01, 0x01, 0x01, 0x01, 0x01});
       return C;
     },
     EFI_SUCCESS, "02:AA:BB:CC:DD:EE"},
    {"every byte is two digits, small ones padded with 0",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       Net.AddInterface(ControllerPath(), {0x80, 0xFE, 0x00, 0x0A, 0xFF, 0x01});
       return C;
     },
     EFI_SUCCESS, "80:FE:00:0A:FF:01"},
    {"no interface of this controller: not found, nothing written",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       Net.AddInterface(OtherControllerPath(), {0x02, 0, 0, 0, 0, 0x01});
       return C;
     },
     EFI_NOT_FOUND, nullptr},
    {"a matching path without a MAC node: not found, nothing written",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       Net.AddInterfaceBytes(ControllerPath().Bytes(), {0x02, 0, 0, 0, 0, 0x01});
       return C;
     },
     EFI_NOT_FOUND, nullptr},
    {"a MAC node too short for six address bytes is not read",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       PathBuilder P = ControllerPath();
       P.Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {0x02, 0x11, 0x22, 0x33, 0x44});
       Net.AddInterfaceBytes(P.Bytes(), {0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
       return C;
     },
     EFI_NOT_FOUND, nullptr},
    {"a path whose text does not fit never matches on a stale text",
     // The second interface's text is too long to be delivered: matched on
     // the first interface's text left in the buffer, its address would win.
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       Net.AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 0x01});
       PathBuilder Long = ControllerPath();
       LongName(Long, 120);
       LongName(Long, 120);
       Long.Mac({0x02, 0, 0, 0, 0, 0x02});
       Net.AddInterfaceBytes(Long.Bytes(), {0x02, 0, 0, 0, 0, 0x02});
       return C;
     },
     EFI_SUCCESS, "02:00:00:00:00:01"},
    {"a path whose text does not fit is no match; the search goes on",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       PathBuilder Long = ControllerPath();
       LongName(Long, 120);
       LongName(Long, 120);
       Long.Mac({0x02, 0, 0, 0, 0, 0x02});
       Net.AddInterfaceBytes(Long.Bytes(), {0x02, 0, 0, 0, 0, 0x02});
       Net.AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 0x03});
       return C;
     },
     EFI_SUCCESS, "02:00:00:00:00:03"},
    {"a node shorter than its header ends the walk",
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       PathBuilder P = ControllerPath();
       P.Mac({0x02, 0, 0, 0, 0, 0x04}).Raw({MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 0, 0});
       // Nothing after the zero-length node: a walk that does not stop there
       // spins on it for ever.
       Net.AddInterfaceBytes(P.BytesWithoutEnd(), {0x02, 0, 0, 0, 0, 0x04});
       return C;
     },
     EFI_SUCCESS, "02:00:00:00:00:04"},
};

class MacDiscoveryMatchTest : public MacDiscoveryTest,
                              public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MacDiscoveryMatchTest, MatchingInterfacesAndTheirAddress) {
  const MatchCase &Case = GetParam();
  EFI_HANDLE Controller = Case.Build(*Net);
  EXPECT_EQ(Discover(Controller), Case.Status);
  if (Case.Text != nullptr) {
    EXPECT_STREQ(Text, Case.Text);
  } else {
    EXPECT_TRUE(TextUntouched()) << Text;
  }
  // None of these is a firmware failure: nothing is logged.
  EXPECT_TRUE(Rec->LogTexts().empty()) << Rec->LogTexts()[0];
}
INSTANTIATE_TEST_SUITE_P(MacDiscovery, MacDiscoveryMatchTest, ::testing::ValuesIn(kMatchCases),
                         sim::ByCaseName());

// A test-support formatter that takes no buffer size and writes 4,000
// characters wherever it is pointed, as a faulty driver did into the
// identity properties' 64-byte buffer on the stack.
unsigned gFloodCalls;
UINTN EFIAPI FloodingVSPrint(CHAR8 *Buffer, const CHAR8 *Format, VA_LIST Args) {
  gFloodCalls++;
  std::memset(Buffer, 'X', 4000);
  Buffer[4000] = 0;
  return 4000;
}

TEST_F(MacDiscoveryTest, AddressTextIsWrittenWithoutTheTestSupportFormatter) {
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  Net->AddInterface(ControllerPath(), {0x52, 0x54, 0x00, 0xFE, 0x00, 0x01});
  Rec->Protocol()->Slot[TS_SLOT_ASCII_VSPRINT] = (TEST_SUPPORT_SLOT)FloodingVSPrint;
  gFloodCalls = 0;

  // Room for the whole flood, so that a call of the slot fails the test here
  // instead of wrecking the stack below.
  std::vector<CHAR8> Room(4096, '#');
  ASSERT_EQ(GetMacAddressText(Controller, Room.data()), EFI_SUCCESS);
  ASSERT_EQ(gFloodCalls, 0u);
  EXPECT_STREQ(Room.data(), "52:54:00:FE:00:01");
  // The text and its terminator, nothing after them.
  EXPECT_EQ(std::string(Room.begin() + 18, Room.end()), std::string(4096 - 18, '#'));

  // The same address as Start publishes it, through its 64-byte buffer.
  TEST_DEVICE *Device = nullptr;
  ASSERT_EQ(CreateDevice(&Controller, &Device), EFI_SUCCESS);
  PublishIdentityProperties(Controller, Device, 0x1AF4, 0x1041);
  EXPECT_EQ(gFloodCalls, 0u);
  EXPECT_EQ(Rec->Property(Controller, u"mac-address"), std::u16string(u"52:54:00:FE:00:01"));
}

TEST_F(MacDiscoveryTest, OpensEachInterfaceWithoutAnAgent) {
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  EFI_HANDLE Interface = Net->AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 1});
  ASSERT_EQ(Discover(Controller), EFI_SUCCESS);
  // GET_PROTOCOL opens without an agent leave the interface to its drivers.
  std::vector<sim::OpenRecord> Network =
      Fw->OpenRecords(Interface, gEfiSimpleNetworkProtocolGuid);
  ASSERT_EQ(Network.size(), 1u);
  EXPECT_EQ(Network[0].Agent, nullptr);
  EXPECT_EQ(Network[0].Controller, nullptr);
  EXPECT_EQ(Network[0].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  std::vector<sim::OpenRecord> Path = Fw->OpenRecords(Interface, gEfiDevicePathProtocolGuid);
  ASSERT_EQ(Path.size(), 1u);
  EXPECT_EQ(Path[0].Agent, nullptr);
  EXPECT_EQ(Path[0].Controller, Controller);
  EXPECT_EQ(Path[0].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// ---- Failures ---------------------------------------------------------------

TEST_F(MacDiscoveryTest, ControllerWithoutDevicePathFailsWithTheHandleProtocolStatus) {
  EFI_HANDLE Controller = Net->AddInterfaceWithoutPath({0x02, 0, 0, 0, 0, 1});
  EXPECT_EQ(Discover(Controller), EFI_UNSUPPORTED);
  EXPECT_TRUE(TextUntouched());
  EXPECT_EQ(Rec->LogTexts(),
            std::vector<std::string>{"TXT1 HandleProtocol returns error = " DEC_UNSUPPORTED "\r\n"});
  EXPECT_EQ(Fw->CallCount(sim::Service::LocateHandleBuffer), 0u);
}

TEST_F(MacDiscoveryTest, NoNetworkInterfacesGivesTheLocateStatusAndALogLine) {
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  EXPECT_EQ(Discover(Controller), EFI_NOT_FOUND);
  EXPECT_TRUE(TextUntouched());
  EXPECT_EQ(Rec->LogTexts(), std::vector<std::string>{
                                 "TXT1 LocateHandleBuffer returns error = " DEC_NOT_FOUND "\r\n"});
  // The line names the controller.
  ASSERT_EQ(Rec->Log().size(), 1u);
  EXPECT_EQ(Rec->Log()[0].Controller, Controller);
}

class MacDiscoveryEmptyBufferTest : public MacDiscoveryTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(MacDiscoveryEmptyBufferTest, EmptyHandleBufferIsUnsupportedWithoutALogLine) {
  bool WithBuffer = GetParam();
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  Net->AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 1});
  Net->ReportEmptyHandleBuffer(WithBuffer);
  EXPECT_EQ(Discover(Controller), EFI_UNSUPPORTED);
  EXPECT_TRUE(TextUntouched());
  EXPECT_TRUE(Rec->LogTexts().empty());
  // The leak check at TearDown sees a buffer that was not freed.
}
INSTANTIATE_TEST_SUITE_P(MacDiscovery, MacDiscoveryEmptyBufferTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &Info) {
                           return std::string(Info.param ? "a_buffer_handed_out" : "no_buffer");
                         });

TEST_F(MacDiscoveryTest, FailingSimpleNetworkOpenEndsTheSearch) {
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  EFI_HANDLE First = Net->AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 1});
  EFI_HANDLE Second = Net->AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 2});
  Net->FailOpen(First, gEfiSimpleNetworkProtocolGuid, EFI_DEVICE_ERROR);

  EXPECT_EQ(Discover(Controller), EFI_DEVICE_ERROR);
  EXPECT_TRUE(TextUntouched());
  EXPECT_EQ(Rec->LogTexts(),
            std::vector<std::string>{
                "TXT1 OpenProtocol for SimpleNetwork returns error : 0x" HEX_DEVICE_ERROR "\r\n"});
  for (const auto &Open : Net->Opens()) EXPECT_NE(Open.first, Second);
}

TEST_F(MacDiscoveryTest, FailingDevicePathOpenEndsTheSearchEvenAfterAMatch) {
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  Net->AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 1});
  EFI_HANDLE Broken = Net->AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 2});
  EFI_HANDLE Third = Net->AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 3});
  Net->FailOpen(Broken, gEfiDevicePathProtocolGuid, EFI_ACCESS_DENIED);

  EXPECT_EQ(Discover(Controller), EFI_ACCESS_DENIED);
  EXPECT_EQ(Rec->LogTexts(),
            std::vector<std::string>{
                "TXT1 OpenProtocol for DevicePath returns error : 0x" HEX_ACCESS_DENIED "\r\n"});
  for (const auto &Open : Net->Opens()) EXPECT_NE(Open.first, Third);
}

TEST_F(MacDiscoveryTest, InterfaceWithoutDevicePathEndsTheSearch) {
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  Net->AddInterfaceWithoutPath({0x02, 0, 0, 0, 0, 1});
  Net->AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 2});
  EXPECT_EQ(Discover(Controller), EFI_UNSUPPORTED);
  EXPECT_EQ(Rec->LogTexts(),
            std::vector<std::string>{
                "TXT1 OpenProtocol for DevicePath returns error : 0x" HEX_UNSUPPORTED "\r\n"});
}

// A controller text that cannot identify an interface: one that does not fit,
// and an empty one, which would occur in every interface text.
struct UnusableTextCase {
  const char *Name;
  bool TooLong;  // otherwise empty
};
const UnusableTextCase kUnusableTexts[] = {{"text does not fit", true}, {"empty text", false}};

class MacDiscoveryUnusableTextTest : public MacDiscoveryTest,
                                     public ::testing::WithParamInterface<UnusableTextCase> {};

TEST_P(MacDiscoveryUnusableTextTest, ControllerTextThatCannotIdentifyAnInterfaceIsNotFound) {
  PathBuilder Path;
  if (GetParam().TooLong) {
    Path = ControllerPath();
    LongName(Path, 120);
    LongName(Path, 120);
  }
  EFI_HANDLE Controller = Net->AddController(Path);
  Net->AddInterface(Path, {0x02, 0, 0, 0, 0, 1});
  Net->AddInterface(OtherControllerPath(), {0x02, 0, 0, 0, 0, 2});
  EXPECT_EQ(Discover(Controller), EFI_NOT_FOUND);
  EXPECT_TRUE(TextUntouched());
  EXPECT_EQ(Fw->CallCount(sim::Service::LocateHandleBuffer), 0u);
}
INSTANTIATE_TEST_SUITE_P(MacDiscovery, MacDiscoveryUnusableTextTest,
                         ::testing::ValuesIn(kUnusableTexts), sim::ByCaseName());

// Each platform ends the search a different way; the leak check at TearDown
// and the count of live blocks in the test both see the buffer.
struct SearchEndingCase {
  const char *Name;
  bool OtherController;  // the interface belongs to the sibling function
  const EFI_GUID *FailedOpen;  // nullptr: every open works
};
const SearchEndingCase kSearchEndings[] = {
    {"interface found", false, nullptr},
    {"no interface matches", true, nullptr},
    {"Simple Network open fails", false, &gEfiSimpleNetworkProtocolGuid},
    {"device path open fails", false, &gEfiDevicePathProtocolGuid},
};

class MacDiscoverySearchEndingTest : public MacDiscoveryTest,
                                     public ::testing::WithParamInterface<SearchEndingCase> {};

TEST_P(MacDiscoverySearchEndingTest, HandleBufferIsFreedOnEveryPathAfterTheSearch) {
  const SearchEndingCase &Case = GetParam();
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  EFI_HANDLE Interface = Net->AddInterface(
      Case.OtherController ? OtherControllerPath() : ControllerPath(), {0x02, 0, 0, 0, 0, 1});
  if (Case.FailedOpen != nullptr) Net->FailOpen(Interface, *Case.FailedOpen, EFI_DEVICE_ERROR);
  Discover(Controller);
  EXPECT_EQ(Fw->LiveBlockCount(), 0u);
}
INSTANTIATE_TEST_SUITE_P(MacDiscovery, MacDiscoverySearchEndingTest,
                         ::testing::ValuesIn(kSearchEndings), sim::ByCaseName());

}  // namespace
