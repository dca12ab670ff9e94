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
// Trailing CR and LF of Text are dropped first.
VOID TsEmitLine(const CHAR16 *Text) {
  CHAR16 Line[TS_LINE_CHARS + 2];
  UINTN Length = 0;
  while (Length < TS_LINE_CHARS && Text[Length] != 0) {
    Line[Length] = Text[Length];
    Length++;
  }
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
  CHAR16 Text[TS_LINE_CHARS];
  VA_LIST Args;
  VA_START(Args, Format);
  FormatVa(Text, sizeof(Text), Format, Args);
  VA_END(Args);
  TsEmitLine(Text);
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
// stand-in does not number is shown by its handle.
VOID EFIAPI TsLogPrint(EFI_HANDLE Controller, UINT32 LevelTag, CHAR16 *Format, VA_LIST Args) {
  CHAR16 Text[TS_LINE_CHARS];
  CHAR16 Line[TS_LINE_CHARS];
  if (Format == NULL) return;
  FormatVa(Text, sizeof(Text), Format, Args);
  UINT32 Number = TsControllerNumber(Controller);
  if (Number != 0) {
    FormatToBuffer(Line, sizeof(Line), u"[%s #%d] %s", TsLevelName(LevelTag), Number, Text);
  } else {
#if defined(EFI_ARCH_X64)
    FormatToBuffer(Line, sizeof(Line), u"[%s %08lx] %s", TsLevelName(LevelTag), (UINTN)Controller,
                   Text);
#else
    FormatToBuffer(Line, sizeof(Line), u"[%s %08x] %s", TsLevelName(LevelTag), (UINT32)(UINTN)Controller,
                   Text);
#endif
  }
  if (LevelTag != TXT1 && LevelTag != TXT2 && LevelTag != TXT3) {
    TsLogLine(u"TS: unknown level tag 0x%08x", LevelTag);
  }
  TsEmitLine(Line);
}

}  // extern "C"
