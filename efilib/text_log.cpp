// A growing text of CR LF separated lines in boot-services pool, for the
// boot applications and drivers that keep what they printed (the runner's
// transcript, the test-support driver's log).
#include "efilib.h"

extern "C" {

// The most characters a block can hold with its byte size still a UINTN.
static const UINTN kMaxLogChars = ~(UINTN)0 / sizeof(CHAR16);

// Drops a ring log's oldest lines until the new line fits; returns the room it needs.
// Lines go whole, each counted in Dropped, until a line of Length
// characters with CR, LF and the terminator fits Log->Limit. The result is
// the characters the log then needs for that line.
static UINTN TextLogEvict(TEXT_LOG *Log, UINTN Length) {
  UINTN Cut = 0;
  while (Cut < Log->Length && Log->Length - Cut + Length + 3 > Log->Limit) {
    while (Cut < Log->Length && Log->Text[Cut] != u'\n') Cut++;
    if (Cut < Log->Length) Cut++;
    Log->Dropped++;
  }
  ByteCopy(Log->Text, Log->Text + Cut, (Log->Length - Cut + 1) * sizeof(CHAR16));
  Log->Length -= Cut;
  return Log->Length + Length + 3;
}

// Grows Log's pool block to hold Needed characters. Returns FALSE when pool is out.
// At most Log->Limit when there is one, by doubling from 4096 characters.
// On FALSE the block stays as it was.
static BOOLEAN TextLogGrow(TEXT_LOG *Log, UINTN Needed) {
  UINTN Capacity = Log->Capacity == 0 ? 4096 : Log->Capacity;
  // A ring takes its whole room at once: it never grows afterwards.
  if (Log->Ring && Log->Limit != 0) Capacity = Log->Limit;
  // Doubling stops before the block's byte size would wrap; from there the
  // block takes exactly what is needed, which the caller has bounded.
  while (Capacity < Needed) Capacity = Capacity > kMaxLogChars / 2 ? Needed : Capacity * 2;
  if (Log->Limit != 0 && Capacity > Log->Limit) Capacity = Log->Limit;
  CHAR16 *Grown = (CHAR16 *)BootPoolRealloc(Log->Text, Log->Capacity * sizeof(CHAR16),
                                            Capacity * sizeof(CHAR16));
  if (Grown == NULL) return FALSE;
  Log->Text = Grown;
  Log->Capacity = Capacity;
  return TRUE;
}

// Appends Length characters of Text and CR LF to Log. Returns FALSE when no room.
// The log grows in pool by doubling (first block 4096 characters) up to
// Log->Limit characters (0 for no limit). When the limit or the pool leaves
// no room the line is counted in Dropped and the text kept so far stays as
// it was.
BOOLEAN TextLogAppendLine(TEXT_LOG *Log, const CHAR16 *Text, UINTN Length) {
  // CR, LF and the terminator; measured so that the sum cannot wrap.
  if (Length > kMaxLogChars - 3 || Log->Length > kMaxLogChars - 3 - Length) {
    Log->Dropped++;
    return FALSE;
  }
  UINTN Needed = Log->Length + Length + 3;
  if (Log->Ring && Log->Limit != 0 && Needed > Log->Limit && Length + 3 <= Log->Limit) {
    Needed = TextLogEvict(Log, Length);
  }
  if ((Log->Limit != 0 && Needed > Log->Limit) ||
      (Needed > Log->Capacity && !TextLogGrow(Log, Needed))) {
    Log->Dropped++;
    return FALSE;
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
