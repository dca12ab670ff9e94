// Timings and stack figures taken in the firmware when the configuration says
// "bench": the module's own time in the diagnostic pass, the device path text
// of every path in the handle database, rendered by our FormatDevicePath and
// by the firmware's ConvertDevicePathToText in alternating rounds, and the
// stack the module's entry, its Start and each of its tests use. Times are
// timestamp-counter ticks; the ticks of 10 ms of the firmware's Stall are
// said too, so that a reader can turn them into time. In a boot with QEMU's
// -icount the counter advances with the guest's instructions, and the same
// records count instructions.
//   DIAG|BENCH|tick-rate|ticks per 10 ms
//   DIAG|BENCH|what|ticks|count
//   DIAG|BENCH|paths|count|rounds|our ticks|firmware ticks|our characters|firmware characters
//   DIAG|BENCH|stack|what|least bytes|most bytes|rounds
//
// Stack figures. Before a call the stack below the caller is painted with a
// word it never holds by chance; after the call the lowest word that differs
// tells how deep the call went, counted from the painter's frame. The timer
// runs meanwhile, and its interrupt and the events it dispatches run on the
// same stack: a call measured over several rounds gives its own depth (the
// least of the rounds, those in which no interrupt went deeper than the call)
// and the most any round saw. The interrupt's own depth is measured the same
// way while the runner only waits, so that the worst case, an interrupt at the
// call's deepest point, is the call's own depth plus the interrupt's.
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

// Bytes painted below the painter's frame, the unpainted gap just below it
// (the painter's own frame and the arguments its caller pushes next), and
// the paint. Rounds of each measured call, and of the interrupt's: the
// waits take 30 ms each, three timer periods of the firmware's 10 ms.
#define STACK_PAINT_BYTES (24u * 1024u)
#define STACK_PAINT_GAP 128u
#define STACK_PAINT_WORD 0x5CA1AB1Eu
#define STACK_ROUNDS 8u
#define STACK_INTERRUPT_ROUNDS 32u
#define STACK_TEST_ROWS 8u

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

// ---- Stack ------------------------------------------------------------------------

// The painter's frame address of the last paint: the figures count from there.
static UINTN gStackTop;

// Paints the stack below the caller and remembers where it starts.
// Kept out of line so that the paint starts below a frame of its own, never
// inside a caller's frame. The paint goes through a volatile pointer: it is
// written below the stack pointer, where nothing of this function lives.
static __attribute__((noinline)) VOID StackPaint(VOID) {
  gStackTop = (UINTN)__builtin_frame_address(0);
  volatile UINT32 *Word = (volatile UINT32 *)(gStackTop - STACK_PAINT_GAP);
  for (UINTN Index = 0; Index < STACK_PAINT_BYTES / sizeof(UINT32); Index++) {
    *--Word = STACK_PAINT_WORD;
  }
}

// Returns the bytes of stack used since StackPaint, counted from its frame.
// The lowest painted word that no longer holds the paint marks the depth;
// an untouched paint gives the gap, a paint overwritten to its bottom gives
// more than was painted (the full figure plus one, which no budget meets).
static UINTN StackUsed(VOID) {
  volatile UINT32 *Word = (volatile UINT32 *)(gStackTop - STACK_PAINT_GAP - STACK_PAINT_BYTES);
  if (*Word != STACK_PAINT_WORD) return STACK_PAINT_GAP + STACK_PAINT_BYTES + 1;
  while ((UINTN)Word < gStackTop - STACK_PAINT_GAP && *Word == STACK_PAINT_WORD) Word++;
  return gStackTop - (UINTN)Word;
}

// The least and the most bytes of stack that rounds of one call used.
typedef struct {
  UINTN Least;
  UINTN Most;
  UINT32 Rounds;
} STACK_FIGURE;

// Adds one round's Used bytes to Figure.
static VOID StackAdd(STACK_FIGURE *Figure, UINTN Used) {
  if (Figure->Rounds == 0 || Used < Figure->Least) Figure->Least = Used;
  if (Used > Figure->Most) Figure->Most = Used;
  Figure->Rounds++;
}

// Says Figure as the stack of What.
static VOID StackSay(const CHAR16 *What, const STACK_FIGURE *Figure) {
  RunnerSay("DIAG|BENCH|stack|%s|%d|%d|%d", What, Figure->Least, Figure->Most, Figure->Rounds);
}

// Paints the stack for the figure of the call that follows, with "bench".
VOID RunnerBenchStackPaint(VOID) {
  if (gRunner.Config.Bench) StackPaint();
}

// Says the stack used since RunnerBenchStackPaint as What's figure (one round), with "bench".
VOID RunnerBenchStackSay(const CHAR16 *What) {
  if (!gRunner.Config.Bench) return;
  STACK_FIGURE Figure = {0, 0, 0};
  StackAdd(&Figure, StackUsed());
  StackSay(What, &Figure);
}

// Measures the stack of the timer interrupt while the runner only waits.
// Each round spins on the timestamp counter for three timer periods, so
// that at least one interrupt lands; TicksPer10ms is the counter's rate.
static VOID StackOfInterrupt(UINT64 TicksPer10ms) {
  STACK_FIGURE Figure = {0, 0, 0};
  for (UINT32 Round = 0; Round < STACK_INTERRUPT_ROUNDS; Round++) {
    StackPaint();
    UINT64 Start = RunnerTicks();
    while (RunnerTicks() - Start < 3 * TicksPer10ms) {
    }
    StackAdd(&Figure, StackUsed());
  }
  // A wait has no depth of its own: the least round is the quietest
  // interrupt, the most the deepest.
  StackSay(u"interrupt", &Figure);
}

// One measurement on one device; FALSE ends the rounds (said by the measurement).
typedef BOOLEAN (*DEVICE_MEASURE)(TS_CONTROL_PROTOCOL *Control, EFI_HANDLE Controller,
                                  UINT32 Number, VOID *Figures);

// Runs Measure on every device of the stand-in, STACK_ROUNDS times over;
// FALSE when a measurement failed. A device the stand-in cannot name is
// passed over.
static BOOLEAN MeasureEveryDevice(TS_CONTROL_PROTOCOL *Control, DEVICE_MEASURE Measure,
                               VOID *Figures) {
  UINT32 Count = Control->DeviceCount();
  for (UINT32 Round = 0; Round < STACK_ROUNDS; Round++) {
    for (UINT32 Index = 0; Index < Count; Index++) {
      EFI_HANDLE Controller = NULL;
      UINT32 Number = 0;
      if (EFI_ERROR(Control->GetDevice(Index, &Controller, &Number))) continue;
      if (!Measure(Control, Controller, Number, Figures)) return FALSE;
    }
  }
  return TRUE;
}

// The stack of the module's Start on one device: the firmware's connect of
// its controller, which calls Start again (the module does not manage the
// controller, so every connect starts it; the device is described anew).
static BOOLEAN StackOfDeviceStart(TS_CONTROL_PROTOCOL *Control, EFI_HANDLE Controller,
                               UINT32 Number, VOID *Figures) {
  StackPaint();
  EFI_STATUS Status = gBootServices->ConnectController(Controller, NULL, NULL, FALSE);
  UINTN Used = StackUsed();
  if (EFI_ERROR(Status)) {
    RunnerSay("DIAG|BENCH|stack|start|connect of device #%d: %r", Number, Status);
    return FALSE;
  }
  StackAdd((STACK_FIGURE *)Figures, Used);
  return TRUE;
}

// The stack of each test of one device's table, run by the stand-in; a
// figure per row of the test table. A test whose selector passes the device
// over (EFI_UNSUPPORTED) still counts.
static BOOLEAN StackOfDeviceTests(TS_CONTROL_PROTOCOL *Control, EFI_HANDLE Controller,
                                UINT32 Number, VOID *Figures) {
  UINT32 TestId = 0;
  for (UINT32 Row = 0;
       Row < STACK_TEST_ROWS && !EFI_ERROR(Control->GetTest(Controller, Row, &TestId)); Row++) {
    UINT32 Result = 0;
    StackPaint();
    EFI_STATUS Status = Control->RunTest(Controller, TestId, &Result);
    UINTN Used = StackUsed();
    if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
      RunnerSay("DIAG|BENCH|stack|tests|test %d of device #%d: %r", TestId, Number, Status);
      return FALSE;
    }
    StackAdd((STACK_FIGURE *)Figures + Row, Used);
  }
  return TRUE;
}

// Measures the stack of Start over every device; a failed connect is said instead.
static VOID StackOfStart(TS_CONTROL_PROTOCOL *Control) {
  STACK_FIGURE Figure = {0, 0, 0};
  if (MeasureEveryDevice(Control, StackOfDeviceStart, &Figure)) StackSay(u"start", &Figure);
}

// Measures the stack of each test over every device, said per row of the test
// table (test-1 for the first row, and so on). The runs add results to the
// stand-in's list after the pass's own.
static VOID StackOfTests(TS_CONTROL_PROTOCOL *Control) {
  STACK_FIGURE Figures[STACK_TEST_ROWS];
  ByteZero(Figures, sizeof(Figures));
  if (!MeasureEveryDevice(Control, StackOfDeviceTests, Figures)) return;
  for (UINT32 Row = 0; Row < STACK_TEST_ROWS; Row++) {
    CHAR16 What[16];
    FormatToBuffer(What, sizeof(What), u"test-%d", Row + 1);
    if (Figures[Row].Rounds != 0) StackSay(What, &Figures[Row]);
  }
}

// Measures the stack of the interrupt, of Start and of the tests (see the file comment).
VOID RunnerBenchStack(TS_CONTROL_PROTOCOL *Control) {
  if (!gRunner.Config.Bench) return;
  UINT64 Before = RunnerTicks();
  gBootServices->Stall(10000);
  StackOfInterrupt(RunnerTicks() - Before);
  StackOfStart(Control);
  StackOfTests(Control);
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
