// The device path builder of the tests (sim::PathBuilder in sim.h).
#include <cstring>

#include "sim.h"

namespace sim {

// Appends a node header for a body of BodySize bytes; returns where the body goes.
// Each node is written in place (the fuzz targets build paths per input, and
// every allocation there costs the sanitizer a stack trace).
uint8_t *PathBuilder::Header(uint8_t Type, uint8_t SubType, size_t BodySize) {
  size_t Length = BodySize + 4;
  size_t At = Bytes_.size();
  Bytes_.resize(At + Length, 0);
  Bytes_[At] = Type;
  Bytes_[At + 1] = SubType;
  Bytes_[At + 2] = (uint8_t)(Length & 0xFF);
  Bytes_[At + 3] = (uint8_t)(Length >> 8);
  return Bytes_.data() + At + 4;
}
static void PutLe(uint8_t *Out, uint64_t Value, int Bytes) {
  for (int Index = 0; Index < Bytes; Index++) Out[Index] = (uint8_t)(Value >> (8 * Index));
}
PathBuilder &PathBuilder::Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Body) {
  uint8_t *Out = Header(Type, SubType, Body.size());
  if (!Body.empty()) memcpy(Out, Body.data(), Body.size());
  return *this;
}
PathBuilder &PathBuilder::Acpi(uint32_t Hid, uint32_t Uid) {
  uint8_t *Body = Header(ACPI_DEVICE_PATH, ACPI_DP, 8);
  PutLe(Body, Hid, 4);
  PutLe(Body + 4, Uid, 4);
  return *this;
}
PathBuilder &PathBuilder::Pci(uint8_t Device, uint8_t Function) {
  uint8_t *Body = Header(HARDWARE_DEVICE_PATH, HW_PCI_DP, 2);
  Body[0] = Function;
  Body[1] = Device;
  return *this;
}
PathBuilder &PathBuilder::Mac(const std::vector<uint8_t> &Address, uint8_t IfType) {
  uint8_t *Body = Header(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 33);
  for (size_t Index = 0; Index < Address.size() && Index < 32; Index++) Body[Index] = Address[Index];
  Body[32] = IfType;
  return *this;
}
PathBuilder &PathBuilder::FilePath(const std::u16string &Name) {
  uint8_t *Body = Header(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (Name.size() + 1) * 2);
  for (size_t Index = 0; Index < Name.size(); Index++) PutLe(Body + 2 * Index, Name[Index], 2);
  return *this;
}
PathBuilder &PathBuilder::EndInstance() {
  return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {});
}
PathBuilder &PathBuilder::Raw(const std::vector<uint8_t> &Bytes) {
  Bytes_.insert(Bytes_.end(), Bytes.begin(), Bytes.end());
  return *this;
}
std::vector<uint8_t> PathBuilder::Bytes() const {
  std::vector<uint8_t> Out;
  Out.reserve(Bytes_.size() + 4);
  Out.assign(Bytes_.begin(), Bytes_.end());
  Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Out;
}

}  // namespace sim
