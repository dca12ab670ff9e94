// Inner workings of the stand-in test-support driver (TestSupport.efi):
// device instances with properties, registered test tables, results, the
// log, and the slot functions of TEST_SUPPORT_PROTOCOL. Every name here
// starts with Ts: the host test library links this code together with the
// module and its support layer, whose C names must not collide with ours.
#pragma once
#include "efilib.h"
#include "test_module.h"
#include "ts_control.h"

EFI_BEGIN_DECLS

#define TS_DEVICE_SIGNATURE 0x56445354u        // "TSDV"
#define TS_REGISTRATION_SIGNATURE 0x47525354u  // "TSRG"
#define TS_MAX_NAME_CHARS 128u    // longest property name accepted
#define TS_MAX_VALUE_CHARS 1024u  // longest property value accepted
#define TS_MAX_TESTS 64u          // most rows accepted in one test or error table
#define TS_MAX_CONTROLLERS 64u    // controllers that get a stable number
#define TS_MAX_MODULES 8u         // announcements remembered
// The log and the results are rings of fixed room, taken at their first
// use: a long run of load and unload cycles keeps the newest of them, and
// the stand-in's own memory stays the same from cycle to cycle.
#define TS_LOG_LIMIT_CHARS (64u * 1024u)
#define TS_RESULT_RING 256u
#define TS_LINE_CHARS 320u      // room of a log line's text, terminator included

typedef struct TS_PROPERTY {
  struct TS_PROPERTY *Next;
  CHAR16 *Name;   // pool copy
  CHAR16 *Value;  // pool copy
} TS_PROPERTY;

// A device instance. Public must stay first: the module receives its address
// as the TEST_DEVICE. The property protocol is installed on the controller
// handle and leads back here.
typedef struct TS_DEVICE {
  TEST_DEVICE Public;
  UINT32 Signature;
  struct TS_DEVICE *Next;
  EFI_HANDLE Controller;
  UINT32 Number;
  TS_PROPERTY *Properties;
  BOOLEAN PropertyInstalled;
  TEST_PROPERTY_PROTOCOL Property;
} TS_DEVICE;

// A registered test table for one controller, with the context the tests are
// called with. The tables stay the module's; the context is ours.
typedef struct TS_REGISTRATION {
  UINT32 Signature;
  struct TS_REGISTRATION *Next;
  EFI_HANDLE Controller;
  TEST_ENTRY *Tests;
  UINT32 TestCount;
  TEST_ERROR_ENTRY *Errors;
  UINT32 ErrorCount;
  TEST_CONTEXT Context;
} TS_REGISTRATION;

typedef struct {
  EFI_HANDLE Handle;
  TEST_MODULE_PROTOCOL *Interface;
} TS_MODULE;

// The driver's whole state. One instance, zero at load time.
typedef struct {
  BOOLEAN Started;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE ProtocolHandle;
  TS_DEVICE *Devices;              // in creation order
  TS_REGISTRATION *Registrations;  // in registration order
  TS_RESULT *Results;              // pool array
  UINT32 ResultCount;
  UINT32 ResultCapacity;
  TEXT_LOG Log;  // every line written, up to TS_LOG_LIMIT_CHARS
  EFI_HANDLE ControllerNumbers[TS_MAX_CONTROLLERS];
  UINT32 ControllerNumberCount;
  TS_MODULE Modules[TS_MAX_MODULES];
  UINT32 ModuleCount;
  UINT32 AnnouncementCount;
  EFI_EVENT AnnounceEvent;
  VOID *AnnounceRegistration;
  // The test being run by a pass: ReportResult completes its record.
  BOOLEAN Running;
  UINT32 RunningResult;
} TS_STATE;

extern TS_STATE gTsState;
// The framework's protocol GUIDs, as the stand-in's own variables.
extern EFI_GUID gTsModuleProtocolGuid;
extern EFI_GUID gTsSupportProtocolGuid;
extern EFI_GUID gTsPropertyProtocolGuid;
extern TEST_SUPPORT_PROTOCOL gTsProtocol;
extern TS_CONTROL_PROTOCOL gTsControl;

EFI_STATUS EFIAPI TestSupportEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI TestSupportUnload(EFI_HANDLE ImageHandle);
VOID TsFillSlotTable(TEST_SUPPORT_PROTOCOL *Protocol);
VOID TsReleaseAll(VOID);
VOID TsConnectPciControllers(VOID);

// ---- Devices and properties (ts_devices.cpp) ------------------------------
EFI_STATUS EFIAPI TsCreateDevice(EFI_HANDLE *Controller, TEST_DEVICE **Device);
VOID EFIAPI TsDestroyDevice(EFI_HANDLE Controller);
EFI_STATUS EFIAPI TsSetProperty(TEST_DEVICE *Device, CHAR16 *Name, CHAR16 *Value, UINT32 Flags);
EFI_STATUS EFIAPI TsGetPropertyValueByName(TEST_PROPERTY_PROTOCOL *This, CHAR16 *Name,
                                           CHAR16 *Value, UINT32 ValueSize);
TS_DEVICE *TsFindDevice(EFI_HANDLE Controller);
const CHAR16 *TsFindProperty(const TS_DEVICE *Device, const CHAR16 *Name);
UINT32 TsControllerNumber(EFI_HANDLE Controller);
VOID TsFreeDevice(TS_DEVICE *Device);
BOOLEAN TsBoundedCopy(CHAR16 *Destination, UINTN Chars, const CHAR16 *Source);

// ---- Test tables, selection, results (ts_tests.cpp) -----------------------
EFI_STATUS EFIAPI TsRegisterTests(EFI_HANDLE *Controller, TEST_ENTRY *Tests, UINT32 TestCount,
                                  TEST_ERROR_ENTRY *Errors, UINT32 ErrorCount,
                                  TEST_CONTEXT **Context);
VOID EFIAPI TsUnregisterTests(EFI_HANDLE Controller);
VOID EFIAPI TsReportResult(EFI_HANDLE Controller, UINT32 TestId, UINT32 Code);
UINT32 TsRunPass(VOID);
EFI_STATUS TsGetTest(EFI_HANDLE Controller, UINT32 Row, UINT32 *TestId);
EFI_STATUS TsRunTest(EFI_HANDLE Controller, UINT32 TestId, UINT32 *Index);
// Selector check: 1 selected, 0 not selected, -1 a form we do not read.
INTN TsSelectorMatches(const CHAR16 *Selector, const TS_DEVICE *Device);
TS_REGISTRATION *TsFindRegistration(EFI_HANDLE Controller);

// ---- Log (ts_log.cpp) -------------------------------------------------------
VOID EFIAPI TsLogPrint(EFI_HANDLE Controller, UINT32 LevelTag, CHAR16 *Format, VA_LIST Args);
VOID EFIAPI TsLogLine(const CHAR16 *Format, ...);
VOID TsEmitLine(CHAR16 *Line);

// ---- Text and device path slots (ts_text.cpp) -------------------------------
UINT32 EFIAPI TsSwapBytes32(UINT32 Value);
UINTN EFIAPI TsAsciiVSPrint(CHAR8 *Buffer, CHAR8 *Format, VA_LIST Args);
CHAR8 *EFIAPI TsAsciiStrCpy(CHAR8 *Destination, CHAR8 *Source);
CHAR8 *EFIAPI TsAsciiStrnCpy(CHAR8 *Destination, CHAR8 *Source, UINT32 Count);
EFI_STATUS EFIAPI TsGetParentDevicePath(EFI_DEVICE_PATH_PROTOCOL *Path,
                                        EFI_DEVICE_PATH_PROTOCOL **Parent);
UINTN EFIAPI TsUnsupportedSlot(VOID);

EFI_END_DECLS
