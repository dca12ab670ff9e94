// The EFI support library: firmware table globals and driver-model
// installation, string and 64-bit primitives, memory and pool, device paths,
// device path text and formatted output. Every operation is a plain function
// with C linkage; the only state is the three firmware table pointers.
#pragma once
#include "efi_protocols.h"

EFI_BEGIN_DECLS

// ---- Firmware tables and driver model (driver_model.cpp) ------------------
extern EFI_SYSTEM_TABLE *gSystemTable;
extern EFI_BOOT_SERVICES *gBootServices;
extern EFI_RUNTIME_SERVICES *gRuntimeServices;

EFI_STATUS InitializeGlobals(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS HandleInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
BOOLEAN HandleCarries(EFI_HANDLE Handle, EFI_GUID *Protocol);
EFI_HANDLE FindAnnouncedModule(EFI_GUID *ModuleProtocol, UINT32 Signature, const VOID *Except);
EFI_STATUS ConnectControllers(EFI_GUID *Protocol, EFI_HANDLE DriverImage, BOOLEAN Recursive,
                              UINTN *Count);
UINTN CountHandles(EFI_GUID *Protocol);
EFI_STATUS DriverModelInstallBinding(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                     EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                     EFI_HANDLE DriverBindingHandle);
EFI_STATUS DriverModelInstallAll(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                 EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                 EFI_HANDLE DriverBindingHandle,
                                 EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                 EFI_DRIVER_CONFIGURATION_PROTOCOL *DriverConfiguration,
                                 EFI_DRIVER_DIAGNOSTICS_PROTOCOL *DriverDiagnostics);
EFI_STATUS StringTableFind(CHAR8 *Language, CHAR8 *SupportedLanguages,
                           EFI_UNICODE_STRING_TABLE *Table, CHAR16 **UnicodeString);
EFI_STATUS StringTableAdd(CHAR8 *Language, CHAR8 *SupportedLanguages,
                          EFI_UNICODE_STRING_TABLE **Table, CHAR16 *UnicodeString);
EFI_STATUS StringTableFree(EFI_UNICODE_STRING_TABLE *Table);
BOOLEAN LanguageCodeEqual(CHAR8 *First, CHAR8 *Second);

// ---- Strings and 64-bit arithmetic (strings.cpp, arith.cpp) --------------
UINTN WideLength(const CHAR16 *String);
UINTN WideSize(const CHAR16 *String);
VOID WideCopy(CHAR16 *Destination, const CHAR16 *Source);
VOID WideAppend(CHAR16 *Destination, const CHAR16 *Source);
INTN WideCompare(const CHAR16 *First, const CHAR16 *Second);
VOID WideTrim(CHAR16 *String, CHAR16 Character);
UINTN AsciiLength(const CHAR8 *String);
CHAR8 *AsciiCopy(CHAR8 *Destination, const CHAR8 *Source);
// The two ways an 8-bit character widens, each fixed where it is published.
// AsciiCharToWide keeps the byte's value (0x80-0xFF become 0x0080-0x00FF):
// the formatter's rule for 8-bit formats and %a. AsciiCharToWideSigned
// extends its sign (0x80-0xFF become 0xFF80-0xFFFF): AsciiToWide's rule.
static inline CHAR16 AsciiCharToWide(CHAR8 Character) { return (CHAR16)(UINT8)Character; }
static inline CHAR16 AsciiCharToWideSigned(CHAR8 Character) {
  return (CHAR16)(INT16)(INT8)Character;
}
CHAR16 *AsciiToWide(const CHAR8 *Source, CHAR16 *Destination, UINT32 Size);
CHAR8 *WideToAscii(const CHAR16 *Source, CHAR8 *Destination, UINT32 Size);
UINTN AsciiStrLen(const CHAR8 *String);
CHAR8 *AsciiStrRChr(const CHAR8 *String, CHAR8 Character);
CHAR8 *AsciiStrStr(const CHAR8 *String, const CHAR8 *Pattern);
CHAR8 *AsciiStrCat(CHAR8 *Destination, const CHAR8 *Source);
INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second);
BOOLEAN GuidsEqual(const EFI_GUID *First, const EFI_GUID *Second);
// The upper-case hexadecimal digits, by value.
extern const CHAR8 gHexDigits[17];
BOOLEAN HexCharToNibble(UINT8 *Value, CHAR16 Character);
CHAR16 NibbleToHexChar(UINT8 Value);
EFI_STATUS BytesToHexText(CHAR16 *Text, UINTN *TextLength, UINT8 *Bytes, UINTN ByteCount);
EFI_STATUS HexTextToBytes(UINT8 *Bytes, UINTN *ByteLength, CHAR16 *Text, UINTN *DigitsUsed);
UINT64 ShiftLeft64(UINT64 Value, UINTN Count);
UINT64 ShiftRight64(UINT64 Value, UINTN Count);
UINT64 MultiplyU64x32(UINT64 Value, UINTN Multiplier);
UINT64 DivideU64(UINT64 Dividend, UINTN Divisor, UINTN *Remainder);
UINT8 HighestBit64(UINT64 Value);
UINT64 HighestPowerOfTwo64(UINT64 Value);

// ---- Formatted output (format.cpp) ----------------------------------------
// The texts %r prints, searched in table order; the table ends with the row
// {EFI_ERROR_BIT, NULL}.
typedef struct {
  EFI_STATUS Status;
  const CHAR8 *Text;
} STATUS_TEXT_ENTRY;
extern const STATUS_TEXT_ENTRY gStatusTextTable[];

// Flag bits collected per directive.
#define FORMAT_LEFT_JUSTIFY 0x01u
#define FORMAT_PLUS 0x02u
#define FORMAT_BLANK 0x04u
#define FORMAT_COMMA 0x08u
#define FORMAT_LONG 0x10u
#define FORMAT_ZERO_PAD 0x20u

UINTN FormatVa(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, VA_LIST Args);
UINTN FormatAsciiVa(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Args);
// The flag that makes a directive read a whole UINTN (a status, a handle's
// value) from an argument list, written inside a format literal:
// "Error: 0x%" UINTN_FLAG "x\n". None on IA32, where a directive's 32 bits are
// the whole UINTN; "l" on X64, where it reads the whole 8-byte slot, so that
// an error status keeps its top bit in the text.
#if defined(EFI_ARCH_X64)
#define UINTN_FLAG "l"
#else
#define UINTN_FLAG ""
#endif

// The variadic front ends are EFIAPI, so that their argument lists are the
// firmware's kind on X64 too (8-byte slots), also in the 64-bit host build.
UINTN EFIAPI FormatToBuffer(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...);
UINTN EFIAPI ConsolePrint(const CHAR16 *Format, ...);
UINTN EFIAPI ConsolePrintAscii(const CHAR8 *Format, ...);
UINTN EFIAPI ErrorPrintAscii(const CHAR16 *Prefix, const CHAR8 *Format, ...);
UINTN FormatHexNumber(CHAR16 *Out, UINT64 Value, UINTN Flags, UINTN Width);
UINTN FormatDecimalNumber(CHAR16 *Out, INT64 Value, UINTN Flags, UINTN Width);
BOOLEAN AsciiHexPairs(CHAR8 *Text, UINTN TextSize, const UINT8 *Bytes, UINTN Count,
                      CHAR8 Separator);

// ---- Memory, pool and device paths (memory.cpp, pool.cpp, device_path.cpp)
VOID ByteCopy(VOID *Destination, const VOID *Source, UINTN Length);
VOID ByteZero(VOID *Buffer, UINTN Length);
INTN ByteCompare(const VOID *First, const VOID *Second, UINTN Length);

VOID *BootPoolAlloc(UINTN Size);
VOID *BootPoolAllocCopy(UINTN Size, const VOID *Source);
VOID *BootPoolAllocZero(UINTN Size);
VOID *RuntimePoolAlloc(UINTN Size);
VOID *RuntimePoolAllocCopy(UINTN Size, const VOID *Source);
VOID *RuntimePoolAllocZero(UINTN Size);
VOID *BootPoolRealloc(VOID *Old, UINTN OldSize, UINTN NewSize);
VOID PoolFree(VOID *Block);
VOID BootCopy(VOID *To, const VOID *From, UINTN Size);

UINTN DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_DEVICE_PATH_PROTOCOL *CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second);
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                             const EFI_DEVICE_PATH_PROTOCOL *Node);
EFI_DEVICE_PATH_PROTOCOL *BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
EFI_DEVICE_PATH_PROTOCOL *TakeDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size);
UINTN CountDevicePathInstances(const EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_DEVICE_PATH_PROTOCOL *CopyFirstInstance(const EFI_DEVICE_PATH_PROTOCOL *Path);
BOOLEAN HasMultipleInstances(const EFI_DEVICE_PATH_PROTOCOL *Path);
BOOLEAN DevicePathHasInstance(const EFI_DEVICE_PATH_PROTOCOL *Multi,
                              const EFI_DEVICE_PATH_PROTOCOL *Single);
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                 const EFI_DEVICE_PATH_PROTOCOL *Instance);
EFI_DEVICE_PATH_PROTOCOL *JoinToEachInstance(const EFI_DEVICE_PATH_PROTOCOL *First,
                                             const EFI_DEVICE_PATH_PROTOCOL *Second);
EFI_DEVICE_PATH_PROTOCOL *HandleDevicePath(EFI_HANDLE Handle);
EFI_STATUS InterfaceAtDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL *Path,
                                 VOID **Interface);

// Node header accessors (nodes are byte packed and may be unaligned).
// Every node starts with a header of DEVICE_PATH_HEADER_SIZE bytes: Type,
// SubType and a 16-bit Length that counts the header too.
#define DEVICE_PATH_HEADER_SIZE 4u
// No walk reads a byte further than this from a path's start.
#define DEVICE_PATH_SIZE_LIMIT 0x10000u

static inline UINT8 NodeType(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINT8)(Node->Type & DEVICE_PATH_TYPE_MASK);
}
static inline UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINT16)(Node->Length[0] | (Node->Length[1] << 8));
}
static inline BOOLEAN IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return NodeType(Node) == END_DEVICE_PATH_TYPE &&
         Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
// TRUE when Node is of the given type (bit 7 ignored) and subtype.
static inline BOOLEAN NodeIs(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return NodeType(Node) == Type && Node->SubType == SubType;
}

// The one walk over the nodes of a path. It starts at the first node and
// ends at the first node that is an end-of-entire-path node, whose Length is
// below the header size (it could not advance), or that together with a
// header after it would reach DEVICE_PATH_SIZE_LIMIT bytes from the start.
// That node is the path's end: only its header is read, and it counts as a
// 4-byte end node. Every node before it lies wholly inside the limit.
//
//   for (NODE_WALK Walk = NodeWalkStart(Path); !NodeWalkAtEnd(&Walk); NodeWalkNext(&Walk)) {
//     const EFI_DEVICE_PATH_PROTOCOL *Node = NodeWalkNode(&Walk);
//   }
typedef struct {
  const UINT8 *Path;
  UINTN Offset;  // of the current node, from the path's start
} NODE_WALK;

static inline NODE_WALK NodeWalkStart(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  NODE_WALK Walk = {(const UINT8 *)Path, 0};
  return Walk;
}
static inline NODE_WALK NodeWalkFrom(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Offset) {
  NODE_WALK Walk = {(const UINT8 *)Path, Offset};
  return Walk;
}
static inline const EFI_DEVICE_PATH_PROTOCOL *NodeWalkNode(const NODE_WALK *Walk) {
  return (const EFI_DEVICE_PATH_PROTOCOL *)(Walk->Path + Walk->Offset);
}
BOOLEAN NodeWalkAtEnd(const NODE_WALK *Walk);
// Moves past the current node, which must not be the walk's end.
static inline VOID NodeWalkNext(NODE_WALK *Walk) {
  Walk->Offset += NodeLength(NodeWalkNode(Walk));
}

// The name of a file path node (media type 4, subtype 4): length and copy.
// Its characters before the terminator, or before the node's end when it has
// none. Node is a node the walk passed over. FileNodeNameLength counts them
// (0 for any other node); FileNodeNameCopy copies at most Room - 1 of them
// into Name, terminates it (Room at least 1) and returns the count. The name
// is read byte by byte, so it may be unaligned.
UINTN FileNodeNameLength(const EFI_DEVICE_PATH_PROTOCOL *Node);
CHAR16 FileNodeNameChar(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Index);
UINTN FileNodeNameCopy(const EFI_DEVICE_PATH_PROTOCOL *Node, CHAR16 *Name, UINTN Room);

// ---- Kept text (text_log.cpp) ----------------------------------------------
typedef struct {
  CHAR16 *Text;    // pool, terminated; NULL while empty
  UINTN Length;    // characters before the terminator
  UINTN Capacity;  // characters the block holds
  UINTN Limit;     // most characters ever held, terminator included; 0: none
  UINT32 Dropped;  // lines that found no room (in a ring: lines given up)
  BOOLEAN Ring;    // with a Limit: the block takes the whole Limit at once and
                   // a new line pushes the oldest whole lines out
} TEXT_LOG;
BOOLEAN TextLogAppendLine(TEXT_LOG *Log, const CHAR16 *Text, UINTN Length);
VOID TextLogFree(TEXT_LOG *Log);

// ---- Device path text (device_path_text.cpp) ------------------------------
// Appends Node's text at Text; FALSE, with nothing written, for a node too
// short for its fields, which the renderer writes as "?".
typedef BOOLEAN (*NODE_TEXT_FORMATTER)(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node);
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  NODE_TEXT_FORMATTER Format;
} NODE_TEXT_ENTRY;
extern const NODE_TEXT_ENTRY gNodeTextTable[];

BOOLEAN NodeTextUnlisted(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN NodeTextEndInstance(CHAR16 *Text, const EFI_DEVICE_PATH_PROTOCOL *Node);
EFI_DEVICE_PATH_PROTOCOL *AlignedDevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL *Source);
// Characters of the device path renderer's work text: a buffer of this many
// holds every text FormatDevicePath renders (at most 497 characters and the
// terminator), and RenderDevicePath renders into one in place.
#define DEVICE_PATH_TEXT_CHARS 512u
CHAR16 *FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CHAR16 *Buffer,
                         UINTN BufferSize);
BOOLEAN RenderDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Text, UINTN TextChars);

EFI_END_DECLS
