// Fuzz target for the format engine and its number renderers.
//
// Input: a buffer size, four string bodies, sixteen raw 32-bit values,
// sixteen pointer selectors, then the format text (bytes widened to CHAR16).
// The argument list is laid out by the target's rule: 32-bit words on IA32,
// 8-byte slots on X64 (where a raw slot is two of the raw values, so the
// upper halves that %d %x %c must ignore are fuzzed as well).
// Every buffer the engine touches is a heap block of exactly the size the
// engine is told about, so AddressSanitizer reports any write past the
// output buffer, any read past the format's terminator and any argument
// word read beyond what the format can consume.
//
// Three runs per input:
//  1. The format as given; every argument word points at a valid object
//     (NULL or one of the four string blocks, each a terminated wide string,
//     a terminated 8-bit string and at least a GUID or an EFI_TIME long), so
//     any directive may consume any word safely.
//  2. The format with the pointer directive letters (s S a g t) replaced by
//     number directives everywhere, so the raw words exercise %d %x %X %c %r
//     and '*' widths with any value without a pointer being followed.
//  3. FormatHexNumber and FormatDecimalNumber directly, into exactly the
//     30 characters they are promised.
//  4. The 8-bit front ends on the format text as an exact-size 8-bit heap
//     string with every '%' made ordinary (they take their arguments from
//     the C argument list, which a fuzzer cannot size), without console
//     devices: the length limit and the widening are what is exercised.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include "efilib.h"
}
#include "arg_list.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kStrings = 4;
constexpr size_t kRawWords = 16;
constexpr size_t kNumberRoom = 30;

// A heap block holding Body followed by zero bytes up to an even size of
// at least 16 bytes plus a 16-bit terminator.
uint8_t *MakeStringBlock(const std::string &Body) {
  size_t Size = Body.size() + 2;
  if (Size < sizeof(EFI_GUID) + 2) Size = sizeof(EFI_GUID) + 2;
  Size = (Size + 1) & ~(size_t)1;
  uint8_t *Block = (uint8_t *)malloc(Size);
  memset(Block, 0, Size);
  memcpy(Block, Body.data(), Body.size());
  return Block;
}

// Runs FormatVa on an exact-size heap buffer and checks what it returned.
void RunEngine(const std::vector<CHAR16> &Format, const std::vector<sim::ArgSlot> &Words,
               UINTN BufferSize) {
  CHAR16 *HeapFormat = (CHAR16 *)malloc(Format.size() * sizeof(CHAR16));
  memcpy(HeapFormat, Format.data(), Format.size() * sizeof(CHAR16));
  VA_SLOT *HeapWords = (VA_SLOT *)malloc(Words.size() * sizeof(VA_SLOT));
  memcpy(HeapWords, Words.data(), Words.size() * sizeof(VA_SLOT));
  CHAR16 *Buffer = (CHAR16 *)malloc(BufferSize);

  UINTN Written = FormatVa(Buffer, BufferSize, HeapFormat, VaFromWords(HeapWords));
  UINTN Capacity = BufferSize / 2;
  if (Capacity == 0) {
    FUZZ_CHECK(Written == 0);
  } else {
    FUZZ_CHECK(Written >= 1 && Written <= Capacity);
    FUZZ_CHECK(Buffer[Written - 1] == 0);
  }

  free(Buffer);
  free(HeapWords);
  free(HeapFormat);
}

// Runs both number renderers on exactly 30 characters of heap.
void RunNumbers(UINT64 Value, UINTN Flags, UINTN Width) {
  CHAR16 *Out = (CHAR16 *)malloc(kNumberRoom * sizeof(CHAR16));
  UINTN Length = FormatHexNumber(Out, Value, Flags, Width);
  FUZZ_CHECK(Length < kNumberRoom && Out[Length] == 0 && WideLength(Out) == Length);
  FUZZ_CHECK(Width == 0 || Width > 29 || (Flags & FORMAT_LEFT_JUSTIFY) != 0 ||
             Length == Width);

  Length = FormatDecimalNumber(Out, (INT64)Value, Flags, Width);
  FUZZ_CHECK(Length < kNumberRoom && Out[Length] == 0 && WideLength(Out) == Length);
  FUZZ_CHECK(Width == 0 || Length <= Width);
  free(Out);
}

// Runs ConsolePrintAscii and ErrorPrintAscii on Text with no system table,
// so nothing is written anywhere, and checks their counts.
void RunAsciiFrontEnds(const std::vector<uint8_t> &Text) {
  size_t Length = 0;
  while (Length < Text.size() && Text[Length] != 0) Length++;
  CHAR8 *Format = (CHAR8 *)malloc(Length + 1);
  for (size_t Index = 0; Index < Length; Index++) {
    Format[Index] = Text[Index] == '%' ? '#' : (CHAR8)Text[Index];
  }
  Format[Length] = '\0';

  EFI_SYSTEM_TABLE *Saved = gSystemTable;
  gSystemTable = NULL;
  UINTN Console = ConsolePrintAscii(Format);
  UINTN Error = ErrorPrintAscii(u"prefix", Format);
  gSystemTable = Saved;

  if (Length > 320) {
    FUZZ_CHECK(Console == 0 && Error == 0);
  } else {
    FUZZ_CHECK(Console >= 1 && Console <= 320 && Error == Console);
  }
  free(Format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzedDataProvider Input(Data, Size);
  UINTN BufferSize = Input.ConsumeIntegralInRange<UINTN>(0, 1100);

  uint8_t *Blocks[kStrings];
  for (size_t Index = 0; Index < kStrings; Index++) {
    Blocks[Index] = MakeStringBlock(Input.ConsumeRandomLengthString(80));
  }
  UINT32 Raw[kRawWords];
  for (UINT32 &Word : Raw) Word = Input.ConsumeIntegral<UINT32>();
  uint8_t Selectors[kRawWords];
  for (uint8_t &Selector : Selectors) Selector = Input.ConsumeIntegral<uint8_t>();

  std::vector<uint8_t> Text = Input.ConsumeRemainingBytes<uint8_t>();
  std::vector<CHAR16> Format;
  for (uint8_t Byte : Text) {
    if (Byte == 0) break;
    Format.push_back(Byte);
  }
  Format.push_back(0);

  // Every consumed word needs at least one format character ('*', or the
  // letter of a directive; on IA32 a 64-bit value's second word needs its
  // 'l' as well), so as many words as the format has characters are enough
  // for any format.
  size_t WordCount = Format.size();

  std::vector<sim::ArgSlot> Pointers(WordCount);
  for (size_t Index = 0; Index < WordCount; Index++) {
    uint8_t Choice = Selectors[Index % kRawWords] % (kStrings + 1);
    Pointers[Index] = Choice == 0 ? 0 : (sim::ArgSlot)(uintptr_t)Blocks[Choice - 1];
  }
  RunEngine(Format, Pointers, BufferSize);

  std::vector<CHAR16> NumbersOnly = Format;
  for (CHAR16 &Character : NumbersOnly) {
    switch (Character) {
      case u's': Character = u'r'; break;
      case u'S': Character = u'd'; break;
      case u'a': Character = u'x'; break;
      case u'g': Character = u'X'; break;
      case u't': Character = u'c'; break;
      default: break;
    }
  }
  std::vector<sim::ArgSlot> Values(WordCount);
  for (size_t Index = 0; Index < WordCount; Index++) {
    Values[Index] = Raw[Index % kRawWords];
#if defined(EFI_ARCH_X64)
    Values[Index] |= (UINT64)Raw[(Index + 1) % kRawWords] << 32;
#endif
  }
  RunEngine(NumbersOnly, Values, BufferSize);

  UINT64 Value = ((UINT64)Raw[1] << 32) | Raw[0];
  RunNumbers(Value, Raw[2] & 0x3F, Raw[3] & 0x3F);
  RunNumbers(Raw[4], Raw[5] & 0x3F, Raw[6] & 0x1F);
  RunAsciiFrontEnds(Text);

  for (uint8_t *Block : Blocks) free(Block);
  return 0;
}
