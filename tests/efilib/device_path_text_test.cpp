// Device path text: the text of every node row, separators and instances,
// the long-path abort, the copy-out rule, the aligned copy, pool use and
// malformed paths.
#include <string>
#include <vector>

#include "paths.h"
#include "sim.h"

namespace {

using sim::AsPath;
using sim::Cat;
using sim::GuardedBytes;
using sim::GuidBytes;
using sim::Le;
using sim::PathBuilder;
using sim::RawNode;
using Bytes = std::vector<uint8_t>;

// Builds device paths byte by byte, sends them through FormatDevicePath, RenderDevicePath or
// AlignedDevicePathCopy, and compares the result exactly. Small builders produce single nodes,
// PathOf joins them and adds the end node, and Render turns the bytes into a narrow string for
// comparison. Many expectations are rows of a local Case table walked by one loop, so a new case
// there needs only a new row. The simulated firmware Fw is shared by all cases of a test: its
// console log, pool blocks and armed failures carry over from one case to the next, which is why
// some loops clear the console first.
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
// A vendor node with this GUID prints one data byte after a colon, as in ":43". With
// gEfiDevicePathProtocolGuid the same extra byte is not printed, so the tables use both GUIDs to
// cover both forms.
const EFI_GUID kUnknownDevice = {0xCF31FAC5, 0xC24E, 0x11D2,
                                 {0x85, 0xF3, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
// The first three groups print as numbers, high digit first, and the last eight bytes print in
// storage order. The string therefore differs from the raw byte order a node holds.
const char *const kUnknownDeviceText = "CF31FAC5-C24E-11D2-85F3-00A0C93EC93B";
const char *const kDevicePathGuidText = "09576E91-6D3F-11D2-8E39-00A0C969723B";
// The tests compare this with one whole console write, so the closing carriage return and line
// feed are part of the match.
const char16_t kAbortLine[] =
    u"The string is getting dangerously close to overflowing, so I'm aborting!\r\n";

// One node with a correct Length.
Bytes Node(uint8_t Type, uint8_t SubType, const Bytes &Body) {
  // Length counts the four header bytes too: a PCI body of 2 bytes gives Length 6. Tests that need
  // a wrong Length call RawNode directly.
  return RawNode(Type, SubType, (uint16_t)(Body.size() + 4), Body);
}
// A path of the given nodes and an end node.
Bytes PathOf(std::initializer_list<Bytes> Nodes) {
  // Nodes are joined without padding, so a node after one of odd length starts at an odd address.
  // A 37-byte MAC node does this to its successor.
  Bytes Out;
  for (const Bytes &N : Nodes) Out.insert(Out.end(), N.begin(), N.end());
  return Cat({Out, kEnd});
}
// The file path is the handiest filler because its text is the name itself: FileNode(238) adds
// exactly 238 characters, up to the limit of 254 for one node. A different Fill keeps two
// neighbouring runs apart in the expected text.
Bytes FileNode(size_t Characters, char16_t Fill = u'a') {
  return PathBuilder().FilePath(std::u16string(Characters, Fill)).BytesWithoutEnd();
}
// Four zero bytes, the 8-byte baud rate and three single bytes make a body of 15, so the node is
// 19 bytes long. The 18-byte UART row further down is exactly one short of that.
Bytes UartNode(uint64_t Baud, uint8_t Data, uint8_t Parity, uint8_t Stop) {
  return Node(3, 0x0E, Cat({Le(0, 4), Le(Baud, 8), {Data, Parity, Stop}}));
}
// The signature field is 16 bytes whatever its kind. A 4-byte MBR signature is padded with zeros
// and an empty one becomes all zeros, which keeps MbrType and SigType at the last two of the
// node's 42 bytes.
Bytes HardDriveNode(uint32_t Partition, const Bytes &Signature, uint8_t MbrType, uint8_t SigType) {
  Bytes Sig = Signature;
  Sig.resize(16, 0);
  return Node(4, 1, Cat({Le(Partition, 4), Le(0x800, 8), Le(0x1000, 8), Sig, {MbrType, SigType}}));
}
// The terminator is copied into the node, so the description starts at offset 8 and ends with a
// zero byte inside Length. Descriptions without a terminator are built with RawNode instead.
Bytes BbsNode(uint16_t DeviceType, const char *Description) {
  Bytes Text(Description, Description + strlen(Description) + 1);
  return Node(5, 1, Cat({Le(DeviceType, 2), Le(0, 2), Text}));
}

// The text of Path, rendered into a large buffer.
std::string Render(const Bytes &Path) {
  // The guarded copy ends right before an inaccessible page, so a read past the last byte of the
  // path faults instead of silently picking up stray memory.
  GuardedBytes Exact(Path);
  // 600 characters hold the longest possible text, 497 characters and a terminator, so Render
  // never loses a text for lack of room.
  CHAR16 Buffer[600];
  return sim::Narrow(FormatDevicePath(Exact.Path(), Buffer, sizeof Buffer));
}

// Adds nothing to the base fixture, which supplies the simulated firmware Fw that the tests use to
// inspect console output and pool blocks.
class DevicePathText : public sim::SimTest {};

// Each row fixes both the field order in the node and the number format in the text. In the PCI
// body {0, 0x1C} the function comes first and the device second, but the text shows the device
// first: Pci(1C|0). The controller number prints in decimal, 4294967295 for 0xFFFFFFFF, while SCSI
// and Fibre Channel LUNs print in hexadecimal, LunA for 10.
TEST_F(DevicePathText, EveryNodeRowHasItsText) {
  // Interface types 0 and 1 print six address bytes, and type 6 prints all 32. Counting bytes 0 to
  // 31 make a dropped or swapped byte visible.
  Bytes Mac32;
  for (int Index = 0; Index < 32; Index++) Mac32.push_back((uint8_t)Index);
  std::string Mac32Text;
  for (int Index = 0; Index < 32; Index++) {
    // Two hex digits and the terminator that snprintf writes. The finished text runs 000102 up to
    // 1F, 64 characters in all.
    char Digits[3];
    snprintf(Digits, sizeof Digits, "%02X", Index);
    Mac32Text += Digits;
  }
  struct Case {
    const char *Name;
    Bytes Path;
    std::string Expected;
  } const Cases[] = {
      {"PCI", PathOf({Node(1, 1, {0, 0x1C})}), "Pci(1C|0)"},
      {"PC card", PathOf({Node(1, 2, {5})}), "Pcmcia(Function5)"},
      {"memory mapped", PathOf({Node(1, 3, Cat({Le(7, 4), Le(0x1000, 8), Le(0x1FFF, 8)}))}),
       "MemMap(7:1000-1FFF)"},
      {"memory mapped, 64-bit addresses",
       PathOf({Node(1, 3, Cat({Le(0, 4), Le(0x123456789AULL, 8), Le(~0ULL, 8)}))}),
       "MemMap(0:123456789A-FFFFFFFFFFFFFFFF)"},
      {"hardware vendor with data byte",
       PathOf({Node(1, 4, Cat({GuidBytes(kUnknownDevice), {0x43}}))}),
       std::string("VenHw(") + kUnknownDeviceText + ":43)"},
      {"hardware vendor", PathOf({Node(1, 4, Cat({GuidBytes(gEfiDevicePathProtocolGuid), {0x43}}))}),
       std::string("VenHw(") + kDevicePathGuidText + ")"},
      {"controller", PathOf({Node(1, 5, Le(0xFFFFFFFF, 4))}), "Ctrl(4294967295)"},
      {"ACPI PNP", PathBuilder().PnpAcpi(0x0A03, 0).Bytes(), "Acpi(PNP0A03,0)"},
      {"ACPI other", PathBuilder().Acpi(0x12345678, 3).Bytes(), "Acpi(12345678,3)"},
      {"ATAPI secondary master", PathOf({Node(3, 1, {1, 0, 0, 0})}), "Ata(Secondary,Master)"},
      {"ATAPI primary slave", PathOf({Node(3, 1, {0, 7, 0, 0})}), "Ata(Primary,Slave)"},
      {"SATA", PathOf({Node(3, 0x12, Cat({Le(2, 2), Le(0xFFFF, 2), Le(0, 2)}))}), "SATA(2,FFFF)"},
      {"SCSI", PathOf({Node(3, 2, Cat({Le(5, 2), Le(0xA, 2)}))}), "Scsi(Pun5,LunA)"},
      {"Fibre Channel",
       PathOf({Node(3, 3, Cat({Le(0, 4), Le(0x1122334455667788ULL, 8), Le(0x10000000AULL, 8)}))}),
       "Fibre(Wwn1122334455667788,LunA)"},
      {"1394", PathOf({Node(3, 4, Cat({Le(0, 4), Le(0x0011223344556677ULL, 8)}))}),
       "FireWire(00112233 - 44556677)"},
      {"USB", PathOf({Node(3, 5, {2, 1})}), "Usb(2, 1)"},
      {"USB class", PathOf({Node(3, 0x0F, Cat({Le(0x8086, 2), Le(0x1234, 2), {9, 0, 1}}))}),
       "Usb Class(8086, 1234, 9, 0, 1)"},
      {"I2O", PathOf({Node(3, 6, Le(0x1F, 4))}), "I2O(1F)"},
      {"MAC, Ethernet", PathBuilder().Mac({0, 0x11, 0x22, 0x33, 0x44, 0x55}, 1).Bytes(),
       "Mac(001122334455)"},
      {"MAC, interface type 0", PathBuilder().Mac({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 0).Bytes(),
       "Mac(AABBCCDDEEFF)"},
      {"MAC, interface type 6", PathBuilder().Mac(Mac32, 6).Bytes(), "Mac(" + Mac32Text + ")"},
      {"IPv4",
       PathOf({Node(3, 0x0C, Cat({{10, 0, 0, 2}, {192, 168, 0, 1}, Le(68, 2), Le(80, 2), Le(6, 2),
                                  {0}}))}),
       "IPv4(192.168.0.1:80)"},
      {"IPv6", PathOf({Node(3, 0x0D, Bytes(39, 0xFF))}), "IP-v6(not-done)"},
      {"IPv6 reads no field", PathOf({Node(3, 0x0D, {})}), "IP-v6(not-done)"},
      {"InfiniBand", PathOf({Node(3, 9, Bytes(44, 0))}), "InfiniBand(not-done)"},
      {"UART", PathOf({UartNode(115200, 8, 1, 1)}), "Uart(115200 N81)"},
      {"UART defaults", PathOf({UartNode(0, 0, 0, 0)}), "Uart(DEFAULT DDD)"},
      {"UART one and a half stop bits", PathOf({UartNode(9600, 7, 2, 2)}), "Uart(9600 E71.5)"},
      {"UART parity letters", PathOf({UartNode(1, 5, 3, 3), UartNode(1, 5, 4, 0), UartNode(1, 5, 5, 0)}),
       "Uart(1 O52)/Uart(1 M5D)/Uart(1 S5D)"},
      {"UART unknown parity and stop bits", PathOf({UartNode(9600, 8, 6, 4)}), "Uart(9600 x8x)"},
      {"messaging vendor", PathOf({Node(3, 0x0A, GuidBytes(gEfiDevicePathProtocolGuid))}),
       std::string("VenMsg(") + kDevicePathGuidText + ")"},
      {"hard drive, MBR signature", PathOf({HardDriveNode(1, Le(0x1234ABCD, 4), 1, 1)}),
       "HD(Part1,Sig1234ABCD)"},
      {"hard drive, GUID signature",
       PathOf({HardDriveNode(2, GuidBytes(gEfiDevicePathProtocolGuid), 2, 2)}),
       std::string("HD(Part2,Sig") + kDevicePathGuidText + ")"},
      {"hard drive, no signature", PathOf({HardDriveNode(3, {}, 2, 0)}),
       "HD(Part3,MBRType=02,SigType=00)"},
      {"CD-ROM", PathOf({Node(4, 2, Cat({Le(2, 4), Le(0, 8), Le(0, 8)}))}), "CDROM(Entry2)"},
      {"media vendor with data byte", PathOf({Node(4, 3, Cat({GuidBytes(kUnknownDevice), {0xF}}))}),
       std::string("VenMedia(") + kUnknownDeviceText + ":0F)"},
      {"file path", PathBuilder().FilePath(u"\\EFI\\BOOT\\BOOTIA32.EFI").Bytes(),
       "\\EFI\\BOOT\\BOOTIA32.EFI"},
      {"media protocol", PathOf({Node(4, 5, GuidBytes(gEfiDevicePathProtocolGuid))}),
       kDevicePathGuidText},
      {"media subtype 6", PathOf({Node(4, 6, GuidBytes(gEfiDevicePathProtocolGuid))}),
       kDevicePathGuidText},
      {"BBS hard drive", PathOf({BbsNode(2, "abc")}), "Bss-Harddrive(abc)"},
      {"BBS device types", PathOf({BbsNode(1, "f"), BbsNode(3, "c"), BbsNode(4, "p"), BbsNode(5, "u"),
                                   BbsNode(6, "n"), BbsNode(0, "z")}),
       "Bss-Floppy(f)/Bss-CDROM(c)/Bss-PCMCIA(p)/Bss-Usb(u)/Bss-Net(n)/Bss-?(z)"},
      {"BBS device type 9", PathOf({BbsNode(9, "abc")}), "Bss-?(abc)"},
      {"messaging subtype 0x10", PathOf({Node(3, 0x10, Cat({Le(0x1234, 4), Le(0xAB, 2)}))}),
       "FWUnit (00001234,  00AB)"},
      {"end of instance alone", PathOf({{0x7F, 0x01, 4, 0}}), ","},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
  // says which one failed.
  for (const Case &C : Cases) EXPECT_EQ(Render(C.Path), C.Expected) << C.Name;
}

// A type and subtype pair that the text table does not list still yields one character, so the
// reader can see that a node was there. An unlisted node is not skipped and does not end the path.
TEST_F(DevicePathText, NodesWithoutARowAreAQuestionMark) {
  struct Case {
    const char *Name;
    // The member shares its name with the builder function, but hides it only inside the struct.
    // The initialisers below still call the function.
    Bytes Node;
  } const Cases[] = {
      {"hardware subtype 6", Node(1, 6, {1, 2})},
      {"ACPI subtype 2", Node(2, 2, Bytes(15, 0))},
      {"messaging subtype 7", Node(3, 7, {})},
      {"messaging subtype 8", Node(3, 8, {})},
      {"messaging subtype 0x11", Node(3, 0x11, {})},
      {"messaging subtype 0x13", Node(3, 0x13, {})},
      {"end node of subtype 2", Node(0x7F, 2, {})},
      {"type 6", Node(6, 1, {})},
  };
  for (const Case &C : Cases) EXPECT_EQ(Render(PathOf({C.Node})), "?") << C.Name;
}

// The aligned copy sets bit 7 of each type byte, so marked and unmarked nodes must give the same
// text, also for the two kinds of end node.
TEST_F(DevicePathText, TypeBit7IsIgnored) {
  // The nodes start at offsets 0, 12, 18, 22 and 28: ACPI takes 12 bytes, PCI 6, the end of
  // instance 4 and the second PCI 6. The marks below rely on these offsets and must move if the
  // path changes. The PCI node at 22 stays unmarked, so one path holds both forms.
  Bytes Marked = PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0).EndInstance().Pci(1, 2).Bytes();
  Marked[0] |= 0x80;   // ACPI
  Marked[12] |= 0x80;  // PCI
  Marked[18] |= 0x80;  // end of instance
  Marked[28] |= 0x80;  // end of path
  EXPECT_EQ(Render(Marked), "Acpi(PNP0A03,0)/Pci(1C|0),/Pci(1|2)");
}

TEST_F(DevicePathText, NodesAreSeparatedBySlashesAndInstancesByCommas) {
  EXPECT_EQ(Render(PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0).Bytes()),
            "Acpi(PNP0A03,0)/Pci(1C|0)");
  EXPECT_EQ(Render(PathBuilder()
                       .PnpAcpi(0x0A03, 0)
                       .Pci(0x1C, 0)
                       .Mac({0, 0x11, 0x22, 0x33, 0x44, 0x55})
                       .Bytes()),
            "Acpi(PNP0A03,0)/Pci(1C|0)/Mac(001122334455)");
  // The slash depends only on whether any text exists already, so the first node of a later
  // instance gets one too and the text reads ",/" between instances.
  EXPECT_EQ(Render(PathBuilder().Pci(1, 0).EndInstance().Pci(2, 0).Bytes()), "Pci(1|0),/Pci(2|0)");
  EXPECT_EQ(Render(kEnd), "");
  // A node whose text is empty leaves the text empty, so the next node
  // gets no separator.
  EXPECT_EQ(Render(PathOf({FileNode(0), Node(1, 1, {0, 3})})), "Pci(3|0)");
}

// The limit is set by the fields the text uses, not by the full node. IPv4 prints only the remote
// address and port, which end at byte 16, so 15 bytes is the first length that fails. A vendor
// node needs 20 bytes, but 21 with the unknown-device GUID because its data byte is printed.
TEST_F(DevicePathText, NodesTooShortForTheirFieldsAreAQuestionMark) {
  // Each node is one byte (or more) short of the fields its text needs;
  // the aligned copy's zero padding must not stand in for the missing bytes.
  struct Case {
    const char *Name;
    Bytes Node;
  } const Cases[] = {
      {"PCI of 5 bytes", RawNode(1, 1, 5, {0})},
      {"PC card of 4 bytes", RawNode(1, 2, 4)},
      {"memory mapped of 23 bytes", RawNode(1, 3, 23, Bytes(19, 1))},
      {"vendor of 19 bytes", RawNode(1, 4, 19, Bytes(15, 1))},
      {"unknown-device vendor without its data byte", RawNode(4, 3, 20, GuidBytes(kUnknownDevice))},
      {"ACPI of 11 bytes", RawNode(2, 1, 11, Bytes(7, 1))},
      {"SATA of 7 bytes", RawNode(3, 0x12, 7, Bytes(3, 1))},
      {"1394 of 15 bytes", RawNode(3, 4, 15, Bytes(11, 1))},
      {"USB class of 10 bytes", RawNode(3, 0x0F, 10, Bytes(6, 1))},
      {"MAC of 36 bytes", RawNode(3, 0x0B, 36, Bytes(32, 1))},
      {"IPv4 of 15 bytes", RawNode(3, 0x0C, 15, Bytes(11, 1))},
      {"UART of 18 bytes", RawNode(3, 0x0E, 18, Bytes(14, 1))},
      {"hard drive of 41 bytes", RawNode(4, 1, 41, Bytes(37, 1))},
      {"media protocol of 19 bytes", RawNode(4, 5, 19, Bytes(15, 1))},
      {"BBS of 7 bytes", RawNode(5, 1, 7, {2, 0, 0})},
      {"messaging subtype 0x10 of 9 bytes", RawNode(3, 0x10, 9, Bytes(5, 1))},
  };
  for (const Case &C : Cases) {
    // The PCI node behind the short one must still render, which shows that the walk moves on by
    // the short node's own Length and finds the next header.
    EXPECT_EQ(Render(PathOf({C.Node, Node(1, 1, {0, 2})})), "?/Pci(2|0)") << C.Name;
  }
}

TEST_F(DevicePathText, StringsInsideANodeStopAtItsEnd) {
  // No terminator inside the node: the name ends with the node's last whole
  // character, the description with its last byte.
  EXPECT_EQ(Render(PathOf({RawNode(4, 4, 9, {'a', 0, 'b', 0, 'c'})})), "ab");
  // A bare header holds no characters, so the text is empty rather than a question mark: a name
  // has no minimum length.
  EXPECT_EQ(Render(PathOf({RawNode(4, 4, 4)})), "");
  // Length 11 is the 4-byte header, two 2-byte fields and three letters, so the description ends
  // exactly at the node's end.
  EXPECT_EQ(Render(PathOf({RawNode(5, 1, 11, {2, 0, 0, 0, 'x', 'y', 'z'})})), "Bss-Harddrive(xyz)");
  // Eight bytes is the shortest accepted node of this kind: both fixed fields are there and the
  // description is empty. The 7-byte row in the previous test gives a question mark.
  EXPECT_EQ(Render(PathOf({RawNode(5, 1, 8, {1, 0, 0, 0})})), "Bss-Floppy()");
}

// The cut is silent: a single node of 300 characters loses 46 of them with no dots. The limit
// counts per node, so 10 characters, a slash and 254 more give 265 in total.
TEST_F(DevicePathText, OneNodeWritesAtMost254Characters) {
  EXPECT_EQ(Render(PathOf({FileNode(300)})), std::string(254, 'a'));
  EXPECT_EQ(Render(PathOf({FileNode(10), FileNode(300, u'b')})),
            std::string(10, 'a') + "/" + std::string(254, 'b'));
}

// ---- The long-path abort ---------------------------------------------------------

TEST_F(DevicePathText, LongPathsAreCutWithAConsoleWarning) {
  // Unlike kEnd, subtype 1 closes one instance and lets the path go on.
  const Bytes EndInstance = {0x7F, 0x01, 4, 0};
  const Bytes One = Node(1, 1, {0, 1});  // Pci(1|0)
  // The length is checked before each node, with its separator already counted, and 240 or more
  // aborts: 238 and a slash make 239 and pass, 239 and a slash make 240 and stop. An
  // end-of-instance node adds no slash, so 239 still passes there. While the text is at most 254
  // long, the slash and dots may only fill it up to 254: after 251 and a slash, two dots fit. Once
  // a node has carried it past 254, both are appended whole.
  struct Case {
    const char *Name;
    Bytes Path;
    std::string Expected;
    bool Aborts;
  } const Cases[] = {
      {"238 characters and a separator still render the node", PathOf({FileNode(238), One}),
       std::string(238, 'a') + "/Pci(1|0)", false},
      {"239 and a separator are too many", PathOf({FileNode(239), One}),
       std::string(239, 'a') + "/...", true},
      {"239 still take an instance comma", PathOf({FileNode(239), EndInstance}),
       std::string(239, 'a') + ",", false},
      {"after the comma the next node is cut", PathOf({FileNode(239), EndInstance, One}),
       std::string(239, 'a') + ",/...", true},
      {"an end-of-instance node takes no separator",
       PathOf({FileNode(200), FileNode(100, u'b'), EndInstance}),
       std::string(200, 'a') + "/" + std::string(100, 'b') + "...", true},
      {"251 characters: both pieces fit", PathOf({FileNode(250), One}),
       std::string(250, 'a') + "/...", true},
      {"252 characters: the dots shrink to two", PathOf({FileNode(251), One}),
       std::string(251, 'a') + "/..", true},
      {"253 characters: one dot", PathOf({FileNode(252), One}),
       std::string(252, 'a') + "/.", true},
      {"254 characters: no dots", PathOf({FileNode(253), One}), std::string(253, 'a') + "/", true},
      {"254 characters: neither separator nor dots", PathOf({FileNode(254), One}),
       std::string(254, 'a'), true},
      {"beyond 254 characters both are appended whole",
       PathOf({FileNode(238), FileNode(400, u'b'), One}),
       std::string(238, 'a') + "/" + std::string(254, 'b') + "/...", true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Without this the warning of an earlier row would still be in the log and the counts below
    // would be wrong.
    Fw->ClearConsole();
    EXPECT_EQ(Render(C.Path), C.Expected);
    if (C.Aborts) {
      // ASSERT stops before the next line would index an empty list.
      ASSERT_EQ(Fw->ConOutWrites().size(), 1u);
      EXPECT_EQ(Fw->ConOutWrites()[0], kAbortLine);
    } else {
      EXPECT_TRUE(Fw->ConOutWrites().empty());
    }
  }
}

TEST_F(DevicePathText, TheRendererReadsOnlyTheNodesBeforeItsCut) {
  // Forty PCI nodes and no end node, ending at an unreadable page: the text
  // is cut after 27 nodes, and nothing after the cut may be read.
  Bytes Nodes;
  // Each node adds 8 characters and a slash. After 26 nodes the text has 233 characters, 234 with
  // the next slash, so node 27 still renders and makes 242. One more slash gives 243, which is
  // over the limit.
  for (int Index = 0; Index < 40; Index++) Nodes = Cat({Nodes, Node(1, 1, {0, 1})});
  GuardedBytes Exact(Nodes);
  // 300 characters are 600 bytes, less than the work buffer's 1,024, so the text is copied out
  // here. The 246 characters and their terminator fit.
  CHAR16 Buffer[300];
  // A pass over the whole path in search of its end node, before rendering, would run into the
  // unreadable page and fault here.
  ASSERT_EQ(FormatDevicePath(Exact.Path(), Buffer, sizeof Buffer), Buffer);
  std::string Expected;
  for (int Index = 0; Index < 27; Index++) Expected += "Pci(1|0)/";
  EXPECT_EQ(sim::Narrow(Buffer), Expected + "...");
  EXPECT_EQ(Fw->LiveBlockCount(), 0u);
}

// The return value is the caller's only sign of a usable text, and C.Chars must include the
// terminator: 25 characters need 26.
TEST_F(DevicePathText, RenderIntoACallersBufferSaysWhetherTheTextIsWhole) {
  Bytes Path = PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0).Bytes();  // 25 characters
  struct Case {
    const char *Name;
    const EFI_DEVICE_PATH_PROTOCOL *Path;
    UINTN Chars;
    bool Whole;
  } const Cases[] = {
      {"room for the text and its terminator", AsPath(Path), 26, true},
      {"one character short", AsPath(Path), 25, false},
      {"no path", nullptr, 26, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The renderer's own room, rendered in place; C.Chars is what the caller takes.
    std::vector<CHAR16> Text(DEVICE_PATH_TEXT_CHARS, 0);
    // Text starts out all zero. For the row without a path, the loop below can therefore pass only
    // if the call overwrote every one of the first 26 characters.
    EXPECT_EQ(RenderDevicePath(C.Path, Text.data(), C.Chars), C.Whole);
    if (C.Whole) {
      EXPECT_EQ(sim::Narrow(Text.data()), "Acpi(PNP0A03,0)/Pci(1C|0)");
    } else {
      // No stale or partial text: what the caller takes holds no terminator.
      for (UINTN Index = 0; Index < C.Chars; Index++) ASSERT_NE(Text[Index], 0);
    }
  }
}

TEST_F(DevicePathText, TheLongestTextIs497Characters) {
  // The maximum comes from the latest possible abort: 238 characters and a slash stay under the
  // limit, the next node adds its full 254 to make 493, and the third is replaced by a slash and
  // three dots.
  std::string Text = Render(PathOf({FileNode(239 - 1), FileNode(300, u'b'), FileNode(5, u'c')}));
  EXPECT_EQ(Text.size(), 497u);
}

// ---- Copy-out, NULL arguments and the pool ---------------------------------------

TEST_F(DevicePathText, TheTextIsCopiedOnlyWhenItFitsWhole) {
  Bytes Path = PathBuilder().Pci(1, 0).Bytes();  // Pci(1|0): 8 characters, 18 bytes
  struct Case {
    Bytes Path;
    UINTN BufferSize;
    bool Copied;
  } const Cases[] = {
      {Path, 18, true}, {Path, 17, false}, {Path, 0, false}, {kEnd, 2, true}, {kEnd, 1, false},
  };
  // The returned pointer is the caller's buffer even when nothing was copied, so it cannot be used
  // to tell whether the text fitted. An empty text still needs 2 bytes for its terminator, hence
  // the kEnd rows with sizes 2 and 1.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.BufferSize);
    Bytes PathBytes = C.Path;
    CHAR16 Buffer[20];
    // The marker shows any write at all: when the text does not fit, neither a shortened text nor
    // a lone terminator may appear.
    for (CHAR16 &Character : Buffer) Character = u'#';
    CHAR16 *Result = FormatDevicePath(AsPath(PathBytes), Buffer, C.BufferSize);
    EXPECT_EQ(Result, Buffer);
    // A path of 4 bytes is just the end node, whose text is empty. The other rows use the PCI
    // path.
    std::u16string Expected = C.Path.size() > 4 ? u"Pci(1|0)" : u"";
    if (C.Copied) {
      EXPECT_EQ(std::u16string(Buffer), Expected);
    } else {
      for (CHAR16 Character : Buffer) ASSERT_EQ(Character, u'#');
    }
  }
}

TEST_F(DevicePathText, AWorkSizedBufferTakesTheTextInPlaceAsASmallerOneTakesItsCopy) {
  // The longest text (497 characters): 1,022 bytes get it copied from the
  // work buffer, 1,024 bytes (the work buffer's size) get it rendered in
  // place. Either way the text is the same and nothing past its terminator
  // is written, inside the buffer or beyond it.
  Bytes Path = PathOf({FileNode(239 - 1), FileNode(300, u'b'), FileNode(5, u'c')});
  const std::string Expected = Render(Path);
  ASSERT_EQ(Expected.size(), 497u);
  for (UINTN Size : {UINTN(1022), UINTN(1024)}) {
    SCOPED_TRACE(Size);
    Bytes Copy = Path;
    // Sixteen marked characters lie beyond the size passed in, so a write past the stated end
    // shows up as a changed marker.
    std::vector<CHAR16> Buffer(Size / sizeof(CHAR16) + 16, u'#');
    ASSERT_EQ(FormatDevicePath(AsPath(Copy), Buffer.data(), Size), Buffer.data());
    EXPECT_EQ(sim::Narrow(Buffer.data()), Expected);
    // Index 497 holds the terminator, so the check begins at 498 and runs through the extra
    // characters.
    for (size_t Index = Expected.size() + 1; Index < Buffer.size(); Index++) {
      ASSERT_EQ(Buffer[Index], u'#') << "at " << Index;
    }
  }
}

TEST_F(DevicePathText, NullArgumentsGiveTheConstantEmptyText) {
  Bytes Path = PathBuilder().Pci(1, 0).Bytes();
  CHAR16 Buffer[4] = {u'#', u'#', u'#', u'#'};
  CHAR16 *Result = FormatDevicePath(nullptr, Buffer, sizeof Buffer);
  ASSERT_NE(Result, nullptr);
  // The text comes from other storage because the caller's buffer must stay untouched when there
  // is no path. A caller therefore has to use the returned pointer, not its own buffer.
  EXPECT_NE(Result, Buffer);
  EXPECT_EQ(Result[0], 0);
  EXPECT_EQ(Buffer[0], u'#');
  Result = FormatDevicePath(AsPath(Path), nullptr, 100);
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result[0], 0);
  // Neither NULL case may reach the pool, so the empty text is not a block that the caller has to
  // free.
  EXPECT_EQ(Fw->Allocations(), 0u);
}

TEST_F(DevicePathText, RenderingAllocatesNothingAndNeedsNoMemory) {
  const Bytes Paths[] = {
      kEnd,
      PathBuilder().PnpAcpi(0x0A03, 0).Pci(0x1C, 0).Mac({1, 2, 3, 4, 5, 6}).Bytes(),
      PathOf({FileNode(239), Node(1, 1, {0, 1}), Node(1, 1, {0, 2})}),  // aborts
  };
  for (const Bytes &Path : Paths) {
    Bytes Copy = Path;
    CHAR16 Buffer[600], Again[600];
    // Comparing the count before and after catches an allocation that is freed again, which the
    // live-block check below would miss.
    unsigned Before = Fw->Allocations();
    ASSERT_EQ(FormatDevicePath(AsPath(Copy), Buffer, sizeof Buffer), Buffer);
    EXPECT_EQ(Fw->Allocations(), Before);
    // With the pool exhausted the same text comes out.
    Fw->FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    // The next pool request is set to fail here, so a renderer that depended on the pool would
    // give another text or none.
    ASSERT_EQ(FormatDevicePath(AsPath(Copy), Again, sizeof Again), Again);
    EXPECT_EQ(std::u16string(Again), std::u16string(Buffer));
    EXPECT_EQ(Fw->LiveBlockCount(), 0u);
  }
}

// ---- The aligned copy --------------------------------------------------------------

TEST_F(DevicePathText, AlignedCopyPadsEveryNodeToFourBytesAndMarksItsType) {
  // Lengths 6, 37, 12 and 9 cover every remainder modulo four, and the 12-byte node shows that an
  // aligned node gets no extra padding.
  Bytes Source = PathOf({Node(1, 1, {0, 0x1C}),                // 6 -> 8
                         PathBuilder().Mac({1, 2, 3, 4, 5, 6}).BytesWithoutEnd(),  // 37 -> 40
                         Node(2, 1, Bytes(8, 0x11)),            // 12 -> 12
                         RawNode(4, 4, 9, {'a', 0, 'b', 0, 'c'}),  // 9 -> 12
                         {0x7F, 0x01, 4, 0}});
  GuardedBytes Exact(Source);
  auto *Copy = (uint8_t *)AlignedDevicePathCopy(Exact.Path());
  ASSERT_NE(Copy, nullptr);
  const sim::PoolBlock *Block = Fw->FindBlock(Copy);
  ASSERT_NE(Block, nullptr);
  // The block holds exactly the padded nodes, 80 bytes for a source of 72, with the end node
  // included.
  EXPECT_EQ(Block->Size, 8u + 40u + 12u + 12u + 4u + 4u);
  EXPECT_EQ(Block->Type, EfiBootServicesData);

  // Source offsets add up the original lengths, while At adds up the padded ones, so the two drift
  // apart: the third node is at 43 in the source and at 48 in the copy.
  const struct {
    UINTN SourceOffset, Length, Aligned;
  } Nodes[] = {{0, 6, 8}, {6, 37, 40}, {43, 12, 12}, {55, 9, 12}, {64, 4, 4}, {68, 4, 4}};
  UINTN At = 0;
  for (const auto &N : Nodes) {
    SCOPED_TRACE(N.SourceOffset);
    EXPECT_EQ(Copy[At], Source[N.SourceOffset] | 0x80);
    EXPECT_EQ(Copy[At + 1], Source[N.SourceOffset + 1]);
    // The copy's Length field holds the padded size, so that a walk by Length lands on the next
    // node. The original 37 of the MAC node reads as 40 here.
    EXPECT_EQ(Copy[At + 2] | (Copy[At + 3] << 8), (int)N.Aligned);
    EXPECT_EQ(Bytes(Copy + At + 4, Copy + At + N.Length),
              Bytes(Source.begin() + N.SourceOffset + 4, Source.begin() + N.SourceOffset + N.Length));
    for (UINTN Pad = N.Length; Pad < N.Aligned; Pad++) EXPECT_EQ(Copy[At + Pad], 0);
    At += N.Aligned;
  }
  // The copy belongs to the caller, who returns it to the pool.
  gBootServices->FreePool(Copy);

  Fw->FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AlignedDevicePathCopy(Exact.Path()), nullptr);
}

// ---- Malformed paths ---------------------------------------------------------------

TEST_F(DevicePathText, MalformedPathsRenderWithinTheirBytes) {
  // Every path sits right before an inaccessible page.
  EXPECT_EQ(Render(Cat({Node(1, 1, {0, 1}), RawNode(1, 1, 0)})), "Pci(1|0)");
  // A Length below the 4-byte header cannot move the walk forward. Such a node ends the path, and
  // the text before it is kept.
  EXPECT_EQ(Render(Cat({Node(1, 1, {0, 1}), RawNode(3, 0x0B, 3)})), "Pci(1|0)");
  // When the first node is already malformed the result is the empty text, not a question mark,
  // because the walk stops before any formatter is chosen.
  EXPECT_EQ(Render(RawNode(1, 1, 1)), "");
  // The second node claims more than 64 KiB less its offset: it ends the path.
  EXPECT_EQ(Render(Cat({Node(1, 1, {0, 1}), RawNode(1, 1, 65530)})), "Pci(1|0)");

  // 64 KiB of PCI nodes and no end node: the text is cut as any long one.
  Bytes Nodes;
  // Each node is 8 bytes, two more than the PCI text needs, so 8,192 nodes fill the 64 KiB
  // exactly. The surplus bytes do not change the text.
  while (Nodes.size() < 0x10000) {
    Bytes N = RawNode(1, 1, 8, {0, 1, 0, 0});
    Nodes.insert(Nodes.end(), N.begin(), N.end());
  }
  Fw->ClearConsole();
  std::string Text = Render(Nodes);
  EXPECT_EQ(Text.substr(0, 18), "Pci(1|0)/Pci(1|0)/");
  EXPECT_EQ(Text.substr(Text.size() - 4), "/...");
  EXPECT_EQ(Fw->ConOutWrites().size(), 1u);
}

// Needs no simulated firmware, since it only reads a constant table.
TEST(NodeTextTable, HasTheRowsInOrderAndAnEndRow) {
  // The 29 pairs are compared by position, so adding, removing or moving a row in the table means
  // changing this list, and a new length also changes the indexes 28 and 29 below.
  const std::pair<int, int> Rows[] = {
      {1, 1},    {1, 2},    {1, 3},    {1, 4},    {1, 5}, {2, 1}, {3, 1},    {3, 0x12},
      {3, 2},    {3, 3},    {3, 4},    {3, 5},    {3, 0x0F}, {3, 6}, {3, 0x0B}, {3, 0x0C},
      {3, 0x0D}, {3, 9},    {3, 0x0E}, {3, 0x0A}, {4, 1}, {4, 2}, {4, 3},    {4, 4},
      {4, 5},    {4, 6},    {5, 1},    {3, 0x10}, {0x7F, 1}};
  size_t Index = 0;
  for (const auto &Row : Rows) {
    const NODE_TEXT_FORMATTER Format = gNodeTextTable[Index].Format;
    ASSERT_NE(Format, nullptr) << Index;
    EXPECT_EQ(gNodeTextTable[Index].Type, Row.first) << Index;
    EXPECT_EQ(gNodeTextTable[Index].SubType, Row.second) << Index;
    Index++;
  }
  const NODE_TEXT_FORMATTER Last = gNodeTextTable[28].Format;
  const NODE_TEXT_FORMATTER End = gNodeTextTable[29].Format;
  EXPECT_EQ(Last, NodeTextEndInstance);
  EXPECT_EQ(gNodeTextTable[29].Type, 0);
  EXPECT_EQ(gNodeTextTable[29].SubType, 0);
  // The null formatter marks the end of the table, which is why each real row is checked for a
  // formatter above.
  EXPECT_EQ(End, nullptr);
}

}  // namespace
