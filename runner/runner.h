// The boot runner (BOOTIA32.EFI, BOOTX64.EFI): loads the Ethernet controller test module
// from its own boot volume, checks what the module publishes, runs a whole
// diagnostic pass through the stand-in test-support driver, reports the
// results on the console and in a file on the boot volume, unloads the module
// and checks that nothing of it is left. It uses only efilib and include/
// (the stand-in's control protocol among them), never module or support code.
//
// Test machinery: the test build of the runner (RUNNER_TEST_MACHINERY, with
// runner_bench.cpp, runner_nvram.cpp and runner_soak.cpp) also plants
// hostile NVRAM values, runs the soak and times the module for the firmware
// scenarios, make soak and make bench. The runner that goes on the stick is
// built without them: a board booted from it never gets such values written,
// and their words are unknown keys to it.
#pragma once
#include "efilib.h"
#include "test_module.h"
#include "ts_control.h"

EFI_BEGIN_DECLS

#define RUNNER_LINE_CHARS 640u

// Files on the boot volume. Each architecture has a directory of its own
// with the same inner layout, and results files of its own, so that one
// stick serves both: the X64 ones in \EFI\diags-x64\ and
// \diag-results-x64.*. A "diags" name is what the module's bootstrap
// takes for its directory ("/diags" in the path), so the X64 module finds
// the X64 stand-in below \EFI\diags-x64\.
#if defined(EFI_ARCH_X64)
#define RUNNER_MODULE_FILE u"\\EFI\\diags-x64\\EthernetController.efi"
#define RUNNER_TESTSUPPORT_FILE u"\\EFI\\diags-x64\\Runtime_Files\\EFI\\Drivers\\TestSupport.efi"
#define RUNNER_CONFIG_FILE u"\\EFI\\diags-x64\\runner.cfg"
#define RUNNER_RESULTS_FILE u"\\diag-results-x64.txt"
#define RUNNER_JSON_FILE u"\\diag-results-x64.json"
#else
#define RUNNER_MODULE_FILE u"\\EFI\\diags\\EthernetController.efi"
#define RUNNER_TESTSUPPORT_FILE u"\\EFI\\diags\\Runtime_Files\\EFI\\Drivers\\TestSupport.efi"
#define RUNNER_CONFIG_FILE u"\\EFI\\diags\\runner.cfg"
#define RUNNER_RESULTS_FILE u"\\diag-results.txt"
#define RUNNER_JSON_FILE u"\\diag-results.json"
#endif
#define RUNNER_KEYS_DIRECTORY u"\\EFI\\keys\\"

#define RUNNER_CONFIG_BYTES 4096u    // longest configuration file read
#define RUNNER_MAX_TESTS 16u         // ids a tests= list may name
#define RUNNER_MAX_CONTROLLERS 16u   // entries a controllers= list may name
#define RUNNER_LOCATION_CHARS 256u   // longest location text, terminator included
#define RUNNER_MAX_REPEAT 1000u
#ifdef RUNNER_TEST_MACHINERY
#define RUNNER_MAX_SOAK 1000u
#endif

// One entry of controllers=: a location text or a PCI vendor:device pair.
typedef struct {
  BOOLEAN ById;
  UINT16 VendorId;
  UINT16 DeviceId;
  CHAR16 Location[RUNNER_LOCATION_CHARS];
} RUNNER_CONTROLLER_CHOICE;

// Settings read from the configuration file; a missing file or a key that
// is absent or has a bad value leaves the default (the zero of each field,
// Repeat 1).
typedef struct {
  BOOLEAN PreloadTestSupport;  // "preload-testsupport": start the stand-in before the module
  BOOLEAN NoShutdown;          // "no-shutdown": return to the firmware instead of powering off
  BOOLEAN KeepModule;          // "keep-module": do not unload the module at the end
  BOOLEAN StopOnFailure;       // "stop-on-failure": end the work at the first failed test
  BOOLEAN EnrollKeys;          // "enroll-keys": in setup mode, enrol the keys of \EFI\keys
  UINT32 Repeat;               // "repeat=N": rounds of the chosen tests
  UINT32 TestCount;            // "tests=1,5": 0 chooses every test
  UINT32 Tests[RUNNER_MAX_TESTS];
  UINT32 ControllerCount;      // "controllers=A;B": 0 chooses every controller
  RUNNER_CONTROLLER_CHOICE Controllers[RUNNER_MAX_CONTROLLERS];
#ifdef RUNNER_TEST_MACHINERY
  // The test build's words only (test machinery, above).
  BOOLEAN Bench;               // "bench": time the module and the device path texts
  BOOLEAN HostileRuntimeFiles; // "hostile-runtime-files": an unusable "runtime-files" first
  BOOLEAN StaleBootVariables;  // "stale-boot-variables": boot variables with other attributes first
  UINT32 Soak;                 // "soak=N": N load-start-test-unload cycles instead of one pass
  BOOLEAN HostileNvram;        // "hostile-nvram": hostile variable cases instead of one pass
#endif
} RUNNER_CONFIG;

#define RUNNER_TEXT_CHARS TS_TEXT_CHARS

// What the pass learnt about one controller, kept past the module's unload
// for the results file.
typedef struct {
  EFI_HANDLE Controller;
  UINT32 Number;
  BOOLEAN Chosen;
  BOOLEAN HasPciId;
  UINT16 VendorId;
  UINT16 DeviceId;
  CHAR16 Location[RUNNER_LOCATION_CHARS];
  CHAR16 Vendor[RUNNER_TEXT_CHARS];
  CHAR16 Model[RUNNER_TEXT_CHARS];
  CHAR16 Mac[RUNNER_TEXT_CHARS];
  CHAR16 Class[RUNNER_TEXT_CHARS];
} RUNNER_DEVICE;

// One test run of one round.
typedef struct {
  UINT32 Round;
  TS_RESULT Result;
} RUNNER_RUN;

// One runner check, kept for the results file.
typedef struct {
  BOOLEAN Passed;
  CHAR16 Name[32];
  CHAR16 Detail[RUNNER_LINE_CHARS / 2];
} RUNNER_CHECK_RECORD;

// Secure Boot state read from the firmware's global variables.
#define RUNNER_VARIABLE_ABSENT 0xFFu

typedef struct {
  EFI_HANDLE Image;
  EFI_HANDLE BootDevice;
  EFI_FILE_PROTOCOL *Root;  // boot volume root, NULL when it cannot be opened
  RUNNER_CONFIG Config;
  UINT32 Checks;
  UINT32 Failed;
  TEXT_LOG Transcript;  // every line said
  UINT8 SecureBoot;     // SecureBoot variable: 0, 1 or RUNNER_VARIABLE_ABSENT
  UINT8 SetupMode;      // SetupMode variable, likewise
  const CHAR16 *ModuleState;  // started, entry-failed, load-failed, already-loaded
  EFI_STATUS ModuleStatus;
  RUNNER_DEVICE *Devices;  // pool array
  UINT32 DeviceCount;
  RUNNER_RUN *Runs;  // pool array
  UINT32 RunCount;
  UINT32 RunCapacity;
  UINT32 Rounds;  // rounds begun
  RUNNER_CHECK_RECORD *CheckRecords;  // pool array, one per check kept
  UINT32 CheckRecordCount;
  UINT32 CheckRecordCapacity;
} RUNNER;

extern RUNNER gRunner;
// The framework's protocol GUIDs the runner looks for, as its own variables.
extern EFI_GUID gRunnerModuleProtocolGuid;
extern EFI_GUID gRunnerPropertyProtocolGuid;

EFI_STATUS EFIAPI RunnerEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Output (runner_output.cpp) -----------------------------------------------
VOID EFIAPI RunnerSay(const CHAR8 *Format, ...);
VOID EFIAPI RunnerCheck(BOOLEAN Passed, const CHAR8 *Name, const CHAR8 *Format, ...);
VOID RunnerWidestConsoleMode(VOID);
EFI_STATUS RunnerOpenRoot(VOID);
EFI_STATUS RunnerReadFile(const CHAR16 *Name, CHAR8 *Buffer, UINTN *Size);
EFI_STATUS RunnerReadEntry(const CHAR16 *Name, CHAR8 *Buffer, UINTN *Size, BOOLEAN *Directory);
VOID RunnerDeleteFile(const CHAR16 *Name);
EFI_STATUS RunnerWriteFile(const CHAR16 *Name, const CHAR16 *First, UINTN FirstLength,
                           const CHAR16 *Second, UINTN SecondLength);
VOID RunnerFreeRecords(VOID);

// ---- Configuration (runner_config.cpp) ---------------------------------------
VOID RunnerParseConfig(const CHAR8 *Text, UINTN Size, RUNNER_CONFIG *Config);
VOID RunnerReadConfig(RUNNER_CONFIG *Config);
BOOLEAN RunnerChoosesTest(const RUNNER_CONFIG *Config, UINT32 TestId);
BOOLEAN RunnerChoosesController(const RUNNER_CONFIG *Config, const RUNNER_DEVICE *Device);

// ---- Secure Boot (runner_secure_boot.cpp) --------------------------------------
VOID RunnerShowSecureBoot(VOID);
VOID RunnerEnrollKeys(VOID);

// ---- Results as JSON (runner_json.cpp) ----------------------------------------
UINTN RunnerJsonEscape(CHAR16 *Out, UINTN OutChars, const CHAR16 *Text);
EFI_STATUS RunnerBuildJson(TEXT_LOG *Json);
VOID RunnerSaveJson(VOID);

// ---- Checks of the module (runner_checks.cpp) --------------------------------
VOID RunnerCheckModule(EFI_HANDLE Module);
VOID RunnerCheckGone(EFI_HANDLE Module, TS_CONTROL_PROTOCOL *Control, VOID *ImageBase,
                     UINTN ImageSize);
VOID RunnerCheckNoBindingOf(EFI_HANDLE Module);
VOID RunnerShowVariables(VOID);

// ---- Loading (runner_main.cpp) ---------------------------------------------------
EFI_STATUS RunnerLoadAndStart(const CHAR16 *File, EFI_HANDLE *Image, BOOLEAN *Loaded);
EFI_HANDLE RunnerFindRunningModule(VOID);
BOOLEAN RunnerStartModule(EFI_HANDLE *Module, BOOLEAN *Loaded);
TS_CONTROL_PROTOCOL *RunnerControl(VOID);

#ifdef RUNNER_TEST_MACHINERY
// ---- Timings (runner_bench.cpp) -------------------------------------------------
UINT64 RunnerTicks(VOID);
VOID RunnerBenchDevicePaths(VOID);
VOID RunnerBenchSay(const CHAR16 *What, UINT64 Ticks, UINT32 Count);
VOID RunnerBenchStackPaint(VOID);
VOID RunnerBenchStackSay(const CHAR16 *What);
VOID RunnerBenchStack(TS_CONTROL_PROTOCOL *Control);

// ---- Hostile values (runner_nvram.cpp) and the soak (runner_soak.cpp) -----------
VOID RunnerPlantHostileVariables(const RUNNER_CONFIG *Config);
VOID RunnerHostileNvram(VOID);
VOID RunnerSoak(UINT32 Cycles);
#endif

// ---- The pass (runner_pass.cpp) ------------------------------------------------
VOID RunnerConnectAll(VOID);
VOID RunnerRunPass(TS_CONTROL_PROTOCOL *Control);

EFI_END_DECLS
