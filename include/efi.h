// EFI 1.10 system table, boot services and runtime services for IA32 and X64.
// Layouts follow the firmware's natural alignment; every offset that a
// caller depends on is asserted at the end of this file.
#pragma once
#include "efi_types.h"

// Describes in C the tables that EFI firmware hands to an image, so that a call through a member
// lands on the right firmware function. An image's entry point receives EFI_SYSTEM_TABLE, and from
// there reaches the consoles, the boot and runtime services and the configuration tables. Firmware
// fills these structures, so member order and width are a binary contract: inserting, removing or
// resizing one shifts what follows it. Services that are not needed still keep their slots for
// that reason. Boot services stop being callable once ExitBootServices succeeds, while runtime
// services remain.
EFI_BEGIN_DECLS

typedef struct {
  // Each service table starts with this 24-byte header (8 + 4 * 4), so the first service sits at
  // offset 0x18. HeaderSize covers the whole table rather than this structure, and CRC32 is
  // calculated with the CRC32 field itself taken as zero.
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ull
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544F4F42ull
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544E5552ull
#define DXE_SERVICES_SIGNATURE 0x565245535F455844ull

// ---- Device path node header (byte packed, any alignment) ----------------
typedef struct {
  // Length is two bytes, low byte first, so the node has alignment 1 and can follow another at an
  // odd address. It counts this header too: bytes 0x0C, 0x00 mean 12 bytes, 8 of them after the
  // header. A walker must reject values below 4, or it would never advance properly.
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
// An end node's subtype decides whether the walk stops: 0xFF closes the whole path, while 0x01
// closes one instance and another follows it.
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
// Subtypes have meaning only together with their type: HW_PCI_DP and ACPI_DP are both 0x01, so a
// test of SubType alone would confuse them.
#define HW_PCI_DP 0x01
#define ACPI_DP 0x01
#define MSG_MAC_ADDR_DP 0x0B
#define MSG_IPv4_DP 0x0C
#define MEDIA_FILEPATH_DP 0x04
// Clears the top bit before a type comparison: 0xFF & 0x7F gives 0x7F, so both spellings of an end
// node match END_DEVICE_PATH_TYPE.
#define DEVICE_PATH_TYPE_MASK 0x7F

// ---- Memory, search and open types ---------------------------------------
typedef enum {
  // Selects how AllocatePages reads *Memory on entry: ignored for AllocateAnyPages, the highest
  // acceptable address for AllocateMaxAddress, the exact start for AllocateAddress. On success the
  // same variable receives the address.
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
} EFI_ALLOCATE_TYPE;

typedef enum {
  // The values are positional and shared with firmware, from 0 for EfiReservedMemoryType to 13 for
  // EfiPalCode, so a new name cannot be put in the middle. EfiMaxMemoryType is a bound, not a type
  // to allocate.
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

// Decides which LocateHandle arguments count: ByProtocol uses Protocol, ByRegisterNotify uses the
// registration passed as SearchKey, and AllHandles uses neither.
typedef enum { AllHandles, ByRegisterNotify, ByProtocol } EFI_LOCATE_SEARCH_TYPE;
typedef enum { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;

// Single-bit values for the Attributes argument of OpenProtocol. BY_DRIVER and EXCLUSIVE may be
// combined as 0x30; an open made with BY_DRIVER must be closed with the same agent and controller
// handles.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002u
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008u
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020u

// Attribute bits for SetVariable. RUNTIME_ACCESS is valid only together with BOOTSERVICE_ACCESS,
// so a persistent variable visible to the operating system uses 1 | 2 | 4 = 7.
#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u

typedef struct {
  // Type is followed by 4 bytes of padding, because the 64-bit address needs 8-byte alignment.
  // Step through a memory map by the DescriptorSize that GetMemoryMap returns, not by sizeof,
  // since firmware may use larger records. A page is 4096 bytes, so NumberOfPages 3 covers 12288
  // bytes.
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
} EFI_MEMORY_DESCRIPTOR;

typedef struct {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle,
                                                  struct EFI_SYSTEM_TABLE *SystemTable);

// ---- Boot services --------------------------------------------------------
typedef struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Returns the previous level, which must go back to RestoreTPL. Raise and restore calls have to
  // nest, and NewTpl must not be below the current level.
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);
  EFI_STATUS(EFIAPI *AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                    UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS(EFIAPI *FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // MapSize is in and out: when the buffer is too small, the call fails and stores the size
  // needed. Allocating that buffer can itself enlarge the map, so leave spare room. MapKey
  // identifies this state of the map and is what ExitBootServices checks.
  EFI_STATUS(EFIAPI *GetMemoryMap)(UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey,
                                   UINTN *DescriptorSize, UINT32 *DescriptorVersion);
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);
  EFI_STATUS(EFIAPI *CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID *NotifyContext, EFI_EVENT *Event);
  // TriggerTime counts units of 100 ns, so 10000000 is one second, whereas Stall takes
  // microseconds and SetWatchdogTimer takes seconds.
  EFI_STATUS(EFIAPI *SetTimer)(EFI_EVENT Event, UINTN Type, UINT64 TriggerTime);
  EFI_STATUS(EFIAPI *WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS(EFIAPI *SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CheckEvent)(EFI_EVENT Event);
  // Handle is a pointer because a NULL *Handle asks firmware to create a handle and store it
  // there. The uninstall call takes the handle by value.
  EFI_STATUS(EFIAPI *InstallProtocolInterface)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS(EFIAPI *ReinstallProtocolInterface)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                 VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                 VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  // Occupies offset 0x5C; without it RegisterProtocolNotify and all later services would move down
  // by 4 bytes.
  VOID *Reserved;  // never call: PCHandleProtocol in EFI 1.02
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(EFI_GUID *Protocol, EFI_EVENT Event,
                                             VOID **Registration);
  // BufferSize is in bytes, not handles, and the caller supplies the buffer. LocateHandleBuffer
  // instead returns a count and a pool buffer that the caller frees with FreePool.
  EFI_STATUS(EFIAPI *LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                   VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  // Moves *DevicePath forward to the part that the found handle did not match, so pass a copy of
  // the pointer if the start is still needed.
  EFI_STATUS(EFIAPI *LocateDevicePath)(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                       EFI_HANDLE *Device);
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(EFI_GUID *Guid, VOID *Table);
  // Loads without running the image; StartImage transfers control to it. With a NULL SourceBuffer
  // the image is read through FilePath.
  EFI_STATUS(EFIAPI *LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                EFI_DEVICE_PATH_PROTOCOL *FilePath, VOID *SourceBuffer,
                                UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS(EFIAPI *Exit)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                           CHAR16 *ExitData);
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  // Fails when MapKey is stale, which any allocation since GetMemoryMap can cause; the caller then
  // has to fetch the map again and retry.
  EFI_STATUS(EFIAPI *ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);
  EFI_STATUS(EFIAPI *GetNextMonotonicCount)(UINT64 *Count);
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                       CHAR16 *WatchdogData);
  EFI_STATUS(EFIAPI *ConnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                        BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *DisconnectController)(EFI_HANDLE ControllerHandle,
                                           EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);
  EFI_STATUS(EFIAPI *OpenProtocol)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                                   EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                   UINT32 Attributes);
  EFI_STATUS(EFIAPI *CloseProtocol)(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle);
  EFI_STATUS(EFIAPI *OpenProtocolInformation)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                              UINTN *EntryCount);
  EFI_STATUS(EFIAPI *ProtocolsPerHandle)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                         UINTN *ProtocolBufferCount);
  EFI_STATUS(EFIAPI *LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                         VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // The variable arguments are GUID pointer and interface pairs ended by a NULL. Leaving out the
  // NULL makes firmware read past the arguments.
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);
  EFI_STATUS(EFIAPI *CalculateCrc32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
  VOID(EFIAPI *CopyMem)(VOID *Destination, VOID *Source, UINTN Length);
  // Size comes before Value, the reverse of memset's last two arguments; swapped integers would
  // still compile.
  VOID(EFIAPI *SetMem)(VOID *Buffer, UINTN Size, UINT8 Value);
} EFI_BOOT_SERVICES;

// ---- Runtime services -----------------------------------------------------
typedef struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_STATUS(EFIAPI *GetTime)(EFI_TIME *Time, VOID *Capabilities);
  EFI_STATUS(EFIAPI *SetTime)(EFI_TIME *Time);
  EFI_STATUS(EFIAPI *GetWakeupTime)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
  EFI_STATUS(EFIAPI *SetWakeupTime)(BOOLEAN Enable, EFI_TIME *Time);
  EFI_STATUS(EFIAPI *SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                           UINT32 DescriptorVersion,
                                           EFI_MEMORY_DESCRIPTOR *VirtualMap);
  EFI_STATUS(EFIAPI *ConvertPointer)(UINTN DebugDisposition, VOID **Address);
  // DataSize is in and out: capacity on entry, actual size on return, also when the buffer was too
  // small. SetVariable takes its size by value, and a size of 0 deletes the variable.
  EFI_STATUS(EFIAPI *GetVariable)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                  UINTN *DataSize, VOID *Data);
  EFI_STATUS(EFIAPI *GetNextVariableName)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                          EFI_GUID *VendorGuid);
  EFI_STATUS(EFIAPI *SetVariable)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                  UINTN DataSize, VOID *Data);
  EFI_STATUS(EFIAPI *GetNextHighMonotonicCount)(UINT32 *HighCount);
  VOID(EFIAPI *ResetSystem)(UINTN ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                            VOID *ResetData);
} EFI_RUNTIME_SERVICES;

typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;

// Declared by name only, since the system table needs just pointers to them. The text output
// definition is in efi_protocols.h, which includes this header.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

typedef struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Number of rows in ConfigurationTable. Look a table up by comparing VendorGuid over that many
  // rows, as there is no terminating row.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;

// ---- DXE services (platform initialisation; may be absent) ---------------
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Untyped slots that hold the place of 13 services: 13 * 4 = 0x34 bytes after the 0x18-byte
  // header puts Dispatch at 0x4C.
  VOID *MemoryAndIoSpaceServices[13];  // AddMemorySpace .. GetIoSpaceMap
  EFI_STATUS(EFIAPI *Dispatch)(VOID);
  VOID *Schedule;
  VOID *Trust;
  VOID *ProcessFirmwareVolume;
} DXE_SERVICES;

// Layouts, per architecture: every table is a header and pointer-size slots.
EFI_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "table header");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8, "memory descriptor");
#if defined(EFI_ARCH_X64)
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, ConOut) == 0x40, "ConOut");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, StdErr) == 0x50, "StdErr");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58, "RuntimeServices");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 0x60, "BootServices");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70, "ConfigTable");
EFI_STATIC_ASSERT(sizeof(EFI_SYSTEM_TABLE) == 0x78, "system table size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == 0x40, "AllocatePool");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80, "Install");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol) == 0x98, "HandleProtocol");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateDevicePath) == 0xB8, "LocateDevicePath");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, LoadImage) == 0xC8, "LoadImage");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, UnloadImage) == 0xE0, "UnloadImage");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, ConnectController) == 0x108, "Connect");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, OpenProtocol) == 0x118, "OpenProtocol");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138, "LHB");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "LocateProtocol");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 0x150,
                  "UninstallMultiple");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, CopyMem) == 0x160, "CopyMem");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, SetMem) + 8 == 0x170, "EFI 1.10 boot services end");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 0x48, "GetVariable");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_RUNTIME_SERVICES, SetVariable) == 0x58, "SetVariable");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_RUNTIME_SERVICES, ResetSystem) + 8 == 0x70, "EFI 1.10 runtime services end");
EFI_STATIC_ASSERT(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration table stride");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(DXE_SERVICES, Dispatch) == 0x80, "DXE Dispatch");
#else
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, ConOut) == 0x2C, "ConOut");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, StdErr) == 0x34, "StdErr");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 0x38, "RuntimeServices");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 0x3C, "BootServices");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x44, "ConfigTable");
EFI_STATIC_ASSERT(sizeof(EFI_SYSTEM_TABLE) == 0x48, "system table size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == 0x2C, "AllocatePool");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x4C, "Install");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol) == 0x58, "HandleProtocol");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateDevicePath) == 0x68, "LocateDevicePath");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, LoadImage) == 0x70, "LoadImage");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, UnloadImage) == 0x7C, "UnloadImage");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, ConnectController) == 0x90, "Connect");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, OpenProtocol) == 0x98, "OpenProtocol");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateHandleBuffer) == 0xA8, "LHB");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 0xAC, "LocateProtocol");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 0xB4,
                  "UninstallMultiple");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, CopyMem) == 0xBC, "CopyMem");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_BOOT_SERVICES, SetMem) + 4 == 0xC4, "EFI 1.10 boot services end");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 0x30, "GetVariable");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_RUNTIME_SERVICES, SetVariable) == 0x38, "SetVariable");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_RUNTIME_SERVICES, ResetSystem) + 4 == 0x44, "EFI 1.10 runtime services end");
EFI_STATIC_ASSERT(sizeof(EFI_CONFIGURATION_TABLE) == 20, "configuration table stride");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(DXE_SERVICES, Dispatch) == 0x4C, "DXE Dispatch");
#endif

EFI_END_DECLS
