// Symbols the compiler may call on its own in freestanding image code.
//
// clang lowers large structure copies and clears to memcpy/memset even with
// -fno-builtin, so the images provide them. 64-bit division is never left to
// the compiler: DivideU64 does it in plain 32-bit steps, so no __aulldiv or
// __aullrem is needed, and the link (with /nodefaultlib) fails loudly if any
// code introduces one. This file is built into the firmware images only; the
// host test bed uses the C library's versions. The module links it as plain
// code, not bitcode, so that whichever of these nothing calls is left out.
#include "efi_types.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  while (Length-- != 0) *To++ = *From++;
  return Destination;
}

void *memmove(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (To < From) {
    while (Length-- != 0) *To++ = *From++;
  } else {
    while (Length != 0) {
      Length--;
      To[Length] = From[Length];
    }
  }
  return Destination;
}

void *memset(void *Buffer, int Value, UINTN Length) {
  UINT8 *To = (UINT8 *)Buffer;
  while (Length-- != 0) *To++ = (UINT8)Value;
  return Buffer;
}

int memcmp(const void *First, const void *Second, UINTN Length) {
  const UINT8 *A = (const UINT8 *)First;
  const UINT8 *B = (const UINT8 *)Second;
  for (; Length != 0; Length--, A++, B++) {
    if (*A != *B) return (int)*A - (int)*B;
  }
  return 0;
}

}  // extern "C"
