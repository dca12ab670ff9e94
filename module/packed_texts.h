// The module's constant texts that the image holds packed: the PCI names
// (pci_names.def) followed by the texts of the published records
// (published_texts.def), one block of 8-bit texts, each ended by a zero.
// tools/pack_texts.py packs the rows into packed_texts.inc; the block is
// unpacked once, on first use, into memory that takes no room in the image.
#pragma once
#include "efi_types.h"

// The block's layout: each text lies at its member's offset.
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

#define PACKED_TEXT_AT(Id) __builtin_offsetof(PACKED_TEXT_LAYOUT, Id)
#define PUBLISHED_TEXTS_AT (sizeof(PACKED_TEXT_LAYOUT) - sizeof(PUBLISHED_TEXT_LAYOUT))

// The unpacked block (sizeof(PACKED_TEXT_LAYOUT) bytes), unpacked by the
// first call.
const CHAR8 *PackedTexts(void);
