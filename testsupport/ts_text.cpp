// The stand-in's general-purpose slots: byte swap, 8-bit formatting and
// copies, and the parent of a device path.
#include "testsupport.h"

extern "C" {

// Longest 8-bit format and text the 8-bit formatter handles.
#define TS_ASCII_FORMAT_CHARS 320u
#define TS_ASCII_TEXT_CHARS 256u

// Every slot the module does not call: returns EFI_UNSUPPORTED.
// Whatever the arguments: under cdecl (IA32) and the Microsoft x64
// convention alike the caller removes them.
UINTN EFIAPI TsUnsupportedSlot(VOID) { return EFI_UNSUPPORTED; }

// SwapBytes32 slot: Value with its four bytes in reverse order.
UINT32 EFIAPI TsSwapBytes32(UINT32 Value) {
  return (Value >> 24) | ((Value >> 8) & 0x0000FF00u) | ((Value << 8) & 0x00FF0000u) |
         (Value << 24);
}

// AsciiVSPrint slot: formats 8-bit Format into Buffer; returns the characters written.
// The library's engine formats it (widened, formatted, narrowed to the low
// byte of each character). No size is passed, so the text is capped at 255
// characters; a format longer than 320 characters gives the empty text. The
// count leaves out the terminator.
UINTN EFIAPI TsAsciiVSPrint(CHAR8 *Buffer, CHAR8 *Format, VA_LIST Args) {
  CHAR16 WideFormat[TS_ASCII_FORMAT_CHARS + 1];
  CHAR16 Text[TS_ASCII_TEXT_CHARS];
  if (Buffer == NULL) return 0;
  Buffer[0] = 0;
  if (Format == NULL) return 0;
  UINTN Length = 0;
  while (Format[Length] != 0) {
    if (Length == TS_ASCII_FORMAT_CHARS) return 0;
    WideFormat[Length] = AsciiCharToWide(Format[Length]);
    Length++;
  }
  WideFormat[Length] = 0;
  FormatVa(Text, sizeof(Text), WideFormat, Args);
  UINTN Index = 0;
  for (; Text[Index] != 0; Index++) Buffer[Index] = (CHAR8)Text[Index];
  Buffer[Index] = 0;
  return Index;
}

// AsciiStrCpy slot: copies Source with its terminator; returns Destination.
CHAR8 *EFIAPI TsAsciiStrCpy(CHAR8 *Destination, CHAR8 *Source) {
  if (Destination == NULL || Source == NULL) return Destination;
  CHAR8 *To = Destination;
  while ((*To++ = *Source++) != 0) {
  }
  return Destination;
}

// AsciiStrnCpy slot: copies at most Count characters of Source. Returns Destination.
// The rest of the Count characters is filled with zeros; a Source of Count
// or more characters leaves Destination unterminated, as the classic copy
// does. Nothing is written past Count characters.
CHAR8 *EFIAPI TsAsciiStrnCpy(CHAR8 *Destination, CHAR8 *Source, UINT32 Count) {
  if (Destination == NULL || Source == NULL) return Destination;
  UINT32 Index = 0;
  for (; Index < Count && Source[Index] != 0; Index++) Destination[Index] = Source[Index];
  for (; Index < Count; Index++) Destination[Index] = 0;
  return Destination;
}

// GetParentDevicePath slot: a pool copy of Path without its last node; returns the status.
// The copy drops the last node before the end of the entire path and is
// ended by an end node; the caller frees it. EFI_INVALID_PARAMETER for NULL
// arguments or a malformed path (a node shorter than its header, or no end
// within 64 KiB), EFI_NOT_FOUND for a path without nodes,
// EFI_OUT_OF_RESOURCES when the pool is exhausted.
EFI_STATUS EFIAPI TsGetParentDevicePath(EFI_DEVICE_PATH_PROTOCOL *Path,
                                        EFI_DEVICE_PATH_PROTOCOL **Parent) {
  if (Path == NULL || Parent == NULL) return EFI_INVALID_PARAMETER;
  *Parent = NULL;
  const UINT8 *Start = (const UINT8 *)Path;
  UINTN LastNode = 0;
  BOOLEAN HaveNode = FALSE;
  NODE_WALK Walk = NodeWalkStart(Path);
  for (; !NodeWalkAtEnd(&Walk); NodeWalkNext(&Walk)) {
    LastNode = Walk.Offset;
    HaveNode = TRUE;
  }
  // The walk also ends at a node shorter than its header and where no end
  // comes within 64 KiB: both are malformed paths.
  if (!IsEndOfPath(NodeWalkNode(&Walk))) return EFI_INVALID_PARAMETER;
  if (!HaveNode) return EFI_NOT_FOUND;

  UINT8 *Copy = (UINT8 *)BootPoolAlloc(LastNode + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (Copy == NULL) return EFI_OUT_OF_RESOURCES;
  ByteCopy(Copy, Start, LastNode);
  Copy[LastNode] = END_DEVICE_PATH_TYPE;
  Copy[LastNode + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Copy[LastNode + 2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  Copy[LastNode + 3] = 0;
  *Parent = (EFI_DEVICE_PATH_PROTOCOL *)Copy;
  return EFI_SUCCESS;
}

}  // extern "C"
