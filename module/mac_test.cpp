// MAC address verification test: reads the controller's "mac-address"
// property back through the property protocol on the controller handle and
// fails when the address is missing, not six hexadecimal pairs, all ones or
// all zeros.
#include "efilib.h"
#include "module.h"
#include "support.h"

#define VALUE_CHARS 64u
// Six two-digit bytes and five separators.
#define MAC_TEXT_LENGTH 17u

// Parses Text as a MAC address. Returns TRUE for a well-formed one.
// Well-formed is six two-digit hexadecimal bytes, in either letter case,
// joined by one separator used throughout: ':' as the module stores the
// address or '-' as in the hyphenated form. On TRUE, *AllBits holds the AND
// of the twelve digits' values (0xF only for all ones) and *AnyBits their OR
// (0 only for all zeros).
static BOOLEAN ReadAddress(const CHAR16 *Text, UINT8 *AllBits, UINT8 *AnyBits) {
  if (WideLength(Text) != MAC_TEXT_LENGTH) {
    return FALSE;
  }
  CHAR16 Separator = Text[2];
  if (Separator != u'-' && Separator != u':') {
    return FALSE;
  }
  UINT8 All = 0x0F;
  UINT8 Any = 0;
  // Every third character (the third of each byte) is the separator, the
  // two before it a digit each.
  for (UINTN Index = 0; Index < MAC_TEXT_LENGTH; Index++) {
    if (Index % 3 == 2) {
      if (Text[Index] != Separator) return FALSE;
    } else {
      UINT8 Digit;
      if (!HexCharToNibble(&Digit, Text[Index])) return FALSE;
      All &= Digit;
      Any |= Digit;
    }
  }
  *AllBits = All;
  *AnyBits = Any;
  return TRUE;
}

extern "C" {

// Test 1, "MAC Address Verification Test", on the controller of Context.
// Returns 0x40000002 for a failing property read and for a missing,
// malformed, all-ones or all-zeros address, the property read's status
// otherwise; the status of OpenProtocol, unreported, when the controller
// has no property protocol.
UINTN EFIAPI MacAddressTest(TEST_CONTEXT *Context) {
  if (Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Controller = Context->ControllerHandle;

  TEST_PROPERTY_PROTOCOL *Properties = NULL;
  EFI_STATUS Status =
      gBootServices->OpenProtocol(Controller, &gTestPropertyProtocolGuid, (VOID **)&Properties,
                                  NULL, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Nothing to call through: treated like a missing protocol.
  if (Properties == NULL || Properties->GetPropertyValueByName == NULL) {
    return EFI_UNSUPPORTED;
  }

  CHAR16 Value[VALUE_CHARS];
  Value[0] = 0;
  Status = Properties->GetPropertyValueByName(Properties, (CHAR16 *)u"mac-address", Value,
                                              VALUE_CHARS);
  // The store is an outside component: whatever it left, the value read
  // below ends inside the buffer.
  Value[VALUE_CHARS - 1] = 0;

  // A result code, or the read's status of full width.
  UINTN Result = TEST_ERROR_GET_MAC;
  if (EFI_ERROR(Status)) {
    LogPrintAscii(Controller, TXT1,
                  "GetPropertyValueByName for mac-address returns error = %" UINTN_FLAG "d\n",
                  Status);
  } else {
    LogPrintAscii(Controller, TXT2, "Mac address is %s\n", Value);
    // What is wrong with the address, if anything; one line either way.
    UINT8 AllBits = 0;
    UINT8 AnyBits = 0;
    if (WideCompare(Value, u"?") == 0) {
      LogPrintAscii(Controller, TXT1, "Couldn't get Mac address\n");
    } else if (!ReadAddress(Value, &AllBits, &AnyBits)) {
      LogPrintAscii(Controller, TXT1, "Mac address is not six hexadecimal pairs\n");
    } else if (AllBits == 0x0F) {
      LogPrintAscii(Controller, TXT1, "Mac address is all FFs\n");
    } else if (AnyBits == 0) {
      LogPrintAscii(Controller, TXT1, "Mac address is all 00s\n");
    } else {
      Result = Status;
      LogPrintAscii(Controller, TXT2, "Mac address verification test completed successfully\n");
    }
  }

  // What is reported is a result code or a success status: 32 bits hold it.
  ReportResult(Controller, TEST_ID_MAC_ADDRESS, (UINT32)Result);
  return Result;
}

}  // extern "C"
