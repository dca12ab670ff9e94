// MAC address discovery: finds the network interface that the firmware's
// network stack built on a controller, recognised by its device path text
// containing the controller's device path text, and takes the address from
// the MAC Address node of that interface's device path.
#include "efilib.h"
#include "module.h"
#include "support.h"

// Device path texts of at most this many characters, terminator included,
// are compared (255 characters and the terminator), as 8-bit text.
#define PATH_TEXT_CHARS 256u

// A MAC Address node holds the 32-byte address field after the header; only
// its first six bytes are the Ethernet address.
#define MAC_ADDRESS_BYTES 6u
#define MAC_NODE_MIN_LENGTH (DEVICE_PATH_HEADER_SIZE + MAC_ADDRESS_BYTES)
// The address text: six two-digit bytes joined by colons, and a terminator.
#define MAC_TEXT_SIZE (3u * MAC_ADDRESS_BYTES)

// Renders Path as 8-bit text. Returns TRUE when the whole text was delivered.
// The text is rendered into Wide (DEVICE_PATH_TEXT_CHARS characters) and
// delivered when it has fewer than PATH_TEXT_CHARS characters, then narrowed
// into Ascii (PATH_TEXT_CHARS bytes), which may be Wide itself; a stale text
// from an earlier path can never be mistaken for this one's (RenderDevicePath).
static BOOLEAN DevicePathAsciiText(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Wide,
                                   CHAR8 *Ascii) {
  if (!RenderDevicePath(Path, Wide, PATH_TEXT_CHARS)) {
    Ascii[0] = 0;
    return FALSE;
  }
  WideToAscii(Wide, Ascii, PATH_TEXT_CHARS);
  return TRUE;
}

// Writes the address of Path's last MAC Address node into MacText.
// MacText has TextSize bytes; every MAC node is written in turn, so the last
// one wins, and *Written then tells whether MacText holds that address. The
// walk is the library's bounded one (it stops at the end of the entire path,
// at a node shorter than its header and within 64 KiB). Paths without a MAC
// node leave both alone. The text is the module's own, never the test-support
// driver's formatter's, which is handed no buffer size.
static VOID FormatMacNodes(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR8 *MacText, UINTN TextSize,
                           BOOLEAN *Written) {
  for (NODE_WALK Walk = NodeWalkStart(Path); !NodeWalkAtEnd(&Walk); NodeWalkNext(&Walk)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeWalkNode(&Walk);
    // A node too short to hold six address bytes is not read as an address.
    if (NodeIs(Node, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP) &&
        NodeLength(Node) >= MAC_NODE_MIN_LENGTH) {
      *Written = AsciiHexPairs(MacText, TextSize, (const UINT8 *)Node + DEVICE_PATH_HEADER_SIZE,
                               MAC_ADDRESS_BYTES, ':');
    }
  }
}

extern "C" {

// Looks at one network interface: when its device path's text contains the
// controller's (ControllerText), the MAC nodes of that path are formatted into
// MacText and *Found is set. Returns the failing OpenProtocol status, after its
// log line, or EFI_SUCCESS (also for an interface of another controller or
// one whose text does not fit). WideText is the caller's work buffer.
static EFI_STATUS MatchInterface(EFI_HANDLE Controller, EFI_HANDLE Interface,
                                 const CHAR8 *ControllerText, CHAR16 *WideText, CHAR8 *MacText,
                                 BOOLEAN *Found) {
  VOID *Network = NULL;
  EFI_STATUS Status = gBootServices->OpenProtocol(Interface, &gEfiSimpleNetworkProtocolGuid,
                                                  &Network, NULL, NULL,
                                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    LogPrintAscii(Controller, TXT1,
                  "OpenProtocol for SimpleNetwork returns error : 0x%" UINTN_FLAG "x\n", Status);
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *InterfacePath = NULL;
  Status = gBootServices->OpenProtocol(Interface, &gEfiDevicePathProtocolGuid,
                                       (VOID **)&InterfacePath, NULL, Controller,
                                       EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    LogPrintAscii(Controller, TXT1,
                  "OpenProtocol for DevicePath returns error : 0x%" UINTN_FLAG "x\n", Status);
    return Status;
  }
  // An interface path whose text does not fit has no text to compare and
  // counts as no match; the next interface may still be the controller's.
  // Its 8-bit text is narrowed in place, over the wide one.
  CHAR8 *InterfaceText = (CHAR8 *)WideText;
  if (!DevicePathAsciiText(InterfacePath, WideText, InterfaceText)) return EFI_SUCCESS;
  if (AsciiStrStr(InterfaceText, ControllerText) == NULL) return EFI_SUCCESS;
  FormatMacNodes(InterfacePath, MacText, MAC_TEXT_SIZE, Found);
  return EFI_SUCCESS;
}

// Writes Controller's MAC address into MacText. Returns EFI_SUCCESS when it did.
// The text is six two-digit upper-case hexadecimal bytes joined by colons, in
// the caller's buffer of at least 18 bytes (MAC_TEXT_SIZE), of which no more
// are written. Otherwise returned is the failing call's status,
// EFI_UNSUPPORTED when no network interface exists, or EFI_NOT_FOUND when no
// interface of this controller carries an address.
EFI_STATUS GetMacAddressText(EFI_HANDLE Controller, CHAR8 *MacText) {
  if (MacText == NULL) return EFI_INVALID_PARAMETER;
  EFI_DEVICE_PATH_PROTOCOL *ControllerPath = NULL;
  EFI_STATUS Status = HandleInterface(Controller, &gEfiDevicePathProtocolGuid,
                                                    (VOID **)&ControllerPath);
  if (EFI_ERROR(Status)) {
    LogPrintAscii(Controller, TXT1, "HandleProtocol returns error = %" UINTN_FLAG "d\n", Status);
    return Status;
  }

  CHAR16 WideText[DEVICE_PATH_TEXT_CHARS];
  CHAR8 ControllerText[PATH_TEXT_CHARS];
  // Without a delivered, non-empty text of its own the controller cannot be
  // recognised in any interface path: an empty pattern would occur in every
  // text and claim the first interface of the platform.
  if (!DevicePathAsciiText(ControllerPath, WideText, ControllerText) || ControllerText[0] == 0) {
    return EFI_NOT_FOUND;
  }

  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  Status = gBootServices->LocateHandleBuffer(ByProtocol, &gEfiSimpleNetworkProtocolGuid, NULL,
                                             &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    LogPrintAscii(Controller, TXT1, "LocateHandleBuffer returns error = %" UINTN_FLAG "d\n",
                  Status);
    return Status;
  }

  BOOLEAN Found = FALSE;
  if (HandleCount == 0) Status = EFI_UNSUPPORTED;
  for (UINTN Index = 0; Index < HandleCount && !EFI_ERROR(Status); Index++) {
    Status = MatchInterface(Controller, Handles[Index], ControllerText, WideText, MacText, &Found);
  }

  // A search that ran to its end without writing an address must not look
  // like success: the caller would publish whatever the buffer held.
  if (!EFI_ERROR(Status) && !Found) Status = EFI_NOT_FOUND;
  if (Handles != NULL) PoolFree(Handles);
  return Status;
}

}  // extern "C"
