// The runner's output: lines to the console (mirrored to the serial port by
// the firmware) that are also kept as the transcript, check lines, and the
// files it reads from and writes to its boot volume.
#include "runner.h"

extern "C" {

RUNNER gRunner;
EFI_GUID gRunnerModuleProtocolGuid = TEST_MODULE_PROTOCOL_GUID;
EFI_GUID gRunnerPropertyProtocolGuid = TEST_PROPERTY_PROTOCOL_GUID;

// Keeps Length characters of Text and CR LF in the transcript.
// A line that cannot be kept (pool exhausted) is only lost from the file,
// not from the console.
static VOID RunnerKeep(const CHAR16 *Text, UINTN Length) {
  TextLogAppendLine(&gRunner.Transcript, Text, Length);
}

// Formats one line, writes it to the console with CR LF and keeps it.
// The library's engine formats it; the format carries no line end.
static VOID RunnerSayVa(const CHAR8 *Format, VA_LIST Args) {
  CHAR16 Line[RUNNER_LINE_CHARS + 3];
  UINTN Count = FormatAsciiVa(Line, RUNNER_LINE_CHARS * sizeof(CHAR16), Format, Args);
  UINTN Length = Count - 1;
  RunnerKeep(Line, Length);
  Line[Length] = u'\r';
  Line[Length + 1] = u'\n';
  Line[Length + 2] = 0;
  if (gSystemTable->ConOut != NULL) gSystemTable->ConOut->OutputString(gSystemTable->ConOut, Line);
}

// Says one formatted line.
VOID EFIAPI RunnerSay(const CHAR8 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  RunnerSayVa(Format, Args);
  VA_END(Args);
}

// Keeps a check for the results file.
// A check that finds no pool is only lost from the file (it was said, and
// counted).
static VOID RunnerKeepCheck(BOOLEAN Passed, const CHAR8 *Name, const CHAR16 *Detail) {
  if (gRunner.CheckRecordCount == gRunner.CheckRecordCapacity) {
    UINT32 Capacity = gRunner.CheckRecordCapacity == 0 ? 16 : gRunner.CheckRecordCapacity * 2;
    RUNNER_CHECK_RECORD *Grown = (RUNNER_CHECK_RECORD *)BootPoolRealloc(
        gRunner.CheckRecords, gRunner.CheckRecordCapacity * sizeof(RUNNER_CHECK_RECORD),
        Capacity * sizeof(RUNNER_CHECK_RECORD));
    if (Grown == NULL) return;
    gRunner.CheckRecords = Grown;
    gRunner.CheckRecordCapacity = Capacity;
  }
  RUNNER_CHECK_RECORD *Record = &gRunner.CheckRecords[gRunner.CheckRecordCount++];
  Record->Passed = Passed;
  FormatToBuffer(Record->Name, sizeof(Record->Name), u"%a", Name);
  FormatToBuffer(Record->Detail, sizeof(Record->Detail), u"%s", Detail);
}

// Says one check line, "DIAG|CHECK|name|PASS|detail" or FAIL, and counts it.
VOID EFIAPI RunnerCheck(BOOLEAN Passed, const CHAR8 *Name, const CHAR8 *Format, ...) {
  CHAR16 Detail[RUNNER_LINE_CHARS / 2];
  VA_LIST Args;
  VA_START(Args, Format);
  FormatAsciiVa(Detail, sizeof(Detail), Format, Args);
  VA_END(Args);
  gRunner.Checks++;
  if (!Passed) gRunner.Failed++;
  RunnerSay("DIAG|CHECK|%a|%s|%s", Name, Passed ? u"PASS" : u"FAIL", Detail);
  RunnerKeepCheck(Passed, Name, Detail);
}

// Frees what the pass kept for the results file.
VOID RunnerFreeRecords(VOID) {
  if (gRunner.Devices != NULL) gBootServices->FreePool(gRunner.Devices);
  if (gRunner.Runs != NULL) gBootServices->FreePool(gRunner.Runs);
  if (gRunner.CheckRecords != NULL) gBootServices->FreePool(gRunner.CheckRecords);
  gRunner.Devices = NULL;
  gRunner.Runs = NULL;
  gRunner.CheckRecords = NULL;
  gRunner.DeviceCount = gRunner.RunCount = gRunner.RunCapacity = 0;
  gRunner.CheckRecordCount = gRunner.CheckRecordCapacity = 0;
}

// Picks the console mode with the most columns.
// So that the firmware's terminal does not wrap the runner's long lines.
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

// The file information of an entry with its name (at most 255 characters on
// FAT, and its terminator).
typedef struct {
  EFI_FILE_INFO Fixed;
  CHAR16 FileName[256];
} RUNNER_FILE_INFO;

// Reads up to *Size bytes of a boot volume file into Buffer; returns the status.
// *Size receives the bytes read. With Directory (not NULL), an entry of that
// name that is a directory is not read, as reading one gives its entries'
// information rather than its bytes: *Directory receives TRUE and *Size 0.
EFI_STATUS RunnerReadEntry(const CHAR16 *Name, CHAR8 *Buffer, UINTN *Size, BOOLEAN *Directory) {
  if (gRunner.Root == NULL) return EFI_NOT_READY;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = gRunner.Root->Open(gRunner.Root, &File, (CHAR16 *)Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;
  BOOLEAN IsDirectory = FALSE;
  if (Directory != NULL) {
    RUNNER_FILE_INFO Info;
    UINTN InfoSize = sizeof(Info);
    Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, &Info);
    IsDirectory = !EFI_ERROR(Status) && (Info.Fixed.Attribute & EFI_FILE_DIRECTORY) != 0;
    *Directory = IsDirectory;
  }
  if (IsDirectory) {
    *Size = 0;
  } else if (!EFI_ERROR(Status)) {
    Status = File->Read(File, Size, Buffer);
  }
  EFI_STATUS CloseStatus = File->Close(File);
  if (!EFI_ERROR(Status)) Status = CloseStatus;
  return Status;
}

// Reads a file of the boot volume into Buffer; returns the status.
// As RunnerReadEntry without the look at what the entry is.
EFI_STATUS RunnerReadFile(const CHAR16 *Name, CHAR8 *Buffer, UINTN *Size) {
  return RunnerReadEntry(Name, Buffer, Size, NULL);
}

// Writes Length characters of Text to File as 8-bit text; returns the status.
// Characters above 0x7F become '?'; the text goes in chunks.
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

// Deletes a file of the boot volume when it is there.
VOID RunnerDeleteFile(const CHAR16 *Name) {
  if (gRunner.Root == NULL) return;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = gRunner.Root->Open(gRunner.Root, &File, (CHAR16 *)Name,
                                         EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (!EFI_ERROR(Status)) File->Delete(File);
}

// Replaces a file of the boot volume with two texts, one after the other.
EFI_STATUS RunnerWriteFile(const CHAR16 *Name, const CHAR16 *First, UINTN FirstLength,
                           const CHAR16 *Second, UINTN SecondLength) {
  if (gRunner.Root == NULL) return EFI_NOT_READY;
  EFI_FILE_PROTOCOL *File = NULL;
  // An old file is deleted first: opening it with create would keep its tail.
  RunnerDeleteFile(Name);
  EFI_STATUS Status = gRunner.Root->Open(gRunner.Root, &File, (CHAR16 *)Name,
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

}  // extern "C"
