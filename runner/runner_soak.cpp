// The soak: in one boot, first a control run of Cycles cycles that load the
// module's image, connect the PCI controllers twice and unload it without
// ever starting it, then Cycles cycles of load, start, a pass of every
// registered test through the stand-in and unload. A module cycle connects
// the PCI controllers twice: the stand-in does when the module announces
// itself, and the module does at the end of its entry. The control run makes
// those same firmware calls with no module code running, because the
// firmware can lose memory of its own on connects, the module loaded or not
// (one of its drivers keeps a small block each time the serial port under
// the console is connected, directly or from the bridges above it, which a
// connect of all does). What the module cycles lose beyond the control run
// is the module's share.
//
// At boot the firmware's pool still has free room in which first losses fit
// without taking pages, so a run made while that room lasts would read lower
// than the same work made later (docs/reliability.md has the figures).
// Before anything is measured the runner therefore connects all
// RUNNER_SOAK_WARM_UP times, which uses that room up, so that both runs
// begin with every loss showing.
//
// Before the first cycle of each run and after every cycle the
// runner measures the free memory (the conventional-memory pages of the
// memory map), the number of handles and the stand-in's leftovers, and says
// them on the console only, so that its own transcript does not grow with
// the cycles:
//   DIAG|SOAK|control or cycle|number|free pages|handles|devices|property protocols|
//     registrations|module protocols|status
// (number 0 is the measurement before the first cycle; "-" where the
// stand-in is not running yet). The figures are judged by the scenario.
#include "runner.h"

// Connects of all that the warm-up makes: more than the firmware's free
// room at boot takes up.
#define RUNNER_SOAK_WARM_UP 40u

extern "C" {

// Pages of conventional memory in the memory map; 0 when it cannot be read.
static UINT32 RunnerFreePages(VOID) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_STATUS Status = gBootServices->GetMemoryMap(&Size, NULL, &Key, &DescriptorSize, &Version);
  if (Status != EFI_BUFFER_TOO_SMALL || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return 0;
  // Room for the descriptors that the allocation of the map may add.
  Size += 4 * DescriptorSize;
  UINTN Room = Size;
  UINT8 *Map = (UINT8 *)BootPoolAlloc(Room);
  if (Map == NULL) return 0;
  UINT64 Pages = 0;
  Status = gBootServices->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map, &Key, &DescriptorSize,
                                       &Version);
  if (!EFI_ERROR(Status)) {
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      const EFI_MEMORY_DESCRIPTOR *Entry = (const EFI_MEMORY_DESCRIPTOR *)(Map + Offset);
      if (Entry->Type == EfiConventionalMemory) Pages += Entry->NumberOfPages;
    }
  }
  gBootServices->FreePool(Map);
  return (UINT32)Pages;
}

// Says one measurement.
static VOID RunnerSoakSay(const CHAR16 *Phase, UINT32 Cycle, EFI_STATUS Status) {
  UINT32 Pages = RunnerFreePages();
  UINTN Handles = CountHandles(NULL);
  TS_CONTROL_PROTOCOL *Control = RunnerControl();
  TS_LEFTOVERS Left;
  ByteZero(&Left, sizeof(Left));
  if (Control != NULL && !EFI_ERROR(Control->GetLeftovers(NULL, 0, &Left))) {
    ConsolePrint(u"DIAG|SOAK|%s|%d|%d|%d|%d|%d|%d|%d|%r\r\n", Phase, Cycle, Pages, Handles,
                 Left.Devices, Left.PropertyProtocols, Left.Registrations, Left.ModuleProtocols,
                 Status);
  } else {
    ConsolePrint(u"DIAG|SOAK|%s|%d|%d|%d|-|-|-|-|%r\r\n", Phase, Cycle, Pages, Handles, Status);
  }
}

// One control cycle: loads, connects twice and unloads the module; returns the status.
// The PCI controllers are connected twice as a module cycle's entry does,
// with every driver, and the image unloaded again without being started.
static EFI_STATUS RunnerControlCycle(VOID) {
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(gRunner.BootDevice, RUNNER_MODULE_FILE);
  if (Path == NULL) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBootServices->LoadImage(FALSE, gRunner.Image, Path, NULL, 0, &Image);
  gBootServices->FreePool(Path);
  if (EFI_ERROR(Status)) return Status;
  ConnectControllers(&gEfiPciIoProtocolGuid, NULL, FALSE, NULL);
  ConnectControllers(&gEfiPciIoProtocolGuid, NULL, FALSE, NULL);
  return gBootServices->UnloadImage(Image);
}

// One cycle with the module: load and start, a pass, unload.
// The entry has connected the controllers (as in a pass of the runner).
static EFI_STATUS RunnerModuleCycle(VOID) {
  EFI_HANDLE Module = NULL;
  BOOLEAN Loaded = FALSE;
  EFI_STATUS Status = RunnerLoadAndStart(RUNNER_MODULE_FILE, &Module, &Loaded);
  if (EFI_ERROR(Status)) {
    // A module whose entry failed is freed by the firmware already.
    return Status;
  }
  TS_CONTROL_PROTOCOL *Control = RunnerControl();
  if (Control == NULL) {
    gBootServices->UnloadImage(Module);
    return EFI_NOT_FOUND;
  }
  Control->RunPass();
  return gBootServices->UnloadImage(Module);
}

VOID RunnerSoak(UINT32 Cycles) {
  RunnerSay("DIAG|SOAK|start|%d cycles", Cycles);
  // The platform's own first connect (network stack instances and the
  // like) is made before anything is measured, then the warm-up.
  ConnectControllers(NULL, NULL, TRUE, NULL);
  UINT32 Before = RunnerFreePages();
  for (UINT32 Connect = 0; Connect < RUNNER_SOAK_WARM_UP; Connect++) {
    ConnectControllers(NULL, NULL, TRUE, NULL);
  }
  RunnerSay("DIAG|SOAK|warm-up|%d connects of all, free pages %d before, %d after",
            RUNNER_SOAK_WARM_UP, Before, RunnerFreePages());
  UINT32 Failed = 0;
  RunnerSoakSay(u"control", 0, EFI_SUCCESS);
  for (UINT32 Cycle = 1; Cycle <= Cycles; Cycle++) {
    EFI_STATUS Status = RunnerControlCycle();
    if (EFI_ERROR(Status)) Failed++;
    RunnerSoakSay(u"control", Cycle, Status);
  }
  RunnerSoakSay(u"cycle", 0, EFI_SUCCESS);
  for (UINT32 Cycle = 1; Cycle <= Cycles; Cycle++) {
    EFI_STATUS Status = RunnerModuleCycle();
    if (EFI_ERROR(Status)) Failed++;
    RunnerSoakSay(u"cycle", Cycle, Status);
  }
  RunnerCheck(Failed == 0, "soak", "%d of %d cycles failed", Failed, 2 * Cycles);
}

}  // extern "C"
