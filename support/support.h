// The module's side of the test-support driver: forwarding functions for
// the slots of TEST_SUPPORT_PROTOCOL, the diagnostic
// NVRAM variables, the bootstrap that finds or loads the test-support driver
// and the loader of driver images from the boot volume.
#pragma once
#include "test_module.h"
// Every forwarder, generated from the slot table (slots.def).
#include "slots.h"

EFI_BEGIN_DECLS

// ---- Forwarders of the slots the module calls (client.cpp) ---------------
extern EFI_GUID gTestSupportProtocolGuid;
extern EFI_GUID gTestPropertyProtocolGuid;
// The test-support protocol the forwarders call; NULL while none is located.
extern TEST_SUPPORT_PROTOCOL *gTestSupport;
// Every forwarder reads gTestSupport at the moment of the call. While it is
// NULL the slot is not called: a status-returning forwarder gives
// EFI_NOT_READY, the others do nothing and return zero (NULL). The other
// slots' forwarders, TestSupportSlotNNN, are declared in slots.h.

// Puts gTestSupport and gTestSupportHandle back as at load time (client.cpp).
VOID SupportResetState(VOID);
EFI_STATUS CreateDevice(EFI_HANDLE *Controller, TEST_DEVICE **Device);
VOID DestroyDevice(EFI_HANDLE Controller);
EFI_STATUS RegisterTests(EFI_HANDLE *Controller, TEST_ENTRY *Tests, UINT32 TestCount,
                         TEST_ERROR_ENTRY *Errors, UINT32 ErrorCount, TEST_CONTEXT **Context);
VOID UnregisterTests(EFI_HANDLE Controller);
VOID ReportResult(EFI_HANDLE Controller, UINT32 TestId, UINT32 Code);
VOID EFIAPI LogPrint(EFI_HANDLE Controller, UINT32 LevelTag, const CHAR16 *Format, ...);
// LogPrint with an 8-bit format of at most 127 characters.
// The format is widened before the call: the test-support driver gets the
// same wide format as from LogPrint, while the image keeps the text at one
// byte a character. EFIAPI, as every variadic function here: on X64 only
// such a function can start an argument list of the firmware's kind.
VOID EFIAPI LogPrintAscii(EFI_HANDLE Controller, UINT32 LevelTag, const CHAR8 *Format, ...);
UINT32 SwapBytes32(UINT32 Value);
UINTN AsciiVSPrint(CHAR8 *Buffer, const CHAR8 *Format, VA_LIST Args);
UINTN EFIAPI AsciiSPrint(CHAR8 *Buffer, const CHAR8 *Format, ...);
CHAR8 *AsciiStrCpy(CHAR8 *Destination, const CHAR8 *Source);
CHAR8 *AsciiStrnCpy(CHAR8 *Destination, const CHAR8 *Source, UINT32 Count);
EFI_STATUS GetParentDevicePath(EFI_DEVICE_PATH_PROTOCOL *Path, EFI_DEVICE_PATH_PROTOCOL **Parent);

// ---- Diagnostic variables (diag_variables.cpp) ----------------------------
extern EFI_GUID gDiagVariableGuid;
EFI_STATUS DiagVariableSet(const CHAR8 *Name, const CHAR8 *Value);
EFI_STATUS DiagVariableGet(const CHAR8 *Name, CHAR8 *Value, UINTN Size);

// ---- Bootstrap (bootstrap.cpp) --------------------------------------------
EFI_STATUS TestSupportBootstrap(EFI_HANDLE ImageHandle);
// The handle whose test-support protocol the module holds BY_DRIVER (and
// gTestSupport points to); NULL while it holds none. Defined with
// gTestSupport in client.cpp.
extern EFI_HANDLE gTestSupportHandle;
EFI_STATUS TestSupportHold(EFI_HANDLE Agent);
EFI_STATUS TestSupportAttach(EFI_HANDLE Agent);
EFI_STATUS TestSupportDetach(EFI_HANDLE Agent);
BOOLEAN IsNetworkBootDevice(VOID);
EFI_STATUS ExtractFilePathName(EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Name);

// ---- Driver image loader --------------------------------------------------
// LoadDriver and ConnectAllControllers (driver_loader.cpp), UnloadDriver
// (driver_unload.cpp), PrefixRuntimeFilePath (runtime_path.cpp),
// _UpdateDriverRef (driver_refs.cpp), ReadBootDevicePath (boot_device.cpp).
extern DXE_SERVICES *gDxeServices;
EFI_STATUS LoadDriver(EFI_HANDLE ParentImage, CHAR16 *FileName, EFI_HANDLE *ImageOut,
                      BOOLEAN ConnectAll);
EFI_STATUS UnloadDriver(EFI_HANDLE Image);
EFI_STATUS PrefixRuntimeFilePath(CHAR16 *FileName, CHAR16 *Out, UINTN OutSize);
EFI_STATUS _UpdateDriverRef(CHAR16 *FullPath, UINT8 Operation, UINT8 *Count);
EFI_STATUS ReadBootDevicePath(EFI_DEVICE_PATH_PROTOCOL **Path);
VOID ConnectAllControllers(VOID);

EFI_END_DECLS
