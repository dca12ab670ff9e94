// The full path of a driver file: the "boot-path" directory, the
// runtime-files directory and the file's own name, joined as the loader
// opens it.
//
// Both directories live in NVRAM that other pre-boot code can write, so
// each value is checked against its buffer before it is used.
#include "efilib.h"
#include "support.h"

#define RUNTIME_FILES_BYTES 128u                              // "runtime-files" value
#define BOOT_PATH_BYTES 512u                                  // "boot-path" value

extern "C" {

static const CHAR8 kDefaultRuntimeFiles[] = "Runtime_Files/";

// Returns the length of an 8-bit text that must end inside Size bytes, or Size.
// Size when the buffer holds no terminator (the text is then not usable).
static UINTN BoundedAsciiLength(const CHAR8 *Text, UINTN Size) {
  UINTN Length = 0;
  while (Length < Size && Text[Length] != 0) Length++;
  return Length;
}

// Reads the runtime-files directory into RuntimeFiles; returns the text's length.
// The buffer has RUNTIME_FILES_BYTES; the text is "runtime-files" with a "/"
// at its end. The value lives in NVRAM that anyone may write, so one that is
// not a usable directory (empty, without its terminator, too long for the
// buffer with its "/", or not readable at all) is ignored with a console
// line, and the default "Runtime_Files/" applies as it does when the
// variable does not exist.
static UINTN ReadRuntimeFiles(CHAR8 *RuntimeFiles) {
  // Read in place; whatever a refused value left there is replaced below.
  UINTN Size = RUNTIME_FILES_BYTES;
  EFI_STATUS Status = gRuntimeServices->GetVariable((CHAR16 *)u"runtime-files",
                                                    &gDiagVariableGuid, NULL, &Size, RuntimeFiles);
  if (Status == EFI_SUCCESS && Size <= RUNTIME_FILES_BYTES) {
    UINTN Length = BoundedAsciiLength(RuntimeFiles, Size);
    // The "/" that closes the directory needs a byte before the terminator.
    BOOLEAN NeedsSlash = Length != 0 && RuntimeFiles[Length - 1] != '/';
    if (Length != 0 && Length < Size && Length + (NeedsSlash ? 1 : 0) + 1 <= RUNTIME_FILES_BYTES) {
      if (NeedsSlash) RuntimeFiles[Length++] = '/';
      RuntimeFiles[Length] = 0;
      return Length;
    }
  }
  AsciiCopy(RuntimeFiles, kDefaultRuntimeFiles);
  if (Status != EFI_NOT_FOUND) {
    ConsolePrintAscii("PrefixRuntimeFilePath: runtime-files value ignored, using %a\n",
                      kDefaultRuntimeFiles);
  }
  return sizeof(kDefaultRuntimeFiles) - 1;
}

// Builds the full path of a driver file into Out; returns the status.
// The path is the "boot-path" directory, the runtime-files directory and
// FileName, or FileName alone when it starts with "/"; every "/" becomes
// "\". When it does not fit OutSize bytes, the needed and the given size are
// printed and EFI_OUT_OF_RESOURCES returned, with Out unchanged. Kept out of
// line: its two value buffers are then on the stack only while the path is
// built, not under the load, start and connects of the driver that follow.
__attribute__((noinline)) EFI_STATUS PrefixRuntimeFilePath(CHAR16 *FileName, CHAR16 *Out,
                                                           UINTN OutSize) {
  if (Out == NULL || OutSize == 0 || FileName == NULL) return EFI_INVALID_PARAMETER;

  // Each part that does not apply stays empty.
  CHAR8 RuntimeFiles[RUNTIME_FILES_BYTES];
  CHAR8 BootPath[BOOT_PATH_BYTES];
  RuntimeFiles[0] = 0;
  BootPath[0] = 0;
  UINTN BootLength = 0;
  UINTN RuntimeLength = 0;
  if (FileName[0] != u'/') {
    RuntimeLength = ReadRuntimeFiles(RuntimeFiles);
    if (RuntimeFiles[0] != '/') {
      ByteZero(BootPath, sizeof(BootPath));
      UINTN Size = sizeof(BootPath);
      EFI_STATUS Status = gRuntimeServices->GetVariable((CHAR16 *)u"boot-path", &gDiagVariableGuid,
                                                        NULL, &Size, BootPath);
      if (Status != EFI_SUCCESS) return Status;
      // An unterminated value is no text: it cannot be joined to anything.
      BootLength = BoundedAsciiLength(BootPath, sizeof(BootPath));
      if (BootLength == sizeof(BootPath)) return EFI_BAD_BUFFER_SIZE;
    }
  }

  // Measure before writing: the three parts with the terminator must fit
  // Out. The parts are bounded by their buffers, so the sum cannot wrap.
  UINTN Needed = (BootLength + RuntimeLength + WideLength(FileName) + 1) * sizeof(CHAR16);
  if (Needed > OutSize) {
    ConsolePrintAscii("PrefixRuntimeFilePath: Buffer Too Small needed: %d, have: %d\n", Needed,
                      OutSize);
    return EFI_OUT_OF_RESOURCES;
  }

  AsciiToWide(BootPath, Out, (UINT32)(BootLength + 1));
  AsciiToWide(RuntimeFiles, Out + BootLength, (UINT32)(RuntimeLength + 1));
  WideCopy(Out + BootLength + RuntimeLength, FileName);
  for (UINTN Index = 0; Out[Index] != 0; Index++) {
    if (Out[Index] == u'/') Out[Index] = u'\\';
  }
  return EFI_SUCCESS;
}

}  // extern "C"
