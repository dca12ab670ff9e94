// Fuzz target: device path text. The input is a control header and then the
// bytes of a device path, placed in a heap buffer of exactly their size, so
// that any read past them is reported.
//
//   byte 0     mode: bits 0-1 select what is run (see below; 3 runs as 0),
//              bit 2 makes any allocation fail in the second rendering
//              (the renderer needs none), bit 3 puts the path of mode 0 or the node of mode 2
//              one byte off its alignment
//   bytes 1-2  BufferSize for FormatDevicePath (little-endian, modulo 1100)
//   byte 3     the node row for mode 2
//   the rest   the path (modes 0, 1) or one node (mode 2)
//
// Mode 0 renders the path as given: only a path whose walk stays inside its
// bytes is within reach of any check (a pointer carries no size), so inputs
// whose node Lengths lead out of the buffer are skipped. Mode 1 repeats the
// bytes over exactly 64 KiB, the most any walk reads, so the walk limit
// itself is what keeps the renderer inside (inputs whose 64 KiB path has
// more than 256 nodes are skipped: they cost milliseconds each). Mode 2
// hands one node of exactly its Length to the formatter of a table row,
// with exactly the room the renderer gives a node's text.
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

constexpr size_t kPathLimit = 0x10000;
constexpr size_t kLongestText = 497;
constexpr size_t kLongPathNodes = 256;

// An independent walk over Size bytes at Path by the library's rule. TRUE
// when it ends inside them; End receives the offset of the node that ends
// it, Nodes the offsets of the nodes before it.
bool WalkInside(const uint8_t *Path, size_t Size, size_t *End, std::vector<size_t> *Nodes) {
  size_t Offset = 0;
  for (;;) {
    if (Offset + 4 > Size) return false;
    unsigned Type = Path[Offset] & 0x7F, SubType = Path[Offset + 1];
    size_t Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
    if ((Type == 0x7F && SubType == 0xFF) || Length < 4 || Offset + Length + 4 > kPathLimit) {
      *End = Offset;
      return true;
    }
    if (Offset + Length > Size) return false;
    if (Nodes != nullptr) Nodes->push_back(Offset);
    Offset += Length;
  }
}

size_t TextLength(const CHAR16 *Text, size_t Room) {
  size_t Length = 0;
  while (Length < Room && Text[Length] != 0) Length++;
  return Length;
}

// The aligned copy: every node 4-aligned with its Type marked, the bytes of
// the source node behind the header, zero padding, a 4-byte end node last.
void CheckAlignedCopy(const uint8_t *Source, const std::vector<size_t> &Nodes) {
  auto *Copy = (const uint8_t *)AlignedDevicePathCopy((const EFI_DEVICE_PATH_PROTOCOL *)Source);
  if (Copy == nullptr) return;
  size_t Size = FuzzPlatformBlockSize(Copy);
  size_t At = 0;
  for (size_t Offset : Nodes) {
    size_t Length = Source[Offset + 2] | (Source[Offset + 3] << 8);
    size_t Aligned = (Length + 3) & ~(size_t)3;
    FUZZ_CHECK(At + Aligned <= Size);
    FUZZ_CHECK(Copy[At] == (Source[Offset] | 0x80));
    FUZZ_CHECK(Copy[At + 1] == Source[Offset + 1]);
    FUZZ_CHECK((size_t)(Copy[At + 2] | (Copy[At + 3] << 8)) == Aligned);
    FUZZ_CHECK(memcmp(Copy + At + 4, Source + Offset + 4, Length - 4) == 0);
    for (size_t Pad = Length; Pad < Aligned; Pad++) FUZZ_CHECK(Copy[At + Pad] == 0);
    At += Aligned;
  }
  FUZZ_CHECK(At + 4 == Size);
  FUZZ_CHECK(Copy[At] == 0xFF && Copy[At + 1] == 0xFF && Copy[At + 2] == 4 && Copy[At + 3] == 0);
  gBootServices->FreePool((VOID *)Copy);
}

// Renders Path into a caller buffer of exactly BufferSize bytes and checks
// the copy-out rule against a rendering into a buffer that always fits.
void CheckRender(const uint8_t *Path, size_t BufferSize, bool FailPool) {
  CHAR16 Full[kLongestText + 1 + 16];
  unsigned Before = FuzzPlatformAllocateCalls();
  CHAR16 *Text = FormatDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)Path, Full, sizeof Full);
  FUZZ_CHECK(FuzzPlatformAllocateCalls() == Before);
  FUZZ_CHECK(FuzzPlatformLiveBlocks() == 0);
  FUZZ_CHECK(Text == Full);
  size_t Length = TextLength(Full, kLongestText + 1);
  FUZZ_CHECK(Length <= kLongestText);

  auto *Buffer = (CHAR16 *)malloc(BufferSize);
  memset(Buffer, 0xA5, BufferSize);
  if (FailPool) FuzzPlatformFailAllocation(1);
  CHAR16 *Result = FormatDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)Path, Buffer, BufferSize);
  FuzzPlatformFailAllocation(0);
  FUZZ_CHECK(FuzzPlatformLiveBlocks() == 0);
  // The renderer allocates nothing, so an exhausted pool changes nothing.
  bool Copied = (Length + 1) * sizeof(CHAR16) <= BufferSize;
  FUZZ_CHECK(Result == Buffer);
  if (Copied) {
    FUZZ_CHECK(memcmp(Buffer, Full, (Length + 1) * sizeof(CHAR16)) == 0);
    for (size_t Index = (Length + 1) * sizeof(CHAR16); Index < BufferSize; Index++)
      FUZZ_CHECK(((uint8_t *)Buffer)[Index] == 0xA5);
  } else {
    for (size_t Index = 0; Index < BufferSize; Index++) FUZZ_CHECK(((uint8_t *)Buffer)[Index] == 0xA5);
  }
  free(Buffer);
}

// Runs one row's formatter on Node (Size bytes, Length set to Size) with
// the room the renderer gives a node: an empty text and 510 bytes.
void CheckFormatter(const uint8_t *Bytes, size_t Size, unsigned Row, bool Offset) {
  if (Size < 4 || Size > 0xFFFF) return;
  size_t Rows = 0;
  while (gNodeTextTable[Rows].Format != nullptr) Rows++;
  const NODE_TEXT_ENTRY &Entry = gNodeTextTable[Row % (Rows + 1)];
  auto *Raw = (uint8_t *)malloc(Size + 1);
  uint8_t *Node = Raw + (Offset ? 1 : 0);
  memcpy(Node, Bytes, Size);
  if (Entry.Format != nullptr) {
    Node[0] = Entry.Type | (Node[0] & 0x80);
    Node[1] = Entry.SubType;
  }
  Node[2] = (uint8_t)(Size & 0xFF);
  Node[3] = (uint8_t)(Size >> 8);
  NODE_TEXT_FORMATTER Format = Entry.Format != nullptr ? Entry.Format : NodeTextUnlisted;

  auto *Text = (CHAR16 *)malloc(510);  // 254 characters and the terminator
  Text[0] = 0;
  // A formatter that refuses a node, too short for its fields, writes nothing.
  if (!Format(Text, (const EFI_DEVICE_PATH_PROTOCOL *)Node)) FUZZ_CHECK(Text[0] == 0);
  FUZZ_CHECK(TextLength(Text, 255) <= 254);
  free(Text);
  free(Raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzPlatformInit();
  if (Size < 4) return 0;
  unsigned Mode = Data[0];
  size_t BufferSize = (Data[1] | (Data[2] << 8)) % 1100;
  unsigned Row = Data[3];
  const uint8_t *Bytes = Data + 4;
  size_t Count = Size - 4;
  bool FailPool = (Mode & 4) != 0;
  bool Offset = (Mode & 8) != 0;

  switch (Mode & 3) {
    case 0:
    case 3: {
      size_t End;
      std::vector<size_t> Nodes;
      if (!WalkInside(Bytes, Count, &End, &Nodes)) return 0;
      auto *Raw = (uint8_t *)malloc(Count + 1);
      uint8_t *Path = Raw + (Offset ? 1 : 0);
      memcpy(Path, Bytes, Count);
      FUZZ_CHECK(DevicePathByteSize((const EFI_DEVICE_PATH_PROTOCOL *)Path) == End + 4);
      CheckAlignedCopy(Path, Nodes);
      CheckRender(Path, BufferSize, FailPool);
      free(Raw);
      break;
    }
    case 1: {
      if (Count == 0) return 0;
      auto *Path = (uint8_t *)malloc(kPathLimit);
      FuzzRepeat(Path, kPathLimit, Bytes, Count);
      size_t End;
      std::vector<size_t> Nodes;
      FUZZ_CHECK(WalkInside(Path, kPathLimit, &End, &Nodes));
      // A 64 KiB path of many short nodes costs each run milliseconds and
      // shows nothing a short path of the same nodes does not: skipped.
      if (Nodes.size() > kLongPathNodes) {
        free(Path);
        return 0;
      }
      FUZZ_CHECK(DevicePathByteSize((const EFI_DEVICE_PATH_PROTOCOL *)Path) == End + 4);
      CheckAlignedCopy(Path, Nodes);
      CheckRender(Path, BufferSize, FailPool);
      free(Path);
      break;
    }
    case 2:
      CheckFormatter(Bytes, Count, Row, Offset);
      break;
  }
  FUZZ_CHECK(FuzzPlatformLiveBlocks() == 0);
  return 0;
}
