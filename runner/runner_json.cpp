// The results as JSON, \diag-results.json (\diag-results-x64.json from the
// X64 runner, which names its architecture in an "arch" key) on the boot
// volume, for scripts:
// the firmware, the Secure Boot state, the module's state, every controller
// with its properties and every test run with its round, and the runner's
// checks. Text is written as ASCII: quotes, backslashes, control characters
// and everything above 0x7E are escaped, so the file is valid whatever the
// module or the firmware put in a property.
#include "runner.h"

extern "C" {

#define RUNNER_JSON_LINE_CHARS 4096u

// Writes Text as the inside of a JSON string into Out; returns the characters written.
// Out has OutChars characters with the terminator. An escape is never cut:
// when the room ends, the text ends before the character that does not fit.
UINTN RunnerJsonEscape(CHAR16 *Out, UINTN OutChars, const CHAR16 *Text) {
  UINTN Used = 0;
  if (OutChars == 0) return 0;
  for (; *Text != 0; Text++) {
    CHAR16 Char = *Text;
    CHAR16 Piece[7];
    UINTN Length = 0;
    if (Char == u'"' || Char == u'\\') {
      Piece[0] = u'\\';
      Piece[1] = Char;
      Length = 2;
    } else if (Char < 0x20 || Char > 0x7E) {
      Piece[0] = u'\\';
      Piece[1] = u'u';
      for (UINTN Digit = 0; Digit < 4; Digit++) {
        Piece[2 + Digit] = NibbleToHexChar((UINT8)((Char >> (12 - 4 * Digit)) & 0xF));
      }
      Length = 6;
    } else {
      Piece[0] = Char;
      Length = 1;
    }
    if (Used + Length + 1 > OutChars) break;
    ByteCopy(Out + Used, Piece, Length * sizeof(CHAR16));
    Used += Length;
  }
  Out[Used] = 0;
  return Used;
}

// One document being built: its lines, and whether a line was lost.
typedef struct {
  TEXT_LOG *Text;
  BOOLEAN Lost;
} RUNNER_JSON;

// Appends one formatted line (the format holds no line end).
static VOID EFIAPI RunnerJsonLine(RUNNER_JSON *Json, const CHAR16 *Format, ...) {
  static CHAR16 Line[RUNNER_JSON_LINE_CHARS];
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = FormatVa(Line, sizeof(Line), Format, Args);
  VA_END(Args);
  // A line the engine had to cut would not be valid JSON any more.
  if (Count >= RUNNER_JSON_LINE_CHARS) Json->Lost = TRUE;
  if (!TextLogAppendLine(Json->Text, Line, Count - 1)) Json->Lost = TRUE;
}

// The escaped forms of a few texts at once, for one line.
typedef struct {
  CHAR16 Text[5][RUNNER_LOCATION_CHARS * 6];
} RUNNER_JSON_TEXTS;

#if defined(EFI_ARCH_X64)
// Writes Value in unsigned decimal into Text; returns where the digits start.
// A test's returned value is of full width, and an EFI error status has its
// top bit set, which the engine's signed %ld would print as negative.
static const CHAR16 *RunnerUnsignedText(CHAR16 (&Text)[21], UINT64 Value) {
  UINTN At = 20;
  Text[At] = 0;
  do {
    Text[--At] = (CHAR16)(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  return Text + At;
}
#endif

// The verdict of a result: PASS, FAIL, or NONE when the test reported nothing.
static const CHAR16 *RunnerVerdict(const TS_RESULT *Result) {
  if ((Result->Flags & TS_RESULT_REPORTED) == 0) return u"NONE";
  return Result->Code == 0 ? u"PASS" : u"FAIL";
}

#if defined(EFI_ARCH_X64)
// Appends the line of one test run; Name and Error are its escaped texts.
// The returned value is written in unsigned decimal of full width.
static VOID RunnerJsonResult(RUNNER_JSON *Json, const RUNNER_RUN *Entry, BOOLEAN First,
                             const CHAR16 *Name, const CHAR16 *Error) {
  CHAR16 Returned[21];
  RunnerJsonLine(Json,
                 u"      %s{\"round\": %d, \"id\": %d, \"name\": \"%s\", \"verdict\": \"%s\", "
                 u"\"code\": %d, \"returned\": %s, \"error\": \"%s\"}",
                 First ? u"" : u",", Entry->Round, Entry->Result.TestId, Name,
                 RunnerVerdict(&Entry->Result), Entry->Result.Code,
                 RunnerUnsignedText(Returned, Entry->Result.Returned), Error);
}
#endif

// Builds the document into Json. EFI_OUT_OF_RESOURCES when a line was lost.
// The text is then not a whole document.
EFI_STATUS RunnerBuildJson(TEXT_LOG *Out) {
  static RUNNER_JSON_TEXTS Texts;
  RUNNER_JSON Json = {Out, FALSE};
  CHAR16 *A = Texts.Text[0];
  CHAR16 *B = Texts.Text[1];
  CHAR16 *C = Texts.Text[2];
  CHAR16 *D = Texts.Text[3];
  CHAR16 *E = Texts.Text[4];
  const UINTN Room = RUNNER_LOCATION_CHARS * 6;

  RunnerJsonLine(&Json, u"{");
#if defined(EFI_ARCH_X64)
  RunnerJsonLine(&Json, u"  \"arch\": \"x64\",");
#endif
  const CHAR16 *Vendor = gSystemTable->FirmwareVendor;
  RunnerJsonEscape(A, Room, Vendor != NULL ? Vendor : u"");
  RunnerJsonLine(&Json, u"  \"firmware\": {\"vendor\": \"%s\", \"revision\": %d},", A,
                 gSystemTable->FirmwareRevision);
  RunnerJsonLine(&Json, u"  \"secure_boot\": %s,",
                 gRunner.SecureBoot == RUNNER_VARIABLE_ABSENT ? u"null"
                 : gRunner.SecureBoot == 1                   ? u"true"
                                                             : u"false");
  RunnerJsonLine(&Json, u"  \"module\": {\"state\": \"%s\", \"status\": \"%r\"},",
                 gRunner.ModuleState != NULL ? gRunner.ModuleState : u"not-run",
                 gRunner.ModuleStatus);
  RunnerJsonLine(&Json, u"  \"rounds\": %d,", gRunner.Rounds);
  RunnerJsonLine(&Json, u"  \"controllers\": [");
  for (UINT32 Index = 0; Index < gRunner.DeviceCount; Index++) {
    const RUNNER_DEVICE *Device = &gRunner.Devices[Index];
    CHAR16 PciId[16];
    FormatToBuffer(PciId, sizeof(PciId), Device->HasPciId ? u"\"%04x:%04x\"" : u"null",
                   Device->VendorId, Device->DeviceId);
    RunnerJsonLine(&Json, u"    {\"number\": %d, \"chosen\": %s, \"pci_id\": %s,", Device->Number,
                   Device->Chosen ? u"true" : u"false", PciId);
    RunnerJsonEscape(A, Room, Device->Class);
    RunnerJsonEscape(B, Room, Device->Vendor);
    RunnerJsonEscape(C, Room, Device->Model);
    RunnerJsonEscape(D, Room, Device->Location);
    RunnerJsonEscape(E, Room, Device->Mac);
    RunnerJsonLine(&Json,
                   u"     \"properties\": {\"class\": \"%s\", \"vendor\": \"%s\", \"model\": "
                   u"\"%s\", \"location\": \"%s\", \"mac-address\": \"%s\"},",
                   A, B, C, D, E);
    RunnerJsonLine(&Json, u"     \"results\": [");
    BOOLEAN First = TRUE;
    for (UINT32 Run = 0; Run < gRunner.RunCount; Run++) {
      const RUNNER_RUN *Entry = &gRunner.Runs[Run];
      if (Entry->Result.Controller != Device->Controller) continue;
      RunnerJsonEscape(A, Room, Entry->Result.TestName);
      RunnerJsonEscape(B, Room, Entry->Result.ErrorText);
#if defined(EFI_ARCH_X64)
      RunnerJsonResult(&Json, Entry, First, A, B);
#else
      RunnerJsonLine(&Json,
                     u"      %s{\"round\": %d, \"id\": %d, \"name\": \"%s\", \"verdict\": \"%s\", "
                     u"\"code\": %d, \"returned\": %d, \"error\": \"%s\"}",
                     First ? u"" : u",", Entry->Round, Entry->Result.TestId, A,
                     RunnerVerdict(&Entry->Result), Entry->Result.Code, Entry->Result.Returned, B);
#endif
      First = FALSE;
    }
    RunnerJsonLine(&Json, u"     ]}%s", Index + 1 < gRunner.DeviceCount ? u"," : u"");
  }
  RunnerJsonLine(&Json, u"  ],");
  RunnerJsonLine(&Json, u"  \"checks\": [");
  for (UINT32 Index = 0; Index < gRunner.CheckRecordCount; Index++) {
    const RUNNER_CHECK_RECORD *Check = &gRunner.CheckRecords[Index];
    RunnerJsonEscape(A, Room, Check->Name);
    RunnerJsonEscape(B, Room, Check->Detail);
    RunnerJsonLine(&Json, u"    {\"name\": \"%s\", \"passed\": %s, \"detail\": \"%s\"}%s", A,
                   Check->Passed ? u"true" : u"false", B,
                   Index + 1 < gRunner.CheckRecordCount ? u"," : u"");
  }
  RunnerJsonLine(&Json, u"  ],");
  RunnerJsonLine(&Json, u"  \"verdict\": \"%s\", \"checks_run\": %d, \"checks_failed\": %d",
                 gRunner.Failed == 0 ? u"PASS" : u"FAIL", gRunner.Checks, gRunner.Failed);
  RunnerJsonLine(&Json, u"}");
  return Json.Lost ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Builds the document and writes it to the boot volume.
// A document that could not be built whole is not written, and an older
// file is removed so that no stale results stay beside the new text file.
VOID RunnerSaveJson(VOID) {
  TEXT_LOG Json;
  ByteZero(&Json, sizeof(Json));
  EFI_STATUS Status = RunnerBuildJson(&Json);
  if (EFI_ERROR(Status)) {
    RunnerDeleteFile(RUNNER_JSON_FILE);
  } else {
    Status = RunnerWriteFile(RUNNER_JSON_FILE, Json.Text, Json.Length, u"", 0);
  }
  RunnerSay("DIAG|FILE|%s|%d characters|%r", RUNNER_JSON_FILE, Json.Length, Status);
  TextLogFree(&Json);
}

}  // extern "C"
