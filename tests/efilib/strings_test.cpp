// String primitives, GUID equality, hexadecimal conversions and the 64-bit
// arithmetic written out in 32-bit halves. None of them touches the
// firmware, so these tests need no simulated platform; the arithmetic is
// checked against the host compiler's own 64-bit operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim.h"

namespace {

using sim::Narrow;

std::u16string W(const CHAR16 *String) { return std::u16string(String); }

// ---- Wide and 8-bit strings ---------------------------------------------------

TEST(WideString, LengthAndSizeCountWithoutAndWithTheTerminator) {
  struct Case {
    const CHAR16 *String;
    UINTN Length;
  } const Cases[] = {{u"", 0}, {u"a", 1}, {u"abc", 3}, {u"\xFFFF\x0001", 2}};
  for (const Case &C : Cases) {
    EXPECT_EQ(WideLength(C.String), C.Length) << Narrow(C.String);
    EXPECT_EQ(WideSize(C.String), (C.Length + 1) * 2) << Narrow(C.String);
  }
}

TEST(WideString, CompareGivesTheUnsignedDifferenceOfTheFirstDifferingCharacters) {
  struct Case {
    const CHAR16 *First;
    const CHAR16 *Second;
    INTN Result;
  } const Cases[] = {
      {u"?", u"?", 0},
      {u"", u"", 0},
      {u"", u"A", -65},
      {u"b", u"a", 1},
      {u"ab", u"abc", -(INTN)u'c'},  // a proper prefix compares negative
      {u"abc", u"ab", (INTN)u'c'},   // a longer First compares positive
      {u"abd", u"abc", 1},
      // Characters are unsigned 16-bit values: 0xFFFF is above 'a'.
      {u"\xFFFF", u"a", 0xFFFF - 0x61},
      {u"a", u"\xFFFF", 0x61 - 0xFFFF},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(WideCompare(C.First, C.Second), C.Result)
        << Narrow(C.First) << " vs " << Narrow(C.Second);
  }
}

TEST(WideString, CopyAndAppendWriteTheTerminatorAndNothingBeyond) {
  CHAR16 Buffer[16];
  for (CHAR16 &C : Buffer) C = u'#';
  WideCopy(Buffer, u"abc");
  EXPECT_EQ(W(Buffer), u"abc");
  EXPECT_EQ(Buffer[4], u'#');

  WideAppend(Buffer, u"de");
  EXPECT_EQ(W(Buffer), u"abcde");
  EXPECT_EQ(Buffer[6], u'#');

  WideAppend(Buffer, u"");
  EXPECT_EQ(W(Buffer), u"abcde");
  WideCopy(Buffer, u"");
  EXPECT_EQ(Buffer[0], 0);
  EXPECT_EQ(Buffer[1], u'b');
}

TEST(WideString, TrimRemovesLeadingAndTrailingRunsInPlace) {
  struct Case {
    const CHAR16 *Before;
    CHAR16 Character;
    const CHAR16 *After;
  } const Cases[] = {
      {u"  ab ", u' ', u"ab"},    {u"   ", u' ', u""},       {u"", u' ', u""},
      {u"ab", u' ', u"ab"},       {u" a", u' ', u"a"},       {u"a ", u' ', u"a"},
      {u"a b", u' ', u"a b"},     {u"xxaxbxx", u'x', u"axb"}, {u"x", u'x', u""},
      {u"  ab ", u'x', u"  ab "},
  };
  for (const Case &C : Cases) {
    CHAR16 Buffer[16];
    for (CHAR16 &Slot : Buffer) Slot = u'#';
    WideCopy(Buffer, C.Before);
    WideTrim(Buffer, C.Character);
    EXPECT_EQ(W(Buffer), W(C.After)) << "trimming [" << Narrow(C.Before) << "]";
    // Trimming only ever shortens: nothing past the old terminator changes.
    EXPECT_EQ(Buffer[WideLength(C.Before) + 1], u'#');
  }
}

TEST(AsciiString, LengthAndCopyReturningThePositionAfterTheTerminator) {
  EXPECT_EQ(AsciiLength(""), 0u);
  EXPECT_EQ(AsciiLength("abc"), 3u);

  CHAR8 Buffer[8];
  memset(Buffer, '#', sizeof(Buffer));
  EXPECT_EQ(AsciiCopy(Buffer, ""), Buffer + 1);
  EXPECT_EQ(Buffer[0], '\0');
  EXPECT_EQ(Buffer[1], '#');

  memset(Buffer, '#', sizeof(Buffer));
  EXPECT_EQ(AsciiCopy(Buffer, "abc"), Buffer + 4);
  EXPECT_STREQ(Buffer, "abc");
  EXPECT_EQ(Buffer[4], '#');
}

// ---- GUIDs ---------------------------------------------------------------------------

TEST(Guid, EqualOnlyWhenAllSixteenBytesAre) {
  const EFI_GUID Base = {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
  EFI_GUID Same = Base;
  EXPECT_TRUE(GuidsEqual(&Base, &Same));
  for (size_t Byte = 0; Byte < sizeof(EFI_GUID); Byte++) {
    EFI_GUID Other = Base;
    reinterpret_cast<UINT8 *>(&Other)[Byte] ^= 0x01;
    EXPECT_FALSE(GuidsEqual(&Base, &Other)) << "byte " << Byte;
    EXPECT_FALSE(GuidsEqual(&Other, &Base)) << "byte " << Byte;
  }
}

// ---- Hexadecimal digits and text ------------------------------------------------------

TEST(HexDigit, EveryCharacterIsReadOrRejectedWithoutAStore) {
  for (UINT32 Character = 0; Character <= 0xFFFF; Character++) {
    int Expected = -1;
    if (Character >= '0' && Character <= '9') Expected = (int)Character - '0';
    if (Character >= 'A' && Character <= 'F') Expected = (int)Character - 'A' + 10;
    if (Character >= 'a' && Character <= 'f') Expected = (int)Character - 'a' + 10;
    UINT8 Value = 0xEE;
    BOOLEAN Ok = HexCharToNibble(&Value, (CHAR16)Character);
    if (Expected < 0) {
      ASSERT_FALSE(Ok) << Character;
      ASSERT_EQ(Value, 0xEE) << "stored for rejected character " << Character;
    } else {
      ASSERT_TRUE(Ok) << Character;
      ASSERT_EQ(Value, Expected) << Character;
    }
  }
}

TEST(HexDigit, NibbleTakesTheLowFourBitsAndIsUpperCase) {
  const char16_t Digits[] = u"0123456789ABCDEF";
  for (UINT32 Value = 0; Value <= 0xFF; Value++) {
    EXPECT_EQ(NibbleToHexChar((UINT8)Value), Digits[Value & 0x0F]) << Value;
  }
}

TEST(HexText, BytesRenderLastByteFirstOrReportTheRoomNeeded) {
  struct Case {
    std::vector<UINT8> Bytes;
    UINTN Room;
    EFI_STATUS Status;
    UINTN Length;
    const CHAR16 *Text;  // NULL: nothing written
  } const Cases[] = {
      {{0x0A, 0xFF}, 5, EFI_SUCCESS, 5, u"FF0A"},
      {{0x0A, 0xFF}, 9, EFI_SUCCESS, 5, u"FF0A"},
      {{0x0A, 0xFF}, 4, EFI_BUFFER_TOO_SMALL, 5, NULL},
      {{0x01, 0x02}, 5, EFI_SUCCESS, 5, u"0201"},
      {{0x00, 0xab, 0xcd, 0xef}, 9, EFI_SUCCESS, 9, u"EFCDAB00"},
      {{}, 1, EFI_SUCCESS, 1, u""},
      {{}, 0, EFI_BUFFER_TOO_SMALL, 1, NULL},
  };
  for (const Case &C : Cases) {
    CHAR16 Text[16];
    for (CHAR16 &Slot : Text) Slot = u'#';
    UINTN Length = C.Room;
    std::vector<UINT8> Bytes = C.Bytes;
    EXPECT_EQ(BytesToHexText(Text, &Length, Bytes.data(), Bytes.size()), C.Status)
        << Bytes.size() << " bytes, room " << C.Room;
    EXPECT_EQ(Length, C.Length);
    if (C.Text != NULL) {
      EXPECT_EQ(W(Text), W(C.Text));
      EXPECT_EQ(Text[C.Length], u'#');
    } else {
      EXPECT_EQ(Text[0], u'#') << "text written although it does not fit";
    }
  }
}

TEST(HexText, ByteCountWhoseLengthWouldWrapIsTooSmall) {
  // 2 x (half the width) + 1 wraps to 1 in UINTN; it must not look as if it
  // fit, and the room reported is the largest UINTN.
  CHAR16 Text[4] = {u'#', u'#', u'#', u'#'};
  UINTN Length = 4;
  EXPECT_EQ(BytesToHexText(Text, &Length, NULL, IA32_X64(0x80000000u, 0x8000000000000000ull)),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, IA32_X64(0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull));
  EXPECT_EQ(Text[0], u'#');
}

TEST(HexText, TextReadsTheLeadingDigitsLeastSignificantByteFirst) {
  struct Case {
    const CHAR16 *Text;
    UINTN Room;
    EFI_STATUS Status;
    UINTN Length;
    std::vector<UINT8> Bytes;  // expected contents (when EFI_SUCCESS)
    UINTN Digits;              // expected DigitsUsed, 99 = untouched
  } const Cases[] = {
      {u"1A2 ", 2, EFI_SUCCESS, 2, {0xA2, 0x01}, 3},
      {u"1A2 ", 8, EFI_SUCCESS, 2, {0xA2, 0x01}, 3},
      {u"1A2", 1, EFI_BUFFER_TOO_SMALL, 2, {}, 99},
      {u"deadBEEF", 4, EFI_SUCCESS, 4, {0xEF, 0xBE, 0xAD, 0xDE}, 8},
      {u"0", 1, EFI_SUCCESS, 1, {0x00}, 1},
      {u"F", 1, EFI_SUCCESS, 1, {0x0F}, 1},
      {u"123g45", 2, EFI_SUCCESS, 2, {0x23, 0x01}, 3},
      {u"xyz", 0, EFI_SUCCESS, 0, {}, 0},
      {u"", 4, EFI_SUCCESS, 0, {}, 0},
      // Characters whose low byte is a digit are no digits.
      {u"\x0131", 4, EFI_SUCCESS, 0, {}, 0},
  };
  for (const Case &C : Cases) {
    UINT8 Bytes[8];
    memset(Bytes, 0xEE, sizeof(Bytes));
    UINTN Length = C.Room;
    UINTN Digits = 99;
    EXPECT_EQ(HexTextToBytes(Bytes, &Length, (CHAR16 *)C.Text, &Digits), C.Status)
        << Narrow(C.Text) << ", room " << C.Room;
    EXPECT_EQ(Length, C.Length) << Narrow(C.Text);
    EXPECT_EQ(Digits, C.Digits) << Narrow(C.Text);
    EXPECT_EQ(std::vector<UINT8>(Bytes, Bytes + C.Bytes.size()), C.Bytes) << Narrow(C.Text);
    // Nothing is written beyond the bytes needed (or at all when too small).
    UINTN Written = C.Status == EFI_SUCCESS ? C.Length : 0;
    for (UINTN Index = Written; Index < sizeof(Bytes); Index++) {
      EXPECT_EQ(Bytes[Index], 0xEE) << Narrow(C.Text) << " byte " << Index;
    }
  }
}

TEST(HexText, DigitsUsedMayBeNull) {
  UINT8 Bytes[2] = {};
  UINTN Length = 2;
  EXPECT_EQ(HexTextToBytes(Bytes, &Length, (CHAR16 *)u"abc", NULL), EFI_SUCCESS);
  EXPECT_EQ(Bytes[0], 0xBC);
  EXPECT_EQ(Bytes[1], 0x0A);
}

// ---- 64-bit arithmetic -----------------------------------------------------------------

const UINT64 kValues[] = {
    0,
    1,
    0x30,
    0xFFFFFFFFull,
    0x100000000ull,
    0x123456789ABCDEF0ull,
    0x8000000000000000ull,
    0xFFFFFFFFFFFFFFFFull,
    10000000000ull,
    0x00000001FFFFFFFFull,
    0xFEDCBA9876543210ull,
};

TEST(Arith64, ShiftsTakeTheCountModulo64AndShiftLogically) {
  for (UINT64 Value : kValues) {
    for (UINTN Count = 0; Count < 200; Count++) {
      ASSERT_EQ(ShiftLeft64(Value, Count), Value << (Count & 63)) << Value << " << " << Count;
      ASSERT_EQ(ShiftRight64(Value, Count), Value >> (Count & 63)) << Value << " >> " << Count;
    }
    ASSERT_EQ(ShiftRight64(Value, 0xFFFFFFC1u), Value >> 1);
  }
  EXPECT_EQ(ShiftRight64(0x8000000000000000ull, 63), 1u);
  EXPECT_EQ(ShiftRight64(0x8000000000000000ull, 64), 0x8000000000000000ull);
}

TEST(Arith64, MultiplyKeepsTheLow64Bits) {
  const UINTN Multipliers[] = {0, 1, 2, 10, 0x10000, 0x80000000u, 0xFFFFFFFFu, 0x12345678u};
  for (UINT64 Value : kValues) {
    for (UINTN Multiplier : Multipliers) {
      EXPECT_EQ(MultiplyU64x32(Value, Multiplier), Value * (UINT64)Multiplier)
          << Value << " x " << Multiplier;
    }
  }
}

TEST(Arith64, DivideGivesQuotientAndRemainder) {
  EXPECT_EQ(DivideU64(10000000000ull, 10, NULL), 1000000000u);
  const UINTN Divisors[] = {1, 2, 3, 7, 10, 0xFFFF, 0x10000, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (UINT64 Value : kValues) {
    for (UINTN Divisor : Divisors) {
      UINTN Remainder = 0xDEADBEEF;
      EXPECT_EQ(DivideU64(Value, Divisor, &Remainder), Value / Divisor) << Value << " / " << Divisor;
      EXPECT_EQ(Remainder, Value % Divisor) << Value << " % " << Divisor;
    }
  }
}

TEST(Arith64, HighestBitAndPowerOfTwo) {
  EXPECT_EQ(HighestBit64(0), 255);
  EXPECT_EQ(HighestPowerOfTwo64(0), 0u);
  EXPECT_EQ(HighestBit64(1), 0);
  EXPECT_EQ(HighestPowerOfTwo64(0x30), 0x20u);
  for (UINTN Bit = 0; Bit < 64; Bit++) {
    UINT64 Power = 1ull << Bit;
    EXPECT_EQ(HighestBit64(Power), Bit);
    EXPECT_EQ(HighestBit64(Power | (Power - 1)), Bit);
    EXPECT_EQ(HighestPowerOfTwo64(Power), Power);
    EXPECT_EQ(HighestPowerOfTwo64(Power | (Power >> 1) | 1), Power);
  }
}

}  // namespace
