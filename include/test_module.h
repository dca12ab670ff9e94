// The module's published records: the test-module descriptor, its test and
// error tables, and the interface record installed as TEST_MODULE_PROTOCOL.
// They are read by the separately built test-support driver, so field order,
// widths and the placement of the interface record right after the
// descriptor (28 bytes on IA32, 48 on X64) are a binary contract. Fields are
// in their natural layout on each architecture.
#pragma once
#include "test_support.h"

EFI_BEGIN_DECLS

#define TEST_MODULE_SIGNATURE 0x454E5443u  // "CTNE" in memory order
#define TEST_MODULE_REVISION 0x0080021Au
#define TEST_ENTRY_TAG 0x4D4B5F5Fu          // "__KM" in memory order

// A test returns its result code, or an EFI status of full width (the MAC
// test passes on a failed OpenProtocol's), hence UINTN.
typedef UINTN(EFIAPI *TEST_FUNCTION)(TEST_CONTEXT *Context);

typedef struct {
  UINT32 Id;
  UINT32 Tag;
  TEST_FUNCTION Run;
  CHAR16 *Name;
  CHAR16 *Description;
  CHAR16 *AuxText;
  CHAR16 *Selector;
  UINT32 AuxValue;
} TEST_ENTRY;

typedef struct {
  UINT32 Code;
  CHAR16 *Text;
} TEST_ERROR_ENTRY;

typedef struct {
  UINT32 Signature;
  UINT32 Revision;
  CHAR16 *Name;
  TEST_ENTRY *Tests;
  UINT32 TestCount;
  TEST_ERROR_ENTRY *Errors;
  UINT32 ErrorCount;
} TEST_MODULE_INFO;

typedef struct {
  UINT32 ControllerCount;
  EFI_HANDLE SupportedController;
  EFI_IMAGE_UNLOAD Unload;
  EFI_HANDLE TestSupportImage;
  EFI_HANDLE ImageHandle;
} TEST_MODULE_PROTOCOL;

// The descriptor and the interface record as the one static object they are.
typedef struct {
  TEST_MODULE_INFO Info;
  TEST_MODULE_PROTOCOL Protocol;
} TEST_MODULE_RECORDS;

// Test result codes (bit 30 set, bit 31 clear, 32 bits wide): not EFI errors
// on either architecture.
#define TEST_RESULT_PASS 0u
#define TEST_ERROR_MODULE_FAILED 0x40000001u
#define TEST_ERROR_GET_MAC 0x40000002u
#define TEST_ERROR_MAC_ALL_FF 0x40000003u
#define TEST_ERROR_MAC_ALL_00 0x40000004u
#define TEST_ERROR_LINK_STATUS 0x40000005u
#define TEST_ERROR_LINK_MISMATCH 0x40000006u
#define TEST_ERROR_PARENT_LINK 0x40000007u

#define TEST_ID_MAC_ADDRESS 1u
#define TEST_ID_LINK_WIDTH_1 5u
#define TEST_ID_LINK_WIDTH_2 6u
#define TEST_ID_LINK_WIDTH_4 7u
#define TEST_ID_LINK_WIDTH_8 8u

#define TEST_MODULE_TEST_COUNT 5u
#define TEST_MODULE_ERROR_COUNT 7u
#define CONTROLLER_REGISTRY_SIZE 10u

// fc9f6dc9-07aa-4313-a855-0b1906d75d0c, the GUID of TEST_MODULE_PROTOCOL.
// Each image defines its own variable of it, on the floor that uses it.
#define TEST_MODULE_PROTOCOL_GUID \
  {0xFC9F6DC9, 0x07AA, 0x4313, {0xA8, 0x55, 0x0B, 0x19, 0x06, 0xD7, 0x5D, 0x0C}}

#if defined(EFI_ARCH_X64)
EFI_STATIC_ASSERT(sizeof(TEST_ENTRY) == 56, "TEST_ENTRY is 56 bytes");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, Run) == 8, "Run");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, Name) == 16, "Name");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, Description) == 24, "Description");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, AuxText) == 32, "AuxText");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, Selector) == 40, "Selector");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, AuxValue) == 48, "AuxValue");
EFI_STATIC_ASSERT(sizeof(TEST_ERROR_ENTRY) == 16, "TEST_ERROR_ENTRY is 16 bytes");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ERROR_ENTRY, Text) == 8, "error Text");
EFI_STATIC_ASSERT(sizeof(TEST_MODULE_INFO) == 48, "descriptor is 48 bytes");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_INFO, Name) == 8, "Name");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_INFO, Tests) == 16, "Tests");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_INFO, TestCount) == 24, "TestCount");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_INFO, Errors) == 32, "Errors");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_INFO, ErrorCount) == 40, "ErrorCount");
EFI_STATIC_ASSERT(sizeof(TEST_MODULE_PROTOCOL) == 40, "interface record is 40 bytes");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_PROTOCOL, SupportedController) == 8, "Supported");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_PROTOCOL, Unload) == 16, "Unload");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_PROTOCOL, TestSupportImage) == 24, "TestSupportImage");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_PROTOCOL, ImageHandle) == 32, "ImageHandle");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_RECORDS, Protocol) == 48,
                  "interface record lies 48 bytes after the descriptor");
#else
EFI_STATIC_ASSERT(sizeof(TEST_ENTRY) == 32, "TEST_ENTRY is 32 bytes");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, Run) == 8, "Run");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, Name) == 12, "Name");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, Description) == 16, "Description");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, AuxText) == 20, "AuxText");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, Selector) == 24, "Selector");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ENTRY, AuxValue) == 28, "AuxValue");
EFI_STATIC_ASSERT(sizeof(TEST_ERROR_ENTRY) == 8, "TEST_ERROR_ENTRY is 8 bytes");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_ERROR_ENTRY, Text) == 4, "error Text");
EFI_STATIC_ASSERT(sizeof(TEST_MODULE_INFO) == 28, "descriptor is 28 bytes");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_INFO, Name) == 8, "Name");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_INFO, Tests) == 12, "Tests");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_INFO, TestCount) == 16, "TestCount");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_INFO, Errors) == 20, "Errors");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_INFO, ErrorCount) == 24, "ErrorCount");
EFI_STATIC_ASSERT(sizeof(TEST_MODULE_PROTOCOL) == 20, "interface record is 20 bytes");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_PROTOCOL, SupportedController) == 4, "Supported");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_PROTOCOL, Unload) == 8, "Unload");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_PROTOCOL, TestSupportImage) == 12, "TestSupportImage");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_PROTOCOL, ImageHandle) == 16, "ImageHandle");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_RECORDS, Protocol) == 28,
                  "interface record lies 28 bytes after the descriptor");
#endif
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_MODULE_RECORDS, Protocol) == sizeof(TEST_MODULE_INFO),
                  "the interface record follows the descriptor with no gap");

EFI_END_DECLS

#ifdef __cplusplus
// The module's records. gTestModuleInfo and gTestModuleProtocol name the two
// halves of the one object gTestModuleRecords.
extern "C" TEST_MODULE_RECORDS gTestModuleRecords;
extern "C" TEST_MODULE_INFO &gTestModuleInfo;
extern "C" TEST_MODULE_PROTOCOL &gTestModuleProtocol;
#endif
