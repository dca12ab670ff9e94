// The reference counts of loaded drivers: one NVRAM variable per driver,
// named after its file's base name, so that a driver already loaded is not
// loaded twice and is unloaded only when its last user lets go.
#include "efilib.h"
#include "support.h"
#include "driver_loader.h"

extern "C" {

// Derives the name of a driver's count variable from its full path; returns the status.
// The name is the characters after the last "\" up to the first "." (Name has
// room for 63 and the terminator). A longer base name is refused, not
// shortened, so two drivers can never share a count: EFI_BAD_BUFFER_SIZE.
EFI_STATUS DriverRefName(const CHAR16 *FullPath, CHAR16 *Name) {
  const CHAR16 *Base = FullPath;
  for (const CHAR16 *Scan = FullPath; *Scan != 0; Scan++) {
    if (*Scan == u'\\') Base = Scan + 1;
  }
  UINTN Length = 0;
  while (Base[Length] != 0 && Base[Length] != u'.') {
    if (Length == BASE_NAME_CHARS) return EFI_BAD_BUFFER_SIZE;
    Name[Length] = Base[Length];
    Length++;
  }
  Name[Length] = 0;
  return EFI_SUCCESS;
}

// Creates, raises or lowers the count in variable Name; returns the status.
// Operation 0 creates, 1 raises, 2 lowers the one-byte count (the name comes
// from DriverRefName). A count of 0 deletes the variable. *Count (may be
// NULL) receives the new count.
EFI_STATUS UpdateRefCount(CHAR16 *Name, UINT8 Operation, UINT8 *Count) {
  EFI_STATUS Status;
  UINT8 Value = 1;
  if (Operation == REF_CREATE) {
    Status = gRuntimeServices->SetVariable(Name, &gDiagVariableGuid,
                                           EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Value), &Value);
    if (Status != EFI_SUCCESS) {
      ConsolePrintAscii("ERROR Status: 0x%" UINTN_FLAG "x\n", Status);
      return Status;
    }
    if (Count != NULL) *Count = Value;
    return EFI_SUCCESS;
  }

  UINTN Size = sizeof(Value);
  Status = gRuntimeServices->GetVariable(Name, &gDiagVariableGuid, NULL, &Size, &Value);
  if (Status != EFI_SUCCESS) {
    ConsolePrintAscii(
        "_UpdateDriverRef: GetVariable: We shouldn't have gotten here error: 0x%" UINTN_FLAG "x\n",
        Status);
    return Status;
  }
  // The count saturates: wrapping 255 to 0 would delete the variable of a
  // driver that is still loaded.
  if (Operation == REF_RAISE) {
    if (Value != 0xFF) Value++;
  } else if (Value != 0) {
    Value--;
  }
  if (Count != NULL) *Count = Value;
  return gRuntimeServices->SetVariable(Name, &gDiagVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                       Value == 0 ? 0 : sizeof(Value), &Value);
}

// Creates, raises or lowers the count of the driver at FullPath; returns the status.
// Operation 0 creates, 1 raises, 2 lowers; the count is a one-byte variable
// named after the file's base name. A count of 0 deletes the variable.
// *Count (may be NULL) receives the new count. A base name over 63
// characters is refused.
EFI_STATUS _UpdateDriverRef(CHAR16 *FullPath, UINT8 Operation, UINT8 *Count) {
  if (FullPath == NULL || Operation > REF_LOWER) return EFI_INVALID_PARAMETER;

  CHAR16 Name[BASE_NAME_CHARS + 1];
  EFI_STATUS Status = DriverRefName(FullPath, Name);
  if (Status != EFI_SUCCESS) return Status;
  return UpdateRefCount(Name, Operation, Count);
}

}  // extern "C"
