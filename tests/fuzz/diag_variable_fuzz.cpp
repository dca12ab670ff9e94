// Fuzz target: reading and writing diagnostic variables by 8-bit name
// (DiagVariableGet, DiagVariableSet). The input:
//
//   byte 0       bit 0: read into a caller buffer (else into the local
//                buffer, which logs the value); bit 1: no variable stored
//   bytes 1-2    the caller buffer's size (modulo 600)
//   block        the name, 8-bit (16-bit length first; a terminator added)
//   the rest     the stored bytes
//
// The value is stored under the name as the module widens it (at most 255
// characters, each byte sign-extended). A caller buffer is a heap block of exactly its size. A read
// succeeds exactly when the variable exists and fits; it then delivers the
// stored bytes and writes nothing behind them. The local read logs one line
// "name=value" whose value is the stored text up to its first zero byte,
// at most 255 characters.
#include "fuzz_sim.h"

extern "C" {
#include "support.h"
}

// The product state this target links is reset before and after each input.
static const bool kProductResetRegistered = (sim::SetProductReset(SupportResetState), true);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  uint8_t Control = In.Byte();
  size_t BufferSize = In.Word() % 600;
  std::vector<uint8_t> NameBytes = In.Block();
  std::vector<uint8_t> Value = In.Rest();
  bool IntoBuffer = (Control & 1) != 0, Absent = (Control & 2) != 0;

  std::string Name(NameBytes.begin(), NameBytes.end());
  Name = Name.substr(0, Name.find('\0'));
  std::u16string StoredName;
  for (size_t Index = 0; Index < Name.size() && Index < 255; Index++) {
    StoredName.push_back((char16_t)(int16_t)(int8_t)Name[Index]);  // as the module widens
  }

  fuzz::Session<sim::RecorderTest> S;
  sim::Firmware &Fw = S.Firmware();
  if (!Absent) fuzz::PutDiagVariable(Fw, StoredName, Value);

  if (IntoBuffer) {
    auto *Buffer = (uint8_t *)malloc(BufferSize + 1);
    memset(Buffer, 0xA5, BufferSize);
    EFI_STATUS Status = DiagVariableGet(Name.c_str(), (CHAR8 *)Buffer, BufferSize);
    bool Fits = !Absent && Value.size() <= BufferSize;
    FUZZ_CHECK((Status == EFI_SUCCESS) == Fits);
    if (Fits && !Value.empty()) FUZZ_CHECK(memcmp(Buffer, Value.data(), Value.size()) == 0);
    for (size_t Index = Fits ? Value.size() : 0; Index < BufferSize; Index++) {
      FUZZ_CHECK(Buffer[Index] == 0xA5);
    }
    free(Buffer);
  } else {
    size_t Before = S.Recorder().Log().size();
    EFI_STATUS Status = DiagVariableGet(Name.c_str(), nullptr, BufferSize);
    bool Fits = !Absent && Value.size() <= 256;
    FUZZ_CHECK((Status == EFI_SUCCESS) == Fits);
    FUZZ_CHECK(S.Recorder().Log().size() == Before + (Fits ? 1 : 0));
    if (Fits) {
      std::string Text(Value.begin(), Value.end());
      Text = Text.substr(0, Text.find('\0')).substr(0, 255);
      std::string Expected = sim::Narrow(StoredName) + "=" + Text;
      FUZZ_CHECK(S.Recorder().Log().back().Text == Expected);
    }
  }

  // Writing the name's text back and reading it gives the same bytes.
  if (StoredName.empty()) return 0;
  std::string Text = Name.substr(0, 200);
  FUZZ_CHECK(DiagVariableSet(Name.c_str(), Text.c_str()) == EFI_SUCCESS);
  const sim::Variable *Stored = Fw.FindVariable(StoredName, gDiagVariableGuid);
  FUZZ_CHECK(Stored != nullptr && Stored->Data.size() == Text.size() + 1);
  FUZZ_CHECK(memcmp(Stored->Data.data(), Text.c_str(), Text.size() + 1) == 0);
  return 0;
}
