// 8-bit text operations: the conversions to and from wide text (bounds,
// sign widening, Size 0) and the scans of 8-bit strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "efilib.h"
}

namespace {

// Both fill values are non-zero and occur in none of the expected texts. A converter that writes
// one character too many, or pads the rest of the buffer with zeros, therefore changes a cell that
// the checks compare.
constexpr CHAR16 kWideSentinel = 0x7E7E;
constexpr CHAR8 kSentinel = 0x5A;

// Size counts CHAR16 units with the terminator included, so Expected holds at most Size - 1
// characters.
struct WidenCase {
  const char *Source;
  UINT32 Size;
  std::u16string Expected;  // what lands before the terminator
};

// "EthernetController" has 18 letters, so Size 19 holds it with its terminator, Size 18 loses the
// final "r" and Size 5 leaves "Ethe".
TEST(AsciiToWide, CopiesAtMostSizeMinusOneCharactersAndTerminates) {
  const WidenCase Cases[] = {
      {"EthernetController", 64, u"EthernetController"},
      {"EthernetController", 5, u"Ethe"},
      {"EthernetController", 19, u"EthernetController"},  // exactly fits
      {"EthernetController", 18, u"EthernetControlle"},
      {"EthernetController", 1, u""},
      {"", 8, u""},
      {"\xE9t\xE9", 8, u"\xFFE9t\xFFE9"},  // bytes above 0x7F keep their sign
  };
  for (const WidenCase &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Source << " in " << Case.Size);
    // The four characters beyond Size belong to the test's own buffer, so a small overrun shows as
    // a changed sentinel instead of damaging the heap.
    std::vector<CHAR16> Buffer(Case.Size + 4, kWideSentinel);
    EXPECT_EQ(AsciiToWide(Case.Source, Buffer.data(), Case.Size), Buffer.data());
    EXPECT_EQ(std::u16string(Buffer.data()), Case.Expected);
    // Nothing after the terminator, and nothing past Size.
    for (size_t Index = Case.Expected.size() + 1; Index < Buffer.size(); Index++) {
      EXPECT_EQ(Buffer[Index], kWideSentinel) << "character " << Index;
    }
  }
}

// With Size 0 there is no room even for a terminator, so the buffer must stay as it was, while the
// return value is still the buffer.
TEST(AsciiToWide, SizeZeroWritesNothing) {
  CHAR16 Buffer[2] = {kWideSentinel, kWideSentinel};
  EXPECT_EQ(AsciiToWide("abc", Buffer, 0), Buffer);
  EXPECT_EQ(Buffer[0], kWideSentinel);
}

TEST(WideToAscii, KeepsTheLowByteWithinSize) {
  struct Case {
    std::u16string Source;
    UINT32 Size;
    std::string Expected;
  };
  const Case Cases[] = {
      {u"PciRoot(0x0)/Pci(0x3,0x0)", 256, "PciRoot(0x0)/Pci(0x3,0x0)"},
      {u"PciRoot(0x0)", 5, "PciR"},
      {u"\x1241\x00E9z", 8, "A\xE9z"},  // the high byte is dropped
      {u"abc", 1, ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Expected << " in " << C.Size);
    std::vector<CHAR8> Buffer(C.Size + 4, kSentinel);
    EXPECT_EQ(WideToAscii(C.Source.c_str(), Buffer.data(), C.Size), Buffer.data());
    EXPECT_EQ(std::string(Buffer.data()), C.Expected);
    for (size_t Index = C.Expected.size() + 1; Index < Buffer.size(); Index++) {
      EXPECT_EQ(Buffer[Index], kSentinel) << "byte " << Index;
    }
  }
  CHAR8 Untouched = kSentinel;
  WideToAscii(u"abc", &Untouched, 0);
  EXPECT_EQ(Untouched, kSentinel);
}

// Character i is read from bytes 2i and 2i+1 and its result lands on byte i. Going upwards, a
// write never reaches a wide character that is still to be read; going downwards would destroy the
// source.
TEST(WideToAscii, NarrowsInPlaceOverItsSource) {
  // The module narrows a device path text over its own wide buffer.
  for (UINT32 Size : {256u, 5u}) {
    SCOPED_TRACE(Size);
    std::u16string Wide = u"Acpi(PNP0A03,0)/Pci(1C|\x00E9)";
    std::vector<CHAR16> Buffer(Wide.begin(), Wide.end());
    Buffer.push_back(0);
    CHAR8 *Narrow = (CHAR8 *)Buffer.data();
    EXPECT_EQ(WideToAscii(Buffer.data(), Narrow, Size), Narrow);
    // Size 5 cuts the expected text to "Acpi"; with Size 256 the limit of 255 exceeds the text's
    // length, so substr gives all of it.
    EXPECT_EQ(std::string(Narrow), std::string("Acpi(PNP0A03,0)/Pci(1C|\xE9)").substr(0, Size - 1));
  }
}

TEST(AsciiScans, LengthLastCharacterAndSubstring) {
  const CHAR8 *Path = "/EFI/diags/x";
  EXPECT_EQ(AsciiStrLen(Path), 12u);
  EXPECT_EQ(AsciiStrLen(""), 0u);

  EXPECT_EQ(AsciiStrRChr(Path, '/'), Path + 10);
  EXPECT_EQ(AsciiStrRChr(Path, 'E'), Path + 1);
  EXPECT_EQ(AsciiStrRChr("EFI", '/'), nullptr);
  EXPECT_EQ(AsciiStrRChr(Path, 0), Path + 12);  // the terminator

  struct Case {
    const CHAR8 *String;
    const CHAR8 *Pattern;
    int Offset;  // -1: absent
  };
  const Case Cases[] = {
      {"/EFI/diags/x", "/diags", 4},
      {"/EFI/diags/x", "/EFI", 0},
      {"/EFI/diags/x", "x", 11},
      {"/EFI/diags/x", "", 0},
      {"/EFI/diags/x", nullptr, 0},
      {"aaab", "aab", 1},  // a partial match does not skip the real one
      {"/EFI/diags/x", "/x/", -1},
      {"ab", "abc", -1},  // the pattern runs past the string's end
      {"", "a", -1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.String << " / " << (C.Pattern ? C.Pattern : "NULL"));
    CHAR8 *Found = AsciiStrStr(C.String, C.Pattern);
    if (C.Offset < 0) {
      EXPECT_EQ(Found, nullptr);
    } else {
      // This compares pointers, not text: the match must lie inside the searched string, at its
      // first occurrence. For "aab" in "aaab" the attempt at 0 fails on its third character, and
      // the search has to resume at 1.
      EXPECT_EQ(Found, C.String + C.Offset);
    }
  }
}

TEST(AsciiStrCat, AppendsWithTerminatorAndReturnsDestination) {
  CHAR8 Buffer[12];
  // "EFI/Drivers" and its terminator fill the 12 bytes exactly. Because of the non-zero fill, the
  // zero at index 11 can only come from AsciiStrCat.
  memset(Buffer, kSentinel, sizeof Buffer);
  strcpy(Buffer, "EFI/");
  EXPECT_EQ(AsciiStrCat(Buffer, "Drivers"), Buffer);
  EXPECT_STREQ(Buffer, "EFI/Drivers");
  EXPECT_EQ(Buffer[11], 0);
  AsciiStrCat(Buffer, "");
  EXPECT_STREQ(Buffer, "EFI/Drivers");
}

// The result is the exact difference at the first mismatch, not just its sign. For 0xE9 against
// 'a' that is -23 - 97 = -120; unsigned characters would give 233 - 97 = 136 and reverse the
// order.
TEST(AsciiStrCmp, GivesTheDifferenceOfSignedCharacters) {
  struct Case {
    const CHAR8 *First;
    const CHAR8 *Second;
    INTN Expected;
  };
  const Case Cases[] = {
      {"boot-path", "boot-path", 0},
      {"", "", 0},
      {"abc", "abd", 'c' - 'd'},
      {"abc", "ab", 'c'},
      {"ab", "abc", -'c'},
      {"\xE9", "a", -23 - 'a'},  // 0xE9 compares as -23, below 'a'
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.First << " vs " << C.Second);
    EXPECT_EQ(AsciiStrCmp(C.First, C.Second), C.Expected);
  }
}

}  // namespace
