// Driver image loader: full paths from the diagnostic variables, reference
// counts, the stored boot device, connect-all, and loading drivers through
// the simulated firmware's images.
#include <cstring>
#include <string>
#include <vector>

#include "images.h"
#include "sim.h"

extern "C" {
#include "support.h"
}

namespace {

// Statuses as the loader's console lines print them: in full, 8 hexadecimal
// digits on IA32 and 16 on X64.
#define HEX_DEVICE_ERROR IA32_X64(u"0x80000007", u"0x8000000000000007")
#define HEX_WRITE_PROTECTED IA32_X64(u"0x80000008", u"0x8000000000000008")
#define HEX_OUT_OF_RESOURCES IA32_X64(u"0x80000009", u"0x8000000000000009")
#define HEX_NOT_FOUND IA32_X64(u"0x8000000E", u"0x800000000000000E")
#define HEX_ACCESS_DENIED IA32_X64(u"0x8000000F", u"0x800000000000000F")

using sim::PathBuilder;

std::vector<uint8_t> TextBytes(const std::string &Text) {
  std::vector<uint8_t> Bytes(Text.begin(), Text.end());
  Bytes.push_back(0);
  return Bytes;
}

std::u16string Console(const sim::Firmware &Fw) {
  std::u16string All;
  for (const std::u16string &Write : Fw.ConOutWrites()) All += Write + u"|";
  return All;
}

// The loader's platform: a boot device with a device path, recorded in
// "boot-device", a "boot-path" of /EFI/diags/, and the image extension.
class LoaderTest : public sim::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Img = std::make_unique<sim::Images>(*Fw);
    DeviceBytes = Device().Bytes();
    BootDevice = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, Fw->KeepBytes(DeviceBytes));
    Fw->AddLoadedImage(&Parent, BootDevice, {});
    PutBootDevice(DeviceBytes);
    PutText(u"boot-path", "/EFI/diags/");
  }
  void TearDown() override {
    // Images still loaded own their file paths; the firmware releases them.
    Img.reset();
    SimTest::TearDown();
  }

  void PutText(const std::u16string &Name, const std::string &Text) {
    Fw->PutVariable(Name, gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, TextBytes(Text));
  }
  void PutBootDevice(const std::vector<uint8_t> &Bytes) {
    Fw->PutVariable(u"boot-device", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes);
  }
  static PathBuilder Device() { return PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1F, 2); }
  // The full device path of a file on the boot device.
  static std::vector<uint8_t> FileOnDevice(const std::u16string &Name) {
    return Device().FilePath(Name).Bytes();
  }
  std::vector<uint8_t> CountOf(const std::u16string &Name) const {
    const sim::Variable *V = Fw->FindVariable(Name, gDiagVariableGuid);
    return V == nullptr ? std::vector<uint8_t>{} : V->Data;
  }

  std::unique_ptr<sim::Images> Img;
  std::vector<uint8_t> DeviceBytes;
  EFI_HANDLE BootDevice = nullptr;
  EFI_HANDLE Parent = nullptr;
};

const std::u16string kTestSupportPath = u"\\EFI\\diags\\Runtime_Files\\EFI\\Drivers\\TestSupport.efi";
CHAR16 kTestSupportFile[] = u"EFI/Drivers/TestSupport.efi";

// ---- PrefixRuntimeFilePath ------------------------------------------------------------

struct PrefixCase {
  const char *What;
  const char *BootPath;            // nullptr: no "boot-path"
  std::vector<uint8_t> Runtime;    // empty: no "runtime-files"
  std::u16string FileName;
  EFI_STATUS Status;
  std::u16string Expected;
  bool Ignored;  // "runtime-files" is not usable: one console line, the default applies
};

TEST_F(LoaderTest, PrefixRuntimeFilePathFollowsTheVariables) {
  std::vector<uint8_t> Runtime126(126, 'r'), Runtime127(127, 'r'), Runtime128(128, 'r');
  Runtime126.push_back(0);
  Runtime127.push_back(0);
  std::vector<uint8_t> RuntimeLong(200, 'r');
  RuntimeLong.push_back(0);
  const std::u16string R126(126, u'r');
  const std::u16string Default = u"\\p\\Runtime_Files\\a.efi";

  const PrefixCase Cases[] = {
      {"default runtime directory", "/EFI/diags/", {}, u"EFI/Drivers/TestSupport.efi",
       EFI_SUCCESS, kTestSupportPath, false},
      {"runtime directory gets its slash", "/EFI/diags/", TextBytes("Tools"), u"a/b.efi",
       EFI_SUCCESS, u"\\EFI\\diags\\Tools\\a\\b.efi", false},
      {"absolute runtime directory skips boot-path", nullptr, TextBytes("/abs/"), u"a.efi",
       EFI_SUCCESS, u"\\abs\\a.efi", false},
      {"absolute file name alone", nullptr, TextBytes("Tools"), u"/x/y.efi", EFI_SUCCESS,
       u"\\x\\y.efi", false},
      {"126 characters leave room for the slash", "/p/", Runtime126, u"a.efi", EFI_SUCCESS,
       u"\\p\\" + R126 + u"\\a.efi", false},
      // Stray values never lock the loader out: the default serves instead.
      {"empty runtime value", "/p/", TextBytes(""), u"a.efi", EFI_SUCCESS, Default, true},
      {"127 characters leave no room for the slash", "/p/", Runtime127, u"a.efi", EFI_SUCCESS,
       Default, true},
      {"unterminated runtime value filling the buffer", "/p/", Runtime128, u"a.efi",
       EFI_SUCCESS, Default, true},
      {"short unterminated runtime value", "/p/", {'T', 'o', 'o', 'l', 's'}, u"a.efi",
       EFI_SUCCESS, Default, true},
      {"runtime value too big to read", "/p/", RuntimeLong, u"a.efi", EFI_SUCCESS, Default,
       true},
      {"relative name needs boot-path", nullptr, {}, u"a.efi", EFI_NOT_FOUND, u"", false},
      {"empty boot-path", "", {}, u"a.efi", EFI_SUCCESS, u"Runtime_Files\\a.efi", false},
  };
  for (const PrefixCase &C : Cases) {
    SCOPED_TRACE(C.What);
    Fw->ClearVariables();
    Fw->ClearConsole();
    if (C.BootPath != nullptr) PutText(u"boot-path", C.BootPath);
    if (!C.Runtime.empty())
      Fw->PutVariable(u"runtime-files", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                      C.Runtime);
    CHAR16 Out[256];
    for (CHAR16 &Ch : Out) Ch = u'#';
    std::u16string Name = C.FileName;
    EXPECT_EQ(PrefixRuntimeFilePath(&Name[0], Out, sizeof Out), C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(Out), C.Expected);
    } else {
      EXPECT_EQ(Out[0], u'#');
    }
    if (C.Ignored) {
      EXPECT_EQ(Fw->ConOutWrites(),
                std::vector<std::u16string>{
                    u"PrefixRuntimeFilePath: runtime-files value ignored, using Runtime_Files/\r\n"});
    } else {
      EXPECT_TRUE(Fw->ConOutWrites().empty());
    }
  }
}

TEST_F(LoaderTest, AbsoluteFileNameReadsNoVariable) {
  CHAR16 Out[64];
  CHAR16 Name[] = u"/x.efi";
  EXPECT_EQ(PrefixRuntimeFilePath(Name, Out, sizeof Out), EFI_SUCCESS);
  EXPECT_EQ(Fw->CallCount(sim::Service::GetVariable), 0u);
}

TEST_F(LoaderTest, PrefixRuntimeFilePathRejectsMissingOutput) {
  CHAR16 Out[8];
  EXPECT_EQ(PrefixRuntimeFilePath(kTestSupportFile, nullptr, 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PrefixRuntimeFilePath(kTestSupportFile, Out, 0), EFI_INVALID_PARAMETER);
}

struct SizeCase {
  const char *What;
  size_t BootPathChars;  // "/" followed by 'd's, or an unterminated 512-byte value
  bool Unterminated;
  UINTN OutSize;
  EFI_STATUS Status;
  const char *Message;  // nullptr: success; "": a failure without a message
};

// "/EFI/diags/" (11) + "Runtime_Files/" (14) + "EFI/Drivers/TestSupport.efi" (27):
// 52 characters, 106 bytes with the terminator.
TEST_F(LoaderTest, FullPathSizeIsCheckedBeforeAnythingIsWritten) {
  const SizeCase Cases[] = {
      {"exact fit", 0, false, 106, EFI_SUCCESS, nullptr},
      {"one byte short", 0, false, 105, EFI_OUT_OF_RESOURCES,
       "PrefixRuntimeFilePath: Buffer Too Small needed: 106, have: 105\r\n"},
      {"full path of 256 characters", 215, false, 512, EFI_OUT_OF_RESOURCES,
       "PrefixRuntimeFilePath: Buffer Too Small needed: 514, have: 512\r\n"},
      {"full path of 255 characters", 214, false, 512, EFI_SUCCESS, nullptr},
      // The message names the room the caller gave, whatever its size.
      {"boot-path of 511 characters, 1 KiB given", 511, false, 1024, EFI_OUT_OF_RESOURCES,
       "PrefixRuntimeFilePath: Buffer Too Small needed: 1106, have: 1024\r\n"},
      {"boot-path of 511 characters, 1105 bytes given", 511, false, 1105, EFI_OUT_OF_RESOURCES,
       "PrefixRuntimeFilePath: Buffer Too Small needed: 1106, have: 1105\r\n"},
      {"boot-path of 511 characters, 1106 bytes given", 511, false, 1106, EFI_SUCCESS, nullptr},
      {"unterminated boot-path", 512, true, 4096, EFI_BAD_BUFFER_SIZE, ""},
  };
  for (const SizeCase &C : Cases) {
    SCOPED_TRACE(C.What);
    Fw->ClearConsole();
    if (C.BootPathChars == 0) {
      PutText(u"boot-path", "/EFI/diags/");
    } else if (C.Unterminated) {
      Fw->PutVariable(u"boot-path", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                      std::vector<uint8_t>(512, 'd'));
    } else {
      PutText(u"boot-path", "/" + std::string(C.BootPathChars - 1, 'd'));
    }
    std::vector<CHAR16> Out(C.OutSize / 2 + 8, u'#');
    EXPECT_EQ(PrefixRuntimeFilePath(kTestSupportFile, Out.data(), C.OutSize), C.Status);
    if (C.Message != nullptr) {
      if (*C.Message == 0) {
        EXPECT_TRUE(Fw->ConOutWrites().empty());
      } else {
        ASSERT_EQ(Fw->ConOutWrites().size(), 1u);
        EXPECT_EQ(Fw->ConOutWrites()[0], sim::Wide(C.Message));
      }
      EXPECT_EQ(Out[0], u'#');
    } else {
      EXPECT_TRUE(Fw->ConOutWrites().empty());
      EXPECT_EQ(std::char_traits<char16_t>::length(Out.data()) * 2 + 2, C.OutSize);
    }
  }
}

// ---- _UpdateDriverRef ---------------------------------------------------------------

TEST_F(LoaderTest, ReferenceCountLivesInAVariableNamedAfterTheDriver) {
  std::u16string Path = kTestSupportPath;
  UINT8 Count = 0;
  ASSERT_EQ(_UpdateDriverRef(&Path[0], 0, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 1);
  const sim::Variable *V = Fw->FindVariable(u"TestSupport", gDiagVariableGuid);
  ASSERT_NE(V, nullptr);
  EXPECT_EQ(V->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(V->Data, std::vector<uint8_t>{1});

  ASSERT_EQ(_UpdateDriverRef(&Path[0], 1, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 2);
  EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{2});
  ASSERT_EQ(_UpdateDriverRef(&Path[0], 2, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 1);
  ASSERT_EQ(_UpdateDriverRef(&Path[0], 2, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 0);
  EXPECT_EQ(Fw->FindVariable(u"TestSupport", gDiagVariableGuid), nullptr);
  EXPECT_TRUE(Fw->ConOutWrites().empty());
}

TEST_F(LoaderTest, ReferenceCountNames) {
  const std::u16string Long63(63, u'n'), Long64(64, u'n');
  const struct {
    std::u16string Path;
    EFI_STATUS Status;
    std::u16string Name;
  } Cases[] = {
      {u"\\a\\b\\Foo.efi", EFI_SUCCESS, u"Foo"},
      {u"Foo.efi", EFI_SUCCESS, u"Foo"},
      {u"\\dir.d\\Name", EFI_SUCCESS, u"Name"},
      {u"\\a\\Name.x.y", EFI_SUCCESS, u"Name"},
      {u"\\" + Long63 + u".efi", EFI_SUCCESS, Long63},
      {u"\\" + Long64 + u".efi", EFI_BAD_BUFFER_SIZE, u""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(sim::Narrow(C.Path));
    Fw->ClearVariables();
    std::u16string Path = C.Path;
    UINT8 Count = 0xAA;
    EXPECT_EQ(_UpdateDriverRef(&Path[0], 0, &Count), C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(CountOf(C.Name), std::vector<uint8_t>{1});
      EXPECT_EQ(Fw->VariableCount(), 1u);
    } else {
      EXPECT_EQ(Fw->VariableCount(), 0u);
      EXPECT_EQ(Count, 0xAA);
    }
  }
}

TEST_F(LoaderTest, ReferenceCountFailuresAreReported) {
  std::u16string Path = kTestSupportPath;
  UINT8 Count = 0;
  EXPECT_EQ(_UpdateDriverRef(&Path[0], 1, &Count), EFI_NOT_FOUND);
  Fw->FailCall(sim::Service::SetVariable, 1, EFI_WRITE_PROTECTED);
  EXPECT_EQ(_UpdateDriverRef(&Path[0], 0, &Count), EFI_WRITE_PROTECTED);
  EXPECT_EQ(_UpdateDriverRef(&Path[0], 3, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Console(*Fw),
            u"_UpdateDriverRef: GetVariable: We shouldn't have gotten here error: " HEX_NOT_FOUND u"\r\n|"
            u"ERROR Status: " HEX_WRITE_PROTECTED u"\r\n|");
}

TEST_F(LoaderTest, ReferenceCountSaturates) {
  std::u16string Path = kTestSupportPath;
  UINT8 Count = 0;
  Fw->PutVariable(u"TestSupport", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0xFF});
  EXPECT_EQ(_UpdateDriverRef(&Path[0], 1, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 0xFF);
  EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{0xFF});
}

// ---- ReadBootDevicePath ---------------------------------------------------------------

TEST_F(LoaderTest, BootDevicePathIsCopiedIntoRuntimePool) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(ReadBootDevicePath(&Path), EFI_SUCCESS);
  ASSERT_NE(Path, nullptr);
  const sim::PoolBlock *Block = Fw->FindBlock(Path);
  ASSERT_NE(Block, nullptr);
  EXPECT_EQ(Block->Type, EfiRuntimeServicesData);
  EXPECT_EQ(std::vector<uint8_t>((uint8_t *)Path, (uint8_t *)Path + Block->Size), DeviceBytes);
  gBootServices->FreePool(Path);
}

TEST_F(LoaderTest, CorruptBootDeviceIsRefused) {
  std::vector<uint8_t> Acpi = PathBuilder().PnpAcpi(0x0A03, 0).BytesWithoutEnd();
  std::vector<uint8_t> ShortNode = Acpi;
  ShortNode.insert(ShortNode.end(), {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00});
  std::vector<uint8_t> ZeroNode = {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  std::vector<uint8_t> PastEnd = Acpi;
  PastEnd.insert(PastEnd.end(), {0x01, 0x01, 0x40, 0x00, 0x01, 0x02});
  std::vector<uint8_t> TruncatedEnd = Acpi;
  TruncatedEnd.insert(TruncatedEnd.end(), {0x7F, 0xFF});
  std::vector<uint8_t> EndInstanceOnly = PathBuilder().PnpAcpi(0x0A03, 0).EndInstance().Bytes();
  EndInstanceOnly.resize(EndInstanceOnly.size() - 4);
  const struct {
    const char *What;
    std::vector<uint8_t> Data;
  } Cases[] = {
      {"no end node", Acpi},
      {"node shorter than its header", ShortNode},
      {"zero-length node", ZeroNode},
      {"node running past the data", PastEnd},
      {"end node cut short", TruncatedEnd},
      {"only an end-of-instance node", EndInstanceOnly},
      {"three bytes", {0x7F, 0xFF, 0x04}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    PutBootDevice(C.Data);
    EFI_DEVICE_PATH_PROTOCOL *Path = (EFI_DEVICE_PATH_PROTOCOL *)&Cases;
    EXPECT_EQ(ReadBootDevicePath(&Path), EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(Path, nullptr);
  }
  EXPECT_EQ(Fw->LiveBlockCount(), 0u);
}

TEST_F(LoaderTest, BootDeviceReadFailuresPassOn) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  PutBootDevice(std::vector<uint8_t>(600, 0x7F));
  EXPECT_EQ(ReadBootDevicePath(&Path), EFI_BUFFER_TOO_SMALL);
  Fw->ClearVariables();
  EXPECT_EQ(ReadBootDevicePath(&Path), EFI_NOT_FOUND);
  PutBootDevice(DeviceBytes);
  Fw->FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(ReadBootDevicePath(&Path), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Path, nullptr);
}

// ---- ConnectAllControllers ------------------------------------------------------------

TEST_F(LoaderTest, ConnectAllConnectsEveryHandleThenDispatches) {
  int Other = 0;
  Fw->AddConfigurationTable(gEfiFileInfoGuid, &Other);
  Img->InstallDxeServices();
  std::vector<EFI_HANDLE> Handles = Fw->Handles();

  ConnectAllControllers();

  ASSERT_EQ(Img->Connects().size(), Handles.size());
  for (size_t Index = 0; Index < Handles.size(); Index++) {
    EXPECT_EQ(Img->Connects()[Index].Controller, Handles[Index]);
    EXPECT_FALSE(Img->Connects()[Index].DriverList);
    EXPECT_FALSE(Img->Connects()[Index].RemainingPath);
    EXPECT_EQ(Img->Connects()[Index].Recursive, TRUE);
  }
  EXPECT_EQ(Img->DispatchCalls(), 1u);
}

TEST_F(LoaderTest, ConnectAllWithoutDxeServicesSkipsDispatch) {
  Img->InstallDxeServices(0x1122334455667788ull);  // not a DXE services header
  ConnectAllControllers();
  EXPECT_EQ(Img->Connects().size(), Fw->Handles().size());
  EXPECT_EQ(Img->DispatchCalls(), 0u);
  EXPECT_EQ(gDxeServices, nullptr);
}

// ---- LoadDriver -------------------------------------------------------------------------

// An entry that gives its image an unload handler, as a driver does.
EFI_STATUS EFIAPI UnloadHandler(EFI_HANDLE) { return EFI_SUCCESS; }
sim::ImageEntry DriverEntry(int *Runs) {
  return [Runs](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) {
    (*Runs)++;
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    EXPECT_EQ(gBootServices->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid,
                                            (VOID **)&Loaded),
              EFI_SUCCESS);
    Loaded->Unload = UnloadHandler;
    return EFI_SUCCESS;
  };
}

TEST_F(LoaderTest, LoadDriverLoadsStartsCountsAndConnects) {
  int Runs = 0;
  Img->AddFile(FileOnDevice(kTestSupportPath), DriverEntry(&Runs));
  Img->InstallDxeServices();

  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(LoadDriver(Parent, kTestSupportFile, &Image, TRUE), EFI_SUCCESS);

  ASSERT_EQ(Img->Loads().size(), 1u);
  const sim::LoadedImage &L = Img->Loads()[0];
  EXPECT_EQ(Image, L.Handle);
  EXPECT_EQ(L.LoadPath, FileOnDevice(kTestSupportPath));
  EXPECT_EQ(L.Parent, Parent);
  EXPECT_EQ(L.BootPolicy, FALSE);
  EXPECT_TRUE(L.Started);
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(L.Protocol->DeviceHandle, BootDevice);
  EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{1});
  EXPECT_EQ(Img->Connects().size(), Fw->Handles().size());
  EXPECT_EQ(Img->DispatchCalls(), 1u);
  EXPECT_TRUE(Fw->ConOutWrites().empty());
}

TEST_F(LoaderTest, LoadDriverWithoutConnectAllConnectsNothing) {
  Img->AddFile(FileOnDevice(kTestSupportPath));
  Img->InstallDxeServices();
  ASSERT_EQ(LoadDriver(Parent, kTestSupportFile, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(Img->Connects().empty());
  EXPECT_EQ(Img->DispatchCalls(), 0u);
}

TEST_F(LoaderTest, SecondLoadRaisesTheCount) {
  int Runs = 0;
  Img->AddFile(FileOnDevice(kTestSupportPath), DriverEntry(&Runs));
  EFI_HANDLE First = nullptr, Second = nullptr;
  ASSERT_EQ(LoadDriver(Parent, kTestSupportFile, &First, TRUE), EFI_SUCCESS);
  EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, &Second, TRUE), EFI_ALREADY_STARTED);
  EXPECT_EQ(Second, First);
  EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{2});
  EXPECT_EQ(Fw->CallCount(sim::Service::LoadImage), 1u);
  EXPECT_EQ(Runs, 1);

  // Unloading drops one reference at a time; the last one unloads.
  EXPECT_EQ(UnloadDriver(First), EFI_NOT_READY);
  EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{1});
  EXPECT_EQ(Img->LoadedCount(), 1u);
  EXPECT_EQ(UnloadDriver(First), EFI_SUCCESS);
  EXPECT_EQ(Fw->FindVariable(u"TestSupport", gDiagVariableGuid), nullptr);
  EXPECT_EQ(Img->LoadedCount(), 0u);
  // A handle without a loaded image is nothing to unload.
  EXPECT_EQ(UnloadDriver(BootDevice), EFI_SUCCESS);
}

// Only a handle without the loaded-image protocol (or no handle at all) is
// nothing to unload; any other failure to open the image is passed on, with
// the image and its count left as they are.
TEST_F(LoaderTest, UnloadDriverPassesOnAFailureToOpenTheImage) {
  int Runs = 0;
  Img->AddFile(FileOnDevice(kTestSupportPath), DriverEntry(&Runs));
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(LoadDriver(Parent, kTestSupportFile, &Image, FALSE), EFI_SUCCESS);
  for (EFI_STATUS Status : {EFI_ACCESS_DENIED, EFI_DEVICE_ERROR}) {
    Fw->FailCall(sim::Service::OpenProtocol, 1, Status);
    EXPECT_EQ(UnloadDriver(Image), Status);
    EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{1});
    EXPECT_EQ(Img->LoadedCount(), 1u);
  }
  EXPECT_EQ(UnloadDriver(nullptr), EFI_SUCCESS);
  EXPECT_EQ(UnloadDriver(Image), EFI_SUCCESS);
  EXPECT_EQ(Img->LoadedCount(), 0u);
}

// The count is what makes a loaded image found: one whose count is gone (its
// variable deleted by someone else) is passed over, and the driver is loaded
// and counted anew.
TEST_F(LoaderTest, ALoadedImageWhoseCountCannotBeRaisedIsPassedOver) {
  int Runs = 0;
  Img->AddFile(FileOnDevice(kTestSupportPath), DriverEntry(&Runs));
  EFI_HANDLE First = nullptr, Second = nullptr;
  ASSERT_EQ(LoadDriver(Parent, kTestSupportFile, &First, FALSE), EFI_SUCCESS);
  ASSERT_EQ(gRuntimeServices->SetVariable((CHAR16 *)u"TestSupport", &gDiagVariableGuid, 0, 0,
                                          nullptr),
            EFI_SUCCESS);

  EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, &Second, FALSE), EFI_SUCCESS);
  EXPECT_NE(Second, First);
  EXPECT_EQ(Fw->CallCount(sim::Service::LoadImage), 2u);
  EXPECT_EQ(Runs, 2);
  EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{1});
  EXPECT_EQ(Console(*Fw),
            u"_UpdateDriverRef: GetVariable: We shouldn't have gotten here error: " HEX_NOT_FOUND u"\r\n|");
}

// The image's file path is the firmware's record: the loader leaves it as
// the firmware made it, whichever way that spells the file, and still finds
// the image by its full path and names its count after it. A record that
// names another file is not taken for the driver.
struct ReportedFilePathCase {
  const char *Name;
  std::vector<uint8_t> Reported;
  bool Found;
};

class LoaderReportedFilePathTest : public LoaderTest,
                                   public ::testing::WithParamInterface<ReportedFilePathCase> {};

TEST_P(LoaderReportedFilePathTest, TheRecordIsLeftAsTheFirmwareMadeItAndNamesTheImage) {
  const ReportedFilePathCase &C = GetParam();
  sim::ImageFile File;
  File.ReportedFilePath = C.Reported;
  Img->AddFile(FileOnDevice(kTestSupportPath), File);

  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(LoadDriver(Parent, kTestSupportFile, &Image, FALSE), EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *FilePath = Img->Loads()[0].Protocol->FilePath;
  EXPECT_EQ(std::vector<uint8_t>((uint8_t *)FilePath, (uint8_t *)FilePath + C.Reported.size()),
            C.Reported);
  EXPECT_EQ(Fw->LiveBlockCount(), 1u);  // the firmware's file path and nothing else

  EFI_HANDLE Again = nullptr;
  if (C.Found) {
    EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, &Again, FALSE), EFI_ALREADY_STARTED);
    EXPECT_EQ(Again, Image);
    EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{2});
    EXPECT_EQ(UnloadDriver(Image), EFI_NOT_READY);
    EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{1});
  } else {
    EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, &Again, FALSE), EFI_SUCCESS);
    EXPECT_NE(Again, Image);
  }
  EXPECT_EQ(Img->Loads()[0].Protocol->FilePath, FilePath);
}

const ReportedFilePathCase kReportedFilePaths[] = {
    {"one node", PathBuilder().FilePath(kTestSupportPath).Bytes(), true},
    {"directory and file",
     PathBuilder()
         .FilePath(u"\\EFI\\diags")
         .FilePath(u"Runtime_Files\\EFI\\Drivers\\TestSupport.efi")
         .Bytes(),
     true},
    {"separator kept by the directory",
     PathBuilder()
         .FilePath(u"\\EFI\\diags\\Runtime_Files\\")
         .FilePath(u"EFI\\Drivers\\TestSupport.efi")
         .Bytes(),
     true},
    {"another file", PathBuilder().FilePath(u"\\EFI\\diags").FilePath(u"TestSupport.efi").Bytes(),
     false},
};
INSTANTIATE_TEST_SUITE_P(Loader, LoaderReportedFilePathTest, ::testing::ValuesIn(kReportedFilePaths),
                         sim::ByCaseName());

// A new image that the loader refuses or that fails to start is unloaded
// before the failure is returned: left loaded, it would be found by name and
// taken for the running driver. The next load then starts afresh.
TEST_F(LoaderTest, ARefusedOrFailedImageIsUnloadedAndTheNextLoadStartsAfresh) {
  const struct {
    const char *What;
    EFI_MEMORY_TYPE CodeType;
    bool EntryFails;
    sim::Service Failing;  // Service::Count: none
    unsigned Nth;
    EFI_STATUS Status;
    const char16_t *Console;
  } Cases[] = {
      {"bad code type", EfiLoaderCode, false, sim::Service::Count, 0, EFI_INVALID_PARAMETER,
       u"Bad ImageCodeType: 0x1\r\n|"},
      // The first HandleProtocol is the scan's, on the parent's loaded image.
      {"loaded image lookup fails", EfiBootServicesCode, false, sim::Service::HandleProtocol, 2,
       EFI_DEVICE_ERROR, u""},
      {"StartImage fails", EfiBootServicesCode, false, sim::Service::StartImage, 1,
       EFI_ACCESS_DENIED, u"LoadDriver Image Start Failed: " HEX_ACCESS_DENIED u"\r\n|"},
      // The firmware unloads a driver whose entry failed by itself.
      {"the driver's entry fails", EfiBootServicesCode, true, sim::Service::Count, 0,
       EFI_DEVICE_ERROR, u"LoadDriver Image Start Failed: " HEX_DEVICE_ERROR u"\r\n|"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    Img.reset();
    Img = std::make_unique<sim::Images>(*Fw);
    Fw->ClearConsole();
    int Runs = 0;
    bool Fail = true;
    Img->AddFile(FileOnDevice(kTestSupportPath),
                 [&](EFI_HANDLE Image, EFI_SYSTEM_TABLE *Table) -> EFI_STATUS {
                   Runs++;
                   return C.EntryFails && Fail ? EFI_DEVICE_ERROR : EFI_SUCCESS;
                 },
                 C.CodeType);
    if (C.Failing != sim::Service::Count) Fw->FailCall(C.Failing, C.Nth, C.Status);

    EFI_HANDLE Image = (EFI_HANDLE)&Runs;
    EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, &Image, TRUE), C.Status);
    EXPECT_EQ(Image, nullptr);
    EXPECT_EQ(Console(*Fw), C.Console);
    EXPECT_EQ(Img->LoadedCount(), 0u);
    EXPECT_EQ(Fw->FindVariable(u"TestSupport", gDiagVariableGuid), nullptr);
    EXPECT_TRUE(Img->Connects().empty());
    if (C.CodeType != EfiBootServicesCode) continue;

    // Nothing of the failed attempt is mistaken for the driver.
    Fw->ClearFaults();
    Fail = false;
    Runs = 0;
    EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, &Image, FALSE), EFI_SUCCESS);
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(Img->LoadedCount(), 1u);
    EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{1});
    Fw->ClearVariables();
    PutBootDevice(DeviceBytes);
    PutText(u"boot-path", "/EFI/diags/");
  }
}

// A driver whose entry returns a warning (bit 31 clear) has started: it stays
// resident, is counted and the controllers are connected, and the load is a
// success, so the caller goes on to find the driver's protocol.
TEST_F(LoaderTest, ADriverWhoseEntryWarnsStaysLoadedAndCounted) {
  for (EFI_STATUS Warning : {EFI_WARN_UNKNOWN_GLYPH, EFI_WARN_BUFFER_TOO_SMALL}) {
    SCOPED_TRACE(Warning);
    Img.reset();
    Img = std::make_unique<sim::Images>(*Fw);
    Fw->ClearConsole();
    Fw->ClearVariables();
    PutBootDevice(DeviceBytes);
    PutText(u"boot-path", "/EFI/diags/");
    int Runs = 0;
    Img->AddFile(FileOnDevice(kTestSupportPath),
                 [&](EFI_HANDLE, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
                   Runs++;
                   return Warning;
                 });
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, &Image, TRUE), EFI_SUCCESS);
    EXPECT_NE(Image, nullptr);
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(Img->LoadedCount(), 1u);
    EXPECT_EQ(CountOf(u"TestSupport"), std::vector<uint8_t>{1});
    EXPECT_EQ(Console(*Fw), u"");
    EXPECT_FALSE(Img->Connects().empty());
  }
}

// A driver that runs is not reported as a failure because its count could
// not be written: it stays uncounted, and UnloadDriver, unable to read a
// count, leaves it loaded.
TEST_F(LoaderTest, AStartedDriverWhoseCountCannotBeWrittenIsStillLoaded) {
  int Runs = 0;
  Img->AddFile(FileOnDevice(kTestSupportPath), DriverEntry(&Runs));
  Img->InstallDxeServices();
  Fw->FailCall(sim::Service::SetVariable, 1, EFI_OUT_OF_RESOURCES);
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, &Image, TRUE), EFI_SUCCESS);
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(Console(*Fw), u"ERROR Status: " HEX_OUT_OF_RESOURCES u"\r\n|");
  EXPECT_EQ(Fw->FindVariable(u"TestSupport", gDiagVariableGuid), nullptr);
  EXPECT_EQ(Img->DispatchCalls(), 1u);  // and the controllers are connected
  EXPECT_EQ(UnloadDriver(Image), EFI_NOT_FOUND);
  EXPECT_EQ(Img->LoadedCount(), 1u);
}

TEST_F(LoaderTest, RuntimeDriverCodeTypeIsAccepted) {
  Img->AddFile(FileOnDevice(kTestSupportPath), nullptr, EfiRuntimeServicesCode);
  EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, nullptr, FALSE), EFI_SUCCESS);
}

// The firmware's image verification decides: a refusal is passed on, and an
// image returned together with EFI_SECURITY_VIOLATION is unloaded, never
// started.
TEST_F(LoaderTest, RefusedImageIsPassedOnAndNothingElseLoads) {
  const struct {
    const char *What;
    EFI_STATUS Status;
    bool Loaded;
    bool ByFaultPlan;
  } Cases[] = {
      {"security violation", EFI_SECURITY_VIOLATION, false, false},
      {"security violation with a loaded image", EFI_SECURITY_VIOLATION, true, false},
      {"access denied", EFI_ACCESS_DENIED, false, false},
      {"fault plan", EFI_SECURITY_VIOLATION, false, true},
      {"file not found", EFI_NOT_FOUND, false, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    Img.reset();  // a fresh set of files and records per case
    Img = std::make_unique<sim::Images>(*Fw);
    sim::Images &Local = *Img;
    int Runs = 0;
    sim::ImageFile File;
    File.Entry = DriverEntry(&Runs);
    File.LoadStatus = C.ByFaultPlan ? EFI_SUCCESS : C.Status;
    File.LoadedDespiteError = C.Loaded;
    if (C.Status != EFI_NOT_FOUND) Local.AddFile(FileOnDevice(kTestSupportPath), File);
    if (C.ByFaultPlan) Fw->FailCall(sim::Service::LoadImage, 1, C.Status);
    unsigned LoadsBefore = Fw->CallCount(sim::Service::LoadImage);

    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, &Image, TRUE), C.Status);
    EXPECT_EQ(Image, nullptr);
    EXPECT_EQ(Runs, 0);
    EXPECT_EQ(Fw->CallCount(sim::Service::LoadImage) - LoadsBefore, 1u);
    EXPECT_EQ(Local.LoadedCount(), 0u);
    EXPECT_EQ(Local.Loads().size(), C.Loaded ? 1u : 0u);
    EXPECT_TRUE(Local.Connects().empty());
    EXPECT_EQ(Fw->FindVariable(u"TestSupport", gDiagVariableGuid), nullptr);
  }
  EXPECT_EQ(Fw->CallCount(sim::Service::StartImage), 0u);
}

TEST_F(LoaderTest, LoadDriverStopsBeforeLoadingOnBadInput) {
  Img->AddFile(FileOnDevice(kTestSupportPath));
  const std::u16string Long64(64, u'n');
  const struct {
    const char *What;
    std::vector<uint8_t> BootDevice;  // empty: none stored
    std::u16string FileName;
    EFI_STATUS Status;
  } Cases[] = {
      {"corrupt boot-device", {0x01, 0x01, 0x00, 0x00}, kTestSupportFile, EFI_VOLUME_CORRUPTED},
      {"no boot-device", {}, kTestSupportFile, EFI_NOT_FOUND},
      {"base name too long for its count", DeviceBytes, u"EFI/" + Long64 + u".efi",
       EFI_BAD_BUFFER_SIZE},
      {"full path too long", DeviceBytes, u"EFI/" + std::u16string(240, u'x') + u"/a.efi",
       EFI_OUT_OF_RESOURCES},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    Fw->ClearVariables();
    PutText(u"boot-path", "/EFI/diags/");
    if (!C.BootDevice.empty()) PutBootDevice(C.BootDevice);
    std::u16string Name = C.FileName;
    EFI_HANDLE Image = (EFI_HANDLE)&Name;
    EXPECT_EQ(LoadDriver(Parent, &Name[0], &Image, TRUE), C.Status);
    EXPECT_EQ(Image, nullptr);
  }
  EXPECT_EQ(Fw->CallCount(sim::Service::LoadImage), 0u);
}

TEST_F(LoaderTest, UnreadableLoadedImageIsSkipped) {
  Img->AddFile(FileOnDevice(kTestSupportPath));
  // The first HandleProtocol is the scan's, on the parent's loaded image.
  Fw->FailCall(sim::Service::HandleProtocol, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(LoadDriver(Parent, kTestSupportFile, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Console(*Fw), u"HandleProtocol Error: " HEX_DEVICE_ERROR u"\r\n|");
  EXPECT_EQ(Img->LoadedCount(), 1u);
}

}  // namespace
