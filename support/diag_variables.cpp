// The diagnostic NVRAM variables: 8-bit names and values stored under the
// diagnostic vendor GUID, with boot-services access only.
#include "efilib.h"
#include "support.h"

namespace {

// Wide names hold at most this many characters and a terminator.
constexpr UINT32 kNameChars = 256;
// Room of the local value buffer of DiagVariableGet, in bytes.
constexpr UINTN kLocalValueBytes = 256;
// Stands in for a controller handle in the log line of DiagVariableGet:
// the bytes "_pct".
EFI_HANDLE const kVariableLogContext = (EFI_HANDLE)(UINTN)0x7463705Fu;

}  // namespace

extern "C" {

EFI_GUID gDiagVariableGuid = {0xBCDE375E, 0x0999, 0x4EE4,
                              {0x86, 0x91, 0xB5, 0x73, 0xFD, 0x1F, 0xFC, 0xB0}};

// Stores Value as the diagnostic variable Name; returns SetVariable's status.
// Value is stored with its terminator; a NULL Value deletes the variable
// (data size 0). Name is widened, at most 255 characters. A NULL Name gives
// EFI_INVALID_PARAMETER.
EFI_STATUS DiagVariableSet(const CHAR8 *Name, const CHAR8 *Value) {
  if (Name == NULL) return EFI_INVALID_PARAMETER;
  CHAR16 WideName[kNameChars];
  AsciiToWide(Name, WideName, kNameChars);
  UINTN DataSize = (Value == NULL) ? 0 : AsciiStrLen(Value) + 1;
  return gRuntimeServices->SetVariable(WideName, &gDiagVariableGuid,
                                       EFI_VARIABLE_BOOTSERVICE_ACCESS, DataSize,
                                       (VOID *)Value);
}

// Logs the diagnostic variable WideName as "name=value"; returns GetVariable's status.
// It is read into a local buffer of 256 bytes, with that room as the data
// size, and logged at level TXT2 when that succeeds. Kept out of
// DiagVariableGet so that its buffers are on the stack only when a caller
// asks for the log line.
static __attribute__((noinline)) EFI_STATUS LogDiagVariable(CHAR16 *WideName) {
  CHAR8 Local[kLocalValueBytes];
  // The local buffer's own room: a caller's Size larger than it would let
  // the firmware write past it.
  UINTN DataSize = sizeof(Local);
  EFI_STATUS Status =
      gRuntimeServices->GetVariable(WideName, &gDiagVariableGuid, NULL, &DataSize, Local);
  if (EFI_ERROR(Status)) return Status;

  // The stored value need not carry its terminator; end the text after the
  // bytes read, and the widening below never reads more than 255 of them.
  if (DataSize < sizeof(Local)) Local[DataSize] = 0;
  CHAR16 WideValue[kLocalValueBytes];
  AsciiToWide(Local, WideValue, (UINT32)(sizeof(WideValue) / sizeof(WideValue[0])));
  LogPrintAscii(kVariableLogContext, TXT2, "%s=%s", WideName, WideValue);
  return Status;
}

// Reads the diagnostic variable Name into Value, which holds Size bytes.
// With a NULL Value Size describes no buffer: the variable is read into a
// local buffer of 256 bytes, with that room as the data size, and, when that
// succeeds, logged as "name=value" at level TXT2. Returns GetVariable's status, or
// EFI_INVALID_PARAMETER for a NULL Name.
EFI_STATUS DiagVariableGet(const CHAR8 *Name, CHAR8 *Value, UINTN Size) {
  if (Name == NULL) return EFI_INVALID_PARAMETER;
  CHAR16 WideName[kNameChars];
  AsciiToWide(Name, WideName, kNameChars);

  if (Value == NULL) return LogDiagVariable(WideName);
  UINTN DataSize = Size;
  return gRuntimeServices->GetVariable(WideName, &gDiagVariableGuid, NULL, &DataSize, Value);
}

}  // extern "C"
