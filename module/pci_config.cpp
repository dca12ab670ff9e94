// The reader of a PCI function's identity registers (see pci_config.h).
#include "pci_config.h"

namespace {

// Reads the register at Offset, as wide as *Value, into *Value. A failed
// read clears *Value and is kept in *First unless an earlier one is there.
template <typename Register>
VOID ReadRegister(VOID *Io, UINT16 AccessKind, UINT32 Offset, Register *Value,
                  EFI_STATUS *First) {
  static_assert(sizeof(Register) == 2 || sizeof(Register) == 4, "a 16- or 32-bit register");
  UINT32 Width = sizeof(Register) == 2 ? EfiPciIoWidthUint16 : EfiPciIoWidthUint32;
  EFI_STATUS Status = PciConfigRead(Io, AccessKind, Width, Offset, 1, Value);
  if (!EFI_ERROR(Status)) return;
  *Value = 0;
  if (!EFI_ERROR(*First)) *First = Status;
}

}  // namespace

namespace pci {

EFI_STATUS ReadIdentity(VOID *Io, UINT16 AccessKind, Identity *Out) {
  EFI_STATUS First = EFI_SUCCESS;
  UINT32 ClassRegister = 0;
  ReadRegister(Io, AccessKind, kVendorId, &Out->VendorId, &First);
  ReadRegister(Io, AccessKind, kDeviceId, &Out->DeviceId, &First);
  ReadRegister(Io, AccessKind, kClassRegister, &ClassRegister, &First);
  Out->ClassCode = ClassCodeOf(ClassRegister);
  return First;
}

}  // namespace pci
