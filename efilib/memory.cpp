// Byte-memory primitives: copy, clear and compare, one byte at a time. They
// never call the firmware, so they work before the globals are set.
#include "efilib.h"

extern "C" {

// Copies Length bytes from Source to Destination, one byte at a time, upward.
// The copy goes from the lowest address up, so an overlapping copy to a
// higher address repeats the leading bytes, as a forward byte copy does.
VOID ByteCopy(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  for (UINTN Index = 0; Index < Length; Index++) To[Index] = From[Index];
}

// Sets Length bytes at Buffer to 0.
VOID ByteZero(VOID *Buffer, UINTN Length) {
  UINT8 *To = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) To[Index] = 0;
}

// Compares Length bytes from the lowest address up; returns 0 when they are equal.
// Otherwise First's byte minus Second's byte at the first pair that differs,
// both taken as unsigned (a value from -255 to 255).
INTN ByteCompare(const VOID *First, const VOID *Second, UINTN Length) {
  const UINT8 *Left = (const UINT8 *)First;
  const UINT8 *Right = (const UINT8 *)Second;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) return (INTN)Left[Index] - (INTN)Right[Index];
  }
  return 0;
}

}  // extern "C"
