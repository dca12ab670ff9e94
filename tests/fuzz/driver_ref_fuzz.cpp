// Fuzz target: a driver's reference count variable of any size and
// attributes (_UpdateDriverRef). The input:
//
//   byte 0       the operation (modulo 4: 3 is not one)
//   byte 1       bit 0: no count variable stored
//   block        the stored count bytes (16-bit length first)
//   the rest     the full path, as 16-bit characters (a terminator added)
//
// The count is a one-byte variable named after the file's base name (the
// characters after the last "\" up to the first ".", at most 63). Creating
// stores 1; raising and lowering read exactly one byte and saturate at 255
// and 0; 0 deletes the variable. A stored value of another size is no count:
// it is refused and left as it is.
#include "fuzz_sim.h"

extern "C" {
#include "support.h"
}

// The product state this target links is reset before and after each input.
static const bool kProductResetRegistered = (sim::SetProductReset(SupportResetState), true);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  uint8_t Operation = In.Byte() % 4;
  bool Absent = (In.Byte() & 1) != 0;
  std::vector<uint8_t> Stored = In.Block();
  std::vector<uint8_t> PathBytes = In.Rest();
  std::u16string Path(PathBytes.size() / 2, 0);
  if (!Path.empty()) memcpy(&Path[0], PathBytes.data(), Path.size() * 2);
  Path = Path.substr(0, Path.find(u'\0'));

  size_t Slash = Path.rfind(u'\\');
  std::u16string Base = Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
  Base = Base.substr(0, Base.find(u'.'));
  bool Named = Base.size() <= 63 && !Base.empty();

  fuzz::Session<sim::RecorderTest> S;
  sim::Firmware &Fw = S.Firmware();
  if (!Absent && Named && !Stored.empty()) fuzz::PutDiagVariable(Fw, Base, Stored);
  bool Present = !Absent && Named && !Stored.empty();

  UINT8 Count = 0xA5;
  std::u16string Argument = Path;
  EFI_STATUS Status = _UpdateDriverRef((CHAR16 *)Argument.c_str(), Operation, &Count);
  const sim::Variable *After = Named ? Fw.FindVariable(Base, gDiagVariableGuid) : nullptr;
  if (Operation > 2 || Base.size() > 63) {
    FUZZ_CHECK(EFI_ERROR(Status) && Count == 0xA5);
    return 0;
  }
  if (Operation == 0) {
    if (Status == EFI_SUCCESS) {
      FUZZ_CHECK(Count == 1 && After != nullptr && After->Data == std::vector<uint8_t>{1});
    }
    return 0;
  }
  if (!Present || Stored.size() != 1) {
    FUZZ_CHECK(EFI_ERROR(Status) && Count == 0xA5);
    if (Present) FUZZ_CHECK(After != nullptr && After->Data == Stored);
    return 0;
  }
  unsigned Expected = Stored[0];
  if (Operation == 1 && Expected != 0xFF) Expected++;
  if (Operation == 2 && Expected != 0) Expected--;
  FUZZ_CHECK(Count == Expected);
  if (Status == EFI_SUCCESS) {
    if (Expected == 0) {
      FUZZ_CHECK(After == nullptr);
    } else {
      FUZZ_CHECK(After != nullptr && After->Data == std::vector<uint8_t>{(uint8_t)Expected});
    }
  }
  return 0;
}
