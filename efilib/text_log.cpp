// A growing text of CR LF separated lines in boot-services pool, for the
// boot applications and drivers that keep what they printed (the runner's
// transcript, the test-support driver's log).
#include "efilib.h"

extern "C" {

// Appends Length characters of Text and CR LF to Log, growing it in pool by
// doubling (first block 4096 characters) up to Log->Limit characters (0 for
// no limit). Returns FALSE, and counts the line in Dropped, when the limit
// or the pool leaves no room; the text kept so far stays as it was.
BOOLEAN TextLogAppendLine(TEXT_LOG *Log, const CHAR16 *Text, UINTN Length) {
  // The most characters a block can hold with its byte size still a UINTN.
  const UINTN MaxChars = ~(UINTN)0 / sizeof(CHAR16);
  // CR, LF and the terminator; measured so that the sum cannot wrap.
  if (Length > MaxChars - 3 || Log->Length > MaxChars - 3 - Length) {
    Log->Dropped++;
    return FALSE;
  }
  UINTN Needed = Log->Length + Length + 3;
  if (Log->Ring && Log->Limit != 0 && Needed > Log->Limit && Length + 3 <= Log->Limit) {
    // The oldest lines go, whole, until the new one fits.
    UINTN Cut = 0;
    while (Cut < Log->Length && Log->Length - Cut + Length + 3 > Log->Limit) {
      while (Cut < Log->Length && Log->Text[Cut] != u'\n') Cut++;
      if (Cut < Log->Length) Cut++;
      Log->Dropped++;
    }
    ByteCopy(Log->Text, Log->Text + Cut, (Log->Length - Cut + 1) * sizeof(CHAR16));
    Log->Length -= Cut;
    Needed = Log->Length + Length + 3;
  }
  if (Log->Limit != 0 && Needed > Log->Limit) {
    Log->Dropped++;
    return FALSE;
  }
  if (Needed > Log->Capacity) {
    UINTN Capacity = Log->Capacity == 0 ? 4096 : Log->Capacity;
    // A ring takes its whole room at once: it never grows afterwards.
    if (Log->Ring && Log->Limit != 0) Capacity = Log->Limit;
    // Doubling stops before the block's byte size would wrap; from there the
    // block takes exactly what is needed, which the check above bounded.
    while (Capacity < Needed) Capacity = Capacity > MaxChars / 2 ? Needed : Capacity * 2;
    if (Log->Limit != 0 && Capacity > Log->Limit) Capacity = Log->Limit;
    CHAR16 *Grown = (CHAR16 *)BootPoolRealloc(Log->Text, Log->Capacity * sizeof(CHAR16),
                                              Capacity * sizeof(CHAR16));
    if (Grown == NULL) {
      Log->Dropped++;
      return FALSE;
    }
    Log->Text = Grown;
    Log->Capacity = Capacity;
  }
  ByteCopy(Log->Text + Log->Length, Text, Length * sizeof(CHAR16));
  Log->Length += Length;
  Log->Text[Log->Length++] = u'\r';
  Log->Text[Log->Length++] = u'\n';
  Log->Text[Log->Length] = 0;
  return TRUE;
}

// Frees the log's text and empties it; its limit stays.
VOID TextLogFree(TEXT_LOG *Log) {
  if (Log->Text != NULL) PoolFree(Log->Text);
  Log->Text = NULL;
  Log->Length = 0;
  Log->Capacity = 0;
}

}  // extern "C"
