// Registered test tables, test selection by device properties, the run
// pass and the results it collects.
#include "testsupport.h"

extern "C" {

// The registration of Controller, or NULL.
TS_REGISTRATION *TsFindRegistration(EFI_HANDLE Controller) {
  for (TS_REGISTRATION *Entry = gTsState.Registrations; Entry != NULL; Entry = Entry->Next) {
    if (Entry->Controller == Controller) return Entry;
  }
  return NULL;
}

// RegisterTests slot: records the module's tables for *Controller; returns the status.
// It hands out the context the tests will be called with. A second
// registration for the same controller replaces the tables and keeps the
// context, whose controller field the module fills in again.
EFI_STATUS EFIAPI TsRegisterTests(EFI_HANDLE *Controller, TEST_ENTRY *Tests, UINT32 TestCount,
                                  TEST_ERROR_ENTRY *Errors, UINT32 ErrorCount,
                                  TEST_CONTEXT **Context) {
  if (Controller == NULL || *Controller == NULL || Tests == NULL || TestCount == 0 ||
      TestCount > TS_MAX_TESTS || (Errors == NULL && ErrorCount != 0) ||
      ErrorCount > TS_MAX_TESTS || Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TS_REGISTRATION *Entry = TsFindRegistration(*Controller);
  if (Entry == NULL) {
    Entry = (TS_REGISTRATION *)BootPoolAllocZero(sizeof(TS_REGISTRATION));
    if (Entry == NULL) return EFI_OUT_OF_RESOURCES;
    Entry->Signature = TS_REGISTRATION_SIGNATURE;
    Entry->Controller = *Controller;
    TS_REGISTRATION **Link = &gTsState.Registrations;
    while (*Link != NULL) Link = &(*Link)->Next;
    *Link = Entry;
  }
  Entry->Tests = Tests;
  Entry->TestCount = TestCount;
  Entry->Errors = Errors;
  Entry->ErrorCount = ErrorCount;
  ByteZero(&Entry->Context, sizeof(Entry->Context));
  *Context = &Entry->Context;
  TsControllerNumber(*Controller);
  return EFI_SUCCESS;
}

// UnregisterTests slot: forgets the controller's tables and frees its context.
// An unknown controller (a second call) is ignored.
VOID EFIAPI TsUnregisterTests(EFI_HANDLE Controller) {
  TS_REGISTRATION **Link = &gTsState.Registrations;
  while (*Link != NULL && (*Link)->Controller != Controller) Link = &(*Link)->Next;
  TS_REGISTRATION *Entry = *Link;
  if (Entry == NULL) return;
  *Link = Entry->Next;
  Entry->Signature = 0;
  gBootServices->FreePool(Entry);
}

// Copies the text of Code in the controller's error table into Text.
// "" for 0, "(unknown code)" for a code the table does not list.
static VOID TsErrorText(TS_REGISTRATION *Entry, UINT32 Code, CHAR16 *Text) {
  Text[0] = 0;
  if (Code == 0) return;
  if (Entry != NULL) {
    for (UINT32 Index = 0; Index < Entry->ErrorCount; Index++) {
      if (Entry->Errors[Index].Code == Code) {
        TsBoundedCopy(Text, TS_TEXT_CHARS, Entry->Errors[Index].Text);
        return;
      }
    }
  }
  TsBoundedCopy(Text, TS_TEXT_CHARS, u"(unknown code)");
}

// Appends a zeroed result record. Returns its index, or (UINT32)-1 when pool is out.
// The records are a ring of TS_RESULT_RING, taken whole at the first one:
// when it is full the oldest record goes and the others move down one index.
static UINT32 TsNewResult(VOID) {
  if (gTsState.ResultCapacity == 0) {
    TS_RESULT *Ring = (TS_RESULT *)BootPoolAlloc(TS_RESULT_RING * sizeof(TS_RESULT));
    if (Ring == NULL) return (UINT32)-1;
    gTsState.Results = Ring;
    gTsState.ResultCapacity = TS_RESULT_RING;
  }
  if (gTsState.ResultCount == gTsState.ResultCapacity) {
    // The record of a running test stays: the oldest other one goes.
    UINT32 Drop = gTsState.Running && gTsState.RunningResult == 0 ? 1 : 0;
    ByteCopy(gTsState.Results + Drop, gTsState.Results + Drop + 1,
             (gTsState.ResultCount - Drop - 1) * sizeof(TS_RESULT));
    gTsState.ResultCount--;
    if (gTsState.Running && gTsState.RunningResult > Drop) gTsState.RunningResult--;
  }
  TS_RESULT *Result = &gTsState.Results[gTsState.ResultCount];
  ByteZero(Result, sizeof(*Result));
  return gTsState.ResultCount++;
}

// ReportResult slot: records (controller, test, code, error text).
// During a run pass the record of the running test is completed; otherwise
// a record of its own is added.
VOID EFIAPI TsReportResult(EFI_HANDLE Controller, UINT32 TestId, UINT32 Code) {
  TS_REGISTRATION *Entry = TsFindRegistration(Controller);
  UINT32 Index = (UINT32)-1;
  if (gTsState.Running) {
    TS_RESULT *Current = &gTsState.Results[gTsState.RunningResult];
    if (Current->Controller == Controller && Current->TestId == TestId &&
        (Current->Flags & TS_RESULT_REPORTED) == 0) {
      Index = gTsState.RunningResult;
    }
  }
  if (Index == (UINT32)-1) {
    Index = TsNewResult();
    if (Index == (UINT32)-1) {
      TsLogLine(u"TS: result of test %d not kept: out of resources", TestId);
      return;
    }
    TS_RESULT *Result = &gTsState.Results[Index];
    Result->Controller = Controller;
    Result->DeviceNumber = TsControllerNumber(Controller);
    Result->TestId = TestId;
    if (Entry != NULL) {
      for (UINT32 Row = 0; Row < Entry->TestCount; Row++) {
        if (Entry->Tests[Row].Id == TestId) {
          TsBoundedCopy(Result->TestName, TS_TEXT_CHARS, Entry->Tests[Row].Name);
        }
      }
    }
  }
  TS_RESULT *Result = &gTsState.Results[Index];
  Result->Code = Code;
  Result->Flags |= TS_RESULT_REPORTED;
  TsErrorText(Entry, Code, Result->ErrorText);
  TsLogLine(u"TS: result #%d test %d: %s 0x%08x %s", Result->DeviceNumber, TestId,
            Code == 0 ? u"PASS" : u"FAIL", Code, Result->ErrorText);
}

// Matches a selector clause `(name="value")` against Device; returns 1, 0 or -1.
// 1 when Device has that value for that name, 0 when not, -1 when the text
// is not of this form (or its name or value would not fit TS_MAX_NAME_CHARS
// or TS_MAX_VALUE_CHARS with a terminator). Names and values are compared
// exactly; the value where it stands in the selector, so that no copy of it
// sits on the stack while a test runs its selector.
INTN TsSelectorMatches(const CHAR16 *Selector, const TS_DEVICE *Device) {
  CHAR16 Name[TS_MAX_NAME_CHARS];
  if (Selector == NULL) return -1;
  const CHAR16 *At = Selector;
  if (*At++ != u'(') return -1;

  UINTN Length = 0;
  while (*At != 0 && *At != u'=' && *At != u'"' && *At != u'(' && *At != u')') {
    if (Length + 1 == TS_MAX_NAME_CHARS) return -1;
    Name[Length++] = *At++;
  }
  Name[Length] = 0;
  if (Length == 0 || *At++ != u'=' || *At++ != u'"') return -1;

  const CHAR16 *Value = At;
  Length = 0;
  while (*At != 0 && *At != u'"') {
    if (Length + 1 == TS_MAX_VALUE_CHARS) return -1;
    At++;
    Length++;
  }
  if (*At++ != u'"' || *At++ != u')' || *At != 0) return -1;

  const CHAR16 *Stored = TsFindProperty(Device, Name);
  if (Stored == NULL) return 0;
  // The value's characters hold no terminator, so a shorter stored text
  // differs within them.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Stored[Index] != Value[Index]) return 0;
  }
  return Stored[Length] == 0 ? 1 : 0;
}

// Runs row Row of a registration on its device; returns the status.
// It leaves one result record (completed by the test's ReportResult), whose
// index goes to *Index. EFI_UNSUPPORTED when the test's selector does not
// choose the device or is of a form we do not read (logged),
// EFI_OUT_OF_RESOURCES when no record could be kept.
static EFI_STATUS TsRunRow(TS_REGISTRATION *Entry, TS_DEVICE *Device, UINT32 Row,
                           UINT32 *Index) {
  UINT32 Number = TsControllerNumber(Entry->Controller);
  TEST_ENTRY *Test = &Entry->Tests[Row];
  INTN Selected = TsSelectorMatches(Test->Selector, Device);
  if (Selected < 0) {
    TsLogLine(u"TS: #%d test %d: selector not understood, test not run: %s", Number, Test->Id,
              Test->Selector == NULL ? u"(none)" : Test->Selector);
    return EFI_UNSUPPORTED;
  }
  if (Selected == 0 || Test->Run == NULL) return EFI_UNSUPPORTED;

  UINT32 At = TsNewResult();
  if (At == (UINT32)-1) {
    TsLogLine(u"TS: #%d test %d not run: out of resources", Number, Test->Id);
    return EFI_OUT_OF_RESOURCES;
  }
  TS_RESULT *Result = &gTsState.Results[At];
  Result->Controller = Entry->Controller;
  Result->DeviceNumber = Number;
  Result->TestId = Test->Id;
  Result->Flags = TS_RESULT_RAN;
  TsBoundedCopy(Result->TestName, TS_TEXT_CHARS, Test->Name);
  TsLogLine(u"TS: #%d run test %d: %s", Number, Test->Id, Result->TestName);

  gTsState.Running = TRUE;
  gTsState.RunningResult = At;
  UINTN Returned = Test->Run(&Entry->Context);
  gTsState.Running = FALSE;
  // Results the test added itself may have moved its record down the ring.
  At = gTsState.RunningResult;
  Result = &gTsState.Results[At];
  Result->Returned = Returned;
  if ((Result->Flags & TS_RESULT_REPORTED) == 0) {
    TsLogLine(u"TS: #%d test %d returned 0x%08" UINTN_FLAG "x without a result", Number, Test->Id,
              Returned);
  }
  *Index = At;
  return EFI_SUCCESS;
}

// Runs every registered test its device qualifies for; returns the tests called.
// A device qualifies when its properties satisfy the test's selector; the
// order is registration and table order.
UINT32 TsRunPass(VOID) {
  UINT32 Runs = 0;
  for (TS_REGISTRATION *Entry = gTsState.Registrations; Entry != NULL; Entry = Entry->Next) {
    TS_DEVICE *Device = TsFindDevice(Entry->Controller);
    if (Device == NULL) {
      TsLogLine(u"TS: #%d has tests but no device instance: skipped",
                TsControllerNumber(Entry->Controller));
      continue;
    }
    for (UINT32 Row = 0; Row < Entry->TestCount; Row++) {
      UINT32 Index = 0;
      if (!EFI_ERROR(TsRunRow(Entry, Device, Row, &Index))) Runs++;
    }
  }
  return Runs;
}

// The id of row Row of the test table registered for Controller.
EFI_STATUS TsGetTest(EFI_HANDLE Controller, UINT32 Row, UINT32 *TestId) {
  if (TestId == NULL) return EFI_INVALID_PARAMETER;
  TS_REGISTRATION *Entry = TsFindRegistration(Controller);
  if (Entry == NULL || Row >= Entry->TestCount) return EFI_NOT_FOUND;
  *TestId = Entry->Tests[Row].Id;
  return EFI_SUCCESS;
}

// Runs test TestId of Controller's table once, as a run pass would; returns the status.
// *Index receives its result record. EFI_NOT_FOUND when the controller has
// no device instance, no table or no such test; otherwise as TsRunRow.
EFI_STATUS TsRunTest(EFI_HANDLE Controller, UINT32 TestId, UINT32 *Index) {
  if (Index == NULL) return EFI_INVALID_PARAMETER;
  TS_REGISTRATION *Entry = TsFindRegistration(Controller);
  TS_DEVICE *Device = TsFindDevice(Controller);
  if (Entry == NULL || Device == NULL) return EFI_NOT_FOUND;
  for (UINT32 Row = 0; Row < Entry->TestCount; Row++) {
    if (Entry->Tests[Row].Id == TestId) return TsRunRow(Entry, Device, Row, Index);
  }
  return EFI_NOT_FOUND;
}

}  // extern "C"
