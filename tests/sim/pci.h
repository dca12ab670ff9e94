// PCI for the simulated firmware: root bridges with PCI Root Bridge I/O and
// PCI functions with PCI I/O, each on its own handle with a device path,
// and a configuration space per function that a test lays out (IDs, class,
// capability lists, PCI Express link registers) and can make fail.
//
// Objects are owned by the Firmware (Keep) and live as long as it does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "sim.h"

namespace sim {

class PciRootBridge;

// One read as a PCI protocol saw it.
struct PciReadRecord {
  bool ThroughRootBridge;  // PCI Root Bridge I/O (true) or PCI I/O (false)
  uint32_t Width;          // protocol width code
  uint32_t Offset;         // register offset within the function
  uint32_t Count;
  EFI_STATUS Status;
};

// A PCI function: a configuration space (256 bytes, or 4 KiB for PCI
// Express extended space) and, unless created without one, a handle with
// EFI_PCI_IO_PROTOCOL and the device path Acpi(PNP0A03,uid)/Pci(dev|func).
class PciFunction {
 public:
  PciFunction(Firmware &Fw, PciRootBridge *Bridge, uint8_t Bus, uint8_t Device, uint8_t Function,
              size_t ConfigSize, bool WithHandle);

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_PCI_IO_PROTOCOL *PciIo() { return &Io_.Protocol; }
  // Moves the function to a new handle, as a PCI bus reconnect does; returns it.
  // PCI I/O and the device path leave the old handle (which stays in the
  // database while anything else is installed on it; drivers holding them
  // BY_DRIVER are stopped first) and are installed on a new handle, which from
  // then on is Handle().
  EFI_HANDLE Reenumerate();
  // Only the first half: the function has no handle until Reenumerate.
  void RemoveFromHandle();
  std::vector<uint8_t> &DevicePath() { return *Path_; }
  uint8_t Bus() const { return Bus_; }
  uint8_t Device() const { return Device_; }
  uint8_t Function() const { return Function_; }

  // ---- Configuration space ------------------------------------------------
  std::vector<uint8_t> &Config() { return Config_; }
  void Write8(uint32_t Offset, uint8_t Value);
  void Write16(uint32_t Offset, uint16_t Value);
  void Write32(uint32_t Offset, uint32_t Value);
  uint32_t Read32(uint32_t Offset) const;
  // Vendor ID (0x00), device ID (0x02), class code (0x09-0x0B), revision.
  PciFunction &SetIds(uint16_t VendorId, uint16_t DeviceId);
  PciFunction &SetClass(uint32_t ClassCode, uint8_t Revision = 0);

  // A capability header at Offset: ID and next pointer.
  PciFunction &SetCapability(uint8_t Offset, uint8_t Id, uint8_t Next);
  // Writes a capability list of (offset, capability ID) entries.
  // The word at 0x34 points at the first entry, each entry points at the next,
  // the last one ends the list.
  PciFunction &SetCapabilityList(const std::vector<std::pair<uint8_t, uint8_t>> &Entries);
  // Sets the link registers of the PCI Express capability at CapOffset.
  // Link Capabilities (+0x0C, low half: speed 1, MaxWidth in bits 4-9) and
  // Link Status (+0x12: speed 1, Negotiated in bits 4-9). Link Control (+0x10)
  // gets a marker value so a reader that takes the wrong half of the dword
  // sees a wrong width.
  PciFunction &SetLink(uint8_t CapOffset, uint8_t MaxWidth, uint8_t NegotiatedWidth);

  // ---- Faults and observation ----------------------------------------------
  // Makes every read whose bytes include Offset fail with Status.
  // Through both protocols.
  PciFunction &FailReadsAt(uint32_t Offset, EFI_STATUS Status);
  // General hook: a non-zero result fails the read with that status.
  std::function<EFI_STATUS(uint32_t Width, uint32_t Offset, uint32_t Count)> ReadFault;
  std::vector<PciReadRecord> Reads;

  // Reads this function's configuration space for both protocols; returns the status.
  // Bounds, alignment and width are checked, faults applied, the read
  // recorded.
  EFI_STATUS ReadConfig(bool ThroughRootBridge, uint32_t Width, uint32_t Offset, uint32_t Count,
                        void *Buffer);

 private:
  struct IoInstance {
    EFI_PCI_IO_PROTOCOL Protocol;  // first: This is the instance
    PciFunction *Owner;
  };
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                   UINT32 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                    UINT32 Offset, UINTN Count, VOID *Buffer);

  Firmware &Fw_;
  uint8_t Bus_, Device_, Function_;
  std::vector<uint8_t> Config_;
  IoInstance Io_;
  std::vector<uint8_t> *Path_;
  EFI_HANDLE Handle_ = nullptr;
  std::map<uint32_t, EFI_STATUS> FailAt_;
};

// A PCI root bridge: a handle with EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL and the
// device path Acpi(PNP0A03,uid). Its Pci.Read decodes the address (register
// in bits 0-7, function 8-15, device 16-23, bus 24-31, extended register in
// bits 32-63 when non-zero) and reads the function behind it; an address
// without a function reads all ones, as a master abort does.
class PciRootBridge {
 public:
  PciRootBridge(Firmware &Fw, uint32_t Uid);

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo() { return &Io_.Protocol; }
  std::vector<uint8_t> &DevicePath() { return *Path_; }
  uint32_t Uid() const { return Uid_; }

  // Returns a new function behind this bridge.
  // With a handle of its own unless WithHandle is false (the host bridge at
  // 0/0/0 is often read only through the root bridge).
  PciFunction *AddFunction(uint8_t Bus, uint8_t Device, uint8_t Function,
                           size_t ConfigSize = 256, bool WithHandle = true);
  PciFunction *FunctionAt(uint8_t Bus, uint8_t Device, uint8_t Function) const;

  // Every address the root bridge was asked to read, as given.
  std::vector<uint64_t> Addresses;

 private:
  struct IoInstance {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol;  // first: This is the instance
    PciRootBridge *Owner;
  };
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                   UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                    UINTN Count, VOID *Buffer);

  Firmware &Fw_;
  uint32_t Uid_;
  IoInstance Io_;
  std::vector<uint8_t> *Path_;
  EFI_HANDLE Handle_ = nullptr;
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, PciFunction *> Functions_;
};

// Convenience: a root bridge (uid 0 unless given).
PciRootBridge *AddPciRootBridge(Firmware &Fw, uint32_t Uid = 0);

// Returns a new Ethernet controller with a PCI Express link on bus 0 behind Bridge.
// Class 0x020000, its link trained to Negotiated of Max lanes, the PCI
// Express capability the last of a short capability list.
PciFunction *AddPcieEthernet(PciRootBridge *Bridge, uint8_t Device, uint16_t VendorId,
                             uint16_t DeviceId, uint8_t MaxWidth, uint8_t NegotiatedWidth);

}  // namespace sim
