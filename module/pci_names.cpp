// PCI identification tables: human-readable names for vendor IDs, for
// (vendor, device) pairs and for class codes, and the three lookups the
// module's identity properties and link width log lines use.
#include "efilib.h"
#include "module.h"
#include "support.h"

extern "C" {

const CHAR8 gDefaultName[] = "?";

// The bounds come from module.h: a row too many fails the build, and a row
// too few leaves a zero row at the end, which the checks below reject.
constexpr PCI_VENDOR_NAME gVendorNames[] = {
    {0x104C, "Texas Instruments"},
    {0x1002, "ATI Technologies Inc."},
    {0x10DE, "Nvidia Corporation"},
    {0x14E4, "Broadcom Corporation"},
    {0x1000, "ATTO"},
    {0x9004, "Adaptec Inc."},
    {0x9005, "Adaptec Inc."},
    {0x105A, "Promise"},
    {0x1033, "NEC Corporation"},
    {0x11C1, "Agere Systems"},
    {0x15B3, "Mellanox Technology"},
    {0x8086, "Intel Corporation"},
    {0x11AB, "Marvell Semiconductor Inc."},
    {0x1148, "Marvell Technology Group Ltd."},
    {0x168C, "Atheros Communications Inc."},
};

constexpr PCI_DEVICE_NAME gDeviceNames[] = {
    // Texas Instruments: FireWire, USB and Ethernet controllers.
    {0x104C, 0x8009, "TSB12LV22 IEEE-1394 Controller"},
    {0x104C, 0x8019, "TSB12LV23 IEEE-1394 Controller"},
    {0x104C, 0x8020, "TSB12LV26 IEEE-1394 Controller (Link)"},
    {0x104C, 0x8023, "TSB43AB22A IEEE-1394a-2000 Controller (PHY/Link)"},
    {0x104C, 0x8024, "TSB43AB23 IEEE-1394a-2000 Controller (PHY/Link)"},
    {0x104C, 0x8025, "TSB82AA2 IEEE-1394b Link Layer Controller"},
    {0x104C, 0x8026, "TSB43AB21 IEEE-1394a-2000 Controller (PHY/Link)"},
    {0x104C, 0x8027, "PCI4451 IEEE-1394 Controller"},
    {0x104C, 0x8029, "PCI4510 IEEE-1394 Controller"},
    {0x104C, 0x802E, "PCI7x20 1394a-2000 OHCI Two-Port PHY/Link-Layer Controller"},
    {0x104C, 0x8235, "XIO2200A IEEE-1394a-2005 Controller (PHY/Link)"},
    {0x104C, 0x823F, "XIO2213A/B/XIO2221 IEEE-1394b OHCI Controller"},
    {0x104C, 0x8241, "TUSB73x0 SuperSpeed USB 3.0 xHCI Host Controller"},
    {0x104C, 0x0500, "100 MBit LAN Controller"},
    // Nvidia.
    {0x10DE, 0x0110, "NV11 GeForce2 MX"},
    {0x10DE, 0x0111, "NV11 DDR GeForce2 MX"},
    {0x10DE, 0x0112, "NV11 GeForce2 Go"},
    {0x10DE, 0x0200, "NV20 GeForce3"},
    {0x10DE, 0x0201, "NV20DDR GeForce3 Ti"},
    {0x10DE, 0x0170, "NV17 GeForce4 MX"},
    {0x10DE, 0x0171, "NV17 GeForce4 MX"},
    {0x10DE, 0x0172, "NV17 GeForce4 MX"},
    {0x10DE, 0x0173, "NV17 GeForce4 MX"},
    {0x10DE, 0x0174, "NV17M GeForce4 Go"},
    {0x10DE, 0x0175, "NV17M GeForce4 Go"},
    {0x10DE, 0x0181, "NV18 GeForce4 MX"},
    {0x10DE, 0x0182, "NV18 GeForce4 MX"},
    {0x10DE, 0x0183, "NV18 GeForce4 MX"},
    {0x10DE, 0x0185, "NV18 GeForce4 MX"},
    {0x10DE, 0x0250, "GeForce4 Ti 4600"},
    {0x10DE, 0x0312, "NV31 GeForce4 MX"},
    {0x10DE, 0x0321, "NV34 GeForce FX 5200"},
    {0x10DE, 0x0322, "NV34 GeForce FX 5200"},
    {0x10DE, 0x0040, "NV40 GeForce 6800 ultra"},
    {0x10DE, 0x0045, "NV40 GeForce 6800 gt"},
    {0x10DE, 0x0141, "NV43 GeForce 6600"},
    {0x10DE, 0x0393, "G73-VZ"},
    {0x10DE, 0x0391, "G73"},
    {0x10DE, 0x0091, "G70"},
    {0x10DE, 0x0398, "G73M-U"},
    // ATI.
    {0x1002, 0x5159, "RV100"},
    {0x1002, 0x514C, "R200"},
    {0x1002, 0x4E44, "R300"},
    {0x1002, 0x4E48, "R350"},
    {0x1002, 0x4B49, "R481"},
    {0x1002, 0x4150, "RV350"},
    {0x1002, 0x4152, "RV360"},
    {0x1002, 0x4966, "RV250"},
    {0x1002, 0x5157, "RV200"},
    {0x1002, 0x4E50, "RV350M10"},
    {0x1002, 0x4C59, "RageM6"},
    {0x1002, 0x5960, "RV280"},
    {0x1002, 0x5C63, "RV280M9+"},
    {0x1002, 0x4E56, "M12"},
    {0x1002, 0x5B60, "RV370"},
    {0x1002, 0x71C5, "M56"},
    {0x1002, 0x7249, "R580"},
    {0x1002, 0x71C0, "RV530"},
    {0x1002, 0x7146, "RV515"},
    {0x1002, 0x7149, "RV515M"},
    // Promise.
    {0x105A, 0x6268, "PDC20270"},
    {0x105A, 0x6269, "PDC20271"},
    // Vendor 0x1000: Fibre Channel and SCSI.
    {0x1000, 0x0622, "IntraServer, fc"},
    {0x1000, 0x0626, "PCIx IntraServer, fc"},
    {0x1000, 0x0020, "ExpressPCIProUL3D"},
    {0x1000, 0x0021, "ExpressPCI UL3S 66"},
    {0x1000, 0x0030, "LSILogic,scsi"},
    // Adaptec.
    {0x9004, 0x3860, "2930CU"},
    // NEC.
    {0x1033, 0x0035, "USB Host Controller"},
    {0x1033, 0x00E0, "USB 2.0 Host Controller"},
    // Broadcom Ethernet.
    {0x14E4, 0x16A7, "BCM5703"},
    {0x14E4, 0x1647, "BCM5703"},
    {0x14E4, 0x1648, "BCM5704"},
    {0x14E4, 0x1659, "BCM5721"},
    {0x14E4, 0x1668, "BCM5714"},
    // Vendor 0x1000: RAID.
    {0x1000, 0x1960, "LSILogic,raid"},
    // Agere.
    {0x11C1, 0x5811, "FW322"},
    // Mellanox.
    {0x15B3, 0x5274, "InfiniBridge"},
    // Wireless network cards.
    {0x14E4, 0x4320, "BCM4306 802.11b/g Wireless LAN Controller"},
    {0x14E4, 0x4328, "BCM4321 802.11a/b/g/n"},
    {0x168C, 0x0024, "AR5418 Wireless Network Adapter"},
    {0x168C, 0x002A, "AR928X Wireless Network Adapter"},
    {0x11AB, 0x1FAA, "88W8335 802.11b/g Wireless"},
    // Intel.
    {0x8086, 0x2582, "GMA 900"},
    {0x8086, 0x2772, "GMA 950"},
    {0x8086, 0x108B, "82573V Ethernet"},
    {0x8086, 0x1096, "Intel 80003 ESB2"},
    // Marvell.
    {0x11AB, 0x4362, "Yukon Gigabit Adapter 88E8053"},
    {0x1148, 0x9E00, "Yukon Gigabit Adapter 88E8061 Dualport"},
};

constexpr PCI_CLASS_NAME gClassNames[] = {
    {0x00, 0x00, 0x00, "Pre-2.0 PCI Specification Device", "Non-VGA", ""},
    {0x00, 0x01, 0x00, "Pre-2.0 PCI Specification Device", "VGA Compatible", ""},
    {0x01, 0x00, 0x00, "Mass Storage Controller", "SCSI", ""},
    {0x01, 0x01, 0x00, "Mass Storage Controller", "IDE", ""},
    {0x01, 0x02, 0x00, "Mass Storage Controller", "Floppy", ""},
    {0x01, 0x03, 0x00, "Mass Storage Controller", "IPI", ""},
    {0x01, 0x04, 0x00, "Mass Storage Controller", "RAID", ""},
    {0x01, 0x80, 0x00, "Mass Storage Controller", "Other", ""},
    {0x02, 0x00, 0x00, "Network Controller", "Ethernet", ""},
    {0x02, 0x01, 0x00, "Network Controller", "Token Ring", ""},
    {0x02, 0x02, 0x00, "Network Controller", "FDDI", ""},
    {0x02, 0x03, 0x00, "Network Controller", "ATM", ""},
    {0x02, 0x80, 0x00, "Network Controller", "Other", ""},
    {0x03, 0x00, 0x00, "Display Controller", "PC Compatible", "VGA"},
    {0x03, 0x00, 0x01, "Display Controller", "PC Compatible", "8514"},
    {0x03, 0x01, 0x00, "Display Controller", "XGA", ""},
    {0x03, 0x80, 0x00, "Display Controller", "Other", ""},
    {0x04, 0x00, 0x00, "Multimedia Device", "Video", ""},
    {0x04, 0x01, 0x00, "Multimedia Device", "Audio", ""},
    {0x04, 0x80, 0x00, "Multimedia Device", "Other", ""},
    {0x05, 0x00, 0x00, "Memory Controller", "RAM", ""},
    {0x05, 0x01, 0x00, "Memory Controller", "Flash", ""},
    {0x05, 0x80, 0x00, "Memory Controller", "Other", ""},
    {0x06, 0x00, 0x00, "Bridge Device", "Host/PCI", ""},
    {0x06, 0x01, 0x00, "Bridge Device", "PCI/ISA", ""},
    {0x06, 0x02, 0x00, "Bridge Device", "PCI/EISA", ""},
    {0x06, 0x03, 0x00, "Bridge Device", "PCI/Micro Channel", ""},
    {0x06, 0x04, 0x00, "Bridge Device", "PCI/PCI", ""},
    {0x06, 0x05, 0x00, "Bridge Device", "PCI/PCMCIA", ""},
    {0x06, 0x06, 0x00, "Bridge Device", "PCI/NuBus", ""},
    {0x06, 0x07, 0x00, "Bridge Device", "PCI/CardBus", ""},
    {0x06, 0x80, 0x00, "Bridge Device", "Other", ""},
    {0x07, 0x00, 0x00, "Simple Communications Controller", "Serial", "Generic XT Compatible"},
    {0x07, 0x00, 0x01, "Simple Communications Controller", "Serial", "16450 Compatible"},
    {0x07, 0x00, 0x02, "Simple Communications Controller", "Serial", "16550 Compatible"},
    {0x07, 0x01, 0x00, "Simple Communications Controller", "Parallel", "Standard"},
    {0x07, 0x01, 0x01, "Simple Communications Controller", "Parallel", "Bidirectional"},
    {0x07, 0x01, 0x02, "Simple Communications Controller", "Parallel", "ECP 1.X Compliant"},
    {0x07, 0x80, 0x00, "Simple Communications Controller", "Other", ""},
    {0x08, 0x00, 0x00, "Base Systems Peripheral", "PIC (Programmable Interrupt Controller)",
     "Generic 8259"},
    {0x08, 0x00, 0x01, "Base Systems Peripheral", "PIC (Programmable Interrupt Controller)", "ISA"},
    {0x08, 0x00, 0x02, "Base Systems Peripheral", "PIC (Programmable Interrupt Controller)", "PCI"},
    {0x08, 0x01, 0x00, "Base Systems Peripheral", "DMA (Direct Memory Access)", "Generic 8259"},
    {0x08, 0x01, 0x01, "Base Systems Peripheral", "DMA (Direct Memory Access)", "ISA"},
    {0x08, 0x01, 0x02, "Base Systems Peripheral", "DMA (Direct Memory Access)", "EISA"},
    {0x08, 0x02, 0x00, "Base Systems Peripheral", "System Timer", "Generic 8259"},
    {0x08, 0x02, 0x01, "Base Systems Peripheral", "System Timer", "ISA"},
    {0x08, 0x02, 0x02, "Base Systems Peripheral", "System Timer", "EISA"},
    {0x08, 0x03, 0x00, "Base Systems Peripheral", "RTC (Real Time Clock)", "Generic"},
    {0x08, 0x03, 0x01, "Base Systems Peripheral", "RTC (Real Time Clock)", "ISA"},
    {0x08, 0x80, 0x00, "Base Systems Peripheral", "Other", ""},
    {0x09, 0x00, 0x00, "Input Device", "Keyboard", ""},
    {0x09, 0x01, 0x00, "Input Device", "Digitizer (Pen)", ""},
    {0x09, 0x02, 0x00, "Input Device", "Mouse", ""},
    {0x09, 0x80, 0x00, "Input Device", "Other", ""},
    {0x0A, 0x00, 0x00, "Docking Station", "Generic", ""},
    {0x0A, 0x80, 0x00, "Docking Station", "Other", ""},
    {0x0B, 0x00, 0x00, "Processor", "i386", ""},
    {0x0B, 0x01, 0x00, "Processor", "i486", ""},
    {0x0B, 0x02, 0x00, "Processor", "Pentium", ""},
    {0x0B, 0x10, 0x00, "Processor", "Alpha", ""},
    {0x0B, 0x20, 0x00, "Processor", "Power PC", ""},
    {0x0B, 0x80, 0x00, "Processor", "Co-processor", ""},
    {0x0C, 0x00, 0x00, "Serial Bus Controller", "Firewire (IEEE 1394)", ""},
    {0x0C, 0x01, 0x00, "Serial Bus Controller", "ACCESS.bus", ""},
    {0x0C, 0x02, 0x00, "Serial Bus Controller", "SSA (Serial Storage Archetecture)", ""},
    {0x0C, 0x03, 0x00, "Serial Bus Controller", "USB (Universal Serial Bus)", ""},
    {0x0C, 0x04, 0x00, "Serial Bus Controller", "Fibre Channel", ""},
    {0xFF, 0x00, 0x00, "Unknown", "Device Does Not Fit In Class Codes", "UDF"},
};

}  // extern "C"

namespace {

constexpr UINTN kVendorRows = sizeof(gVendorNames) / sizeof(gVendorNames[0]);
constexpr UINTN kDeviceRows = sizeof(gDeviceNames) / sizeof(gDeviceNames[0]);
constexpr UINTN kClassRows = sizeof(gClassNames) / sizeof(gClassNames[0]);
static_assert(kVendorRows == 15 && kDeviceRows == 89 && kClassRows == 69, "table rows");

// Every row filled in: a missing initializer would leave a NULL name.
constexpr bool EveryRowNamed() {
  for (UINTN Row = 0; Row < kVendorRows; Row++)
    if (gVendorNames[Row].Name == NULL) return false;
  for (UINTN Row = 0; Row < kDeviceRows; Row++)
    if (gDeviceNames[Row].Name == NULL) return false;
  for (UINTN Row = 0; Row < kClassRows; Row++) {
    const PCI_CLASS_NAME &Entry = gClassNames[Row];
    if (Entry.ClassName == NULL || Entry.SubClassName == NULL || Entry.ProgIfName == NULL)
      return false;
  }
  return true;
}
static_assert(EveryRowNamed(), "a table has fewer rows than its bound");

constexpr bool SameText(const CHAR8 *First, const CHAR8 *Second) {
  while (*First != 0 && *First == *Second) {
    First++;
    Second++;
  }
  return *First == *Second;
}

constexpr bool DevicePairsUnique() {
  for (UINTN Row = 0; Row < kDeviceRows; Row++) {
    for (UINTN Other = Row + 1; Other < kDeviceRows; Other++) {
      if (gDeviceNames[Row].VendorId == gDeviceNames[Other].VendorId &&
          gDeviceNames[Row].DeviceId == gDeviceNames[Other].DeviceId)
        return false;
    }
  }
  return true;
}
static_assert(DevicePairsUnique(), "a (vendor, device) pair occurs twice");

constexpr UINT32 ClassKey(const PCI_CLASS_NAME &Row) {
  return ((UINT32)Row.BaseClass << 16) | ((UINT32)Row.SubClass << 8) | Row.ProgIf;
}

// TRUE when the class table is in the order the lookup relies on.
// Ascending codes; one class name per base class and one subclass name per
// subclass: the lookup takes the first row that matches.
constexpr bool ClassRowsConsistent() {
  for (UINTN Row = 1; Row < kClassRows; Row++) {
    const PCI_CLASS_NAME &Previous = gClassNames[Row - 1];
    const PCI_CLASS_NAME &Current = gClassNames[Row];
    if (ClassKey(Current) <= ClassKey(Previous)) return false;
    if (Current.BaseClass == Previous.BaseClass &&
        !SameText(Current.ClassName, Previous.ClassName))
      return false;
    if (Current.BaseClass == Previous.BaseClass && Current.SubClass == Previous.SubClass &&
        !SameText(Current.SubClassName, Previous.SubClassName))
      return false;
  }
  return true;
}
static_assert(ClassRowsConsistent(), "class rows out of order or names inconsistent");

// Hands a found name, or the default name, to the caller's optional buffer.
// The buffer is emptied first so that it holds terminated text even when
// the test-support driver (which does the copy) is absent, and ended at its
// last byte afterwards because a bounded copy does not terminate a name that
// fills the whole count.
VOID CopyNameToBuffer(const CHAR8 *Name, BOOLEAN Found, CHAR8 *Buffer, UINT32 BufferSize) {
  if (Buffer == NULL || BufferSize == 0) return;
  Buffer[0] = 0;
  if (Found) {
    AsciiStrnCpy(Buffer, Name, BufferSize);
    Buffer[BufferSize - 1] = 0;
  } else if (AsciiStrLen(gDefaultName) < BufferSize) {
    AsciiStrCpy(Buffer, gDefaultName);
  }
}

}  // namespace

extern "C" {

// Returns the name of VendorId from the vendor table, or gDefaultName. When
// Buffer is not NULL the name is also copied into it (BufferSize bytes).
CHAR8 *GetVendorName(UINT32 VendorId, CHAR8 *Buffer, UINT32 BufferSize) {
  for (UINTN Row = 0; Row < kVendorRows; Row++) {
    if (gVendorNames[Row].VendorId == VendorId) {
      CopyNameToBuffer(gVendorNames[Row].Name, TRUE, Buffer, BufferSize);
      return (CHAR8 *)gVendorNames[Row].Name;
    }
  }
  CopyNameToBuffer(gDefaultName, FALSE, Buffer, BufferSize);
  return (CHAR8 *)gDefaultName;
}

// Returns the name of the device (VendorId, DeviceId), or gDefaultName.
// The name comes from the device table. When Buffer is not NULL the name is
// also copied into it (BufferSize bytes).
CHAR8 *GetDeviceName(UINT32 VendorId, UINT32 DeviceId, CHAR8 *Buffer, UINT32 BufferSize) {
  for (UINTN Row = 0; Row < kDeviceRows; Row++) {
    if (gDeviceNames[Row].VendorId == VendorId && gDeviceNames[Row].DeviceId == DeviceId) {
      CopyNameToBuffer(gDeviceNames[Row].Name, TRUE, Buffer, BufferSize);
      return (CHAR8 *)gDeviceNames[Row].Name;
    }
  }
  CopyNameToBuffer(gDefaultName, FALSE, Buffer, BufferSize);
  return (CHAR8 *)gDefaultName;
}

// Names the class, subclass and interface of ClassCode. Returns 0, or 1.
// ClassCode has the base class in bits 16-23, the subclass in 8-15 and the
// programming interface in 0-7. A part without a matching row is
// gDefaultName. 1 is returned, with nothing written, when a result pointer
// is NULL.
UINT32 GetClassNames(UINT32 ClassCode, CHAR8 **ClassName, CHAR8 **SubclassName,
                     CHAR8 **ProgIfName) {
  if (ClassName == NULL || SubclassName == NULL || ProgIfName == NULL) return 1;

  UINT32 Reversed = SwapBytes32(ClassCode);
  // A byte reversal of a nonzero code is never zero: a zero means the slot
  // did not run (the test-support driver is absent), and comparing codes of
  // 0 would name every controller a pre-2.0 device. Reverse it here instead.
  if (Reversed == 0 && ClassCode != 0) {
    Reversed = (ClassCode >> 24) | ((ClassCode >> 8) & 0x0000FF00u) |
               ((ClassCode << 8) & 0x00FF0000u) | (ClassCode << 24);
  }
  UINT8 BaseClass = (UINT8)(Reversed >> 8);
  UINT8 SubClass = (UINT8)(Reversed >> 16);
  UINT8 ProgIf = (UINT8)(Reversed >> 24);

  *ClassName = NULL;
  *SubclassName = NULL;
  *ProgIfName = NULL;
  for (UINTN Row = 0; Row < kClassRows; Row++) {
    const PCI_CLASS_NAME &Entry = gClassNames[Row];
    if (Entry.BaseClass != BaseClass) continue;
    if (*ClassName == NULL) *ClassName = (CHAR8 *)Entry.ClassName;
    if (Entry.SubClass != SubClass) continue;
    if (*SubclassName == NULL) *SubclassName = (CHAR8 *)Entry.SubClassName;
    if (Entry.ProgIf != ProgIf) continue;
    *ProgIfName = (CHAR8 *)Entry.ProgIfName;
    return 0;
  }
  if (*ClassName == NULL) *ClassName = (CHAR8 *)gDefaultName;
  if (*SubclassName == NULL) *SubclassName = (CHAR8 *)gDefaultName;
  if (*ProgIfName == NULL) *ProgIfName = (CHAR8 *)gDefaultName;
  return 0;
}

}  // extern "C"
