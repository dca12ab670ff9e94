// Argument lists built by hand, laid out as the target's callers lay them
// out, for the tests and fuzz targets that call the ...Va functions directly.
//
// IA32: 32-bit words in order; a 64-bit argument takes two words, low word
// first. X64: one 8-byte slot per argument, whatever its width. On X64 a
// 32-bit argument's slot carries junk in its upper half (kSlotJunk), as a
// compiler's may: a reader that takes the whole slot for %d, %x or %c prints
// the junk, and one that takes only the low half of a pointer, a status or a
// 64-bit value reads the wrong thing.
#pragma once

#include <vector>

extern "C" {
#include "efi_types.h"
}

namespace sim {

#if defined(EFI_ARCH_X64)
constexpr UINT64 kSlotJunk = 0xDEAD5A5A00000000ull;
#endif

// One argument: a 32-bit value, a 64-bit value or a pointer-size value.
struct Arg {
  enum Kind { Word, Long, Native } What;
  UINT64 Value;
  // 32-bit arguments (int and unsigned literals, characters).
  Arg(int V) : What(Word), Value((UINT32)V) {}
  Arg(unsigned V) : What(Word), Value(V) {}
  // A pointer: one word on IA32, one slot on X64.
  Arg(const void *V) : What(Native), Value((UINTN)V) {}
  Arg(Kind K, UINT64 V) : What(K), Value(V) {}
};

// A 64-bit argument (%lx, %ld): two words on IA32, one slot on X64.
inline Arg Long(UINT64 Value) { return Arg(Arg::Long, Value); }
// A pointer-size argument (a status for %r, a UINTN): one word or one slot.
inline Arg Native(UINTN Value) { return Arg(Arg::Native, Value); }
// A pointer argument.
inline Arg Ptr(const void *Pointer) { return Arg(Pointer); }

// One slot of a built list: VA_SLOT's integer type without the alignment
// attribute the header gives its 64-bit types, which a container drops.
#if defined(EFI_ARCH_X64)
typedef unsigned long long ArgSlot;
#else
typedef unsigned int ArgSlot;
#endif
static_assert(sizeof(ArgSlot) == sizeof(VA_SLOT), "a built slot is an argument slot");

// The arguments as the target lays them out, then Tail (a value a correct
// reader never consumes) in a slot of its own.
inline std::vector<ArgSlot> ArgSlots(const std::vector<Arg> &Args, UINT32 Tail = 0xBADC0DE) {
  std::vector<ArgSlot> Slots;
  for (const Arg &A : Args) {
#if defined(EFI_ARCH_X64)
    Slots.push_back(A.What == Arg::Word ? (kSlotJunk | A.Value) : A.Value);
#else
    Slots.push_back((UINT32)A.Value);
    if (A.What == Arg::Long) Slots.push_back((UINT32)(A.Value >> 32));
#endif
  }
  Slots.push_back(Tail);
  return Slots;
}

}  // namespace sim

// The one of two figures that holds for the architecture built: layouts and
// texts that differ between IA32 and X64, written side by side. It expands
// to the argument as written (so a text joins the literals around it).
#if defined(EFI_ARCH_X64)
#define IA32_X64(Ia32, X64) X64
#else
#define IA32_X64(Ia32, X64) Ia32
#endif
