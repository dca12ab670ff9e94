// Fuzz targets over the simulated firmware of the host tests: one session
// is one fixture of the host tests (a platform as new, the library's globals
// pointed at it, the recorder test-support driver installed), set up for
// one input and torn down after it. The firmware itself is built once and
// reset between inputs (sim::Firmware::Reset), which keeps the targets fast
// (docs/reliability.md). Any failure the simulation reports (a pool block
// left behind, a write outside a block, a FreePool of something that is not
// a block, a service it does not offer) aborts the run, so the fuzzer keeps
// the input.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "network.h"
#include "recorder.h"
#include "sim.h"
#include "fuzz_support.h"

namespace fuzz {

// Makes every failure reported through GoogleTest abort the process.
void AbortOnSimulationFailure();

// One fixture of the host tests run for one input: sim::SimTest (no
// test-support driver), sim::RecorderTest or sim::NetworkTest.
template <typename Fixture>
class Session : public Fixture {
 public:
  Session() {
    AbortOnSimulationFailure();
    sim::SimTest::ReuseFirmware();
    this->SetUp();
  }
  ~Session() override { this->TearDown(); }
  sim::Firmware &Firmware() { return *this->Fw; }
  // Only for the fixtures that have them.
  sim::Recorder &Recorder() { return *this->Rec; }
  sim::Network &Network() { return *this->Net; }
  void TestBody() override {}
};

// Stores Data as the diagnostic variable Name (boot-services access).
inline void PutDiagVariable(sim::Firmware &Fw, const std::u16string &Name,
                            const std::vector<uint8_t> &Data,
                            UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS) {
  Fw.PutVariable(Name, gDiagVariableGuid, Attributes, Data);
}

// Bytes of a device path that a pointer can be handed over with: a walk by
// any walk that ends at the end of the entire path or at a node shorter than
// its header stays inside them. The bytes are extended with zeros when a
// node would run past them (the zeros then end the walk), and an end node
// is added when they run out, so any input gives a path. A node that would
// take the path past Limit bytes is replaced by the end node: the cost of a
// run stays bounded (lengths up to 64 KiB are the device path targets' job).
std::vector<uint8_t> ContainedPath(const std::vector<uint8_t> &Bytes, size_t Limit = 4096);

// Consumes the input from the front: bytes, small numbers, blocks.
class Input {
 public:
  Input(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}
  size_t Left() const { return Size_; }
  uint8_t Byte() {
    if (Size_ == 0) return 0;
    Size_--;
    return *Data_++;
  }
  uint16_t Word() { return (uint16_t)(Byte() | (Byte() << 8)); }
  // The next Count bytes (fewer when the input ends).
  std::vector<uint8_t> Bytes(size_t Count) {
    if (Count > Size_) Count = Size_;
    std::vector<uint8_t> Out(Data_, Data_ + Count);
    Data_ += Count;
    Size_ -= Count;
    return Out;
  }
  // A block led by its 16-bit length.
  std::vector<uint8_t> Block() { return Bytes(Word()); }
  std::vector<uint8_t> Rest() { return Bytes(Size_); }

 private:
  const uint8_t *Data_;
  size_t Size_;
};

}  // namespace fuzz
