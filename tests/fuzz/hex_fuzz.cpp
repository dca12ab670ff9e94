// Fuzz target for the conversions between bytes and hexadecimal text.
//
// Every buffer is a heap block of exactly the size the conversion is told
// about (or, for the text it reads, exactly the text and its terminator),
// so AddressSanitizer reports any access past them. Beyond memory safety
// the target checks the sizes reported and that the two conversions undo
// each other.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include "efilib.h"
}
#include "fuzz_support.h"

namespace {

bool IsHexDigit(CHAR16 Character) {
  return (Character >= u'0' && Character <= u'9') || (Character >= u'A' && Character <= u'F') ||
         (Character >= u'a' && Character <= u'f');
}

CHAR16 UpperCase(CHAR16 Character) {
  return Character >= u'a' && Character <= u'f' ? (CHAR16)(Character - 0x20) : Character;
}

// Bytes to text with a room of Room characters, then the text back.
void CheckBytesToText(const std::vector<uint8_t> &Source, UINTN Room) {
  UINTN Count = Source.size();
  uint8_t *Bytes = (uint8_t *)malloc(Count);
  if (Count != 0) memcpy(Bytes, Source.data(), Count);
  CHAR16 *Text = (CHAR16 *)malloc(Room * sizeof(CHAR16));

  UINTN TextLength = Room;
  EFI_STATUS Status = BytesToHexText(Text, &TextLength, Bytes, Count);
  FUZZ_CHECK(TextLength == 2 * Count + 1);
  if (Room < 2 * Count + 1) {
    FUZZ_CHECK(Status == EFI_BUFFER_TOO_SMALL);
  } else {
    FUZZ_CHECK(Status == EFI_SUCCESS);
    FUZZ_CHECK(WideLength(Text) == 2 * Count);
    // Reading the text back gives the bytes again, into exactly Count bytes.
    uint8_t *Back = (uint8_t *)malloc(Count);
    UINTN BackLength = Count;
    UINTN Digits = 12345;
    Status = HexTextToBytes(Back, &BackLength, Text, &Digits);
    FUZZ_CHECK(Status == EFI_SUCCESS && BackLength == Count && Digits == 2 * Count);
    FUZZ_CHECK(memcmp(Back, Bytes, Count) == 0);
    free(Back);
  }
  free(Text);
  free(Bytes);
}

// Text to bytes with a room of Room bytes, then the bytes back to text.
void CheckTextToBytes(const std::vector<CHAR16> &Source, UINTN Room) {
  CHAR16 *Text = (CHAR16 *)malloc((Source.size() + 1) * sizeof(CHAR16));
  if (!Source.empty()) memcpy(Text, Source.data(), Source.size() * sizeof(CHAR16));
  Text[Source.size()] = 0;
  UINTN Digits = 0;
  while (IsHexDigit(Text[Digits])) Digits++;
  UINTN Needed = (Digits + 1) / 2;

  uint8_t *Bytes = (uint8_t *)malloc(Room);
  UINTN ByteLength = Room;
  UINTN Used = 12345;
  EFI_STATUS Status = HexTextToBytes(Bytes, &ByteLength, Text, &Used);
  FUZZ_CHECK(ByteLength == Needed);
  if (Needed > Room) {
    FUZZ_CHECK(Status == EFI_BUFFER_TOO_SMALL && Used == 12345);
  } else {
    FUZZ_CHECK(Status == EFI_SUCCESS && Used == Digits);
    // Rendering the bytes gives the digits, upper-cased, with a leading 0
    // when their count was odd.
    UINTN Room2 = 2 * Needed + 1;
    CHAR16 *Again = (CHAR16 *)malloc(Room2 * sizeof(CHAR16));
    UINTN AgainLength = Room2;
    Status = BytesToHexText(Again, &AgainLength, Bytes, Needed);
    FUZZ_CHECK(Status == EFI_SUCCESS && AgainLength == Room2);
    UINTN Skip = Digits % 2;
    FUZZ_CHECK(Skip == 0 || Again[0] == u'0');
    for (UINTN Index = 0; Index < Digits; Index++) {
      FUZZ_CHECK(Again[Skip + Index] == UpperCase(Text[Index]));
    }
    free(Again);
  }
  free(Bytes);
  free(Text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzedDataProvider Input(Data, Size);
  uint8_t Mode = Input.ConsumeIntegral<uint8_t>();
  UINTN Room = Input.ConsumeIntegralInRange<UINTN>(0, 200);

  if ((Mode & 1) == 0) {
    std::vector<uint8_t> Bytes = Input.ConsumeRemainingBytes<uint8_t>();
    CheckBytesToText(Bytes, Room);
    return 0;
  }

  // Text as bytes widened, or as 16-bit units, so characters above 0xFF
  // that look like digits in their low byte come up too.
  std::vector<CHAR16> Text;
  if ((Mode & 2) == 0) {
    for (uint8_t Byte : Input.ConsumeRemainingBytes<uint8_t>()) {
      if (Byte == 0) break;
      Text.push_back(Byte);
    }
  } else {
    while (Input.remaining_bytes() >= 2) {
      CHAR16 Unit = Input.ConsumeIntegral<uint16_t>();
      if (Unit == 0) break;
      Text.push_back(Unit);
    }
  }
  CheckTextToBytes(Text, Room);
  return 0;
}
