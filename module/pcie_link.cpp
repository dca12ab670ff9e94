// PCI Express link status reader: walks a function's capability list to the
// PCI Express capability and reads the negotiated and maximum link widths
// from its Link Status and Link Capabilities registers (PCI Express Base
// Specification layout), through PCI I/O or through PCI Root Bridge I/O.
#include "efilib.h"
#include "module.h"
#include "pci_config.h"
#include "support.h"

namespace {

using namespace pci;

// Build-time trace of the walk through LogPrint, off: a debugging build
// turns it on with -DPCIE_LINK_TRACE=1.
#ifndef PCIE_LINK_TRACE
#define PCIE_LINK_TRACE 0
#endif
constexpr bool kLinkTrace = PCIE_LINK_TRACE != 0;

// A 256-byte configuration space holds at most 48 capabilities of four
// bytes above the 64-byte header: a longer walk has met a list that loops.
constexpr UINT32 kMaxCapabilityHops = 48;

}  // namespace

extern "C" {

// Reads configuration space into Buffer. Returns the Pci.Read status.
// Count items of Width (1: 16 bits, 2: 32 bits, as both protocols number
// them) at configuration Offset. AccessKind 0 reads through the PCI I/O
// protocol Io, kind 1 through the PCI Root Bridge I/O protocol Io at bus 0,
// device 0, function 0 (the address is the offset itself); another kind
// returns PCI_ACCESS_UNKNOWN_KIND.
EFI_STATUS PciConfigRead(VOID *Io, UINT16 AccessKind, UINT32 Width, UINT32 Offset, UINT32 Count,
                         VOID *Buffer) {
  if (AccessKind == PCI_ACCESS_PCI_IO) {
    EFI_PCI_IO_PROTOCOL *PciIo = (EFI_PCI_IO_PROTOCOL *)Io;
    return PciIo->Pci.Read(PciIo, (EFI_PCI_IO_PROTOCOL_WIDTH)Width, Offset, Count, Buffer);
  }
  if (AccessKind == PCI_ACCESS_ROOT_BRIDGE_IO) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo = (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *)Io;
    return RootBridgeIo->Pci.Read(RootBridgeIo, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)Width,
                                  (UINT64)Offset, Count, Buffer);
  }
  return PCI_ACCESS_UNKNOWN_KIND;
}

// Reads the PCI Express link widths of the function behind Io; 0 on success.
// Both the negotiated and the maximum width are stored; access kind as for
// PciConfigRead; Handle only names the function in the trace.
// PCIE_LINK_NO_EXPRESS_CAPABILITY when no PCI Express capability was found.
// On failure neither output is written. A failing configuration read ends
// the walk with PCIE_LINK_NO_EXPRESS_CAPABILITY as well: the
// capability cannot be read, and a value the read did not deliver is never
// taken for a register.
UINTN ReadPcieLinkStatus(EFI_HANDLE Handle, VOID *Io, UINT16 AccessKind, UINT16 *NegotiatedWidth,
                         UINT16 *MaxWidth) {
  // The word at 0x34 is read whole, but only its low byte is the pointer:
  // the byte above it is reserved, and through Root Bridge I/O it would
  // select another function.
  UINT16 Word = 0;
  if (EFI_ERROR(PciConfigRead(Io, AccessKind, EfiPciIoWidthUint16, kCapabilitiesPointer, 1,
                              &Word))) {
    Word = 0;
  }
  if (kLinkTrace) LogPrintAscii(Handle, TXT2, "reg[0x%02x] = %04x\n", kCapabilitiesPointer, Word);
  UINT16 Offset = CapabilityPointerOf(Word);

  for (UINT32 Hops = 0; Offset >= kFirstCapabilityOffset && Hops < kMaxCapabilityHops; Hops++) {
    if (kLinkTrace) LogPrintAscii(Handle, TXT2, "next capability pointer = %02x\n", Offset);
    UINT32 Header = 0;
    if (EFI_ERROR(PciConfigRead(Io, AccessKind, EfiPciIoWidthUint32, Offset, 1, &Header))) break;
    UINT8 CapabilityId = CapabilityIdOf(Header);
    if (kLinkTrace) LogPrintAscii(Handle, TXT2, "capability id = %02x\n", CapabilityId);
    if (CapabilityId == kEndOfListId) break;

    if (CapabilityId == kPciExpressCapabilityId) {
      // Its link registers must lie in the function's 256 bytes: through
      // Root Bridge I/O anything beyond belongs to another function.
      if (Offset + kLinkControlAndStatus + sizeof(UINT32) > kConfigSpaceBytes) break;
      UINT32 LinkControlAndStatus = 0;
      UINT32 LinkCapabilities = 0;
      if (EFI_ERROR(PciConfigRead(Io, AccessKind, EfiPciIoWidthUint32,
                                  Offset + kLinkControlAndStatus, 1, &LinkControlAndStatus))) {
        break;
      }
      UINT16 Negotiated = LinkWidthOf(LinkStatusOf(LinkControlAndStatus));
      if (kLinkTrace) LogPrintAscii(Handle, TXT2, "Negotiated link width = %d\n", Negotiated);

      if (EFI_ERROR(PciConfigRead(Io, AccessKind, EfiPciIoWidthUint32,
                                  Offset + kLinkCapabilities, 1, &LinkCapabilities))) {
        break;
      }
      UINT16 LinkCapabilitiesLow = (UINT16)LinkCapabilities;
      UINT16 Maximum = LinkWidthOf(LinkCapabilitiesLow);
      if (kLinkTrace) {
        LogPrintAscii(Handle, TXT2, "Link capability register = %04x [offset = 0x%02x]\n",
                      LinkCapabilitiesLow, Offset + kLinkCapabilities);
        LogPrintAscii(Handle, TXT2, "Max link width = %d\n", Maximum);
      }
      *NegotiatedWidth = Negotiated;
      *MaxWidth = Maximum;
      return PCIE_LINK_STATUS_READ;
    }
    Offset = NextCapabilityOf(Header);
  }

  if (kLinkTrace) LogPrintAscii(Handle, TXT1, "Couldn't find link capability on this device\n");
  return PCIE_LINK_NO_EXPRESS_CAPABILITY;
}

// Reads the PCI Express link widths of Handle; returns 0 with both stored.
// Handle carries PCI I/O (preferred) or PCI Root Bridge I/O.
// PCIE_LINK_NO_PCI_PROTOCOL when Handle carries neither protocol;
// PCIE_LINK_NO_EXPRESS_CAPABILITY when no PCI Express capability was found
// (ReadPcieLinkStatus). On failure neither output is written.
UINTN GetPcieLinkStatus(EFI_HANDLE Handle, UINT16 *NegotiatedWidth, UINT16 *MaxWidth) {
  VOID *Io = NULL;
  UINT16 AccessKind = PCI_ACCESS_PCI_IO;
  if (EFI_ERROR(HandleInterface(Handle, &gEfiPciIoProtocolGuid, &Io)) ||
      Io == NULL) {
    AccessKind = PCI_ACCESS_ROOT_BRIDGE_IO;
    Io = NULL;
    if (EFI_ERROR(HandleInterface(Handle, &gEfiPciRootBridgeIoProtocolGuid, &Io)) ||
        Io == NULL) {
      return PCIE_LINK_NO_PCI_PROTOCOL;
    }
  }
  return ReadPcieLinkStatus(Handle, Io, AccessKind, NegotiatedWidth, MaxWidth);
}

}  // extern "C"
