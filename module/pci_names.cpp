// PCI identification tables: human-readable names for vendor IDs, for
// (vendor, device) pairs and for class codes, and the three lookups the
// module's identity properties and link width log lines use.
#include "module.h"
#include "packed_texts.h"
#include "support.h"

// Every name of the tables once, in the module's block of packed texts (the
// rows of pci_names.def, packed_texts.h); the table rows hold offsets into
// the unpacked block (NAME_AT), so the tables need no pointers and no
// relocations.
#define NAME_AT(Id) ((UINT16)PACKED_TEXT_AT(Id))
static_assert(sizeof(PACKED_TEXT_LAYOUT) <= 0x10000, "offsets are 16 bits");

extern "C" {

const CHAR8 gDefaultName[] = "?";

// The bounds come from module.h: a row too many fails the build, and a row
// too few leaves a zero row at the end, which the checks below reject.
constexpr PCI_VENDOR_NAME gVendorNames[] = {
    {0x104C, NAME_AT(kTexas_Instruments)},
    {0x1002, NAME_AT(kATI_Technologies_Inc)},
    {0x10DE, NAME_AT(kNvidia_Corporation)},
    {0x14E4, NAME_AT(kBroadcom_Corporation)},
    {0x1000, NAME_AT(kATTO)},
    {0x9004, NAME_AT(kAdaptec_Inc)},
    {0x9005, NAME_AT(kAdaptec_Inc)},
    {0x105A, NAME_AT(kPromise)},
    {0x1033, NAME_AT(kNEC_Corporation)},
    {0x11C1, NAME_AT(kAgere_Systems)},
    {0x15B3, NAME_AT(kMellanox_Technology)},
    {0x8086, NAME_AT(kIntel_Corporation)},
    {0x11AB, NAME_AT(kMarvell_Semiconductor_Inc)},
    {0x1148, NAME_AT(kMarvell_Technology_Group_Ltd)},
    {0x168C, NAME_AT(kAtheros_Communications_Inc)},
};

constexpr PCI_DEVICE_NAME gDeviceNames[] = {
    // Texas Instruments: FireWire, USB and Ethernet controllers.
    {0x104C, 0x8009, NAME_AT(kTSB12LV22_IEEE_1394_Controller)},
    {0x104C, 0x8019, NAME_AT(kTSB12LV23_IEEE_1394_Controller)},
    {0x104C, 0x8020, NAME_AT(kTSB12LV26_IEEE_1394_Controller_Link)},
    {0x104C, 0x8023, NAME_AT(kTSB43AB22A_IEEE_1394a_2000_Controller_PHY_Link)},
    {0x104C, 0x8024, NAME_AT(kTSB43AB23_IEEE_1394a_2000_Controller_PHY_Link)},
    {0x104C, 0x8025, NAME_AT(kTSB82AA2_IEEE_1394b_Link_Layer_Controller)},
    {0x104C, 0x8026, NAME_AT(kTSB43AB21_IEEE_1394a_2000_Controller_PHY_Link)},
    {0x104C, 0x8027, NAME_AT(kPCI4451_IEEE_1394_Controller)},
    {0x104C, 0x8029, NAME_AT(kPCI4510_IEEE_1394_Controller)},
    {0x104C, 0x802E, NAME_AT(kPCI7x20_1394a_2000_OHCI_Two_Port_PHY_Link_Layer_Controller)},
    {0x104C, 0x8235, NAME_AT(kXIO2200A_IEEE_1394a_2005_Controller_PHY_Link)},
    {0x104C, 0x823F, NAME_AT(kXIO2213A_B_XIO2221_IEEE_1394b_OHCI_Controller)},
    {0x104C, 0x8241, NAME_AT(kTUSB73x0_SuperSpeed_USB_3_0_xHCI_Host_Controller)},
    {0x104C, 0x0500, NAME_AT(k100_MBit_LAN_Controller)},
    // Nvidia.
    {0x10DE, 0x0110, NAME_AT(kNV11_GeForce2_MX)},
    {0x10DE, 0x0111, NAME_AT(kNV11_DDR_GeForce2_MX)},
    {0x10DE, 0x0112, NAME_AT(kNV11_GeForce2_Go)},
    {0x10DE, 0x0200, NAME_AT(kNV20_GeForce3)},
    {0x10DE, 0x0201, NAME_AT(kNV20DDR_GeForce3_Ti)},
    {0x10DE, 0x0170, NAME_AT(kNV17_GeForce4_MX)},
    {0x10DE, 0x0171, NAME_AT(kNV17_GeForce4_MX)},
    {0x10DE, 0x0172, NAME_AT(kNV17_GeForce4_MX)},
    {0x10DE, 0x0173, NAME_AT(kNV17_GeForce4_MX)},
    {0x10DE, 0x0174, NAME_AT(kNV17M_GeForce4_Go)},
    {0x10DE, 0x0175, NAME_AT(kNV17M_GeForce4_Go)},
    {0x10DE, 0x0181, NAME_AT(kNV18_GeForce4_MX)},
    {0x10DE, 0x0182, NAME_AT(kNV18_GeForce4_MX)},
    {0x10DE, 0x0183, NAME_AT(kNV18_GeForce4_MX)},
    {0x10DE, 0x0185, NAME_AT(kNV18_GeForce4_MX)},
    {0x10DE, 0x0250, NAME_AT(kGeForce4_Ti_4600)},
    {0x10DE, 0x0312, NAME_AT(kNV31_GeForce4_MX)},
    {0x10DE, 0x0321, NAME_AT(kNV34_GeForce_FX_5200)},
    {0x10DE, 0x0322, NAME_AT(kNV34_GeForce_FX_5200)},
    {0x10DE, 0x0040, NAME_AT(kNV40_GeForce_6800_ultra)},
    {0x10DE, 0x0045, NAME_AT(kNV40_GeForce_6800_gt)},
    {0x10DE, 0x0141, NAME_AT(kNV43_GeForce_6600)},
    {0x10DE, 0x0393, NAME_AT(kG73_VZ)},
    {0x10DE, 0x0391, NAME_AT(kG73)},
    {0x10DE, 0x0091, NAME_AT(kG70)},
    {0x10DE, 0x0398, NAME_AT(kG73M_U)},
    // ATI.
    {0x1002, 0x5159, NAME_AT(kRV100)},
    {0x1002, 0x514C, NAME_AT(kR200)},
    {0x1002, 0x4E44, NAME_AT(kR300)},
    {0x1002, 0x4E48, NAME_AT(kR350)},
    {0x1002, 0x4B49, NAME_AT(kR481)},
    {0x1002, 0x4150, NAME_AT(kRV350)},
    {0x1002, 0x4152, NAME_AT(kRV360)},
    {0x1002, 0x4966, NAME_AT(kRV250)},
    {0x1002, 0x5157, NAME_AT(kRV200)},
    {0x1002, 0x4E50, NAME_AT(kRV350M10)},
    {0x1002, 0x4C59, NAME_AT(kRageM6)},
    {0x1002, 0x5960, NAME_AT(kRV280)},
    {0x1002, 0x5C63, NAME_AT(kRV280M9)},
    {0x1002, 0x4E56, NAME_AT(kM12)},
    {0x1002, 0x5B60, NAME_AT(kRV370)},
    {0x1002, 0x71C5, NAME_AT(kM56)},
    {0x1002, 0x7249, NAME_AT(kR580)},
    {0x1002, 0x71C0, NAME_AT(kRV530)},
    {0x1002, 0x7146, NAME_AT(kRV515)},
    {0x1002, 0x7149, NAME_AT(kRV515M)},
    // Promise.
    {0x105A, 0x6268, NAME_AT(kPDC20270)},
    {0x105A, 0x6269, NAME_AT(kPDC20271)},
    // Vendor 0x1000: Fibre Channel and SCSI.
    {0x1000, 0x0622, NAME_AT(kIntraServer_fc)},
    {0x1000, 0x0626, NAME_AT(kPCIx_IntraServer_fc)},
    {0x1000, 0x0020, NAME_AT(kExpressPCIProUL3D)},
    {0x1000, 0x0021, NAME_AT(kExpressPCI_UL3S_66)},
    {0x1000, 0x0030, NAME_AT(kLSILogic_scsi)},
    // Adaptec.
    {0x9004, 0x3860, NAME_AT(k2930CU)},
    // NEC.
    {0x1033, 0x0035, NAME_AT(kUSB_Host_Controller)},
    {0x1033, 0x00E0, NAME_AT(kUSB_2_0_Host_Controller)},
    // Broadcom Ethernet.
    {0x14E4, 0x16A7, NAME_AT(kBCM5703)},
    {0x14E4, 0x1647, NAME_AT(kBCM5703)},
    {0x14E4, 0x1648, NAME_AT(kBCM5704)},
    {0x14E4, 0x1659, NAME_AT(kBCM5721)},
    {0x14E4, 0x1668, NAME_AT(kBCM5714)},
    // Vendor 0x1000: RAID.
    {0x1000, 0x1960, NAME_AT(kLSILogic_raid)},
    // Agere.
    {0x11C1, 0x5811, NAME_AT(kFW322)},
    // Mellanox.
    {0x15B3, 0x5274, NAME_AT(kInfiniBridge)},
    // Wireless network cards.
    {0x14E4, 0x4320, NAME_AT(kBCM4306_802_11b_g_Wireless_LAN_Controller)},
    {0x14E4, 0x4328, NAME_AT(kBCM4321_802_11a_b_g_n)},
    {0x168C, 0x0024, NAME_AT(kAR5418_Wireless_Network_Adapter)},
    {0x168C, 0x002A, NAME_AT(kAR928X_Wireless_Network_Adapter)},
    {0x11AB, 0x1FAA, NAME_AT(k88W8335_802_11b_g_Wireless)},
    // Intel.
    {0x8086, 0x2582, NAME_AT(kGMA_900)},
    {0x8086, 0x2772, NAME_AT(kGMA_950)},
    {0x8086, 0x108B, NAME_AT(k82573V_Ethernet)},
    {0x8086, 0x1096, NAME_AT(kIntel_80003_ESB2)},
    // Marvell.
    {0x11AB, 0x4362, NAME_AT(kYukon_Gigabit_Adapter_88E8053)},
    {0x1148, 0x9E00, NAME_AT(kYukon_Gigabit_Adapter_88E8061_Dualport)},
};

constexpr PCI_CLASS_NAME gClassNames[] = {
    {0x00, 0x00, 0x00, NAME_AT(kPre_2_0_PCI_Specification_Device), NAME_AT(kNon_VGA),
     NAME_AT(kNoName)},
    {0x00, 0x01, 0x00, NAME_AT(kPre_2_0_PCI_Specification_Device), NAME_AT(kVGA_Compatible),
     NAME_AT(kNoName)},
    {0x01, 0x00, 0x00, NAME_AT(kMass_Storage_Controller), NAME_AT(kSCSI), NAME_AT(kNoName)},
    {0x01, 0x01, 0x00, NAME_AT(kMass_Storage_Controller), NAME_AT(kIDE), NAME_AT(kNoName)},
    {0x01, 0x02, 0x00, NAME_AT(kMass_Storage_Controller), NAME_AT(kFloppy), NAME_AT(kNoName)},
    {0x01, 0x03, 0x00, NAME_AT(kMass_Storage_Controller), NAME_AT(kIPI), NAME_AT(kNoName)},
    {0x01, 0x04, 0x00, NAME_AT(kMass_Storage_Controller), NAME_AT(kRAID), NAME_AT(kNoName)},
    {0x01, 0x80, 0x00, NAME_AT(kMass_Storage_Controller), NAME_AT(kOther), NAME_AT(kNoName)},
    {0x02, 0x00, 0x00, NAME_AT(kNetwork_Controller), NAME_AT(kEthernet), NAME_AT(kNoName)},
    {0x02, 0x01, 0x00, NAME_AT(kNetwork_Controller), NAME_AT(kToken_Ring), NAME_AT(kNoName)},
    {0x02, 0x02, 0x00, NAME_AT(kNetwork_Controller), NAME_AT(kFDDI), NAME_AT(kNoName)},
    {0x02, 0x03, 0x00, NAME_AT(kNetwork_Controller), NAME_AT(kATM), NAME_AT(kNoName)},
    {0x02, 0x80, 0x00, NAME_AT(kNetwork_Controller), NAME_AT(kOther), NAME_AT(kNoName)},
    {0x03, 0x00, 0x00, NAME_AT(kDisplay_Controller), NAME_AT(kPC_Compatible), NAME_AT(kVGA)},
    {0x03, 0x00, 0x01, NAME_AT(kDisplay_Controller), NAME_AT(kPC_Compatible), NAME_AT(k8514)},
    {0x03, 0x01, 0x00, NAME_AT(kDisplay_Controller), NAME_AT(kXGA), NAME_AT(kNoName)},
    {0x03, 0x80, 0x00, NAME_AT(kDisplay_Controller), NAME_AT(kOther), NAME_AT(kNoName)},
    {0x04, 0x00, 0x00, NAME_AT(kMultimedia_Device), NAME_AT(kVideo), NAME_AT(kNoName)},
    {0x04, 0x01, 0x00, NAME_AT(kMultimedia_Device), NAME_AT(kAudio), NAME_AT(kNoName)},
    {0x04, 0x80, 0x00, NAME_AT(kMultimedia_Device), NAME_AT(kOther), NAME_AT(kNoName)},
    {0x05, 0x00, 0x00, NAME_AT(kMemory_Controller), NAME_AT(kRAM), NAME_AT(kNoName)},
    {0x05, 0x01, 0x00, NAME_AT(kMemory_Controller), NAME_AT(kFlash), NAME_AT(kNoName)},
    {0x05, 0x80, 0x00, NAME_AT(kMemory_Controller), NAME_AT(kOther), NAME_AT(kNoName)},
    {0x06, 0x00, 0x00, NAME_AT(kBridge_Device), NAME_AT(kHost_PCI), NAME_AT(kNoName)},
    {0x06, 0x01, 0x00, NAME_AT(kBridge_Device), NAME_AT(kPCI_ISA), NAME_AT(kNoName)},
    {0x06, 0x02, 0x00, NAME_AT(kBridge_Device), NAME_AT(kPCI_EISA), NAME_AT(kNoName)},
    {0x06, 0x03, 0x00, NAME_AT(kBridge_Device), NAME_AT(kPCI_Micro_Channel), NAME_AT(kNoName)},
    {0x06, 0x04, 0x00, NAME_AT(kBridge_Device), NAME_AT(kPCI_PCI), NAME_AT(kNoName)},
    {0x06, 0x05, 0x00, NAME_AT(kBridge_Device), NAME_AT(kPCI_PCMCIA), NAME_AT(kNoName)},
    {0x06, 0x06, 0x00, NAME_AT(kBridge_Device), NAME_AT(kPCI_NuBus), NAME_AT(kNoName)},
    {0x06, 0x07, 0x00, NAME_AT(kBridge_Device), NAME_AT(kPCI_CardBus), NAME_AT(kNoName)},
    {0x06, 0x80, 0x00, NAME_AT(kBridge_Device), NAME_AT(kOther), NAME_AT(kNoName)},
    {0x07, 0x00, 0x00, NAME_AT(kSimple_Communications_Controller), NAME_AT(kSerial),
     NAME_AT(kGeneric_XT_Compatible)},
    {0x07, 0x00, 0x01, NAME_AT(kSimple_Communications_Controller), NAME_AT(kSerial),
     NAME_AT(k16450_Compatible)},
    {0x07, 0x00, 0x02, NAME_AT(kSimple_Communications_Controller), NAME_AT(kSerial),
     NAME_AT(k16550_Compatible)},
    {0x07, 0x01, 0x00, NAME_AT(kSimple_Communications_Controller), NAME_AT(kParallel),
     NAME_AT(kStandard)},
    {0x07, 0x01, 0x01, NAME_AT(kSimple_Communications_Controller), NAME_AT(kParallel),
     NAME_AT(kBidirectional)},
    {0x07, 0x01, 0x02, NAME_AT(kSimple_Communications_Controller), NAME_AT(kParallel),
     NAME_AT(kECP_1_X_Compliant)},
    {0x07, 0x80, 0x00, NAME_AT(kSimple_Communications_Controller), NAME_AT(kOther),
     NAME_AT(kNoName)},
    {0x08, 0x00, 0x00, NAME_AT(kBase_Systems_Peripheral),
     NAME_AT(kPIC_Programmable_Interrupt_Controller), NAME_AT(kGeneric_8259)},
    {0x08, 0x00, 0x01, NAME_AT(kBase_Systems_Peripheral),
     NAME_AT(kPIC_Programmable_Interrupt_Controller), NAME_AT(kISA)},
    {0x08, 0x00, 0x02, NAME_AT(kBase_Systems_Peripheral),
     NAME_AT(kPIC_Programmable_Interrupt_Controller), NAME_AT(kPCI)},
    {0x08, 0x01, 0x00, NAME_AT(kBase_Systems_Peripheral), NAME_AT(kDMA_Direct_Memory_Access),
     NAME_AT(kGeneric_8259)},
    {0x08, 0x01, 0x01, NAME_AT(kBase_Systems_Peripheral), NAME_AT(kDMA_Direct_Memory_Access),
     NAME_AT(kISA)},
    {0x08, 0x01, 0x02, NAME_AT(kBase_Systems_Peripheral), NAME_AT(kDMA_Direct_Memory_Access),
     NAME_AT(kEISA)},
    {0x08, 0x02, 0x00, NAME_AT(kBase_Systems_Peripheral), NAME_AT(kSystem_Timer),
     NAME_AT(kGeneric_8259)},
    {0x08, 0x02, 0x01, NAME_AT(kBase_Systems_Peripheral), NAME_AT(kSystem_Timer), NAME_AT(kISA)},
    {0x08, 0x02, 0x02, NAME_AT(kBase_Systems_Peripheral), NAME_AT(kSystem_Timer), NAME_AT(kEISA)},
    {0x08, 0x03, 0x00, NAME_AT(kBase_Systems_Peripheral), NAME_AT(kRTC_Real_Time_Clock),
     NAME_AT(kGeneric)},
    {0x08, 0x03, 0x01, NAME_AT(kBase_Systems_Peripheral), NAME_AT(kRTC_Real_Time_Clock),
     NAME_AT(kISA)},
    {0x08, 0x80, 0x00, NAME_AT(kBase_Systems_Peripheral), NAME_AT(kOther), NAME_AT(kNoName)},
    {0x09, 0x00, 0x00, NAME_AT(kInput_Device), NAME_AT(kKeyboard), NAME_AT(kNoName)},
    {0x09, 0x01, 0x00, NAME_AT(kInput_Device), NAME_AT(kDigitizer_Pen), NAME_AT(kNoName)},
    {0x09, 0x02, 0x00, NAME_AT(kInput_Device), NAME_AT(kMouse), NAME_AT(kNoName)},
    {0x09, 0x80, 0x00, NAME_AT(kInput_Device), NAME_AT(kOther), NAME_AT(kNoName)},
    {0x0A, 0x00, 0x00, NAME_AT(kDocking_Station), NAME_AT(kGeneric), NAME_AT(kNoName)},
    {0x0A, 0x80, 0x00, NAME_AT(kDocking_Station), NAME_AT(kOther), NAME_AT(kNoName)},
    {0x0B, 0x00, 0x00, NAME_AT(kProcessor), NAME_AT(ki386), NAME_AT(kNoName)},
    {0x0B, 0x01, 0x00, NAME_AT(kProcessor), NAME_AT(ki486), NAME_AT(kNoName)},
    {0x0B, 0x02, 0x00, NAME_AT(kProcessor), NAME_AT(kPentium), NAME_AT(kNoName)},
    {0x0B, 0x10, 0x00, NAME_AT(kProcessor), NAME_AT(kAlpha), NAME_AT(kNoName)},
    {0x0B, 0x20, 0x00, NAME_AT(kProcessor), NAME_AT(kPower_PC), NAME_AT(kNoName)},
    {0x0B, 0x80, 0x00, NAME_AT(kProcessor), NAME_AT(kCo_processor), NAME_AT(kNoName)},
    {0x0C, 0x00, 0x00, NAME_AT(kSerial_Bus_Controller), NAME_AT(kFirewire_IEEE_1394),
     NAME_AT(kNoName)},
    {0x0C, 0x01, 0x00, NAME_AT(kSerial_Bus_Controller), NAME_AT(kACCESS_bus), NAME_AT(kNoName)},
    {0x0C, 0x02, 0x00, NAME_AT(kSerial_Bus_Controller), NAME_AT(kSSA_Serial_Storage_Archetecture),
     NAME_AT(kNoName)},
    {0x0C, 0x03, 0x00, NAME_AT(kSerial_Bus_Controller), NAME_AT(kUSB_Universal_Serial_Bus),
     NAME_AT(kNoName)},
    {0x0C, 0x04, 0x00, NAME_AT(kSerial_Bus_Controller), NAME_AT(kFibre_Channel), NAME_AT(kNoName)},
    {0xFF, 0x00, 0x00, NAME_AT(kUnknown), NAME_AT(kDevice_Does_Not_Fit_In_Class_Codes),
     NAME_AT(kUDF)},
};

}  // extern "C"

namespace {

constexpr UINTN kVendorRows = sizeof(gVendorNames) / sizeof(gVendorNames[0]);
constexpr UINTN kDeviceRows = sizeof(gDeviceNames) / sizeof(gDeviceNames[0]);
constexpr UINTN kClassRows = sizeof(gClassNames) / sizeof(gClassNames[0]);
static_assert(kVendorRows == 15 && kDeviceRows == 89 && kClassRows == 69, "table rows");

// Every row filled in: a missing initializer would leave offset 0, the
// unset mark.
constexpr bool EveryRowNamed() {
  for (UINTN Row = 0; Row < kVendorRows; Row++)
    if (gVendorNames[Row].Name == 0) return false;
  for (UINTN Row = 0; Row < kDeviceRows; Row++)
    if (gDeviceNames[Row].Name == 0) return false;
  for (UINTN Row = 0; Row < kClassRows; Row++) {
    const PCI_CLASS_NAME &Entry = gClassNames[Row];
    if (Entry.ClassName == 0 || Entry.SubClassName == 0 || Entry.ProgIfName == 0) return false;
  }
  return true;
}
static_assert(EveryRowNamed(), "a table has fewer rows than its bound");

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

// Ascending codes; one class name per base class and one subclass name per
// subclass, as the lookup's first-match rule relies on.
constexpr bool ClassRowsConsistent() {
  for (UINTN Row = 1; Row < kClassRows; Row++) {
    const PCI_CLASS_NAME &Previous = gClassNames[Row - 1];
    const PCI_CLASS_NAME &Current = gClassNames[Row];
    if (ClassKey(Current) <= ClassKey(Previous)) return false;
    // Each text is in the block once, so equal texts have equal offsets.
    if (Current.BaseClass == Previous.BaseClass && Current.ClassName != Previous.ClassName)
      return false;
    if (Current.BaseClass == Previous.BaseClass && Current.SubClass == Previous.SubClass &&
        Current.SubClassName != Previous.SubClassName)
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
      const CHAR8 *Name = PackedTexts() + gVendorNames[Row].Name;
      CopyNameToBuffer(Name, TRUE, Buffer, BufferSize);
      return (CHAR8 *)Name;
    }
  }
  CopyNameToBuffer(gDefaultName, FALSE, Buffer, BufferSize);
  return (CHAR8 *)gDefaultName;
}

// Returns the name of the device (VendorId, DeviceId) from the device
// table, or gDefaultName. When Buffer is not NULL the name is also copied
// into it (BufferSize bytes).
CHAR8 *GetDeviceName(UINT32 VendorId, UINT32 DeviceId, CHAR8 *Buffer, UINT32 BufferSize) {
  for (UINTN Row = 0; Row < kDeviceRows; Row++) {
    if (gDeviceNames[Row].VendorId == VendorId && gDeviceNames[Row].DeviceId == DeviceId) {
      const CHAR8 *Name = PackedTexts() + gDeviceNames[Row].Name;
      CopyNameToBuffer(Name, TRUE, Buffer, BufferSize);
      return (CHAR8 *)Name;
    }
  }
  CopyNameToBuffer(gDefaultName, FALSE, Buffer, BufferSize);
  return (CHAR8 *)gDefaultName;
}

// Names the class, subclass and programming interface of ClassCode (base
// class in bits 16-23, subclass in 8-15, programming interface in 0-7).
// A part without a matching row is gDefaultName. Returns 1, writing
// nothing, when a result pointer is NULL; 0 otherwise.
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

  const CHAR8 *Block = PackedTexts();
  *ClassName = NULL;
  *SubclassName = NULL;
  *ProgIfName = NULL;
  for (UINTN Row = 0; Row < kClassRows; Row++) {
    const PCI_CLASS_NAME &Entry = gClassNames[Row];
    if (Entry.BaseClass != BaseClass) continue;
    if (*ClassName == NULL) *ClassName = (CHAR8 *)(Block + Entry.ClassName);
    if (Entry.SubClass != SubClass) continue;
    if (*SubclassName == NULL) *SubclassName = (CHAR8 *)(Block + Entry.SubClassName);
    if (Entry.ProgIf != ProgIf) continue;
    *ProgIfName = (CHAR8 *)(Block + Entry.ProgIfName);
    return 0;
  }
  if (*ClassName == NULL) *ClassName = (CHAR8 *)gDefaultName;
  if (*SubclassName == NULL) *SubclassName = (CHAR8 *)gDefaultName;
  if (*ProgIfName == NULL) *ProgIfName = (CHAR8 *)gDefaultName;
  return 0;
}

}  // extern "C"
