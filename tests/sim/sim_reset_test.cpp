// The simulated firmware's Reset, on which the fuzz targets run one input
// after another: a firmware that was used answers as a new one does.
#include <cstring>

#include "sim.h"

namespace {

class FirmwareResetTest : public sim::SimTest {};

TEST_F(FirmwareResetTest, AnswersAsANewFirmware) {
  sim::Firmware &F = *Fw;
  EFI_BOOT_SERVICES *BS = F.BootServices();
  // Use every kind of state the firmware keeps.
  static int Interface;
  F.InstallOnNewHandle(gEfiDevicePathProtocolGuid, &Interface);
  F.KeepBytes({1, 2, 3});
  VOID *Block = nullptr;
  ASSERT_EQ(BS->AllocatePool(EfiBootServicesData, 16, &Block), EFI_SUCCESS);
  F.PutVariable(u"boot-path", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {'/', 0});
  F.SystemTable()->ConOut->OutputString(F.SystemTable()->ConOut, (CHAR16 *)u"text");
  F.SetPoolBudget(8);
  F.FailAlways(sim::Service::GetVariable, EFI_DEVICE_ERROR);
  F.FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  static int Table;
  F.AddConfigurationTable(gDxeServicesTableGuid, &Table);
  int Entered = 0;
  F.OnEnter = [&](sim::Service) { Entered++; };
  F.OnLoadImage = [](BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN,
                     EFI_HANDLE *) { return EFI_SUCCESS; };
  F.DetachConsole();

  F.Reset();
  int EnteredBefore = Entered;

  EXPECT_EQ(sim::Firmware::Current(), &F);
  EXPECT_TRUE(F.Handles().empty());
  EXPECT_EQ(F.LiveBlockCount(), 0u);
  EXPECT_EQ(F.LiveBytes(), 0u);
  EXPECT_EQ(F.VariableCount(), 0u);
  EXPECT_TRUE(F.ConOutText().empty() && F.ConOutWrites().empty());
  for (int S = 0; S < (int)sim::Service::Count; S++) EXPECT_EQ(F.CallCount((sim::Service)S), 0u);
  EXPECT_EQ(F.SystemTable()->NumberOfTableEntries, 0u);
  EXPECT_EQ(F.SystemTable()->ConfigurationTable, nullptr);
  EXPECT_FALSE(F.OnEnter);
  EXPECT_FALSE(F.OnLoadImage);

  // The tables are those of a new firmware (apart from the pointers to the
  // firmware's own members), and its console is attached again.
  {
    sim::Firmware Fresh;
    EXPECT_EQ(memcmp(F.BootServices(), Fresh.BootServices(), sizeof(EFI_BOOT_SERVICES)), 0);
    EXPECT_EQ(memcmp(F.RuntimeServices(), Fresh.RuntimeServices(), sizeof(EFI_RUNTIME_SERVICES)),
              0);
    EXPECT_EQ(memcmp(&F.SystemTable()->Hdr, &Fresh.SystemTable()->Hdr, sizeof(EFI_TABLE_HEADER)),
              0);
  }
  ASSERT_NE(F.SystemTable()->ConOut, nullptr);
  ASSERT_NE(F.SystemTable()->StdErr, nullptr);

  // No fault, budget or hook is left: the services answer as a new
  // firmware's do, and counting starts again at 1.
  EXPECT_EQ(sim::Firmware::Current(), &F);
  ASSERT_EQ(BS->AllocatePool(EfiBootServicesData, 64, &Block), EFI_SUCCESS);
  EXPECT_EQ(F.FindBlock(Block)->Serial, 1u);
  EXPECT_EQ(BS->FreePool(Block), EFI_SUCCESS);
  UINTN Size = 0;
  EXPECT_EQ(F.RuntimeServices()->GetVariable((CHAR16 *)u"boot-path", &gDiagVariableGuid, nullptr,
                                             &Size, nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(Entered, EnteredBefore);
  EXPECT_EQ(F.CallCount(sim::Service::AllocatePool), 1u);
}

}  // namespace
