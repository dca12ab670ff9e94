// Timings taken in the firmware when the configuration says "bench": the
// module's own time in the diagnostic pass, and the device path text of
// every path in the handle database, rendered by our FormatDevicePath and by
// the firmware's ConvertDevicePathToText in alternating rounds. Times are
// timestamp-counter ticks; the ticks of 10 ms of the firmware's Stall are
// said too, so that a reader can turn them into time.
//   DIAG|BENCH|tick-rate|ticks per 10 ms
//   DIAG|BENCH|what|ticks|count
//   DIAG|BENCH|paths|count|rounds|our ticks|firmware ticks|our characters|firmware characters
#include "runner.h"

// The firmware's device-path-to-text protocol (UEFI 2.0 and later).
typedef CHAR16 *(EFIAPI *DEVICE_PATH_TO_TEXT_PATH)(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                    BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
typedef struct {
  VOID *ConvertDeviceNodeToText;
  DEVICE_PATH_TO_TEXT_PATH ConvertDevicePathToText;
} DEVICE_PATH_TO_TEXT;

static EFI_GUID gDevicePathToTextGuid = {
    0x8B843E20, 0x8132, 0x4852, {0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C}};

// Rounds over the whole handle database; each round renders every path
// once with each renderer, the first one alternating from round to round.
// Enough of them that QEMU's first translation of either renderer's code
// weighs little against the steady state.
#define BENCH_ROUNDS 64u
#define BENCH_TEXT_CHARS 512u

extern "C" {

// The processor's timestamp counter.
UINT64 RunnerTicks(VOID) {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

// Says one timing: Ticks spent on Count items of What.
VOID RunnerBenchSay(const CHAR16 *What, UINT64 Ticks, UINT32 Count) {
  RunnerSay("DIAG|BENCH|%s|%ld|%d", What, Ticks, Count);
}

// Renders every path of Paths with our renderer, adding up ticks and characters.
// Count paths; the ticks and the characters of the texts are added to the
// totals.
static VOID OurRound(EFI_DEVICE_PATH_PROTOCOL **Paths, UINTN Count, UINT64 *Ticks,
                     UINT64 *Characters) {
  CHAR16 Text[BENCH_TEXT_CHARS];
  for (UINTN Index = 0; Index < Count; Index++) {
    Text[0] = 0;
    UINT64 Start = RunnerTicks();
    FormatDevicePath(Paths[Index], Text, sizeof(Text));
    *Ticks += RunnerTicks() - Start;
    *Characters += WideLength(Text);
  }
}

// The same with the firmware's renderer, its text freed inside the timing.
// Every caller of the firmware's renderer must free the text, so the free is
// part of what is timed.
static VOID FirmwareRound(DEVICE_PATH_TO_TEXT *ToText, EFI_DEVICE_PATH_PROTOCOL **Paths,
                          UINTN Count, UINT64 *Ticks, UINT64 *Characters) {
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT64 Start = RunnerTicks();
    CHAR16 *Text = ToText->ConvertDevicePathToText(Paths[Index], FALSE, FALSE);
    UINTN Length = Text != NULL ? WideLength(Text) : 0;
    if (Text != NULL) gBootServices->FreePool(Text);
    *Ticks += RunnerTicks() - Start;
    *Characters += Length;
  }
}

// Times both renderers over every device path of the handle database.
VOID RunnerBenchDevicePaths(VOID) {
  UINT64 Before = RunnerTicks();
  gBootServices->Stall(10000);
  RunnerSay("DIAG|BENCH|tick-rate|%ld", RunnerTicks() - Before);

  DEVICE_PATH_TO_TEXT *ToText = NULL;
  EFI_STATUS Status = gBootServices->LocateProtocol(&gDevicePathToTextGuid, NULL, (VOID **)&ToText);
  if (EFI_ERROR(Status)) {
    RunnerSay("DIAG|BENCH|paths|no firmware renderer: %r", Status);
    return;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  Status = gBootServices->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count,
                                             &Handles);
  if (EFI_ERROR(Status)) {
    RunnerSay("DIAG|BENCH|paths|no handles: %r", Status);
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL **Paths =
      (EFI_DEVICE_PATH_PROTOCOL **)BootPoolAlloc(Count * sizeof(EFI_DEVICE_PATH_PROTOCOL *));
  if (Paths == NULL) {
    gBootServices->FreePool(Handles);
    RunnerSay("DIAG|BENCH|paths|no memory");
    return;
  }
  UINTN Found = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = HandleDevicePath(Handles[Index]);
    if (Path != NULL) Paths[Found++] = Path;
  }

  UINT64 OurTicks = 0, FirmwareTicks = 0, OurCharacters = 0, FirmwareCharacters = 0;
  for (UINT32 Round = 0; Round < BENCH_ROUNDS; Round++) {
    if ((Round & 1) == 0) {
      OurRound(Paths, Found, &OurTicks, &OurCharacters);
      FirmwareRound(ToText, Paths, Found, &FirmwareTicks, &FirmwareCharacters);
    } else {
      FirmwareRound(ToText, Paths, Found, &FirmwareTicks, &FirmwareCharacters);
      OurRound(Paths, Found, &OurTicks, &OurCharacters);
    }
  }
  // What one pool block of the renderer's costs in this firmware.
  UINT64 PoolTicks = RunnerTicks();
  for (UINT32 Round = 0; Round < BENCH_ROUNDS * Found; Round++) {
    VOID *Block = BootPoolAlloc(512);
    if (Block != NULL) gBootServices->FreePool(Block);
  }
  RunnerSay("DIAG|BENCH|pool-block|%ld|%d", RunnerTicks() - PoolTicks, BENCH_ROUNDS * Found);
  RunnerSay("DIAG|BENCH|paths|%d|%d|%ld|%ld|%ld|%ld", Found, BENCH_ROUNDS, OurTicks,
            FirmwareTicks, OurCharacters, FirmwareCharacters);
  gBootServices->FreePool(Paths);
  gBootServices->FreePool(Handles);
}

}  // extern "C"
