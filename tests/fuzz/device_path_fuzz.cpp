// Fuzz target: device path measurement, copies, joins and instances. The
// input is a control header and the bytes of two paths A and B, each placed
// in a heap buffer of exactly its size.
//
//   byte 0     where the bytes are split between A and B (in 256ths)
//   byte 1     bit 0: A is its bytes repeated over exactly 64 KiB, the most
//              any walk reads (when the walk over them meets at most 256
//              nodes; other inputs are skipped); bit 1: the instances
//              taken from A are not looked up in it (each look-up of a
//              64 KiB instance compares all its bytes); bits 4-7: which
//              allocation fails in the second round (0, or one beyond
//              the allocations of the first round: no second round)
//   the rest   the bytes of A, then those of B
//
// A pointer carries no size, so a path whose node Lengths lead out of its
// buffer is beyond any check; such a path is passed as NULL instead. The
// operations run once with memory enough, where results are checked
// exactly, and then again up to the one whose allocation fails, where only
// safety and the absence of leaks are checked.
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

using Path = EFI_DEVICE_PATH_PROTOCOL;
constexpr size_t kPathLimit = 0x10000;
constexpr size_t kLongPathNodes = 256;

// An independent walk by the library's rule over Size bytes. TRUE when it
// ends inside them; End receives the offset of the node that ends it.
bool WalkInside(const uint8_t *Bytes, size_t Size, size_t *End) {
  size_t Offset = 0;
  for (;;) {
    if (Offset + 4 > Size) return false;
    unsigned Type = Bytes[Offset] & 0x7F, SubType = Bytes[Offset + 1];
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if ((Type == 0x7F && SubType == 0xFF) || Length < 4 || Offset + Length + 4 > kPathLimit) {
      *End = Offset;
      return true;
    }
    if (Offset + Length > Size) return false;
    Offset += Length;
  }
}

// TRUE when the walk over P stopped at the size limit rather than at an end
// node or a short node.
bool LimitEnded(const Path *P) {
  const uint8_t *Bytes = (const uint8_t *)P;
  size_t End = DevicePathByteSize(P) - 4;
  return !IsEndOfPath((const Path *)(Bytes + End)) &&
         (Bytes[End + 2] | (Bytes[End + 3] << 8)) >= 4;
}

// A path built by the library: it measures as large as its block, its end
// node is real, and its nodes stay inside the block.
void CheckBuilt(const Path *P, size_t ExpectedSize, bool Exact) {
  size_t Size = DevicePathByteSize(P);
  FUZZ_CHECK(Size == FuzzPlatformBlockSize(P));
  FUZZ_CHECK(IsEndOfPath((const Path *)((const uint8_t *)P + Size - 4)));
  if (Exact) FUZZ_CHECK(Size == ExpectedSize);
}

void Free(Path *P) {
  if (P != nullptr) gBootServices->FreePool(P);
}

// Runs every operation on A and B. With FailCall 0 (strict), enough memory
// is there and each result is checked against what it must be. Otherwise
// the allocation counted FailCall fails, and the run stops after the
// operation that met it: what would follow repeats the strict run with
// weaker checks. With LookUp, the instances taken are looked up in A.
void Exercise(Path *A, Path *B, size_t BufferB, bool LookUp, unsigned FailCall) {
  bool Strict = FailCall == 0;
  auto Spent = [&] { return !Strict && FuzzPlatformAllocateCalls() >= FailCall; };
  size_t SizeA = DevicePathByteSize(A), SizeB = DevicePathByteSize(B);

  Path *Copy = CopyDevicePath(A);
  if (A == nullptr) FUZZ_CHECK(Copy == nullptr);
  if (Strict && A != nullptr) FUZZ_CHECK(Copy != nullptr);
  if (Copy != nullptr) {
    CheckBuilt(Copy, SizeA, true);
    FUZZ_CHECK(memcmp(Copy, A, SizeA - 4) == 0);
  }
  Free(Copy);
  if (Spent()) return;

  Path *Joined = JoinDevicePaths(A, B);
  size_t JoinedSize = A && B ? SizeA + SizeB - 4 : SizeA + SizeB;
  bool Fits = JoinedSize <= kPathLimit;
  if (Strict) FUZZ_CHECK((Joined != nullptr) == ((A || B) && Fits));
  if (Joined != nullptr) {
    CheckBuilt(Joined, JoinedSize, true);
    if (A != nullptr) FUZZ_CHECK(memcmp(Joined, A, SizeA - 4) == 0);
  }
  Free(Joined);
  if (Spent()) return;

  // B as a node: only its first node's Length bytes are read.
  if (B != nullptr && SizeB >= 4) {
    size_t Length = NodeLength(B);
    if (Length <= BufferB) {
      std::vector<uint8_t> OneNode((const uint8_t *)B, (const uint8_t *)B + (Length < 4 ? 0 : Length));
      OneNode.insert(OneNode.end(), {0x7F, 0xFF, 4, 0});
      size_t End;
      FUZZ_CHECK(WalkInside(OneNode.data(), OneNode.size(), &End));
      size_t Expected = A ? SizeA - 4 + End + 4 : End + 4;
      Path *WithNode = JoinDevicePathNode(A, B);
      if (Strict) FUZZ_CHECK((WithNode != nullptr) == (Expected <= kPathLimit));
      if (WithNode != nullptr) CheckBuilt(WithNode, Expected, true);
      Free(WithNode);
    }
  }
  if (Spent()) return;

  // Instances of A, taken one by one. The look-ups allocate nothing, so
  // they run in the strict round only: the round with a failing allocation
  // would repeat them over the same bytes.
  size_t Count = CountDevicePathInstances(A);
  FUZZ_CHECK(HasMultipleInstances(A) == (Count > 1));
  FUZZ_CHECK((A == nullptr) == (Count == 0));
  size_t Taken = 0, TakenSizes = 0;
  Path *Rest = A;
  while (Rest != nullptr) {
    FUZZ_CHECK(Taken < Count);
    UINTN InstanceSize = 7;
    Path *Instance = TakeDevicePathInstance(&Rest, &InstanceSize);
    if (Instance == nullptr) {
      FUZZ_CHECK(!Strict && InstanceSize == 0);
      break;
    }
    Taken++;
    TakenSizes += InstanceSize;
    CheckBuilt(Instance, InstanceSize, true);
    FUZZ_CHECK(CountDevicePathInstances(Instance) == 1);
    // Each lookup walks A: the first instances and the last one are looked
    // up, so that a path of thousands of instances costs no more than a few
    // walks. A path of one instance is that instance, so it is compared with
    // A directly: a look-up would compare every byte of up to 64 KiB once
    // more, byte by byte under the sanitizer (look-ups of long instances
    // stay in the paths of several instances).
    if (Strict && LookUp && (Taken <= 2 || Taken == Count)) {
      if (Count == 1) {
        FUZZ_CHECK(memcmp(Instance, A, InstanceSize - 4) == 0);
      } else {
        FUZZ_CHECK(DevicePathHasInstance(A, Instance));
      }
    }
    Free(Instance);
  }
  if (Strict && A != nullptr) FUZZ_CHECK(Taken == (LimitEnded(A) ? 1 : Count));
  if (Spent()) return;

  // The first instance: of one instance, A itself (compared here rather
  // than looked up again, which would compare all of A's bytes once more).
  Path *First = CopyFirstInstance(A);
  if (First != nullptr) {
    if (Count == 1) {
      CheckBuilt(First, SizeA, true);
      FUZZ_CHECK(memcmp(First, A, SizeA - 4) == 0);
    } else {
      CheckBuilt(First, 0, false);
      if (Strict && LookUp) FUZZ_CHECK(DevicePathHasInstance(A, First));
    }
  }
  Free(First);
  if (Spent()) return;
  if (Strict) {
    FUZZ_CHECK(!DevicePathHasInstance(A, nullptr) && !DevicePathHasInstance(nullptr, B));
    if (A != nullptr && B != nullptr) DevicePathHasInstance(A, B);
  }

  Path *Further = JoinDevicePathInstance(A, B);
  size_t FurtherSize = SizeA + SizeB;
  if (Strict) FUZZ_CHECK((Further != nullptr) == ((A || B) && FurtherSize <= kPathLimit));
  if (Further != nullptr) {
    CheckBuilt(Further, FurtherSize, true);
    if (A != nullptr && B != nullptr) {
      FUZZ_CHECK(CountDevicePathInstances(Further) == CountDevicePathInstances(A) + CountDevicePathInstances(B));
    }
  }
  Free(Further);
  if (Spent()) return;

  Path *Each = JoinToEachInstance(A, B);
  if (Each != nullptr) {
    CheckBuilt(Each, 0, false);
    if (A != nullptr && B != nullptr) {
      FUZZ_CHECK(CountDevicePathInstances(Each) == Count * CountDevicePathInstances(B));
      if (Strict && !LimitEnded(A)) FUZZ_CHECK(DevicePathByteSize(Each) == TakenSizes + Count * (SizeB - 4));
    }
  } else if (Strict && (A || B)) {
    FUZZ_CHECK(A && B);
    if (!LimitEnded(A)) FUZZ_CHECK(TakenSizes + Count * (SizeB - 4) > kPathLimit);
  }
  Free(Each);
  if (Spent()) return;

  // The file path of a name taken from B's bytes, behind no device and
  // behind a handle without a device path.
  if (B != nullptr) {
    size_t Characters = SizeB / 2 < 300 ? SizeB / 2 : 300;
    std::vector<CHAR16> Name(Characters + 1, 0);
    memcpy(Name.data(), B, Characters * 2);
    size_t NameLength = 0;
    while (Name[NameLength] != 0) NameLength++;
    for (EFI_HANDLE Device : {(EFI_HANDLE) nullptr, (EFI_HANDLE)&Name}) {
      Path *File = BuildFileDevicePath(Device, Name.data());
      if (Strict) FUZZ_CHECK(File != nullptr);
      if (File != nullptr) {
        CheckBuilt(File, (NameLength + 1) * 2 + 8, true);
        FUZZ_CHECK(NodeLength(File) == (NameLength + 1) * 2 + 4);
        FUZZ_CHECK(memcmp((uint8_t *)File + 4, Name.data(), (NameLength + 1) * 2) == 0);
      }
      Free(File);
    }
  }
  FUZZ_CHECK(HandleDevicePath((EFI_HANDLE)&SizeA) == nullptr);
}

// Nodes the walk over a 64 KiB path visits before it ends; stops counting
// past Limit. Left out of the coverage feedback: it is the harness's walk.
__attribute__((no_sanitize("coverage"))) size_t CountNodes(const uint8_t *Bytes, size_t Limit) {
  size_t Offset = 0, Nodes = 0;
  while (Nodes <= Limit) {
    unsigned Type = Bytes[Offset] & 0x7F, SubType = Bytes[Offset + 1];
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if ((Type == 0x7F && SubType == 0xFF) || Length < 4 || Offset + Length + 4 > kPathLimit) break;
    Offset += Length;
    Nodes++;
  }
  return Nodes;
}

// A heap copy of Bytes of exactly their size, or NULL when the walk over
// them would leave them.
uint8_t *PlacePath(const uint8_t *Bytes, size_t Size) {
  size_t End;
  if (!WalkInside(Bytes, Size, &End)) return nullptr;
  auto *Copy = (uint8_t *)malloc(Size);
  memcpy(Copy, Bytes, Size);
  return Copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzPlatformInit();
  if (Size < 2) return 0;
  size_t Count = Size - 2;
  size_t Split = Count * Data[0] / 256;
  bool LongA = (Data[1] & 1) != 0;
  bool LookUp = (Data[1] & 2) == 0;
  unsigned FailAt = Data[1] >> 4;
  const uint8_t *Bytes = Data + 2;

  uint8_t *A = nullptr;
  if (LongA && Split > 0) {
    A = (uint8_t *)malloc(kPathLimit);
    FuzzRepeat(A, kPathLimit, Bytes, Split);
    // Every operation walks A several times: a 64 KiB path of more than
    // kLongPathNodes nodes would cost each run tens of milliseconds and is
    // skipped (short nodes are exercised in short paths).
    if (CountNodes(A, kLongPathNodes) > kLongPathNodes) {
      free(A);
      return 0;
    }
  } else {
    A = PlacePath(Bytes, Split);
  }
  uint8_t *B = PlacePath(Bytes + Split, Count - Split);

  unsigned Start = FuzzPlatformAllocateCalls();
  Exercise((Path *)A, (Path *)B, Count - Split, LookUp, 0);
  FUZZ_CHECK(FuzzPlatformLiveBlocks() == 0);
  // The strict run made Made allocations; the second run makes the same
  // ones up to the failing one, so a FailAt beyond them would fail nothing.
  unsigned Made = FuzzPlatformAllocateCalls() - Start;
  if (FailAt != 0 && FailAt <= Made) {
    FuzzPlatformFailAllocation(FailAt);
    Exercise((Path *)A, (Path *)B, Count - Split, LookUp, FuzzPlatformAllocateCalls() + FailAt);
    FuzzPlatformFailAllocation(0);
    FUZZ_CHECK(FuzzPlatformLiveBlocks() == 0);
  }
  free(A);
  free(B);
  return 0;
}
