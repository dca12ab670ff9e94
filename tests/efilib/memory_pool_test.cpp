// Byte-memory primitives and the pool allocation operations.
#include <cstring>
#include <vector>

#include "sim.h"

namespace {

using sim::SimTest;

TEST(ByteMemory, CompareGivesTheDifferenceOfTheFirstUnequalBytesAsUnsigned) {
  struct Case {
    std::vector<uint8_t> First, Second;
    UINTN Length;
    INTN Expected;
  } const Cases[] = {
      {{0x01}, {0xFF}, 1, -254},
      {{0xFF}, {0x01}, 1, 254},
      {{1, 2, 3}, {1, 2, 3}, 3, 0},
      {{1, 2, 3}, {1, 2, 9}, 3, -6},
      {{1, 2, 3}, {1, 2, 9}, 2, 0},  // the difference lies beyond Length
      {{7}, {8}, 0, 0},
      {{0x80, 0x00}, {0x7F, 0xFF}, 2, 1},  // the first difference decides
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(ByteCompare(C.First.data(), C.Second.data(), C.Length), C.Expected)
        << "first byte " << (int)C.First[0] << ", length " << C.Length;
  }
}

TEST(ByteMemory, CopyAndZeroTouchExactlyLengthBytes) {
  uint8_t Buffer[8];
  memset(Buffer, 0xEE, sizeof Buffer);
  const uint8_t Source[] = {1, 2, 3, 4, 5};
  ByteCopy(Buffer + 1, Source, 5);
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 8),
            (std::vector<uint8_t>{0xEE, 1, 2, 3, 4, 5, 0xEE, 0xEE}));
  ByteZero(Buffer + 2, 3);
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 8),
            (std::vector<uint8_t>{0xEE, 1, 0, 0, 0, 5, 0xEE, 0xEE}));
  ByteCopy(Buffer, Source, 0);
  ByteZero(Buffer, 0);
  EXPECT_EQ(Buffer[0], 0xEE);
}

TEST(ByteMemory, CopyGoesFromTheLowestAddressUp) {
  // Copying onto itself one byte higher repeats the first byte: a forward
  // byte copy, not a move.
  uint8_t Buffer[] = {9, 1, 2, 3, 4};
  ByteCopy(Buffer + 1, Buffer, 4);
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 5), (std::vector<uint8_t>{9, 9, 9, 9, 9}));
}

// ---- Pool -------------------------------------------------------------------------

enum class Content { NotSet, Zero, Copy };
struct PoolOperation {
  const char *Name;
  EFI_MEMORY_TYPE Type;
  Content Fill;
  VOID *(*Call)(UINTN Size, const VOID *Source);
};
const PoolOperation kPoolOperations[] = {
    {"BootPoolAlloc", EfiBootServicesData, Content::NotSet,
     [](UINTN Size, const VOID *) { return BootPoolAlloc(Size); }},
    {"BootPoolAllocCopy", EfiBootServicesData, Content::Copy,
     [](UINTN Size, const VOID *Source) { return BootPoolAllocCopy(Size, Source); }},
    {"BootPoolAllocZero", EfiBootServicesData, Content::Zero,
     [](UINTN Size, const VOID *) { return BootPoolAllocZero(Size); }},
    {"RuntimePoolAlloc", EfiRuntimeServicesData, Content::NotSet,
     [](UINTN Size, const VOID *) { return RuntimePoolAlloc(Size); }},
    {"RuntimePoolAllocCopy", EfiRuntimeServicesData, Content::Copy,
     [](UINTN Size, const VOID *Source) { return RuntimePoolAllocCopy(Size, Source); }},
    {"RuntimePoolAllocZero", EfiRuntimeServicesData, Content::Zero,
     [](UINTN Size, const VOID *) { return RuntimePoolAllocZero(Size); }},
};

class Pool : public SimTest {};

TEST_F(Pool, EachOperationDeliversABlockOfItsTypeAndContent) {
  const std::vector<uint8_t> Source = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  for (const PoolOperation &Op : kPoolOperations) {
    SCOPED_TRACE(Op.Name);
    unsigned Before = Fw->CallCount(sim::Service::AllocatePool);
    auto *Block = (uint8_t *)Op.Call(8, Source.data());
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(Fw->CallCount(sim::Service::AllocatePool), Before + 1);
    const sim::PoolBlock *Info = Fw->FindBlock(Block);
    ASSERT_NE(Info, nullptr);
    EXPECT_EQ(Info->Type, Op.Type);
    EXPECT_EQ(Info->Size, 8u);
    std::vector<uint8_t> Bytes(Block, Block + 8);
    if (Op.Fill == Content::Zero) {
      EXPECT_EQ(Bytes, std::vector<uint8_t>(8, 0));
    }
    if (Op.Fill == Content::Copy) {
      EXPECT_EQ(Bytes, Source);
    }
    gBootServices->FreePool(Block);
  }
}

TEST_F(Pool, AFailedAllocationGivesNullAndWritesNothing) {
  std::vector<uint8_t> Source(16, 0x5A);
  for (const PoolOperation &Op : kPoolOperations) {
    SCOPED_TRACE(Op.Name);
    Fw->FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Op.Call(16, Source.data()), nullptr);
    EXPECT_EQ(Fw->LiveBlockCount(), 0u);
    EXPECT_EQ(Source, std::vector<uint8_t>(16, 0x5A));
  }
}

// An allocator that delivers a block and still reports an error: what
// counts is the delivered block, not the status.
EFI_STATUS EFIAPI DeliverButReportError(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  sim::Firmware::Current()->DoAllocatePool(Type, Size, Buffer);
  return EFI_DEVICE_ERROR;
}

TEST_F(Pool, TheAllocationStatusIsNotLookedAt) {
  Fw->BootServices()->AllocatePool = DeliverButReportError;
  auto *Block = (uint8_t *)BootPoolAllocZero(4);
  ASSERT_NE(Block, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(Block, Block + 4), std::vector<uint8_t>(4, 0));
  gBootServices->FreePool(Block);
}

TEST_F(Pool, ReallocMovesThePrefixThatFitsAndFreesTheOldBlock) {
  struct Case {
    UINTN OldSize, NewSize;
  } const Cases[] = {{4, 8}, {8, 3}, {6, 6}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.OldSize << " -> " << C.NewSize);
    auto *Old = (uint8_t *)BootPoolAlloc(C.OldSize);
    ASSERT_NE(Old, nullptr);
    for (UINTN Index = 0; Index < C.OldSize; Index++) Old[Index] = (uint8_t)(0xA0 + Index);
    auto *New = (uint8_t *)BootPoolRealloc(Old, C.OldSize, C.NewSize);
    ASSERT_NE(New, nullptr);
    EXPECT_FALSE(Fw->IsLiveBlock(Old));
    EXPECT_EQ(Fw->FindBlock(New)->Size, C.NewSize);
    EXPECT_EQ(Fw->FindBlock(New)->Type, EfiBootServicesData);
    UINTN Kept = C.OldSize < C.NewSize ? C.OldSize : C.NewSize;
    for (UINTN Index = 0; Index < Kept; Index++) EXPECT_EQ(New[Index], 0xA0 + Index);
    gBootServices->FreePool(New);
  }
}

TEST_F(Pool, ReallocEdges) {
  // Old NULL: only the new allocation.
  VOID *Fresh = BootPoolRealloc(nullptr, 0, 5);
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(Fw->LiveBlockCount(), 1u);
  // NewSize 0: Old is freed and nothing is allocated.
  unsigned Before = Fw->Allocations();
  EXPECT_EQ(BootPoolRealloc(Fresh, 5, 0), nullptr);
  EXPECT_EQ(Fw->Allocations(), Before);
  EXPECT_EQ(Fw->LiveBlockCount(), 0u);
  // A failed allocation leaves Old with the caller, unchanged.
  auto *Old = (uint8_t *)BootPoolAllocCopy(3, "ab");
  Fw->FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(BootPoolRealloc(Old, 3, 10), nullptr);
  ASSERT_TRUE(Fw->IsLiveBlock(Old));
  EXPECT_STREQ((const char *)Old, "ab");
  gBootServices->FreePool(Old);
}

}  // namespace
