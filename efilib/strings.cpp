// Wide and 8-bit string primitives, conversions between 8-bit and wide text,
// GUID equality and conversions between bytes and hexadecimal text. Nothing here allocates, calls the firmware or
// touches a global: every operation works on the caller's memory, and only
// the two hexadecimal-text conversions check a caller-given size.
#include "efilib.h"

namespace {

// Largest value a UINTN holds; used to keep size arithmetic from wrapping.
constexpr UINTN kMaxUintn = ~(UINTN)0;

}  // namespace

extern "C" {

const CHAR8 gHexDigits[17] = "0123456789ABCDEF";

// Counts the characters of a wide string before its terminator.
UINTN WideLength(const CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) Length++;
  return Length;
}

// Returns a wide string's size in bytes with its terminator: (WideLength + 1) x 2.
// An empty string has size 2.
UINTN WideSize(const CHAR16 *String) {
  return (WideLength(String) + 1) * sizeof(CHAR16);
}

// Copies Source, with its terminator, to Destination.
// Destination must have room; nothing is checked.
VOID WideCopy(CHAR16 *Destination, const CHAR16 *Source) {
  while (*Source != 0) *Destination++ = *Source++;
  *Destination = 0;
}

// Copies Source, with its terminator, over Destination's terminator.
// Destination must have room for both; nothing is checked.
VOID WideAppend(CHAR16 *Destination, const CHAR16 *Source) {
  WideCopy(Destination + WideLength(Destination), Source);
}

// Compares two wide strings; returns 0 when equal, else the first difference.
// The difference is that of the first differing characters taken as unsigned
// 16-bit values, so a proper prefix of Second compares negative and a longer
// First positive.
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

// Copies Source with its terminator to Destination; returns the position after it.
// Destination + 1 for an empty Source. Destination must have room; nothing
// is checked.
CHAR8 *AsciiCopy(CHAR8 *Destination, const CHAR8 *Source) {
  while ((*Destination++ = *Source++) != '\0') {
  }
  return Destination;
}

// TRUE when the two GUIDs are equal, compared as four 32-bit words.
// Gives no ordering.
BOOLEAN GuidsEqual(const EFI_GUID *First, const EFI_GUID *Second) {
  const UINT32 *A = (const UINT32 *)(const VOID *)First;
  const UINT32 *B = (const UINT32 *)(const VOID *)Second;
  return A[0] == B[0] && A[1] == B[1] && A[2] == B[2] && A[3] == B[3];
}

// Reads one hexadecimal digit into *Value (0-15). Returns FALSE for a non-digit.
// Digits are 0-9, A-F and a-f; any other character stores nothing.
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
  return (CHAR16)gHexDigits[Value & 0x0F];
}

// Renders Bytes as one hexadecimal number into Text; returns the status.
// ByteCount bytes, least significant at Bytes[0]: the last byte first, two
// upper-case digits each. TextLength is the room in characters (terminator
// included) on entry and the characters needed (2 x ByteCount + 1) on
// return. EFI_BUFFER_TOO_SMALL, with nothing written, when the text does not
// fit; else EFI_SUCCESS.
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

// Reads Text's leading hex digits into Bytes, least significant first; returns the status.
// The run of digits is one number; an odd digit count leaves the high nibble
// of the last byte 0. ByteLength is the room in bytes on entry and the bytes
// needed ((digits + 1) / 2) on return. When there is no room:
// EFI_BUFFER_TOO_SMALL, Bytes and DigitsUsed untouched. Otherwise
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

// ---- 8-bit text next to the test-support calls -------------------------------

// Widens Source into Destination, terminated. Returns Destination.
// Destination holds Size characters including the terminator: at most
// Size - 1 characters are copied, each byte widened with its sign, then a
// terminator is written. A Size of 0 writes nothing.
CHAR16 *AsciiToWide(const CHAR8 *Source, CHAR16 *Destination, UINT32 Size) {
  if (Size == 0) return Destination;
  UINT32 Index = 0;
  while (Index < Size - 1 && Source[Index] != 0) {
    Destination[Index] = AsciiCharToWideSigned(Source[Index]);
    Index++;
  }
  Destination[Index] = 0;
  return Destination;
}

// Narrows Source into Destination, terminated. Returns Destination.
// Destination holds Size bytes including the terminator; the low 8 bits of
// each character are kept: at most Size - 1 characters, then a terminator.
// A Size of 0 writes nothing. Destination may be Source itself: each byte is
// written only after the characters that held it were read.
CHAR8 *WideToAscii(const CHAR16 *Source, CHAR8 *Destination, UINT32 Size) {
  if (Size == 0) return Destination;
  UINT32 Index = 0;
  while (Index < Size - 1 && Source[Index] != 0) {
    Destination[Index] = (CHAR8)(Source[Index] & 0xFF);
    Index++;
  }
  Destination[Index] = 0;
  return Destination;
}

// Returns the number of bytes of String before its terminator.
// The library's AsciiLength under the name the test-support calls use.
UINTN AsciiStrLen(const CHAR8 *String) { return AsciiLength(String); }

// Returns the last occurrence of Character in String, or NULL.
// For the character 0 that is the terminator.
CHAR8 *AsciiStrRChr(const CHAR8 *String, CHAR8 Character) {
  const CHAR8 *Last = NULL;
  for (const CHAR8 *At = String;; At++) {
    if (*At == Character) Last = At;
    if (*At == 0) break;
  }
  return (CHAR8 *)Last;
}

// Returns the first position of Pattern in String, or NULL when it does not occur.
// String itself for a NULL or empty Pattern.
CHAR8 *AsciiStrStr(const CHAR8 *String, const CHAR8 *Pattern) {
  if (Pattern == NULL || Pattern[0] == 0) return (CHAR8 *)String;
  for (const CHAR8 *Start = String; *Start != 0; Start++) {
    UINTN Index = 0;
    // Stops at the end of either text: String's terminator never matches a
    // pattern byte, so the scan cannot run past String.
    while (Pattern[Index] != 0 && Start[Index] == Pattern[Index]) Index++;
    if (Pattern[Index] == 0) return (CHAR8 *)Start;
  }
  return NULL;
}

// Appends Source, with its terminator, to Destination's text. Returns Destination.
// The caller guarantees the room.
CHAR8 *AsciiStrCat(CHAR8 *Destination, const CHAR8 *Source) {
  CHAR8 *End = Destination + AsciiStrLen(Destination);
  UINTN Index = 0;
  do {
    End[Index] = Source[Index];
  } while (Source[Index++] != 0);
  return Destination;
}

// Compares two texts byte by byte; returns 0 when equal, else the first difference.
// The difference is that of the first differing bytes, each taken as a
// signed character.
INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second) {
  UINTN Index = 0;
  while (First[Index] != 0 && First[Index] == Second[Index]) Index++;
  return (INTN)(INT8)First[Index] - (INTN)(INT8)Second[Index];
}

}  // extern "C"
