// The runner's configuration file, \EFI\diags\runner.cfg: words separated by
// blanks or line ends, "#" starting a comment to the end of the line. A word
// is a switch ("no-shutdown", or "no-shutdown=yes" / "=no") or a key with a
// value ("repeat=3", "tests=1,5", "controllers=A;B"). Every word is said: a
// setting taken, or one line naming an unknown key or a key with a bad value,
// for which the default stays.
//
// The file must be 8-bit text: printable ASCII (0x20 to 0x7E), tab, line feed
// and carriage return. Any other file is ignored whole with one line saying
// why, and every default stays:
//  - UTF-16: a byte-order mark (FF FE or FE FF) first, or no mark and a NUL
//    beside a text byte in the first two bytes (an ASCII first character as
//    an editor writes it in UTF-16);
//  - binary: any other byte outside text, the first one named with its
//    offset (a NUL, a control byte, DEL, or a byte above 0x7E such as a
//    UTF-8 letter or byte-order mark);
//  - a directory of that name.
#include "runner.h"

extern "C" {

// A word of the file: Length bytes at Text, split at the first "=".
typedef struct {
  const CHAR8 *Key;
  UINTN KeyLength;
  const CHAR8 *Value;  // NULL when the word has no "="
  UINTN ValueLength;
} RUNNER_WORD;

// TRUE when the Length bytes at Text equal the terminated text Expected.
static BOOLEAN RunnerBytesAre(const CHAR8 *Text, UINTN Length, const CHAR8 *Expected) {
  UINTN Index = 0;
  for (; Index < Length; Index++) {
    if (Expected[Index] == 0 || Expected[Index] != Text[Index]) return FALSE;
  }
  return Expected[Index] == 0;
}

// Copies Length bytes of Text into Buffer, terminated and cut to Size bytes.
// So that a word can be said with %a.
static VOID RunnerCutCopy(CHAR8 *Buffer, UINTN Size, const CHAR8 *Text, UINTN Length) {
  UINTN Copy = Length < Size - 1 ? Length : Size - 1;
  ByteCopy(Buffer, Text, Copy);
  Buffer[Copy] = 0;
}

// Says that Word's key has a bad value and what stays instead.
static VOID RunnerBadValue(const RUNNER_WORD *Word, const CHAR16 *Why) {
  CHAR8 Key[48], Value[96];
  RunnerCutCopy(Key, sizeof(Key), Word->Key, Word->KeyLength);
  RunnerCutCopy(Value, sizeof(Value), Word->Value != NULL ? Word->Value : "", Word->ValueLength);
  RunnerSay("DIAG|CONFIG|bad-value|%a|%a|%s", Key, Value, Why);
}

// Reads a decimal number of Length bytes into *Number. FALSE when it is not one.
// No sign, at least one digit, at most 0xFFFFFFFF.
static BOOLEAN RunnerDecimal(const CHAR8 *Text, UINTN Length, UINT32 *Number) {
  if (Length == 0) return FALSE;
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] < '0' || Text[Index] > '9') return FALSE;
    UINT32 Digit = (UINT32)(Text[Index] - '0');
    if (Value > (0xFFFFFFFFu - Digit) / 10u) return FALSE;
    Value = Value * 10u + Digit;
  }
  *Number = Value;
  return TRUE;
}

// Reads exactly four hexadecimal digits.
static BOOLEAN RunnerHex16(const CHAR8 *Text, UINT16 *Number) {
  UINT16 Value = 0;
  for (UINTN Index = 0; Index < 4; Index++) {
    UINT8 Nibble = 0;
    if (!HexCharToNibble(&Nibble, AsciiCharToWide(Text[Index]))) return FALSE;
    Value = (UINT16)((Value << 4) | Nibble);
  }
  *Number = Value;
  return TRUE;
}

// A switch's value: none (on), or yes/no, on/off, true/false, 1/0.
static BOOLEAN RunnerSwitchValue(const RUNNER_WORD *Word, BOOLEAN *On) {
  static const CHAR8 *const kOn[] = {"yes", "on", "true", "1"};
  static const CHAR8 *const kOff[] = {"no", "off", "false", "0"};
  if (Word->Value == NULL) {
    *On = TRUE;
    return TRUE;
  }
  for (UINTN Index = 0; Index < sizeof(kOn) / sizeof(kOn[0]); Index++) {
    if (RunnerBytesAre(Word->Value, Word->ValueLength, kOn[Index])) {
      *On = TRUE;
      return TRUE;
    }
    if (RunnerBytesAre(Word->Value, Word->ValueLength, kOff[Index])) {
      *On = FALSE;
      return TRUE;
    }
  }
  return FALSE;
}

// Takes the next item of a word's value list. FALSE once the value is all taken.
// *Item and *Length receive the text from *At up to the next Separator or
// the end (an empty item included), and *At moves past it.
static BOOLEAN RunnerNextItem(const RUNNER_WORD *Word, CHAR8 Separator, UINTN *At,
                              const CHAR8 **Item, UINTN *Length) {
  if (*At > Word->ValueLength) return FALSE;
  UINTN Start = *At;
  UINTN End = Start;
  while (End < Word->ValueLength && Word->Value[End] != Separator) End++;
  *Item = Word->Value + Start;
  *Length = End - Start;
  *At = End + 1;  // past the separator, or past the end
  return TRUE;
}

// tests=ID,ID,...: decimal test ids, at most RUNNER_MAX_TESTS.
static BOOLEAN RunnerTakeTests(const RUNNER_WORD *Word, RUNNER_CONFIG *Config) {
  UINT32 Ids[RUNNER_MAX_TESTS];
  UINT32 Count = 0;
  UINTN At = 0;
  const CHAR8 *Item = NULL;
  UINTN Length = 0;
  if (Word->Value == NULL || Word->ValueLength == 0) return FALSE;
  while (RunnerNextItem(Word, ',', &At, &Item, &Length)) {
    UINT32 Id = 0;
    if (Count == RUNNER_MAX_TESTS || !RunnerDecimal(Item, Length, &Id) || Id == 0) return FALSE;
    Ids[Count++] = Id;
  }
  ByteCopy(Config->Tests, Ids, Count * sizeof(UINT32));
  Config->TestCount = Count;
  return TRUE;
}

// Takes controllers=ENTRY;ENTRY;... into Config. FALSE for a bad list (default kept).
// An entry is a PCI vendor:device pair (four hexadecimal digits each) or a
// location text as the results show it (it holds "(", which tells it from a
// pair), at most RUNNER_MAX_CONTROLLERS entries.
static BOOLEAN RunnerTakeControllers(const RUNNER_WORD *Word, RUNNER_CONFIG *Config) {
  // The entries are built in the configuration itself and counted only when
  // the whole list is good, so a bad list leaves the default.
  UINT32 Count = 0;
  UINTN At = 0;
  const CHAR8 *Entry = NULL;
  UINTN Length = 0;
  if (Word->Value == NULL || Word->ValueLength == 0) return FALSE;
  while (RunnerNextItem(Word, ';', &At, &Entry, &Length)) {
    if (Count == RUNNER_MAX_CONTROLLERS || Length == 0) return FALSE;
    RUNNER_CONTROLLER_CHOICE *Choice = &Config->Controllers[Count];
    ByteZero(Choice, sizeof(*Choice));
    if (Length == 9 && Entry[4] == ':') {
      if (!RunnerHex16(Entry, &Choice->VendorId) || !RunnerHex16(Entry + 5, &Choice->DeviceId)) {
        return FALSE;
      }
      Choice->ById = TRUE;
    } else {
      BOOLEAN Parenthesis = FALSE;
      if (Length >= RUNNER_LOCATION_CHARS) return FALSE;
      for (UINTN Index = 0; Index < Length; Index++) {
        if ((UINT8)Entry[Index] >= 0x80) return FALSE;
        if (Entry[Index] == '(') Parenthesis = TRUE;
        Choice->Location[Index] = (CHAR16)Entry[Index];
      }
      if (!Parenthesis) return FALSE;
      Choice->Location[Length] = 0;
    }
    Count++;
  }
  Config->ControllerCount = Count;
  return TRUE;
}

// Applies one word to Config, saying what it did.
static VOID RunnerApplyWord(const RUNNER_WORD *Word, RUNNER_CONFIG *Config) {
  static const struct {
    const CHAR8 *Name;
    UINTN Offset;
  } kSwitches[] = {
      {"preload-testsupport", EFI_OFFSET_OF(RUNNER_CONFIG, PreloadTestSupport)},
      {"no-shutdown", EFI_OFFSET_OF(RUNNER_CONFIG, NoShutdown)},
      {"keep-module", EFI_OFFSET_OF(RUNNER_CONFIG, KeepModule)},
      {"stop-on-failure", EFI_OFFSET_OF(RUNNER_CONFIG, StopOnFailure)},
      {"enroll-keys", EFI_OFFSET_OF(RUNNER_CONFIG, EnrollKeys)},
#ifdef RUNNER_TEST_MACHINERY
      {"hostile-runtime-files", EFI_OFFSET_OF(RUNNER_CONFIG, HostileRuntimeFiles)},
      {"stale-boot-variables", EFI_OFFSET_OF(RUNNER_CONFIG, StaleBootVariables)},
      {"hostile-nvram", EFI_OFFSET_OF(RUNNER_CONFIG, HostileNvram)},
      {"bench", EFI_OFFSET_OF(RUNNER_CONFIG, Bench)},
#endif
  };
  CHAR8 Said[128];
  RunnerCutCopy(Said, sizeof(Said), Word->Key,
                Word->Value != NULL ? Word->KeyLength + 1 + Word->ValueLength : Word->KeyLength);

  for (UINTN Index = 0; Index < sizeof(kSwitches) / sizeof(kSwitches[0]); Index++) {
    if (!RunnerBytesAre(Word->Key, Word->KeyLength, kSwitches[Index].Name)) continue;
    BOOLEAN On = FALSE;
    BOOLEAN Good = RunnerSwitchValue(Word, &On);
    *((BOOLEAN *)((UINT8 *)Config + kSwitches[Index].Offset)) = Good && On;
    if (!Good) {
      RunnerBadValue(Word, u"expected no value, yes or no; off");
      return;
    }
    RunnerSay("DIAG|CONFIG|set|%a", Said);
    return;
  }

  if (RunnerBytesAre(Word->Key, Word->KeyLength, "repeat")) {
    UINT32 Rounds = 0;
    if (Word->Value == NULL || !RunnerDecimal(Word->Value, Word->ValueLength, &Rounds) ||
        Rounds == 0 || Rounds > RUNNER_MAX_REPEAT) {
      Config->Repeat = 1;
      RunnerBadValue(Word, u"expected a whole number from 1 to 1000; 1 round");
      return;
    }
    Config->Repeat = Rounds;
#ifdef RUNNER_TEST_MACHINERY
  } else if (RunnerBytesAre(Word->Key, Word->KeyLength, "soak")) {
    UINT32 Cycles = 0;
    if (Word->Value == NULL || !RunnerDecimal(Word->Value, Word->ValueLength, &Cycles) ||
        Cycles == 0 || Cycles > RUNNER_MAX_SOAK) {
      Config->Soak = 0;
      RunnerBadValue(Word, u"expected a whole number from 1 to 1000; no soak");
      return;
    }
    Config->Soak = Cycles;
#endif
  } else if (RunnerBytesAre(Word->Key, Word->KeyLength, "tests")) {
    if (!RunnerTakeTests(Word, Config)) {
      Config->TestCount = 0;
      RunnerBadValue(Word, u"expected test ids such as 1,5 (at most 16); every test");
      return;
    }
  } else if (RunnerBytesAre(Word->Key, Word->KeyLength, "controllers")) {
    if (!RunnerTakeControllers(Word, Config)) {
      Config->ControllerCount = 0;
      RunnerBadValue(Word, u"expected locations or VVVV:DDDD separated by ; (at most 16); "
                           u"every controller");
      return;
    }
  } else {
    CHAR8 Key[64];
    RunnerCutCopy(Key, sizeof(Key), Word->Key, Word->KeyLength);
    RunnerSay("DIAG|CONFIG|unknown-key|%a|ignored", Key);
    return;
  }
  RunnerSay("DIAG|CONFIG|set|%a", Said);
}

// TRUE for a byte of 8-bit text: printable ASCII, tab, line feed, carriage return.
static BOOLEAN RunnerTextByte(UINT8 Byte) {
  return (Byte >= 0x20 && Byte <= 0x7E) || Byte == '\t' || Byte == '\n' || Byte == '\r';
}

// TRUE when the Size bytes at Text are 8-bit text.
// Otherwise it says the line that ignores the file.
static BOOLEAN RunnerIsText(const CHAR8 *Text, UINTN Size) {
  const UINT8 *Bytes = (const UINT8 *)Text;
  if (Size >= 2 && ((Bytes[0] == 0xFF && Bytes[1] == 0xFE) ||
                    (Bytes[0] == 0xFE && Bytes[1] == 0xFF) ||
                    (Bytes[0] == 0 && RunnerTextByte(Bytes[1])) ||
                    (Bytes[1] == 0 && RunnerTextByte(Bytes[0])))) {
    RunnerSay("DIAG|CONFIG|ignored|not 8-bit text (UTF-16); every default");
    return FALSE;
  }
  for (UINTN Index = 0; Index < Size; Index++) {
    if (!RunnerTextByte(Bytes[Index])) {
      RunnerSay("DIAG|CONFIG|ignored|not 8-bit text (binary byte 0x%02x at offset %d); "
                "every default",
                (UINT32)Bytes[Index], (UINT32)Index);
      return FALSE;
    }
  }
  return TRUE;
}

// Reads Size bytes of configuration text into Config, defaults first.
// A file that is not 8-bit text is ignored whole.
VOID RunnerParseConfig(const CHAR8 *Text, UINTN Size, RUNNER_CONFIG *Config) {
  ByteZero(Config, sizeof(*Config));
  Config->Repeat = 1;
  if (!RunnerIsText(Text, Size)) return;
  UINTN At = 0;
  while (At < Size) {
    CHAR8 Char = Text[At];
    if (Char == '#') {
      while (At < Size && Text[At] != '\n') At++;
      continue;
    }
    if (Char == ' ' || Char == '\t' || Char == '\r' || Char == '\n') {
      At++;
      continue;
    }
    UINTN Start = At;
    while (At < Size && Text[At] != ' ' && Text[At] != '\t' && Text[At] != '\r' &&
           Text[At] != '\n' && Text[At] != '#') {
      At++;
    }
    RUNNER_WORD Word = {Text + Start, At - Start, NULL, 0};
    for (UINTN Index = Start; Index < At; Index++) {
      if (Text[Index] == '=') {
        Word.KeyLength = Index - Start;
        Word.Value = Text + Index + 1;
        Word.ValueLength = At - Index - 1;
        break;
      }
    }
    RunnerApplyWord(&Word, Config);
  }
}

// Reads the boot volume's configuration file into Config.
// A missing file, or a directory of that name, leaves every default.
VOID RunnerReadConfig(RUNNER_CONFIG *Config) {
  static CHAR8 Text[RUNNER_CONFIG_BYTES + 1];
  UINTN Size = sizeof(Text);
  BOOLEAN Directory = FALSE;
  EFI_STATUS Status = RunnerReadEntry(RUNNER_CONFIG_FILE, Text, &Size, &Directory);
  if (EFI_ERROR(Status)) {
    RunnerParseConfig(Text, 0, Config);
    RunnerSay("DIAG|CONFIG|none|%r", Status);
    return;
  }
  if (Directory) {
    RunnerParseConfig(Text, 0, Config);
    RunnerSay("DIAG|CONFIG|ignored|a directory; every default");
    return;
  }
  if (Size > RUNNER_CONFIG_BYTES) {
    // Only whole files are read: a cut could turn the last word into another.
    RunnerParseConfig(Text, 0, Config);
    RunnerSay("DIAG|CONFIG|too-long|more than %d bytes; every default", RUNNER_CONFIG_BYTES);
    return;
  }
  RunnerParseConfig(Text, Size, Config);
}

// TRUE when the configuration chooses test TestId.
BOOLEAN RunnerChoosesTest(const RUNNER_CONFIG *Config, UINT32 TestId) {
  if (Config->TestCount == 0) return TRUE;
  for (UINT32 Index = 0; Index < Config->TestCount; Index++) {
    if (Config->Tests[Index] == TestId) return TRUE;
  }
  return FALSE;
}

// TRUE when the configuration chooses the controller.
// By its location text (compared exactly) or by its PCI vendor and device
// IDs.
BOOLEAN RunnerChoosesController(const RUNNER_CONFIG *Config, const RUNNER_DEVICE *Device) {
  if (Config->ControllerCount == 0) return TRUE;
  for (UINT32 Index = 0; Index < Config->ControllerCount; Index++) {
    const RUNNER_CONTROLLER_CHOICE *Choice = &Config->Controllers[Index];
    if (Choice->ById) {
      if (Device->HasPciId && Device->VendorId == Choice->VendorId &&
          Device->DeviceId == Choice->DeviceId) {
        return TRUE;
      }
    } else if (WideCompare(Device->Location, Choice->Location) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // extern "C"
