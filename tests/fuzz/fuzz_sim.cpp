// The failure listener of fuzz_sim.h.
#include "fuzz_sim.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

namespace {

// Turns a failed GoogleTest assertion into a process abort and makes walkable device paths out of
// arbitrary bytes; the two jobs share no state.
class AbortListener : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult &Result) override {
    if (!Result.failed()) return;
    fprintf(stderr, "simulation failure: %s:%d: %s\n",
            Result.file_name() != nullptr ? Result.file_name() : "?", Result.line_number(),
            Result.message());
    abort();
  }
};

}  // namespace

void AbortOnSimulationFailure() {
  // Set once per process, so later sessions do not append a second listener; the listener list
  // owns the first.
  static bool Armed = false;
  if (Armed) return;
  Armed = true;
  ::testing::UnitTest::GetInstance()->listeners().Append(new AbortListener);
}

std::vector<uint8_t> ContainedPath(const std::vector<uint8_t> &Bytes, size_t Limit) {
  // Room for the end node from the start: one allocation for most inputs.
  std::vector<uint8_t> Path;
  Path.reserve(Bytes.size() + 4);
  Path.assign(Bytes.begin(), Bytes.end());
  size_t Offset = 0;
  for (;;) {
    size_t Length = Offset + 4 <= Path.size() ? Path[Offset + 2] | (Path[Offset + 3] << 8) : 0;
    // An incomplete header becomes the end node. A node running past the bytes is replaced only if
    // it also ends past Limit.
    if (Offset + 4 > Path.size() || (Offset + Length > Path.size() && Offset + Length > Limit)) {
      Path.resize(Offset);
      Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
      return Path;
    }
    unsigned Type = Path[Offset] & 0x7F, SubType = Path[Offset + 1];
    // Stopping at Length < 4 also keeps a zero length from looping forever.
    if ((Type == 0x7F && SubType == 0xFF) || Length < 4) return Path;
    if (Offset + Length > Path.size()) Path.resize(Offset + Length, 0);
    Offset += Length;
  }
}

}  // namespace fuzz
