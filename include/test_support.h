// The test-support driver's protocol, as the module calls it, and the
// property protocol that the test-support driver places on controller
// handles. The test-support driver is a separately built image: everything
// here is a binary contract, checked at compile time.
#pragma once
#include "efi_protocols.h"

EFI_BEGIN_DECLS

struct TEST_DEVICE;
struct TEST_CONTEXT;

// Slot table. Slots are numbered from 0; each is one function pointer of
// pointer size, called with EFIAPI and arguments of one slot each: 32-bit
// words on IA32 (a 64-bit argument two of them), 8-byte slots on X64.
#define TEST_SUPPORT_SLOT_COUNT 168
typedef UINTN(EFIAPI *TEST_SUPPORT_SLOT)();
typedef struct TEST_SUPPORT_PROTOCOL {
  TEST_SUPPORT_SLOT Slot[TEST_SUPPORT_SLOT_COUNT];
} TEST_SUPPORT_PROTOCOL;

// Slots the module relies on.
#define TS_SLOT_CREATE_DEVICE 8
#define TS_SLOT_DESTROY_DEVICE 9
#define TS_SLOT_REGISTER_TESTS 14
#define TS_SLOT_UNREGISTER_TESTS 15
#define TS_SLOT_REPORT_RESULT 36
#define TS_SLOT_LOG_PRINT 38
#define TS_SLOT_SWAP_BYTES32 121
#define TS_SLOT_ASCII_VSPRINT 149
#define TS_SLOT_ASCII_STRCPY 151
#define TS_SLOT_ASCII_STRNCPY 152
#define TS_SLOT_GET_PARENT_DEVICE_PATH 164

// Level tags of LogPrint: the bytes "1TXT", "2TXT", "3TXT" in memory.
#define TXT1 0x54585431u
#define TXT2 0x54585432u
#define TXT3 0x54585433u

// A device instance of the test-support driver.
// Only its first member is part of the contract; the driver keeps its own
// data behind it.
typedef EFI_STATUS(EFIAPI *TEST_DEVICE_SET_PROPERTY)(struct TEST_DEVICE *Device, CHAR16 *Name,
                                                     CHAR16 *Value, UINT32 Flags);
typedef struct TEST_DEVICE {
  TEST_DEVICE_SET_PROPERTY SetProperty;
} TEST_DEVICE;

// The context a test is run with. Only the fourth field is part of the
// contract: the module stores the controller handle there.
typedef struct TEST_CONTEXT {
  VOID *Reserved[3];
  EFI_HANDLE ControllerHandle;
} TEST_CONTEXT;

// Property protocol on every controller handle that has a device instance.
// The module calls only GetPropertyValueByName, the sixth member.
struct TEST_PROPERTY_PROTOCOL;
typedef EFI_STATUS(EFIAPI *TEST_PROPERTY_GET_BY_NAME)(struct TEST_PROPERTY_PROTOCOL *This,
                                                      CHAR16 *Name, CHAR16 *Value,
                                                      UINT32 ValueSize);
typedef struct TEST_PROPERTY_PROTOCOL {
  VOID *Member[5];
  TEST_PROPERTY_GET_BY_NAME GetPropertyValueByName;
} TEST_PROPERTY_PROTOCOL;

// The GUIDs of TEST_SUPPORT_PROTOCOL (77c56676-07b3-43f4-b390-195db017aeab)
// and TEST_PROPERTY_PROTOCOL (6e62c1ed-93e4-4b54-9d2a-c713aca999c5). Each
// image defines its own variables of them, on the floor that uses them.
#define TEST_SUPPORT_PROTOCOL_GUID \
  {0x77C56676, 0x07B3, 0x43F4, {0xB3, 0x90, 0x19, 0x5D, 0xB0, 0x17, 0xAE, 0xAB}}
#define TEST_PROPERTY_PROTOCOL_GUID \
  {0x6E62C1ED, 0x93E4, 0x4B54, {0x9D, 0x2A, 0xC7, 0x13, 0xAC, 0xA9, 0x99, 0xC5}}

EFI_STATIC_ASSERT(sizeof(TEST_SUPPORT_PROTOCOL) == sizeof(VOID *) * TEST_SUPPORT_SLOT_COUNT,
                  "slot table");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_DEVICE, SetProperty) == 0, "SetProperty first");
#if defined(EFI_ARCH_X64)
EFI_STATIC_ASSERT(sizeof(TEST_SUPPORT_PROTOCOL) == 1344, "slot table: 168 slots of 8 bytes");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_CONTEXT, ControllerHandle) == 24, "fourth field");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_PROPERTY_PROTOCOL, GetPropertyValueByName) == 40,
                  "sixth member");
#else
EFI_STATIC_ASSERT(sizeof(TEST_SUPPORT_PROTOCOL) == 672, "slot table: 168 slots of 4 bytes");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_CONTEXT, ControllerHandle) == 12, "fourth field");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(TEST_PROPERTY_PROTOCOL, GetPropertyValueByName) == 20,
                  "sixth member");
#endif

EFI_END_DECLS
