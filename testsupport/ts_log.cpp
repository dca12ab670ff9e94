// The stand-in's log: every LogPrint call of a module and every message of
// the stand-in itself becomes one line, written to the console (which the
// firmware mirrors to the serial port) and kept in the log of this boot.
#include "testsupport.h"

extern "C" {

// Appends Length characters of Text and CR LF to the kept log.
// The log stops growing at its limit (TS_LOG_LIMIT_CHARS, set by the
// entry); lines beyond are counted as dropped.
static VOID TsKeepLine(const CHAR16 *Text, UINTN Length) {
  TextLogAppendLine(&gTsState.Log, Text, Length);
}

// Writes one line to the console with CR LF and into the kept log.
// Line holds the text in its first TS_LINE_CHARS characters, terminated, and
// has two characters more: trailing CR and LF of the text are dropped, and
// CR LF and the terminator go in place after it.
VOID TsEmitLine(CHAR16 *Line) {
  UINTN Length = 0;
  while (Length + 1 < TS_LINE_CHARS && Line[Length] != 0) Length++;
  while (Length > 0 && (Line[Length - 1] == u'\n' || Line[Length - 1] == u'\r')) Length--;
  TsKeepLine(Line, Length);
  Line[Length] = u'\r';
  Line[Length + 1] = u'\n';
  Line[Length + 2] = 0;
  if (gSystemTable != NULL && gSystemTable->ConOut != NULL) {
    gSystemTable->ConOut->OutputString(gSystemTable->ConOut, Line);
  }
}

// A message of the stand-in itself, formatted with the library's engine.
VOID EFIAPI TsLogLine(const CHAR16 *Format, ...) {
  CHAR16 Line[TS_LINE_CHARS + 2];  // the text, then TsEmitLine's CR LF
  VA_LIST Args;
  VA_START(Args, Format);
  FormatVa(Line, TS_LINE_CHARS * sizeof(CHAR16), Format, Args);
  VA_END(Args);
  TsEmitLine(Line);
}

// Returns the name of a level tag: TXT1, TXT2 or TXT3, else "TXT?".
// The name is the tag's bytes reversed.
static const CHAR16 *TsLevelName(UINT32 LevelTag) {
  switch (LevelTag) {
    case TXT1: return u"TXT1";
    case TXT2: return u"TXT2";
    case TXT3: return u"TXT3";
    default: return u"TXT?";
  }
}

// LogPrint slot: formats the module's text and writes it as one tagged line.
// The argument list is as the module passed it; the tag is the level and the
// controller's number: "[TXT2 #1] Mac address is ...". A controller the
// stand-in does not number is shown by its handle. The module's text is
// formatted right after the tag, in the line's own buffer and the room the
// tag leaves: the line is the one that text formatted on its own and joined
// to the tag would give, cut at the same place (a line feed at the very end
// of the room comes out alone instead of as CR LF, and the line's trailing
// CR and LF are dropped either way).
VOID EFIAPI TsLogPrint(EFI_HANDLE Controller, UINT32 LevelTag, CHAR16 *Format, VA_LIST Args) {
  CHAR16 Line[TS_LINE_CHARS + 2];  // the text, then TsEmitLine's CR LF
  if (Format == NULL) return;
  UINT32 Number = TsControllerNumber(Controller);
  UINTN Tag;
  if (Number != 0) {
    Tag = FormatToBuffer(Line, TS_LINE_CHARS * sizeof(CHAR16), u"[%s #%d] ",
                         TsLevelName(LevelTag), Number);
  } else {
    Tag = FormatToBuffer(Line, TS_LINE_CHARS * sizeof(CHAR16), u"[%s %08" UINTN_FLAG "x] ",
                         TsLevelName(LevelTag), (UINTN)Controller);
  }
  Tag--;  // the count includes the terminator, which the text replaces
  FormatVa(Line + Tag, (TS_LINE_CHARS - Tag) * sizeof(CHAR16), Format, Args);
  if (LevelTag != TXT1 && LevelTag != TXT2 && LevelTag != TXT3) {
    TsLogLine(u"TS: unknown level tag 0x%08x", LevelTag);
  }
  TsEmitLine(Line);
}

}  // extern "C"
