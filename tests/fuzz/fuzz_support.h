// Shared by the fuzz targets: the check that aborts with a message (so the
// fuzzer records the input) and the minimal platform of fuzz_platform.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Aborts with a message when a property of the code under test fails.
#define FUZZ_CHECK(Cond)                                                \
  do {                                                                  \
    if (!(Cond)) {                                                      \
      fprintf(stderr, "check failed: %s (line %d)\n", #Cond, __LINE__); \
      abort();                                                          \
    }                                                                   \
  } while (0)

// Fills Size bytes at Out with Bytes (Count of them, Count > 0) repeated,
// in block copies rather than byte by byte.
inline void FuzzRepeat(unsigned char *Out, size_t Size, const unsigned char *Bytes, size_t Count) {
  size_t Done = Count < Size ? Count : Size;
  memcpy(Out, Bytes, Done);
  while (Done < Size) {
    size_t Step = Done < Size - Done ? Done : Size - Done;
    memcpy(Out + Done, Out, Step);
    Done += Step;
  }
}

// The platform of the device path targets (tests/fuzz/fuzz_platform.cpp):
// boot services with a counted pool, and the library's globals set to it.
void FuzzPlatformInit();
size_t FuzzPlatformLiveBlocks();
unsigned FuzzPlatformAllocateCalls();
void FuzzPlatformFailAllocation(unsigned Nth);  // 0: no failure planned
size_t FuzzPlatformBlockSize(const void *Block);
