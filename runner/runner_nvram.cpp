// Hostile NVRAM, test machinery of the runner's test build. The words
// hostile-runtime-files and stale-boot-variables plant their values before
// a pass (RunnerPlantHostileVariables, below). hostile-nvram runs cases
// instead of a pass: before each load of the module, values that other
// pre-boot code might have left under the diagnostic GUID are written, one
// case at a time, first with the stand-in not running (the module's
// bootstrap reads them and brings the stand-in in from the volume) and then
// with the stand-in already started. For every case the runner says
//   DIAG|NVRAM|absent or started|case|entry status|others unchanged or changed
// where "others" are all variables except the module's four (boot-device,
// boot-path, runtime-files and the TestSupport count), compared by name,
// GUID, attributes and contents before the case and after the module was
// loaded and started (its entry connects its controllers), unloaded and
// every PCI controller connected once more.
// The scenario holds each status against the table in the docs.
#include "runner.h"

extern "C" {

#define RUNNER_NVRAM_NAME_BYTES 1024u
#define RUNNER_NVRAM_DATA_BYTES 0x11000u  // room for the 64 KiB case

static EFI_GUID kNvramGuid = {0xBCDE375E, 0x0999, 0x4EE4,
                              {0x86, 0x91, 0xB5, 0x73, 0xFD, 0x1F, 0xFC, 0xB0}};
static const CHAR16 *const kModuleVariables[] = {u"boot-device", u"boot-path", u"runtime-files",
                                                 u"TestSupport"};

typedef struct {
  const CHAR16 *Case;
  const CHAR16 *Name;
  UINT32 Attributes;  // 0: boot-services access only
  UINT32 Size;        // bytes written
  UINT8 Kind;         // how the bytes are made, see RunnerNvramBytes
} RUNNER_NVRAM_CASE;

enum {
  kFill,            // 'A' repeated
  kZeroNode,        // a device path node of length 0
  kPastData,        // a node whose length runs past the data
  kNoEnd,           // nodes and no end node
  kGarbage,         // bytes of a counter
  kByteFF,          // 0xFF
  kEmptyText,       // one zero byte
  kTerminatedText,  // 'A' repeated and a zero byte last
  kValidPath,       // Acpi(PNP0A03,0) and the end node
};

#define STALE (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

static const RUNNER_NVRAM_CASE kCases[] = {
    {u"boot-device-zero-length-node", u"boot-device", 0, 12, kZeroNode},
    {u"boot-device-node-past-data", u"boot-device", 0, 12, kPastData},
    {u"boot-device-no-end-node", u"boot-device", 0, 16, kNoEnd},
    {u"boot-device-64k-garbage", u"boot-device", 0, 0x10000, kGarbage},
    {u"boot-path-255-unterminated", u"boot-path", 0, 255, kFill},
    {u"boot-path-256-unterminated", u"boot-path", 0, 256, kFill},
    {u"boot-path-1000-unterminated", u"boot-path", 0, 1000, kFill},
    {u"runtime-files-unterminated", u"runtime-files", 0, 20, kFill},
    {u"runtime-files-127", u"runtime-files", 0, 127, kTerminatedText},
    {u"runtime-files-128", u"runtime-files", 0, 128, kTerminatedText},
    {u"runtime-files-1000", u"runtime-files", 0, 1000, kTerminatedText},
    {u"runtime-files-empty", u"runtime-files", 0, 1, kEmptyText},
    {u"count-0xff", u"TestSupport", 0, 1, kByteFF},
    {u"count-0-bytes", u"TestSupport", 0, 0, kFill},
    {u"count-2-bytes", u"TestSupport", 0, 2, kFill},
    {u"count-4-bytes", u"TestSupport", 0, 4, kFill},
    {u"boot-device-other-attributes", u"boot-device", STALE, 8, kValidPath},
    {u"boot-path-other-attributes", u"boot-path", STALE, 8, kTerminatedText},
    {u"runtime-files-other-attributes", u"runtime-files", STALE, 8, kTerminatedText},
    {u"count-other-attributes", u"TestSupport", STALE, 1, kByteFF},
};

// Fills Size bytes of Data as Kind says.
static VOID RunnerNvramBytes(UINT8 Kind, UINT8 *Data, UINT32 Size) {
  for (UINT32 Index = 0; Index < Size; Index++) Data[Index] = 'A';
  switch (Kind) {
    case kZeroNode:  // Acpi node with length 0, then an end node
      Data[0] = 2, Data[1] = 1, Data[2] = 0, Data[3] = 0;
      Data[8] = 0x7F, Data[9] = 0xFF, Data[10] = 4, Data[11] = 0;
      break;
    case kPastData:  // a node of 0x100 bytes in 12
      Data[0] = 2, Data[1] = 1, Data[2] = 0, Data[3] = 1;
      break;
    case kNoEnd:  // four vendor nodes of 4 bytes
      for (UINT32 At = 0; At + 4 <= Size; At += 4) {
        Data[At] = 1, Data[At + 1] = 4, Data[At + 2] = 4, Data[At + 3] = 0;
      }
      break;
    case kGarbage:
      for (UINT32 Index = 0; Index < Size; Index++) Data[Index] = (UINT8)(Index * 7 + 3);
      break;
    case kByteFF:
      Data[0] = 0xFF;
      break;
    case kEmptyText:
      Data[0] = 0;
      break;
    case kTerminatedText:
      Data[Size - 1] = 0;
      break;
    case kValidPath:
      Data[0] = 2, Data[1] = 1, Data[2] = 4, Data[3] = 0;  // a node of 4 bytes
      Data[4] = 0x7F, Data[5] = 0xFF, Data[6] = 4, Data[7] = 0;
      break;
    default:
      break;
  }
}

static BOOLEAN RunnerIsModuleVariable(const CHAR16 *Name, const EFI_GUID *Guid) {
  if (!GuidsEqual(Guid, &kNvramGuid)) return FALSE;
  for (UINTN Index = 0; Index < sizeof(kModuleVariables) / sizeof(kModuleVariables[0]); Index++) {
    if (WideCompare(Name, kModuleVariables[Index]) == 0) return TRUE;
  }
  return FALSE;
}

// Returns a checksum over every variable but the module's four.
// Names, GUIDs, attributes, sizes and contents, in the firmware's order.
static UINT32 RunnerOtherVariables(UINT8 *Data) {
  CHAR16 Name[RUNNER_NVRAM_NAME_BYTES / sizeof(CHAR16)];
  EFI_GUID Guid;
  UINT32 Sum = 2166136261u;
  Name[0] = 0;
  for (;;) {
    UINTN NameSize = sizeof(Name);
    EFI_STATUS Status = gRuntimeServices->GetNextVariableName(&NameSize, Name, &Guid);
    if (EFI_ERROR(Status)) break;
    if (RunnerIsModuleVariable(Name, &Guid)) continue;
    UINT32 Attributes = 0;
    UINTN Size = RUNNER_NVRAM_DATA_BYTES;
    Status = gRuntimeServices->GetVariable(Name, &Guid, &Attributes, &Size, Data);
    if (EFI_ERROR(Status)) Size = 0;
    const UINT8 *Parts[] = {(const UINT8 *)Name, (const UINT8 *)&Guid, (const UINT8 *)&Attributes,
                            (const UINT8 *)&Size, Data};
    UINTN Lengths[] = {WideLength(Name) * sizeof(CHAR16), sizeof(Guid), sizeof(Attributes),
                       sizeof(Size), Size};
    for (UINTN Part = 0; Part < 5; Part++) {
      for (UINTN Index = 0; Index < Lengths[Part]; Index++) {
        Sum = (Sum ^ Parts[Part][Index]) * 16777619u;
      }
    }
  }
  return Sum;
}

static VOID RunnerDeleteModuleVariables(VOID) {
  for (UINTN Index = 0; Index < sizeof(kModuleVariables) / sizeof(kModuleVariables[0]); Index++) {
    gRuntimeServices->SetVariable((CHAR16 *)kModuleVariables[Index], &kNvramGuid, 0, 0, NULL);
  }
}

// Returns the stand-in's image handle, or NULL when it is not running.
// The stand-in installs its control protocol on a handle of its own, not on
// its image handle: its image is the loaded image whose code holds the
// control protocol's interface.
static EFI_HANDLE RunnerStandInImage(VOID) {
  TS_CONTROL_PROTOCOL *Control = RunnerControl();
  if (Control == NULL) return NULL;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, NULL,
                                                  &Count, &Handles))) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
    if (EFI_ERROR(gBootServices->HandleProtocol(Handles[Index], &gEfiLoadedImageProtocolGuid,
                                                (VOID **)&Image))) {
      continue;
    }
    UINTN Offset = (UINTN)Control - (UINTN)Image->ImageBase;
    if ((UINTN)Control >= (UINTN)Image->ImageBase && Offset < (UINTN)Image->ImageSize) {
      Found = Handles[Index];
    }
  }
  gBootServices->FreePool(Handles);
  return Found;
}

static VOID RunnerNvramCase(const CHAR16 *Mode, const RUNNER_NVRAM_CASE *Case, UINT8 *Data) {
  RunnerDeleteModuleVariables();
  UINT32 Before = RunnerOtherVariables(Data);
  RunnerNvramBytes(Case->Kind, Data, Case->Size);
  UINT32 Attributes = Case->Attributes != 0 ? Case->Attributes : EFI_VARIABLE_BOOTSERVICE_ACCESS;
  gRuntimeServices->SetVariable((CHAR16 *)Case->Name, &kNvramGuid, Attributes, Case->Size, Data);

  EFI_HANDLE Module = NULL;
  BOOLEAN Loaded = FALSE;
  EFI_STATUS Status = RunnerLoadAndStart(RUNNER_MODULE_FILE, &Module, &Loaded);
  if (!EFI_ERROR(Status)) gBootServices->UnloadImage(Module);
  // Every driver once more on every PCI controller, the only handles the
  // module's binding takes: a binding or anything else of the module left
  // behind would be called now. The platform goes on when this returns.
  ConnectControllers(&gEfiPciIoProtocolGuid, NULL, FALSE, NULL);
  UINT32 After = RunnerOtherVariables(Data);
  RunnerSay("DIAG|NVRAM|%s|%s|%r|%s", Mode, Case->Case, Status,
            Before == After ? u"others unchanged" : u"others changed");
}

VOID RunnerHostileNvram(VOID) {
  UINT8 *Data = (UINT8 *)BootPoolAlloc(RUNNER_NVRAM_DATA_BYTES);
  if (Data == NULL) {
    RunnerCheck(FALSE, "hostile-nvram", "no memory for the variable contents");
    return;
  }
  // The platform's own first connect (its network stack keeps settings in
  // variables of its own) is made before anything is compared.
  RunnerConnectAll();
  for (UINTN Index = 0; Index < sizeof(kCases) / sizeof(kCases[0]); Index++) {
    // The stand-in is not running: the module's bootstrap brings it in, and
    // it is unloaded again before the next case. One that stays would make
    // the case one of the stand-in started.
    EFI_HANDLE StandIn = RunnerStandInImage();
    if (StandIn != NULL) {
      EFI_STATUS Status = gBootServices->UnloadImage(StandIn);
      if (EFI_ERROR(Status)) {
        RunnerCheck(FALSE, "hostile-nvram", "%s: the stand-in was not unloaded: %r",
                    kCases[Index].Case, Status);
      }
    }
    RunnerNvramCase(u"absent", &kCases[Index], Data);
  }
  EFI_HANDLE Support = RunnerStandInImage();
  if (Support == NULL) {
    BOOLEAN Loaded = FALSE;
    RunnerLoadAndStart(RUNNER_TESTSUPPORT_FILE, &Support, &Loaded);
  }
  for (UINTN Index = 0; Index < sizeof(kCases) / sizeof(kCases[0]); Index++) {
    RunnerNvramCase(u"started", &kCases[Index], Data);
  }
  RunnerDeleteModuleVariables();
  gBootServices->FreePool(Data);
}

// Plants hostile diagnostic variables before the module starts, as configured.
// They are what other pre-boot code might have left under the diagnostic
// GUID: a "runtime-files" value of 128 bytes without a terminator, and
// "boot-device" and "boot-path" stored non-volatile with runtime access. The
// module must still start, from its own directory. Each write is said as
// "DIAG|HOSTILE|name|what|status".
VOID RunnerPlantHostileVariables(const RUNNER_CONFIG *Config) {
  if (Config->HostileRuntimeFiles) {
    CHAR8 Unterminated[128];
    for (UINTN Index = 0; Index < sizeof(Unterminated); Index++) Unterminated[Index] = 'X';
    EFI_STATUS Status = gRuntimeServices->SetVariable(
        (CHAR16 *)u"runtime-files", &kNvramGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
        sizeof(Unterminated), Unterminated);
    RunnerSay("DIAG|HOSTILE|runtime-files|128 bytes, no terminator|%r", Status);
  }
  if (Config->StaleBootVariables) {
    const UINT32 Stale = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                         EFI_VARIABLE_RUNTIME_ACCESS;
    static CHAR8 kStalePath[] = "/stale/";
    EFI_STATUS Status = gRuntimeServices->SetVariable(
        (CHAR16 *)u"boot-path", &kNvramGuid, Stale, sizeof(kStalePath), kStalePath);
    RunnerSay("DIAG|HOSTILE|boot-path|attributes 0x%x|%r", Stale, Status);
    // An end node alone: a device path, but not the module's.
    static UINT8 kStaleDevice[] = {0x7F, 0xFF, 0x04, 0x00};
    Status = gRuntimeServices->SetVariable((CHAR16 *)u"boot-device", &kNvramGuid, Stale,
                                           sizeof(kStaleDevice), kStaleDevice);
    RunnerSay("DIAG|HOSTILE|boot-device|attributes 0x%x|%r", Stale, Status);
  }
}

}  // extern "C"
