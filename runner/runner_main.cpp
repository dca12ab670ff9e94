// Entry point of the boot runner: the whole diagnostic pass from loading the
// module to the end marker. Every step says what happened; a module that
// fails to load or to start is reported and the pass still runs to its end.
#include "runner.h"

extern "C" {

#define RUNNER_RESET_SHUTDOWN 2u

// Loads and starts an image file of the boot volume; returns the load's or start's status.
// *Image receives the handle when the load succeeded (also when the start
// then failed). An image the firmware's signature check refused is said
// plainly; when the firmware kept it loaded anyway (it hands out a handle
// with EFI_SECURITY_VIOLATION when its policy defers the decision), it is
// unloaded here, since it must not be started.
EFI_STATUS RunnerLoadAndStart(const CHAR16 *File, EFI_HANDLE *Image, BOOLEAN *Loaded) {
  *Image = NULL;
  *Loaded = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(gRunner.BootDevice, File);
  if (Path == NULL) return EFI_OUT_OF_RESOURCES;
#ifdef RUNNER_TEST_MACHINERY
  // make bench compares the firmware's own load of a file from the volume,
  // which the entry makes again for the stand-in, with the entry's stack.
  RunnerBenchStackPaint();
#endif
  EFI_STATUS Status = gBootServices->LoadImage(FALSE, gRunner.Image, Path, NULL, 0, Image);
#ifdef RUNNER_TEST_MACHINERY
  RunnerBenchStackSay(u"image-load");
#endif
  gBootServices->FreePool(Path);
  if (Status == EFI_SECURITY_VIOLATION || Status == EFI_ACCESS_DENIED) {
    RunnerSay("DIAG|NOTE|Secure Boot refused %s (%r): it is not signed with a key the "
              "firmware trusts", File, Status);
    if (*Image != NULL) {
      EFI_STATUS Unload = gBootServices->UnloadImage(*Image);
      RunnerSay("DIAG|NOTE|refused image unloaded|%r", Unload);
    }
    *Image = NULL;
  }
  if (EFI_ERROR(Status)) return Status;
  *Loaded = TRUE;
#ifdef RUNNER_TEST_MACHINERY
  // make bench measures the entry's stack from here, after the file's load.
  RunnerBenchStackPaint();
#endif
  return gBootServices->StartImage(*Image, NULL, NULL);
}

// Locates the stand-in's control protocol (NULL when the stand-in is absent).
TS_CONTROL_PROTOCOL *RunnerControl(VOID) {
  TS_CONTROL_PROTOCOL *Control = NULL;
  EFI_STATUS Status =
      gBootServices->LocateProtocol((EFI_GUID *)&kTsControlProtocolGuid, NULL, (VOID **)&Control);
  return EFI_ERROR(Status) ? NULL : Control;
}

// Writes the transcript and the stand-in's log to the results file.
static VOID RunnerSaveResults(TS_CONTROL_PROTOCOL *Control) {
  const CHAR16 *Log = u"";
  UINTN LogLength = 0;
  if (Control != NULL) Control->GetLog(&Log, &LogLength);
  RunnerSay("DIAG|FILE|%s|%d runner characters, %d log characters", RUNNER_RESULTS_FILE,
            gRunner.Transcript.Length, LogLength);
  static const CHAR16 kLogHeader[] = u"---- test-support log ----\r\n";
  // The header belongs to the log part so the file reads in two sections.
  CHAR16 *Second = (CHAR16 *)BootPoolAlloc((LogLength + WideLength(kLogHeader) + 1) * sizeof(CHAR16));
  EFI_STATUS Status;
  if (Second == NULL) {
    Status = RunnerWriteFile(RUNNER_RESULTS_FILE, gRunner.Transcript.Text, gRunner.Transcript.Length,
                             Log, LogLength);
  } else {
    UINTN HeaderLength = WideLength(kLogHeader);
    ByteCopy(Second, kLogHeader, HeaderLength * sizeof(CHAR16));
    ByteCopy(Second + HeaderLength, Log, LogLength * sizeof(CHAR16));
    Status = RunnerWriteFile(RUNNER_RESULTS_FILE, gRunner.Transcript.Text, gRunner.Transcript.Length,
                             Second, HeaderLength + LogLength);
    gBootServices->FreePool(Second);
  }
  RunnerSay("DIAG|FILE|written|%r", Status);
}

// Ends a run. Returns EFI_SUCCESS when every check passed.
// The results files, the end marker, and the power-off unless the
// configuration keeps the machine running.
static EFI_STATUS RunnerFinish(TS_CONTROL_PROTOCOL *Control) {
  RunnerSaveJson();
  RunnerSaveResults(Control);
  RunnerFreeRecords();
  RunnerSay("DIAG|DONE|%s|checks=%d|failed=%d", gRunner.Failed == 0 ? u"PASS" : u"FAIL",
            gRunner.Checks, gRunner.Failed);
  if (gRunner.Root != NULL) gRunner.Root->Close(gRunner.Root);
  TextLogFree(&gRunner.Transcript);

  if (!gRunner.Config.NoShutdown) {
    gRuntimeServices->ResetSystem(RUNNER_RESET_SHUTDOWN, EFI_SUCCESS, 0, NULL);
  }
  return gRunner.Failed == 0 ? EFI_SUCCESS : EFI_ABORTED;
}

// Sets the runner up; fails only when its own loaded image cannot be read.
// Globals, console, the boot device and its volume, the configuration, the
// Secure Boot state and key enrolment.
static EFI_STATUS RunnerSetUp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeGlobals(ImageHandle, SystemTable);
  ByteZero(&gRunner, sizeof(gRunner));
  gRunner.Image = ImageHandle;
  gBootServices->SetWatchdogTimer(0, 0, 0, NULL);
  RunnerWidestConsoleMode();
  RunnerSay("DIAG|START|diagnostic runner");
#if defined(EFI_ARCH_X64)
  // The X64 results name their architecture; the IA32 ones stay as they were.
  RunnerSay("DIAG|ARCH|x64");
#endif

  EFI_LOADED_IMAGE_PROTOCOL *Self = NULL;
  EFI_STATUS Status =
      gBootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Self);
  if (EFI_ERROR(Status)) {
    RunnerSay("DIAG|DONE|FAIL|no loaded image: %r", Status);
    return Status;
  }
  gRunner.BootDevice = Self->DeviceHandle;
  CHAR16 Text[256];
  Text[0] = 0;
  EFI_DEVICE_PATH_PROTOCOL *BootPath = HandleDevicePath(gRunner.BootDevice);
  if (BootPath != NULL) FormatDevicePath(BootPath, Text, sizeof(Text));
  RunnerSay("DIAG|BOOT|%s", BootPath != NULL ? Text : u"(no device path)");

  Status = RunnerOpenRoot();
  if (EFI_ERROR(Status)) RunnerSay("DIAG|BOOT|volume not opened|%r", Status);
  RunnerReadConfig(&gRunner.Config);
  RunnerShowSecureBoot();
  RunnerEnrollKeys();
  return EFI_SUCCESS;
}

// Returns the image handle of a copy of the module that runs already, or NULL.
// Such a copy was loaded from a shell before the runner was started, for
// example: a handle with TEST_MODULE_PROTOCOL whose descriptor, right
// before the interface, carries the module's signature.
EFI_HANDLE RunnerFindRunningModule(VOID) {
  return FindAnnouncedModule(&gRunnerModuleProtocolGuid, TEST_MODULE_SIGNATURE, NULL);
}

// Loads and starts the module and records its state. TRUE when it started.
// The module brings the stand-in in by itself when that is not running yet;
// its status is recorded as well. *Module is its handle once loaded;
// *Loaded says whether it was. A copy that runs already is used as it is,
// with the test-support driver it runs with: the module refuses a second
// copy. Its state is then "already-loaded", *Loaded stays FALSE, and the
// runner leaves it loaded.
BOOLEAN RunnerStartModule(EFI_HANDLE *Module, BOOLEAN *Loaded) {
  *Loaded = FALSE;
  *Module = RunnerFindRunningModule();
  if (*Module != NULL) {
    gRunner.ModuleState = u"already-loaded";
    gRunner.ModuleStatus = EFI_SUCCESS;
    RunnerSay("DIAG|MODULE|%s|%r", gRunner.ModuleState, gRunner.ModuleStatus);
    RunnerSay("DIAG|NOTE|the module was running before the runner: the pass uses it and the "
              "test-support driver it runs with, and leaves it loaded");
    return TRUE;
  }
#ifdef RUNNER_TEST_MACHINERY
  UINT64 Ticks = RunnerTicks();
#endif
  EFI_STATUS Status = RunnerLoadAndStart(RUNNER_MODULE_FILE, Module, Loaded);
#ifdef RUNNER_TEST_MACHINERY
  RunnerBenchStackSay(u"module-entry");
  if (gRunner.Config.Bench) RunnerBenchSay(u"module-entry", RunnerTicks() - Ticks, 1);
#endif
  gRunner.ModuleStatus = Status;
  BOOLEAN Announced = FALSE;
  if (!*Loaded) {
    gRunner.ModuleState = u"load-failed";
  } else if (EFI_ERROR(Status)) {
    gRunner.ModuleState = u"entry-failed";
  } else {
    gRunner.ModuleState = u"started";
    Announced = TRUE;
  }
  RunnerSay("DIAG|MODULE|%s|%r", gRunner.ModuleState, Status);
  return Announced;
}

// Checks what a started module announced; *Base and *Size receive its image.
// So that its unload can be checked to leave nothing that points into it.
static VOID RunnerInspectModule(EFI_HANDLE Module, VOID **Base, UINTN *Size) {
  *Base = NULL;
  *Size = 0;
  RunnerCheckModule(Module);
  EFI_LOADED_IMAGE_PROTOCOL *ModuleImage = NULL;
  if (!EFI_ERROR(gBootServices->HandleProtocol(Module, &gEfiLoadedImageProtocolGuid,
                                               (VOID **)&ModuleImage))) {
    *Base = ModuleImage->ImageBase;
    *Size = (UINTN)ModuleImage->ImageSize;
    RunnerSay("DIAG|MODULE|image|%08" UINTN_FLAG "x|%d bytes", (UINTN)*Base, *Size);
  }
}

// The runner's entry (see the file comment). Returns EFI_SUCCESS when every check passed.
// That is when the configuration keeps the machine running.
EFI_STATUS EFIAPI RunnerEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = RunnerSetUp(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;

  if (gRunner.Config.PreloadTestSupport) {
    EFI_HANDLE Support = NULL;
    BOOLEAN Loaded = FALSE;
    Status = RunnerLoadAndStart(RUNNER_TESTSUPPORT_FILE, &Support, &Loaded);
    RunnerCheck(!EFI_ERROR(Status), "preload-testsupport", "%r", Status);
  }

#ifdef RUNNER_TEST_MACHINERY
  RunnerPlantHostileVariables(&gRunner.Config);
  if (gRunner.Config.Soak != 0) {
    RunnerSoak(gRunner.Config.Soak);
    return RunnerFinish(RunnerControl());
  }
  if (gRunner.Config.HostileNvram) {
    RunnerHostileNvram();
    return RunnerFinish(RunnerControl());
  }
#endif

  EFI_HANDLE Module = NULL;
  BOOLEAN Loaded = FALSE;
  BOOLEAN Announced = RunnerStartModule(&Module, &Loaded);

  // A started module has connected its controllers itself. Without one the
  // runner connects every controller: after a failed entry that proves
  // that nothing of the freed module is called, and the platform goes on.
  if (!Announced) RunnerConnectAll();
  if (Loaded && !Announced) RunnerCheckNoBindingOf(Module);
#ifdef RUNNER_TEST_MACHINERY
  // What a connect of all costs with the pass's NICs (the firmware's drivers
  // against every handle), said for make bench.
  if (Announced && gRunner.Config.Bench) {
    UINT64 Ticks = RunnerTicks();
    RunnerBenchStackPaint();
    RunnerConnectAll();
    RunnerBenchStackSay(u"connect-all");
    RunnerBenchSay(u"connect-all", RunnerTicks() - Ticks, 1);
  }
#endif

  VOID *ImageBase = NULL;
  UINTN ImageSize = 0;
  if (Announced) RunnerInspectModule(Module, &ImageBase, &ImageSize);
  RunnerShowVariables();

  TS_CONTROL_PROTOCOL *Control = RunnerControl();
  if (Control == NULL) {
    RunnerSay("DIAG|PASS|no test-support driver");
  } else {
    RunnerRunPass(Control);
  }
#ifdef RUNNER_TEST_MACHINERY
  if (gRunner.Config.Bench) {
    RunnerBenchDevicePaths();
    if (Control != NULL) RunnerBenchStack(Control);
  }
#endif

  // Only a module the runner loaded is unloaded by it.
  if (Announced && Loaded && !gRunner.Config.KeepModule) {
    Status = gBootServices->UnloadImage(Module);
    RunnerCheck(!EFI_ERROR(Status), "unload", "UnloadImage: %r", Status);
    if (!EFI_ERROR(Status)) RunnerCheckGone(Module, Control, ImageBase, ImageSize);
  }

  return RunnerFinish(Control);
}

}  // extern "C"
