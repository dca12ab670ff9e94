// The smallest platform the fuzz targets need: a static system table whose
// boot services allocate from the C heap (so AddressSanitizer sees every
// block at its exact size), copy and set memory, answer HandleProtocol with
// EFI_UNSUPPORTED, and a console whose output is discarded.
//
// Every target calls FuzzPlatformInit() before it uses the library. Targets
// that check pool use declare the accounting functions below themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "efilib.h"
}
#include "fuzz_support.h"

namespace {

// Each block carries its size in front of it; the size is what the caller
// asked for, so a read or write past it lands in AddressSanitizer's redzone.
constexpr size_t kHeader = 8;

EFI_SYSTEM_TABLE gFuzzSystemTable;
EFI_BOOT_SERVICES gFuzzBootServices;
EFI_RUNTIME_SERVICES gFuzzRuntimeServices;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL gFuzzConOut;

size_t gLiveBlocks;
unsigned gAllocateCalls;
unsigned gFailAllocation;  // the allocation (counted from 1) that fails; 0 none

EFI_STATUS EFIAPI FuzzAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  gAllocateCalls++;
  if (gFailAllocation != 0 && gAllocateCalls == gFailAllocation) return EFI_OUT_OF_RESOURCES;
  uint8_t *Raw = (uint8_t *)malloc(kHeader + Size);
  if (Raw == nullptr) return EFI_OUT_OF_RESOURCES;
  memcpy(Raw, &Size, sizeof Size);
  gLiveBlocks++;
  *Buffer = Raw + kHeader;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FuzzFreePool(VOID *Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  gLiveBlocks--;
  free((uint8_t *)Buffer - kHeader);
  return EFI_SUCCESS;
}

// CopyMem copies as memmove does. Blocks that do not overlap go through
// memcpy: under AddressSanitizer memmove is a byte loop, and the 64 KiB
// paths of the device path targets would spend most of their time in it.
// Both check the whole of both ranges.
VOID EFIAPI FuzzCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  uintptr_t To = (uintptr_t)Destination, From = (uintptr_t)Source;
  if (To + Length <= From || From + Length <= To) {
    memcpy(Destination, Source, Length);
  } else {
    memmove(Destination, Source, Length);
  }
}

VOID EFIAPI FuzzSetMem(VOID *Buffer, UINTN Size, UINT8 Value) { memset(Buffer, Value, Size); }

// No handle carries anything; *Interface is left as the caller set it.
EFI_STATUS EFIAPI FuzzHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FuzzOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  return EFI_SUCCESS;
}

}  // namespace

// Points the library's globals at the fuzz platform and resets its counters.
void FuzzPlatformInit() {
  gFuzzBootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  gFuzzBootServices.AllocatePool = FuzzAllocatePool;
  gFuzzBootServices.FreePool = FuzzFreePool;
  gFuzzBootServices.CopyMem = FuzzCopyMem;
  gFuzzBootServices.SetMem = FuzzSetMem;
  gFuzzBootServices.HandleProtocol = FuzzHandleProtocol;
  gFuzzRuntimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  gFuzzConOut.OutputString = FuzzOutputString;
  gFuzzSystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  gFuzzSystemTable.ConOut = &gFuzzConOut;
  gFuzzSystemTable.StdErr = &gFuzzConOut;
  gFuzzSystemTable.BootServices = &gFuzzBootServices;
  gFuzzSystemTable.RuntimeServices = &gFuzzRuntimeServices;
  gSystemTable = &gFuzzSystemTable;
  gBootServices = &gFuzzBootServices;
  gRuntimeServices = &gFuzzRuntimeServices;
  gAllocateCalls = 0;
  gFailAllocation = 0;
}

// Pool blocks allocated and not yet freed.
size_t FuzzPlatformLiveBlocks() { return gLiveBlocks; }

// AllocatePool calls since FuzzPlatformInit.
unsigned FuzzPlatformAllocateCalls() { return gAllocateCalls; }

// Makes the Nth AllocatePool call from now fail with EFI_OUT_OF_RESOURCES
// (0: none fails).
void FuzzPlatformFailAllocation(unsigned Nth) {
  gFailAllocation = Nth == 0 ? 0 : gAllocateCalls + Nth;
}

// The size a live pool block was allocated with.
size_t FuzzPlatformBlockSize(const void *Block) {
  size_t Size;
  memcpy(&Size, (const uint8_t *)Block - kHeader, sizeof Size);
  return Size;
}
