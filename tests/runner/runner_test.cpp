// The boot runner's configuration reader and JSON writer against the
// simulated firmware: what each runner.cfg word sets and says, how a
// controller is chosen, how texts are escaped into the results file, and
// which copy of the module the pass uses.
#include <cstring>
#include <string>
#include <vector>

#include "images.h"
#include "sim.h"
#include "volume.h"

extern "C" {
#include "runner.h"
}

namespace {

class RunnerTest : public sim::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ByteZero(&gRunner, sizeof(gRunner));
  }
  void TearDown() override {
    RunnerFreeRecords();
    TextLogFree(&gRunner.Transcript);
    SimTest::TearDown();
  }
  // The lines said since the console had Before writes, without their CR LF.
  std::vector<std::string> LinesSince(size_t Before) {
    std::vector<std::string> Lines;
    for (size_t Index = Before; Index < Fw->ConOutWrites().size(); Index++) {
      std::string Line = sim::Narrow(Fw->ConOutWrites()[Index]);
      if (Line.size() >= 2 && Line.compare(Line.size() - 2, 2, "\r\n") == 0) {
        Line.resize(Line.size() - 2);
      }
      Lines.push_back(Line);
    }
    return Lines;
  }
  // Parses Text and returns the DIAG|CONFIG lines it said.
  std::vector<std::string> Parse(const std::string &Text, RUNNER_CONFIG *Config) {
    size_t Before = Fw->ConOutWrites().size();
    RunnerParseConfig(Text.data(), Text.size(), Config);
    return LinesSince(Before);
  }
  // Reads runner.cfg from Vol as the runner does at its start (Config
  // filled with junk first) and returns the lines said; the file must be
  // closed again.
  std::vector<std::string> ReadFrom(sim::Volume &Vol, RUNNER_CONFIG *Config) {
    gRunner.BootDevice = Vol.Handle();
    EXPECT_EQ(RunnerOpenRoot(), EFI_SUCCESS);
    std::memset(Config, 0xA5, sizeof(*Config));
    size_t Before = Fw->ConOutWrites().size();
    RunnerReadConfig(Config);
    std::vector<std::string> Lines = LinesSince(Before);
    EXPECT_EQ(Vol.OpenFiles(), 1u) << "only the root may stay open";
    gRunner.Root->Close(gRunner.Root);
    gRunner.Root = nullptr;
    return Lines;
  }
  static RUNNER_CONFIG Defaults() {
    RUNNER_CONFIG Config;
    std::memset(&Config, 0, sizeof(Config));
    Config.Repeat = 1;
    return Config;
  }
};

// Bytes of Text as UTF-16, little- or big-endian.
std::string Utf16(const std::string &Text, bool BigEndian) {
  std::string Out;
  for (char C : Text) {
    Out += BigEndian ? std::string{'\0', C} : std::string{C, '\0'};
  }
  return Out;
}

// Each architecture's runner reads the file of its own directory.
constexpr const char16_t *kConfigFile =
    IA32_X64(u"\\EFI\\diags\\runner.cfg", u"\\EFI\\diags-x64\\runner.cfg");

TEST_F(RunnerTest, EveryWordSetsItsKeyOrSaysOneLineNamingTheKeyAndKeepsTheDefault) {
  struct Case {
    const char *Text;
    const char *Line;  // the one line said, up to its reason
    UINT32 Repeat;
    std::vector<UINT32> Tests;
    UINT32 Controllers;
  } const Cases[] = {
      {"", nullptr, 1, {}, 0},
      {"repeat=3", "DIAG|CONFIG|set|repeat=3", 3, {}, 0},
      {"repeat=1000", "DIAG|CONFIG|set|repeat=1000", 1000, {}, 0},
      {"repeat=0", "DIAG|CONFIG|bad-value|repeat|0|", 1, {}, 0},
      {"repeat=1001", "DIAG|CONFIG|bad-value|repeat|1001|", 1, {}, 0},
      {"repeat=4294967297", "DIAG|CONFIG|bad-value|repeat|4294967297|", 1, {}, 0},
      {"repeat=", "DIAG|CONFIG|bad-value|repeat||", 1, {}, 0},
      {"repeat", "DIAG|CONFIG|bad-value|repeat||", 1, {}, 0},
      {"repeat=2x", "DIAG|CONFIG|bad-value|repeat|2x|", 1, {}, 0},
      {"tests=1,5", "DIAG|CONFIG|set|tests=1,5", 1, {1, 5}, 0},
      {"tests=8", "DIAG|CONFIG|set|tests=8", 1, {8}, 0},
      {"tests=1,,5", "DIAG|CONFIG|bad-value|tests|1,,5|", 1, {}, 0},
      {"tests=1,", "DIAG|CONFIG|bad-value|tests|1,|", 1, {}, 0},
      {"tests=0", "DIAG|CONFIG|bad-value|tests|0|", 1, {}, 0},
      {"tests=mac", "DIAG|CONFIG|bad-value|tests|mac|", 1, {}, 0},
      {"tests=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17",
       "DIAG|CONFIG|bad-value|tests|1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17|", 1, {}, 0},
      {"controllers=8086:100e;Acpi(PNP0A03,0)/Pci(1|0)/Pci(0|0)",
       "DIAG|CONFIG|set|controllers=8086:100e;Acpi(PNP0A03,0)/Pci(1|0)/Pci(0|0)", 1, {}, 2},
      {"controllers=8086:10", "DIAG|CONFIG|bad-value|controllers|8086:10|", 1, {}, 0},
      {"controllers=80x6:100e", "DIAG|CONFIG|bad-value|controllers|80x6:100e|", 1, {}, 0},
      {"controllers=eth0", "DIAG|CONFIG|bad-value|controllers|eth0|", 1, {}, 0},
      {"controllers=8086:100e;", "DIAG|CONFIG|bad-value|controllers|8086:100e;|", 1, {}, 0},
      {"colour=blue", "DIAG|CONFIG|unknown-key|colour|ignored", 1, {}, 0},
      {"verbose", "DIAG|CONFIG|unknown-key|verbose|ignored", 1, {}, 0},
      // The test machinery's words are known to the runner's test build only.
      {"hostile-runtime-files", "DIAG|CONFIG|unknown-key|hostile-runtime-files|ignored", 1, {}, 0},
      {"stale-boot-variables", "DIAG|CONFIG|unknown-key|stale-boot-variables|ignored", 1, {}, 0},
      {"hostile-nvram", "DIAG|CONFIG|unknown-key|hostile-nvram|ignored", 1, {}, 0},
      {"soak=5", "DIAG|CONFIG|unknown-key|soak|ignored", 1, {}, 0},
      {"bench", "DIAG|CONFIG|unknown-key|bench|ignored", 1, {}, 0},
      {"# repeat=5\n  repeat=2 # tests=1\r\n", "DIAG|CONFIG|set|repeat=2", 2, {}, 0},
  };
  for (const Case &C : Cases) {
    RUNNER_CONFIG Config;
    std::vector<std::string> Lines = Parse(C.Text, &Config);
    if (C.Line == nullptr) {
      EXPECT_TRUE(Lines.empty()) << C.Text;
    } else {
      ASSERT_EQ(Lines.size(), 1u) << C.Text;
      EXPECT_EQ(Lines[0].rfind(C.Line, 0), 0u) << C.Text << " said " << Lines[0];
    }
    EXPECT_EQ(Config.Repeat, C.Repeat) << C.Text;
    EXPECT_EQ(std::vector<UINT32>(Config.Tests, Config.Tests + Config.TestCount), C.Tests)
        << C.Text;
    EXPECT_EQ(Config.ControllerCount, C.Controllers) << C.Text;
  }
}

// A runner.cfg that is not 8-bit text (printable ASCII, tab, CR, LF) is
// ignored whole with one line saying why; nothing it holds takes effect.
TEST_F(RunnerTest, AConfigFileThatIsNotTextIsIgnoredWithOneLineAndEveryDefaultStays) {
  const std::string Words = "no-shutdown\r\nrepeat=2\r\n";
  const std::string Utf16Line = "DIAG|CONFIG|ignored|not 8-bit text (UTF-16); every default";
  struct Case {
    const char *Name;
    bool Directory;
    std::string Bytes;  // of the file, or of a file inside the directory
    std::string Line;
  } const Cases[] = {
      {"UTF-16 with a byte-order mark", false, "\xFF\xFE" + Utf16(Words, false), Utf16Line},
      {"UTF-16 big-endian with a byte-order mark", false, "\xFE\xFF" + Utf16(Words, true),
       Utf16Line},
      {"UTF-16 without a byte-order mark", false, Utf16(Words, false), Utf16Line},
      {"a NUL", false, std::string("no-shutdown\n\0repeat=2\n", 22),
       "DIAG|CONFIG|ignored|not 8-bit text (binary byte 0x00 at offset 12); every default"},
      {"a control byte (DOS end-of-file mark)", false, Words + "\x1A",
       "DIAG|CONFIG|ignored|not 8-bit text (binary byte 0x1A at offset 23); every default"},
      {"DEL", false, "repeat=2\x7F",
       "DIAG|CONFIG|ignored|not 8-bit text (binary byte 0x7F at offset 8); every default"},
      {"bytes above 0x7E (UTF-8)", false, "no-shutdown\ncaf\xC3\xA9=1\n",
       "DIAG|CONFIG|ignored|not 8-bit text (binary byte 0xC3 at offset 15); every default"},
      {"a directory", true, Words, "DIAG|CONFIG|ignored|a directory; every default"},
  };
  const RUNNER_CONFIG Default = Defaults();
  for (const Case &C : Cases) {
    sim::Volume Vol(*Fw);
    std::vector<uint8_t> Bytes(C.Bytes.begin(), C.Bytes.end());
    if (C.Directory) {
      Vol.AddDirectory(kConfigFile);
      Vol.AddFile(std::u16string(kConfigFile) + u"\\repeat=2", Bytes);
    } else {
      Vol.AddFile(kConfigFile, Bytes);
    }
    RUNNER_CONFIG Config;
    std::vector<std::string> Lines = ReadFrom(Vol, &Config);
    EXPECT_EQ(Lines, std::vector<std::string>{C.Line}) << C.Name;
    EXPECT_EQ(std::memcmp(&Config, &Default, sizeof(Config)), 0)
        << C.Name << ": a setting changed (repeat " << Config.Repeat << ", no-shutdown "
        << (int)Config.NoShutdown << ")";
  }
}

// Text is read as before, and the status of a failed look at the file is
// said unchanged, with every default.
TEST_F(RunnerTest, TheConfigFileIsReadFromTheBootVolumeAndAFailedFileCallLeavesTheDefaults) {
  struct Case {
    const char *Name;
    const char *Text;  // nullptr: no file
    sim::FileCall Fails;
    std::vector<std::string> Lines;
    bool Taken;  // no-shutdown and repeat=2 set
  } const Cases[] = {
      {"text", "no-shutdown\trepeat=2\r\n# ~ end\n", sim::FileCall::Count,
       {"DIAG|CONFIG|set|no-shutdown", "DIAG|CONFIG|set|repeat=2"}, true},
      {"an empty file", "", sim::FileCall::Count, {}, false},
      {"no file", nullptr, sim::FileCall::Count, {"DIAG|CONFIG|none|Not Found"}, false},
      {"GetInfo fails", "no-shutdown repeat=2", sim::FileCall::GetInfo,
       {"DIAG|CONFIG|none|Device Error"}, false},
      {"Read fails", "no-shutdown repeat=2", sim::FileCall::Read,
       {"DIAG|CONFIG|none|Device Error"}, false},
      {"Close fails", "no-shutdown repeat=2", sim::FileCall::Close,
       {"DIAG|CONFIG|none|Device Error"}, false},
  };
  for (const Case &C : Cases) {
    sim::Volume Vol(*Fw);
    if (C.Text != nullptr) {
      Vol.AddFile(kConfigFile, std::vector<uint8_t>(C.Text, C.Text + std::strlen(C.Text)));
    }
    if (C.Fails != sim::FileCall::Count) Vol.FailAlways(C.Fails, EFI_DEVICE_ERROR);
    RUNNER_CONFIG Config;
    std::vector<std::string> Lines = ReadFrom(Vol, &Config);
    EXPECT_EQ(Lines, C.Lines) << C.Name;
    EXPECT_EQ(Config.Repeat, C.Taken ? 2u : 1u) << C.Name;
    EXPECT_EQ((bool)Config.NoShutdown, C.Taken) << C.Name;
    if (C.Fails == sim::FileCall::GetInfo) {
      EXPECT_EQ(Vol.CallCount(sim::FileCall::Read), 0u) << "read although its kind is unknown";
    }
  }
}

TEST_F(RunnerTest, SwitchesTakeNoValueOrYesNoAndABadValueLeavesThemOff) {
  RUNNER_CONFIG Config;
  Parse("no-shutdown stop-on-failure=yes keep-module=off preload-testsupport=1 enroll-keys=no",
        &Config);
  EXPECT_TRUE(Config.NoShutdown);
  EXPECT_TRUE(Config.StopOnFailure);
  EXPECT_FALSE(Config.KeepModule);
  EXPECT_TRUE(Config.PreloadTestSupport);
  EXPECT_FALSE(Config.EnrollKeys);

  std::vector<std::string> Lines = Parse("no-shutdown no-shutdown=maybe", &Config);
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[1].rfind("DIAG|CONFIG|bad-value|no-shutdown|maybe|", 0), 0u) << Lines[1];
  EXPECT_FALSE(Config.NoShutdown);
}

TEST_F(RunnerTest, AControllerIsChosenByItsExactLocationOrItsPciIds) {
  RUNNER_CONFIG Config;
  Parse("controllers=8086:10D3;Acpi(PNP0A03,0)/Pci(1|0)/Pci(0|0)", &Config);
  RUNNER_DEVICE Device = {};
  WideCopy(Device.Location, u"Acpi(PNP0A03,0)/Pci(1|0)/Pci(0|0)");
  EXPECT_TRUE(RunnerChoosesController(&Config, &Device));
  WideCopy(Device.Location, u"Acpi(PNP0A03,0)/Pci(1|0)");
  EXPECT_FALSE(RunnerChoosesController(&Config, &Device)) << "a prefix is not the location";
  Device.VendorId = 0x8086;
  Device.DeviceId = 0x10D3;
  EXPECT_FALSE(RunnerChoosesController(&Config, &Device)) << "IDs that could not be read";
  Device.HasPciId = TRUE;
  EXPECT_TRUE(RunnerChoosesController(&Config, &Device));

  Parse("", &Config);
  EXPECT_TRUE(RunnerChoosesController(&Config, &Device));
  EXPECT_TRUE(RunnerChoosesTest(&Config, 7));
  Parse("tests=1,5", &Config);
  EXPECT_TRUE(RunnerChoosesTest(&Config, 5));
  EXPECT_FALSE(RunnerChoosesTest(&Config, 6));
}

TEST(RunnerJson, EscapesQuotesBackslashesControlAndWideCharactersAndNeverCutsAnEscape) {
  struct Case {
    const char16_t *Text;
    UINTN Room;
    const char *Expected;
  } const Cases[] = {
      {u"Acpi(PNP0A03,0)/Pci(1|0)", 64, "Acpi(PNP0A03,0)/Pci(1|0)"},
      {u"say \"hi\"", 64, "say \\\"hi\\\""},
      {u"C:\\EFI", 64, "C:\\\\EFI"},
      {u"a\r\nb\t", 64, "a\\u000D\\u000Ab\\u0009"},
      {u"caf\u00e9 \u20ac\u007f", 64, "caf\\u00E9 \\u20AC\\u007F"},
      {u"ab\"", 4, "ab"},   // the escape needs 2 characters, 1 is left
      {u"a\u00e9", 7, "a"},  // 6 for the escape, 5 left
      {u"a\u00e9", 8, "a\\u00E9"},
      {u"abc", 1, ""},
  };
  for (const Case &C : Cases) {
    CHAR16 Out[64];
    UINTN Written = RunnerJsonEscape(Out, C.Room, (const CHAR16 *)C.Text);
    EXPECT_EQ(sim::Narrow(Out), C.Expected) << sim::Narrow((const CHAR16 *)C.Text);
    EXPECT_EQ(Written, std::string(C.Expected).size());
  }
}

TEST_F(RunnerTest, TheJsonDocumentEscapesWhatTheModuleSaidAndIsRefusedWhenALineIsLost) {
  gRunner.SecureBoot = 1;
  gRunner.ModuleState = u"started";
  gRunner.Rounds = 1;
  RUNNER_DEVICE Device = {};
  Device.Number = 1;
  Device.Chosen = TRUE;
  Device.HasPciId = TRUE;
  Device.VendorId = 0x1AF4;
  Device.DeviceId = 0x1041;
  WideCopy(Device.Location, u"Acpi(PNP0A03,0)/Pci(1|0)");
  WideCopy(Device.Vendor, u"\"quoted\" vendor");
  WideCopy(Device.Class, u"EthernetController");
  gRunner.Devices = &Device;
  gRunner.DeviceCount = 1;
  RUNNER_RUN Runs[2] = {};
  Runs[0].Round = 1;
  Runs[0].Result.TestId = 6;
  Runs[0].Result.Code = 0x40000006u;
  Runs[0].Result.Returned = IA32_X64(0x80000003u, 0x8000000000000003ull);  // EFI_UNSUPPORTED
  Runs[0].Result.Flags = TS_RESULT_RAN | TS_RESULT_REPORTED;
  WideCopy(Runs[0].Result.ErrorText, u"Link widith mismatch failed");
  Runs[1].Round = 1;
  Runs[1].Result.TestId = 1;
  Runs[1].Result.Flags = TS_RESULT_RAN;
  gRunner.Runs = Runs;
  gRunner.RunCount = 2;

  TEXT_LOG Json = {};
  ASSERT_EQ(RunnerBuildJson(&Json), EFI_SUCCESS);
  std::string Text = sim::Narrow(std::u16string((const char16_t *)Json.Text, Json.Length));
  TextLogFree(&Json);
  EXPECT_NE(Text.find("\"secure_boot\": true,"), std::string::npos);
  EXPECT_NE(Text.find("\"pci_id\": \"1AF4:1041\""), std::string::npos);
  EXPECT_NE(Text.find("\"vendor\": \"\\\"quoted\\\" vendor\""), std::string::npos) << Text;
  // Codes are unsigned numbers, even those with the error bit set, which a
  // returned status has at its full width (bit 63 on X64).
  EXPECT_NE(Text.find("\"verdict\": \"FAIL\", \"code\": 1073741830, \"returned\": " IA32_X64(
                "2147483651", "9223372036854775811")),
            std::string::npos)
      << Text;
  // The X64 document names its architecture first; the IA32 one stays as it was.
#if defined(EFI_ARCH_X64)
  EXPECT_LT(Text.find("\"arch\": \"x64\","), Text.find("\"secure_boot\"")) << Text;
#else
  EXPECT_EQ(Text.find("\"arch\""), std::string::npos) << Text;
#endif
  EXPECT_NE(Text.find("\"verdict\": \"NONE\""), std::string::npos) << Text;
  EXPECT_EQ(Text.find(",\r\n     ]"), std::string::npos) << "no comma before a closing bracket";
  EXPECT_EQ(Text.find(",\r\n  ]"), std::string::npos);

  // The records are the test's: keep RunnerFreeRecords away from them.
  Fw->FailAlways(sim::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  TEXT_LOG Lost = {};
  EXPECT_EQ(RunnerBuildJson(&Lost), EFI_OUT_OF_RESOURCES);
  Fw->ClearFaults();
  TextLogFree(&Lost);
  gRunner.Devices = nullptr;
  gRunner.Runs = nullptr;
  gRunner.DeviceCount = gRunner.RunCount = 0;
}

// A copy of the module that runs before the runner (loaded from a shell) is
// the one the pass uses: no second copy is loaded, which the module would
// refuse, and the state says so. A module protocol whose descriptor lacks
// the module's signature belongs to another kind of module and does not
// count; without a running copy the module file is loaded and started.
TEST_F(RunnerTest, ACopyOfTheModuleThatRunsAlreadyIsUsedAndNoSecondOneIsLoaded) {
  sim::Images Files(*Fw);
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(nullptr, RUNNER_MODULE_FILE);
  ASSERT_NE(Path, nullptr);
  const uint8_t *PathBytes = (const uint8_t *)Path;
  unsigned Entries = 0;
  Files.AddFile(std::vector<uint8_t>(PathBytes, PathBytes + DevicePathByteSize(Path)),
                [&Entries](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
                  Entries++;
                  return EFI_SUCCESS;
                });
  gBootServices->FreePool(Path);

  TEST_MODULE_RECORDS Other = {};
  Other.Info.Signature = 0x52485430u;
  TEST_MODULE_RECORDS Running = {};
  Running.Info.Signature = TEST_MODULE_SIGNATURE;
  struct Case {
    const char *What;
    TEST_MODULE_RECORDS *Announced;  // installed on a handle of its own first
    bool UsesTheRunningCopy;
  } const Cases[] = {
      {"no module runs", nullptr, false},
      {"another kind of module runs", &Other, false},
      {"a copy of the module runs", &Running, true},
  };
  for (const Case &C : Cases) {
    EFI_HANDLE Announcer = nullptr;
    if (C.Announced != nullptr) {
      Announcer = Fw->InstallOnNewHandle(gTestModuleProtocolGuid, &C.Announced->Protocol);
    }
    unsigned LoadsBefore = Fw->CallCount(sim::Service::LoadImage);
    unsigned EntriesBefore = Entries;
    size_t Before = Fw->ConOutWrites().size();
    EFI_HANDLE Module = nullptr;
    BOOLEAN Loaded = TRUE;
    EXPECT_TRUE(RunnerStartModule(&Module, &Loaded)) << C.What;
    std::vector<std::string> Lines = LinesSince(Before);
    ASSERT_FALSE(Lines.empty()) << C.What;
    if (C.UsesTheRunningCopy) {
      EXPECT_EQ(Module, Announcer) << C.What;
      EXPECT_FALSE(Loaded) << C.What;
      EXPECT_EQ(Fw->CallCount(sim::Service::LoadImage), LoadsBefore) << C.What;
      EXPECT_EQ(Entries, EntriesBefore) << C.What;
      EXPECT_EQ(Lines[0], "DIAG|MODULE|already-loaded|Success") << C.What;
      EXPECT_EQ(sim::Narrow(gRunner.ModuleState), "already-loaded") << C.What;
    } else {
      EXPECT_NE(Module, nullptr) << C.What;
      EXPECT_NE(Module, Announcer) << C.What;
      EXPECT_TRUE(Loaded) << C.What;
      EXPECT_EQ(Entries, EntriesBefore + 1) << C.What;
      EXPECT_EQ(Lines, std::vector<std::string>{"DIAG|MODULE|started|Success"}) << C.What;
    }
    if (Announcer != nullptr) Fw->Uninstall(Announcer, gTestModuleProtocolGuid);
  }
}

}  // namespace
