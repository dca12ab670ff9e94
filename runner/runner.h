// The boot runner (BOOTIA32.EFI): loads the Ethernet controller test module
// from its own boot volume, checks what the module publishes, runs a whole
// diagnostic pass through the stand-in test-support driver, reports the
// results on the console and in a file on the boot volume, unloads the module
// and checks that nothing of it is left. It uses only efilib and include/
// (and the stand-in's control protocol header), never module or support code.
#pragma once
#include "efilib.h"
#include "test_module.h"
#include "../testsupport/ts_control.h"

EFI_BEGIN_DECLS

#define RUNNER_LINE_CHARS 640u

// Files on the boot volume.
#define RUNNER_MODULE_FILE u"\\EFI\\diags\\EthernetController.efi"
#define RUNNER_TESTSUPPORT_FILE u"\\EFI\\diags\\Runtime_Files\\EFI\\Drivers\\TestSupport.efi"
#define RUNNER_CONFIG_FILE u"\\EFI\\diags\\runner.cfg"
#define RUNNER_RESULTS_FILE u"\\diag-results.txt"

// Settings read from the configuration file (one word each).
typedef struct {
  BOOLEAN PreloadTestSupport;  // "preload-testsupport": start the stand-in before the module
  BOOLEAN NoShutdown;          // "no-shutdown": return to the firmware instead of powering off
  BOOLEAN KeepModule;          // "keep-module": do not unload the module at the end
} RUNNER_CONFIG;

typedef struct {
  EFI_HANDLE Image;
  EFI_HANDLE BootDevice;
  EFI_FILE_PROTOCOL *Root;  // boot volume root, NULL when it cannot be opened
  RUNNER_CONFIG Config;
  UINT32 Checks;
  UINT32 Failed;
  TEXT_LOG Transcript;  // every line said
} RUNNER;

extern RUNNER gRunner;

EFI_STATUS EFIAPI RunnerEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Output (runner_output.cpp) -----------------------------------------------
VOID RunnerSay(const CHAR16 *Format, ...);
VOID RunnerCheck(BOOLEAN Passed, const CHAR16 *Name, const CHAR16 *Format, ...);
VOID RunnerWidestConsoleMode(VOID);
EFI_STATUS RunnerOpenRoot(VOID);
EFI_STATUS RunnerReadFile(const CHAR16 *Name, CHAR8 *Buffer, UINTN *Size);
EFI_STATUS RunnerWriteFile(const CHAR16 *Name, const CHAR16 *First, UINTN FirstLength,
                           const CHAR16 *Second, UINTN SecondLength);
VOID RunnerReadConfig(RUNNER_CONFIG *Config);

// ---- Checks of the module (runner_checks.cpp) --------------------------------
VOID RunnerCheckModule(EFI_HANDLE Module);
VOID RunnerCheckGone(EFI_HANDLE Module, TS_CONTROL_PROTOCOL *Control, VOID *ImageBase,
                     UINTN ImageSize);
VOID RunnerCheckNoBindingOf(EFI_HANDLE Module);
VOID RunnerShowVariables(VOID);
UINTN RunnerCountHandles(EFI_GUID *Protocol);

// ---- The pass (runner_pass.cpp) ------------------------------------------------
VOID RunnerConnectAll(VOID);
VOID RunnerRunPass(TS_CONTROL_PROTOCOL *Control);

EFI_END_DECLS
