// Fuzz target: MAC discovery's matching of device path texts
// (GetMacAddressText). The input:
//
//   block        the controller's device path (16-bit length first)
//   blocks       up to four network interfaces' device paths, each
//                (16-bit length first)
//
// Every path is made walkable (fuzz::ContainedPath). The address buffer is
// a heap block of exactly 18 bytes, the least the module states. A success
// delivers six two-digit upper-case hexadecimal bytes joined by colons, the
// address of a MAC Address node of at least 10 bytes in the path of an
// interface whose text contains the controller's; a controller whose text is
// empty matches nothing.
#include <algorithm>

#include "fuzz_sim.h"

extern "C" {
#include "module.h"
#include "support.h"
}

// The product state this target links is reset before and after each input.
static const bool kProductResetRegistered = (sim::SetProductReset(SupportResetState), true);

namespace {

// The addresses of the MAC Address nodes (10 bytes or more) of Path, as text.
std::vector<std::string> MacTexts(const std::vector<uint8_t> &Path) {
  std::vector<std::string> Out;
  size_t Offset = 0;
  for (unsigned Visited = 0; Visited < 512; Visited++) {
    unsigned Type = Path[Offset] & 0x7F, SubType = Path[Offset + 1];
    size_t Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
    if ((Type == 0x7F && SubType == 0xFF) || Length < 4) break;
    if (Type == 3 && SubType == 11 && Length >= 10) {
      char Text[18];
      snprintf(Text, sizeof Text, "%02X:%02X:%02X:%02X:%02X:%02X", Path[Offset + 4],
               Path[Offset + 5], Path[Offset + 6], Path[Offset + 7], Path[Offset + 8],
               Path[Offset + 9]);
      Out.push_back(Text);
    }
    Offset += Length;
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  std::vector<uint8_t> ControllerPath = fuzz::ContainedPath(In.Block());

  fuzz::Session<sim::NetworkTest> S;
  EFI_HANDLE Controller = S.Network().AddControllerBytes(ControllerPath);
  std::vector<std::string> Candidates;
  for (unsigned Index = 0; Index < 4 && In.Left() > 0; Index++) {
    std::vector<uint8_t> Path = fuzz::ContainedPath(In.Block());
    S.Network().AddInterfaceBytes(Path, {0x52, 0x54, 0, 0, 0, (uint8_t)Index});
    for (const std::string &Text : MacTexts(Path)) Candidates.push_back(Text);
  }

  auto *MacText = (CHAR8 *)malloc(18);
  memset(MacText, 0xA5, 18);
  EFI_STATUS Status = GetMacAddressText(Controller, MacText);
  if (Status == EFI_SUCCESS) {
    FUZZ_CHECK(MacText[17] == 0);
    std::string Text(MacText);
    FUZZ_CHECK(std::find(Candidates.begin(), Candidates.end(), Text) != Candidates.end());
  } else {
    FUZZ_CHECK(EFI_ERROR(Status));
  }
  free(MacText);
  return 0;
}
