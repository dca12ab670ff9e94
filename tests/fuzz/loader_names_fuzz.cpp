// Fuzz target: the loader's reading of loaded-image file paths that the
// firmware hands out: the comparison of each loaded image's first file-path
// node with the full path of the driver to load (LoadDriver), and the copy
// of that name when a driver is unloaded (UnloadDriver). The input:
//
//   byte 0       bit 0: the driver's count variable exists (value 2);
//                bits 1-2: which image (0: none) gets the driver's own file
//                path in front of its fuzzed nodes
//   blocks       up to three file paths (16-bit length first), each made
//                walkable (fuzz::ContainedPath), of three loaded images
//
// The driver file is not on the volume, so a load that is not answered by
// an image already loaded fails. LoadDriver reports EFI_ALREADY_STARTED
// (and raises the count) only for an image whose leading file-path nodes
// name exactly the driver's full path; UnloadDriver of each image lowers the count named
// after that image's file or fails, and never unloads an image the count
// still holds.
#include <algorithm>

#include "fuzz_sim.h"
#include "images.h"

extern "C" {
#include "module.h"
#include "support.h"
}

// The product state this target links is reset before and after each input.
static const bool kProductResetRegistered = (sim::SetProductReset(TestModuleResetState), true);

namespace {

const std::u16string kFullPath = u"\\EFI\\diags\\Runtime_Files\\EFI\\Drivers\\TestSupport.efi";
CHAR16 kFileName[] = u"EFI/Drivers/TestSupport.efi";

// The file a path names, as the firmware opens it: the names of the
// file-path nodes at its start one after the other, a "\" between two
// where neither brings its own; nodes with an empty name add nothing.
std::u16string SpelledName(const std::vector<uint8_t> &Path) {
  std::u16string Out;
  size_t Offset = 0;
  for (;;) {
    unsigned Type = Path[Offset] & 0x7F, SubType = Path[Offset + 1];
    size_t Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
    if ((Type == 0x7F && SubType == 0xFF) || Length < 4 || Offset + Length + 4 > 0x10000) break;
    if (Type != 4 || SubType != 4) break;
    std::u16string Name;
    for (size_t At = Offset + 4; At + 1 < Offset + Length; At += 2) {
      char16_t Char = (char16_t)(Path[At] | (Path[At + 1] << 8));
      if (Char == 0) break;
      Name.push_back(Char);
    }
    if (!Name.empty()) {
      if (!Out.empty() && Out.back() != u'\\' && Name[0] != u'\\') Out.push_back(u'\\');
      Out += Name;
    }
    Offset += Length;
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  uint8_t Control = In.Byte();
  bool Counted = (Control & 1) != 0;
  unsigned Own = (Control >> 1) & 3;

  fuzz::Session<sim::RecorderTest> S;
  sim::Firmware &Fw = S.Firmware();
  sim::Images Img(Fw);
  std::vector<uint8_t> DeviceBytes = sim::PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1F, 2).Bytes();
  EFI_HANDLE Device =
      Fw.InstallOnNewHandle(gEfiDevicePathProtocolGuid, Fw.KeepBytes(DeviceBytes));
  EFI_HANDLE Parent = nullptr;
  Fw.AddLoadedImage(&Parent, Device, {});
  gTestModuleProtocol.ImageHandle = Parent;
  fuzz::PutDiagVariable(Fw, u"boot-device", DeviceBytes);
  const char kBootPath[] = "/EFI/diags/";
  fuzz::PutDiagVariable(Fw, u"boot-path",
                        std::vector<uint8_t>(kBootPath, kBootPath + sizeof kBootPath));
  if (Counted) fuzz::PutDiagVariable(Fw, u"TestSupport", {2});

  std::vector<EFI_HANDLE> Handles;
  std::vector<std::vector<uint8_t>> Paths;
  Handles.reserve(3);
  Paths.reserve(3);
  for (unsigned Index = 1; Index <= 3 && In.Left() > 0; Index++) {
    std::vector<uint8_t> Bytes = In.Block();
    if (Index == Own) {
      std::vector<uint8_t> Named = sim::PathBuilder().FilePath(kFullPath).BytesWithoutEnd();
      Bytes.insert(Bytes.begin(), Named.begin(), Named.end());
    }
    Paths.push_back(fuzz::ContainedPath(Bytes));
    EFI_HANDLE Handle = nullptr;
    Fw.AddLoadedImage(&Handle, Device, Paths.back());
    Handles.push_back(Handle);
  }

  std::vector<bool> Names;
  bool Match = false;
  for (const auto &Path : Paths) {
    Names.push_back(SpelledName(Path) == kFullPath);
    Match = Match || Names.back();
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = LoadDriver(Parent, kFileName, &Image, FALSE);
  if (Match && Counted) {
    FUZZ_CHECK(Status == EFI_ALREADY_STARTED);
    auto At = std::find(Handles.begin(), Handles.end(), Image);
    FUZZ_CHECK(At != Handles.end() && Names[At - Handles.begin()]);
    const sim::Variable *Count = Fw.FindVariable(u"TestSupport", gDiagVariableGuid);
    FUZZ_CHECK(Count != nullptr && Count->Data == std::vector<uint8_t>{3});
  } else {
    FUZZ_CHECK(EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED && Image == nullptr);
  }
  FUZZ_CHECK(Img.LoadedCount() == 0);

  for (EFI_HANDLE Handle : Handles) {
    UnloadDriver(Handle);
    FUZZ_CHECK(Fw.HasProtocol(Handle, gEfiLoadedImageProtocolGuid));
  }
  return 0;
}
