// The library's 8-bit hexadecimal pairs (AsciiHexPairs): digits and
// separators in order, and nothing written past the stated size or at all
// when the text does not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim.h"

namespace {

struct PairsCase {
  std::vector<UINT8> Bytes;
  UINTN Size;        // the stated room in bytes
  char Separator;
  const char *Text;  // nullptr: does not fit, nothing written
};

const PairsCase kPairs[] = {
    {{0x52, 0x54, 0x00, 0xFE, 0x0A, 0xFF}, 18, ':', "52:54:00:FE:0A:FF"},
    {{0x52, 0x54, 0x00, 0xFE, 0x0A, 0xFF}, 64, ':', "52:54:00:FE:0A:FF"},
    {{0x52, 0x54, 0x00, 0xFE, 0x0A, 0xFF}, 17, ':', nullptr},
    {{0xab, 0xcd}, 6, '-', "AB-CD"},
    {{0x01}, 3, ':', "01"},
    {{0x01}, 2, ':', nullptr},
    {{}, 1, ':', ""},
    {{}, 0, ':', nullptr},
};

TEST(HexPairs, EachByteTwoUpperCaseDigitsWithinTheStatedSize) {
  for (const PairsCase &C : kPairs) {
    // The stated room, then guard bytes that must stay as they are.
    std::string Room(C.Size + 16, '#');
    BOOLEAN Fits = AsciiHexPairs(&Room[0], C.Size, C.Bytes.data(), C.Bytes.size(), C.Separator);
    SCOPED_TRACE(std::to_string(C.Bytes.size()) + " bytes in " + std::to_string(C.Size));
    if (C.Text == nullptr) {
      EXPECT_FALSE(Fits);
      EXPECT_EQ(Room, std::string(C.Size + 16, '#'));
      continue;
    }
    EXPECT_TRUE(Fits);
    size_t Length = std::string(C.Text).size();
    EXPECT_EQ(Room.substr(0, Length + 1), std::string(C.Text, Length + 1));
    EXPECT_EQ(Room.substr(Length + 1), std::string(C.Size + 16 - Length - 1, '#'));
  }
}

TEST(HexPairs, CountWhoseTextWouldWrapDoesNotFit) {
  // 3 x 0x55555556 wraps to 2 in 32 bits; it must not look as if it fit.
  char Room[4] = {'#', '#', '#', '#'};
  EXPECT_FALSE(AsciiHexPairs(Room, sizeof Room, nullptr, 0x55555556u, ':'));
  EXPECT_EQ(std::string(Room, 4), "####");
}

}  // namespace
