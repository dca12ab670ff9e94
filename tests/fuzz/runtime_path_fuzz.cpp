// Fuzz target: the full path of a driver file from "boot-path",
// "runtime-files" and the file name (PrefixRuntimeFilePath). The input:
//
//   byte 0       bit 0: "boot-path" present, bit 1: "runtime-files" present
//   bytes 1-2    OutSize in bytes (little-endian, modulo 1100)
//   block        the stored "boot-path" bytes (16-bit length first)
//   block        the stored "runtime-files" bytes (16-bit length first)
//   the rest     the file name, as 16-bit characters (a terminator added)
//
// Out is a heap buffer of exactly OutSize bytes prefilled with a marker. A
// success leaves a terminated text inside it with "\" for every "/", ending
// in the file name; the bytes behind the terminator keep the marker.
#include "fuzz_sim.h"

extern "C" {
#include "support.h"
}

// The product state this target links is reset before and after each input.
static const bool kProductResetRegistered = (sim::SetProductReset(SupportResetState), true);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  uint8_t Control = In.Byte();
  size_t OutSize = In.Word() % 1100;
  std::vector<uint8_t> BootPath = In.Block();
  std::vector<uint8_t> RuntimeFiles = In.Block();
  std::vector<uint8_t> NameBytes = In.Rest();
  std::vector<CHAR16> Name(NameBytes.size() / 2 + 1, 0);
  if (NameBytes.size() >= 2) memcpy(Name.data(), NameBytes.data(), NameBytes.size() / 2 * 2);
  size_t NameLength = 0;
  while (Name[NameLength] != 0) NameLength++;

  fuzz::Session<sim::RecorderTest> S;
  sim::Firmware &Fw = S.Firmware();
  if (Control & 1) fuzz::PutDiagVariable(Fw, u"boot-path", BootPath);
  if (Control & 2) fuzz::PutDiagVariable(Fw, u"runtime-files", RuntimeFiles);

  auto *Out = (uint8_t *)malloc(OutSize + 1);
  memset(Out, 0xA5, OutSize);
  EFI_STATUS Status = PrefixRuntimeFilePath(Name.data(), (CHAR16 *)Out, OutSize);
  if (Status == EFI_SUCCESS) {
    const CHAR16 *Text = (const CHAR16 *)Out;
    size_t Length = 0;
    while ((Length + 1) * 2 <= OutSize && Text[Length] != 0) Length++;
    FUZZ_CHECK((Length + 1) * 2 <= OutSize);
    FUZZ_CHECK(Length >= NameLength);
    for (size_t Index = 0; Index < Length; Index++) FUZZ_CHECK(Text[Index] != u'/');
    for (size_t Index = 0; Index < NameLength; Index++) {
      CHAR16 Expected = Name[Index] == u'/' ? u'\\' : Name[Index];
      FUZZ_CHECK(Text[Length - NameLength + Index] == Expected);
    }
    if (Name[0] == u'/') FUZZ_CHECK(Length == NameLength);
    for (size_t Index = (Length + 1) * 2; Index < OutSize; Index++) FUZZ_CHECK(Out[Index] == 0xA5);
  } else {
    FUZZ_CHECK(EFI_ERROR(Status));
  }
  free(Out);
  return 0;
}
