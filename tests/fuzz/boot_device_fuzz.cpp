// Fuzz target: the stored "boot-device" value as ReadBootDevicePath and the
// network-boot check read it. The input is a control byte and the value.
//
//   byte 0     bit 0: the pool allocation of the copy fails; bit 1: the
//              variable is absent
//   the rest   the stored bytes, any size
//
// A value is well formed when its nodes (at least 4 bytes each) lead to an
// end node inside the data and the data fits the reader's 512 bytes. Only
// then is a copy handed out, of exactly the stored bytes; the network check
// is TRUE exactly when such a value holds a MAC Address node.
#include "fuzz_sim.h"

extern "C" {
#include "module.h"
#include "support.h"
}

// The product state this target links is reset before and after each input.
static const bool kProductResetRegistered = (sim::SetProductReset(TestModuleResetState), true);

namespace {

bool WellFormed(const std::vector<uint8_t> &Data, bool *HasMac) {
  *HasMac = false;
  if (Data.size() > 512) return false;
  size_t Offset = 0;
  for (;;) {
    if (Offset + 4 > Data.size()) return false;
    unsigned Type = Data[Offset] & 0x7F, SubType = Data[Offset + 1];
    size_t Length = Data[Offset + 2] | (Data[Offset + 3] << 8);
    if (Type == 0x7F && SubType == 0xFF) return true;
    if (Length < 4 || Length > Data.size() - Offset) return false;
    if (Type == 3 && SubType == 11) *HasMac = true;
    Offset += Length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  uint8_t Control = In.Byte();
  std::vector<uint8_t> Value = In.Rest();
  bool FailCopy = (Control & 1) != 0, Absent = (Control & 2) != 0;

  fuzz::Session<sim::RecorderTest> S;
  sim::Firmware &Fw = S.Firmware();
  if (!Absent) fuzz::PutDiagVariable(Fw, u"boot-device", Value);
  bool HasMac = false;
  bool Good = !Absent && WellFormed(Value, &HasMac);

  if (FailCopy) Fw.FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EFI_DEVICE_PATH_PROTOCOL *Path = (EFI_DEVICE_PATH_PROTOCOL *)&Fw;
  EFI_STATUS Status = ReadBootDevicePath(&Path);
  Fw.ClearFaults();
  if (Good && !FailCopy) {
    FUZZ_CHECK(Status == EFI_SUCCESS && Path != nullptr);
    const sim::PoolBlock *Block = Fw.FindBlock(Path);
    FUZZ_CHECK(Block != nullptr && Block->Size == Value.size());
    FUZZ_CHECK(memcmp(Path, Value.data(), Value.size()) == 0);
    gBootServices->FreePool(Path);
  } else {
    FUZZ_CHECK(EFI_ERROR(Status) && Path == nullptr);
    if (Good) FUZZ_CHECK(Status == EFI_OUT_OF_RESOURCES);
  }
  FUZZ_CHECK(Fw.LiveBlockCount() == 0);

  FUZZ_CHECK(IsNetworkBootDevice() == (Good && HasMac));
  return 0;
}
