// Base EFI types for the two x86 targets: IA32 (32-bit) and X64 (64-bit).
//
// The same header is compiled for the firmware images (clang, i686 or x86_64
// MSVC target) and for the host test bed (-m32 or -m64 Linux).
//
// IA32: ILP32 and cdecl. The i386 System V ABI places a 64-bit integer inside
// a structure on a 4-byte boundary, while firmware places it on an 8-byte
// boundary. UINT64 and INT64 therefore carry an explicit 8-byte alignment,
// and every layout that contains one is checked at compile time.
//
// X64: pointers, UINTN and EFI_STATUS are 64-bit, and EFIAPI is the Microsoft
// x64 convention on every build, so that the host test bed calls product code
// the way the firmware does and builds argument lists by the same rule.
#pragma once

#ifdef __cplusplus
#define EFI_EXTERN_C extern "C"
#define EFI_BEGIN_DECLS extern "C" {
#define EFI_END_DECLS }
#else
#define EFI_EXTERN_C
#define EFI_BEGIN_DECLS
#define EFI_END_DECLS
#endif

#if defined(__x86_64__)
#define EFI_ARCH_X64 1
// EFIAPI is the Microsoft x64 convention: the first four arguments in
// registers with a home area the callee may spill them to, the rest in 8-byte
// stack slots.
#define EFIAPI __attribute__((ms_abi))
#elif defined(__i386__)
#define EFI_ARCH_IA32 1
// EFIAPI is plain cdecl on IA32.
#define EFIAPI __attribute__((cdecl))
#else
#error "this code base targets IA32 or X64 (build with -m32/-m64 or an i686/x86_64 target)"
#endif

typedef unsigned char UINT8;
typedef signed char INT8;
typedef unsigned short UINT16;
typedef short INT16;
typedef unsigned int UINT32;
typedef int INT32;
typedef unsigned long long UINT64 __attribute__((aligned(8)));
typedef long long INT64 __attribute__((aligned(8)));
#if defined(EFI_ARCH_X64)
typedef unsigned long long UINTN;
typedef long long INTN;
#else
typedef unsigned int UINTN;
typedef int INTN;
#endif
typedef unsigned char BOOLEAN;
typedef char CHAR8;
#ifdef __cplusplus
typedef char16_t CHAR16;
#else
typedef unsigned short CHAR16;
#endif
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;
typedef UINT64 EFI_LBA;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void *)0)
#endif
#endif

#if defined(EFI_ARCH_X64)
// Argument lists: on X64 an argument list is the address of the first
// variadic argument's slot, consecutive 8-byte slots in order (va_start of an
// ms_abi function spills the register arguments to their home slots). Every
// argument takes one slot: a narrow one in its low bytes, a 64-bit one whole.
// VA_START is valid only in an EFIAPI function, which every variadic function
// of ours is.
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(ap, last) __builtin_ms_va_start(ap, last)
#define VA_END(ap) __builtin_ms_va_end(ap)
typedef UINT64 VA_SLOT;  // one slot of an argument list
#else
// Argument lists: on IA32 an argument list is the address of the first
// variadic argument in the caller's frame, 32-bit words in order. That is
// exactly what the compiler's va_list is on this target.
typedef __builtin_va_list VA_LIST;
#define VA_START(ap, last) __builtin_va_start(ap, last)
#define VA_END(ap) __builtin_va_end(ap)
typedef UINT32 VA_SLOT;  // one slot of an argument list
#endif

// Reads the low 32 bits of the next slot of an argument list (on IA32 the
// whole word).
static inline UINT32 VaArg32(VA_LIST *Args) {
  UINT32 Value = *(const UINT32 *)(const void *)*Args;
  *Args = (VA_LIST)((char *)*Args + sizeof(VA_SLOT));
  return Value;
}

#if defined(EFI_ARCH_X64)
// Reads a 64-bit value from an argument list: one whole slot.
static inline UINT64 VaArg64(VA_LIST *Args) {
  UINT64 Value = *(const UINT64 *)(const void *)*Args;
  *Args = (VA_LIST)((char *)*Args + sizeof(VA_SLOT));
  return Value;
}

// Reads a pointer-width value (a pointer, a UINTN, an EFI_STATUS): one slot.
static inline UINTN VaArgN(VA_LIST *Args) {
  return VaArg64(Args);
}
#else
// Reads a 64-bit value from an argument list: two words, low word first.
static inline UINT64 VaArg64(VA_LIST *Args) {
  UINT32 Low = VaArg32(Args);
  UINT32 High = VaArg32(Args);
  return ((UINT64)High << 32) | Low;
}

// Reads a pointer-width value (a pointer, a UINTN, an EFI_STATUS): one word.
static inline UINTN VaArgN(VA_LIST *Args) {
  return VaArg32(Args);
}
#endif

// Builds an argument list over an array of slots (tests, fuzzers).
static inline VA_LIST VaFromWords(const VA_SLOT *Words) {
  return (VA_LIST)(void *)Words;
}

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;

typedef struct {
  UINT8 Addr[32];
} EFI_MAC_ADDRESS;

// ---- Status codes ---------------------------------------------------------
// An error status has the top bit of the full width set: bit 31 on IA32,
// bit 63 on X64. Warnings are small positive values on both.
#if defined(EFI_ARCH_X64)
#define EFI_ERROR_BIT 0x8000000000000000ull
#else
#define EFI_ERROR_BIT 0x80000000u
#endif
#define EFI_ERROR(Status) (((Status) & EFI_ERROR_BIT) != 0)
#define EFIERR(Code) (EFI_ERROR_BIT | (Code))

// Success and the warnings are of the status's full width too, so that one
// passed to a variadic function (a %r) fills its whole X64 slot.
#if defined(EFI_ARCH_X64)
#define EFI_SUCCESS 0ull
#else
#define EFI_SUCCESS 0u
#endif
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_WRITE_PROTECTED EFIERR(8)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_VOLUME_CORRUPTED EFIERR(10)
#define EFI_VOLUME_FULL EFIERR(11)
#define EFI_NO_MEDIA EFIERR(12)
#define EFI_MEDIA_CHANGED EFIERR(13)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_ACCESS_DENIED EFIERR(15)
#define EFI_NO_RESPONSE EFIERR(16)
#define EFI_NO_MAPPING EFIERR(17)
#define EFI_TIMEOUT EFIERR(18)
#define EFI_NOT_STARTED EFIERR(19)
#define EFI_ALREADY_STARTED EFIERR(20)
#define EFI_ABORTED EFIERR(21)
#define EFI_ICMP_ERROR EFIERR(22)
#define EFI_TFTP_ERROR EFIERR(23)
#define EFI_PROTOCOL_ERROR EFIERR(24)
#define EFI_INCOMPATIBLE_VERSION EFIERR(25)
#define EFI_SECURITY_VIOLATION EFIERR(26)
#define EFI_CRC_ERROR EFIERR(27)

#if defined(EFI_ARCH_X64)
#define EFI_WARN_UNKNOWN_GLYPH 1ull
#define EFI_WARN_DELETE_FAILURE 2ull
#define EFI_WARN_WRITE_FAILURE 3ull
#define EFI_WARN_BUFFER_TOO_SMALL 4ull
#else
#define EFI_WARN_UNKNOWN_GLYPH 1u
#define EFI_WARN_DELETE_FAILURE 2u
#define EFI_WARN_WRITE_FAILURE 3u
#define EFI_WARN_BUFFER_TOO_SMALL 4u
#endif

#ifdef __cplusplus
#define EFI_STATIC_ASSERT(Cond, Msg) static_assert(Cond, Msg)
#else
#define EFI_STATIC_ASSERT(Cond, Msg) _Static_assert(Cond, Msg)
#endif
#define EFI_OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)

#if defined(EFI_ARCH_X64)
EFI_STATIC_ASSERT(sizeof(VOID *) == 8, "X64 pointers");
EFI_STATIC_ASSERT(sizeof(UINTN) == 8 && sizeof(INTN) == 8, "X64 UINTN");
EFI_STATIC_ASSERT(sizeof(EFI_STATUS) == 8, "X64 status is full width");
EFI_STATIC_ASSERT(sizeof(EFI_SUCCESS) == 8 && sizeof(EFI_NOT_FOUND) == 8 &&
                      sizeof(EFI_WARN_BUFFER_TOO_SMALL) == 8,
                  "status constants fill an argument slot");
EFI_STATIC_ASSERT(sizeof(VA_LIST) == 8, "argument list is one pointer");
#else
EFI_STATIC_ASSERT(sizeof(VOID *) == 4, "IA32 pointers");
EFI_STATIC_ASSERT(sizeof(UINTN) == 4, "IA32 UINTN");
EFI_STATIC_ASSERT(sizeof(VA_LIST) == 4, "argument list is one pointer");
#endif
EFI_STATIC_ASSERT(sizeof(VA_SLOT) == sizeof(UINTN), "an argument slot is pointer-size");
EFI_STATIC_ASSERT((EFI_ERROR_BIT >> (sizeof(EFI_STATUS) * 8 - 1)) == 1, "error bit is the top bit");
EFI_STATIC_ASSERT(sizeof(CHAR16) == 2, "CHAR16");
EFI_STATIC_ASSERT(sizeof(EFI_GUID) == 16 && __alignof__(EFI_GUID) == 4, "EFI_GUID");
EFI_STATIC_ASSERT(sizeof(EFI_TIME) == 16, "EFI_TIME");
