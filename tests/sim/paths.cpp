// The device path builder of the tests (sim::PathBuilder in sim.h).
#include "sim.h"

namespace sim {

PathBuilder &PathBuilder::Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Body) {
  size_t Length = Body.size() + 4;
  Bytes_.push_back(Type);
  Bytes_.push_back(SubType);
  Bytes_.push_back((uint8_t)(Length & 0xFF));
  Bytes_.push_back((uint8_t)(Length >> 8));
  Bytes_.insert(Bytes_.end(), Body.begin(), Body.end());
  return *this;
}
static void PutLe(std::vector<uint8_t> &Out, uint64_t Value, int Bytes) {
  for (int Index = 0; Index < Bytes; Index++) Out.push_back((uint8_t)(Value >> (8 * Index)));
}
PathBuilder &PathBuilder::Acpi(uint32_t Hid, uint32_t Uid) {
  std::vector<uint8_t> Body;
  PutLe(Body, Hid, 4);
  PutLe(Body, Uid, 4);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, Body);
}
PathBuilder &PathBuilder::Pci(uint8_t Device, uint8_t Function) {
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
}
PathBuilder &PathBuilder::Mac(const std::vector<uint8_t> &Address, uint8_t IfType) {
  std::vector<uint8_t> Body(33, 0);
  for (size_t Index = 0; Index < Address.size() && Index < 32; Index++) Body[Index] = Address[Index];
  Body[32] = IfType;
  return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Body);
}
PathBuilder &PathBuilder::FilePath(const std::u16string &Name) {
  std::vector<uint8_t> Body;
  for (char16_t C : Name) PutLe(Body, C, 2);
  PutLe(Body, 0, 2);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body);
}
PathBuilder &PathBuilder::EndInstance() {
  return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {});
}
PathBuilder &PathBuilder::Raw(const std::vector<uint8_t> &Bytes) {
  Bytes_.insert(Bytes_.end(), Bytes.begin(), Bytes.end());
  return *this;
}
std::vector<uint8_t> PathBuilder::Bytes() const {
  std::vector<uint8_t> Out = Bytes_;
  Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Out;
}

}  // namespace sim
