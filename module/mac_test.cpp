// MAC address verification test: reads the controller's "mac-address"
// property back through the property protocol on the controller handle and
// fails when the address is missing, all ones or all zeros.
#include "efilib.h"
#include "module.h"
#include "support.h"

#define VALUE_CHARS 64u
// Six two-digit bytes and five separators.
#define MAC_TEXT_LENGTH 17u

// Answers whether Text is six two-digit bytes, each equal to Digit twice,
// joined by one separator ('-' or ':') used throughout, in either letter
// case: the stored form ("ff:ff:..." as the test-support driver's formatter
// writes it) and the hyphenated form both count.
static BOOLEAN IsUniformAddress(const CHAR16 *Text, CHAR16 Digit) {
  if (WideLength(Text) != MAC_TEXT_LENGTH) {
    return FALSE;
  }
  CHAR16 Separator = Text[2];
  if (Separator != u'-' && Separator != u':') {
    return FALSE;
  }
  // Every third character (the third of each byte) is the separator, the
  // two before it a digit of the byte.
  UINTN Place = 0;
  for (UINTN Index = 0; Index < MAC_TEXT_LENGTH; Index++) {
    CHAR16 Character = Text[Index];
    if (Place == 2) {
      if (Character != Separator) return FALSE;
      Place = 0;
      continue;
    }
    // Lower-case a letter; digits are unaffected.
    if (Character >= u'A' && Character <= u'F') {
      Character = (CHAR16)(Character - u'A' + u'a');
    }
    if (Character != Digit) return FALSE;
    Place++;
  }
  return TRUE;
}

extern "C" {

// Test 1, "MAC Address Verification Test", on the controller of Context.
// Returns 0x40000002 for a failing property read and for a missing,
// all-ones or all-zeros address, the property read's status otherwise;
// the status of OpenProtocol, unreported, when the controller has no
// property protocol.
UINT32 EFIAPI MacAddressTest(TEST_CONTEXT *Context) {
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

  UINT32 Result = TEST_ERROR_GET_MAC;
  if (EFI_ERROR(Status)) {
    LogPrintAscii(Controller, TXT1, "GetPropertyValueByName for mac-address returns error = %d\n",
                  Status);
  } else {
    LogPrintAscii(Controller, TXT2, "Mac address is %s\n", Value);
    // What is wrong with the address, if anything; one line either way.
    if (WideCompare(Value, u"?") == 0) {
      LogPrintAscii(Controller, TXT1, "Couldn't get Mac address\n");
    } else if (IsUniformAddress(Value, u'f')) {
      LogPrintAscii(Controller, TXT1, "Mac address is all FFs\n");
    } else if (IsUniformAddress(Value, u'0')) {
      LogPrintAscii(Controller, TXT1, "Mac address is all 00s\n");
    } else {
      Result = Status;
      LogPrintAscii(Controller, TXT2, "Mac address verification test completed successfully\n");
    }
  }

  ReportResult(Controller, TEST_ID_MAC_ADDRESS, Result);
  return Result;
}

}  // extern "C"
