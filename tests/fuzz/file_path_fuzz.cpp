// Fuzz target: the name of the first file-path node of a path
// (ExtractFilePathName) and the "boot-path" directory the bootstrap derives
// from the module's own loaded-image file path. The input:
//
//   byte 0       bit 0: the module came from a network boot device (the
//                device path carries a MAC Address node)
//   the rest     the file path of the module's loaded image
//
// The path is made walkable (fuzz::ContainedPath). The extraction works on
// a private copy: EFI_NOT_FOUND when the path ends first, EFI_VOLUME_CORRUPTED
// for a node shorter than its header before it, EFI_BAD_BUFFER_SIZE for a
// name of 256 characters or more, else the name up to its terminator or the
// node's end. The bootstrap then runs with no test-support driver and no
// image file to load: it fails, leaves the loaded-image record as it was,
// and whatever "boot-path" it stored is a
// terminated text of at most 255 characters that ends in "/" and holds no
// "\".
#include "fuzz_sim.h"
#include "images.h"

extern "C" {
#include "module.h"
#include "support.h"
}

// The product state this target links is reset before and after each input.
static const bool kProductResetRegistered = (sim::SetProductReset(TestModuleResetState), true);

namespace {

EFI_STATUS ExpectedName(const std::vector<uint8_t> &Path, std::u16string *Name) {
  size_t Offset = 0;
  for (;;) {
    unsigned Type = Path[Offset] & 0x7F, SubType = Path[Offset + 1];
    size_t Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
    if (Type == 0x7F && SubType == 0xFF) return EFI_NOT_FOUND;
    if (Type == 4 && SubType == 4) {
      if (Length < 4) return EFI_VOLUME_CORRUPTED;
      Name->clear();
      for (size_t At = Offset + 4; At + 1 < Offset + Length; At += 2) {
        char16_t Char = (char16_t)(Path[At] | (Path[At + 1] << 8));
        if (Char == 0) break;
        Name->push_back(Char);
      }
      return Name->size() >= 256 ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
    }
    if (Length < 4) return EFI_VOLUME_CORRUPTED;
    Offset += Length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  bool Network = (In.Byte() & 1) != 0;
  std::vector<uint8_t> FilePath = fuzz::ContainedPath(In.Rest());

  fuzz::Session<sim::SimTest> S;
  sim::Firmware &Fw = S.Firmware();

  {
    std::vector<uint8_t> Copy = FilePath;
    auto *Name = (CHAR16 *)malloc(256 * sizeof(CHAR16));
    std::u16string Expected;
    EFI_STATUS ExpectedStatus = ExpectedName(FilePath, &Expected);
    EFI_STATUS Status = ExtractFilePathName((EFI_DEVICE_PATH_PROTOCOL *)Copy.data(), Name);
    FUZZ_CHECK(Status == ExpectedStatus);
    if (Status == EFI_SUCCESS) FUZZ_CHECK(std::u16string(Name) == Expected);
    free(Name);
  }

  sim::Images Img(Fw);
  sim::PathBuilder Device;
  Device.PnpAcpi(0x0A03, 0).Pci(2, 0);
  if (Network) Device.Mac({0x52, 0x54, 0, 0x12, 0x34, 0x56});
  std::vector<uint8_t> DeviceBytes = Device.Bytes();
  EFI_HANDLE DeviceHandle =
      Fw.InstallOnNewHandle(gEfiDevicePathProtocolGuid, Fw.KeepBytes(DeviceBytes));
  EFI_HANDLE Module = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Fw.AddLoadedImage(&Module, DeviceHandle, FilePath);
  const EFI_DEVICE_PATH_PROTOCOL *Record = Loaded->FilePath;

  EFI_STATUS Status = TestSupportBootstrap(Module);
  FUZZ_CHECK(EFI_ERROR(Status));
  // The loaded-image record is the firmware's: read, never changed.
  FUZZ_CHECK(Loaded->FilePath == Record);
  FUZZ_CHECK(memcmp(Record, FilePath.data(), FilePath.size()) == 0);
  if (const sim::Variable *BootPath = Fw.FindVariable(u"boot-path", gDiagVariableGuid)) {
    const std::vector<uint8_t> &Text = BootPath->Data;
    FUZZ_CHECK(!Text.empty() && Text.size() <= 256 && Text.back() == 0);
    if (Text.size() > 1) FUZZ_CHECK(Text[Text.size() - 2] == '/');
    for (size_t Index = 0; Index + 1 < Text.size(); Index++) {
      FUZZ_CHECK(Text[Index] != 0 && Text[Index] != '\\');
    }
  }
  return 0;
}
