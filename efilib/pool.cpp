// Pool allocation in boot-services or runtime-services memory: plain,
// zero-filled or filled with a copy, and a reallocation. Every block goes to
// the caller, who frees it with the boot service FreePool.
#include "efilib.h"

extern "C" {

// Returns a new block of Size bytes of Type pool, or NULL.
// The firmware's status is not looked at: the result is preset to NULL, so
// what counts is whether a block was delivered.
static VOID *AllocateOfType(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Block = NULL;
  gBootServices->AllocatePool(Type, Size, &Block);
  return Block;
}

// Returns a new Type pool block of Size bytes copied from Source, or NULL.
// The copy goes through the boot service CopyMem.
static VOID *AllocateCopyOfType(EFI_MEMORY_TYPE Type, UINTN Size, const VOID *Source) {
  VOID *Block = AllocateOfType(Type, Size);
  if (Block != NULL) BootCopy(Block, Source, Size);
  return Block;
}

// Returns a new Type pool block of Size cleared bytes, or NULL.
// The clearing goes through the boot service SetMem.
static VOID *AllocateZeroOfType(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Block = AllocateOfType(Type, Size);
  if (Block != NULL) gBootServices->SetMem(Block, Size, 0);
  return Block;
}

// Size bytes of EfiBootServicesData pool, content not set; NULL on failure.
VOID *BootPoolAlloc(UINTN Size) { return AllocateOfType(EfiBootServicesData, Size); }

// Returns a new EfiBootServicesData block of Size bytes from Source, or NULL.
VOID *BootPoolAllocCopy(UINTN Size, const VOID *Source) {
  return AllocateCopyOfType(EfiBootServicesData, Size, Source);
}

// Size zero bytes of EfiBootServicesData pool; NULL on failure.
VOID *BootPoolAllocZero(UINTN Size) { return AllocateZeroOfType(EfiBootServicesData, Size); }

// Size bytes of EfiRuntimeServicesData pool, content not set; NULL on failure.
VOID *RuntimePoolAlloc(UINTN Size) { return AllocateOfType(EfiRuntimeServicesData, Size); }

// Returns a new EfiRuntimeServicesData block of Size bytes from Source, or NULL.
VOID *RuntimePoolAllocCopy(UINTN Size, const VOID *Source) {
  return AllocateCopyOfType(EfiRuntimeServicesData, Size, Source);
}

// Size zero bytes of EfiRuntimeServicesData pool; NULL on failure.
VOID *RuntimePoolAllocZero(UINTN Size) { return AllocateZeroOfType(EfiRuntimeServicesData, Size); }

// Gives Block, a pool block of any type, back to the firmware. FreePool's
// status has nowhere to go: a block it refuses stays where it was.
VOID PoolFree(VOID *Block) { gBootServices->FreePool(Block); }

// Copies Size bytes from From to To through the firmware's CopyMem.
VOID BootCopy(VOID *To, const VOID *From, UINTN Size) {
  gBootServices->CopyMem(To, (VOID *)From, Size);
}

// Moves Old into a new block of NewSize bytes. Returns it, or NULL.
// The new block (none for NewSize 0, which returns NULL) receives the first
// min(OldSize, NewSize) bytes of Old, then Old is freed (Old may be NULL).
// When the new block cannot be allocated, NULL is returned and Old is left
// alone and still belongs to the caller, so no data is lost.
VOID *BootPoolRealloc(VOID *Old, UINTN OldSize, UINTN NewSize) {
  VOID *New = NULL;
  if (NewSize != 0) {
    New = BootPoolAlloc(NewSize);
    if (New == NULL) return NULL;
    if (Old != NULL) BootCopy(New, Old, OldSize < NewSize ? OldSize : NewSize);
  }
  if (Old != NULL) PoolFree(Old);
  return New;
}

}  // extern "C"
