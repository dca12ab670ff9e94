// The Ethernet controller test module: entry and descriptor, controller
// binding, identity properties, MAC discovery, the five tests, the PCI
// Express link reader and the PCI name tables.
#pragma once
#include "test_module.h"

EFI_BEGIN_DECLS

// ---- Entry, descriptor, unload (entry.cpp) --------------------------------
extern TEST_ENTRY gTestTable[TEST_MODULE_TEST_COUNT];
extern TEST_ERROR_ENTRY gErrorTable[TEST_MODULE_ERROR_COUNT];
extern EFI_DRIVER_BINDING_PROTOCOL gDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL gComponentName;
extern EFI_UNICODE_STRING_TABLE gDriverNameTable[2];
extern EFI_HANDLE gControllerHandles[CONTROLLER_REGISTRY_SIZE];
extern EFI_GUID gTestModuleProtocolGuid;

EFI_STATUS EFIAPI TestModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI TestModuleUnload(EFI_HANDLE ImageHandle);
// Puts every mutable record of the module and its support layer back as at load.
// For a test harness that runs the module many times in one process
// (entry.cpp).
VOID TestModuleResetState(VOID);
EFI_STATUS EFIAPI TestModuleGetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language,
                                          CHAR16 **DriverName);
EFI_STATUS EFIAPI TestModuleGetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This,
                                              EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                              CHAR8 *Language, CHAR16 **ControllerName);

// ---- Binding (binding.cpp) ------------------------------------------------
EFI_STATUS EFIAPI TestModuleSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI TestModuleStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI TestModuleStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
// Releases every controller that Start completed (called by Unload).
VOID ReleaseStartedControllers(VOID);

// ---- Identity and MAC (identity.cpp, mac_discovery.cpp, mac_test.cpp) -----
VOID PublishIdentityProperties(EFI_HANDLE Controller, TEST_DEVICE *Device, UINT16 VendorId,
                               UINT16 DeviceId);
EFI_STATUS GetMacAddressText(EFI_HANDLE Controller, CHAR8 *MacText);
UINTN EFIAPI MacAddressTest(TEST_CONTEXT *Context);

// ---- PCI Express link (pcie_link.cpp, link_tests.cpp) ---------------------
#define PCI_ACCESS_PCI_IO 0
#define PCI_ACCESS_ROOT_BRIDGE_IO 1
// Result of PciConfigRead for an access kind it does not know.
// Full width, so that it is an EFI error on every architecture
// (0xFFFFFFFE on IA32).
#define PCI_ACCESS_UNKNOWN_KIND ((EFI_STATUS)-2)
// Results of ReadPcieLinkStatus and GetPcieLinkStatus: the widths were read,
// or (both EFI errors: the top bit set) the handle carries neither PCI
// protocol, or the function has no PCI Express capability. They are -1 and
// -2 of the full width (0xFFFFFFFF and 0xFFFFFFFE on IA32): a 32-bit value
// would not be an error on X64.
#define PCIE_LINK_STATUS_READ ((UINTN)0)
#define PCIE_LINK_NO_PCI_PROTOCOL ((UINTN)-1)
#define PCIE_LINK_NO_EXPRESS_CAPABILITY ((UINTN)-2)
EFI_STATUS PciConfigRead(VOID *Io, UINT16 AccessKind, UINT32 Width, UINT32 Offset, UINT32 Count,
                         VOID *Buffer);
UINTN ReadPcieLinkStatus(EFI_HANDLE Handle, VOID *Io, UINT16 AccessKind, UINT16 *NegotiatedWidth,
                         UINT16 *MaxWidth);
UINTN GetPcieLinkStatus(EFI_HANDLE Handle, UINT16 *NegotiatedWidth, UINT16 *MaxWidth);
UINT32 VerifyLinkWidth(TEST_CONTEXT *Context, UINT16 ExpectedWidth);
UINTN EFIAPI LinkWidth1Test(TEST_CONTEXT *Context);
UINTN EFIAPI LinkWidth2Test(TEST_CONTEXT *Context);
UINTN EFIAPI LinkWidth4Test(TEST_CONTEXT *Context);
UINTN EFIAPI LinkWidth8Test(TEST_CONTEXT *Context);

// ---- PCI names (pci_names.cpp) --------------------------------------------
typedef struct {
  UINT16 VendorId;
  const CHAR8 *Name;
} PCI_VENDOR_NAME;
typedef struct {
  UINT16 VendorId;
  UINT16 DeviceId;
  const CHAR8 *Name;
} PCI_DEVICE_NAME;
typedef struct {
  UINT8 BaseClass;
  UINT8 SubClass;
  UINT8 ProgIf;
  const CHAR8 *ClassName;
  const CHAR8 *SubClassName;
  const CHAR8 *ProgIfName;
} PCI_CLASS_NAME;

extern const CHAR8 gDefaultName[];
extern const PCI_VENDOR_NAME gVendorNames[15];
extern const PCI_DEVICE_NAME gDeviceNames[89];
extern const PCI_CLASS_NAME gClassNames[69];
CHAR8 *GetVendorName(UINT32 VendorId, CHAR8 *Buffer, UINT32 BufferSize);
CHAR8 *GetDeviceName(UINT32 VendorId, UINT32 DeviceId, CHAR8 *Buffer, UINT32 BufferSize);
UINT32 GetClassNames(UINT32 ClassCode, CHAR8 **ClassName, CHAR8 **SubclassName,
                     CHAR8 **ProgIfName);

EFI_END_DECLS
