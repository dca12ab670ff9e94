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
// Malformed nodes. A formatter reads no byte beyond its node's Length: a node
// too short for the fields its text needs is written as "?", like a node that
// has no row, and the strings inside a node stop at the node's end even
// without a terminator. The walk itself covers only the nodes that
// DevicePathByteSize measured (see device_path.cpp), so it is bounded by that
// file's 64 KiB limit and every node it meets has a Length from 4 to 65532.
#include "efilib.h"

#define WORK_TEXT_CHARACTERS 512
#define TEXT_BUDGET 512      // bytes: the room every piece is measured against
#define ABORT_TEXT_SIZE 480  // WideSize above which no further node is rendered
#define NODE_TEXT_LARGEST 254  // characters of one node's text (TEXT_BUDGET / 2 - 1)

// Field offsets within the nodes, from the start of the node.
#define PCI_FUNCTION 4
#define PCI_DEVICE 5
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
#define FILE_PATH_NAME 4
#define BBS_DEVICE_TYPE 4
#define BBS_DESCRIPTION 8

// The operations and gNodeTextTable have C linkage by their declarations in
// efilib.h; the helpers here are file-local.

// The text FormatDevicePath returns when it has none to give (a NULL
// argument, or no memory for the aligned copy). Read-only.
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
static UINT64 ReadU64(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return ((UINT64)ReadU32(Node, Offset + 4) << 32) | ReadU32(Node, Offset);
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

// Appends one piece of a node's text. Text is where the node's text starts;
// the piece goes to the terminator of what the node has written so far and
// gets 512 bytes less that text's WideSize, so one node writes at most 254
// characters.
template <typename... ARGS>
static VOID AppendNodePiece(CHAR16 *Text, const CHAR16 *Format, ARGS... Args) {
  FormatToBuffer(Text + WideLength(Text), TEXT_BUDGET - WideSize(Text), Format, Args...);
}

// Appends one of the renderer's own pieces ("/" or "...") to the work text.
// It gets 512 bytes less the text's WideSize, so near the budget's end it is
// cut; once less than 2 bytes would be left (255 characters or more) it is
// appended whole, with the rest of the work buffer as its room.
static VOID AppendRendererPiece(CHAR16 *Work, const CHAR16 *Piece) {
  UINTN Used = WideSize(Work);
  UINTN Room = Used + sizeof(CHAR16) <= TEXT_BUDGET ? TEXT_BUDGET - Used
                                                    : WORK_TEXT_CHARACTERS * sizeof(CHAR16) - Used;
  FormatToBuffer(Work + WideLength(Work), Room, Piece);
}

// ---- Formatters -----------------------------------------------------------------
// Each appends the text of Node at Text, the terminator of the text so far.

// "?": a node without a row, or too short for its fields.
VOID NodeTextUnlisted(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendNodePiece(Text, u"?");
}

// ",": the end of one instance of a multi-instance path.
VOID NodeTextEndInstance(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendNodePiece(Text, u",");
}

// Pci(Device|Function).
static VOID NodeTextPci(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 6)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"Pci(%x|%x)", ReadU8(Node, PCI_DEVICE), ReadU8(Node, PCI_FUNCTION));
}

// Pcmcia(FunctionN).
static VOID NodeTextPcCard(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 5)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"Pcmcia(Function%x)", ReadU8(Node, 4));
}

// MemMap(Type:Start-End), the addresses in 64-bit hexadecimal. A 64-bit
// argument is passed as two 32-bit words, low word first.
static VOID NodeTextMemoryMapped(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 24)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"MemMap(");
  AppendNodePiece(Text, u"%d", ReadU32(Node, 4));
  AppendNodePiece(Text, u":");
  AppendNodePiece(Text, u"%lx", ReadU32(Node, 8), ReadU32(Node, 12));
  AppendNodePiece(Text, u"-");
  AppendNodePiece(Text, u"%lx", ReadU32(Node, 16), ReadU32(Node, 20));
  AppendNodePiece(Text, u")");
}

// VenHw(GUID), VenMsg(GUID) or VenMedia(GUID) by the node's type; a node of
// the unknown-device vendor GUID shows its first data byte: (GUID:NN).
static VOID NodeTextVendor(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, VENDOR_DATA)) return NodeTextUnlisted(Text, Node);
  EFI_GUID Guid;
  ReadGuid(Node, VENDOR_GUID, &Guid);
  BOOLEAN WithData = ByteCompare(&Guid, &kUnknownDeviceVendorGuid, sizeof(EFI_GUID)) == 0;
  if (WithData && !NodeHolds(Node, VENDOR_DATA + 1)) return NodeTextUnlisted(Text, Node);

  const CHAR16 *Word = u"Media";
  if (NodeType(Node) == HARDWARE_DEVICE_PATH) Word = u"Hw";
  if (NodeType(Node) == MESSAGING_DEVICE_PATH) Word = u"Msg";
  AppendNodePiece(Text, u"Ven%s(%g", Word, &Guid);
  if (WithData) {
    AppendNodePiece(Text, u":%02x)", ReadU8(Node, VENDOR_DATA));
  } else {
    AppendNodePiece(Text, u")");
  }
}

// Ctrl(N).
static VOID NodeTextController(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 8)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"Ctrl(%d)", ReadU32(Node, 4));
}

// Acpi(PNPxxxx,UID) for a HID with the compressed EISA vendor "PNP" in its
// low 16 bits, else Acpi(HID,UID) with the HID in eight digits.
static VOID NodeTextAcpi(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 12)) return NodeTextUnlisted(Text, Node);
  UINT32 Hid = ReadU32(Node, 4);
  UINT32 Uid = ReadU32(Node, 8);
  if ((Hid & 0xFFFF) == 0x41D0) {
    AppendNodePiece(Text, u"Acpi(PNP%04x,%x)", Hid >> 16, Uid);
  } else {
    AppendNodePiece(Text, u"Acpi(%08x,%x)", Hid, Uid);
  }
}

// Ata(Primary|Secondary,Master|Slave).
static VOID NodeTextAtapi(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 6)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"Ata(%s,%s)", ReadU8(Node, 4) != 0 ? u"Secondary" : u"Primary",
                  ReadU8(Node, 5) != 0 ? u"Slave" : u"Master");
}

// SATA(HbaPort,MultiplierPort).
static VOID NodeTextSata(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 8)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"SATA(%x,%x)", ReadU16(Node, 4), ReadU16(Node, 6));
}

// Scsi(PunTarget,LunUnit).
static VOID NodeTextScsi(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 8)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"Scsi(Pun%x,Lun%x)", ReadU16(Node, 4), ReadU16(Node, 6));
}

// Fibre(WwnName,LunUnit), the unit's low 32 bits.
static VOID NodeTextFibreChannel(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 24)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"Fibre(Wwn%lx,Lun%x)", ReadU32(Node, 8), ReadU32(Node, 12),
                  ReadU32(Node, 16));
}

// FireWire(High - Low), the two halves of the 64-bit GUID.
static VOID NodeText1394(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 16)) return NodeTextUnlisted(Text, Node);
  UINT64 Guid = ReadU64(Node, 8);
  AppendNodePiece(Text, u"FireWire(%08x - %08x)", (UINT32)ShiftRight64(Guid, 32), (UINT32)Guid);
}

// Usb(ParentPort, Interface).
static VOID NodeTextUsb(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 6)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"Usb(%x, %x)", ReadU8(Node, 4), ReadU8(Node, 5));
}

// Usb Class(Vendor, Product, Class, Subclass, Protocol).
static VOID NodeTextUsbClass(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 11)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"Usb Class(%x, %x, %x, %x, %x)", ReadU16(Node, 4), ReadU16(Node, 6),
                  ReadU8(Node, 8), ReadU8(Node, 9), ReadU8(Node, 10));
}

// I2O(TargetId).
static VOID NodeTextI2o(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 8)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"I2O(%x)", ReadU32(Node, 4));
}

// Mac(digits): 6 address bytes for interface types 0 and 1, else all 32.
static VOID NodeTextMacAddress(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, MAC_IF_TYPE + 1)) return NodeTextUnlisted(Text, Node);
  UINT32 IfType = ReadU8(Node, MAC_IF_TYPE);
  UINTN AddressSize = (IfType == 0 || IfType == 1) ? 6 : 32;
  AppendNodePiece(Text, u"Mac(");
  for (UINTN Index = 0; Index < AddressSize; Index++) {
    AppendNodePiece(Text, u"%02x", ReadU8(Node, MAC_ADDRESS + Index));
  }
  AppendNodePiece(Text, u")");
}

// IPv4(a.b.c.d:port) with the remote address and port.
static VOID NodeTextIpv4(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 16)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"IPv4(%d.%d.%d.%d:%d)", ReadU8(Node, 8), ReadU8(Node, 9),
                  ReadU8(Node, 10), ReadU8(Node, 11), ReadU16(Node, 14));
}

// IPv6 nodes are named only; no field is read.
static VOID NodeTextIpv6(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendNodePiece(Text, u"IP-v6(not-done)");
}

// InfiniBand nodes are named only; no field is read.
static VOID NodeTextInfiniBand(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  AppendNodePiece(Text, u"InfiniBand(not-done)");
}

// Uart(Baud PDS): baud rate (DEFAULT for 0), parity letter, data bits (D for
// the default), stop bits (D, 1, 1.5 or 2; x for an unknown value).
static VOID NodeTextUart(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  static const CHAR16 kParity[] = u"DNEOMS";
  static const CHAR16 *const kStopBits[] = {u"D)", u"1)", u"1.5)", u"2)"};
  if (!NodeHolds(Node, UART_STOP_BITS + 1)) return NodeTextUnlisted(Text, Node);

  UINT32 Parity = ReadU8(Node, UART_PARITY);
  UINT32 Letter = Parity < 6 ? kParity[Parity] : u'x';
  UINT32 BaudLow = ReadU32(Node, UART_BAUD_RATE);
  UINT32 BaudHigh = ReadU32(Node, UART_BAUD_RATE + 4);
  if (BaudLow == 0 && BaudHigh == 0) {
    AppendNodePiece(Text, u"Uart(DEFAULT %c", Letter);
  } else {
    AppendNodePiece(Text, u"Uart(%d %c", BaudLow, Letter);
  }

  UINT32 DataBits = ReadU8(Node, UART_DATA_BITS);
  if (DataBits == 0) {
    AppendNodePiece(Text, u"D");
  } else {
    AppendNodePiece(Text, u"%d", DataBits);
  }

  UINT32 StopBits = ReadU8(Node, UART_STOP_BITS);
  AppendNodePiece(Text, StopBits < 4 ? kStopBits[StopBits] : u"x)");
}

// HD(PartN,Sig...) by the signature type: a 32-bit MBR signature, a GUID, or
// the MBR and signature types themselves.
static VOID NodeTextHardDrive(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, HD_SIGNATURE_TYPE + 1)) return NodeTextUnlisted(Text, Node);
  UINT32 Partition = ReadU32(Node, HD_PARTITION);
  UINT32 SignatureType = ReadU8(Node, HD_SIGNATURE_TYPE);
  if (SignatureType == 1) {
    AppendNodePiece(Text, u"HD(Part%d,Sig%08x)", Partition, ReadU32(Node, HD_SIGNATURE));
  } else if (SignatureType == 2) {
    EFI_GUID Signature;
    ReadGuid(Node, HD_SIGNATURE, &Signature);
    AppendNodePiece(Text, u"HD(Part%d,Sig%g)", Partition, &Signature);
  } else {
    AppendNodePiece(Text, u"HD(Part%d,MBRType=%02x,SigType=%02x)", Partition,
                    ReadU8(Node, HD_MBR_TYPE), SignatureType);
  }
}

// CDROM(EntryN).
static VOID NodeTextCdrom(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 8)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"CDROM(Entry%x)", ReadU32(Node, 4));
}

// The file's path name. It is taken into a terminated local copy that stops
// at the node's end (or at 254 characters, all a node's text can hold), so
// an unterminated name is never read beyond the node.
static VOID NodeTextFilePath(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  CHAR16 Name[NODE_TEXT_LARGEST + 1];
  UINTN Available = (NodeLength(Node) - FILE_PATH_NAME) / sizeof(CHAR16);
  UINTN Count = 0;
  while (Count < Available && Count < NODE_TEXT_LARGEST) {
    CHAR16 Character = (CHAR16)ReadU16(Node, FILE_PATH_NAME + Count * sizeof(CHAR16));
    if (Character == 0) break;
    Name[Count++] = Character;
  }
  Name[Count] = 0;
  AppendNodePiece(Text, u"%s", Name);
}

// The GUID of a media protocol node (and of media subtype 6).
static VOID NodeTextMediaGuid(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 20)) return NodeTextUnlisted(Text, Node);
  EFI_GUID Guid;
  ReadGuid(Node, 4, &Guid);
  AppendNodePiece(Text, u"%g", &Guid);
}

// Bss-Type(Description), the 8-bit description taken like a file name:
// it stops at the node's end even without a terminator.
static VOID NodeTextBbs(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  static const CHAR16 *const kDeviceTypes[] = {u"?",      u"Floppy", u"Harddrive", u"CDROM",
                                               u"PCMCIA", u"Usb",    u"Net"};
  if (!NodeHolds(Node, BBS_DESCRIPTION)) return NodeTextUnlisted(Text, Node);
  UINT32 DeviceType = ReadU16(Node, BBS_DEVICE_TYPE);
  const CHAR16 *Word = DeviceType < 7 ? kDeviceTypes[DeviceType] : u"?";

  CHAR8 Description[NODE_TEXT_LARGEST + 1];
  UINTN Available = NodeLength(Node) - BBS_DESCRIPTION;
  UINTN Count = 0;
  while (Count < Available && Count < NODE_TEXT_LARGEST) {
    CHAR8 Character = (CHAR8)ReadU8(Node, BBS_DESCRIPTION + Count);
    if (Character == 0) break;
    Description[Count++] = Character;
  }
  Description[Count] = 0;
  AppendNodePiece(Text, u"Bss-%s(%a)", Word, Description);
}

// FWUnit (u32,  u16) for messaging subtype 0x10.
static VOID NodeTextFwUnit(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!NodeHolds(Node, 10)) return NodeTextUnlisted(Text, Node);
  AppendNodePiece(Text, u"FWUnit (%08x,  %04x)", ReadU32(Node, 4), ReadU16(Node, 8));
}

// Formatter of each node type and subtype, looked up in order up to the
// row whose Format is NULL.
const NODE_TEXT_ENTRY gNodeTextTable[] = {
    {HARDWARE_DEVICE_PATH, 0x01, NodeTextPci},
    {HARDWARE_DEVICE_PATH, 0x02, NodeTextPcCard},
    {HARDWARE_DEVICE_PATH, 0x03, NodeTextMemoryMapped},
    {HARDWARE_DEVICE_PATH, 0x04, NodeTextVendor},
    {HARDWARE_DEVICE_PATH, 0x05, NodeTextController},
    {ACPI_DEVICE_PATH, 0x01, NodeTextAcpi},
    {MESSAGING_DEVICE_PATH, 0x01, NodeTextAtapi},
    {MESSAGING_DEVICE_PATH, 0x12, NodeTextSata},
    {MESSAGING_DEVICE_PATH, 0x02, NodeTextScsi},
    {MESSAGING_DEVICE_PATH, 0x03, NodeTextFibreChannel},
    {MESSAGING_DEVICE_PATH, 0x04, NodeText1394},
    {MESSAGING_DEVICE_PATH, 0x05, NodeTextUsb},
    {MESSAGING_DEVICE_PATH, 0x0F, NodeTextUsbClass},
    {MESSAGING_DEVICE_PATH, 0x06, NodeTextI2o},
    {MESSAGING_DEVICE_PATH, 0x0B, NodeTextMacAddress},
    {MESSAGING_DEVICE_PATH, 0x0C, NodeTextIpv4},
    {MESSAGING_DEVICE_PATH, 0x0D, NodeTextIpv6},
    {MESSAGING_DEVICE_PATH, 0x09, NodeTextInfiniBand},
    {MESSAGING_DEVICE_PATH, 0x0E, NodeTextUart},
    {MESSAGING_DEVICE_PATH, 0x0A, NodeTextVendor},
    {MEDIA_DEVICE_PATH, 0x01, NodeTextHardDrive},
    {MEDIA_DEVICE_PATH, 0x02, NodeTextCdrom},
    {MEDIA_DEVICE_PATH, 0x03, NodeTextVendor},
    {MEDIA_DEVICE_PATH, 0x04, NodeTextFilePath},
    {MEDIA_DEVICE_PATH, 0x05, NodeTextMediaGuid},
    {MEDIA_DEVICE_PATH, 0x06, NodeTextMediaGuid},
    {BBS_DEVICE_PATH, 0x01, NodeTextBbs},
    {MESSAGING_DEVICE_PATH, 0x10, NodeTextFwUnit},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, NodeTextEndInstance},
    {0, 0, NULL},
};

// The formatter of Node's masked type and subtype, NodeTextUnlisted when no
// row has them.
static NODE_TEXT_FORMATTER FindFormatter(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  for (const NODE_TEXT_ENTRY *Entry = gNodeTextTable; Entry->Format != NULL; Entry++) {
    if (Entry->Type == NodeType(Node) && Entry->SubType == Node->SubType) return Entry->Format;
  }
  return NodeTextUnlisted;
}

// ---- The aligned copy and the renderer --------------------------------------------

// Length raised to the next multiple of 4. The walk hands out Lengths of at
// most 65532, so the result still fits the 16-bit Length field.
static UINTN AlignedLength(UINTN Length) { return (Length + 3) & ~(UINTN)3; }

// A boot pool copy of Source in which every node starts on a 4-byte
// boundary: each Length raised to the next multiple of 4 and written back,
// the added bytes zero, bit 7 of every Type set, closed by a 4-byte end node.
// NULL for NULL or when the allocation fails.
EFI_DEVICE_PATH_PROTOCOL *AlignedDevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL *Source) {
  if (Source == NULL) return NULL;
  const UINT8 *From = (const UINT8 *)Source;
  // The node that ended the measuring walk is written as a plain end node:
  // its own Length is not trusted, as DevicePathByteSize does not trust it.
  UINTN PathEnd = DevicePathByteSize(Source) - sizeof(EFI_DEVICE_PATH_PROTOCOL);

  UINTN Total = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  for (UINTN Offset = 0; Offset < PathEnd;) {
    UINTN Length = NodeLength((const EFI_DEVICE_PATH_PROTOCOL *)(From + Offset));
    Total += AlignedLength(Length);
    Offset += Length;
  }

  UINT8 *Copy = (UINT8 *)BootPoolAllocZero(Total);
  if (Copy == NULL) return NULL;
  UINTN To = 0;
  for (UINTN Offset = 0; Offset < PathEnd;) {
    UINTN Length = NodeLength((const EFI_DEVICE_PATH_PROTOCOL *)(From + Offset));
    UINTN NewLength = AlignedLength(Length);
    ByteCopy(Copy + To, From + Offset, Length);
    Copy[To + 2] = (UINT8)(NewLength & 0xFF);
    Copy[To + 3] = (UINT8)(NewLength >> 8);
    Copy[To] |= 0x80;
    To += NewLength;
    Offset += Length;
  }
  Copy[To] = END_DEVICE_PATH_TYPE | 0x80;
  Copy[To + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Copy[To + 2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  Copy[To + 3] = 0;
  return (EFI_DEVICE_PATH_PROTOCOL *)Copy;
}

// Writes the text of DevicePath to Buffer (BufferSize bytes) when the whole
// text with its terminator fits; otherwise Buffer is left as it was. Returns
// Buffer, or a constant empty text when DevicePath or Buffer is NULL or the
// aligned copy cannot be allocated (then nothing is written). Makes exactly
// one pool allocation, the aligned copy, and frees it.
CHAR16 *FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CHAR16 *Buffer,
                         UINTN BufferSize) {
  CHAR16 Work[WORK_TEXT_CHARACTERS];
  ByteZero(Work, TEXT_BUDGET);
  if (DevicePath == NULL || Buffer == NULL) return (CHAR16 *)kEmptyText;

  UINT8 *Copy = (UINT8 *)AlignedDevicePathCopy(DevicePath);
  if (Copy == NULL) return (CHAR16 *)kEmptyText;

  // The caller's path is followed alongside the copy for one reason: the
  // formatter of a node gets the node's own Length rather than the aligned
  // one, so that a node too short for its fields is judged by the bytes the
  // firmware really gave and not by the copy's zero padding.
  const UINT8 *Source = (const UINT8 *)DevicePath;
  UINTN SourceOffset = 0;
  UINTN CopyOffset = 0;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)(Copy + CopyOffset);
    if (IsEndOfPath(Node)) break;
    NODE_TEXT_FORMATTER Format = FindFormatter(Node);
    if (Work[0] != 0 && Format != NodeTextEndInstance) AppendRendererPiece(Work, u"/");
    if (WideSize(Work) > ABORT_TEXT_SIZE) {
      ConsolePrint(u"The string is getting dangerously close to overflowing, so I'm aborting!\n");
      AppendRendererPiece(Work, u"...");
      break;
    }

    UINTN AlignedSize = NodeLength(Node);
    UINTN OwnLength = NodeLength((const EFI_DEVICE_PATH_PROTOCOL *)(Source + SourceOffset));
    Node->Length[0] = (UINT8)(OwnLength & 0xFF);
    Node->Length[1] = (UINT8)(OwnLength >> 8);
    Format(Work + WideLength(Work), Node);
    CopyOffset += AlignedSize;
    SourceOffset += OwnLength;
  }

  UINTN TextSize = WideSize(Work);
  if (TextSize <= BufferSize) ByteCopy(Buffer, Work, TextSize);
  gBootServices->FreePool(Copy);
  return Buffer;
}
