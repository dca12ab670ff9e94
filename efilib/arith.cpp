// 64-bit shift, multiply and divide written out in 32-bit halves, so that
// the images need no compiler helper (__aulldiv, __aullrem, __allshl and
// friends are not linked: see compiler_support.cpp). Shift counts are taken
// modulo 64: only their low six bits count.
#include "efilib.h"

namespace {

constexpr UINTN kShiftCountMask = 63;

// The low and high 32-bit halves of a 64-bit value, and the value of two halves.
inline UINT32 LowHalf(UINT64 Value) {
  return (UINT32)Value;
}

inline UINT32 HighHalf(UINT64 Value) {
  return (UINT32)(Value >> 32);
}

inline UINT64 FromHalves(UINT32 High, UINT32 Low) {
  return ((UINT64)High << 32) | Low;
}

}  // namespace

extern "C" {

// Shifts Value left by Count modulo 64; zeros come in from the bottom.
UINT64 ShiftLeft64(UINT64 Value, UINTN Count) {
  Count &= kShiftCountMask;
  UINT32 Low = LowHalf(Value);
  UINT32 High = HighHalf(Value);
  if (Count == 0) return Value;
  if (Count >= 32) return FromHalves(Low << (Count - 32), 0);
  return FromHalves((High << Count) | (Low >> (32 - Count)), Low << Count);
}

// Returns Value shifted right by Count modulo 64, logically.
// Zeros come in from the top.
UINT64 ShiftRight64(UINT64 Value, UINTN Count) {
  Count &= kShiftCountMask;
  UINT32 Low = LowHalf(Value);
  UINT32 High = HighHalf(Value);
  if (Count == 0) return Value;
  if (Count >= 32) return FromHalves(0, High >> (Count - 32));
  return FromHalves(High >> Count, (Low >> Count) | (High << (32 - Count)));
}

// Returns the low 64 bits of Value x Multiplier.
UINT64 MultiplyU64x32(UINT64 Value, UINTN Multiplier) {
  // Two 32 x 32 products; the high half's product only matters in its low
  // 32 bits, which land in the result's high word.
  UINT64 LowProduct = (UINT64)LowHalf(Value) * Multiplier;
  UINT32 HighProduct = (UINT32)(HighHalf(Value) * Multiplier);
  return FromHalves(HighHalf(LowProduct) + HighProduct, LowHalf(LowProduct));
}

// Returns Dividend / Divisor; the remainder goes to *Remainder when not NULL.
// Divisor must not be 0.
UINT64 DivideU64(UINT64 Dividend, UINTN Divisor, UINTN *Remainder) {
#if defined(EFI_ARCH_X64)
  // A 64-bit processor divides 64 bits by 64 bits in one instruction, no
  // helper; the 32-bit halves below would also take a Divisor of 32 bits
  // only, which UINTN is not here.
  if (Remainder != NULL) *Remainder = Dividend % Divisor;
  return Dividend / Divisor;
#else
  // A dividend that fits 32 bits (every 32-bit number that is printed)
  // takes one plain 32-bit division.
  if (HighHalf(Dividend) == 0) {
    UINT32 Low = LowHalf(Dividend);
    if (Remainder != NULL) *Remainder = Low % Divisor;
    return Low / Divisor;
  }
  // The high word divides with a plain 32-bit division. What is left of
  // it (below Divisor) and the low word then form a 64-bit dividend whose
  // quotient fits 32 bits: one divide instruction of the processor, which
  // takes exactly that.
  UINT32 High = HighHalf(Dividend);
  UINT32 Low = LowHalf(Dividend);
  UINT32 QuotientHigh = High / Divisor;
  UINT32 Rest = High - QuotientHigh * Divisor;
  UINT32 QuotientLow;
  __asm__("divl %[Divisor]"
          : "=a"(QuotientLow), "=d"(Rest)
          : "a"(Low), "d"(Rest), [Divisor] "r"((UINT32)Divisor)
          : "cc");
  if (Remainder != NULL) *Remainder = Rest;
  return FromHalves(QuotientHigh, QuotientLow);
#endif
}

// Returns the bit number (0-63) of Value's highest set bit, 255 for 0.
UINT8 HighestBit64(UINT64 Value) {
  UINT32 High = HighHalf(Value);
  UINT32 Word = High != 0 ? High : LowHalf(Value);
  if (Word == 0) return 0xFF;
  UINT8 Bit = High != 0 ? 32 : 0;
  while ((Word >>= 1) != 0) Bit++;
  return Bit;
}

// Returns the largest power of two not above Value, or 0 when Value is 0.
UINT64 HighestPowerOfTwo64(UINT64 Value) {
  if (Value == 0) return 0;
  return ShiftLeft64(1, HighestBit64(Value));
}

}  // extern "C"
