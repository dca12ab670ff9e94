// Controller identity properties: the five values a started controller is
// described with, in order, and "?" for every source that fails.
#include <string>
#include <utility>
#include <vector>

#include "network.h"
#include "recorder.h"

extern "C" {
#include "module.h"
#include "support.h"
}

namespace {

using sim::PathBuilder;
using Properties = std::vector<std::pair<std::u16string, std::u16string>>;

// PnP id 0A03 with UID 0, then PCI device 0x1C, function 0. Tests give the same path to a
// controller and to its network interface, and that match is what ties a MAC address to the
// controller.
PathBuilder ControllerPath() { return PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0); }
// Text form of ControllerPath(); the two must change together. It is 15 + 1 + 9 = 25 characters
// long, and the name lengths in IdentityLocationLengthTest are counted from that.
const char16_t kControllerText[] = u"Acpi(PNP0A03,0)/Pci(1C|0)";

class IdentityTest : public sim::NetworkTest {
 protected:
  // Creates the controller's device instance and publishes its identity;
  // returns the properties in the order they were set.
  Properties Publish(EFI_HANDLE Controller, UINT16 VendorId, UINT16 DeviceId) {
    TEST_DEVICE *Device = nullptr;
    EXPECT_EQ(CreateDevice(&Controller, &Device), EFI_SUCCESS);
    // Without a device there is nothing to publish on; the empty list then fails the caller's
    // comparison instead of a null pointer being used.
    if (Device == nullptr) return {};
    PublishIdentityProperties(Controller, Device, VendorId, DeviceId);
    sim::Recorder::Device *D = Rec->DeviceFor(Controller);
    // Vector equality also compares the sizes, so each property set must have exactly one recorded
    // flag and it must be 0: five properties need five zeros.
    EXPECT_EQ(D->Flags, std::vector<UINT32>(D->SetOrder.size(), 0u)) << "fourth argument";
    return D->SetOrder;
  }

};

TEST_F(IdentityTest, KnownControllerWithNetworkInterfaceGetsAllFiveValuesInOrder) {
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  Net->AddInterface(ControllerPath(), {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E});
  EXPECT_EQ(Publish(Controller, 0x8086, 0x108B),
            (Properties{{u"class", u"EthernetController"},
                        {u"vendor", u"Intel Corporation"},
                        {u"model", u"82573V Ethernet"},
                        {u"location", kControllerText},
                        {u"mac-address", u"00:1B:21:3C:4D:5E"}}));
  // A complete identity leaves no line in the log.
  EXPECT_TRUE(Rec->LogTexts().empty());
}

// Each row takes one source away; the others are set regardless.
struct FallbackCase {
  const char *Name;
  // The pair handed to PublishIdentityProperties directly; it need not match anything Build sets
  // up.
  UINT16 VendorId, DeviceId;
  // Builds the platform; returns the controller.
  EFI_HANDLE (*Build)(sim::Network &Net);
  const char16_t *Vendor, *Model, *Location, *Mac;
};

// The controller and one network interface of its own, address 02:00:00:00:00:01.
EFI_HANDLE ControllerWithItsInterface(sim::Network &Net) {
  EFI_HANDLE C = Net.AddController(ControllerPath());
  Net.AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 1});
  return C;
}

// The model depends on the vendor: 0x108B is known under 0x8086 but gives "?" under 0x1234. In the
// row without a device path the interface's own handle serves as the controller, so neither a
// location nor an address can be derived from a path.
const FallbackCase kFallbacks[] = {
    {"vendor the tables do not list", 0x1234, 0x108B, ControllerWithItsInterface, u"?", u"?",
     kControllerText, u"02:00:00:00:00:01"},
    {"listed vendor, unlisted device", 0x8086, 0x0000, ControllerWithItsInterface,
     u"Intel Corporation", u"?", kControllerText, u"02:00:00:00:00:01"},
    {"no network interface at all", 0x8086, 0x108B,
     [](sim::Network &Net) { return Net.AddController(ControllerPath()); }, u"Intel Corporation",
     u"82573V Ethernet", kControllerText, u"?"},
    {"network interfaces of other controllers only", 0x8086, 0x108B,
     [](sim::Network &Net) {
       EFI_HANDLE C = Net.AddController(ControllerPath());
       // This path differs from the controller's only in the UID, 1 instead of 0, so a match on
       // the PCI node alone would wrongly pick up this address.
       Net.AddInterface(PathBuilder().PnpAcpi(0x0A03, 1).Pci(0x1C, 0), {0x02, 0, 0, 0, 0, 1});
       return C;
     },
     u"Intel Corporation", u"82573V Ethernet", kControllerText, u"?"},
    {"controller without a device path", 0x8086, 0x108B,
     [](sim::Network &Net) { return Net.AddInterfaceWithoutPath({0x02, 0, 0, 0, 0, 1}); },
     u"Intel Corporation", u"82573V Ethernet", u"?", u"?"},
    {"device path text longer than the location buffer", 0x8086, 0x108B,
     [](sim::Network &Net) {
       PathBuilder Long = ControllerPath();
       // 25 + 1 + 120 + 1 + 120 = 267 characters, more than the 255 that fit. The address is
       // expected as "?" too, although the interface has the very same path.
       Long.FilePath(std::u16string(120, u'x')).FilePath(std::u16string(120, u'y'));
       EFI_HANDLE C = Net.AddController(Long);
       Net.AddInterface(Long, {0x02, 0, 0, 0, 0, 1});
       return C;
     },
     u"Intel Corporation", u"82573V Ethernet", u"?", u"?"},
};

class IdentityFallbackTest : public IdentityTest,
                             public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(IdentityFallbackTest, EverySourceThatFailsGivesQuestionMark) {
  const FallbackCase &Case = GetParam();
  // Build runs here and not in the table because it needs the fixture's Net, which does not exist
  // yet when kFallbacks is initialised.
  EFI_HANDLE Controller = Case.Build(*Net);
  EXPECT_EQ(Publish(Controller, Case.VendorId, Case.DeviceId),
            (Properties{{u"class", u"EthernetController"},
                        {u"vendor", Case.Vendor},
                        {u"model", Case.Model},
                        {u"location", Case.Location},
                        {u"mac-address", Case.Mac}}));
}
INSTANTIATE_TEST_SUITE_P(Identity, IdentityFallbackTest, ::testing::ValuesIn(kFallbacks),
                         sim::ByCaseName());

TEST_F(IdentityTest, PathsRenderWithoutPoolMemory) {
  // The renderer allocates nothing: with the pool exhausted the location
  // and the address still come from the paths themselves.
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  Net->AddInterface(ControllerPath(), {0x02, 0, 0, 0, 0, 1});
  TEST_DEVICE *Device = nullptr;
  // Publish() is not used here: the device has to be created before the pool fault is set, so that
  // the fault covers the publishing alone.
  ASSERT_EQ(CreateDevice(&Controller, &Device), EFI_SUCCESS);
  Fw->FailAlways(sim::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  PublishIdentityProperties(Controller, Device, 0x8086, 0x108B);
  Fw->ClearFaults();
  EXPECT_EQ(Rec->Property(Controller, u"location"), std::u16string(kControllerText));
  EXPECT_EQ(Rec->Property(Controller, u"mac-address"), std::u16string(u"02:00:00:00:00:01"));
}

// 25 characters of controller text and "/" before the name: a 229-character
// name gives 255 characters and the terminator, the whole buffer.
class IdentityLocationLengthTest : public IdentityTest,
                                   public ::testing::WithParamInterface<size_t> {};

// With 229 the text is 25 + 1 + 229 = 255 characters and fills the 256-character buffer with its
// terminator. With 230 it would need 257, and the whole value becomes "?" rather than a truncated
// path.
TEST_P(IdentityLocationLengthTest, LocationIsKeptUpToTheLastCharacterOfItsBuffer) {
  size_t NameLength = GetParam();
  std::u16string Name(NameLength, u'n');
  PathBuilder Path = ControllerPath();
  Path.FilePath(Name);
  EFI_HANDLE Controller = Net->AddController(Path);
  Properties Set = Publish(Controller, 0x8086, 0x108B);
  // Stops the test before index 3, the location, is read from a shorter list.
  ASSERT_EQ(Set.size(), 5u);
  EXPECT_EQ(Set[3].second,
            NameLength == 229u ? std::u16string(kControllerText) + u"/" + Name : u"?");
}
INSTANTIATE_TEST_SUITE_P(Identity, IdentityLocationLengthTest,
                         ::testing::Values(size_t{229}, size_t{230}),
                         [](const ::testing::TestParamInfo<size_t> &Info) {
                           // Test names may hold only letters, digits and underscores, giving for
                           // example name_of_229_characters.
                           return "name_of_" + std::to_string(Info.param) + "_characters";
                         });

// A device that refuses every property and records what it was asked.
struct RefusingDevice {
  // Must stay the first member: RefuseProperty receives a pointer to it and casts that back to the
  // whole RefusingDevice.
  TEST_DEVICE Public;
  std::vector<std::u16string> Names;
};
EFI_STATUS EFIAPI RefuseProperty(TEST_DEVICE *Device, CHAR16 *Name, CHAR16 *Value,
                                 UINT32 Flags) {
  // The name is recorded before the refusal, so Names lists attempts, not successes.
  reinterpret_cast<RefusingDevice *>(Device)->Names.push_back(Name);
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(IdentityTest, RefusedPropertiesDoNotStopTheOthers) {
  EFI_HANDLE Controller = Net->AddController(ControllerPath());
  // RefuseProperty becomes the first member of the public device; the object is built by hand,
  // without CreateDevice.
  RefusingDevice Device{{RefuseProperty}, {}};
  PublishIdentityProperties(Controller, &Device.Public, 0x8086, 0x108B);
  // All five names in order show that an error from one property does not end the sequence. There
  // is no network interface here, yet mac-address is still attempted.
  EXPECT_EQ(Device.Names,
            (std::vector<std::u16string>{u"class", u"vendor", u"model", u"location",
                                         u"mac-address"}));
}

}  // namespace
