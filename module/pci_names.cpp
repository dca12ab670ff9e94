// PCI identification tables: human-readable names for vendor IDs, for
// (vendor, device) pairs and for class codes, and the three lookups the
// module's identity properties and link width log lines use.
#include "module.h"
#include "support.h"

// Every name of the tables once, in one block of 8-bit text; the rows hold
// offsets into it (NAME_AT), so the tables need no pointers and no
// relocations. The first text, "?", marks a row left unset.
#define PCI_NAME_TEXTS(TEXT)                                                                    \
  TEXT(kUnset, "?")                                                                             \
  TEXT(kTexas_Instruments, "Texas Instruments")                                                 \
  TEXT(kATI_Technologies_Inc, "ATI Technologies Inc.")                                          \
  TEXT(kNvidia_Corporation, "Nvidia Corporation")                                               \
  TEXT(kBroadcom_Corporation, "Broadcom Corporation")                                           \
  TEXT(kATTO, "ATTO")                                                                           \
  TEXT(kAdaptec_Inc, "Adaptec Inc.")                                                            \
  TEXT(kPromise, "Promise")                                                                     \
  TEXT(kNEC_Corporation, "NEC Corporation")                                                     \
  TEXT(kAgere_Systems, "Agere Systems")                                                         \
  TEXT(kMellanox_Technology, "Mellanox Technology")                                             \
  TEXT(kIntel_Corporation, "Intel Corporation")                                                 \
  TEXT(kMarvell_Semiconductor_Inc, "Marvell Semiconductor Inc.")                                \
  TEXT(kMarvell_Technology_Group_Ltd, "Marvell Technology Group Ltd.")                          \
  TEXT(kAtheros_Communications_Inc, "Atheros Communications Inc.")                              \
  TEXT(kTSB12LV22_IEEE_1394_Controller, "TSB12LV22 IEEE-1394 Controller")                       \
  TEXT(kTSB12LV23_IEEE_1394_Controller, "TSB12LV23 IEEE-1394 Controller")                       \
  TEXT(kTSB12LV26_IEEE_1394_Controller_Link, "TSB12LV26 IEEE-1394 Controller (Link)")           \
  TEXT(kTSB43AB22A_IEEE_1394a_2000_Controller_PHY_Link,                                         \
       "TSB43AB22A IEEE-1394a-2000 Controller (PHY/Link)")                                      \
  TEXT(kTSB43AB23_IEEE_1394a_2000_Controller_PHY_Link,                                          \
       "TSB43AB23 IEEE-1394a-2000 Controller (PHY/Link)")                                       \
  TEXT(kTSB82AA2_IEEE_1394b_Link_Layer_Controller, "TSB82AA2 IEEE-1394b Link Layer Controller") \
  TEXT(kTSB43AB21_IEEE_1394a_2000_Controller_PHY_Link,                                          \
       "TSB43AB21 IEEE-1394a-2000 Controller (PHY/Link)")                                       \
  TEXT(kPCI4451_IEEE_1394_Controller, "PCI4451 IEEE-1394 Controller")                           \
  TEXT(kPCI4510_IEEE_1394_Controller, "PCI4510 IEEE-1394 Controller")                           \
  TEXT(kPCI7x20_1394a_2000_OHCI_Two_Port_PHY_Link_Layer_Controller,                             \
       "PCI7x20 1394a-2000 OHCI Two-Port PHY/Link-Layer Controller")                            \
  TEXT(kXIO2200A_IEEE_1394a_2005_Controller_PHY_Link,                                           \
       "XIO2200A IEEE-1394a-2005 Controller (PHY/Link)")                                        \
  TEXT(kXIO2213A_B_XIO2221_IEEE_1394b_OHCI_Controller,                                          \
       "XIO2213A/B/XIO2221 IEEE-1394b OHCI Controller")                                         \
  TEXT(kTUSB73x0_SuperSpeed_USB_3_0_xHCI_Host_Controller,                                       \
       "TUSB73x0 SuperSpeed USB 3.0 xHCI Host Controller")                                      \
  TEXT(k100_MBit_LAN_Controller, "100 MBit LAN Controller")                                     \
  TEXT(kNV11_GeForce2_MX, "NV11 GeForce2 MX")                                                   \
  TEXT(kNV11_DDR_GeForce2_MX, "NV11 DDR GeForce2 MX")                                           \
  TEXT(kNV11_GeForce2_Go, "NV11 GeForce2 Go")                                                   \
  TEXT(kNV20_GeForce3, "NV20 GeForce3")                                                         \
  TEXT(kNV20DDR_GeForce3_Ti, "NV20DDR GeForce3 Ti")                                             \
  TEXT(kNV17_GeForce4_MX, "NV17 GeForce4 MX")                                                   \
  TEXT(kNV17M_GeForce4_Go, "NV17M GeForce4 Go")                                                 \
  TEXT(kNV18_GeForce4_MX, "NV18 GeForce4 MX")                                                   \
  TEXT(kGeForce4_Ti_4600, "GeForce4 Ti 4600")                                                   \
  TEXT(kNV31_GeForce4_MX, "NV31 GeForce4 MX")                                                   \
  TEXT(kNV34_GeForce_FX_5200, "NV34 GeForce FX 5200")                                           \
  TEXT(kNV40_GeForce_6800_ultra, "NV40 GeForce 6800 ultra")                                     \
  TEXT(kNV40_GeForce_6800_gt, "NV40 GeForce 6800 gt")                                           \
  TEXT(kNV43_GeForce_6600, "NV43 GeForce 6600")                                                 \
  TEXT(kG73_VZ, "G73-VZ")                                                                       \
  TEXT(kG73, "G73")                                                                             \
  TEXT(kG70, "G70")                                                                             \
  TEXT(kG73M_U, "G73M-U")                                                                       \
  TEXT(kRV100, "RV100")                                                                         \
  TEXT(kR200, "R200")                                                                           \
  TEXT(kR300, "R300")                                                                           \
  TEXT(kR350, "R350")                                                                           \
  TEXT(kR481, "R481")                                                                           \
  TEXT(kRV350, "RV350")                                                                         \
  TEXT(kRV360, "RV360")                                                                         \
  TEXT(kRV250, "RV250")                                                                         \
  TEXT(kRV200, "RV200")                                                                         \
  TEXT(kRV350M10, "RV350M10")                                                                   \
  TEXT(kRageM6, "RageM6")                                                                       \
  TEXT(kRV280, "RV280")                                                                         \
  TEXT(kRV280M9, "RV280M9+")                                                                    \
  TEXT(kM12, "M12")                                                                             \
  TEXT(kRV370, "RV370")                                                                         \
  TEXT(kM56, "M56")                                                                             \
  TEXT(kR580, "R580")                                                                           \
  TEXT(kRV530, "RV530")                                                                         \
  TEXT(kRV515, "RV515")                                                                         \
  TEXT(kRV515M, "RV515M")                                                                       \
  TEXT(kPDC20270, "PDC20270")                                                                   \
  TEXT(kPDC20271, "PDC20271")                                                                   \
  TEXT(kIntraServer_fc, "IntraServer, fc")                                                      \
  TEXT(kPCIx_IntraServer_fc, "PCIx IntraServer, fc")                                            \
  TEXT(kExpressPCIProUL3D, "ExpressPCIProUL3D")                                                 \
  TEXT(kExpressPCI_UL3S_66, "ExpressPCI UL3S 66")                                               \
  TEXT(kLSILogic_scsi, "LSILogic,scsi")                                                         \
  TEXT(k2930CU, "2930CU")                                                                       \
  TEXT(kUSB_Host_Controller, "USB Host Controller")                                             \
  TEXT(kUSB_2_0_Host_Controller, "USB 2.0 Host Controller")                                     \
  TEXT(kBCM5703, "BCM5703")                                                                     \
  TEXT(kBCM5704, "BCM5704")                                                                     \
  TEXT(kBCM5721, "BCM5721")                                                                     \
  TEXT(kBCM5714, "BCM5714")                                                                     \
  TEXT(kLSILogic_raid, "LSILogic,raid")                                                         \
  TEXT(kFW322, "FW322")                                                                         \
  TEXT(kInfiniBridge, "InfiniBridge")                                                           \
  TEXT(kBCM4306_802_11b_g_Wireless_LAN_Controller, "BCM4306 802.11b/g Wireless LAN Controller") \
  TEXT(kBCM4321_802_11a_b_g_n, "BCM4321 802.11a/b/g/n")                                         \
  TEXT(kAR5418_Wireless_Network_Adapter, "AR5418 Wireless Network Adapter")                     \
  TEXT(kAR928X_Wireless_Network_Adapter, "AR928X Wireless Network Adapter")                     \
  TEXT(k88W8335_802_11b_g_Wireless, "88W8335 802.11b/g Wireless")                               \
  TEXT(kGMA_900, "GMA 900")                                                                     \
  TEXT(kGMA_950, "GMA 950")                                                                     \
  TEXT(k82573V_Ethernet, "82573V Ethernet")                                                     \
  TEXT(kIntel_80003_ESB2, "Intel 80003 ESB2")                                                   \
  TEXT(kYukon_Gigabit_Adapter_88E8053, "Yukon Gigabit Adapter 88E8053")                         \
  TEXT(kYukon_Gigabit_Adapter_88E8061_Dualport, "Yukon Gigabit Adapter 88E8061 Dualport")       \
  TEXT(kPre_2_0_PCI_Specification_Device, "Pre-2.0 PCI Specification Device")                   \
  TEXT(kNon_VGA, "Non-VGA")                                                                     \
  TEXT(kNoName, "")                                                                             \
  TEXT(kVGA_Compatible, "VGA Compatible")                                                       \
  TEXT(kMass_Storage_Controller, "Mass Storage Controller")                                     \
  TEXT(kSCSI, "SCSI")                                                                           \
  TEXT(kIDE, "IDE")                                                                             \
  TEXT(kFloppy, "Floppy")                                                                       \
  TEXT(kIPI, "IPI")                                                                             \
  TEXT(kRAID, "RAID")                                                                           \
  TEXT(kOther, "Other")                                                                         \
  TEXT(kNetwork_Controller, "Network Controller")                                               \
  TEXT(kEthernet, "Ethernet")                                                                   \
  TEXT(kToken_Ring, "Token Ring")                                                               \
  TEXT(kFDDI, "FDDI")                                                                           \
  TEXT(kATM, "ATM")                                                                             \
  TEXT(kDisplay_Controller, "Display Controller")                                               \
  TEXT(kPC_Compatible, "PC Compatible")                                                         \
  TEXT(kVGA, "VGA")                                                                             \
  TEXT(k8514, "8514")                                                                           \
  TEXT(kXGA, "XGA")                                                                             \
  TEXT(kMultimedia_Device, "Multimedia Device")                                                 \
  TEXT(kVideo, "Video")                                                                         \
  TEXT(kAudio, "Audio")                                                                         \
  TEXT(kMemory_Controller, "Memory Controller")                                                 \
  TEXT(kRAM, "RAM")                                                                             \
  TEXT(kFlash, "Flash")                                                                         \
  TEXT(kBridge_Device, "Bridge Device")                                                         \
  TEXT(kHost_PCI, "Host/PCI")                                                                   \
  TEXT(kPCI_ISA, "PCI/ISA")                                                                     \
  TEXT(kPCI_EISA, "PCI/EISA")                                                                   \
  TEXT(kPCI_Micro_Channel, "PCI/Micro Channel")                                                 \
  TEXT(kPCI_PCI, "PCI/PCI")                                                                     \
  TEXT(kPCI_PCMCIA, "PCI/PCMCIA")                                                               \
  TEXT(kPCI_NuBus, "PCI/NuBus")                                                                 \
  TEXT(kPCI_CardBus, "PCI/CardBus")                                                             \
  TEXT(kSimple_Communications_Controller, "Simple Communications Controller")                   \
  TEXT(kSerial, "Serial")                                                                       \
  TEXT(kGeneric_XT_Compatible, "Generic XT Compatible")                                         \
  TEXT(k16450_Compatible, "16450 Compatible")                                                   \
  TEXT(k16550_Compatible, "16550 Compatible")                                                   \
  TEXT(kParallel, "Parallel")                                                                   \
  TEXT(kStandard, "Standard")                                                                   \
  TEXT(kBidirectional, "Bidirectional")                                                         \
  TEXT(kECP_1_X_Compliant, "ECP 1.X Compliant")                                                 \
  TEXT(kBase_Systems_Peripheral, "Base Systems Peripheral")                                     \
  TEXT(kPIC_Programmable_Interrupt_Controller, "PIC (Programmable Interrupt Controller)")       \
  TEXT(kISA, "ISA")                                                                             \
  TEXT(kPCI, "PCI")                                                                             \
  TEXT(kDMA_Direct_Memory_Access, "DMA (Direct Memory Access)")                                 \
  TEXT(kGeneric_8259, "Generic 8259")                                                           \
  TEXT(kEISA, "EISA")                                                                           \
  TEXT(kSystem_Timer, "System Timer")                                                           \
  TEXT(kRTC_Real_Time_Clock, "RTC (Real Time Clock)")                                           \
  TEXT(kGeneric, "Generic")                                                                     \
  TEXT(kInput_Device, "Input Device")                                                           \
  TEXT(kKeyboard, "Keyboard")                                                                   \
  TEXT(kDigitizer_Pen, "Digitizer (Pen)")                                                       \
  TEXT(kMouse, "Mouse")                                                                         \
  TEXT(kDocking_Station, "Docking Station")                                                     \
  TEXT(kProcessor, "Processor")                                                                 \
  TEXT(ki386, "i386")                                                                           \
  TEXT(ki486, "i486")                                                                           \
  TEXT(kPentium, "Pentium")                                                                     \
  TEXT(kAlpha, "Alpha")                                                                         \
  TEXT(kPower_PC, "Power PC")                                                                   \
  TEXT(kCo_processor, "Co-processor")                                                           \
  TEXT(kSerial_Bus_Controller, "Serial Bus Controller")                                         \
  TEXT(kFirewire_IEEE_1394, "Firewire (IEEE 1394)")                                             \
  TEXT(kACCESS_bus, "ACCESS.bus")                                                               \
  TEXT(kSSA_Serial_Storage_Archetecture, "SSA (Serial Storage Archetecture)")                   \
  TEXT(kUSB_Universal_Serial_Bus, "USB (Universal Serial Bus)")                                 \
  TEXT(kFibre_Channel, "Fibre Channel")                                                         \
  TEXT(kUnknown, "Unknown")                                                                     \
  TEXT(kDevice_Does_Not_Fit_In_Class_Codes, "Device Does Not Fit In Class Codes")               \
  TEXT(kUDF, "UDF")

struct PciNameText {
#define PCI_NAME_MEMBER(Id, Text) CHAR8 Id[sizeof(Text)];
  PCI_NAME_TEXTS(PCI_NAME_MEMBER)
#undef PCI_NAME_MEMBER
};

constexpr PciNameText kNameText = {
#define PCI_NAME_VALUE(Id, Text) Text,
    PCI_NAME_TEXTS(PCI_NAME_VALUE)
#undef PCI_NAME_VALUE
};

#define NAME_AT(Id) ((UINT16) __builtin_offsetof(PciNameText, Id))

// The text at Offset of the block.
static const CHAR8 *NameText(UINT16 Offset) { return (const CHAR8 *)&kNameText + Offset; }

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
      const CHAR8 *Name = NameText(gVendorNames[Row].Name);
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
      const CHAR8 *Name = NameText(gDeviceNames[Row].Name);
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

  *ClassName = NULL;
  *SubclassName = NULL;
  *ProgIfName = NULL;
  for (UINTN Row = 0; Row < kClassRows; Row++) {
    const PCI_CLASS_NAME &Entry = gClassNames[Row];
    if (Entry.BaseClass != BaseClass) continue;
    if (*ClassName == NULL) *ClassName = (CHAR8 *)NameText(Entry.ClassName);
    if (Entry.SubClass != SubClass) continue;
    if (*SubclassName == NULL) *SubclassName = (CHAR8 *)NameText(Entry.SubClassName);
    if (Entry.ProgIf != ProgIf) continue;
    *ProgIfName = (CHAR8 *)NameText(Entry.ProgIfName);
    return 0;
  }
  if (*ClassName == NULL) *ClassName = (CHAR8 *)gDefaultName;
  if (*SubclassName == NULL) *SubclassName = (CHAR8 *)gDefaultName;
  if (*ProgIfName == NULL) *ProgIfName = (CHAR8 *)gDefaultName;
  return 0;
}

}  // extern "C"
