// Device path text: FormatDevicePath turns a device path into one line of
// wide text such as Acpi(PNP0A03,0)/Pci(1C|0), node by node through the
// formatters of gNodeTextTable, in a work buffer on the stack.
//
// Room. The work buffer holds 512 characters, but every piece of text is
// formatted against a budget of 512 bytes, half of it: a piece of the
// renderer's own ("/", "...") gets 512 minus the WideSize of the whole text,
// a piece of a node's text gets 512 minus the WideSize of that node's text so
// far. The walk gives up before a node once the text holds more than 239
// characters, so the text never exceeds 239 + 254 + 1 + 3 = 497 characters.
//
// Cost. The renderer follows the text, not the path: it keeps the length of
// the text so far instead of measuring it again, and it walks the caller's
// path only as far as the text goes, copying nothing and allocating nothing.
// A path of a thousand nodes costs what the nodes before the cut cost.
//
// Malformed nodes. A formatter reads no byte beyond its node's Length: a node
// too short for the fields its text needs is written as "?", like a node that
// has no row, and the strings inside a node stop at the node's end even
// without a terminator. The walk is the library's node walk (efilib.h), so
// it stays within 64 KiB and every node it hands over has a Length from 4
// to 65532.
#include "efilib.h"

#define WORK_TEXT_CHARACTERS DEVICE_PATH_TEXT_CHARS
#define TEXT_BUDGET 512      // bytes: the room every piece is measured against
#define ABORT_TEXT_SIZE 480  // WideSize above which no further node is rendered
#define NODE_TEXT_LARGEST 254  // characters of one node's text (TEXT_BUDGET / 2 - 1)

// Field offsets within the nodes, from the start of the node.
#define VENDOR_GUID 4
#define VENDOR_DATA 20
#define MAC_ADDRESS 4
#define MAC_IF_TYPE 36
#define UART_BAUD_RATE 8
#define UART_DATA_BITS 16
#define UART_PARITY 17
#define UART_STOP_BITS 18
#define HD_PARTITION 4
#define HD_SIGNATURE 24
#define HD_MBR_TYPE 40
#define HD_SIGNATURE_TYPE 41
#define BBS_DEVICE_TYPE 4
#define BBS_DESCRIPTION 8

// The operations and gNodeTextTable have C linkage by their declarations in
// efilib.h; the helpers here are file-local.

// The text FormatDevicePath returns for a NULL argument. Read-only.
static const CHAR16 kEmptyText[1] = {0};

// Vendor GUID whose nodes carry one data byte that is shown in the text.
static const EFI_GUID kUnknownDeviceVendorGuid = {
    0xCF31FAC5, 0xC24E, 0x11D2, {0x85, 0xF3, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};

// ---- Reading node fields ------------------------------------------------------
// Nodes are byte packed, so every field is read byte by byte (little-endian).

static const UINT8 *NodeBytes(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (const UINT8 *)Node;
}
static UINT32 ReadU8(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return NodeBytes(Node)[Offset];
}
static UINT32 ReadU16(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return ReadU8(Node, Offset) | (ReadU8(Node, Offset + 1) << 8);
}
static UINT32 ReadU32(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return ReadU16(Node, Offset) | (ReadU16(Node, Offset + 2) << 16);
}
// Copies the GUID at Offset into Guid, which %g can then read aligned.
static VOID ReadGuid(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, EFI_GUID *Guid) {
  ByteCopy(Guid, NodeBytes(Node) + Offset, sizeof(EFI_GUID));
}

// TRUE when Node's Length covers the first Size bytes of the node.
static BOOLEAN NodeHolds(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Size) {
  return NodeLength(Node) >= Size;
}

// ---- Appending pieces -----------------------------------------------------------

// Appends one piece of a node's text, an 8-bit format and its arguments.
// Text is where the node's text starts; the piece goes to the terminator of
// what the node has written so far and gets 512 bytes less that text's
// WideSize, so one node writes at most 254 characters.
static VOID EFIAPI AppendNodePiece(CHAR16 *Text, const CHAR8 *Format, ...) {
  UINTN Used = WideLength(Text);
  VA_LIST Args;
  VA_START(Args, Format);
  FormatAsciiVa(Text + Used, TEXT_BUDGET - (Used + 1) * sizeof(CHAR16), Format, Args);
  VA_END(Args);
}

// Appends a renderer piece ("/" or "...") to the work text; returns the new length.
// The work text has Length characters. The piece gets 512 bytes less the
// text's WideSize, so near the budget's end it is cut; once less than 2 bytes
// would be left (255 characters or more) it is appended whole, with the rest
// of the work buffer as its room.
static UINTN AppendRendererPiece(CHAR16 *Work, UINTN Length, const CHAR8 *Piece) {
  UINTN Used = (Length + 1) * sizeof(CHAR16);
  UINTN Room = Used + sizeof(CHAR16) <= TEXT_BUDGET ? TEXT_BUDGET - Used
                                                    : WORK_TEXT_CHARACTERS * sizeof(CHAR16) - Used;
  // As a formatted piece would: at most Room / 2 - 1 characters, then the
  // terminator.
  UINTN Last = Length + Room / sizeof(CHAR16) - 1;
  while (*Piece != 0 && Length < Last) Work[Length++] = (CHAR16)(UINT8)*Piece++;
  Work[Length] = 0;
  return Length;
}

// ---- Formatters -----------------------------------------------------------------
// Each appends the text of Node at Text, the terminator of the text so far,
// and returns TRUE; a node too short for the fields its text needs is not
// read beyond its Length, and its formatter returns FALSE with nothing
// written. The renderer writes such a node as "?".

// "?": a node without a row, or too short for its fields.
BOOLEAN NodeTextUnlisted(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendNodePiece(Text, "?");
  return TRUE;
}

// ",": the end of one instance of a multi-instance path.
BOOLEAN NodeTextEndInstance(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendNodePiece(Text, ",");
  return TRUE;
}

// Writes VenHw(GUID), VenMsg(GUID) or VenMedia(GUID), by the node's type.
// A node of the unknown-device vendor GUID shows its first data byte:
// (GUID:NN).
static BOOLEAN NodeTextVendor(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, VENDOR_DATA)) return FALSE;
  EFI_GUID Guid;
  ReadGuid(Node, VENDOR_GUID, &Guid);
  // The closing piece, with the data byte as its argument when it has one.
  const CHAR8 *Close = ")";
  UINT32 Data = 0;
  if (GuidsEqual(&Guid, &kUnknownDeviceVendorGuid)) {
    if (!NodeHolds(Node, VENDOR_DATA + 1)) return FALSE;
    Close = ":%02x)";
    Data = ReadU8(Node, VENDOR_DATA);
  }

  const CHAR8 *Word = "Media";
  if (NodeType(Node) == HARDWARE_DEVICE_PATH) Word = "Hw";
  if (NodeType(Node) == MESSAGING_DEVICE_PATH) Word = "Msg";
  AppendNodePiece(Text, "Ven%a(%g", Word, &Guid);
  AppendNodePiece(Text, Close, Data);
  return TRUE;
}

// Writes Acpi(PNPxxxx,UID), or Acpi(HID,UID) with the HID in eight digits.
// The PNP form is for a HID with the compressed EISA vendor "PNP" in its low
// 16 bits.
static BOOLEAN NodeTextAcpi(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 12)) return FALSE;
  UINT32 Hid = ReadU32(Node, 4);
  UINT32 Uid = ReadU32(Node, 8);
  if ((Hid & 0xFFFF) == 0x41D0) {
    AppendNodePiece(Text, "Acpi(PNP%04x,%x)", Hid >> 16, Uid);
  } else {
    AppendNodePiece(Text, "Acpi(%08x,%x)", Hid, Uid);
  }
  return TRUE;
}

// Ata(Primary|Secondary,Master|Slave).
static BOOLEAN NodeTextAtapi(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 6)) return FALSE;
  AppendNodePiece(Text, "Ata(%a,%a)", ReadU8(Node, 4) != 0 ? "Secondary" : "Primary",
                  ReadU8(Node, 5) != 0 ? "Slave" : "Master");
  return TRUE;
}

// Mac(digits): 6 address bytes for interface types 0 and 1, else all 32.
static BOOLEAN NodeTextMacAddress(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, MAC_IF_TYPE + 1)) return FALSE;
  // The bytes go in pieces of six (all of an Ethernet address) or eight;
  // a MAC text of at most 69 characters is never cut, so the pieces give
  // the text that one piece per byte would.
  static const CHAR8 kEightBytes[] = "%02x%02x%02x%02x%02x%02x%02x%02x";
  UINT32 IfType = ReadU8(Node, MAC_IF_TYPE);
  UINTN AddressSize = (IfType == 0 || IfType == 1) ? 6 : 32;
  UINTN Group = AddressSize == 6 ? 6 : 8;
  AppendNodePiece(Text, "Mac(");
  for (UINTN Index = 0; Index < AddressSize; Index += Group) {
    // Eight bytes are read each time, all inside the 32-byte address field.
    AppendNodePiece(Text, kEightBytes + (8 - Group) * 4, ReadU8(Node, MAC_ADDRESS + Index),
                    ReadU8(Node, MAC_ADDRESS + Index + 1), ReadU8(Node, MAC_ADDRESS + Index + 2),
                    ReadU8(Node, MAC_ADDRESS + Index + 3), ReadU8(Node, MAC_ADDRESS + Index + 4),
                    ReadU8(Node, MAC_ADDRESS + Index + 5), ReadU8(Node, MAC_ADDRESS + Index + 6),
                    ReadU8(Node, MAC_ADDRESS + Index + 7));
  }
  AppendNodePiece(Text, ")");
  return TRUE;
}

// IPv6 nodes are named only; no field is read.
static BOOLEAN NodeTextIpv6(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendNodePiece(Text, "IP-v6(not-done)");
  return TRUE;
}

// InfiniBand nodes are named only; no field is read.
static BOOLEAN NodeTextInfiniBand(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendNodePiece(Text, "InfiniBand(not-done)");
  return TRUE;
}

// Writes Uart(Baud PDS): baud rate, parity letter, data bits, stop bits.
// Baud DEFAULT for 0, data bits D for the default, stop bits D, 1, 1.5 or 2
// (x for an unknown value).
static BOOLEAN NodeTextUart(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  static const CHAR8 kParity[] = "DNEOMS";
  static const CHAR8 *const kStopBits[] = {"D)", "1)", "1.5)", "2)"};
  if (!NodeHolds(Node, UART_STOP_BITS + 1)) return FALSE;

  UINT32 Parity = ReadU8(Node, UART_PARITY);
  UINT32 Letter = Parity < 6 ? (UINT32)kParity[Parity] : 'x';
  UINT32 BaudLow = ReadU32(Node, UART_BAUD_RATE);
  UINT32 BaudHigh = ReadU32(Node, UART_BAUD_RATE + 4);
  if (BaudLow == 0 && BaudHigh == 0) {
    AppendNodePiece(Text, "Uart(DEFAULT %c", Letter);
  } else {
    AppendNodePiece(Text, "Uart(%d %c", BaudLow, Letter);
  }

  UINT32 DataBits = ReadU8(Node, UART_DATA_BITS);
  if (DataBits == 0) {
    AppendNodePiece(Text, "D");
  } else {
    AppendNodePiece(Text, "%d", DataBits);
  }

  UINT32 StopBits = ReadU8(Node, UART_STOP_BITS);
  AppendNodePiece(Text, StopBits < 4 ? kStopBits[StopBits] : "x)");
  return TRUE;
}

// Writes HD(PartN,Sig...) by the signature type.
// The signature is a 32-bit MBR signature, a GUID, or the MBR and signature
// types themselves.
static BOOLEAN NodeTextHardDrive(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, HD_SIGNATURE_TYPE + 1)) return FALSE;
  UINT32 Partition = ReadU32(Node, HD_PARTITION);
  UINT32 SignatureType = ReadU8(Node, HD_SIGNATURE_TYPE);
  if (SignatureType == 1) {
    AppendNodePiece(Text, "HD(Part%d,Sig%08x)", Partition, ReadU32(Node, HD_SIGNATURE));
  } else if (SignatureType == 2) {
    EFI_GUID Signature;
    ReadGuid(Node, HD_SIGNATURE, &Signature);
    AppendNodePiece(Text, "HD(Part%d,Sig%g)", Partition, &Signature);
  } else {
    AppendNodePiece(Text, "HD(Part%d,MBRType=%02x,SigType=%02x)", Partition,
                    ReadU8(Node, HD_MBR_TYPE), SignatureType);
  }
  return TRUE;
}

// Writes the file's path name, read from a terminated local copy.
// The copy stops at the node's end (or at 254 characters, all a node's text
// can hold), so an unterminated name is never read beyond the node.
static BOOLEAN NodeTextFilePath(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  CHAR16 Name[NODE_TEXT_LARGEST + 1];
  FileNodeNameCopy(Node, Name, NODE_TEXT_LARGEST + 1);
  AppendNodePiece(Text, "%s", Name);
  return TRUE;
}

// The GUID of a media protocol node (and of media subtype 6).
static BOOLEAN NodeTextMediaGuid(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 20)) return FALSE;
  EFI_GUID Guid;
  ReadGuid(Node, 4, &Guid);
  AppendNodePiece(Text, "%g", &Guid);
  return TRUE;
}

// Writes Bss-Type(Description).
// The 8-bit description is taken like a file name: it stops at the node's
// end even without a terminator.
static BOOLEAN NodeTextBbs(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  static const CHAR8 *const kDeviceTypes[] = {"?",      "Floppy", "Harddrive", "CDROM",
                                              "PCMCIA", "Usb",    "Net"};
  if (!NodeHolds(Node, BBS_DESCRIPTION)) return FALSE;
  UINT32 DeviceType = ReadU16(Node, BBS_DEVICE_TYPE);
  const CHAR8 *Word = DeviceType < 7 ? kDeviceTypes[DeviceType] : "?";

  CHAR8 Description[NODE_TEXT_LARGEST + 1];
  UINTN Available = NodeLength(Node) - BBS_DESCRIPTION;
  UINTN Count = 0;
  while (Count < Available && Count < NODE_TEXT_LARGEST) {
    CHAR8 Character = (CHAR8)ReadU8(Node, BBS_DESCRIPTION + Count);
    if (Character == 0) break;
    Description[Count++] = Character;
  }
  Description[Count] = 0;
  AppendNodePiece(Text, "Bss-%a(%a)", Word, Description);
  return TRUE;
}

// Pci(Device|Function), the most common node of all, on its own.
static BOOLEAN NodeTextPci(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 6)) return FALSE;
  AppendNodePiece(Text, "Pci(%x|%x)", ReadU8(Node, 5), ReadU8(Node, 4));
  return TRUE;
}

// ---- Nodes whose text is one format over fixed fields ---------------------------

// A field of a node: its offset from the node's start and its size (size 8
// only on X64, whose size code 0 at a non-zero offset is that).
#define FIELD(Offset, Size) \
  (UINT8)(((Offset) << 2) | ((Size) == 8 ? 0 : (Size) == 1 ? 1 : (Size) == 2 ? 2 : 3))

// One node kind whose text is Format over up to five fields of 8, 16 or 32
// bits, each passed as one argument. A 64-bit %lx takes two 32-bit fields on
// IA32 (low word, then high word: two words of the argument list) and one
// 64-bit field on X64 (one slot). Holds is the Length the fields need; a
// shorter node is "?".
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Holds;
  UINT8 Fields[5];
  const CHAR8 *Format;
} FIELD_TEXT;

static const FIELD_TEXT kFieldTexts[] = {
    // MemMap(Type:Start-End), the addresses in 64-bit hexadecimal. At most
    // 52 characters: one piece gives what a piece per part would.
#if defined(EFI_ARCH_X64)
    {HARDWARE_DEVICE_PATH, 0x03, 24, {FIELD(4, 4), FIELD(8, 8), FIELD(16, 8)}, "MemMap(%d:%lx-%lx)"},
#else
    {HARDWARE_DEVICE_PATH, 0x03, 24,
     {FIELD(4, 4), FIELD(8, 4), FIELD(12, 4), FIELD(16, 4), FIELD(20, 4)}, "MemMap(%d:%lx-%lx)"},
#endif
    // Pcmcia(FunctionN).
    {HARDWARE_DEVICE_PATH, 0x02, 5, {FIELD(4, 1)}, "Pcmcia(Function%x)"},
    // Ctrl(N).
    {HARDWARE_DEVICE_PATH, 0x05, 8, {FIELD(4, 4)}, "Ctrl(%d)"},
    // SATA(HbaPort,MultiplierPort).
    {MESSAGING_DEVICE_PATH, 0x12, 8, {FIELD(4, 2), FIELD(6, 2)}, "SATA(%x,%x)"},
    // Scsi(PunTarget,LunUnit).
    {MESSAGING_DEVICE_PATH, 0x02, 8, {FIELD(4, 2), FIELD(6, 2)}, "Scsi(Pun%x,Lun%x)"},
    // Fibre(WwnName,LunUnit), the unit's low 32 bits.
#if defined(EFI_ARCH_X64)
    {MESSAGING_DEVICE_PATH, 0x03, 24, {FIELD(8, 8), FIELD(16, 4)}, "Fibre(Wwn%lx,Lun%x)"},
#else
    {MESSAGING_DEVICE_PATH, 0x03, 24, {FIELD(8, 4), FIELD(12, 4), FIELD(16, 4)},
     "Fibre(Wwn%lx,Lun%x)"},
#endif
    // FireWire(High - Low), the two halves of the 64-bit GUID.
    {MESSAGING_DEVICE_PATH, 0x04, 16, {FIELD(12, 4), FIELD(8, 4)}, "FireWire(%08x - %08x)"},
    // Usb(ParentPort, Interface).
    {MESSAGING_DEVICE_PATH, 0x05, 6, {FIELD(4, 1), FIELD(5, 1)}, "Usb(%x, %x)"},
    // Usb Class(Vendor, Product, Class, Subclass, Protocol).
    {MESSAGING_DEVICE_PATH, 0x0F, 11,
     {FIELD(4, 2), FIELD(6, 2), FIELD(8, 1), FIELD(9, 1), FIELD(10, 1)},
     "Usb Class(%x, %x, %x, %x, %x)"},
    // I2O(TargetId).
    {MESSAGING_DEVICE_PATH, 0x06, 8, {FIELD(4, 4)}, "I2O(%x)"},
    // IPv4(a.b.c.d:port) with the remote address and port.
    {MESSAGING_DEVICE_PATH, 0x0C, 16,
     {FIELD(8, 1), FIELD(9, 1), FIELD(10, 1), FIELD(11, 1), FIELD(14, 2)},
     "IPv4(%d.%d.%d.%d:%d)"},
    // CDROM(EntryN).
    {MEDIA_DEVICE_PATH, 0x02, 8, {FIELD(4, 4)}, "CDROM(Entry%x)"},
    // FWUnit (u32,  u16) for messaging subtype 0x10.
    {MESSAGING_DEVICE_PATH, 0x10, 10, {FIELD(4, 4), FIELD(8, 2)}, "FWUnit (%08x,  %04x)"},
};

#if defined(EFI_ARCH_X64)
// A field's value as one argument slot: on X64 a field may be 64-bit.
typedef UINT64 FIELD_VALUE;
#else
typedef UINT32 FIELD_VALUE;
#endif

// Reads the field that Field describes (0: no field, read as 0).
static FIELD_VALUE ReadField(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Field) {
  UINTN Offset = Field >> 2;
  switch (Field & 3) {
#if defined(EFI_ARCH_X64)
    case 0:
      return Offset != 0 ? ReadU32(Node, Offset) | ((UINT64)ReadU32(Node, Offset + 4) << 32) : 0;
#endif
    case 1:
      return ReadU8(Node, Offset);
    case 2:
      return ReadU16(Node, Offset);
    case 3:
      return ReadU32(Node, Offset);
  }
  return 0;
}

// Formats Node by its kFieldTexts row: its fields read and the format applied.
// The row is that of Node's masked type and subtype; FALSE for a node too
// short for its fields (or of a kind without a row).
static BOOLEAN NodeTextFields(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  for (const FIELD_TEXT &Row : kFieldTexts) {
    if (Row.Type != NodeType(Node) || Row.SubType != Node->SubType) continue;
    if (!NodeHolds(Node, Row.Holds)) break;
    AppendNodePiece(Text, Row.Format, ReadField(Node, Row.Fields[0]),
                    ReadField(Node, Row.Fields[1]), ReadField(Node, Row.Fields[2]),
                    ReadField(Node, Row.Fields[3]), ReadField(Node, Row.Fields[4]));
    return TRUE;
  }
  return FALSE;
}

// Formatter of each node type and subtype, looked up in order up to the
// row whose Format is NULL.
const NODE_TEXT_ENTRY gNodeTextTable[] = {
    {HARDWARE_DEVICE_PATH, 0x01, NodeTextPci},
    {HARDWARE_DEVICE_PATH, 0x02, NodeTextFields},
    {HARDWARE_DEVICE_PATH, 0x03, NodeTextFields},
    {HARDWARE_DEVICE_PATH, 0x04, NodeTextVendor},
    {HARDWARE_DEVICE_PATH, 0x05, NodeTextFields},
    {ACPI_DEVICE_PATH, 0x01, NodeTextAcpi},
    {MESSAGING_DEVICE_PATH, 0x01, NodeTextAtapi},
    {MESSAGING_DEVICE_PATH, 0x12, NodeTextFields},
    {MESSAGING_DEVICE_PATH, 0x02, NodeTextFields},
    {MESSAGING_DEVICE_PATH, 0x03, NodeTextFields},
    {MESSAGING_DEVICE_PATH, 0x04, NodeTextFields},
    {MESSAGING_DEVICE_PATH, 0x05, NodeTextFields},
    {MESSAGING_DEVICE_PATH, 0x0F, NodeTextFields},
    {MESSAGING_DEVICE_PATH, 0x06, NodeTextFields},
    {MESSAGING_DEVICE_PATH, 0x0B, NodeTextMacAddress},
    {MESSAGING_DEVICE_PATH, 0x0C, NodeTextFields},
    {MESSAGING_DEVICE_PATH, 0x0D, NodeTextIpv6},
    {MESSAGING_DEVICE_PATH, 0x09, NodeTextInfiniBand},
    {MESSAGING_DEVICE_PATH, 0x0E, NodeTextUart},
    {MESSAGING_DEVICE_PATH, 0x0A, NodeTextVendor},
    {MEDIA_DEVICE_PATH, 0x01, NodeTextHardDrive},
    {MEDIA_DEVICE_PATH, 0x02, NodeTextFields},
    {MEDIA_DEVICE_PATH, 0x03, NodeTextVendor},
    {MEDIA_DEVICE_PATH, 0x04, NodeTextFilePath},
    {MEDIA_DEVICE_PATH, 0x05, NodeTextMediaGuid},
    {MEDIA_DEVICE_PATH, 0x06, NodeTextMediaGuid},
    {BBS_DEVICE_PATH, 0x01, NodeTextBbs},
    {MESSAGING_DEVICE_PATH, 0x10, NodeTextFields},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, NodeTextEndInstance},
    {0, 0, NULL},
};

// Returns the formatter of Node's masked type and subtype.
// NodeTextUnlisted when no row has them.
static NODE_TEXT_FORMATTER FindFormatter(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINT8 Type = NodeType(Node);
  UINT8 SubType = Node->SubType;
  for (const NODE_TEXT_ENTRY *Entry = gNodeTextTable; Entry->Format != NULL; Entry++) {
    if (Entry->Type == Type && Entry->SubType == SubType) return Entry->Format;
  }
  return NodeTextUnlisted;
}

// ---- The aligned copy and the renderer --------------------------------------------

// Returns Length raised to the next multiple of 4.
// The walk hands out Lengths of at most 65532, so the result still fits the
// 16-bit Length field.
static UINTN AlignedLength(UINTN Length) { return (Length + 3) & ~(UINTN)3; }

// Returns a boot pool copy of Source with 4-byte aligned nodes, or NULL.
// Each Length is raised to the next multiple of 4 and written back, the
// added bytes zero, bit 7 of every Type set, closed by a 4-byte end node.
// The node that ended the walk is written as a plain end node: its own
// Length is not trusted. NULL for NULL or when the allocation fails.
EFI_DEVICE_PATH_PROTOCOL *AlignedDevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL *Source) {
  if (Source == NULL) return NULL;
  UINTN Total = DEVICE_PATH_HEADER_SIZE;
  NODE_WALK Walk;
  for (Walk = NodeWalkStart(Source); !NodeWalkAtEnd(&Walk); NodeWalkNext(&Walk)) {
    Total += AlignedLength(NodeLength(NodeWalkNode(&Walk)));
  }

  UINT8 *Copy = (UINT8 *)BootPoolAllocZero(Total);
  if (Copy == NULL) return NULL;
  UINTN To = 0;
  for (Walk = NodeWalkStart(Source); !NodeWalkAtEnd(&Walk); NodeWalkNext(&Walk)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeWalkNode(&Walk);
    UINTN Length = NodeLength(Node);
    UINTN NewLength = AlignedLength(Length);
    ByteCopy(Copy + To, Node, Length);
    Copy[To + 2] = (UINT8)(NewLength & 0xFF);
    Copy[To + 3] = (UINT8)(NewLength >> 8);
    Copy[To] |= 0x80;
    To += NewLength;
  }
  Copy[To] = END_DEVICE_PATH_TYPE | 0x80;
  Copy[To + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Copy[To + 2] = DEVICE_PATH_HEADER_SIZE;
  Copy[To + 3] = 0;
  return (EFI_DEVICE_PATH_PROTOCOL *)Copy;
}

// Writes DevicePath's text into Work, terminated; returns its characters.
// Work has WORK_TEXT_CHARACTERS characters, which every text fits (see the
// file comment).
static UINTN RenderText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CHAR16 *Work) {
  Work[0] = 0;
  UINTN Length = 0;  // characters of the work text
  for (NODE_WALK Walk = NodeWalkStart(DevicePath); !NodeWalkAtEnd(&Walk); NodeWalkNext(&Walk)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeWalkNode(&Walk);
    NODE_TEXT_FORMATTER Format = FindFormatter(Node);
    if (Length != 0 && Format != NodeTextEndInstance) Length = AppendRendererPiece(Work, Length, "/");
    if ((Length + 1) * sizeof(CHAR16) > ABORT_TEXT_SIZE) {
      ConsolePrintAscii("The string is getting dangerously close to overflowing, so I'm aborting!\n");
      Length = AppendRendererPiece(Work, Length, "...");
      break;
    }
    if (!Format(Work + Length, Node)) NodeTextUnlisted(Work + Length, Node);
    Length += WideLength(Work + Length);
  }
  return Length;
}

// Writes DevicePath's text to Buffer when it fits whole. Returns Buffer.
// Buffer has BufferSize bytes; a text that does not fit with its terminator
// leaves it as it was. A NULL DevicePath or Buffer returns a constant empty
// text, with nothing written. Allocates nothing: each formatter reads its
// node where the walk found it, within the node's own Length. A buffer as
// large as the work buffer holds every text, so the text is rendered in it
// directly; a smaller one gets the text from a work buffer on the stack.
CHAR16 *FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CHAR16 *Buffer,
                         UINTN BufferSize) {
  if (DevicePath == NULL || Buffer == NULL) return (CHAR16 *)kEmptyText;
  if (BufferSize >= WORK_TEXT_CHARACTERS * sizeof(CHAR16)) {
    RenderText(DevicePath, Buffer);
    return Buffer;
  }

  CHAR16 Work[WORK_TEXT_CHARACTERS];
  UINTN Length = RenderText(DevicePath, Work);
  // The text goes out a character at a time rather than a byte at a time.
  if ((Length + 1) * sizeof(CHAR16) <= BufferSize) {
    for (UINTN Index = 0; Index <= Length; Index++) Buffer[Index] = Work[Index];
  }
  return Buffer;
}

// Renders Path into Text in place. Returns TRUE when the text has fewer than TextChars characters.
// Text has DEVICE_PATH_TEXT_CHARS characters, the renderer's own room, so the
// text is rendered there and never copied; TextChars (at most that) is the
// most the caller takes, terminator included. The first TextChars characters
// are filled with a character other than the terminator first, so a text that
// is not delivered (too long, or no Path) leaves no terminator among them:
// only a delivered text brings one.
BOOLEAN RenderDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Text, UINTN TextChars) {
  for (UINTN Index = 0; Index < TextChars; Index++) Text[Index] = (CHAR16)0xFFFF;
  if (Path == NULL) return FALSE;
  FormatDevicePath(Path, Text, DEVICE_PATH_TEXT_CHARS * sizeof(CHAR16));
  for (UINTN Index = 0; Index < TextChars; Index++) {
    if (Text[Index] == 0) return TRUE;
  }
  return FALSE;
}
