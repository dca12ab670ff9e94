// The soak: in one boot, first a control run that only loads and unloads
// the module's image Cycles times, then Cycles cycles of load, start,
// connect all, a pass of every registered test through the stand-in and
// unload. Before the first cycle of each run and after every cycle the
// runner measures the free memory (the conventional-memory pages of the
// memory map), the number of handles and the stand-in's leftovers, and says
// them on the console only, so that its own transcript does not grow with
// the cycles:
//   DIAG|SOAK|control or cycle|number|free pages|handles|devices|property protocols|
//     registrations|module protocols|status
// (number 0 is the measurement before the first cycle; "-" where the
// stand-in is not running yet). The figures are judged by the scenario.
#include "runner.h"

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

// Handles in the handle database.
static UINTN RunnerHandleCount(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
    return 0;
  }
  gBootServices->FreePool(Handles);
  return Count;
}

// Says one measurement.
static VOID RunnerSoakSay(const CHAR16 *Phase, UINT32 Cycle, EFI_STATUS Status) {
  UINT32 Pages = RunnerFreePages();
  UINTN Handles = RunnerHandleCount();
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

// Connects every handle recursively, saying nothing.
static VOID RunnerConnectQuietly(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    gBootServices->ConnectController(Handles[Index], NULL, NULL, TRUE);
  }
  gBootServices->FreePool(Handles);
}

// Loads the module's image and unloads it again without starting it.
static EFI_STATUS RunnerLoadAndUnload(VOID) {
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(gRunner.BootDevice, RUNNER_MODULE_FILE);
  if (Path == NULL) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBootServices->LoadImage(FALSE, gRunner.Image, Path, NULL, 0, &Image);
  gBootServices->FreePool(Path);
  if (EFI_ERROR(Status)) return Status;
  return gBootServices->UnloadImage(Image);
}

// One cycle with the module: load and start, connect all, a pass, unload.
static EFI_STATUS RunnerModuleCycle(VOID) {
  EFI_HANDLE Module = NULL;
  BOOLEAN Loaded = FALSE;
  EFI_STATUS Status = RunnerLoadAndStart(RUNNER_MODULE_FILE, &Module, &Loaded);
  if (EFI_ERROR(Status)) {
    // A module whose entry failed is freed by the firmware already.
    return Status;
  }
  RunnerConnectQuietly();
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
  // like) is made before anything is measured.
  RunnerConnectQuietly();
  UINT32 Failed = 0;
  RunnerSoakSay(u"control", 0, EFI_SUCCESS);
  for (UINT32 Cycle = 1; Cycle <= Cycles; Cycle++) {
    EFI_STATUS Status = RunnerLoadAndUnload();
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
