// Wide and 8-bit string primitives, GUID equality and conversions between
// bytes and hexadecimal text. Nothing here allocates, calls the firmware or
// touches a global: every operation works on the caller's memory, and only
// the two hexadecimal-text conversions check a caller-given size.
#include "efilib.h"

namespace {

// Largest value a UINTN holds; used to keep size arithmetic from wrapping.
constexpr UINTN kMaxUintn = ~(UINTN)0;

const CHAR16 kHexDigits[] = u"0123456789ABCDEF";

}  // namespace

extern "C" {

// Counts the characters of a wide string before its terminator.
UINTN WideLength(const CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) Length++;
  return Length;
}

// Size in bytes of a wide string including its terminator:
// (WideLength + 1) x 2. An empty string has size 2.
UINTN WideSize(const CHAR16 *String) {
  return (WideLength(String) + 1) * sizeof(CHAR16);
}

// Copies Source, with its terminator, to Destination. Destination must have
// room; nothing is checked.
VOID WideCopy(CHAR16 *Destination, const CHAR16 *Source) {
  while (*Source != 0) *Destination++ = *Source++;
  *Destination = 0;
}

// Copies Source, with its terminator, over Destination's terminator.
// Destination must have room for both; nothing is checked.
VOID WideAppend(CHAR16 *Destination, const CHAR16 *Source) {
  WideCopy(Destination + WideLength(Destination), Source);
}

// Compares two wide strings. Returns 0 when equal, else the difference of
// the first differing characters taken as unsigned 16-bit values, so a
// proper prefix of Second compares negative and a longer First positive.
INTN WideCompare(const CHAR16 *First, const CHAR16 *Second) {
  while (*First != 0 && *First == *Second) {
    First++;
    Second++;
  }
  return (INTN)(UINT16)*First - (INTN)(UINT16)*Second;
}

// Removes the leading and trailing runs of Character from String in place.
// A string made only of Character becomes empty; an empty string is left
// alone.
VOID WideTrim(CHAR16 *String, CHAR16 Character) {
  if (String[0] == 0) return;

  UINTN Start = 0;
  while (String[Start] != 0 && String[Start] == Character) Start++;
  if (Start != 0) {
    // Move the rest, terminator included, to the front.
    UINTN To = 0;
    do {
      String[To] = String[Start + To];
    } while (String[To++] != 0);
  }

  // Cut after the last character that is not Character.
  UINTN End = WideLength(String);
  while (End != 0 && String[End - 1] == Character) End--;
  String[End] = 0;
}

// Counts the bytes of an 8-bit string before its terminator.
UINTN AsciiLength(const CHAR8 *String) {
  UINTN Length = 0;
  while (String[Length] != '\0') Length++;
  return Length;
}

// Copies Source, with its terminator, to Destination and returns the
// position just after the terminator written (Destination + 1 for an empty
// Source). Destination must have room; nothing is checked.
CHAR8 *AsciiCopy(CHAR8 *Destination, const CHAR8 *Source) {
  while ((*Destination++ = *Source++) != '\0') {
  }
  return Destination;
}

// TRUE when the two GUIDs are equal, compared as four 32-bit words. Gives
// no ordering.
BOOLEAN GuidsEqual(const EFI_GUID *First, const EFI_GUID *Second) {
  const UINT32 *A = (const UINT32 *)(const VOID *)First;
  const UINT32 *B = (const UINT32 *)(const VOID *)Second;
  return A[0] == B[0] && A[1] == B[1] && A[2] == B[2] && A[3] == B[3];
}

// Reads one hexadecimal digit (0-9, A-F, a-f). On success stores its value
// (0-15) through Value and returns TRUE; any other character returns FALSE
// and stores nothing.
BOOLEAN HexCharToNibble(UINT8 *Value, CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') {
    *Value = (UINT8)(Character - u'0');
  } else if (Character >= u'A' && Character <= u'F') {
    *Value = (UINT8)(Character - u'A' + 10);
  } else if (Character >= u'a' && Character <= u'f') {
    *Value = (UINT8)(Character - u'a' + 10);
  } else {
    return FALSE;
  }
  return TRUE;
}

// Returns the upper-case hexadecimal digit of Value's low four bits.
CHAR16 NibbleToHexChar(UINT8 Value) {
  return kHexDigits[Value & 0x0F];
}

// Renders ByteCount bytes as one hexadecimal number whose least significant
// byte is Bytes[0]: the last byte first, two upper-case digits each.
// TextLength is the room in characters (terminator included) on entry and
// the characters needed (2 x ByteCount + 1) on return. EFI_BUFFER_TOO_SMALL,
// with nothing written, when the text does not fit; else EFI_SUCCESS.
EFI_STATUS BytesToHexText(CHAR16 *Text, UINTN *TextLength, UINT8 *Bytes, UINTN ByteCount) {
  // A count whose text length does not fit a UINTN can never fit a buffer;
  // without this check the size computation would wrap to a small value.
  if (ByteCount > (kMaxUintn - 1) / 2) {
    *TextLength = kMaxUintn;
    return EFI_BUFFER_TOO_SMALL;
  }
  UINTN Needed = 2 * ByteCount + 1;
  if (*TextLength < Needed) {
    *TextLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }

  UINTN Out = 0;
  for (UINTN Index = ByteCount; Index != 0; Index--) {
    UINT8 Byte = Bytes[Index - 1];
    Text[Out++] = NibbleToHexChar((UINT8)(Byte >> 4));
    Text[Out++] = NibbleToHexChar(Byte);
  }
  Text[Out] = 0;
  *TextLength = Needed;
  return EFI_SUCCESS;
}

// Reads the run of hexadecimal digits at the start of Text as one number and
// stores it least significant byte first in Bytes; an odd digit count leaves
// the high nibble of the last byte 0. ByteLength is the room in bytes on
// entry and the bytes needed ((digits + 1) / 2) on return. When there is no
// room: EFI_BUFFER_TOO_SMALL, Bytes and DigitsUsed untouched. Otherwise
// EFI_SUCCESS, and DigitsUsed (when not NULL) receives the digits consumed
// (0 when Text starts with no digit).
EFI_STATUS HexTextToBytes(UINT8 *Bytes, UINTN *ByteLength, CHAR16 *Text, UINTN *DigitsUsed) {
  UINT8 Nibble;
  UINTN Digits = 0;
  while (HexCharToNibble(&Nibble, Text[Digits])) Digits++;

  // (Digits + 1) / 2, written so that the sum cannot wrap.
  UINTN Needed = (Digits >> 1) + (Digits & 1);
  if (Needed > *ByteLength) {
    *ByteLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }

  *ByteLength = Needed;
  // Walk the digits from the last one: it is the low nibble of Bytes[0].
  for (UINTN Index = 0; Index < Digits; Index++) {
    HexCharToNibble(&Nibble, Text[Digits - 1 - Index]);
    UINT8 *Byte = &Bytes[Index >> 1];
    if ((Index & 1) == 0) {
      *Byte = Nibble;
    } else {
      *Byte = (UINT8)(*Byte | (Nibble << 4));
    }
  }
  if (DigitsUsed != NULL) *DigitsUsed = Digits;
  return EFI_SUCCESS;
}

}  // extern "C"
