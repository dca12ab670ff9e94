// The format engine: directives and flags, the number renderers, cutting at
// the buffer, line-feed translation, the status texts, and the console front
// ends (checked through what the simulated console received).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arg_list.h"
#include "sim.h"

namespace {

using sim::Arg;
using sim::ArgSlots;
using sim::Long;
using sim::Narrow;
using sim::Native;

Arg P(const void *Pointer) { return Arg(Pointer); }
// The error bit as a number, not through the header's macro.
constexpr EFI_STATUS kErr = IA32_X64(0x80000000u, 0x8000000000000000ull);

struct Formatted {
  std::u16string Text;  // the characters before the terminator
  UINTN Count;          // FormatVa's result
};

constexpr UINTN kGuard = 16;
constexpr UINT8 kGuardByte = 0xA5;

// Runs FormatVa on a buffer of Size bytes followed by guard bytes, fails the
// test when anything past Size was written or the result is not terminated
// where the count says, and returns the text.
// The arguments are laid out by the target's rule (arg_list.h), followed by
// a slot a correct run never consumes.
Formatted FormatWords(const CHAR16 *Format, const std::vector<Arg> &Args = {}, UINTN Size = 640) {
  std::vector<CHAR16> Storage((Size + kGuard) / 2 + 1);
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(Storage.data());
  memset(Bytes, kGuardByte, Storage.size() * 2);
  std::vector<sim::ArgSlot> Slots = ArgSlots(Args);
  UINTN Count = FormatVa(Storage.data(), Size, Format, VaFromWords(Slots.data()));
  for (UINTN Index = Size; Index < Size + kGuard; Index++) {
    EXPECT_EQ(Bytes[Index], kGuardByte) << "written past the buffer at byte " << Index;
  }
  Formatted Result{u"", Count};
  if (Count != 0) {
    EXPECT_LE(Count, Size / 2);
    EXPECT_EQ(Storage[Count - 1], 0) << "no terminator at the counted position";
    Result.Text.assign(Storage.data(), Count - 1);
  }
  return Result;
}

std::u16string Repeat(char16_t Character, size_t Count) { return std::u16string(Count, Character); }

const EFI_TIME kTime = {2026, 12, 2, 9, 5, 59, 0, 0, 0, 0, 0};

// ---- Directives and flags ----------------------------------------------------------------

struct DirectiveCase {
  const CHAR16 *Format;
  std::vector<Arg> Words;
  std::u16string Expected;
};

// Every case also runs through FormatAsciiVa with the same format as 8-bit
// text: the two front ends share one engine and must agree character for
// character.
void CheckDirectives(const std::vector<DirectiveCase> &Cases) {
  for (const DirectiveCase &C : Cases) {
    Formatted Out = FormatWords(C.Format, C.Words);
    EXPECT_EQ(Out.Text, C.Expected) << "format [" << Narrow(C.Format) << "] gave ["
                                    << Narrow(Out.Text) << "]";
    EXPECT_EQ(Out.Count, Out.Text.size() + 1) << Narrow(C.Format);

    std::string Ascii;
    for (const CHAR16 *At = C.Format; *At != 0; At++) Ascii += (char)*At;
    std::vector<sim::ArgSlot> Slots = ArgSlots(C.Words);
    CHAR16 Wide[320];
    UINTN Count = FormatAsciiVa(Wide, sizeof(Wide), Ascii.c_str(), VaFromWords(Slots.data()));
    ASSERT_EQ(Count, Out.Count) << Ascii;
    EXPECT_EQ(std::u16string(Wide, Count - 1), Out.Text) << "8-bit format [" << Ascii << "]";
  }
}

TEST(FormatDirectives, StringsPadToTheWidthButAreNeverCut) {
  const char Latin[] = {'c', 'a', 'f', (char)0xE9, 0};
  CheckDirectives({
      {u"[%s]", {P(u"ab")}, u"[ab]"},
      {u"[%S]", {P(u"ab")}, u"[ab]"},
      {u"[%5s]", {P(u"ab")}, u"[ab   ]"},
      {u"[%-5s]", {P(u"ab")}, u"[ab   ]"},
      {u"[%05s]", {P(u"ab")}, u"[ab   ]"},
      {u"[%2s]", {P(u"abcd")}, u"[abcd]"},
      {u"[%*s]", {4, P(u"a")}, u"[a   ]"},
      {u"[%s]", {P(nullptr)}, u"[<null string>]"},
      {u"[%a]", {P("ab")}, u"[ab]"},
      {u"[%4a]", {P("x")}, u"[x   ]"},
      {u"[%a]", {P(nullptr)}, u"[<null string>]"},
      // 8-bit text widens byte for byte, without sign extension.
      {u"[%a]", {P(Latin)}, u"[caf\u00E9]"},
      // Text a directive inserts is not translated.
      {u"[%s]", {P(u"x\ny")}, u"[x\ny]"},
  });
}

TEST(FormatDirectives, HexIsUpperCaseAndTheWidthCapsIt) {
  CheckDirectives({
      {u"%x", {255}, u"FF"},
      {u"%x", {0}, u"0"},
      {u"%x", {0xFFFFFFFF}, u"FFFFFFFF"},
      {u"%08x", {31}, u"0000001F"},
      {u"%8x", {31}, u"      1F"},
      {u"%-8x", {31}, u"1F"},
      {u"%2x", {4660}, u"34"},
      {u"%X", {31}, u"000000000000001F"},
      {u"%4X", {31}, u"000000000000001F"},   // the width is always 16
      {u"%-X", {31}, u"1F"},                 // left-justify still pads nothing
      {u"%lx", {Long(4886718345ull)}, u"123456789"},
      {u"%lX", {Long(0xABCDEF0123ull)}, u"000000ABCDEF0123"},
      {u"%Lx", {Long(~0ull)}, u"FFFFFFFFFFFFFFFF"},
      // A width above 29 counts as 29 for numbers.
      {u"%40x", {1}, Repeat(u' ', 28) + u"1"},
      {u"%040x", {1}, Repeat(u'0', 28) + u"1"},
      {u"%*x", {3, 0xABCD}, u"BCD"},
  });
}

TEST(FormatDirectives, DecimalIsUnsignedFor32BitsAndSignedFor64) {
  const INT64 Minus5 = -5;
  const INT64 Min = INT64_MIN;
  const INT64 Max = INT64_MAX;
  const INT64 Minus42 = -42;
  CheckDirectives({
      {u"%d", {0}, u"0"},
      {u"%d", {42}, u"42"},
      {u"%04d", {7}, u"0007"},
      {u"%02d", {123}, u"23"},
      {u"%3d", {12345}, u"345"},
      {u"%-3d", {12345}, u"345"},
      {u"%-5d", {42}, u"42"},
      {u"%5d", {42}, u"   42"},
      {u"%*d", {5, 42}, u"   42"},
      {u"%d", {0xFFFFFFFF}, u"4294967295"},
      {u"%ld", {Long(Minus5)}, u"-5"},
      {u"%ld", {Long(Min)}, u"-9223372036854775808"},
      {u"%ld", {Long(~0ull)}, u"-1"},
      {u"%,d", {1234567}, u"1,234,567"},
      {u"%,d", {123}, u"123"},
      {u"%,d", {1000}, u"1,000"},
      {u"%,d", {0}, u"0"},
      {u"%,ld", {Long(Max)}, u"9,223,372,036,854,775,807"},
      {u"%,ld", {Long(Minus42 * 1000)}, u"-42,000"},
      // The sign counts toward the width; zeros go between sign and digits,
      // blanks in front of the sign.
      {u"%05ld", {Long(Minus42)}, u"-0042"},
      {u"%5ld", {Long(Minus42)}, u"  -42"},
      {u"%-5ld", {Long(Minus42)}, u"-42"},
      {u"%3ld", {Long(Minus42 * 100)}, u"-00"},
      // A cut grouped number never starts with a comma.
      {u"%,5d", {1234567}, u"4,567"},
      {u"%,4d", {1234567}, u" 567"},
      {u"%040d", {1}, Repeat(u'0', 28) + u"1"},
      // '+' and blank are accepted and change nothing.
      {u"%+d|% d", {5, 6}, u"5|6"},
  });
}

TEST(FormatDirectives, CharacterGuidTimeAndStatus) {
  CheckDirectives({
      {u"%c", {65}, u"A"},
      {u"%c", {0x263A}, u"\u263A"},
      {u"%c", {0x10041}, u"A"},  // the low 16 bits
      {u"%g", {P(&gEfiDevicePathProtocolGuid)}, u"09576E91-6D3F-11D2-8E39-00A0C969723B"},
      {u"[%g]", {P(nullptr)}, u"[]"},
      {u"%t", {P(&kTime)}, u"12/02/2026  09:05"},
      {u"[%t]", {P(nullptr)}, u"[]"},
      {u"%r", {Native(EFI_NOT_FOUND)}, u"Not Found"},
      {u"%r", {Native(EFI_SUCCESS)}, u"Success"},
      {u"%r", {Native(EFI_PROTOCOL_ERROR + 1)}, IA32_X64(u"0000000080000019", u"8000000000000019")},
      {u"%r", {Native(0x80000000u)}, u"0000000080000000"},
      {u"%r", {Native(5)}, u"0000000000000005"},
      // Flags and widths of the outer directive do not reach the inner run.
      {u"%-30r|", {Native(EFI_NOT_FOUND)}, u"Not Found|"},
  });
}

TEST(FormatDirectives, PercentUnknownLettersAndFlagRuns) {
  CheckDirectives({
      {u"100%%", {}, u"100%"},
      {u"%q", {}, u"q"},
      // '.' is no flag: it is printed and the argument stays for the next one.
      {u"%.lx%d", {7}, u".lx7"},
      {u"%5.2f", {}, u".2f"},
      // A later width run or '*' replaces an earlier one; a run starting
      // with 0 sets zero padding.
      {u"%10 05d", {42}, u"00042"},
      {u"%5*d", {3, 42}, u" 42"},
      {u"%*5d", {9, 42}, u"   42"},
      {u"%0x", {10}, u"A"},
      // Arguments are consumed in order, a 64-bit one whole (two words on
      // IA32, one slot on X64).
      {u"%d %lx %s %c", {1, Long(0x189ABCDEF), P(u"s"), 'z'}, u"1 189ABCDEF s z"},
      {u"a\nb", {}, u"a\r\nb"},
  });
}

TEST(FormatDirectives, EveryStatusRowHasItsTextAndTheEndRowIsLast) {
  struct Row {
    EFI_STATUS Status;
    const char *Text;
  } const Rows[] = {
      {0x00000000, "Success"},           {kErr | 0x01, "Load Error"},
      {kErr | 0x02, "Invalid Parameter"}, {kErr | 0x03, "Unsupported"},
      {kErr | 0x04, "Bad Buffer Size"},   {kErr | 0x05, "Buffer Too Small"},
      {kErr | 0x06, "Not Ready"},         {kErr | 0x07, "Device Error"},
      {kErr | 0x08, "Write Protected"},   {kErr | 0x09, "Out of Resources"},
      {kErr | 0x0A, "Volume Corrupt"},    {kErr | 0x0B, "Volume Full"},
      {kErr | 0x0C, "No Media"},          {kErr | 0x0D, "Media changed"},
      {kErr | 0x0E, "Not Found"},         {kErr | 0x0F, "Access Denied"},
      {kErr | 0x10, "No Response"},       {kErr | 0x11, "No mapping"},
      {kErr | 0x12, "Time out"},          {kErr | 0x13, "Not started"},
      {kErr | 0x14, "Already started"},   {kErr | 0x15, "Aborted"},
      {kErr | 0x16, "ICMP Error"},        {kErr | 0x17, "TFTP Error"},
      {kErr | 0x18, "Protocol Error"},    {0x00000001, "Warning Unknown Glyph"},
      {0x00000002, "Warning Delete Failure"},
      {0x00000003, "Warning Write Failure"},
      {0x00000004, "Warning Buffer Too Small"},
  };
  size_t Index = 0;
  for (const Row &R : Rows) {
    EXPECT_EQ(gStatusTextTable[Index].Status, R.Status) << "row " << Index;
    ASSERT_NE(gStatusTextTable[Index].Text, nullptr) << "row " << Index;
    EXPECT_STREQ(reinterpret_cast<const char *>(gStatusTextTable[Index].Text), R.Text)
        << "row " << Index;
    EXPECT_EQ(Narrow(FormatWords(u"%r", {Native(R.Status)}).Text), R.Text) << std::hex << R.Status;
    Index++;
  }
  EXPECT_EQ(gStatusTextTable[Index].Status, kErr) << "the end row";
  EXPECT_EQ(gStatusTextTable[Index].Text, nullptr) << "the end row";
  // Statuses without a row, on both sides of the table, printed in full
  // width. On X64 the 32-bit error values are no errors and have no text.
  const std::vector<EFI_STATUS> Unknown = {5, kErr | 0x19, kErr | 0x1B, 0x7FFFFFFF, 0xFFFFFFFF,
#if defined(EFI_ARCH_X64)
                                           0x8000000E, 0x80000001, kErr | 0x8000000E, ~0ull,
#endif
  };
  for (EFI_STATUS Status : Unknown) {
    char Expected[17];
    snprintf(Expected, sizeof(Expected), "%016llX", (unsigned long long)Status);
    EXPECT_EQ(Narrow(FormatWords(u"%r", {Native(Status)}).Text), Expected);
  }
}

// ---- Buffer room ---------------------------------------------------------------------

TEST(FormatBuffer, CutsAtTheRoomAndStillTerminates) {
  struct Case {
    const CHAR16 *Format;
    std::vector<Arg> Words;
    UINTN Size;
    std::u16string Expected;
  } const Cases[] = {
      {u"abcdef", {}, 8, u"abc"},
      {u"abcdef", {}, 9, u"abc"},  // an odd byte is no character
      {u"abc", {}, 8, u"abc"},
      {u"%s", {P(u"abcdef")}, 8, u"abc"},
      {u"%5s|", {P(u"ab")}, 8, u"ab "},
      {u"%a", {P("abcdef")}, 6, u"ab"},
      {u"%08x", {31}, 8, u"000"},
      {u"%,d", {1234567}, 10, u"1,23"},
      {u"%g", {P(&gEfiDevicePathProtocolGuid)}, 10, u"0957"},
      {u"ab%g", {P(&gEfiDevicePathProtocolGuid)}, 12, u"ab095"},
      {u"%g", {P(&gEfiDevicePathProtocolGuid)}, 56, u"09576E91-6D3F-11D2-8E39-00A"},
      {u"%r", {Native(EFI_NOT_FOUND)}, 8, u"Not"},
      {u"%r!", {Native(kErr | 0x19)}, 12, IA32_X64(u"00000", u"80000")},
      {u"%t", {P(&kTime)}, 12, u"12/02"},
      {u"%c%c", {'a', 'b'}, 4, u"a"},
      {u"%%%%", {}, 4, u"%"},
  };
  for (const Case &C : Cases) {
    Formatted Out = FormatWords(C.Format, C.Words, C.Size);
    EXPECT_EQ(Out.Text, C.Expected) << Narrow(C.Format) << " in " << C.Size << " bytes";
    EXPECT_EQ(Out.Count, C.Expected.size() + 1);
  }
}

TEST(FormatBuffer, FourHundredCharactersIn640BytesGive319) {
  std::u16string Long = Repeat(u'A', 400);
  Formatted Out = FormatWords(Long.c_str(), {}, 640);
  EXPECT_EQ(Out.Text, Repeat(u'A', 319));
  EXPECT_EQ(Out.Count, 320u);
}

TEST(FormatBuffer, LineFeedBecomesCrLfOnlyWhenBothFit) {
  struct Case {
    const CHAR16 *Format;
    UINTN Size;
    std::u16string Expected;
  } const Cases[] = {
      {u"ab\n", 10, u"ab\r\n"},  // room for both and the terminator
      {u"ab\n", 8, u"ab\n"},     // one place left: the line feed alone
      {u"\n", 6, u"\r\n"},
      {u"\n", 4, u"\n"},
      {u"\n\n", 8, u"\r\n\n"},
      {u"\n\n", 10, u"\r\n\r\n"},
  };
  for (const Case &C : Cases) {
    Formatted Out = FormatWords(C.Format, {}, C.Size);
    EXPECT_EQ(Out.Text, C.Expected) << C.Size << " bytes";
  }
}

TEST(FormatBuffer, TooSmallForAnyCharacterIsLeftUntouched) {
  for (UINTN Size : {0u, 1u}) {
    CHAR16 Buffer[2] = {u'#', u'#'};
    std::vector<sim::ArgSlot> Slots = ArgSlots({P(u"abc")});
    EXPECT_EQ(FormatVa(Buffer, Size, u"%s x", VaFromWords(Slots.data())), 0u) << Size;
    EXPECT_EQ(Buffer[0], u'#') << Size;
  }
  for (UINTN Size : {2u, 3u}) {
    Formatted Out = FormatWords(u"%s x", {P(u"abc")}, Size);
    EXPECT_EQ(Out.Text, u"");
    EXPECT_EQ(Out.Count, 1u);
  }
}

TEST(FormatBuffer, AlwaysWritesFromTheFirstCharacter) {
  CHAR16 Buffer[8] = {u'z', u'z', u'z', 0};
  EXPECT_EQ(FormatToBuffer(Buffer, sizeof(Buffer), u"%d", 42), 3u);
  EXPECT_EQ(std::u16string(Buffer), u"42");
}

// A 64-bit argument is two words on IA32 and one slot on X64.
TEST(FormatBuffer, VariableArgumentsCarry64BitValuesWhole) {
  CHAR16 Buffer[64];
  FormatToBuffer(Buffer, sizeof(Buffer), u"%ld|%lx|%s", (INT64)-5, (UINT64)0x123456789ull, u"end");
  EXPECT_EQ(std::u16string(Buffer), u"-5|123456789|end");
}

TEST(FormatBuffer, FormatEndingInsideADirectiveStopsAtItsTerminator) {
  // Each format carries text after its terminator: reading on would print it.
  struct Case {
    std::u16string Format;  // with an embedded terminator
    std::vector<Arg> Words;
    std::u16string Expected;
  } const Cases[] = {
      {std::u16string(u"abc%\0XYZ", 8), {}, u"abc"},
      {std::u16string(u"abc%-0,lL+ \0%s", 14), {P(u"bad")}, u"abc"},
      {std::u16string(u"abc%12\0XYZ", 10), {}, u"abc"},
      {std::u16string(u"x%*\0XYZ", 7), {5}, u"x"},
      {std::u16string(u"%\0XYZ", 5), {}, u""},
  };
  for (const Case &C : Cases) {
    Formatted Out = FormatWords(C.Format.data(), C.Words);
    EXPECT_EQ(Out.Text, C.Expected) << Narrow(C.Format.c_str());
  }
}

TEST(FormatBuffer, EmbeddedZeroCharacterIsWrittenAndCounted) {
  Formatted Out = FormatWords(u"a%cb", {0});
  EXPECT_EQ(Out.Text, std::u16string(u"a\0b", 3));
  EXPECT_EQ(Out.Count, 4u);
}

// ---- Number renderers --------------------------------------------------------------------

TEST(FormatNumbers, RenderersReturnTheLengthAndStayInTheirThirtyCharacters) {
  struct Case {
    bool Hex;
    INT64 Value;
    UINTN Flags;
    UINTN Width;
    std::u16string Expected;
  } const Cases[] = {
      {true, 0, 0, 0, u"0"},
      {true, -1, 0, 0, u"FFFFFFFFFFFFFFFF"},
      {true, 0x1234, 0, 2, u"34"},
      {true, 0x1F, FORMAT_ZERO_PAD, 100, Repeat(u'0', 27) + u"1F"},
      {true, 0x1F, FORMAT_LEFT_JUSTIFY | FORMAT_ZERO_PAD, 100, u"1F"},
      {false, 0, 0, 0, u"0"},
      {false, -1, 0, 0, u"-1"},
      {false, INT64_MIN, FORMAT_COMMA, 0, u"-9,223,372,036,854,775,808"},
      {false, 7, FORMAT_ZERO_PAD, 100, Repeat(u'0', 28) + u"7"},
      {false, -7, 0, 100, Repeat(u' ', 27) + u"-7"},
      // Width 1 leaves room for no sign: the lowest character is kept.
      {false, -5, 0, 1, u"5"},
  };
  for (const Case &C : Cases) {
    CHAR16 Out[31];
    for (CHAR16 &Slot : Out) Slot = u'#';
    UINTN Length = C.Hex ? FormatHexNumber(Out, (UINT64)C.Value, C.Flags, C.Width)
                         : FormatDecimalNumber(Out, C.Value, C.Flags, C.Width);
    EXPECT_EQ(std::u16string(Out), C.Expected)
        << (C.Hex ? "hex " : "decimal ") << C.Value << " width " << C.Width;
    EXPECT_EQ(Length, C.Expected.size());
    EXPECT_EQ(Out[30], u'#');
  }
}

// ---- Console front ends --------------------------------------------------------------------

class FormatConsole : public sim::SimTest {};

TEST_F(FormatConsole, ConsolePrintWritesOnceToConOut) {
  EXPECT_EQ(ConsolePrint(u"x=%d %s\n", 5, u"ok"), 9u);
  ASSERT_EQ(Fw->ConOutWrites().size(), 1u);
  EXPECT_EQ(Fw->ConOutWrites()[0], u"x=5 ok\r\n");
  EXPECT_TRUE(Fw->StdErrWrites().empty());
}

TEST_F(FormatConsole, ConsolePrintCutsLongMessagesAt319Characters) {
  std::u16string Long = Repeat(u'B', 500);
  EXPECT_EQ(ConsolePrint(u"%s", Long.c_str()), 320u);
  ASSERT_EQ(Fw->ConOutWrites().size(), 1u);
  EXPECT_EQ(Fw->ConOutWrites()[0], Repeat(u'B', 319));
}

TEST_F(FormatConsole, WithoutConsoleDevicesNothingIsWrittenButTheCountReturned) {
  Fw->DetachConsole();
  EXPECT_EQ(ConsolePrint(u"abc"), 4u);
  EXPECT_EQ(ConsolePrintAscii("abc%d", 12), 6u);
  EXPECT_EQ(ErrorPrintAscii(u"E: ", "abc"), 4u);
  EXPECT_TRUE(Fw->ConOutWrites().empty());
  EXPECT_TRUE(Fw->StdErrWrites().empty());
  EXPECT_TRUE(Fw->StdErrAttributes().empty());
}

TEST_F(FormatConsole, ConsolePrintAsciiWidensTheFormatUpTo320Characters) {
  const char Format[] = {'%', 'a', '-', '%', 'd', ' ', (char)0xE9, '\n', 0};
  EXPECT_EQ(ConsolePrintAscii(Format, "id", 7), 9u);
  ASSERT_EQ(Fw->ConOutWrites().size(), 1u);
  EXPECT_EQ(Fw->ConOutWrites()[0], u"id-7 \u00E9\r\n");

  std::string Limit(320, 'c');
  EXPECT_EQ(ConsolePrintAscii(Limit.c_str()), 320u);
  ASSERT_EQ(Fw->ConOutWrites().size(), 2u);
  EXPECT_EQ(Fw->ConOutWrites()[1], Repeat(u'c', 319));

  std::string Over(321, 'c');
  EXPECT_EQ(ConsolePrintAscii(Over.c_str()), 0u);
  EXPECT_EQ(Fw->ConOutWrites().size(), 2u);
}

TEST_F(FormatConsole, ErrorPrintAsciiWritesTheRedPrefixThenTheTextToStdErr) {
  EXPECT_EQ(ErrorPrintAscii(u"Error: ", "%r\n", EFI_NOT_FOUND), 12u);
  EXPECT_EQ(Fw->StdErrWrites(), (std::vector<std::u16string>{u"Error: ", u"Not Found\r\n"}));
  EXPECT_EQ(Fw->StdErrAttributes(), (std::vector<UINTN>{EFI_RED, EFI_WHITE}));
  EXPECT_TRUE(Fw->ConOutWrites().empty());

  Fw->ClearConsole();
  EXPECT_EQ(ErrorPrintAscii(NULL, "plain"), 6u);
  EXPECT_EQ(Fw->StdErrWrites(), (std::vector<std::u16string>{u"plain"}));
  EXPECT_TRUE(Fw->StdErrAttributes().empty());

  Fw->ClearConsole();
  std::string Over(321, 'e');
  EXPECT_EQ(ErrorPrintAscii(u"Error: ", Over.c_str()), 0u);
  EXPECT_TRUE(Fw->StdErrWrites().empty());
  EXPECT_TRUE(Fw->StdErrAttributes().empty());
}

}  // namespace
