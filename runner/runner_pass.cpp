// The diagnostic pass as the runner drives it: connect every controller,
// have the stand-in run every selected test, and say the devices and the
// results in a fixed form, one record per line, fields separated by "|"; the
// last field may itself hold "|" (device path text writes Pci(1C|0)):
//   DIAG|DEVICE|number|vendor|model|mac-address|class|location
//   DIAG|RESULT|number|test id|PASS or FAIL or NONE|code|returned|test name|error text
#include "runner.h"

extern "C" {

// Connects every handle, recursively, with every driver.
VOID RunnerConnectAll(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBootServices->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    RunnerSay(u"DIAG|CONNECT|failed|%r", Status);
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    gBootServices->ConnectController(Handles[Index], NULL, NULL, TRUE);
  }
  gBootServices->FreePool(Handles);
  RunnerSay(u"DIAG|CONNECT|done|%d handles", Count);
}

// One property of a controller's device; "(none: status)" when the
// stand-in has none (a value cut to Chars characters is kept as it is).
static VOID RunnerProperty(TS_CONTROL_PROTOCOL *Control, EFI_HANDLE Controller,
                           const CHAR16 *Name, CHAR16 *Value, UINT32 Chars) {
  EFI_STATUS Status = Control->GetProperty(Controller, Name, Value, Chars);
  if (EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL) {
    FormatToBuffer(Value, Chars * sizeof(CHAR16), u"(none: %r)", Status);
  }
}

// Runs the pass and says every device with its properties and every result.
VOID RunnerRunPass(TS_CONTROL_PROTOCOL *Control) {
  UINT32 Runs = Control->RunPass();
  UINT32 Devices = Control->DeviceCount();
  RunnerSay(u"DIAG|PASS|devices=%d|runs=%d|announcements=%d", Devices, Runs,
            Control->AnnouncementCount());

  for (UINT32 Index = 0; Index < Devices; Index++) {
    EFI_HANDLE Controller = NULL;
    UINT32 Number = 0;
    if (EFI_ERROR(Control->GetDevice(Index, &Controller, &Number))) break;
    CHAR16 Location[256], Vendor[TS_TEXT_CHARS], Model[TS_TEXT_CHARS], Mac[TS_TEXT_CHARS],
        Class[TS_TEXT_CHARS];
    RunnerProperty(Control, Controller, u"location", Location, 256);
    RunnerProperty(Control, Controller, u"vendor", Vendor, TS_TEXT_CHARS);
    RunnerProperty(Control, Controller, u"model", Model, TS_TEXT_CHARS);
    RunnerProperty(Control, Controller, u"mac-address", Mac, TS_TEXT_CHARS);
    RunnerProperty(Control, Controller, u"class", Class, TS_TEXT_CHARS);
    RunnerSay(u"DIAG|DEVICE|%d|%s|%s|%s|%s|%s", Number, Vendor, Model, Mac, Class, Location);
  }

  UINT32 Results = Control->ResultCount();
  UINT32 Passed = 0, Failed = 0;
  for (UINT32 Index = 0; Index < Results; Index++) {
    TS_RESULT Result;
    if (EFI_ERROR(Control->GetResult(Index, &Result))) break;
    const CHAR16 *Verdict = u"NONE";
    if (Result.Flags & TS_RESULT_REPORTED) {
      Verdict = Result.Code == 0 ? u"PASS" : u"FAIL";
      if (Result.Code == 0) {
        Passed++;
      } else {
        Failed++;
      }
    }
    RunnerSay(u"DIAG|RESULT|%d|%d|%s|0x%08x|0x%08x|%s|%s", Result.DeviceNumber, Result.TestId,
              Verdict, Result.Code, Result.Returned, Result.TestName, Result.ErrorText);
  }
  RunnerSay(u"DIAG|SUMMARY|results=%d|passed=%d|failed=%d", Results, Passed, Failed);
}

}  // extern "C"
