// The formatted output engine: a wide format string and an argument list
// (32-bit words on IA32, 8-byte slots on X64) become wide text in a caller's
// buffer, with the number renderers, the status text table and the console
// front ends on top. %d %x %X %c and a '*' width read a 32-bit value (the
// low half of an X64 slot), the 'l' flag a 64-bit one (two IA32 words, one
// X64 slot); pointers and %r read one pointer-width value (VaArgN).
//
// The directive set is our own: hexadecimal is always upper-case, a width
// also caps a number, %X is always sixteen digits, %d of a 32-bit argument is
// unsigned, and %g, %t and %r write their fixed forms field by field. The
// format may be wide or 8-bit text (FormatAsciiVa): texts that only this
// image formats are kept as 8-bit. Nothing allocates; all scratch lives on
// the stack, and the engine never calls itself.
#include "efilib.h"

extern "C" {

// The texts the %r directive prints, in search order.
const STATUS_TEXT_ENTRY gStatusTextTable[] = {
    {EFI_SUCCESS, "Success"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_NOT_READY, "Not Ready"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {EFI_VOLUME_FULL, "Volume Full"},
    {EFI_NO_MEDIA, "No Media"},
    {EFI_MEDIA_CHANGED, "Media changed"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_ACCESS_DENIED, "Access Denied"},
    {EFI_NO_RESPONSE, "No Response"},
    {EFI_NO_MAPPING, "No mapping"},
    {EFI_TIMEOUT, "Time out"},
    {EFI_NOT_STARTED, "Not started"},
    {EFI_ALREADY_STARTED, "Already started"},
    {EFI_ABORTED, "Aborted"},
    {EFI_ICMP_ERROR, "ICMP Error"},
    {EFI_TFTP_ERROR, "TFTP Error"},
    {EFI_PROTOCOL_ERROR, "Protocol Error"},
    {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {EFI_ERROR_BIT, NULL},
};

}  // extern "C"

namespace {

// Number scratch: 29 characters of text and a terminator. Widths above 29
// count as 29 for numbers.
constexpr UINTN kNumberScratch = 30;
constexpr UINTN kMaxNumberWidth = kNumberScratch - 1;

// A decimal width run longer than this stops growing; the text is cut at
// the buffer long before such a width matters.
constexpr UINTN kMaxWidth = 0x0FFFFFFF;

// The console front ends format into 640 bytes (319 characters and the
// terminator); the 8-bit front ends take formats of at most 320 bytes.
constexpr UINTN kConsoleChars = 320;
constexpr UINTN kMaxAsciiFormat = 320;

constexpr CHAR8 kNullString[] = "<null string>";

// A format string of 8-bit or 16-bit characters, read one character at a
// time; 8-bit characters widen without sign extension.
struct FormatReader {
  const UINT8 *At;
  UINTN Step;  // bytes per character: 1 or 2

  CHAR16 Peek() const {
    return Step == 1 ? AsciiCharToWide((CHAR8)*At) : *(const CHAR16 *)(const VOID *)At;
  }
  void Skip() { At += Step; }
};

// Renders Value in upper-case hex at the end of Text; returns where it starts.
// The text runs to the scratch's end, unterminated. A non-zero Width (at
// most 29) keeps only the lowest Width digits and, unless left-justified,
// pads on the left with '0' (zero-pad flag) or blanks up to Width.
UINTN HexText(CHAR16 (&Text)[kNumberScratch], UINT64 Value, UINTN Flags, UINTN Width) {
  if (Width > kMaxNumberWidth) Width = kMaxNumberWidth;

  // Digits from the least significant end, written from the scratch's end.
  UINTN Start = kNumberScratch;
  UINT32 Low = (UINT32)Value;
  UINT32 High = (UINT32)(Value >> 32);
  do {
    Text[--Start] = (CHAR16)gHexDigits[Low & 0x0F];
    Low = (Low >> 4) | (High << 28);
    High >>= 4;
  } while ((Low | High) != 0 && (Width == 0 || kNumberScratch - Start < Width));

  if ((Flags & FORMAT_LEFT_JUSTIFY) == 0) {
    CHAR16 Pad = (Flags & FORMAT_ZERO_PAD) != 0 ? u'0' : u' ';
    while (kNumberScratch - Start < Width) Text[--Start] = Pad;
  }

  return Start;
}

// Renders Value in decimal at the end of Text; returns where it starts.
// The text runs to the scratch's end, unterminated. A negative value gets a
// '-' that counts toward Width; the comma flag groups digits by three. A
// non-zero Width (at most 29) caps the text at Width characters, the lowest
// ones kept, and, unless left-justified, pads it on the left up to Width:
// zeros go between the sign and the digits, blanks in front of the sign.
UINTN DecimalText(CHAR16 (&Text)[kNumberScratch], INT64 Value, UINTN Flags, UINTN Width) {
  UINTN Start = kNumberScratch;
  if (Width > kMaxNumberWidth) Width = kMaxNumberWidth;

  bool Negative = Value < 0;
  // Negated in unsigned arithmetic so that the most negative value works.
  UINT64 Magnitude = Negative ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
  bool Group = (Flags & FORMAT_COMMA) != 0;

  // The text is built from the scratch's end, least significant character
  // first. Produced counts the sign from the start, as it takes one place
  // of the width.
  UINTN Produced = Negative ? 1 : 0;
  UINTN InGroup = 0;  // digits since the last comma
  for (;;) {
    if (Group && InGroup == 3) {
      // A comma only goes in together with the digit after it, so a cut
      // number never starts with a comma.
      if (Width != 0 && Produced + 2 > Width) break;
      Text[--Start] = u',';
      Produced++;
      InGroup = 0;
    }
    UINTN Digit;
    Magnitude = DivideU64(Magnitude, 10, &Digit);
    Text[--Start] = (CHAR16)(u'0' + Digit);
    Produced++;
    InGroup++;
    if (Magnitude == 0 || (Width != 0 && Produced >= Width)) break;
  }

  bool Pad = (Flags & FORMAT_LEFT_JUSTIFY) == 0;
  bool ZeroPad = (Flags & FORMAT_ZERO_PAD) != 0;
  if (Pad && ZeroPad) {
    for (; Produced < Width; Produced++) Text[--Start] = u'0';
  }
  if (Negative) Text[--Start] = u'-';
  if (Pad && !ZeroPad) {
    for (; Produced < Width; Produced++) Text[--Start] = u' ';
  }

  // Only a negative number with a width of 1 can exceed the width here (a
  // digit and the sign); the cap keeps the lowest characters.
  if (Width != 0 && kNumberScratch - Start > Width) Start = kNumberScratch - Width;
  return Start;
}

// Copies the number text at Start in Text to Out, terminated; returns its characters.
UINTN CopyNumber(CHAR16 *Out, const CHAR16 (&Text)[kNumberScratch], UINTN Start) {
  UINTN Count = kNumberScratch - Start;
  for (UINTN Index = 0; Index < Count; Index++) Out[Index] = Text[Start + Index];
  Out[Count] = 0;
  return Count;
}

// The output side of one run: the caller's buffer, its room in characters
// and the next position. Every write goes through Put, which keeps the last
// character for the terminator.
struct Output {
  CHAR16 *Buffer;
  UINTN Capacity;  // characters
  UINTN Index;

  // TRUE while one more character fits before the terminator.
  bool HasRoom() const { return Index + 1 < Capacity; }

  // Writes one character when it fits; returns whether it did.
  bool Put(CHAR16 Character) {
    if (!HasRoom()) return false;
    Buffer[Index++] = Character;
    return true;
  }

  // Copies the number text at Start in Text until the buffer is full.
  void PutNumber(const CHAR16 (&Text)[kNumberScratch], UINTN Start) {
    UINTN Count = kNumberScratch - Start;
    UINTN Room = Capacity - 1 - Index;
    if (Count > Room) Count = Room;
    for (UINTN At = 0; At < Count; At++) Buffer[Index + At] = Text[Start + At];
    Index += Count;
  }

  // Renders Value in hexadecimal, zero-padded to Digits digits.
  // For the fields of %g and %X.
  void PutHex(UINT64 Value, UINTN Digits) {
    CHAR16 Scratch[kNumberScratch];
    PutNumber(Scratch, HexText(Scratch, Value, FORMAT_ZERO_PAD, Digits));
  }

  // Renders Value in decimal, zero-padded to Digits digits.
  // For the fields of %t.
  void PutDecimal(UINT32 Value, UINTN Digits) {
    CHAR16 Scratch[kNumberScratch];
    PutNumber(Scratch, DecimalText(Scratch, (INT64)(UINT64)Value, FORMAT_ZERO_PAD, Digits));
  }
};

// Writes a plain %d or %x of Value whole. Returns FALSE, writing nothing, if it does not fit.
// Plain is no flags and no width, a 32-bit Value in Base 10 or 16; the
// caller cuts a number that does not fit.
bool PutPlainNumber(Output &Out, UINT32 Value, UINT32 Base) {
  UINTN Digits = 1;
  for (UINT32 Rest = Value; Rest >= Base; Rest /= Base) Digits++;
  if (Out.Index + Digits + 1 > Out.Capacity) return false;
  CHAR16 *To = Out.Buffer + Out.Index + Digits;
  Out.Index += Digits;
  do {
    *--To = (CHAR16)gHexDigits[Value % Base];
    Value /= Base;
  } while (Value != 0);
  return true;
}

// %s, %S and %a: the string (widened for 8-bit text), then blanks up to
// Width characters for this directive. The width never cuts the string.
// The copy runs on a local pointer against the room's end, and the output's
// position is written once: a string is most of what many lines hold.
template <typename CHAR>
void PutString(Output &Out, const CHAR *Text, UINTN Width) {
  CHAR16 *To = Out.Buffer + Out.Index;
  CHAR16 *Last = Out.Buffer + Out.Capacity - 1;  // the terminator's place
  const CHAR *From = Text;
  for (; *From != 0 && To < Last; From++) {
    *To++ = sizeof(CHAR) == 1 ? AsciiCharToWide((CHAR8)*From) : (CHAR16)*From;
  }
  // Blanks up to Width only once the whole string is in.
  for (UINTN Written = (UINTN)(From - Text); *From == 0 && Written < Width && To < Last;
       Written++) {
    *To++ = u' ';
  }
  Out.Index = (UINTN)(To - Out.Buffer);
}

// Writes the low Digits hex digits of Value, most significant first, as room allows.
void PutDigits(Output &Out, UINT32 Value, UINTN Digits) {
  while (Digits != 0) {
    Digits--;
    if (!Out.Put((CHAR16)gHexDigits[(Value >> (4 * Digits)) & 0x0F])) return;
  }
}

// %g: Data1-Data2-Data3-Data4[0..1]-Data4[2..7] in fixed-width hexadecimal.
// A NULL GUID prints nothing.
void PutGuid(Output &Out, const EFI_GUID *Guid) {
  if (Guid == NULL) return;
  PutDigits(Out, Guid->Data1, 8);
  Out.Put(u'-');
  PutDigits(Out, Guid->Data2, 4);
  Out.Put(u'-');
  PutDigits(Out, Guid->Data3, 4);
  Out.Put(u'-');
  // Data4 two bytes, four digits, at a time.
  for (UINTN Byte = 0; Byte < 8; Byte += 2) {
    if (Byte == 2) Out.Put(u'-');
    PutDigits(Out, ((UINT32)Guid->Data4[Byte] << 8) | Guid->Data4[Byte + 1], 4);
  }
}

// %t: month/day/year, two blanks, hour:minute.
// A NULL time prints nothing, as a NULL GUID does.
void PutTime(Output &Out, const EFI_TIME *Time) {
  if (Time == NULL) return;
  Out.PutDecimal(Time->Month, 2);
  Out.Put(u'/');
  Out.PutDecimal(Time->Day, 2);
  Out.Put(u'/');
  Out.PutDecimal(Time->Year, 4);
  Out.Put(u' ');
  Out.Put(u' ');
  Out.PutDecimal(Time->Hour, 2);
  Out.Put(u':');
  Out.PutDecimal(Time->Minute, 2);
}

// The text of the first gStatusTextTable row for Status, or NULL when no row
// before the end row has it. Kept out of line: it takes no Output, so the
// engine's state stays in registers; inlined into the engine, the search
// makes every directive slower (make bench, FormatVa against vswprintf).
__attribute__((noinline)) const CHAR8 *StatusTextOf(EFI_STATUS Status) {
  for (const STATUS_TEXT_ENTRY *Row = gStatusTextTable; Row->Status != EFI_ERROR_BIT; Row++) {
    if (Row->Status == Status) return Row->Text;
  }
  return NULL;
}

// %r: writes the status text of the first table row for Status.
// A status without a row (and the end row's own value) prints as sixteen
// hexadecimal digits. The directive's own flags and width do not apply.
void PutStatus(Output &Out, EFI_STATUS Status) {
  const CHAR8 *Text = StatusTextOf(Status);
  if (Text != NULL) return PutString(Out, Text, 0);
  Out.PutHex(Status, 16);
}

// Reads the flags and widths of one directive into *Flags and *Width.
// It reads from the character after the '%' up to the directive letter,
// which is left unread. A later width run or '*' replaces an earlier one;
// '*' takes the width from the arguments.
void ParseFlags(FormatReader &Format, VA_LIST *Args, UINTN *Flags, UINTN *Width) {
  for (;;) {
    CHAR16 Character = Format.Peek();
    if (Character >= u'0' && Character <= u'9') {
      if (Character == u'0') *Flags |= FORMAT_ZERO_PAD;
      UINTN Run = 0;
      for (; Character >= u'0' && Character <= u'9'; Character = Format.Peek()) {
        if (Run < kMaxWidth) Run = Run * 10 + (UINTN)(Character - u'0');
        Format.Skip();
      }
      *Width = Run;
      continue;
    }
    switch (Character) {
      case u'-':
        *Flags |= FORMAT_LEFT_JUSTIFY;
        break;
      case u'+':
        *Flags |= FORMAT_PLUS;
        break;
      case u' ':
        *Flags |= FORMAT_BLANK;
        break;
      case u',':
        *Flags |= FORMAT_COMMA;
        break;
      case u'l':
      case u'L':
        *Flags |= FORMAT_LONG;
        break;
      case u'*':
        *Width = VaArg32(Args);
        break;
      default:
        return;
    }
    Format.Skip();
  }
}

// Copies the run of plain format characters at *At (of type CHAR) to To,
// up to the format's end, its next '%' or Last (the terminator's place when
// the room is full); returns the new To, leaves *At on the first character
// not copied and that character in *Stop (0 when the room ended the run).
// Two tests keep ordinary characters on the short path: the three that need
// a look (the terminator, '\n' and '%') all sort at or below '%', and of
// the others there the blank is by far the most common. A line
// feed becomes carriage return and line feed when both fit; at the very end
// of the room the line feed alone.
template <typename CHAR>
inline CHAR16 *CopyPlain(CHAR16 *To, CHAR16 *Last, const UINT8 **At, CHAR16 *Stop,
                         const CHAR *) {
  const CHAR *From = (const CHAR *)(const VOID *)*At;
  CHAR16 Character = 0;
  // Two ordinary characters a turn while both fit; the second is read only
  // once the first is known to be no terminator.
  CHAR16 *PairLast = Last - 1;  // the last place where two characters still fit
  while (To < PairLast) {
    CHAR16 First = sizeof(CHAR) == 1 ? AsciiCharToWide((CHAR8)From[0]) : (CHAR16)From[0];
    if (First <= u'%' && First != u' ') break;
    CHAR16 Second = sizeof(CHAR) == 1 ? AsciiCharToWide((CHAR8)From[1]) : (CHAR16)From[1];
    if (Second <= u'%' && Second != u' ') {
      *To++ = First;
      From++;
      break;
    }
    To[0] = First;
    To[1] = Second;
    To += 2;
    From += 2;
  }
  while (To < Last) {
    Character = sizeof(CHAR) == 1 ? AsciiCharToWide((CHAR8)*From) : (CHAR16)*From;
    if (Character <= u'%' && Character != u' ') {
      if (Character == 0 || Character == u'%') break;
      if (Character == u'\n' && To + 1 < Last) *To++ = u'\r';
    }
    *To++ = Character;
    From++;
  }
  *At = (const UINT8 *)From;
  *Stop = Character;
  return To;
}

// Writes the text of a directive that renders no number.
// Letter is read after the flags, with Width, its argument taken from Args.
// The number directives stay in the engine's own loop, where the engine's
// state stays in registers.
void PutTextDirective(Output &Out, CHAR16 Letter, UINTN Width, VA_LIST *Args) {
  switch (Letter) {
    case u's':
    case u'S': {
      const CHAR16 *Text = (const CHAR16 *)VaArgN(Args);
      if (Text != NULL) {
        PutString(Out, Text, Width);
      } else {
        PutString(Out, kNullString, Width);
      }
      break;
    }
    case u'a': {
      const CHAR8 *Text = (const CHAR8 *)VaArgN(Args);
      PutString(Out, Text != NULL ? Text : kNullString, Width);
      break;
    }
    case u'c':
      Out.Put((CHAR16)VaArg32(Args));
      break;
    case u'g':
      PutGuid(Out, (const EFI_GUID *)VaArgN(Args));
      break;
    case u't':
      PutTime(Out, (const EFI_TIME *)VaArgN(Args));
      break;
    case u'r':
      PutStatus(Out, (EFI_STATUS)VaArgN(Args));
      break;
    default:
      // '%%' and a letter that is no directive: the character itself;
      // '%' and flags are dropped.
      Out.Put(Letter);
      break;
  }
}

// The engine behind FormatVa and FormatAsciiVa (see FormatVa).
UINTN FormatWith(CHAR16 *Buffer, UINTN BufferSize, FormatReader Format, VA_LIST Args) {
  Output Out = {Buffer, BufferSize / 2, 0};
  if (Out.Capacity == 0) return 0;
  CHAR16 *Last = Buffer + Out.Capacity - 1;  // the terminator's place when full
  const UINT8 *At = Format.At;
  const UINTN Step = Format.Step;

  for (;;) {
    // The run of plain characters up to the end, the next '%' or a full room.
    CHAR16 *To = Buffer + Out.Index;
    CHAR16 Character = 0;
    if (Step == 1) {
      To = CopyPlain(To, Last, &At, &Character, (const CHAR8 *)NULL);
    } else {
      To = CopyPlain(To, Last, &At, &Character, (const CHAR16 *)NULL);
    }
    Out.Index = (UINTN)(To - Buffer);
    if (To >= Last || Character == 0) break;
    At += Step;  // the '%'

    UINTN Flags = 0;
    UINTN Width = 0;
    Format.At = At;
    // Every flag character sorts below 'A', except the length letters.
    CHAR16 Next = Format.Peek();
    if (Next < u'A' || Next == u'l' || Next == u'L') ParseFlags(Format, &Args, &Flags, &Width);
    // A format that ends inside a directive: the '%' and its flags are
    // dropped, and nothing past the terminator is read.
    Character = Format.Peek();
    Format.Skip();
    At = Format.At;
    if (Character == 0) break;

    CHAR16 Scratch[kNumberScratch];
    switch (Character) {
      case u'X':
        Flags |= FORMAT_ZERO_PAD;
        Width = 16;
        [[fallthrough]];
      case u'x':
      case u'd': {
        // The two number directives share one path: a 32-bit argument is
        // zero-extended, so only a 64-bit %d can be negative.
        UINT32 Base = Character == u'd' ? 10 : 16;
        UINT64 Value = (Flags & FORMAT_LONG) != 0 ? VaArg64(&Args) : (UINT64)VaArg32(&Args);
        if (Flags == 0 && Width == 0 && (Value >> 32) == 0 &&
            PutPlainNumber(Out, (UINT32)Value, Base)) {
          break;
        }
        Out.PutNumber(Scratch, Base == 16 ? HexText(Scratch, Value, Flags, Width)
                                          : DecimalText(Scratch, (INT64)Value, Flags, Width));
        break;
      }
      default:
        PutTextDirective(Out, Character, Width, &Args);
        break;
    }
  }

  Buffer[Out.Index] = 0;
  return Out.Index + 1;
}

// TRUE when the 8-bit Format has at most kMaxAsciiFormat characters.
// Never reads further than one byte past that limit.
bool AsciiFormatFits(const CHAR8 *Format) {
  for (UINTN Length = 0; Format[Length] != '\0'; Length++) {
    if (Length == kMaxAsciiFormat) return false;
  }
  return true;
}

// Formats and writes to Device in one OutputString call; returns the engine's count.
// The text goes through a console-sized stack buffer; a NULL Device gets
// nothing.
UINTN PrintTo(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device, FormatReader Format, VA_LIST Args) {
  CHAR16 Text[kConsoleChars];
  UINTN Count = FormatWith(Text, sizeof(Text), Format, Args);
  // The console shows what it can; its status has nowhere to go.
  if (Device != NULL) Device->OutputString(Device, Text);
  return Count;
}

FormatReader WideFormat(const CHAR16 *Format) { return {(const UINT8 *)Format, 2}; }
FormatReader AsciiFormat(const CHAR8 *Format) { return {(const UINT8 *)Format, 1}; }

// Returns the console output device, or NULL (none, or no system table yet).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOutDevice() {
  return gSystemTable != NULL ? gSystemTable->ConOut : NULL;
}

// Returns the standard error device, or NULL (none, or no system table yet).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErrDevice() {
  return gSystemTable != NULL ? gSystemTable->StdErr : NULL;
}

}  // namespace

extern "C" {

// Renders Value in upper-case hex into Out; returns the characters before the terminator.
// Out has room for 30 characters. A non-zero Width (at most 29) keeps only
// the lowest Width digits and, unless left-justified, pads on the left with
// '0' (zero-pad flag) or blanks up to Width.
UINTN FormatHexNumber(CHAR16 *Out, UINT64 Value, UINTN Flags, UINTN Width) {
  CHAR16 Text[kNumberScratch];
  return CopyNumber(Out, Text, HexText(Text, Value, Flags, Width));
}

// Renders Value in decimal into Out; returns the characters before the terminator.
// Out has room for 30 characters. A negative value gets a '-' that counts
// toward Width; the comma flag groups digits by three. A non-zero Width (at
// most 29) caps the text at Width characters, the lowest ones kept, and,
// unless left-justified, pads it on the left up to Width: zeros go between
// the sign and the digits, blanks in front of the sign.
UINTN FormatDecimalNumber(CHAR16 *Out, INT64 Value, UINTN Flags, UINTN Width) {
  CHAR16 Text[kNumberScratch];
  return CopyNumber(Out, Text, DecimalText(Text, Value, Flags, Width));
}

// Writes Bytes as separated hex pairs into Text. Returns FALSE if they do not fit.
// Count bytes into TextSize bytes, two upper-case hexadecimal digits each, in
// order, with Separator between two bytes and a terminator after the last:
// 3 x Count bytes (1 for no bytes). Nothing is written when they do not fit.
BOOLEAN AsciiHexPairs(CHAR8 *Text, UINTN TextSize, const UINT8 *Bytes, UINTN Count,
                      CHAR8 Separator) {
  if (TextSize == 0 || Count > TextSize / 3) return FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Index != 0) *Text++ = Separator;
    *Text++ = gHexDigits[Bytes[Index] >> 4];
    *Text++ = gHexDigits[Bytes[Index] & 0x0F];
  }
  *Text = 0;
  return TRUE;
}

// Formats Format with Args into Buffer; returns the characters written with the terminator.
// Buffer has BufferSize bytes (BufferSize / 2 characters) and is always
// written from its first character. Text beyond the room is cut; the result
// is terminated whenever the buffer holds at least one character. A buffer
// below one character is left untouched and gives 0.
UINTN FormatVa(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, VA_LIST Args) {
  return FormatWith(Buffer, BufferSize, WideFormat(Format), Args);
}

// FormatVa with an 8-bit format, whose characters widen byte for byte.
UINTN FormatAsciiVa(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Args) {
  return FormatWith(Buffer, BufferSize, AsciiFormat(Format), Args);
}

// FormatVa with the arguments that follow Format.
UINTN EFIAPI FormatToBuffer(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = FormatVa(Buffer, BufferSize, Format, Args);
  VA_END(Args);
  return Count;
}

// Formats and writes the text to the console output device; returns FormatVa's count.
// The buffer is 640 bytes (at most 319 characters), written with one
// OutputString call when there is a device; the count is returned either way.
UINTN EFIAPI ConsolePrint(const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = PrintTo(ConOutDevice(), WideFormat(Format), Args);
  VA_END(Args);
  return Count;
}

// ConsolePrint with an 8-bit format, widened byte for byte; returns the count.
// A format longer than 320 characters prints nothing and gives 0.
UINTN EFIAPI ConsolePrintAscii(const CHAR8 *Format, ...) {
  if (!AsciiFormatFits(Format)) return 0;
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = PrintTo(ConOutDevice(), AsciiFormat(Format), Args);
  VA_END(Args);
  return Count;
}

// ConsolePrintAscii to the standard error device, after a red Prefix; returns the count.
// Prefix (when given) is written first in red, the attribute then set to
// white. A format longer than 320 characters prints nothing and gives 0.
UINTN EFIAPI ErrorPrintAscii(const CHAR16 *Prefix, const CHAR8 *Format, ...) {
  if (!AsciiFormatFits(Format)) return 0;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device = StdErrDevice();
  if (Prefix != NULL && Device != NULL) {
    Device->SetAttribute(Device, EFI_RED);
    Device->OutputString(Device, (CHAR16 *)Prefix);
    Device->SetAttribute(Device, EFI_WHITE);
  }
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = PrintTo(Device, AsciiFormat(Format), Args);
  VA_END(Args);
  return Count;
}

}  // extern "C"
