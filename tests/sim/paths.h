// Helpers for device path tests beyond sim::PathBuilder: little-endian node
// bodies, GUID bytes, and a byte buffer that ends right before an
// inaccessible page, so that a walk reading one byte past it faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "sim.h"

namespace sim {

// Value as Bytes little-endian bytes.
inline std::vector<uint8_t> Le(uint64_t Value, int Bytes) {
  std::vector<uint8_t> Out;
  for (int Index = 0; Index < Bytes; Index++) Out.push_back((uint8_t)(Value >> (8 * Index)));
  return Out;
}

// The parts one after another.
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

// The 16 bytes of a GUID as it lies in memory.
inline std::vector<uint8_t> GuidBytes(const EFI_GUID &Guid) {
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&Guid);
  return std::vector<uint8_t>(Bytes, Bytes + sizeof Guid);
}

// One raw node: header with Length (which may disagree with the body) and body.
inline std::vector<uint8_t> RawNode(uint8_t Type, uint8_t SubType, uint16_t Length,
                                    const std::vector<uint8_t> &Body = {}) {
  return Cat({{Type, SubType, (uint8_t)(Length & 0xFF), (uint8_t)(Length >> 8)}, Body});
}

// A copy of Bytes whose last byte is the last accessible byte before a page
// that is neither readable nor writable. The copy lives until destruction.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<uint8_t> &Bytes) {
    size_t Page = (size_t)sysconf(_SC_PAGESIZE);
    size_t DataPages = (Bytes.size() + Page - 1) / Page;
    MapSize_ = (DataPages + 1) * Page;
    Map_ = (uint8_t *)mmap(nullptr, MapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
    if (Map_ == MAP_FAILED) {
      Map_ = nullptr;
      ADD_FAILURE() << "mmap failed";
      return;
    }
    mprotect(Map_ + DataPages * Page, Page, PROT_NONE);
    Data_ = Map_ + DataPages * Page - Bytes.size();
    if (!Bytes.empty()) memcpy(Data_, Bytes.data(), Bytes.size());
  }
  ~GuardedBytes() {
    if (Map_ != nullptr) munmap(Map_, MapSize_);
  }
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;

  uint8_t *Data() { return Data_; }
  EFI_DEVICE_PATH_PROTOCOL *Path() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Data_); }

 private:
  uint8_t *Map_ = nullptr;
  uint8_t *Data_ = nullptr;
  size_t MapSize_ = 0;
};

// The bytes of a pool path that the caller received, DevicePathByteSize long.
inline std::vector<uint8_t> MeasuredBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Path);
  return std::vector<uint8_t>(Bytes, Bytes + DevicePathByteSize(Path));
}

}  // namespace sim
