// The formatted output engine: a wide format string and a list of 32-bit
// argument words become wide text in a caller's buffer, with the number
// renderers, the status text table and the console front ends on top.
//
// The directive set is our own: hexadecimal is always upper-case, a width
// also caps a number, %X is always sixteen digits, %d of a 32-bit argument is
// unsigned, and %g, %t and %r render through the engine itself on the rest
// of the buffer. Nothing allocates; all scratch lives on the stack.
#include "efilib.h"

extern "C" {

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
// terminator); the 8-bit front ends widen formats of at most 320 bytes.
constexpr UINTN kConsoleChars = 320;
constexpr UINTN kMaxAsciiFormat = 320;

constexpr CHAR16 kHexDigits[] = u"0123456789ABCDEF";
constexpr CHAR16 kNullString[] = u"<null string>";
constexpr CHAR8 kNullAscii[] = "<null string>";

constexpr CHAR16 kGuidFormat[] = u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
// Month, day, year, hour, minute.
constexpr CHAR16 kTimeFormat[] = u"%02d/%02d/%04d  %02d:%02d";
constexpr CHAR16 kStatusTextFormat[] = u"%a";
constexpr CHAR16 kStatusValueFormat[] = u"%X";

// The output side of one FormatVa run: the caller's buffer, its room in
// characters and the next position. Every write goes through Put, which
// keeps the last character for the terminator.
struct Output {
  CHAR16 *Buffer;
  UINTN BufferSize;  // bytes, as the caller gave it
  UINTN Capacity;    // characters
  UINTN Index;

  // TRUE while one more character fits before the terminator.
  bool HasRoom() const { return Index + 1 < Capacity; }

  // Writes one character when it fits; returns whether it did.
  bool Put(CHAR16 Character) {
    if (!HasRoom()) return false;
    Buffer[Index++] = Character;
    return true;
  }

  // Copies a terminated wide text until its end or until the buffer is
  // full; returns the characters written.
  UINTN PutText(const CHAR16 *Text) {
    UINTN Written = 0;
    while (Text[Written] != 0 && Put(Text[Written])) Written++;
    return Written;
  }

  // Runs the engine again on the rest of the buffer with SubFormat and the
  // given argument words, and moves past what it wrote.
  void PutFormatted(const CHAR16 *SubFormat, const UINT32 *Words) {
    UINTN Written = FormatVa(&Buffer[Index], BufferSize - 2 * Index, SubFormat,
                             VaFromWords(Words));
    // The inner count includes its terminator, which the next character
    // (or our own terminator) overwrites.
    if (Written != 0) Index += Written - 1;
  }
};

// %s, %S and %a: the string (widened for 8-bit text), then blanks up to
// Width characters for this directive. The width never cuts the string.
template <typename CHAR>
void PutString(Output &Out, const CHAR *Text, UINTN Width) {
  UINTN Written = 0;
  for (; Text[Written] != 0; Written++) {
    // 8-bit text widens byte for byte, without sign extension.
    CHAR16 Character = sizeof(CHAR) == 1 ? (CHAR16)(UINT8)Text[Written] : (CHAR16)Text[Written];
    if (!Out.Put(Character)) return;
  }
  for (; Written < Width; Written++) {
    if (!Out.Put(u' ')) return;
  }
}

// %g: Data1, Data2, Data3 and the eight bytes of Data4 through the GUID
// format. A NULL GUID prints nothing.
void PutGuid(Output &Out, const EFI_GUID *Guid) {
  if (Guid == NULL) return;
  UINT32 Words[11] = {Guid->Data1, Guid->Data2, Guid->Data3};
  for (UINTN Byte = 0; Byte < 8; Byte++) Words[3 + Byte] = Guid->Data4[Byte];
  Out.PutFormatted(kGuidFormat, Words);
}

// %t: month/day/year, two blanks, hour:minute. A NULL time prints nothing,
// as a NULL GUID does.
void PutTime(Output &Out, const EFI_TIME *Time) {
  if (Time == NULL) return;
  UINT32 Words[5] = {Time->Month, Time->Day, Time->Year, Time->Hour, Time->Minute};
  Out.PutFormatted(kTimeFormat, Words);
}

// %r: the status text of the first table row for Status; a status without
// a row (and the end row's own value) prints as sixteen hexadecimal digits.
void PutStatus(Output &Out, EFI_STATUS Status) {
  for (const STATUS_TEXT_ENTRY *Row = gStatusTextTable; Row->Text != NULL; Row++) {
    if (Row->Status == Status) {
      UINT32 Words[1] = {(UINT32)(UINTN)Row->Text};
      Out.PutFormatted(kStatusTextFormat, Words);
      return;
    }
  }
  UINT32 Words[1] = {Status};
  Out.PutFormatted(kStatusValueFormat, Words);
}

// Copies Length characters of 8-bit Format, with a terminator, into Wide.
// Returns FALSE (Wide untouched) when Format is longer than kMaxAsciiFormat;
// never reads further than one byte past that limit.
bool WidenFormat(CHAR16 (&Wide)[kMaxAsciiFormat + 1], const CHAR8 *Format) {
  UINTN Length = 0;
  while (Format[Length] != '\0') {
    if (Length == kMaxAsciiFormat) return false;
    Length++;
  }
  for (UINTN Index = 0; Index <= Length; Index++) Wide[Index] = (CHAR16)(UINT8)Format[Index];
  return true;
}

// Formats into a console-sized stack buffer and writes it to Device (when
// not NULL) with one OutputString call. Returns FormatVa's count.
UINTN PrintTo(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device, const CHAR16 *Format, VA_LIST Args) {
  CHAR16 Text[kConsoleChars];
  UINTN Count = FormatVa(Text, sizeof(Text), Format, Args);
  // The console shows what it can; its status has nowhere to go.
  if (Device != NULL) Device->OutputString(Device, Text);
  return Count;
}

// The console output device, or NULL when there is none (or no system
// table yet).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOutDevice() {
  return gSystemTable != NULL ? gSystemTable->ConOut : NULL;
}

// The standard error device, or NULL when there is none (or no system
// table yet).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErrDevice() {
  return gSystemTable != NULL ? gSystemTable->StdErr : NULL;
}

}  // namespace

extern "C" {

// Renders Value in upper-case hexadecimal into Out (room for 30 characters)
// and returns the characters before the terminator. A non-zero Width (at
// most 29) keeps only the lowest Width digits and, unless left-justified,
// pads on the left with '0' (zero-pad flag) or blanks up to Width.
UINTN FormatHexNumber(CHAR16 *Out, UINT64 Value, UINTN Flags, UINTN Width) {
  if (Width > kMaxNumberWidth) Width = kMaxNumberWidth;

  // Digits from the least significant end.
  CHAR16 Reversed[kNumberScratch];
  UINTN Count = 0;
  do {
    Reversed[Count++] = kHexDigits[(UINT32)Value & 0x0F];
    Value = ShiftRight64(Value, 4);
  } while (Value != 0 && (Width == 0 || Count < Width));

  if ((Flags & FORMAT_LEFT_JUSTIFY) == 0) {
    CHAR16 Pad = (Flags & FORMAT_ZERO_PAD) != 0 ? u'0' : u' ';
    while (Count < Width) Reversed[Count++] = Pad;
  }

  for (UINTN Index = 0; Index < Count; Index++) Out[Index] = Reversed[Count - 1 - Index];
  Out[Count] = 0;
  return Count;
}

// Renders Value in decimal into Out (room for 30 characters) and returns
// the characters before the terminator. A negative value gets a '-' that
// counts toward Width; the comma flag groups digits by three. A non-zero
// Width (at most 29) caps the text at Width characters, the lowest ones
// kept, and, unless left-justified, pads it on the left up to Width: zeros
// go between the sign and the digits, blanks in front of the sign.
UINTN FormatDecimalNumber(CHAR16 *Out, INT64 Value, UINTN Flags, UINTN Width) {
  if (Width > kMaxNumberWidth) Width = kMaxNumberWidth;

  bool Negative = Value < 0;
  // Negated in unsigned arithmetic so that the most negative value works.
  UINT64 Magnitude = Negative ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
  bool Group = (Flags & FORMAT_COMMA) != 0;

  // Reversed holds the text least significant character first. Produced
  // counts the sign from the start, as it takes one place of the width.
  CHAR16 Reversed[kNumberScratch];
  UINTN Count = 0;
  UINTN Produced = Negative ? 1 : 0;
  UINTN Digits = 0;
  do {
    if (Group && Digits != 0 && Digits % 3 == 0) {
      // A comma only goes in together with the digit after it, so a cut
      // number never starts with a comma.
      if (Width != 0 && Produced + 2 > Width) break;
      Reversed[Count++] = u',';
      Produced++;
    }
    UINTN Digit;
    Magnitude = DivideU64(Magnitude, 10, &Digit);
    Reversed[Count++] = (CHAR16)(u'0' + Digit);
    Produced++;
    Digits++;
  } while (Magnitude != 0 && (Width == 0 || Produced < Width));

  bool Pad = (Flags & FORMAT_LEFT_JUSTIFY) == 0;
  bool ZeroPad = (Flags & FORMAT_ZERO_PAD) != 0;
  if (Pad && ZeroPad) {
    while (Produced < Width) {
      Reversed[Count++] = u'0';
      Produced++;
    }
  }
  if (Negative) Reversed[Count++] = u'-';
  if (Pad && !ZeroPad) {
    while (Produced < Width) {
      Reversed[Count++] = u' ';
      Produced++;
    }
  }

  // Only a negative number with a width of 1 can exceed the width here (a
  // digit and the sign); the cap keeps the lowest characters.
  if (Width != 0 && Count > Width) Count = Width;
  for (UINTN Index = 0; Index < Count; Index++) Out[Index] = Reversed[Count - 1 - Index];
  Out[Count] = 0;
  return Count;
}

// Formats Format with the argument words of Args into Buffer, BufferSize
// bytes (BufferSize / 2 characters), always from Buffer's first character.
// Text beyond the room is cut; the result is terminated whenever the buffer
// holds at least one character. Returns the characters written including
// the terminator; a buffer below one character is left untouched and gives 0.
UINTN FormatVa(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, VA_LIST Args) {
  Output Out = {Buffer, BufferSize, BufferSize / 2, 0};
  if (Out.Capacity == 0) return 0;

  while (*Format != 0 && Out.HasRoom()) {
    if (*Format != u'%') {
      // A line feed of the format becomes carriage return and line feed
      // when both fit; at the very end of the room the line feed alone.
      if (*Format == u'\n' && Out.Index + 2 < Out.Capacity) Out.Put(u'\r');
      Out.Put(*Format++);
      continue;
    }

    // Flags and width, up to the directive letter.
    UINTN Flags = 0;
    UINTN Width = 0;
    Format++;
    for (;; Format++) {
      CHAR16 Character = *Format;
      if (Character == u'-') {
        Flags |= FORMAT_LEFT_JUSTIFY;
      } else if (Character == u'+') {
        Flags |= FORMAT_PLUS;
      } else if (Character == u' ') {
        Flags |= FORMAT_BLANK;
      } else if (Character == u',') {
        Flags |= FORMAT_COMMA;
      } else if (Character == u'l' || Character == u'L') {
        Flags |= FORMAT_LONG;
      } else if (Character == u'*') {
        Width = VaArg32(&Args);
      } else if (Character >= u'0' && Character <= u'9') {
        if (Character == u'0') Flags |= FORMAT_ZERO_PAD;
        Width = 0;
        for (; *Format >= u'0' && *Format <= u'9'; Format++) {
          if (Width < kMaxWidth) Width = Width * 10 + (UINTN)(*Format - u'0');
        }
        Format--;  // the loop's step moves onto the character after the run
      } else {
        break;
      }
    }

    // A format that ends inside a directive: the '%' and its flags are
    // dropped, and nothing past the terminator is read.
    if (*Format == 0) break;

    CHAR16 Scratch[kNumberScratch];
    bool Long = (Flags & FORMAT_LONG) != 0;
    switch (*Format) {
      case u'%':
        Out.Put(u'%');
        break;
      case u's':
      case u'S': {
        const CHAR16 *Text = (const CHAR16 *)(UINTN)VaArg32(&Args);
        PutString(Out, Text != NULL ? Text : kNullString, Width);
        break;
      }
      case u'a': {
        const CHAR8 *Text = (const CHAR8 *)(UINTN)VaArg32(&Args);
        PutString(Out, Text != NULL ? Text : kNullAscii, Width);
        break;
      }
      case u'c':
        Out.Put((CHAR16)VaArg32(&Args));
        break;
      case u'X':
        Flags |= FORMAT_ZERO_PAD;
        Width = 16;
        [[fallthrough]];
      case u'x': {
        UINT64 Value = Long ? VaArg64(&Args) : (UINT64)VaArg32(&Args);
        FormatHexNumber(Scratch, Value, Flags, Width);
        Out.PutText(Scratch);
        break;
      }
      case u'd': {
        // A 32-bit argument is zero-extended: only a 64-bit one can be
        // negative.
        INT64 Value = Long ? (INT64)VaArg64(&Args) : (INT64)(UINT64)VaArg32(&Args);
        FormatDecimalNumber(Scratch, Value, Flags, Width);
        Out.PutText(Scratch);
        break;
      }
      case u'g':
        PutGuid(Out, (const EFI_GUID *)(UINTN)VaArg32(&Args));
        break;
      case u't':
        PutTime(Out, (const EFI_TIME *)(UINTN)VaArg32(&Args));
        break;
      case u'r':
        PutStatus(Out, (EFI_STATUS)VaArg32(&Args));
        break;
      default:
        // No directive: the character itself; '%' and flags are dropped.
        Out.Put(*Format);
        break;
    }
    Format++;
  }

  Buffer[Out.Index] = 0;
  return Out.Index + 1;
}

// FormatVa with the arguments that follow Format.
UINTN FormatToBuffer(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = FormatVa(Buffer, BufferSize, Format, Args);
  VA_END(Args);
  return Count;
}

// Formats into a 640-byte buffer (at most 319 characters) and writes the
// text to the console output device with one OutputString call when there
// is one. Returns FormatVa's count either way.
UINTN ConsolePrint(const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = PrintTo(ConOutDevice(), Format, Args);
  VA_END(Args);
  return Count;
}

// ConsolePrint with an 8-bit format, widened byte for byte. A format longer
// than 320 characters prints nothing and gives 0.
UINTN ConsolePrintAscii(const CHAR8 *Format, ...) {
  CHAR16 WideFormat[kMaxAsciiFormat + 1];
  if (!WidenFormat(WideFormat, Format)) return 0;
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = PrintTo(ConOutDevice(), WideFormat, Args);
  VA_END(Args);
  return Count;
}

// Like ConsolePrintAscii, but to the standard error device, and with
// Prefix (when given) written first in red, the attribute then set to
// white. A format longer than 320 characters prints nothing and gives 0.
UINTN ErrorPrintAscii(const CHAR16 *Prefix, const CHAR8 *Format, ...) {
  CHAR16 WideFormat[kMaxAsciiFormat + 1];
  if (!WidenFormat(WideFormat, Format)) return 0;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device = StdErrDevice();
  if (Prefix != NULL && Device != NULL) {
    Device->SetAttribute(Device, EFI_RED);
    Device->OutputString(Device, (CHAR16 *)Prefix);
    Device->SetAttribute(Device, EFI_WHITE);
  }
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = PrintTo(Device, WideFormat, Args);
  VA_END(Args);
  return Count;
}

}  // extern "C"
