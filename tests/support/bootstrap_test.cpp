// Test-support bootstrap: the module records where it was loaded from and
// brings the test-support driver in from the same volume and directory.
#include <cstring>
#include <string>
#include <vector>

#include "connect.h"
#include "images.h"
#include "pci.h"
#include "recorder.h"
#include "sim.h"

extern "C" {
#include "module.h"
#include "support.h"
}

namespace {

using sim::PathBuilder;

const std::u16string kDriverTail = u"Runtime_Files\\EFI\\Drivers\\TestSupport.efi";

std::vector<uint8_t> TextBytes(const std::string &Text) {
  std::vector<uint8_t> Bytes(Text.begin(), Text.end());
  Bytes.push_back(0);
  return Bytes;
}

// An IPv4 device path node as EFI 1.10 lays it out (27 bytes).
std::vector<uint8_t> Ipv4Node() {
  std::vector<uint8_t> Body = {192, 168, 1, 10, 192, 168, 1, 1, 0x44, 0, 0x43, 0, 0x11, 0, 0};
  Body.resize(23, 0);
  return PathBuilder().Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Body).BytesWithoutEnd();
}

// The module's platform: a boot device, the module's own image on it (its
// file path chosen per test), the image extension, and a test-support
// driver file whose entry installs the protocol.
class BootstrapTest : public sim::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Img = std::make_unique<sim::Images>(*Fw);
    memset(&Support, 0, sizeof Support);
    SupportRuns = 0;
    Module = nullptr;
    DeviceHandle = nullptr;
  }
  void TearDown() override {
    Img.reset();
    SimTest::TearDown();
  }

  // Puts the device with path Device (no end node) and the module's image,
  // loaded from it with FilePath (end node included), in place.
  EFI_HANDLE BootFrom(const PathBuilder &Device, const std::vector<uint8_t> &FilePath) {
    DeviceBytes = Device.Bytes();
    DeviceHandle = Fw->InstallOnNewHandle(gEfiDevicePathProtocolGuid, Fw->KeepBytes(DeviceBytes));
    Fw->AddLoadedImage(&Module, DeviceHandle, FilePath);
    return Module;
  }
  static PathBuilder Disk() { return PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1F, 2); }
  static PathBuilder Nic() {
    return PathBuilder().PnpAcpi(0x0A03, 0).Pci(3, 0).Mac({0x52, 0x54, 0x00, 0x12, 0x34, 0x56});
  }

  // Registers the test-support driver at FullPath below the device path
  // DevicePrefix (no end node); its entry installs the protocol when
  // Installs is set.
  void AddSupportDriver(const std::vector<uint8_t> &DevicePrefix, const std::u16string &FullPath,
                        bool Installs = true) {
    sim::ImageFile File;
    File.Entry = [this, Installs](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) {
      SupportRuns++;
      if (Installs) {
        EXPECT_EQ(Fw->Install(&Image, gTestSupportProtocolGuid, &Support), EFI_SUCCESS);
      }
      return EFI_SUCCESS;
    };
    Img->AddFile(PathBuilder().Raw(DevicePrefix).FilePath(FullPath).Bytes(), File);
  }
  std::vector<uint8_t> DeviceNodes() const {
    return std::vector<uint8_t>(DeviceBytes.begin(), DeviceBytes.end() - 4);
  }
  const sim::Variable *Var(const std::u16string &Name) const {
    return Fw->FindVariable(Name, gDiagVariableGuid);
  }
  // The first Size bytes of the file path in Image's loaded-image record.
  std::vector<uint8_t> ImageFilePathBytes(EFI_HANDLE Image, size_t Size) const {
    auto *Loaded = (EFI_LOADED_IMAGE_PROTOCOL *)Fw->Interface(Image, gEfiLoadedImageProtocolGuid);
    const uint8_t *Bytes = (const uint8_t *)Loaded->FilePath;
    return std::vector<uint8_t>(Bytes, Bytes + Size);
  }

  std::unique_ptr<sim::Images> Img;
  TEST_SUPPORT_PROTOCOL Support;
  int SupportRuns = 0;
  std::vector<uint8_t> DeviceBytes;
  EFI_HANDLE DeviceHandle = nullptr;
  EFI_HANDLE Module = nullptr;
};

// ---- Loading from the module's own directory ------------------------------------------

TEST_F(BootstrapTest, ModuleFromDiagsDirectoryLoadsTheSupportDriverBesideIt) {
  EFI_HANDLE Image =
      BootFrom(Disk(), PathBuilder().FilePath(u"\\EFI\\diags\\EthernetController.efi").Bytes());
  AddSupportDriver(DeviceNodes(), u"\\EFI\\diags\\" + kDriverTail);
  Img->InstallDxeServices();

  ASSERT_EQ(TestSupportBootstrap(Image), EFI_SUCCESS);

  const sim::Variable *Device = Var(u"boot-device");
  ASSERT_NE(Device, nullptr);
  EXPECT_EQ(Device->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Device->Data, DeviceBytes);
  const sim::Variable *Path = Var(u"boot-path");
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(Path->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Path->Data, TextBytes("/EFI/diags/"));  // 12 bytes
  ASSERT_NE(Var(u"TestSupport"), nullptr);
  EXPECT_EQ(Var(u"TestSupport")->Data, std::vector<uint8_t>{1});

  ASSERT_EQ(Img->Loads().size(), 1u);
  EXPECT_EQ(Img->Loads()[0].Parent, Image);
  EXPECT_EQ(SupportRuns, 1);
  EXPECT_EQ(gTestSupport, &Support);
  EXPECT_EQ(gTestModuleProtocol.TestSupportImage, Img->Loads()[0].Handle);
  EXPECT_EQ(gTestModuleProtocol.ImageHandle, Image);
  EXPECT_EQ(Img->DispatchCalls(), 1u);  // connect-all ran
  EXPECT_TRUE(Fw->ConOutWrites().empty());
}

struct BootPathCase {
  const char *Name;
  std::vector<uint8_t> FilePath;  // the module image's file path
  std::string BootPath;           // stored text
  std::u16string DriverPath;      // where the support driver is then looked for
};

const BootPathCase kBootPaths[] = {
    {"file in a diags directory", PathBuilder().FilePath(u"\\EFI\\diags\\Module.efi").Bytes(),
     "/EFI/diags/", u"\\EFI\\diags\\" + kDriverTail},
    // The stick's X64 directory beside the IA32 one: the X64 module finds
    // its own stand-in, not the IA32 one in \EFI\diags\.
    {"file in the X64 diags directory",
     PathBuilder().FilePath(u"\\EFI\\diags-x64\\EthernetController.efi").Bytes(), "/EFI/diags-x64/",
     u"\\EFI\\diags-x64\\" + kDriverTail},
    {"boot. file", PathBuilder().FilePath(u"\\System\\boot.efi").Bytes(), "/System/",
     u"\\System\\" + kDriverTail},
    {"plain directory is taken whole", PathBuilder().FilePath(u"\\EFI\\Tools\\Module.efi").Bytes(),
     "/EFI/Tools/Module.efi/", u"\\EFI\\Tools\\Module.efi\\" + kDriverTail},
    {"lone backslash", PathBuilder().FilePath(u"\\").Bytes(), "/", u"\\" + kDriverTail},
    {"name without separator", PathBuilder().FilePath(u"Module.efi").Bytes(), "Module.efi/",
     u"Module.efi\\" + kDriverTail},
    {"empty name", PathBuilder().FilePath(u"").Bytes(), "/", u"\\" + kDriverTail},
    {"no file-path node", PathBuilder().Bytes(), "", kDriverTail},
    {"file node behind another node",
     PathBuilder().Pci(1, 0).FilePath(u"\\EFI\\diags\\Module.efi").Bytes(), "/EFI/diags/",
     u"\\EFI\\diags\\" + kDriverTail},
    {"name without terminator ends with its node",
     PathBuilder()
         .Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP,
               {'\\', 0, 'd', 0, 'i', 0, 'a', 0, 'g', 0, 's', 0, '\\', 0, 'm', 0})
         .Bytes(),
     "/diags/", u"\\diags\\" + kDriverTail},
};

class BootstrapBootPathTest : public BootstrapTest,
                              public ::testing::WithParamInterface<BootPathCase> {};

TEST_P(BootstrapBootPathTest, BootPathIsTheModulesDirectory) {
  const BootPathCase &C = GetParam();
  EFI_HANDLE Image = BootFrom(Disk(), C.FilePath);
  AddSupportDriver(DeviceNodes(), C.DriverPath);

  EXPECT_EQ(TestSupportBootstrap(Image), EFI_SUCCESS);
  ASSERT_NE(Var(u"boot-path"), nullptr);
  EXPECT_EQ(Var(u"boot-path")->Data, TextBytes(C.BootPath));
  EXPECT_EQ(SupportRuns, 1);
  EXPECT_EQ(gTestModuleProtocol.ImageHandle, Image);
  // The name was read from a copy: the firmware's record of the image
  // still names its file (its Shell shows it).
  EXPECT_EQ(ImageFilePathBytes(Image, C.FilePath.size()), C.FilePath);
}
INSTANTIATE_TEST_SUITE_P(Bootstrap, BootstrapBootPathTest, ::testing::ValuesIn(kBootPaths),
                         sim::ByCaseName());

// A "boot-device" or "boot-path" left under the module's GUID with other
// attributes would make the firmware refuse the module's write: the stale
// variable is deleted and written again. The same names under another GUID
// are not the module's and stay.
TEST_F(BootstrapTest, StaleVariablesWithOtherAttributesAreWrittenAgain) {
  const EFI_GUID Other = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  const UINT32 Stale = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                       EFI_VARIABLE_RUNTIME_ACCESS;
  for (const char16_t *Name : {u"boot-device", u"boot-path"}) {
    Fw->PutVariable(Name, gDiagVariableGuid, Stale, TextBytes("stale"));
    Fw->PutVariable(Name, Other, Stale, TextBytes("foreign"));
  }
  EFI_HANDLE Image =
      BootFrom(Disk(), PathBuilder().FilePath(u"\\EFI\\diags\\EthernetController.efi").Bytes());
  AddSupportDriver(DeviceNodes(), u"\\EFI\\diags\\" + kDriverTail);

  ASSERT_EQ(TestSupportBootstrap(Image), EFI_SUCCESS);
  ASSERT_NE(Var(u"boot-device"), nullptr);
  EXPECT_EQ(Var(u"boot-device")->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Var(u"boot-device")->Data, DeviceBytes);
  ASSERT_NE(Var(u"boot-path"), nullptr);
  EXPECT_EQ(Var(u"boot-path")->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Var(u"boot-path")->Data, TextBytes("/EFI/diags/"));
  for (const char16_t *Name : {u"boot-device", u"boot-path"}) {
    const sim::Variable *Foreign = Fw->FindVariable(Name, Other);
    ASSERT_NE(Foreign, nullptr);
    EXPECT_EQ(Foreign->Attributes, Stale);
    EXPECT_EQ(Foreign->Data, TextBytes("foreign"));
  }
  EXPECT_EQ(SupportRuns, 1);
}

// A network boot names its server by the IPv4 node leading the image's file
// path; the device path is recorded with that node, and the driver comes
// from there.
struct NetworkBootCase {
  const char *Name;
  bool Network;
  std::vector<uint8_t> Lead;  // nodes before the file node
  bool Recorded;
};

const NetworkBootCase kNetworkBoots[] = {
    {"network device, IPv4 node first", true, Ipv4Node(), true},
    {"network device, file node first", true, {}, false},
    {"network device, IPv6 node first", true,
     PathBuilder().Node(MESSAGING_DEVICE_PATH, 0x0D, std::vector<uint8_t>(39, 0)).BytesWithoutEnd(),
     false},
    {"disk device, IPv4 node first", false, Ipv4Node(), false},
};

class BootstrapNetworkBootTest : public BootstrapTest,
                                 public ::testing::WithParamInterface<NetworkBootCase> {};

TEST_P(BootstrapNetworkBootTest, NetworkBootRecordsTheIpv4Node) {
  const NetworkBootCase &C = GetParam();
  const std::vector<uint8_t> File =
      PathBuilder().FilePath(u"\\EFI\\diags\\EthernetController.efi").BytesWithoutEnd();
  EFI_HANDLE Image =
      BootFrom(C.Network ? Nic() : Disk(), PathBuilder().Raw(C.Lead).Raw(File).Bytes());
  std::vector<uint8_t> Expected = DeviceNodes();
  if (C.Recorded) Expected.insert(Expected.end(), C.Lead.begin(), C.Lead.end());
  AddSupportDriver(Expected, u"\\EFI\\diags\\" + kDriverTail);
  Expected.insert(Expected.end(), {0x7F, 0xFF, 0x04, 0x00});

  EXPECT_EQ(TestSupportBootstrap(Image), EFI_SUCCESS);
  ASSERT_NE(Var(u"boot-device"), nullptr);
  EXPECT_EQ(Var(u"boot-device")->Data, Expected);
  ASSERT_NE(Var(u"boot-path"), nullptr);
  EXPECT_EQ(Var(u"boot-path")->Data, TextBytes("/EFI/diags/"));
  EXPECT_EQ(SupportRuns, 1);
}
INSTANTIATE_TEST_SUITE_P(Bootstrap, BootstrapNetworkBootTest, ::testing::ValuesIn(kNetworkBoots),
                         sim::ByCaseName());

TEST_F(BootstrapTest, RunningSupportDriverIsUsedAsItIs) {
  EFI_HANDLE Image = BootFrom(Disk(), PathBuilder().FilePath(u"\\EFI\\diags\\M.efi").Bytes());
  Fw->InstallOnNewHandle(gTestSupportProtocolGuid, &Support);

  EXPECT_EQ(TestSupportBootstrap(Image), EFI_SUCCESS);
  EXPECT_EQ(gTestSupport, &Support);
  EXPECT_EQ(gTestModuleProtocol.ImageHandle, Image);
  EXPECT_EQ(gTestModuleProtocol.TestSupportImage, nullptr);
  EXPECT_EQ(Fw->VariableCount(), 0u);
  EXPECT_EQ(Fw->CallCount(sim::Service::SetVariable), 0u);
  EXPECT_EQ(Fw->CallCount(sim::Service::LoadImage), 0u);
}

// ---- Failures -------------------------------------------------------------------------

TEST_F(BootstrapTest, DriverWithoutTheProtocolFailsTheConnect) {
  EFI_HANDLE Image = BootFrom(Disk(), PathBuilder().FilePath(u"\\EFI\\diags\\M.efi").Bytes());
  AddSupportDriver(DeviceNodes(), u"\\EFI\\diags\\" + kDriverTail, false);

  EXPECT_EQ(TestSupportBootstrap(Image), EFI_NOT_FOUND);
  EXPECT_EQ(gTestSupport, nullptr);
  EXPECT_EQ(gTestModuleProtocol.ImageHandle, nullptr);
  // The image is loaded already: a second module only counts it.
  EFI_HANDLE Second = nullptr;
  Fw->AddLoadedImage(&Second, DeviceHandle,
                     PathBuilder().FilePath(u"\\EFI\\diags\\M.efi").Bytes());
  EXPECT_EQ(TestSupportBootstrap(Second), EFI_ALREADY_STARTED);
  EXPECT_EQ(Var(u"TestSupport")->Data, std::vector<uint8_t>{2});
  EXPECT_EQ(SupportRuns, 1);
}

struct FirmwareFailureCase {
  const char *Name;
  sim::Service Service;
  unsigned Nth;
  EFI_STATUS Status;
  bool DeviceWritten;
  bool PathWritten;
};

const FirmwareFailureCase kFirmwareFailures[] = {
    // LocateProtocol, then the loaded image, then the device's path.
    {"loaded image", sim::Service::HandleProtocol, 1, EFI_UNSUPPORTED, false, false},
    {"device path", sim::Service::HandleProtocol, 2, EFI_UNSUPPORTED, false, false},
    {"boot-device", sim::Service::SetVariable, 1, EFI_OUT_OF_RESOURCES, false, false},
    {"boot-path", sim::Service::SetVariable, 2, EFI_WRITE_PROTECTED, true, false},
    {"refused image", sim::Service::LoadImage, 1, EFI_SECURITY_VIOLATION, true, true},
    {"second locate", sim::Service::LocateProtocol, 2, EFI_DEVICE_ERROR, true, true},
};

class BootstrapFirmwareFailureTest : public BootstrapTest,
                                     public ::testing::WithParamInterface<FirmwareFailureCase> {};

TEST_P(BootstrapFirmwareFailureTest, FirmwareFailuresEndTheBootstrap) {
  const FirmwareFailureCase &C = GetParam();
  EFI_HANDLE Image = BootFrom(Disk(), PathBuilder().FilePath(u"\\EFI\\diags\\M.efi").Bytes());
  AddSupportDriver(DeviceNodes(), u"\\EFI\\diags\\" + kDriverTail);
  Fw->FailCall(C.Service, C.Nth, C.Status);

  EXPECT_EQ(TestSupportBootstrap(Image), C.Status);
  EXPECT_EQ(Var(u"boot-device") != nullptr, C.DeviceWritten);
  EXPECT_EQ(Var(u"boot-path") != nullptr, C.PathWritten);
  EXPECT_EQ(gTestSupport, nullptr);
  EXPECT_EQ(gTestModuleProtocol.ImageHandle, nullptr);
  EXPECT_TRUE(Fw->ConOutWrites().empty());
}
INSTANTIATE_TEST_SUITE_P(Bootstrap, BootstrapFirmwareFailureTest,
                         ::testing::ValuesIn(kFirmwareFailures), sim::ByCaseName());

TEST_F(BootstrapTest, RefusedSupportImageIsUnloadedAndNotStarted) {
  EFI_HANDLE Image = BootFrom(Disk(), PathBuilder().FilePath(u"\\EFI\\diags\\M.efi").Bytes());
  sim::ImageFile File;
  File.LoadStatus = EFI_SECURITY_VIOLATION;
  File.LoadedDespiteError = true;
  Img->AddFile(PathBuilder().Raw(DeviceNodes()).FilePath(u"\\EFI\\diags\\" + kDriverTail).Bytes(),
               File);
  EXPECT_EQ(TestSupportBootstrap(Image), EFI_SECURITY_VIOLATION);
  ASSERT_EQ(Img->Loads().size(), 1u);
  EXPECT_TRUE(Img->Loads()[0].Unloaded);
  EXPECT_FALSE(Img->Loads()[0].Started);
  EXPECT_EQ(gTestModuleProtocol.TestSupportImage, nullptr);
  EXPECT_EQ(Var(u"TestSupport"), nullptr);
}

// The module's file name meets two fixed buffers: 256 characters for the
// name and 256 bytes for the directory text with its "/".
struct LongNameCase {
  const char *Name;
  std::u16string FileName;
  EFI_STATUS Status;
  size_t BootPathBytes;  // 0: not written
  const char *Message;
};

const LongNameCase kLongNames[] = {
    {"256 characters", u"\\" + std::u16string(255, u'n'), EFI_BAD_BUFFER_SIZE, 0, nullptr},
    {"255 characters leave no room for the slash", u"\\" + std::u16string(254, u'n'),
     EFI_BAD_BUFFER_SIZE, 0, nullptr},
    // "/nnn.../" is stored whole; the full path then outgrows 256 characters.
    {"254 characters", u"\\" + std::u16string(253, u'n'), EFI_OUT_OF_RESOURCES, 256,
     "PrefixRuntimeFilePath: Buffer Too Small needed: 594, have: 512\r\n"},
    {"255 characters in a diags directory", u"\\diags\\" + std::u16string(248, u'n'),
     EFI_SUCCESS, 8, nullptr},
};

class BootstrapLongNameTest : public BootstrapTest,
                              public ::testing::WithParamInterface<LongNameCase> {};

TEST_P(BootstrapLongNameTest, LongFileNamesFailCleanly) {
  const LongNameCase &C = GetParam();
  EFI_HANDLE Image = BootFrom(Disk(), PathBuilder().FilePath(C.FileName).Bytes());
  AddSupportDriver(DeviceNodes(), u"\\diags\\" + kDriverTail);

  EXPECT_EQ(TestSupportBootstrap(Image), C.Status);
  const sim::Variable *Path = Var(u"boot-path");
  EXPECT_EQ(Path == nullptr ? 0u : Path->Data.size(), C.BootPathBytes);
  if (C.Message != nullptr) {
    ASSERT_EQ(Fw->ConOutWrites().size(), 1u);
    EXPECT_EQ(Fw->ConOutWrites()[0], sim::Wide(C.Message));
  } else {
    EXPECT_TRUE(Fw->ConOutWrites().empty());
  }
  EXPECT_EQ(SupportRuns, C.Status == EFI_SUCCESS ? 1 : 0);
}
INSTANTIATE_TEST_SUITE_P(Bootstrap, BootstrapLongNameTest, ::testing::ValuesIn(kLongNames),
                         sim::ByCaseName());

// ---- ExtractFilePathName and IsNetworkBootDevice --------------------------------------

TEST_F(BootstrapTest, ExtractFilePathNameCutsThePathAtTheFileNode) {
  std::vector<uint8_t> Head = PathBuilder().Pci(1, 0).BytesWithoutEnd();
  std::vector<uint8_t> Marked = PathBuilder().Pci(1, 0).FilePath(u"\\a\\b.efi").Bytes();
  Marked[Head.size()] |= 0x80;  // type with bit 7 set is still a file-path node
  std::vector<uint8_t> Unterminated =
      PathBuilder().Pci(1, 0).Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'x', 0, 'y', 0}).Bytes();
  const struct {
    const char *What;
    std::vector<uint8_t> Path;
    EFI_STATUS Status;
    std::u16string Name;
  } Cases[] = {
      {"file node", PathBuilder().Pci(1, 0).FilePath(u"\\a\\b.efi").Bytes(), EFI_SUCCESS,
       u"\\a\\b.efi"},
      {"marked file node", Marked, EFI_SUCCESS, u"\\a\\b.efi"},
      {"name without terminator", Unterminated, EFI_SUCCESS, u"xy"},
      {"255 characters", PathBuilder().Pci(1, 0).FilePath(std::u16string(255, u'n')).Bytes(),
       EFI_SUCCESS, std::u16string(255, u'n')},
      {"256 characters", PathBuilder().Pci(1, 0).FilePath(std::u16string(256, u'n')).Bytes(),
       EFI_BAD_BUFFER_SIZE, u""},
      {"no file node", PathBuilder().Pci(1, 0).Bytes(), EFI_NOT_FOUND, u""},
      {"end node typed 0xFF", {0x01, 0x01, 0x06, 0x00, 0, 1, 0xFF, 0xFF, 0x04, 0x00},
       EFI_NOT_FOUND, u""},
      {"zero-length node", {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}, EFI_VOLUME_CORRUPTED,
       u""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<uint8_t> Path = C.Path;
    std::vector<CHAR16> Name(256 + 4, u'#');
    EXPECT_EQ(ExtractFilePathName(sim::AsPath(Path), Name.data()), C.Status);
    for (size_t Index = 256; Index < Name.size(); Index++) EXPECT_EQ(Name[Index], u'#');
    if (C.Status != EFI_SUCCESS) {
      EXPECT_EQ(Path, C.Path);
      EXPECT_EQ(Name[0], u'#');
      continue;
    }
    EXPECT_EQ(std::u16string(Name.data()), C.Name);
    // The file node's header became an end node; everything else is as it was.
    std::vector<uint8_t> Expected = C.Path;
    size_t At = Head.size();
    Expected[At] = 0x7F;
    Expected[At + 1] = 0xFF;
    Expected[At + 2] = 0x04;
    Expected[At + 3] = 0x00;
    EXPECT_EQ(Path, Expected);
  }

  // Without a name buffer the path is only cut.
  std::vector<uint8_t> Path = PathBuilder().FilePath(std::u16string(300, u'n')).Bytes();
  EXPECT_EQ(ExtractFilePathName(sim::AsPath(Path), nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Path.begin(), Path.begin() + 4),
            (std::vector<uint8_t>{0x7F, 0xFF, 0x04, 0x00}));
}

TEST_F(BootstrapTest, NetworkBootDeviceHasAMacNodeBeforeItsEnd) {
  std::vector<uint8_t> Marked = Nic().Bytes();
  Marked[PathBuilder().PnpAcpi(0x0A03, 0).Pci(3, 0).BytesWithoutEnd().size()] |= 0x80;
  std::vector<uint8_t> SecondInstance =
      PathBuilder().PnpAcpi(0x0A03, 0).EndInstance().Pci(3, 0).Mac({1, 2, 3, 4, 5, 6}).Bytes();
  std::vector<uint8_t> AfterEnd = Disk().Bytes();
  std::vector<uint8_t> Mac = PathBuilder().Mac({1, 2, 3, 4, 5, 6}).Bytes();
  AfterEnd.insert(AfterEnd.end(), Mac.begin(), Mac.end());
  const struct {
    const char *What;
    std::vector<uint8_t> Data;  // empty: no variable
    BOOLEAN Network;
  } Cases[] = {
      {"MAC node", Nic().Bytes(), TRUE},
      {"marked MAC node", Marked, TRUE},
      {"MAC node in a second instance", SecondInstance, TRUE},
      {"disk", Disk().Bytes(), FALSE},
      {"MAC node behind the end", AfterEnd, FALSE},
      {"no variable", {}, FALSE},
      {"corrupt variable", {0x03, 0x0B, 0x00, 0x00}, FALSE},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    Fw->ClearVariables();
    if (!C.Data.empty())
      Fw->PutVariable(u"boot-device", gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, C.Data);
    EXPECT_EQ(IsNetworkBootDevice(), C.Network);
    EXPECT_EQ(Fw->LiveBlockCount(), 0u);
  }
}

// ---- The entry's connect step ----------------------------------------------------------

TEST_F(BootstrapTest, EntryAnnouncesTheModuleAfterLoadingTheSupportDriver) {
  EFI_HANDLE Image =
      BootFrom(Disk(), PathBuilder().FilePath(u"\\EFI\\diags\\EthernetController.efi").Bytes());
  AddSupportDriver(DeviceNodes(), u"\\EFI\\diags\\" + kDriverTail);

  ASSERT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_SUCCESS);
  EXPECT_TRUE(Fw->HasProtocol(Image, gTestModuleProtocolGuid));
  EXPECT_EQ(Var(u"boot-path")->Data, TextBytes("/EFI/diags/"));
  EXPECT_EQ(gTestModuleProtocol.TestSupportImage, Img->Loads()[0].Handle);
  EXPECT_EQ(gTestModuleProtocol.ImageHandle, Image);
}

// The loader connects every controller while the module cannot reach the
// test-support driver yet, so each Start then fails. Once the module holds
// the driver it connects its own binding to the Ethernet controllers, alone
// and not recursively: their Start succeeds without anyone's reconnect.
TEST_F(BootstrapTest, EntryStartsTheControllersOnceTheLoadedSupportDriverIsHeld) {
  EFI_HANDLE Image =
      BootFrom(Disk(), PathBuilder().FilePath(u"\\EFI\\diags\\EthernetController.efi").Bytes());
  sim::Recorder Ts(*Fw, false);
  sim::ImageFile File;
  File.Entry = [&](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    Ts.Install();
    return EFI_SUCCESS;
  };
  Img->AddFile(PathBuilder().Raw(DeviceNodes()).FilePath(u"\\EFI\\diags\\" + kDriverTail).Bytes(),
               File);
  sim::DriverModel Connect(*Fw);
  sim::PciFunction *Nic = sim::AddPcieEthernet(sim::AddPciRootBridge(*Fw), 3, 0x8086, 0x10D3, 1, 1);

  ASSERT_EQ(TestModuleEntryPoint(Image, Fw->SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(gTestSupportHandle, Ts.Handle());
  EXPECT_EQ(Ts.CallCount(TS_SLOT_REGISTER_TESTS), 1u);
  ASSERT_NE(Ts.ContextFor(Nic->Handle()), nullptr);
  EXPECT_EQ(Ts.ContextFor(Nic->Handle())->ControllerHandle, Nic->Handle());
  std::vector<EFI_STATUS> Starts;
  for (const sim::DriverModel::Record &R : Connect.Records) {
    if (R.Kind == sim::DriverModel::Call::Start && R.Controller == Nic->Handle()) {
      Starts.push_back(R.Status);
    }
  }
  EXPECT_EQ(Starts, (std::vector<EFI_STATUS>{EFI_NOT_READY, EFI_SUCCESS}));
  // The test-support driver's own handle is not started before the module
  // is announced: the entry takes that driver itself.
  EXPECT_EQ(Connect.CountOf(sim::DriverModel::Call::Start, Ts.Handle()), 0u);

  EXPECT_EQ(TestModuleUnload(Image), EFI_SUCCESS);
  EXPECT_EQ(gTestSupportHandle, nullptr);
  EXPECT_EQ(Fw->OpenRecordCount(Image), 0u);
  Ts.Uninstall();
}

}  // namespace
