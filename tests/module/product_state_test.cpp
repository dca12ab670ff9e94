// The module's state across tests: every test of this program starts from
// the module as an image holds it at load time, because the simulation's
// fixture calls the module's own reset before and after each test.
#include "pci.h"
#include "recorder.h"
#include "sim.h"

extern "C" {
#include "module.h"
#include "support.h"
}

namespace {

// Registered before any test runs: the host tests link the whole module.
const bool kProductResetRegistered = (sim::SetProductReset(TestModuleResetState), true);

class ProductStateTest : public sim::SimTest {};

// A module that ran (entry, a started controller) is put back as loaded:
// no test-support driver reached or held, no controller recorded, the
// interface record's and the binding's fields as initialised.
TEST_F(ProductStateTest, TheModulesResetPutsItBackAsLoaded) {
  ASSERT_TRUE(kProductResetRegistered);
  sim::Recorder Ts(*Fw);
  EFI_HANDLE Image = nullptr;
  Fw->AddLoadedImage(&Image, nullptr, {});
  ASSERT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_SUCCESS);
  sim::PciFunction *F = sim::AddPciRootBridge(*Fw)->AddFunction(0, 3, 0);
  F->SetIds(0x8086, 0x10D3).SetClass(0x020000);
  ASSERT_EQ(TestModuleStart(&gDriverBinding, F->Handle(), nullptr), EFI_SUCCESS);
  ASSERT_NE(gTestSupportHandle, nullptr);
  ASSERT_EQ(gTestModuleProtocol.ControllerCount, 1u);

  TestModuleResetState();
  EXPECT_EQ(gTestSupport, nullptr);
  EXPECT_EQ(gTestSupportHandle, nullptr);
  EXPECT_EQ(gTestModuleProtocol.ControllerCount, 0u);
  EXPECT_EQ(gTestModuleProtocol.SupportedController, nullptr);
  EXPECT_EQ(gTestModuleProtocol.ImageHandle, nullptr);
  EXPECT_EQ(gTestModuleProtocol.Unload, &TestModuleUnload);
  EXPECT_EQ(gDriverBinding.DriverBindingHandle, nullptr);
  EXPECT_EQ(gControllerHandles[0], nullptr);
  // The record of started controllers is empty: an unload releases nothing.
  gTestSupport = Ts.Protocol();
  Ts.ClearCalls();
  ReleaseStartedControllers();
  EXPECT_TRUE(Ts.Calls().empty());
  gTestSupport = nullptr;
}

}  // namespace
