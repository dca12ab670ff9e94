// Pool memory of the simulated firmware: every block accounted with its
// type and allocation order, guard bytes on both sides checked at FreePool
// and at the end of a test, an optional budget, and fresh blocks filled with
// garbage as real pool is. CopyMem and SetMem live here too.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "services.h"

namespace sim {
namespace {

constexpr size_t kGuardBytes = 16;
constexpr uint8_t kGuardFill = 0xA5;
constexpr uint8_t kFreshFill = 0xCD;  // new pool blocks hold garbage, as real pool does

EFI_STATUS EFIAPI ThunkAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Fw().DoAllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI ThunkFreePool(VOID *Buffer) { return Fw().DoFreePool(Buffer); }
// CopyMem: copies Length bytes from Source to Destination, overlap allowed.
// Ranges that do not overlap are copied with memcpy: under AddressSanitizer
// memmove is a byte loop. Both check the whole of both ranges.
VOID EFIAPI ThunkCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  uintptr_t To = (uintptr_t)Destination, From = (uintptr_t)Source;
  if (To + Length <= From || From + Length <= To) {
    memcpy(Destination, Source, Length);
  } else {
    memmove(Destination, Source, Length);
  }
}
VOID EFIAPI ThunkSetMem(VOID *Buffer, UINTN Size, UINT8 Value) { memset(Buffer, Value, Size); }

}  // namespace

void FillPoolServices(EFI_BOOT_SERVICES &B) {
  B.AllocatePool = ThunkAllocatePool;
  B.FreePool = ThunkFreePool;
  B.CopyMem = ThunkCopyMem;
  B.SetMem = ThunkSetMem;
}

EFI_STATUS Firmware::DoAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  EFI_STATUS Status;
  if (Enter(Service::AllocatePool, &Status)) return Status;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if ((unsigned)Type >= EfiMaxMemoryType || Type == EfiConventionalMemory)
    return EFI_INVALID_PARAMETER;
  void *Block = FirmwareAllocatePool(Size, Type);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  *Buffer = Block;
  return EFI_SUCCESS;
}

void *Firmware::FirmwareAllocatePool(size_t Size, EFI_MEMORY_TYPE Type) {
  if (PoolInUse_ + Size > PoolBudget_) return nullptr;
  uint8_t *Raw = (uint8_t *)malloc(Size + 2 * kGuardBytes);
  if (Raw == nullptr) return nullptr;
  memset(Raw, kGuardFill, kGuardBytes);
  memset(Raw + kGuardBytes, kFreshFill, Size);
  memset(Raw + kGuardBytes + Size, kGuardFill, kGuardBytes);
  void *Block = Raw + kGuardBytes;
  Blocks_[Block] = {Block, Size, Type, ++AllocationSerial_};
  PoolInUse_ += Size;
  return Block;
}

size_t DamagedGuardBytes(const PoolBlock &B) {
  const uint8_t *Raw = (const uint8_t *)B.Address - kGuardBytes;
  size_t Damaged = 0;
  for (size_t Index = 0; Index < kGuardBytes; Index++) {
    Damaged += Raw[Index] != kGuardFill;
    Damaged += Raw[kGuardBytes + B.Size + Index] != kGuardFill;
  }
  return Damaged;
}

EFI_STATUS Firmware::DoFreePool(VOID *Buffer) {
  EFI_STATUS Status;
  if (Enter(Service::FreePool, &Status)) return Status;
  return FirmwareFreePool(Buffer);
}

EFI_STATUS Firmware::FirmwareFreePool(VOID *Buffer) {
  auto It = Blocks_.find(Buffer);
  if (It == Blocks_.end()) {
    ADD_FAILURE() << "FreePool of " << Buffer << ", which is not a live pool block";
    return EFI_INVALID_PARAMETER;
  }
  if (size_t Damaged = DamagedGuardBytes(It->second)) {
    ADD_FAILURE() << "pool block #" << It->second.Serial << " (" << It->second.Size
                  << " bytes) was written outside its bounds (" << Damaged
                  << " guard bytes changed)";
  }
  uint8_t *Raw = (uint8_t *)Buffer - kGuardBytes;
  memset(Raw, 0xDD, It->second.Size + 2 * kGuardBytes);  // catch use after free
  PoolInUse_ -= It->second.Size;
  Blocks_.erase(It);
  free(Raw);
  return EFI_SUCCESS;
}

size_t Firmware::LiveBytes() const { return PoolInUse_; }
std::vector<PoolBlock> Firmware::LiveBlocks() const {
  std::vector<PoolBlock> Out;
  for (auto &Entry : Blocks_) Out.push_back(Entry.second);
  std::sort(Out.begin(), Out.end(),
            [](const PoolBlock &A, const PoolBlock &B) { return A.Serial < B.Serial; });
  return Out;
}
bool Firmware::IsLiveBlock(const void *Address) const { return Blocks_.count(Address) != 0; }
const PoolBlock *Firmware::FindBlock(const void *Address) const {
  auto It = Blocks_.find(Address);
  return It == Blocks_.end() ? nullptr : &It->second;
}


void Firmware::ReleaseAllBlocks() {
  for (auto &Entry : Blocks_) free((uint8_t *)Entry.first - kGuardBytes);
  Blocks_.clear();
  PoolInUse_ = 0;
}

}  // namespace sim
