// PCI configuration space by name: the header registers the module reads,
// the capability list and its IDs, and the link registers of the PCI Express
// capability, as the hardware manuals lay them out. Also the one reader of
// a function's identity registers.
#pragma once
#include "module.h"

namespace pci {

// ---- Configuration header (type 0 and type 1 alike) ----------------------------
constexpr UINT32 kVendorId = 0x00;        // 16 bits
constexpr UINT32 kDeviceId = 0x02;        // 16 bits
constexpr UINT32 kClassRegister = 0x08;   // 32 bits: revision in bits 0-7, class code above
constexpr UINT32 kCapabilitiesPointer = 0x34;

// Returns the class code: the class register without its revision byte.
// Base class, subclass and programming interface from the top down.
constexpr UINT32 ClassCodeOf(UINT32 ClassRegister) { return ClassRegister >> 8; }
constexpr UINT8 BaseClassOf(UINT32 ClassCode) { return (UINT8)(ClassCode >> 16); }
constexpr UINT8 SubClassOf(UINT32 ClassCode) { return (UINT8)(ClassCode >> 8); }

constexpr UINT8 kNetworkControllerClass = 0x02;
constexpr UINT8 kEthernetSubClass = 0x00;

// ---- Capability list -----------------------------------------------------------
constexpr UINT8 kPciExpressCapabilityId = 0x10;

// Capability pointers are 8 bits with the two low bits reserved. A list
// lives above the 64-byte header, so a smaller pointer (0 among them) ends
// it, as does an ID of 0xFF, what an absent function reads as. Pointers
// reach only the 256 bytes of the configuration header space.
constexpr UINT16 kFirstCapabilityOffset = 0x40;
constexpr UINT8 kEndOfListId = 0xFF;
constexpr UINT32 kConfigSpaceBytes = 0x100;
constexpr UINT16 CapabilityPointerOf(UINT32 Value) { return (UINT16)(Value & 0xFC); }

// Fields of a capability header dword: the ID and the next pointer.
// The ID is in the low byte, the next capability's pointer in the byte above.
constexpr UINT8 CapabilityIdOf(UINT32 Header) { return (UINT8)(Header & 0xFF); }
constexpr UINT16 NextCapabilityOf(UINT32 Header) { return CapabilityPointerOf(Header >> 8); }

// ---- PCI Express capability: link registers, from the capability's start ----------
constexpr UINT32 kLinkCapabilities = 0x0C;      // maximum width in bits 4-9
constexpr UINT32 kLinkControlAndStatus = 0x10;  // Link Status is the upper half

// Returns the link width field of Link Status or Link Capabilities.
// Bits 4 to 9: the negotiated width in Link Status, the maximum in Link
// Capabilities.
constexpr UINT16 LinkWidthOf(UINT16 Register) { return (UINT16)((Register >> 4) & 0x3F); }
constexpr UINT16 LinkStatusOf(UINT32 LinkControlAndStatus) {
  return (UINT16)(LinkControlAndStatus >> 16);
}

// ---- Identity ------------------------------------------------------------------
// The identification of one PCI function.
struct Identity {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT32 ClassCode;
};

// Reads vendor ID, device ID and class register; returns the first failure.
// The function is the one behind Io (access kind as for PciConfigRead); the
// reads go in this order, one item each. A value whose read failed is 0: what
// a failing read left in its buffer is no register value. EFI_SUCCESS when
// all three reads succeeded.
EFI_STATUS ReadIdentity(VOID *Io, UINT16 AccessKind, Identity *Out);

}  // namespace pci
