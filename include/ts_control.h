// The stand-in test-support driver's own control protocol: the contract
// between the stand-in (testsupport/) and the boot runner (runner/), which
// uses it to run a diagnostic pass and to read back devices,
// properties, results and the log; a shell user never needs it. It is ours
// alone, so it has its own GUID, and every definition here has internal
// linkage: the header is included by two separately built images and by the
// host test library without defining any shared symbol.
#pragma once
#include "test_module.h"

EFI_BEGIN_DECLS

// 5b0e3c52-6f1d-4b7e-a2c9-3d81f06e74a1
static const EFI_GUID kTsControlProtocolGuid = {
    0x5B0E3C52, 0x6F1D, 0x4B7E, {0xA2, 0xC9, 0x3D, 0x81, 0xF0, 0x6E, 0x74, 0xA1}};

// Revision 1.1: the interface with GetTest and RunTest.
#define TS_CONTROL_REVISION 0x00010001u
#define TS_TEXT_CHARS 64u

// Result flags.
#define TS_RESULT_RAN 0x01u       // produced by a run pass (Returned is valid)
#define TS_RESULT_REPORTED 0x02u  // the test called ReportResult (Code is valid)

// One test outcome. Texts are copies: nothing here points into a module.
typedef struct {
  EFI_HANDLE Controller;
  UINT32 DeviceNumber;  // 1-based number the stand-in gives each controller
  UINT32 TestId;
  UINT32 Code;      // code given to ReportResult
  UINTN Returned;   // value the test function returned (full width)
  UINT32 Flags;
  CHAR16 TestName[TS_TEXT_CHARS];
  CHAR16 ErrorText[TS_TEXT_CHARS];  // from the module's error table; "" for 0
} TS_RESULT;

// What is still held after a module went away.
typedef struct {
  UINT32 Devices;            // device instances
  UINT32 PropertyProtocols;  // TEST_PROPERTY_PROTOCOL instances installed
  UINT32 Registrations;      // registered test tables
  UINT32 ModuleProtocols;    // announced TEST_MODULE_PROTOCOL still installed
  UINT32 ReferencesIntoImage;  // pointers kept that lie inside the given image
} TS_LEFTOVERS;

typedef struct TS_CONTROL_PROTOCOL {
  UINT32 Revision;
  // Connects every handle recursively (what a module announcement triggers).
  VOID(EFIAPI *ConnectAll)(VOID);
  // Runs every registered test on every device whose properties satisfy the
  // test's selector. Returns the number of test functions called.
  UINT32(EFIAPI *RunPass)(VOID);
  UINT32(EFIAPI *DeviceCount)(VOID);
  // Index counts the devices in creation order from 0.
  EFI_STATUS(EFIAPI *GetDevice)(UINT32 Index, EFI_HANDLE *Controller, UINT32 *Number);
  // Copies the value (at most ValueChars characters with the terminator).
  EFI_STATUS(EFIAPI *GetProperty)(EFI_HANDLE Controller, const CHAR16 *Name, CHAR16 *Value,
                                  UINT32 ValueChars);
  UINT32(EFIAPI *ResultCount)(VOID);
  EFI_STATUS(EFIAPI *GetResult)(UINT32 Index, TS_RESULT *Result);
  // The log of this boot: every line written, CR LF separated. The text
  // stays owned by the stand-in.
  EFI_STATUS(EFIAPI *GetLog)(const CHAR16 **Text, UINTN *Length);
  // Counts what is still held; references are counted against the image
  // range [ImageBase, ImageBase + ImageSize).
  EFI_STATUS(EFIAPI *GetLeftovers)(VOID *ImageBase, UINTN ImageSize, TS_LEFTOVERS *Leftovers);
  // Number of modules whose announcement the stand-in saw.
  UINT32(EFIAPI *AnnouncementCount)(VOID);
  // The id of row Row of the test table registered for Controller
  // (EFI_NOT_FOUND past its end or without a table).
  EFI_STATUS(EFIAPI *GetTest)(EFI_HANDLE Controller, UINT32 Row, UINT32 *TestId);
  // Runs one test of Controller once, as RunPass would; *Index receives its
  // result record for GetResult. EFI_NOT_FOUND: no device, table or test of
  // that id; EFI_UNSUPPORTED: the test's selector does not choose the device.
  EFI_STATUS(EFIAPI *RunTest)(EFI_HANDLE Controller, UINT32 TestId, UINT32 *Index);
} TS_CONTROL_PROTOCOL;

#if defined(EFI_ARCH_X64)
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TS_RESULT, Returned) == 24, "TS_RESULT Returned");
EFI_STATIC_ASSERT(sizeof(TS_RESULT) == 40 + 4 * TS_TEXT_CHARS, "TS_RESULT layout");
#else
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TS_RESULT, Returned) == 16, "TS_RESULT Returned");
EFI_STATIC_ASSERT(sizeof(TS_RESULT) == 24 + 4 * TS_TEXT_CHARS, "TS_RESULT layout");
#endif

EFI_END_DECLS
