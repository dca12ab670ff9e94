// The diagnostic pass as the runner drives it: learn the stand-in's
// devices (the module's entry has connected its controllers), run the chosen
// tests on the chosen controllers for the chosen number of rounds, and say
// the devices and the results in a fixed form, one record per line, fields
// separated by "|"; the last field may itself hold "|" (device path text
// writes Pci(1C|0)):
//   DIAG|DEVICE|number|vendor|model|mac-address|class|location
//   DIAG|SKIP|number|reason                      a controller not chosen
//   DIAG|ROUND|round                             the results of that round follow
//   DIAG|RESULT|number|test id|PASS or FAIL or NONE|code|returned|test name|error text
//   DIAG|STOP|reason                             stop-on-failure ended the work
#include "runner.h"

extern "C" {

#define RUNNER_PCI_VENDOR_ID_OFFSET 0x00u

// Connects every handle, recursively, with every driver.
VOID RunnerConnectAll(VOID) {
  UINTN Count = 0;
  EFI_STATUS Status = ConnectControllers(NULL, NULL, TRUE, &Count);
  if (EFI_ERROR(Status)) {
    RunnerSay("DIAG|CONNECT|failed|%r", Status);
    return;
  }
  RunnerSay("DIAG|CONNECT|done|%d handles", Count);
}

// Reads one property of a controller's device into Value.
// "(none: status)" when the stand-in has none (a value cut to Chars
// characters is kept as it is).
static VOID RunnerProperty(TS_CONTROL_PROTOCOL *Control, EFI_HANDLE Controller,
                           const CHAR16 *Name, CHAR16 *Value, UINT32 Chars) {
  EFI_STATUS Status = Control->GetProperty(Controller, Name, Value, Chars);
  if (EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL) {
    FormatToBuffer(Value, Chars * sizeof(CHAR16), u"(none: %r)", Status);
  }
}

// Reads the controller's PCI vendor and device IDs through its PCI I/O.
// The protocol is looked at, not opened: the module holds it by driver.
static VOID RunnerPciId(RUNNER_DEVICE *Device) {
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  if (EFI_ERROR(gBootServices->HandleProtocol(Device->Controller, &gEfiPciIoProtocolGuid,
                                              (VOID **)&PciIo))) {
    return;
  }
  UINT16 Ids[2] = {0, 0};
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, RUNNER_PCI_VENDOR_ID_OFFSET, 2, Ids))) {
    return;
  }
  Device->HasPciId = TRUE;
  Device->VendorId = Ids[0];
  Device->DeviceId = Ids[1];
}

// Learns the stand-in's devices into gRunner.Devices and says each one.
static VOID RunnerLearnDevices(TS_CONTROL_PROTOCOL *Control) {
  UINT32 Count = Control->DeviceCount();
  if (Count == 0) return;
  gRunner.Devices = (RUNNER_DEVICE *)BootPoolAllocZero(Count * sizeof(RUNNER_DEVICE));
  if (gRunner.Devices == NULL) {
    RunnerSay("DIAG|PASS|no pool for %d devices|%r", Count, EFI_OUT_OF_RESOURCES);
    return;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    RUNNER_DEVICE *Device = &gRunner.Devices[gRunner.DeviceCount];
    if (EFI_ERROR(Control->GetDevice(Index, &Device->Controller, &Device->Number))) break;
    gRunner.DeviceCount++;
    RunnerProperty(Control, Device->Controller, u"location", Device->Location,
                   RUNNER_LOCATION_CHARS);
    RunnerProperty(Control, Device->Controller, u"vendor", Device->Vendor, RUNNER_TEXT_CHARS);
    RunnerProperty(Control, Device->Controller, u"model", Device->Model, RUNNER_TEXT_CHARS);
    RunnerProperty(Control, Device->Controller, u"mac-address", Device->Mac, RUNNER_TEXT_CHARS);
    RunnerProperty(Control, Device->Controller, u"class", Device->Class, RUNNER_TEXT_CHARS);
    RunnerPciId(Device);
    Device->Chosen = RunnerChoosesController(&gRunner.Config, Device);
    RunnerSay("DIAG|DEVICE|%d|%s|%s|%s|%s|%s", Device->Number, Device->Vendor, Device->Model,
              Device->Mac, Device->Class, Device->Location);
    if (!Device->Chosen) RunnerSay("DIAG|SKIP|%d|not chosen by controllers=", Device->Number);
  }
}

// Keeps one run for the results file. FALSE when no pool is left for it.
static BOOLEAN RunnerKeepRun(UINT32 Round, const TS_RESULT *Result) {
  if (gRunner.RunCount == gRunner.RunCapacity) {
    UINT32 Capacity = gRunner.RunCapacity == 0 ? 64 : gRunner.RunCapacity * 2;
    RUNNER_RUN *Grown = (RUNNER_RUN *)BootPoolRealloc(
        gRunner.Runs, gRunner.RunCapacity * sizeof(RUNNER_RUN), Capacity * sizeof(RUNNER_RUN));
    if (Grown == NULL) return FALSE;
    gRunner.Runs = Grown;
    gRunner.RunCapacity = Capacity;
  }
  gRunner.Runs[gRunner.RunCount].Round = Round;
  gRunner.Runs[gRunner.RunCount].Result = *Result;
  gRunner.RunCount++;
  return TRUE;
}

// Counts of one pass.
typedef struct {
  UINT32 Results;
  UINT32 Passed;
  UINT32 Failed;
  UINT32 Offered[RUNNER_MAX_TESTS];  // per tests= id: controllers that have it
} RUNNER_TALLY;

// Runs one test of one device and says its result. TRUE when the work goes on.
// It goes on when the test passed, or when failures do not stop it.
static BOOLEAN RunnerRunOne(TS_CONTROL_PROTOCOL *Control, const RUNNER_DEVICE *Device,
                            UINT32 TestId, UINT32 Round, RUNNER_TALLY *Tally) {
  UINT32 Index = 0;
  EFI_STATUS Status = Control->RunTest(Device->Controller, TestId, &Index);
  if (Status == EFI_UNSUPPORTED) return TRUE;  // the test's selector passes the device over
  TS_RESULT Result;
  if (!EFI_ERROR(Status)) Status = Control->GetResult(Index, &Result);
  if (EFI_ERROR(Status)) {
    RunnerSay("DIAG|RUN|%d|%d|not run|%r", Device->Number, TestId, Status);
    return TRUE;
  }
  const CHAR16 *Verdict = u"NONE";
  BOOLEAN Failed = TRUE;
  if (Result.Flags & TS_RESULT_REPORTED) {
    Verdict = Result.Code == 0 ? u"PASS" : u"FAIL";
    Failed = Result.Code != 0;
  }
  Tally->Results++;
  if (Failed) {
    Tally->Failed++;
  } else {
    Tally->Passed++;
  }
  // The returned value at its full width (on X64, 16 digits for an error status).
  RunnerSay("DIAG|RESULT|%d|%d|%s|0x%08x|0x%08" UINTN_FLAG "x|%s|%s", Result.DeviceNumber,
            Result.TestId, Verdict, Result.Code, Result.Returned, Result.TestName, Result.ErrorText);
  if (!RunnerKeepRun(Round, &Result)) {
    RunnerSay("DIAG|RUN|%d|%d|result not kept for the results file|%r", Device->Number, TestId,
              EFI_OUT_OF_RESOURCES);
  }
  if (Failed && gRunner.Config.StopOnFailure) {
    RunnerSay("DIAG|STOP|first failure: controller #%d, test %d, round %d", Device->Number,
              TestId, Round);
    return FALSE;
  }
  return TRUE;
}

// Runs the chosen tests of one device in table order. FALSE when the work stops.
static BOOLEAN RunnerRunDevice(TS_CONTROL_PROTOCOL *Control, const RUNNER_DEVICE *Device,
                               UINT32 Round, RUNNER_TALLY *Tally) {
  UINT32 TestId = 0;
  for (UINT32 Row = 0; !EFI_ERROR(Control->GetTest(Device->Controller, Row, &TestId)); Row++) {
    if (!RunnerChoosesTest(&gRunner.Config, TestId)) continue;
    if (Round == 1) {
      for (UINT32 Index = 0; Index < gRunner.Config.TestCount; Index++) {
        if (gRunner.Config.Tests[Index] == TestId) Tally->Offered[Index]++;
      }
    }
    if (!RunnerRunOne(Control, Device, TestId, Round, Tally)) return FALSE;
  }
  return TRUE;
}

// Runs the pass and says every device with its properties and every result.
// With "bench", the time of the first round is said too, with the number of
// controllers it covered.
VOID RunnerRunPass(TS_CONTROL_PROTOCOL *Control) {
  if (Control->Revision < TS_CONTROL_REVISION) {
    RunnerCheck(FALSE, "test-support-revision", "0x%08x, the runner needs 0x%08x",
                Control->Revision, TS_CONTROL_REVISION);
    return;
  }
  RunnerSay("DIAG|PASS|devices=%d|announcements=%d|rounds=%d", Control->DeviceCount(),
            Control->AnnouncementCount(), gRunner.Config.Repeat);
  RunnerLearnDevices(Control);

  RUNNER_TALLY Tally;
  ByteZero(&Tally, sizeof(Tally));
  BOOLEAN Going = TRUE;
  for (UINT32 Round = 1; Going && Round <= gRunner.Config.Repeat; Round++) {
    gRunner.Rounds = Round;
    RunnerSay("DIAG|ROUND|%d", Round);
#ifdef RUNNER_TEST_MACHINERY
    UINT64 Ticks = RunnerTicks();
    UINT32 Devices = 0;
#endif
    for (UINT32 Index = 0; Going && Index < gRunner.DeviceCount; Index++) {
      if (gRunner.Devices[Index].Chosen) {
        Going = RunnerRunDevice(Control, &gRunner.Devices[Index], Round, &Tally);
#ifdef RUNNER_TEST_MACHINERY
        Devices++;
#endif
      }
    }
#ifdef RUNNER_TEST_MACHINERY
    if (Round == 1 && gRunner.Config.Bench) {
      RunnerBenchSay(u"tests-per-controller", RunnerTicks() - Ticks, Devices);
    }
#endif
  }
  // Said once the first round went through every controller: an id that
  // no chosen controller offers is most likely a typing error.
  if (Going || gRunner.Rounds > 1) {
    for (UINT32 Index = 0; Index < gRunner.Config.TestCount; Index++) {
      if (Tally.Offered[Index] == 0) {
        RunnerSay("DIAG|CONFIG|tests|no chosen controller offers test %d",
                  gRunner.Config.Tests[Index]);
      }
    }
  }
  RunnerSay("DIAG|SUMMARY|results=%d|passed=%d|failed=%d|rounds=%d", Tally.Results,
            Tally.Passed, Tally.Failed, gRunner.Rounds);
}

}  // extern "C"
