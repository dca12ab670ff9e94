// EFI 1.10 protocol interfaces used by the module, the stand-in test-support
// driver and the runner, with their GUIDs (defined once in efilib/guids.cpp).
#pragma once
#include "efi.h"

// Gives C layouts to the protocol interfaces that firmware and drivers publish on handles. A
// caller passes one of the GUIDs to a boot service such as HandleProtocol or OpenProtocol, gets
// back an untyped pointer and casts it to the matching structure, so GUID and type must be paired
// correctly by hand. Methods take the interface itself as their first argument, This. Members
// declared as VOID * keep later members at their binary offsets but cannot be called without a
// cast. The assertions at the end pin those offsets for IA32.
EFI_BEGIN_DECLS

extern EFI_GUID gEfiLoadedImageProtocolGuid;
// Declared without const because the boot services take plain EFI_GUID pointers; treat the values
// as read-only, since all users share the one definition.
extern EFI_GUID gEfiDevicePathProtocolGuid;
extern EFI_GUID gEfiSimpleTextOutProtocolGuid;
extern EFI_GUID gEfiPciIoProtocolGuid;
extern EFI_GUID gEfiPciRootBridgeIoProtocolGuid;
extern EFI_GUID gEfiSimpleNetworkProtocolGuid;
extern EFI_GUID gEfiSimpleFileSystemProtocolGuid;
// Not a protocol: this GUID is passed as InformationType to a file's GetInfo or SetInfo to select
// the file information record.
extern EFI_GUID gEfiFileInfoGuid;
extern EFI_GUID gEfiDriverBindingProtocolGuid;
extern EFI_GUID gEfiComponentNameProtocolGuid;
extern EFI_GUID gEfiDriverConfigurationProtocolGuid;
extern EFI_GUID gEfiDriverDiagnosticsProtocolGuid;
// Identifies a row in the system table's ConfigurationTable rather than an interface on a handle,
// so the protocol lookup services do not find it.
extern EFI_GUID gDxeServicesTableGuid;

// ---- Loaded image ---------------------------------------------------------
#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x00001000u
typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  // Size of LoadOptions in bytes, not characters. The options are binary data, so do not count on
  // a terminating zero.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  // Four bytes of padding precede this member: ImageBase ends at 0x24 and the 64-bit size starts
  // at 0x28.
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // An image that can be unloaded stores its handler here, and UnloadImage calls it for a started
  // image. When it is NULL, a started image cannot be unloaded.
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;

// ---- Simple text output ---------------------------------------------------
typedef struct {
  // MaxMode is a count, so valid mode numbers run from 0 to MaxMode - 1. The structure belongs to
  // the driver; change it through the protocol's methods and read the result here.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
} SIMPLE_TEXT_OUTPUT_MODE;

typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended);
  // String must end with a zero character. A line feed only moves down, so a new line at the left
  // edge needs CR LF.
  EFI_STATUS(EFIAPI *OutputString)(struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  EFI_STATUS(EFIAPI *TestString)(struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  EFI_STATUS(EFIAPI *QueryMode)(struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                UINTN *Columns, UINTN *Rows);
  EFI_STATUS(EFIAPI *SetMode)(struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
  EFI_STATUS(EFIAPI *SetAttribute)(struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  EFI_STATUS(EFIAPI *ClearScreen)(struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  EFI_STATUS(EFIAPI *SetCursorPosition)(struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                        UINTN Column, UINTN Row);
  EFI_STATUS(EFIAPI *EnableCursor)(struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
} EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// Foreground colours for SetAttribute. The background occupies the bits from 4 upwards, so either
// value used alone means a black background.
#define EFI_RED 0x04u
#define EFI_WHITE 0x0Fu

// ---- PCI I/O --------------------------------------------------------------
typedef enum {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  // Set explicitly because the interface has further width codes between Uint64 (3) and this
  // bound, namely the FIFO and fill variants, which are not named here.
  EfiPciIoWidthMaximum = 12
} EFI_PCI_IO_PROTOCOL_WIDTH;

// Introduces the name at file scope before the function type uses it. In C, a structure first
// named inside a parameter list would be a separate type local to that list.
struct EFI_PCI_IO_PROTOCOL;
// Count is in units of Width, not bytes: Width Uint32 with Count 2 moves 8 bytes from Offset and
// Offset + 4. Buffer must have room for that total.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(struct EFI_PCI_IO_PROTOCOL *This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID *Buffer);
typedef struct {
  VOID *Read;
  VOID *Write;
} EFI_PCI_IO_PROTOCOL_ACCESS;  // Mem and Io pairs; not called by this code base
typedef struct {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
} EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS;

typedef struct EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  // The configuration space pair is typed, unlike Mem and Io. Those two pairs take 8 bytes each
  // after the two poll slots, which puts Pci.Read at 8 + 16 = 0x18.
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  // Returns the device's position through four separate outputs, each a full UINTN.
  EFI_STATUS(EFIAPI *GetLocation)(struct EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus,
                                  UINTN *Device, UINTN *Function);
  VOID *Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  UINT64 RomSize;
  VOID *RomImage;
} EFI_PCI_IO_PROTOCOL;

// ---- PCI Root Bridge I/O --------------------------------------------------
typedef enum {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  EfiPciWidthMaximum = 12
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH;

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
// One function type serves memory, I/O and configuration space; the member it is called through
// decides how Address is read. For Pci, the register is in bits 0 to 7, function in 8 to 15,
// device in 16 to 23 and bus in 24 to 31: bus 2, device 3, function 1, register 0x10 is
// 0x02030110.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(
    struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 Address, UINTN Count, VOID *Buffer);
typedef struct {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS;

typedef struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  // This extra leading handle makes the layout differ from EFI_PCI_IO_PROTOCOL: Pci starts at 0x1C
  // here and at 0x18 there, so the two interfaces are not interchangeable.
  EFI_HANDLE ParentHandle;
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  VOID *GetAttributes;
  VOID *SetAttributes;
  VOID *Configuration;
  UINT32 SegmentNumber;
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

// ---- Simple network (only the mode's address fields are read) -------------
typedef struct {
  UINT32 State;
  // Number of significant bytes in the address fields below, for example 6 for Ethernet.
  // EFI_MAC_ADDRESS itself is 32 bytes, so do not print or compare the whole field as the address.
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 MaxPacketSize;
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  UINT32 MCastFilterCount;
  // Fixed room for 16 addresses, of which MCastFilterCount are in use. The ten counters before it
  // take 0x28 bytes and the array 0x200, which puts CurrentAddress at 0x228.
  EFI_MAC_ADDRESS MCastFilter[16];
  // The address in use, which can differ from PermanentAddress when MacAddressChangeable is set.
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  BOOLEAN MediaPresentSupported;
  BOOLEAN MediaPresent;
} EFI_SIMPLE_NETWORK_MODE;

typedef struct {
  UINT64 Revision;
  // Thirteen method slots kept as one array: 8 + 13 * 4 = 0x3C, the offset of WaitForPacket, with
  // Mode next at 0x40.
  VOID *Functions[13];  // Start .. Receive
  EFI_EVENT WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE *Mode;
} EFI_SIMPLE_NETWORK_PROTOCOL;

// ---- Simple file system and file ------------------------------------------
#define EFI_FILE_MODE_READ 0x0000000000000001ull
#define EFI_FILE_MODE_WRITE 0x0000000000000002ull
// Valid only combined with read and write, giving 0x8000000000000003. The value needs 64 bits, so
// OpenMode must not pass through a UINTN on IA32.
#define EFI_FILE_MODE_CREATE 0x8000000000000000ull

typedef struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  // A new handle comes back in NewHandle and needs its own Close. FileName is relative to This,
  // which may be a directory or the volume root.
  EFI_STATUS(EFIAPI *Open)(struct EFI_FILE_PROTOCOL *This, struct EFI_FILE_PROTOCOL **NewHandle,
                           CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(struct EFI_FILE_PROTOCOL *This);
  // Also closes the handle, even when the file could not be deleted, so This must not be used or
  // closed afterwards.
  EFI_STATUS(EFIAPI *Delete)(struct EFI_FILE_PROTOCOL *This);
  // BufferSize is in and out: bytes wanted on entry, bytes read on return. Success with 0 bytes
  // marks the end of the file, so a read loop must test the count as well as the status.
  EFI_STATUS(EFIAPI *Read)(struct EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(struct EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *GetPosition)(struct EFI_FILE_PROTOCOL *This, UINT64 *Position);
  EFI_STATUS(EFIAPI *SetPosition)(struct EFI_FILE_PROTOCOL *This, UINT64 Position);
  // With too small a buffer the call fails and stores the needed size in BufferSize, which allows
  // a sizing call followed by an allocation. SetInfo takes its size by value.
  EFI_STATUS(EFIAPI *GetInfo)(struct EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                              UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(struct EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                              UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Flush)(struct EFI_FILE_PROTOCOL *This);
} EFI_FILE_PROTOCOL;

// What GetInfo returns for gEfiFileInfoGuid: this fixed part, then the
// entry's terminated name (Size counts both).
typedef struct {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
} EFI_FILE_INFO;
#define EFI_FILE_DIRECTORY 0x10ull
#define EFI_FILE_ARCHIVE 0x20ull

typedef struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  // Each successful call yields a root directory handle that the caller must Close.
  EFI_STATUS(EFIAPI *OpenVolume)(struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                 EFI_FILE_PROTOCOL **Root);
} EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

// ---- Driver model ---------------------------------------------------------
struct EFI_DRIVER_BINDING_PROTOCOL;
// Supported may be called many times for a controller and must leave its state unchanged, closing
// whatever it opened. Start does the lasting opens, and Stop undoes them.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(
    struct EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_START)(
    struct EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
// With NumberOfChildren 0 the driver releases the controller itself; otherwise it stops just the
// listed children.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_STOP)(struct EFI_DRIVER_BINDING_PROTOCOL *This,
                                                    EFI_HANDLE ControllerHandle,
                                                    UINTN NumberOfChildren,
                                                    EFI_HANDLE *ChildHandleBuffer);

typedef struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // Ranks drivers when several could manage a controller: the higher version is tried first.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
} EFI_DRIVER_BINDING_PROTOCOL;

struct EFI_COMPONENT_NAME_PROTOCOL;
typedef struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_STATUS(EFIAPI *GetDriverName)(struct EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language,
                                    CHAR16 **DriverName);
  EFI_STATUS(EFIAPI *GetControllerName)(struct EFI_COMPONENT_NAME_PROTOCOL *This,
                                        EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                        CHAR8 *Language, CHAR16 **ControllerName);
  // In EFI 1.10 this is a run of three-letter codes without separators, so "engfra" lists two
  // languages and is read in steps of 3.
  CHAR8 *SupportedLanguages;
} EFI_COMPONENT_NAME_PROTOCOL;

typedef struct {
  // The methods are untyped, but SupportedLanguages still falls at offset 0x0C after three 4-byte
  // slots; the diagnostics structure below has one slot, which puts it at 4.
  VOID *SetOptions;
  VOID *OptionsValid;
  VOID *ForceDefaults;
  CHAR8 *SupportedLanguages;
} EFI_DRIVER_CONFIGURATION_PROTOCOL;

typedef struct {
  VOID *RunDiagnostics;
  CHAR8 *SupportedLanguages;
} EFI_DRIVER_DIAGNOSTICS_PROTOCOL;

typedef struct {
  // Pairs a narrow language code with its wide text. Two pointers make a row of 8 bytes, so an
  // array of rows has no gaps.
  CHAR8 *Language;
  CHAR16 *UnicodeString;
} EFI_UNICODE_STRING_TABLE;

// ---- Layout checks, per architecture ------------------------------------
EFI_STATIC_ASSERT(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path header");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SIMPLE_NETWORK_MODE, CurrentAddress) == 0x228, "SNP cur");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SIMPLE_NETWORK_MODE, PermanentAddress) == 0x268, "SNP perm");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, Open) == 0x08, "File Open");
EFI_STATIC_ASSERT(sizeof(EFI_FILE_INFO) == 80, "file information: fixed part");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_FILE_INFO, Attribute) == 72, "file information: Attribute");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 0x08, "OpenVol");
#if defined(EFI_ARCH_X64)
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18, "DeviceHandle");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 0x20, "FilePath");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 0x48, "ImageSize");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 0x50, "CodeType");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 0x58, "Unload");
EFI_STATIC_ASSERT(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 0x60, "loaded image size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x08, "Output");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 0x28, "Attr");
EFI_STATIC_ASSERT(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 0x50, "text output size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_PCI_IO_PROTOCOL, Pci) == 0x30, "PciIo Pci.Read");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_PCI_IO_PROTOCOL, GetLocation) == 0x70, "GetLocation");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_PCI_IO_PROTOCOL, RomSize) == 0x90, "RomSize");
EFI_STATIC_ASSERT(sizeof(EFI_PCI_IO_PROTOCOL) == 0xA0, "PCI I/O size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 0x38, "RB Pci.Read");
EFI_STATIC_ASSERT(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL) == 0x98, "root bridge size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SIMPLE_NETWORK_PROTOCOL, Mode) == 0x78, "SNP Mode");
EFI_STATIC_ASSERT(sizeof(EFI_SIMPLE_NETWORK_PROTOCOL) == 0x80, "SNP size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, Flush) == 0x50, "File Flush");
EFI_STATIC_ASSERT(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 0x30, "driver binding size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, Version) == 0x18, "Version");
EFI_STATIC_ASSERT(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 0x18, "component name size");
EFI_STATIC_ASSERT(sizeof(EFI_UNICODE_STRING_TABLE) == 16, "string table row");
#else
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x0C, "DeviceHandle");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 0x10, "FilePath");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 0x28, "ImageSize");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 0x30, "CodeType");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 0x38, "Unload");
EFI_STATIC_ASSERT(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 0x40, "loaded image size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x04, "Output");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 0x14, "Attr");
EFI_STATIC_ASSERT(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 0x28, "text output size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_PCI_IO_PROTOCOL, Pci) == 0x18, "PciIo Pci.Read");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_PCI_IO_PROTOCOL, GetLocation) == 0x38, "GetLocation");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_PCI_IO_PROTOCOL, RomSize) == 0x48, "RomSize");
EFI_STATIC_ASSERT(sizeof(EFI_PCI_IO_PROTOCOL) == 0x58, "PCI I/O size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 0x1C, "RB Pci.Read");
EFI_STATIC_ASSERT(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL) == 0x4C, "root bridge size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_SIMPLE_NETWORK_PROTOCOL, Mode) == 0x40, "SNP Mode");
EFI_STATIC_ASSERT(sizeof(EFI_SIMPLE_NETWORK_PROTOCOL) == 0x48, "SNP size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, Flush) == 0x2C, "File Flush");
EFI_STATIC_ASSERT(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 0x18, "driver binding size");
EFI_STATIC_ASSERT(EFI_OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, Version) == 0x0C, "Version");
EFI_STATIC_ASSERT(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 0x0C, "component name size");
EFI_STATIC_ASSERT(sizeof(EFI_UNICODE_STRING_TABLE) == 8, "string table row");
#endif

EFI_END_DECLS
