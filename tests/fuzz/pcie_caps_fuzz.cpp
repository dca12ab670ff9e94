// Fuzz target: the PCI capability walk of the link reader
// (GetPcieLinkStatus) over a configuration space taken from the input.
//
//   byte 0       bit 0: read through PCI Root Bridge I/O (the function at
//                bus 0, device 0, function 0 behind a root bridge handle)
//                instead of the function's own PCI I/O
//   the rest     the first bytes of the 256-byte configuration space (the
//                rest stays zero)
//
// The walk follows the PCI rules: 8-bit pointers with the low two bits
// reserved, a pointer below 0x40 or a capability ID of 0xFF ends it, and so
// do 48 headers; a capability whose link registers lie beyond the 256 bytes
// is not read. Every read stays inside the function's own space; the
// widths reported are those of the first PCI Express capability the rules
// reach, and none are reported when there is none.
#include "fuzz_sim.h"
#include "pci.h"

extern "C" {
#include "module.h"
#include "support.h"
}

// The product state this target links is reset before and after each input.
static const bool kProductResetRegistered = (sim::SetProductReset(SupportResetState), true);

namespace {

uint32_t Dword(const std::vector<uint8_t> &Config, size_t Offset) {
  return Config[Offset] | (Config[Offset + 1] << 8) | (Config[Offset + 2] << 16) |
         ((uint32_t)Config[Offset + 3] << 24);
}

// The widths of the PCI Express capability the rules reach, or false.
bool ExpectedWidths(const std::vector<uint8_t> &Config, UINT16 *Negotiated, UINT16 *Max) {
  size_t Pointer = Config[0x34] & 0xFC;
  for (unsigned Hops = 0; Hops < 48; Hops++) {
    if (Pointer < 0x40) return false;
    uint32_t Header = Dword(Config, Pointer);
    uint8_t Id = Header & 0xFF;
    if (Id == 0xFF) return false;
    if (Id == 0x10) {
      if (Pointer + 0x14 > Config.size()) return false;
      *Negotiated = (UINT16)((Dword(Config, Pointer + 0x10) >> 20) & 0x3F);
      *Max = (UINT16)((Dword(Config, Pointer + 0x0C) >> 4) & 0x3F);
      return true;
    }
    Pointer = (Header >> 8) & 0xFC;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  bool ThroughRootBridge = (In.Byte() & 1) != 0;
  std::vector<uint8_t> Bytes = In.Bytes(256);

  fuzz::Session<sim::RecorderTest> S;
  sim::Firmware &Fw = S.Firmware();
  sim::PciRootBridge *Bridge = sim::AddPciRootBridge(Fw);
  sim::PciFunction *Function =
      ThroughRootBridge ? Bridge->AddFunction(0, 0, 0, 256, false) : Bridge->AddFunction(0, 3, 0);
  std::copy(Bytes.begin(), Bytes.end(), Function->Config().begin());
  const std::vector<uint8_t> Config = Function->Config();

  UINT16 Negotiated = 0xA5A5, Max = 0xA5A5;
  EFI_HANDLE Handle = ThroughRootBridge ? Bridge->Handle() : Function->Handle();
  UINTN Result = GetPcieLinkStatus(Handle, &Negotiated, &Max);

  // Through the root bridge the address is the register of function 0/0/0:
  // bits above 7 would name another function's space.
  for (uint64_t Address : Bridge->Addresses) FUZZ_CHECK(Address < 0x100);
  UINT16 ExpectedNegotiated = 0, ExpectedMax = 0;
  if (ExpectedWidths(Config, &ExpectedNegotiated, &ExpectedMax)) {
    FUZZ_CHECK(Result == 0);
    FUZZ_CHECK(Negotiated == ExpectedNegotiated && Max == ExpectedMax);
  } else {
    // The answer is the reader's "no PCI Express capability", an EFI error
    // of the full width (bit 63 on X64), and the widths are untouched.
    FUZZ_CHECK(Result == PCIE_LINK_NO_EXPRESS_CAPABILITY && EFI_ERROR(Result));
    FUZZ_CHECK(Negotiated == 0xA5A5 && Max == 0xA5A5);
  }
  return 0;
}
