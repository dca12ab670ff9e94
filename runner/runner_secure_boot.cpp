// Secure Boot: the state the firmware reports through its global variables,
// and the enrolment of a key set in setup mode for the lab (the signed
// updates db.auth, KEK.auth and PK.auth from \EFI\keys\ on the boot volume,
// written only when the configuration asks for it with "enroll-keys").
#include "runner.h"

extern "C" {

// 8be4df61-93ca-11d2-aa0d-00e098032b8c: SecureBoot, SetupMode, PK, KEK.
static EFI_GUID kGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2,
                                       {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// d719b2cb-3d3a-4596-a3bc-dad00e67656f: db.
static EFI_GUID kImageSecurityDatabaseGuid = {0xD719B2CB, 0x3D3A, 0x4596,
                                              {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

#define RUNNER_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020u
#define RUNNER_KEY_VARIABLE_ATTRIBUTES                                              \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |                    \
   EFI_VARIABLE_RUNTIME_ACCESS | RUNNER_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)
#define RUNNER_AUTH_FILE_BYTES (16u * 1024u)  // far above a one-certificate update
#define RUNNER_RESET_COLD 0u

// Returns a one-byte global variable's value, or RUNNER_VARIABLE_ABSENT.
// Absent also covers one of another size.
static UINT8 RunnerByteVariable(const CHAR16 *Name) {
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRuntimeServices->GetVariable((CHAR16 *)Name, &kGlobalVariableGuid,
                                                    &Attributes, &Size, &Value);
  if (EFI_ERROR(Status) || Size != sizeof(Value)) return RUNNER_VARIABLE_ABSENT;
  return Value;
}

// Reads SecureBoot and SetupMode into gRunner and says them.
// The line is DIAG|SECUREBOOT|on or off or absent|SecureBoot=N|SetupMode=N.
VOID RunnerShowSecureBoot(VOID) {
  gRunner.SecureBoot = RunnerByteVariable(u"SecureBoot");
  gRunner.SetupMode = RunnerByteVariable(u"SetupMode");
  const CHAR16 *State = gRunner.SecureBoot == RUNNER_VARIABLE_ABSENT ? u"absent"
                        : gRunner.SecureBoot == 1                   ? u"on"
                                                                    : u"off";
  CHAR16 SecureBoot[8], SetupMode[8];
  FormatToBuffer(SecureBoot, sizeof(SecureBoot),
                 gRunner.SecureBoot == RUNNER_VARIABLE_ABSENT ? u"-" : u"%d", gRunner.SecureBoot);
  FormatToBuffer(SetupMode, sizeof(SetupMode),
                 gRunner.SetupMode == RUNNER_VARIABLE_ABSENT ? u"-" : u"%d", gRunner.SetupMode);
  RunnerSay("DIAG|SECUREBOOT|%s|SecureBoot=%s|SetupMode=%s", State, SecureBoot, SetupMode);
}

// Writes one key variable from its signed update file \EFI\keys\<Name>.auth.
static EFI_STATUS RunnerEnrollOne(const CHAR16 *Name, EFI_GUID *Vendor) {
  CHAR16 File[64];
  FormatToBuffer(File, sizeof(File), u"%s%s.auth", RUNNER_KEYS_DIRECTORY, Name);
  CHAR8 *Data = (CHAR8 *)BootPoolAlloc(RUNNER_AUTH_FILE_BYTES);
  if (Data == NULL) {
    RunnerSay("DIAG|ENROLL|%s|no pool for the file|%r", Name, EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = RUNNER_AUTH_FILE_BYTES;
  EFI_STATUS Status = RunnerReadFile(File, Data, &Size);
  if (!EFI_ERROR(Status) && (Size == 0 || Size == RUNNER_AUTH_FILE_BYTES)) {
    Status = EFI_BAD_BUFFER_SIZE;
  }
  if (EFI_ERROR(Status)) {
    RunnerSay("DIAG|ENROLL|%s|%s not read|%r", Name, File, Status);
  } else {
    Status = gRuntimeServices->SetVariable((CHAR16 *)Name, Vendor, RUNNER_KEY_VARIABLE_ATTRIBUTES,
                                           Size, Data);
    RunnerSay("DIAG|ENROLL|%s|%d bytes|%r", Name, Size, Status);
  }
  gBootServices->FreePool(Data);
  return Status;
}

// Enrols db, KEK and PK and resets, with "enroll-keys" and setup mode.
// PK goes last: it ends setup mode; the reset makes the machine boot again
// with Secure Boot on. The firmware checks every update itself. When a write
// fails, or setup mode does not end, nothing is reset and the pass goes on,
// so that a firmware that refuses the keys cannot make the runner reset for
// ever.
VOID RunnerEnrollKeys(VOID) {
  if (!gRunner.Config.EnrollKeys) return;
  if (gRunner.SetupMode != 1) {
    RunnerSay("DIAG|ENROLL|skipped|not in setup mode");
    return;
  }
  static const struct {
    const CHAR16 *Name;
    EFI_GUID *Vendor;
  } kKeys[] = {
      {u"db", &kImageSecurityDatabaseGuid},
      {u"KEK", &kGlobalVariableGuid},
      {u"PK", &kGlobalVariableGuid},
  };
  for (UINTN Index = 0; Index < sizeof(kKeys) / sizeof(kKeys[0]); Index++) {
    if (EFI_ERROR(RunnerEnrollOne(kKeys[Index].Name, kKeys[Index].Vendor))) {
      RunnerSay("DIAG|ENROLL|failed|%s not enrolled; no reset", kKeys[Index].Name);
      return;
    }
  }
  UINT8 SetupMode = RunnerByteVariable(u"SetupMode");
  if (SetupMode != 0) {
    RunnerSay("DIAG|ENROLL|failed|SetupMode is still %d after PK; no reset", SetupMode);
    return;
  }
  RunnerSay("DIAG|ENROLL|done|user mode; resetting");
  gRuntimeServices->ResetSystem(RUNNER_RESET_COLD, EFI_SUCCESS, 0, NULL);
}

}  // extern "C"
