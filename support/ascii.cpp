// 8-bit text operations used next to the test-support forwarders:
// conversions to and from wide text and the usual scans of 8-bit strings.
#include "efilib.h"
#include "support.h"

extern "C" {

// Widens Source into Destination, which holds Size characters including the
// terminator: at most Size - 1 characters are copied, each byte widened with
// its sign, then a terminator is written. A Size of 0 writes nothing.
// Returns Destination.
CHAR16 *AsciiToWide(const CHAR8 *Source, CHAR16 *Destination, UINT32 Size) {
  if (Size == 0) return Destination;
  UINT32 Index = 0;
  while (Index < Size - 1 && Source[Index] != 0) {
    Destination[Index] = (CHAR16)(INT16)(INT8)Source[Index];
    Index++;
  }
  Destination[Index] = 0;
  return Destination;
}

// Narrows Source into Destination, which holds Size bytes including the
// terminator, keeping the low 8 bits of each character: at most Size - 1
// characters, then a terminator. A Size of 0 writes nothing. Returns
// Destination.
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

// Returns the number of bytes of String before its terminator: the
// library's AsciiLength under the name the test-support calls use.
UINTN AsciiStrLen(const CHAR8 *String) { return AsciiLength(String); }

// Returns the last occurrence of Character in String; for the character 0
// that is the terminator. NULL when Character does not occur.
CHAR8 *AsciiStrRChr(const CHAR8 *String, CHAR8 Character) {
  const CHAR8 *Last = NULL;
  for (const CHAR8 *At = String;; At++) {
    if (*At == Character) Last = At;
    if (*At == 0) break;
  }
  return (CHAR8 *)Last;
}

// Returns the first position in String where Pattern occurs; String itself
// for a NULL or empty Pattern; NULL when Pattern does not occur.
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

// Appends Source, with its terminator, to the text in Destination. The
// caller guarantees the room. Returns Destination.
CHAR8 *AsciiStrCat(CHAR8 *Destination, const CHAR8 *Source) {
  CHAR8 *End = Destination + AsciiStrLen(Destination);
  UINTN Index = 0;
  do {
    End[Index] = Source[Index];
  } while (Source[Index++] != 0);
  return Destination;
}

// Compares two texts byte by byte. Returns the difference of the first
// differing bytes, each taken as a signed character; 0 when equal.
INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second) {
  UINTN Index = 0;
  while (First[Index] != 0 && First[Index] == Second[Index]) Index++;
  return (INTN)(INT8)First[Index] - (INTN)(INT8)Second[Index];
}

}  // extern "C"
