// PCI functions and root bridges of the simulated firmware (see pci.h).
#include "pci.h"

#include <cstring>

namespace sim {

namespace {

// Simulates PCI configuration space as one byte array per function, reached through two firmware
// protocols. A PCI I/O read finds its function from the protocol instance, while a root bridge
// read decodes bus, device and function from the address and looks them up in the bridge's map.
// Both end in ReadConfig, which checks the request, applies the faults a test has set and records
// the outcome. Tests lay out registers with the setters, which write the array directly and pass
// no fault or record on the way. Functions added through a bridge are created by the firmware's
// Keep, and the bridge holds plain pointers to them.
constexpr uint32_t kPnpPciRootBridge = 0x0A03;
constexpr uint32_t kCapabilitiesPointer = 0x34;

// Returns the bytes per item of a protocol width code (8, 16, 32, 64 bits).
// 0 for the FIFO, fill and unknown codes, which the simulation does not
// serve.
uint32_t BytesPerItem(uint32_t Width) {
  switch (Width) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    default: return 0;
  }
}

}  // namespace

// ---- PciFunction -------------------------------------------------------------

PciFunction::PciFunction(Firmware &Fw, PciRootBridge *Bridge, uint8_t Bus, uint8_t Device,
                         uint8_t Function, size_t ConfigSize, bool WithHandle)
    : Fw_(Fw), Bus_(Bus), Device_(Device), Function_(Function), Config_(ConfigSize, 0) {
  // Protocol members that are not assigned below stay null.
  std::memset(&Io_, 0, sizeof Io_);
  Io_.Protocol.Pci.Read = &PciFunction::PciRead;
  Io_.Protocol.Pci.Write = &PciFunction::PciWrite;
  // The static callbacks get back to the object through Owner, and the handle refers to Io_ inside
  // this object. The object must therefore stay at its address once constructed.
  Io_.Owner = this;
  // A function that answers nothing reads as vendor 0xFFFF; give every
  // function a plausible identity until the test sets one.
  SetIds(0x1234, 0x5678);
  PathBuilder Builder;
  // Without a bridge the path uses uid 0. The bus number is not part of the path.
  Builder.PnpAcpi(kPnpPciRootBridge, Bridge != nullptr ? Bridge->Uid() : 0).Pci(Device, Function);
  Path_ = Fw.Keep<std::vector<uint8_t>>(Builder.Bytes());
  // Without a handle, Handle_ stays null, but the function can still be read through PciIo() or
  // its root bridge.
  if (WithHandle) {
    Handle_ = Fw.InstallOnNewHandle(gEfiPciIoProtocolGuid, &Io_.Protocol);
    Fw.Install(&Handle_, gEfiDevicePathProtocolGuid, Path_->data());
  }
}

void PciFunction::RemoveFromHandle() {
  if (Handle_ == nullptr) return;
  EXPECT_EQ(Fw_.Uninstall(Handle_, gEfiDevicePathProtocolGuid), EFI_SUCCESS);
  EXPECT_EQ(Fw_.Uninstall(Handle_, gEfiPciIoProtocolGuid), EFI_SUCCESS);
  Handle_ = nullptr;
}

EFI_HANDLE PciFunction::Reenumerate() {
  RemoveFromHandle();
  Handle_ = Fw_.InstallOnNewHandle(gEfiPciIoProtocolGuid, &Io_.Protocol);
  Fw_.Install(&Handle_, gEfiDevicePathProtocolGuid, Path_->data());
  return Handle_;
}

// The other setters end up here, and at() throws for an offset outside the space instead of
// writing past the array.
void PciFunction::Write8(uint32_t Offset, uint8_t Value) { Config_.at(Offset) = Value; }

// Stores little-endian, as configuration space is laid out: 0x1234 at offset 0 becomes 0x34 at 0
// and 0x12 at 1.
void PciFunction::Write16(uint32_t Offset, uint16_t Value) {
  Write8(Offset, (uint8_t)Value);
  Write8(Offset + 1, (uint8_t)(Value >> 8));
}

void PciFunction::Write32(uint32_t Offset, uint32_t Value) {
  Write16(Offset, (uint16_t)Value);
  Write16(Offset + 2, (uint16_t)(Value >> 16));
}

uint32_t PciFunction::Read32(uint32_t Offset) const {
  return (uint32_t)Config_.at(Offset) | (uint32_t)Config_.at(Offset + 1) << 8 |
         (uint32_t)Config_.at(Offset + 2) << 16 | (uint32_t)Config_.at(Offset + 3) << 24;
}

PciFunction &PciFunction::SetIds(uint16_t VendorId, uint16_t DeviceId) {
  Write16(0x00, VendorId);
  Write16(0x02, DeviceId);
  return *this;
}

// Revision takes the low byte and the class the three above it. Class 0x020000 with revision 0 is
// stored as 0x02000000, so offset 0x0B holds the base class 0x02.
PciFunction &PciFunction::SetClass(uint32_t ClassCode, uint8_t Revision) {
  Write32(0x08, (ClassCode << 8) | Revision);
  return *this;
}

PciFunction &PciFunction::SetCapability(uint8_t Offset, uint8_t Id, uint8_t Next) {
  Write8(Offset, Id);
  Write8(Offset + 1, Next);
  return *this;
}

PciFunction &PciFunction::SetCapabilityList(
    const std::vector<std::pair<uint8_t, uint8_t>> &Entries) {
  // For entries at 0x40, 0x50 and 0x60 this stores 0x40, and the loop then sets the next pointers
  // to 0x50, 0x60 and 0. An empty list clears both the pointer and the status word, which is
  // replaced as a whole.
  Write16(kCapabilitiesPointer, Entries.empty() ? 0 : Entries.front().first);
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    uint8_t Next = Index + 1 < Entries.size() ? Entries[Index + 1].first : 0;
    SetCapability(Entries[Index].first, Entries[Index].second, Next);
  }
  // Status register bit 4: the function has a capability list.
  Write16(0x06, Entries.empty() ? 0 : 0x0010);
  return *this;
}

PciFunction &PciFunction::SetLink(uint8_t CapOffset, uint8_t MaxWidth, uint8_t NegotiatedWidth) {
  const uint16_t Speed = 1;  // 2.5 GT/s
  // The width is masked to six bits and placed above the speed: MaxWidth 8 gives 0x81 in the low
  // half.
  Write32(CapOffset + 0x0C, 0x01000000u | (uint32_t)((MaxWidth & 0x3F) << 4) | Speed);
  // Link Control gets bits that, read as a width, give 0x3F lanes.
  Write16(CapOffset + 0x10, 0x03F0);
  // Link Status is the upper half of the dword at +0x10. With 4 negotiated lanes it holds 0x0041,
  // so that dword reads 0x004103F0.
  Write16(CapOffset + 0x12, (uint16_t)(((NegotiatedWidth & 0x3F) << 4) | Speed));
  return *this;
}

// One status is kept per offset, and a later call replaces it. Setting EFI_SUCCESS makes the entry
// harmless.
PciFunction &PciFunction::FailReadsAt(uint32_t Offset, EFI_STATUS Status) {
  FailAt_[Offset] = Status;
  return *this;
}

EFI_STATUS PciFunction::ReadConfig(bool ThroughRootBridge, uint32_t Width, uint32_t Offset,
                                   uint32_t Count, void *Buffer) {
  // PCI I/O reports a bad offset as EFI_UNSUPPORTED, the root bridge as
  // EFI_INVALID_PARAMETER.
  const EFI_STATUS BadOffset = ThroughRootBridge ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  uint32_t Size = BytesPerItem(Width);
  // The sum is done in 64 bits so that a large offset or count cannot wrap below the size check.
  // Two 4-byte items at 0xFC give an End of 0x104, which a 256-byte space rejects.
  uint64_t End = (uint64_t)Offset + (uint64_t)Size * Count;
  EFI_STATUS Status = EFI_SUCCESS;
  // An unserved width must be caught first, because the alignment test below divides by Size.
  if (Size == 0 || Buffer == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (End > Config_.size() || Offset % Size != 0) {
    Status = BadOffset;
  } else {
    // The hook sees only requests that passed the checks, and its failure takes precedence over
    // FailAt_.
    if (ReadFault) Status = ReadFault(Width, Offset, Count);
    // A fault hits when its offset lies in the bytes read: one at 0x62 fails a 4-byte read at
    // 0x60. With several hits the lowest offset decides, as the map is ordered.
    for (auto &Fault : FailAt_) {
      if (Status == EFI_SUCCESS && Fault.first >= Offset && Fault.first < End) {
        Status = Fault.second;
      }
    }
    if (Status != EFI_SUCCESS) {
      // A failing read leaves rubbish behind: code that uses the buffer
      // after a failed read shows it.
      std::memset(Buffer, 0xA5, (size_t)(End - Offset));
    } else {
      std::memcpy(Buffer, Config_.data() + Offset, (size_t)(End - Offset));
    }
  }
  // Rejected and failed requests are recorded as well, with the status the caller gets.
  Reads.push_back({ThroughRootBridge, Width, Offset, Count, Status});
  return Status;
}

EFI_STATUS EFIAPI PciFunction::PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                       UINT32 Offset, UINTN Count, VOID *Buffer) {
  // The cast holds because Protocol is the first member of IoInstance, so both share one address.
  PciFunction *Self = reinterpret_cast<IoInstance *>(This)->Owner;
  return Self->ReadConfig(false, (uint32_t)Width, Offset, Count, Buffer);
}

// Applies the same width, bounds and alignment rules as a read, but consults no faults and records
// nothing.
EFI_STATUS EFIAPI PciFunction::PciWrite(EFI_PCI_IO_PROTOCOL *This,
                                        EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                        UINTN Count, VOID *Buffer) {
  PciFunction *Self = reinterpret_cast<IoInstance *>(This)->Owner;
  uint32_t Size = BytesPerItem((uint32_t)Width);
  uint64_t End = (uint64_t)Offset + (uint64_t)Size * Count;
  if (Size == 0 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (End > Self->Config_.size() || Offset % Size != 0) return EFI_UNSUPPORTED;
  std::memcpy(Self->Config_.data() + Offset, Buffer, (size_t)(End - Offset));
  return EFI_SUCCESS;
}

// ---- PciRootBridge -----------------------------------------------------------

PciRootBridge::PciRootBridge(Firmware &Fw, uint32_t Uid) : Fw_(Fw), Uid_(Uid) {
  std::memset(&Io_, 0, sizeof Io_);
  Io_.Protocol.Pci.Read = &PciRootBridge::PciRead;
  Io_.Protocol.Pci.Write = &PciRootBridge::PciWrite;
  Io_.Protocol.SegmentNumber = 0;
  Io_.Owner = this;
  PathBuilder Builder;
  Builder.PnpAcpi(kPnpPciRootBridge, Uid);
  Path_ = Fw.Keep<std::vector<uint8_t>>(Builder.Bytes());
  Handle_ = Fw.InstallOnNewHandle(gEfiPciRootBridgeIoProtocolGuid, &Io_.Protocol);
  Fw.Install(&Handle_, gEfiDevicePathProtocolGuid, Path_->data());
  // The handle exists only after the install above, so this field has to be filled last.
  Io_.Protocol.ParentHandle = Handle_;
}

PciFunction *PciRootBridge::AddFunction(uint8_t Bus, uint8_t Device, uint8_t Function,
                                        size_t ConfigSize, bool WithHandle) {
  PciFunction *F = Fw_.Keep<PciFunction>(Fw_, this, Bus, Device, Function, ConfigSize, WithHandle);
  // Adding the same bus, device and function again makes the bridge answer with the newer one.
  Functions_[std::make_tuple(Bus, Device, Function)] = F;
  return F;
}

PciFunction *PciRootBridge::FunctionAt(uint8_t Bus, uint8_t Device, uint8_t Function) const {
  auto It = Functions_.find(std::make_tuple(Bus, Device, Function));
  return It == Functions_.end() ? nullptr : It->second;
}

EFI_STATUS EFIAPI PciRootBridge::PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                         EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                         UINT64 Address, UINTN Count, VOID *Buffer) {
  PciRootBridge *Self = reinterpret_cast<IoInstance *>(This)->Owner;
  // Logged before decoding, so addresses that are rejected or have no function behind them are
  // included.
  Self->Addresses.push_back(Address);
  uint32_t Register = (uint32_t)(Address & 0xFF);
  uint8_t Function = (uint8_t)(Address >> 8);
  uint8_t Device = (uint8_t)(Address >> 16);
  uint8_t Bus = (uint8_t)(Address >> 24);
  uint32_t Extended = (uint32_t)(Address >> 32);
  // A non-zero upper half replaces the low register byte: 0x0000010000030000 reads register 0x100
  // of device 3, while 0x00030060 reads register 0x60.
  if (Extended != 0) Register = Extended;
  if (Function > 7 || Device > 31) return EFI_INVALID_PARAMETER;
  PciFunction *Target = Self->FunctionAt(Bus, Device, Function);
  // An empty slot succeeds with all ones, so a 16-bit vendor ID read gives 0xFFFF. No function
  // exists to record it, so it shows only in Addresses.
  if (Target == nullptr) {
    uint32_t Size = BytesPerItem((uint32_t)Width);
    if (Size == 0 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    std::memset(Buffer, 0xFF, (size_t)Size * Count);
    return EFI_SUCCESS;
  }
  return Target->ReadConfig(true, (uint32_t)Width, Register, Count, Buffer);
}

EFI_STATUS EFIAPI PciRootBridge::PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                          EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                          UINT64 Address, UINTN Count, VOID *Buffer) {
  // Any write by this route fails the running test and leaves configuration space unchanged.
  ADD_FAILURE() << "the product writes PCI configuration space through the root bridge";
  return EFI_UNSUPPORTED;
}

// ---- Conveniences ------------------------------------------------------------------

PciRootBridge *AddPciRootBridge(Firmware &Fw, uint32_t Uid) {
  return Fw.Keep<PciRootBridge>(Fw, Uid);
}

PciFunction *AddPcieEthernet(PciRootBridge *Bridge, uint8_t Device, uint16_t VendorId,
                             uint16_t DeviceId, uint8_t MaxWidth, uint8_t NegotiatedWidth) {
  PciFunction *F = Bridge->AddFunction(0, Device, 0);
  F->SetIds(VendorId, DeviceId).SetClass(0x020000);
  // Power management, MSI, then PCI Express.
  F->SetCapabilityList({{0x40, 0x01}, {0x50, 0x05}, {0x60, 0x10}});
  // The offset must match the list entry with ID 0x10, since a reader finds the link registers by
  // walking the list to it.
  F->SetLink(0x60, MaxWidth, NegotiatedWidth);
  return F;
}

}  // namespace sim
