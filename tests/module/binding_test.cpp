// Controller binding: which controllers Supported takes, what Start does in
// the test-support driver and in the registry, Stop, and what Unload
// releases after eleven controllers, repeated connects and stops.
#include <memory>

#include "connect.h"
#include "pci.h"
#include "recorder.h"
#include "sim.h"

extern "C" {
#include "module.h"
#include "support.h"
}

namespace {

using sim::DriverModel;
using sim::PciFunction;
using sim::Service;

constexpr uint32_t kEthernet = 0x020000;

class BindingTest : public sim::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // The module's own record of started controllers outlives a test;
    // releasing with no test-support driver empties it without calls.
    ReleaseStartedControllers();
    Ts = std::make_unique<sim::Recorder>(*Fw);
    Bridge = sim::AddPciRootBridge(*Fw);
    // The module's image handle, with what the entry point installs on it.
    Image = Fw->InstallOnNewHandle(gEfiDriverBindingProtocolGuid, &gDriverBinding);
    Fw->Install(&Image, gEfiComponentNameProtocolGuid, &gComponentName);
    Fw->Install(&Image, gTestModuleProtocolGuid, &gTestModuleProtocol);
    gDriverBinding.ImageHandle = Image;
    gDriverBinding.DriverBindingHandle = Image;
    // As the entry point leaves it: the test-support protocol held.
    ASSERT_EQ(TestSupportAttach(Image), EFI_SUCCESS);
    ASSERT_EQ(gTestSupport, Ts->Protocol());
  }
  void TearDown() override {
    TestSupportDetach(Image);
    ReleaseStartedControllers();
    Ts.reset();
    SimTest::TearDown();
  }

  // An Ethernet controller (Intel) numbered Index: bus and device from it.
  PciFunction *AddController(int Index, uint16_t VendorId = 0x8086, uint16_t DeviceId = 0x108B,
                             uint32_t ClassCode = kEthernet) {
    PciFunction *F = Bridge->AddFunction((uint8_t)(Index / 32), (uint8_t)(Index % 32), 0);
    F->SetIds(VendorId, DeviceId).SetClass(ClassCode);
    return F;
  }

  EFI_STATUS Supported(EFI_HANDLE Controller) {
    return TestModuleSupported(&gDriverBinding, Controller, nullptr);
  }
  EFI_STATUS Start(EFI_HANDLE Controller) {
    return TestModuleStart(&gDriverBinding, Controller, nullptr);
  }
  EFI_STATUS Stop(EFI_HANDLE Controller) {
    return TestModuleStop(&gDriverBinding, Controller, 0, nullptr);
  }
  std::vector<EFI_HANDLE> Registry() const {
    return std::vector<EFI_HANDLE>(gControllerHandles,
                                   gControllerHandles + gTestModuleProtocol.ControllerCount);
  }
  // How often the test-support driver was asked to release Controller.
  size_t Released(int Slot, EFI_HANDLE Controller) const {
    size_t Count = 0;
    for (const sim::SlotCall &C : Ts->CallsTo(Slot)) Count += C.Words[0] == (UINTN)Controller;
    return Count;
  }
  void ExpectReleasedOnce(EFI_HANDLE Controller, size_t Times = 1) {
    EXPECT_EQ(Released(TS_SLOT_DESTROY_DEVICE, Controller), Times) << Controller;
    EXPECT_EQ(Released(TS_SLOT_UNREGISTER_TESTS, Controller), Times) << Controller;
  }
  // Opens of PCI I/O that are still open on Controller.
  size_t OpenPciIo(EFI_HANDLE Controller) const {
    return Fw->OpenRecords(Controller, gEfiPciIoProtocolGuid).size();
  }

  std::unique_ptr<sim::Recorder> Ts;
  sim::PciRootBridge *Bridge = nullptr;
  EFI_HANDLE Image = nullptr;
};

// ---- Supported ------------------------------------------------------------------

struct SupportedCase {
  const char *What;
  uint16_t VendorId;
  uint16_t DeviceId;
  uint32_t ClassCode;
  EFI_STATUS Expected;
};

TEST_F(BindingTest, SupportedTakesEthernetOfEveryVendorButOne) {
  const SupportedCase Cases[] = {
      {"Intel Ethernet", 0x8086, 0x108B, 0x020000, EFI_SUCCESS},
      {"programming interface 1", 0x8086, 0x108B, 0x020001, EFI_SUCCESS},
      {"any device ID", 0x14E4, 0xFFFF, 0x0200FF, EFI_SUCCESS},
      {"network, other", 0x8086, 0x108B, 0x028000, EFI_UNSUPPORTED},
      {"token ring", 0x8086, 0x108B, 0x020100, EFI_UNSUPPORTED},
      {"mass storage", 0x8086, 0x108B, 0x010000, EFI_UNSUPPORTED},
      {"class byte misplaced", 0x8086, 0x108B, 0x000200, EFI_UNSUPPORTED},
      {"vendor 0x168C", 0x168C, 0x001C, 0x020000, EFI_UNSUPPORTED},
      {"vendor 0x168D", 0x168D, 0x001C, 0x020000, EFI_SUCCESS},
  };
  int Index = 0;
  for (const SupportedCase &C : Cases) {
    SCOPED_TRACE(C.What);
    PciFunction *F = AddController(Index++, C.VendorId, C.DeviceId, C.ClassCode);
    gTestModuleProtocol.SupportedController = nullptr;
    unsigned Closes = Fw->CallCount(Service::CloseProtocol);

    EXPECT_EQ(Supported(F->Handle()), C.Expected);
    EXPECT_EQ(gTestModuleProtocol.SupportedController,
              C.Expected == EFI_SUCCESS ? F->Handle() : nullptr);
    EXPECT_EQ(Fw->CallCount(Service::CloseProtocol), Closes + 1);
    EXPECT_EQ(OpenPciIo(F->Handle()), 0u);
    // Vendor ID, device ID, class register: count 1 each, in this order.
    ASSERT_EQ(F->Reads.size(), 3u);
    EXPECT_EQ(F->Reads[0].Width, (uint32_t)EfiPciIoWidthUint16);
    EXPECT_EQ(F->Reads[0].Offset, 0x00u);
    EXPECT_EQ(F->Reads[1].Width, (uint32_t)EfiPciIoWidthUint16);
    EXPECT_EQ(F->Reads[1].Offset, 0x02u);
    EXPECT_EQ(F->Reads[2].Width, (uint32_t)EfiPciIoWidthUint32);
    EXPECT_EQ(F->Reads[2].Offset, 0x08u);
    for (const sim::PciReadRecord &R : F->Reads) EXPECT_EQ(R.Count, 1u);
  }
  // Supported never talks to the test-support driver.
  EXPECT_TRUE(Ts->Calls().empty());
}

TEST_F(BindingTest, SupportedOpensWithGetProtocolAsTheBindingAgent) {
  PciFunction *F = AddController(0);
  // With every close failing, the open record stays behind for inspection.
  Fw->FailAlways(Service::CloseProtocol, EFI_NOT_FOUND);
  EXPECT_EQ(Supported(F->Handle()), EFI_SUCCESS);
  std::vector<sim::OpenRecord> Opens = Fw->OpenRecords(F->Handle(), gEfiPciIoProtocolGuid);
  ASSERT_EQ(Opens.size(), 1u);
  EXPECT_EQ(Opens[0].Agent, Image);
  EXPECT_EQ(Opens[0].Controller, F->Handle());
  EXPECT_EQ(Opens[0].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

TEST_F(BindingTest, SupportedDeclinesWhatItCannotOpenOrReadAndStillCloses) {
  struct Case {
    const char *What;
    uint32_t FailingOffset;  // 0xFF: the open fails instead
  } const Cases[] = {
      {"open fails", 0xFF}, {"vendor read fails", 0x00},
      {"device read fails", 0x02}, {"class read fails", 0x08},
  };
  int Index = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    PciFunction *F = AddController(Index++);
    if (C.FailingOffset == 0xFF) {
      Fw->FailCall(Service::OpenProtocol, 1, EFI_ACCESS_DENIED);
    } else {
      F->FailReadsAt(C.FailingOffset, EFI_DEVICE_ERROR);
    }
    unsigned Closes = Fw->CallCount(Service::CloseProtocol);
    EXPECT_EQ(Supported(F->Handle()), EFI_UNSUPPORTED);
    EXPECT_EQ(Fw->CallCount(Service::CloseProtocol), Closes + 1);
    EXPECT_EQ(gTestModuleProtocol.SupportedController, nullptr);
    EXPECT_EQ(OpenPciIo(F->Handle()), 0u);
  }

  // A handle without PCI I/O at all.
  std::vector<uint8_t> &Path = Bridge->DevicePath();
  EFI_HANDLE Plain = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, Path.data());
  unsigned Closes = Fw->CallCount(Service::CloseProtocol);
  EXPECT_EQ(Supported(Plain), EFI_UNSUPPORTED);
  EXPECT_EQ(Fw->CallCount(Service::CloseProtocol), Closes + 1);
}

// ---- Start ----------------------------------------------------------------------

TEST_F(BindingTest, StartDescribesRegistersAndRecordsTheController) {
  PciFunction *F = AddController(0);
  EFI_HANDLE H = F->Handle();
  EXPECT_EQ(Start(H), EFI_SUCCESS);

  // CreateDevice, then (after the properties) RegisterTests, both with the
  // handle passed by address.
  std::vector<sim::SlotCall> Creates = Ts->CallsTo(TS_SLOT_CREATE_DEVICE);
  std::vector<sim::SlotCall> Registers = Ts->CallsTo(TS_SLOT_REGISTER_TESTS);
  ASSERT_EQ(Creates.size(), 1u);
  ASSERT_EQ(Registers.size(), 1u);
  sim::Recorder::Registration *R = Ts->RegistrationFor(H);
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(R->Tests, gTestTable);
  EXPECT_EQ(R->TestCount, 5u);
  EXPECT_EQ(R->Errors, gErrorTable);
  EXPECT_EQ(R->ErrorCount, 7u);
  EXPECT_EQ(Ts->ContextFor(H)->ControllerHandle, H);
  EXPECT_EQ(Ts->Property(H, u"class"), std::u16string(u"EthernetController"));
  size_t CreateAt = 0, RegisterAt = 0;
  for (size_t I = 0; I < Ts->Calls().size(); I++) {
    if (Ts->Calls()[I].Slot == TS_SLOT_CREATE_DEVICE) CreateAt = I;
    if (Ts->Calls()[I].Slot == TS_SLOT_REGISTER_TESTS) RegisterAt = I;
  }
  EXPECT_LT(CreateAt, RegisterAt);
  EXPECT_FALSE(Ts->DeviceFor(H)->SetOrder.empty());

  EXPECT_EQ(Registry(), std::vector<EFI_HANDLE>{H});
  EXPECT_EQ(OpenPciIo(H), 0u);
  // The module holds nothing open but the test-support protocol.
  EXPECT_EQ(Fw->OpenRecordCount(Image), 1u);
  // Nothing of the module is left on the controller but what the
  // test-support driver put there.
  for (const EFI_GUID &G : Fw->ProtocolsOn(H)) {
    EXPECT_TRUE(sim::SameGuid(G, gEfiPciIoProtocolGuid) ||
                sim::SameGuid(G, gEfiDevicePathProtocolGuid) ||
                sim::SameGuid(G, gTestPropertyProtocolGuid))
        << sim::GuidText(G);
  }
}

TEST_F(BindingTest, TheRegisteredTestsRunOnTheControllerStartRecorded) {
  PciFunction *F = AddController(0);
  F->SetCapabilityList({{0x40, 0x01}, {0x60, 0x10}});
  F->SetLink(0x60, 4, 4);
  DriverModel Connect(*Fw);
  ASSERT_EQ(Connect.ConnectAll(), 1u);
  sim::Recorder::Registration *R = Ts->RegistrationFor(F->Handle());
  ASSERT_NE(R, nullptr);
  // The test-support driver runs a test with the registered context only.
  for (UINT32 I = 0; I < R->TestCount; I++) {
    if (R->Tests[I].Id != TEST_ID_LINK_WIDTH_4) continue;
    EXPECT_EQ(R->Tests[I].Run(&R->Context), TEST_RESULT_PASS);
  }
  ASSERT_EQ(Ts->Results().size(), 1u);
  EXPECT_EQ(Ts->Results()[0].Controller, F->Handle());
  EXPECT_EQ(Ts->Results()[0].TestId, TEST_ID_LINK_WIDTH_4);
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
}

TEST_F(BindingTest, AFailingStartPassesOnItsStatusAndLeavesNothingBehind) {
  struct Case {
    const char *What;
    int FailingSlot;  // -1: the PCI I/O open fails
    EFI_STATUS Status;
    bool Registers;  // RegisterTests is reached
  } const Cases[] = {
      {"open fails", -1, EFI_ACCESS_DENIED, false},
      {"CreateDevice fails", TS_SLOT_CREATE_DEVICE, EFI_DEVICE_ERROR, false},
      {"RegisterTests fails", TS_SLOT_REGISTER_TESTS, EFI_OUT_OF_RESOURCES, true},
  };
  int Index = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    PciFunction *F = AddController(Index++);
    Ts->ClearCalls();
    if (C.FailingSlot < 0) {
      Fw->FailCall(Service::OpenProtocol, 1, C.Status);
    } else {
      Ts->SetReturn(C.FailingSlot, C.Status);
    }
    unsigned Closes = Fw->CallCount(Service::CloseProtocol);
    EXPECT_EQ(Start(F->Handle()), C.Status);
    // Closed after every successful open, never after a failed one.
    EXPECT_EQ(Fw->CallCount(Service::CloseProtocol), Closes + (C.FailingSlot < 0 ? 0 : 1));
    EXPECT_EQ(OpenPciIo(F->Handle()), 0u);
    EXPECT_EQ(Ts->CallCount(TS_SLOT_CREATE_DEVICE), C.FailingSlot < 0 ? 0u : 1u);
    EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), C.Registers ? 1u : 0u);
    // A device instance that was created is destroyed again, with the
    // property protocol the test-support driver put on the controller.
    EXPECT_EQ(Released(TS_SLOT_DESTROY_DEVICE, F->Handle()), C.Registers ? 1u : 0u);
    EXPECT_EQ(Ts->CallCount(TS_SLOT_DESTROY_DEVICE), C.Registers ? 1u : 0u);
    EXPECT_FALSE(Fw->HasProtocol(F->Handle(), gTestPropertyProtocolGuid));
    EXPECT_EQ(gTestModuleProtocol.ControllerCount, 0u);
    if (C.FailingSlot >= 0) Ts->ClearReturn(C.FailingSlot);
  }

  // A handle without PCI I/O: the open's own status.
  EFI_HANDLE Plain = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, Bridge->DevicePath().data());
  VOID *Unused = nullptr;
  EFI_STATUS OpenStatus = gBootServices->OpenProtocol(Plain, &gEfiPciIoProtocolGuid, &Unused, Image,
                                                      Plain, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  ASSERT_TRUE(EFI_ERROR(OpenStatus));
  EXPECT_EQ(Start(Plain), OpenStatus);
  EXPECT_EQ(gTestModuleProtocol.ControllerCount, 0u);
}

TEST_F(BindingTest, StartReturnsAWarningOfRegisterTestsAndRecords) {
  PciFunction *F = AddController(0);
  Ts->SetReturn(TS_SLOT_REGISTER_TESTS, EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(Start(F->Handle()), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(Registry(), std::vector<EFI_HANDLE>{F->Handle()});
  EXPECT_EQ(Ts->ContextFor(F->Handle())->ControllerHandle, F->Handle());
}

TEST_F(BindingTest, StartWithoutTestSupportFailsCleanly) {
  PciFunction *F = AddController(0);
  gTestSupport = nullptr;
  EXPECT_EQ(Start(F->Handle()), EFI_NOT_READY);
  EXPECT_TRUE(Ts->Calls().empty());
  EXPECT_EQ(gTestModuleProtocol.ControllerCount, 0u);
  EXPECT_EQ(OpenPciIo(F->Handle()), 0u);
  // And the controller is started normally once the driver is there.
  gTestSupport = Ts->Protocol();
  EXPECT_EQ(Start(F->Handle()), EFI_SUCCESS);
  EXPECT_EQ(Registry(), std::vector<EFI_HANDLE>{F->Handle()});
}

// ---- Registry, Stop and Unload ----------------------------------------------------

TEST_F(BindingTest, ElevenControllersRecordTenAndUnloadReleasesAllEleven) {
  DriverModel Connect(*Fw);
  std::vector<EFI_HANDLE> Controllers;
  for (int I = 0; I < 11; I++) Controllers.push_back(AddController(I)->Handle());
  EXPECT_EQ(Connect.ConnectAll(), 11u);
  for (EFI_HANDLE H : Controllers) {
    EXPECT_EQ(Connect.CountOf(DriverModel::Call::Start, H), 1u);
    EXPECT_EQ(Ts->ContextFor(H)->ControllerHandle, H);
  }
  EXPECT_EQ(gTestModuleProtocol.ControllerCount, 10u);
  EXPECT_EQ(Registry(), std::vector<EFI_HANDLE>(Controllers.begin(), Controllers.begin() + 10));
  for (const DriverModel::Record &R : Connect.Records) {
    if (R.Kind == DriverModel::Call::Start) {
      EXPECT_EQ(R.Status, EFI_SUCCESS);
    }
  }

  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  for (EFI_HANDLE H : Controllers) ExpectReleasedOnce(H);
  EXPECT_EQ(gTestModuleProtocol.ControllerCount, 10u);
}

TEST_F(BindingTest, RepeatedConnectsRecordEachControllerOnceAndRegisterItsTestsOnce) {
  DriverModel Connect(*Fw);
  std::vector<EFI_HANDLE> Controllers;
  for (int I = 0; I < 12; I++) Controllers.push_back(AddController(I)->Handle());
  for (int Round = 0; Round < 3; Round++) EXPECT_EQ(Connect.ConnectAll(), 12u);

  EXPECT_EQ(gTestModuleProtocol.ControllerCount, 10u);
  EXPECT_EQ(Registry(), std::vector<EFI_HANDLE>(Controllers.begin(), Controllers.begin() + 10));
  for (EFI_HANDLE H : Controllers) {
    EXPECT_EQ(Connect.CountOf(DriverModel::Call::Start, H), 3u);
    EXPECT_EQ(Ts->ContextFor(H)->ControllerHandle, H);
  }
  // Described again on every start (the device is reused), registered once.
  EXPECT_EQ(Ts->CallCount(TS_SLOT_CREATE_DEVICE), 36u);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 12u);

  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  for (EFI_HANDLE H : Controllers) ExpectReleasedOnce(H);
}

TEST_F(BindingTest, StopReleasesAndUnloadReleasesTheStoppedControllerAgain) {
  PciFunction *A = AddController(0);
  PciFunction *B = AddController(1);
  ASSERT_EQ(Start(A->Handle()), EFI_SUCCESS);
  ASSERT_EQ(Start(B->Handle()), EFI_SUCCESS);

  EXPECT_EQ(Stop(A->Handle()), EFI_SUCCESS);
  ExpectReleasedOnce(A->Handle());
  ExpectReleasedOnce(B->Handle(), 0);
  // Stop leaves the registry alone.
  EXPECT_EQ(Registry(), (std::vector<EFI_HANDLE>{A->Handle(), B->Handle()}));

  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  ExpectReleasedOnce(A->Handle(), 2);
  ExpectReleasedOnce(B->Handle(), 1);
}

TEST_F(BindingTest, StartAfterStopRegistersAgainWithoutASecondEntry) {
  PciFunction *A = AddController(0);
  ASSERT_EQ(Start(A->Handle()), EFI_SUCCESS);
  ASSERT_EQ(Stop(A->Handle()), EFI_SUCCESS);
  ASSERT_EQ(Start(A->Handle()), EFI_SUCCESS);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 2u);
  EXPECT_EQ(Ts->ContextFor(A->Handle())->ControllerHandle, A->Handle());
  EXPECT_EQ(Registry(), std::vector<EFI_HANDLE>{A->Handle()});
  // Started again, it is registered again: a further start only describes it.
  ASSERT_EQ(Start(A->Handle()), EFI_SUCCESS);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 2u);
}

TEST_F(BindingTest, FirmwareNeverStopsTheModuleSoUnloadMustReleaseEverything) {
  // Firmware calls Stop only for drivers that hold the controller open by
  // driver; the module holds nothing open.
  DriverModel Connect(*Fw);
  Connect.FirmwareStopRule = true;
  PciFunction *A = AddController(0);
  ASSERT_EQ(Connect.ConnectAll(), 1u);
  EXPECT_EQ(gBootServices->DisconnectController(A->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Connect.CountOf(DriverModel::Call::Stop), 0u);
  ExpectReleasedOnce(A->Handle(), 0);
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  ExpectReleasedOnce(A->Handle(), 1);
}

// ---- Controllers and a test-support driver that go away -----------------------

// A disconnect of the PCI bus gives every controller a new handle and never
// reaches the module. Each Start releases what is left on the old handles,
// which then leave the handle database: however often it happens, every
// live controller has one device with its tests and nothing stays on a
// dead handle, and the record always has room for the live ones.
TEST_F(BindingTest, ControllersWhoseHandleWentAwayAreReleasedAtTheNextStart) {
  const struct {
    int Controllers;
    int Reconnects;
  } Cases[] = {{2, 1}, {2, 20}, {11, 50}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Controllers) + " controllers, " +
                 std::to_string(C.Reconnects) + " reconnects");
    DriverModel Connect(*Fw);
    Connect.FirmwareStopRule = true;
    std::vector<PciFunction *> Nics;
    for (int I = 0; I < C.Controllers; I++) Nics.push_back(AddController(40 + I));
    ASSERT_EQ(Connect.ConnectAll(), (size_t)C.Controllers);
    std::vector<EFI_HANDLE> Dead;
    for (int Round = 0; Round < C.Reconnects; Round++) {
      for (PciFunction *F : Nics) {
        Dead.push_back(F->Handle());
        F->Reenumerate();
      }
      Connect.ConnectAll();
    }
    // The device instances that stand are those on the live handles.
    std::vector<EFI_HANDLE> Live;
    for (PciFunction *F : Nics) {
      Live.push_back(F->Handle());
      ASSERT_NE(Ts->ContextFor(F->Handle()), nullptr);
      EXPECT_EQ(Ts->ContextFor(F->Handle())->ControllerHandle, F->Handle());
      EXPECT_EQ(Ts->RegistrationFor(F->Handle())->UnregisterCount, 0u);
    }
    EXPECT_EQ(Fw->HandlesWith(gTestPropertyProtocolGuid), Live);
    for (EFI_HANDLE H : Dead) {
      EXPECT_FALSE(Fw->HandleExists(H)) << H;
      EXPECT_EQ(Ts->RegistrationFor(H)->UnregisterCount, 1u) << H;
    }
    // The next case starts without controllers.
    ReleaseStartedControllers();
    EXPECT_TRUE(Fw->HandlesWith(gTestPropertyProtocolGuid).empty());
    for (PciFunction *F : Nics) F->RemoveFromHandle();
  }
}

// Unload releases a controller whose handle went away as well, even when no
// Start came after the disconnect.
TEST_F(BindingTest, UnloadReleasesAControllerWhoseHandleWentAway) {
  PciFunction *A = AddController(0);
  PciFunction *B = AddController(1);
  ASSERT_EQ(Start(A->Handle()), EFI_SUCCESS);
  ASSERT_EQ(Start(B->Handle()), EFI_SUCCESS);
  EFI_HANDLE OldA = A->Handle();
  A->RemoveFromHandle();
  EXPECT_TRUE(Fw->HandleExists(OldA));  // the property protocol keeps it
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  ExpectReleasedOnce(OldA);
  ExpectReleasedOnce(B->Handle());
  EXPECT_FALSE(Fw->HandleExists(OldA));
}

// The tests of a controller go with its device instance, whoever released
// it: a Start after that registers them again, and a Start while they stand
// registers nothing twice.
TEST_F(BindingTest, AStartAfterTheTestsWereDroppedRegistersThemAgain) {
  PciFunction *A = AddController(0);
  ASSERT_EQ(Start(A->Handle()), EFI_SUCCESS);
  ASSERT_EQ(Start(A->Handle()), EFI_SUCCESS);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 1u);
  // Someone else releases the controller in the test-support driver, as
  // another copy of the module once did on its unload.
  DestroyDevice(A->Handle());
  UnregisterTests(A->Handle());
  ASSERT_FALSE(Fw->HasProtocol(A->Handle(), gTestPropertyProtocolGuid));

  ASSERT_EQ(Start(A->Handle()), EFI_SUCCESS);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 2u);
  ASSERT_NE(Ts->ContextFor(A->Handle()), nullptr);
  EXPECT_EQ(Ts->ContextFor(A->Handle())->ControllerHandle, A->Handle());
  ASSERT_EQ(Start(A->Handle()), EFI_SUCCESS);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 2u);
  EXPECT_EQ(Registry(), std::vector<EFI_HANDLE>{A->Handle()});
}

// The module holds the test-support protocol BY_DRIVER: before that driver
// can remove it, the firmware stops the module on the driver's handle, and
// the module releases every controller while the driver is still there and
// then calls it no more.
TEST_F(BindingTest, ATestSupportDriverThatGoesAwayIsReleasedFirstAndNeverCalledAgain) {
  DriverModel Connect(*Fw);
  Connect.FirmwareStopRule = true;
  PciFunction *A = AddController(0);
  PciFunction *B = AddController(1);
  ASSERT_EQ(Connect.ConnectAll(), 2u);
  Ts->ClearCalls();

  Ts->Uninstall();
  ExpectReleasedOnce(A->Handle());
  ExpectReleasedOnce(B->Handle());
  EXPECT_EQ(gTestSupport, nullptr);
  EXPECT_EQ(gTestSupportHandle, nullptr);
  EXPECT_EQ(Fw->OpenRecordCount(Image), 0u);

  Ts->ClearCalls();
  EXPECT_EQ(Start(A->Handle()), EFI_NOT_READY);
  EXPECT_EQ(Stop(A->Handle()), EFI_SUCCESS);
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  EXPECT_TRUE(Ts->Calls().empty());
}

// A disconnect of everything stops the module on the test-support driver's
// handle too. The first Start after it takes the driver installed then,
// whichever connect brings the controller (a Shell's connect of everything
// never reaches that driver's own handle), and only an announced module
// does so.
TEST_F(BindingTest, AfterADisconnectOfEverythingTheNextStartTakesTheDriverBack) {
  DriverModel Connect(*Fw);
  Connect.FirmwareStopRule = true;
  PciFunction *A = AddController(0);
  ASSERT_EQ(Connect.ConnectAll(), 1u);

  for (EFI_HANDLE H : Fw->Handles()) gBootServices->DisconnectController(H, nullptr, nullptr);
  EXPECT_EQ(Connect.CountOf(DriverModel::Call::Stop, Ts->Handle()), 1u);
  ExpectReleasedOnce(A->Handle());
  EXPECT_EQ(gTestSupport, nullptr);
  EXPECT_EQ(gTestSupportHandle, nullptr);

  Ts->ClearCalls();
  EXPECT_EQ(gBootServices->ConnectController(A->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(gTestSupportHandle, Ts->Handle());
  EXPECT_EQ(gTestSupport, Ts->Protocol());
  ASSERT_NE(Ts->ContextFor(A->Handle()), nullptr);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 1u);
  // The driver's own handle is not one the module starts.
  EXPECT_EQ(Supported(Ts->Handle()), EFI_UNSUPPORTED);

  // Withdrawn (no TEST_MODULE_PROTOCOL), the module takes no driver.
  ASSERT_EQ(TestSupportDetach(Image), EFI_SUCCESS);
  ASSERT_EQ(Fw->Uninstall(Image, gTestModuleProtocolGuid), EFI_SUCCESS);
  Ts->ClearCalls();
  EXPECT_EQ(Start(A->Handle()), EFI_NOT_READY);
  EXPECT_EQ(gTestSupportHandle, nullptr);
  EXPECT_TRUE(Ts->Calls().empty());
}

TEST_F(BindingTest, DisconnectCallsStopOfTheStartedModule) {
  DriverModel Connect(*Fw);
  PciFunction *A = AddController(0);
  ASSERT_EQ(gBootServices->ConnectController(A->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gBootServices->DisconnectController(A->Handle(), Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Connect.CountOf(DriverModel::Call::Stop, A->Handle()), 1u);
  ExpectReleasedOnce(A->Handle());
}

TEST_F(BindingTest, ControllersBeyondTheTrackingCapacityAreRefusedNotForgotten) {
  // Start every controller until the module refuses one; each one it
  // accepted is released by Unload exactly once.
  std::vector<EFI_HANDLE> Accepted;
  EFI_HANDLE Refused = nullptr;
  for (int I = 0; I < 200 && Refused == nullptr; I++) {
    EFI_HANDLE H = AddController(I)->Handle();
    Ts->ClearCalls();
    EFI_STATUS Status = Start(H);
    if (Status == EFI_SUCCESS) {
      Accepted.push_back(H);
    } else {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      // Refused with nothing left in the test-support driver: no tests, and
      // the device it created is gone again.
      EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 0u);
      EXPECT_EQ(Released(TS_SLOT_DESTROY_DEVICE, H), 1u);
      EXPECT_FALSE(Fw->HasProtocol(H, gTestPropertyProtocolGuid));
      EXPECT_EQ(OpenPciIo(H), 0u);
      Refused = H;
    }
  }
  ASSERT_NE(Refused, nullptr);
  EXPECT_GE(Accepted.size(), 64u);
  // A controller already accepted is still started when the list is full.
  EXPECT_EQ(Start(Accepted.back()), EFI_SUCCESS);

  // A stopped controller is known by the handle the firmware gave it, even
  // when the test-support driver now calls it by another: with the list
  // full it still starts again, under the new name, in its old entry.
  ASSERT_EQ(Stop(Accepted.front()), EFI_SUCCESS);
  EFI_HANDLE Renamed = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, nullptr);
  Ts->RewriteHandle = [&](EFI_HANDLE H) { return H == Accepted.front() ? Renamed : H; };
  Ts->ClearCalls();
  EXPECT_EQ(Start(Accepted.front()), EFI_SUCCESS);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 1u);
  EXPECT_EQ(Released(TS_SLOT_DESTROY_DEVICE, Renamed), 0u);
  Ts->RewriteHandle = nullptr;

  Ts->ClearCalls();
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  for (size_t I = 1; I < Accepted.size(); I++) ExpectReleasedOnce(Accepted[I]);
  ExpectReleasedOnce(Accepted.front(), 0);
  ExpectReleasedOnce(Renamed);
  ExpectReleasedOnce(Refused, 0);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_DESTROY_DEVICE), Accepted.size());
}

// The test-support driver may hand back another handle from CreateDevice;
// Start works with that one from there on: it is the one registered,
// recorded, found again on the next connect and released by Unload.
TEST_F(BindingTest, AHandleRewrittenByCreateDeviceIsTheOneRecordedAndReleased) {
  DriverModel Connect(*Fw);
  std::vector<EFI_HANDLE> Controllers, Renamed;
  for (int I = 0; I < 3; I++) {
    Controllers.push_back(AddController(I)->Handle());
    Renamed.push_back(Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, nullptr));
  }
  Ts->RewriteHandle = [&](EFI_HANDLE H) {
    for (size_t I = 0; I < Controllers.size(); I++) {
      if (Controllers[I] == H) return Renamed[I];
    }
    return H;
  };
  for (int Round = 0; Round < 3; Round++) EXPECT_EQ(Connect.ConnectAll(), 3u);

  EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 3u);
  EXPECT_EQ(Registry(), Renamed);
  for (EFI_HANDLE H : Renamed) EXPECT_EQ(Ts->ContextFor(H)->ControllerHandle, H);
  // PCI I/O was closed on the controller it was opened on.
  for (EFI_HANDLE H : Controllers) EXPECT_EQ(OpenPciIo(H), 0u);

  Ts->ClearCalls();
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  for (EFI_HANDLE H : Renamed) ExpectReleasedOnce(H);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_DESTROY_DEVICE), 3u);
}

// Others may write the published registry; the module's own record of what
// it started does not depend on them.
TEST_F(BindingTest, TheModulesRecordOutlivesChangesToThePublishedCount) {
  std::vector<EFI_HANDLE> Controllers;
  for (int I = 0; I < 12; I++) {
    Controllers.push_back(AddController(I)->Handle());
    ASSERT_EQ(Start(Controllers.back()), EFI_SUCCESS);
  }
  gTestModuleProtocol.ControllerCount = 0;
  // Still known: a further start only describes them.
  for (EFI_HANDLE H : Controllers) EXPECT_EQ(Start(H), EFI_SUCCESS);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_REGISTER_TESTS), 12u);

  Ts->ClearCalls();
  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  for (EFI_HANDLE H : Controllers) ExpectReleasedOnce(H);
  EXPECT_EQ(Ts->CallCount(TS_SLOT_DESTROY_DEVICE), 12u);
}

}  // namespace
