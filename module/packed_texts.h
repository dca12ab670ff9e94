// The module's constant texts that the image holds packed: the PCI names
// (pci_names.def), the texts of the published records (published_texts.def)
// and the module's log formats (log_texts.def, collected from the
// PACKED_TEXT uses in module/ and support/), one block of 8-bit texts, each ended by a
// zero. tools/pack_texts.py packs them into packed_texts.inc; the block is
// unpacked once, on first use, into memory that takes no room in the image.
#pragma once
#include "efi_types.h"

// The layout of the block's named part: each text lies at its member's
// offset. The log formats follow it.
struct PACKED_TEXT_LAYOUT {
#define PCI_NAME(Id, Text) CHAR8 Id[sizeof(Text)];
#include "pci_names.def"
#undef PCI_NAME
#define PUBLISHED_TEXT(Id, Text) CHAR8 Id[sizeof(Text)];
#include "published_texts.def"
#undef PUBLISHED_TEXT
};

// The published texts alone, in the same order: they start right after the
// PCI names.
struct PUBLISHED_TEXT_LAYOUT {
#define PUBLISHED_TEXT(Id, Text) CHAR8 Id[sizeof(Text)];
#include "published_texts.def"
#undef PUBLISHED_TEXT
};

// The published texts widened (entry.cpp): the records point into this
// block, and WIDE_TEXT(Id) is its text Id.
struct PUBLISHED_WIDE_TEXTS {
#define PUBLISHED_TEXT(Id, Text) CHAR16 Id[sizeof(Text)];
#include "published_texts.def"
#undef PUBLISHED_TEXT
};

// The widened block, filled by the first call: the entry point's first act,
// before anything can reach a record. Later calls change nothing.
const PUBLISHED_WIDE_TEXTS *PublishedWideTexts(VOID);
#define WIDE_TEXT(Id) ((CHAR16 *)PublishedWideTexts()->Id)

#define PACKED_TEXT_AT(Id) __builtin_offsetof(PACKED_TEXT_LAYOUT, Id)
#define PUBLISHED_TEXTS_AT (sizeof(PACKED_TEXT_LAYOUT) - sizeof(PUBLISHED_TEXT_LAYOUT))

// The whole block as the build sees it: every text end to end, each with its
// zero (the literal's own final zero is one more). Only constant
// expressions read it, so it takes no room in the image.
inline constexpr CHAR8 kPlainTexts[] =
#define PCI_NAME(Id, Text) Text "\0"
#include "pci_names.def"
#undef PCI_NAME
#define PUBLISHED_TEXT(Id, Text) Text "\0"
#include "published_texts.def"
#undef PUBLISHED_TEXT
#define LOG_TEXT(Text) Text "\0"
#include "log_texts.def"
#undef LOG_TEXT
    ;
inline constexpr UINTN kPackedTextBlockSize = sizeof(kPlainTexts) - 1;
static_assert(kPackedTextBlockSize < 0x10000, "offsets are 16 bits");

// Reached only when a PACKED_TEXT is not in the block, which makes that use
// fail to compile: run tools/pack_texts.py.
UINTN TextNotInLogTextsDef(VOID);

// The offset of the whole text Text in the block.
template <UINTN Size>
constexpr UINTN PackedTextAt(const CHAR8 (&Text)[Size]) {
  for (UINTN At = 0; At + Size <= sizeof(kPlainTexts); At++) {
    if (At != 0 && kPlainTexts[At - 1] != 0) continue;
    UINTN Index = 0;
    while (Index < Size && kPlainTexts[At + Index] == Text[Index]) Index++;
    if (Index == Size) return At;
  }
  return TextNotInLogTextsDef();
}

template <UINTN At>
struct PACKED_TEXT_OFFSET {
  static constexpr UINT16 Value = (UINT16)At;
};

// The offset of a literal text in the block, found by the compiler. The
// text is in the image whether or not its code is: use it in code the image
// runs (a text of code the optimiser drops costs its packed bytes for
// nothing; such code keeps its plain literals).
#define PACKED_TEXT(Text) (PACKED_TEXT_OFFSET<PackedTextAt(Text)>::Value)

// The unpacked block (kPackedTextBlockSize bytes), unpacked by the first
// call.
const CHAR8 *PackedTexts(void);

// LogPrint with the 8-bit format at offset Format of the block
// (PACKED_TEXT), widened before the call as LogPrintAscii does.
VOID LogPrintPacked(EFI_HANDLE Controller, UINT32 LevelTag, UINTN Format, ...);
