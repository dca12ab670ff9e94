// The runner's output: lines to the console (mirrored to the serial port by
// the firmware) that are also kept as the transcript, check lines, and the
// files it reads from and writes to its boot volume.
#include "runner.h"

extern "C" {

RUNNER gRunner;

// Keeps Length characters of Text and CR LF in the transcript; a line that
// cannot be kept (pool exhausted) is only lost from the file, not from the
// console.
static VOID RunnerKeep(const CHAR16 *Text, UINTN Length) {
  TextLogAppendLine(&gRunner.Transcript, Text, Length);
}

// Formats one line with the library's engine (the format carries no line
// end), writes it to the console with CR LF and keeps it.
static VOID RunnerSayVa(const CHAR16 *Format, VA_LIST Args) {
  CHAR16 Line[RUNNER_LINE_CHARS + 3];
  UINTN Count = FormatVa(Line, RUNNER_LINE_CHARS * sizeof(CHAR16), Format, Args);
  UINTN Length = Count - 1;
  RunnerKeep(Line, Length);
  Line[Length] = u'\r';
  Line[Length + 1] = u'\n';
  Line[Length + 2] = 0;
  if (gSystemTable->ConOut != NULL) gSystemTable->ConOut->OutputString(gSystemTable->ConOut, Line);
}

// Says one formatted line.
VOID RunnerSay(const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  RunnerSayVa(Format, Args);
  VA_END(Args);
}

// Says one check line, "DIAG|CHECK|name|PASS|detail" or FAIL, and counts it.
VOID RunnerCheck(BOOLEAN Passed, const CHAR16 *Name, const CHAR16 *Format, ...) {
  CHAR16 Detail[RUNNER_LINE_CHARS / 2];
  VA_LIST Args;
  VA_START(Args, Format);
  FormatVa(Detail, sizeof(Detail), Format, Args);
  VA_END(Args);
  gRunner.Checks++;
  if (!Passed) gRunner.Failed++;
  RunnerSay(u"DIAG|CHECK|%s|%s|%s", Name, Passed ? u"PASS" : u"FAIL", Detail);
}

// Picks the console mode with the most columns, so that the firmware's
// terminal does not wrap the runner's long lines.
VOID RunnerWidestConsoleMode(VOID) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gSystemTable->ConOut;
  if (Out == NULL || Out->Mode == NULL) return;
  UINTN Best = (UINTN)Out->Mode->Mode;
  UINTN BestColumns = 0;
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows))) continue;
    if (Columns > BestColumns) {
      BestColumns = Columns;
      Best = (UINTN)Mode;
    }
  }
  if (Best != (UINTN)Out->Mode->Mode) Out->SetMode(Out, Best);
}

// Opens the root directory of the boot volume into gRunner.Root.
EFI_STATUS RunnerOpenRoot(VOID) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  EFI_STATUS Status = gBootServices->HandleProtocol(
      gRunner.BootDevice, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  if (EFI_ERROR(Status)) return Status;
  return Volume->OpenVolume(Volume, &gRunner.Root);
}

// Reads up to *Size bytes of a file of the boot volume into Buffer; *Size
// receives the bytes read.
EFI_STATUS RunnerReadFile(const CHAR16 *Name, CHAR8 *Buffer, UINTN *Size) {
  if (gRunner.Root == NULL) return EFI_NOT_READY;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = gRunner.Root->Open(gRunner.Root, &File, (CHAR16 *)Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;
  Status = File->Read(File, Size, Buffer);
  File->Close(File);
  return Status;
}

// Writes Length characters of Text to File as 8-bit text (characters above
// 0x7F become '?'), in chunks.
static EFI_STATUS RunnerWriteText(EFI_FILE_PROTOCOL *File, const CHAR16 *Text, UINTN Length) {
  CHAR8 Chunk[512];
  while (Length != 0) {
    UINTN Count = Length < sizeof(Chunk) ? Length : sizeof(Chunk);
    for (UINTN Index = 0; Index < Count; Index++) {
      Chunk[Index] = Text[Index] < 0x80 ? (CHAR8)Text[Index] : '?';
    }
    UINTN Size = Count;
    EFI_STATUS Status = File->Write(File, &Size, Chunk);
    if (EFI_ERROR(Status)) return Status;
    if (Size != Count) return EFI_VOLUME_FULL;
    Text += Count;
    Length -= Count;
  }
  return EFI_SUCCESS;
}

// Replaces a file of the boot volume with two texts, one after the other.
EFI_STATUS RunnerWriteFile(const CHAR16 *Name, const CHAR16 *First, UINTN FirstLength,
                           const CHAR16 *Second, UINTN SecondLength) {
  if (gRunner.Root == NULL) return EFI_NOT_READY;
  EFI_FILE_PROTOCOL *File = NULL;
  // An old file is deleted first: opening it with create would keep its tail.
  EFI_STATUS Status = gRunner.Root->Open(gRunner.Root, &File, (CHAR16 *)Name,
                                         EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (!EFI_ERROR(Status)) File->Delete(File);
  Status = gRunner.Root->Open(gRunner.Root, &File, (CHAR16 *)Name,
                              EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR(Status)) return Status;
  Status = RunnerWriteText(File, First, FirstLength);
  if (!EFI_ERROR(Status)) Status = RunnerWriteText(File, Second, SecondLength);
  EFI_STATUS FlushStatus = File->Flush(File);
  if (!EFI_ERROR(Status)) Status = FlushStatus;
  EFI_STATUS CloseStatus = File->Close(File);
  if (!EFI_ERROR(Status)) Status = CloseStatus;
  return Status;
}

// TRUE when the Length bytes at Word equal the text Expected.
static BOOLEAN RunnerWordIs(const CHAR8 *Word, UINTN Length, const CHAR8 *Expected) {
  UINTN Index = 0;
  for (; Index < Length; Index++) {
    if (Expected[Index] == 0 || Expected[Index] != Word[Index]) return FALSE;
  }
  return Expected[Index] == 0;
}

// Reads the configuration file: words separated by blanks or line ends,
// "#" starting a comment to the end of the line. Unknown words are said and
// ignored; a missing file leaves every setting off.
VOID RunnerReadConfig(RUNNER_CONFIG *Config) {
  CHAR8 Text[1024];
  UINTN Size = sizeof(Text) - 1;
  ByteZero(Config, sizeof(*Config));
  EFI_STATUS Status = RunnerReadFile(RUNNER_CONFIG_FILE, Text, &Size);
  if (EFI_ERROR(Status)) {
    RunnerSay(u"DIAG|CONFIG|none|%r", Status);
    return;
  }
  Text[Size] = 0;
  UINTN At = 0;
  while (At < Size) {
    if (Text[At] == '#') {
      while (At < Size && Text[At] != '\n') At++;
      continue;
    }
    if (Text[At] == ' ' || Text[At] == '\t' || Text[At] == '\r' || Text[At] == '\n') {
      At++;
      continue;
    }
    UINTN Start = At;
    while (At < Size && Text[At] != ' ' && Text[At] != '\t' && Text[At] != '\r' &&
           Text[At] != '\n' && Text[At] != '#') {
      At++;
    }
    const CHAR8 *Word = Text + Start;
    UINTN Length = At - Start;
    if (RunnerWordIs(Word, Length, "preload-testsupport")) {
      Config->PreloadTestSupport = TRUE;
    } else if (RunnerWordIs(Word, Length, "no-shutdown")) {
      Config->NoShutdown = TRUE;
    } else if (RunnerWordIs(Word, Length, "keep-module")) {
      Config->KeepModule = TRUE;
    } else {
      // Say the word as text: cut it into a terminated copy first.
      CHAR8 Unknown[64];
      UINTN Copy = Length < sizeof(Unknown) - 1 ? Length : sizeof(Unknown) - 1;
      ByteCopy(Unknown, Word, Copy);
      Unknown[Copy] = 0;
      RunnerSay(u"DIAG|CONFIG|unknown-word|%a", Unknown);
      continue;
    }
    CHAR8 Known[64];
    UINTN Copy = Length < sizeof(Known) - 1 ? Length : sizeof(Known) - 1;
    ByteCopy(Known, Word, Copy);
    Known[Copy] = 0;
    RunnerSay(u"DIAG|CONFIG|set|%a", Known);
  }
}

}  // extern "C"
