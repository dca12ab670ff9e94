// Unpacking the module's packed texts (packed_texts.h), the build's check
// that the packed form stands for exactly the texts of the lists, and the
// log front end for packed formats.
#include "packed_texts.h"
#include "support.h"

namespace {

#include "packed_texts.inc"

constexpr UINTN kBlockSize = kPackedTextBlockSize;

// Writes the texts that kPackedTexts stands for into Block, which has room
// for kBlockSize bytes. Returns the number of bytes the packed form gives,
// or 0 when it would not fit: the build checks below that it gives exactly
// the block.
constexpr UINTN UnpackTexts(CHAR8 *Block) {
  UINT8 Pending[PACKED_TEXT_NESTING + 1] = {};
  UINTN Written = 0;
  for (UINTN In = 0; In < sizeof(kPackedTexts); In++) {
    // The pairs unfold left to right: the right half waits on the stack.
    UINTN Top = 0;
    Pending[Top++] = kPackedTexts[In];
    while (Top > 0) {
      UINT8 Symbol = Pending[--Top];
      // Row Symbol ^ 0x80 of the pairs: 0x80 to 0xFF and the control
      // characters other than the zero and the line feed stand for pairs.
      UINT8 Row = (UINT8)(Symbol ^ 0x80);
      if (Row >= 0xA0 || Row == 0x80 || Row == 0x8A) {
        if (Written == kBlockSize) return 0;
        Block[Written++] = (CHAR8)Symbol;
      } else {
        Pending[Top++] = kTextPairs[2 * Row + 1];
        Pending[Top++] = kTextPairs[2 * Row];
      }
    }
  }
  return Written;
}

struct UnpackedTexts {
  CHAR8 Text[kBlockSize];
};

constexpr bool PackedTextsAreTheLists() {
  UnpackedTexts Unpacked = {};
  if (UnpackTexts(Unpacked.Text) != kBlockSize) return false;
  for (UINTN Index = 0; Index < kBlockSize; Index++)
    if (Unpacked.Text[Index] != kPlainTexts[Index]) return false;
  return true;
}
static_assert(PackedTextsAreTheLists(),
              "packed_texts.inc does not match the text lists: run tools/pack_texts.py");

// Zero at load time (no bytes in the image); the first call fills it.
UnpackedTexts gTextBlock;

}  // namespace

// The block's first text is the PCI tables' "?", so a zero first byte means
// the block has not been unpacked yet.
const CHAR8 *PackedTexts(void) {
  if (gTextBlock.Text[0] == 0) UnpackTexts(gTextBlock.Text);
  return gTextBlock.Text;
}

VOID LogPrintPacked(EFI_HANDLE Controller, UINT32 LevelTag, UINTN Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  LogPrintAsciiVa(Controller, LevelTag, PackedTexts() + Format, Args);
  VA_END(Args);
}
