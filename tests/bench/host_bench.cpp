// Instruction counts of the formatter and of the device path text, taken
// under callgrind (tests/bench/bench.py runs this program and reads the counts).
// Every measured call is bracketed by a zeroing and a dump of the counters
// named after the case; each case runs once untimed first, so lazy set-up in
// the C library is not counted.
//
// The formatter is set against the C library's vswprintf on the same texts:
// each case is one of the module's own log lines with the C library's form
// of its format (%u for our unsigned %d, %X for our upper-case %x, %ls and
// %s for our wide and 8-bit strings, "\r\n" for the line feed our engine
// widens), and the two outputs must be the same characters.
//
// The platform is the smallest the library runs on: a pool that hands out
// blocks of one static arena and boot services that copy with memcpy, so
// what is counted is the library's own work.
//
// Built for either architecture (bench.py: -m32 or -m64). Our argument lists
// are built by hand the way each architecture's caller lays them out: one
// 32-bit word per argument on IA32, a 64-bit value in two; one 8-byte slot
// per argument on X64, a 64-bit value and a pointer whole in one.
#include <valgrind/callgrind.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

extern "C" {
#include "efilib.h"
}

namespace {

// ---- The platform ------------------------------------------------------------------

alignas(8) unsigned char gArena[1 << 20];
size_t gArenaUsed;

EFI_STATUS EFIAPI BenchAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  size_t Start = (gArenaUsed + 7) & ~(size_t)7;
  if (Start + Size > sizeof(gArena)) return EFI_OUT_OF_RESOURCES;
  gArenaUsed = Start + Size;
  *Buffer = gArena + Start;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BenchFreePool(VOID *Buffer) {
  gArenaUsed = 0;  // one block lives at a time in these measurements
  return EFI_SUCCESS;
}
VOID EFIAPI BenchCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  memmove(Destination, Source, Length);
}
VOID EFIAPI BenchSetMem(VOID *Buffer, UINTN Size, UINT8 Value) { memset(Buffer, Value, Size); }

EFI_BOOT_SERVICES gBench;
EFI_SYSTEM_TABLE gBenchSystem;

void PlatformInit() {
  gBench.AllocatePool = BenchAllocatePool;
  gBench.FreePool = BenchFreePool;
  gBench.CopyMem = BenchCopyMem;
  gBench.SetMem = BenchSetMem;
  gBenchSystem.BootServices = &gBench;
  gSystemTable = &gBenchSystem;  // no console: ConsolePrint formats and writes nothing
  gBootServices = &gBench;
}

// ---- Formatter cases ---------------------------------------------------------------

struct FormatCase {
  const char *Name;
  const CHAR16 *Ours;
  const wchar_t *Theirs;
  std::vector<VA_SLOT> OurWords;  // our argument list, slot by slot
  int Kind;                      // how the C library's arguments are built (see Theirs)
};

const CHAR16 kMac[] = u"52:54:00:FE:00:01";
const wchar_t kMacW[] = L"52:54:00:FE:00:01";
const CHAR16 kClass[] = u"Network Controller";
const wchar_t kClassW[] = L"Network Controller";
const CHAR16 kSub[] = u"Ethernet";
const wchar_t kSubW[] = L"Ethernet";
const CHAR8 kWord[] = "preload-testsupport";

VA_SLOT P(const void *Pointer) { return (VA_SLOT)(uintptr_t)Pointer; }

const FormatCase kFormats[] = {
    {"status-decimal", u"GetPropertyValueByName for mac-address returns error = %d\n",
     L"GetPropertyValueByName for mac-address returns error = %u\r\n", {0x8000000E}, 0},
    {"string", u"Mac address is %s\n", L"Mac address is %ls\r\n", {P(kMac)}, 1},
    {"two-decimals", u"The negotiated linkwidth (%d) does not equal to expected (%d)\n",
     L"The negotiated linkwidth (%u) does not equal to expected (%u)\r\n", {1, 4}, 2},
    {"link-widths", u"Max link width = %d, Negotiated link width = %d\n",
     L"Max link width = %u, Negotiated link width = %u\r\n", {16, 1}, 3},
    {"hex-status", u"OpenProtocol for SimpleNetwork returns error : 0x%x\n",
     L"OpenProtocol for SimpleNetwork returns error : 0x%X\r\n", {0x8000000E}, 0},
    {"hex-widths", u"Link capability register = %04x [offset = 0x%02x]\n",
     L"Link capability register = %04X [offset = 0x%02X]\r\n", {0x411, 0x4C}, 4},
    {"three-strings", u"%s - %s - %s\n", L"%ls - %ls - %ls\r\n", {P(kClass), P(kSub), P(kSub)}, 5},
    {"record", u"DIAG|RESULT|%d|%d|%s|0x%08x|0x%08x|%s|%s",
     L"DIAG|RESULT|%u|%u|%ls|0x%08X|0x%08X|%ls|%ls",
     {1, 5, P(u"PASS"), 0, 0x80000019, P(kClass), P(kSub)}, 6},
#if defined(__x86_64__)
    {"hex64", u"DIAG|MODULE|image|%lx|%d bytes", L"DIAG|MODULE|image|%llX|%u bytes",
     {0x17E5A1000, 29120}, 7},
    {"hex64-padded", u"MemMap(%d:%016lx-%016lx)", L"MemMap(%u:%016llX-%016llX)",
     {7, 0x1000, 0x10000FFFF}, 8},
#else
    {"hex64", u"DIAG|MODULE|image|%lx|%d bytes", L"DIAG|MODULE|image|%llX|%u bytes",
     {0x7E5A1000, 0x1, 29120}, 7},
    {"hex64-padded", u"MemMap(%d:%016lx-%016lx)", L"MemMap(%u:%016llX-%016llX)",
     {7, 0x1000, 0, 0xFFFF, 0x1}, 8},
#endif
    {"status-text", u"DIAG|MODULE|started|%a", L"DIAG|MODULE|started|%s", {P("Success")}, 9},
    {"counts", u"DIAG|PASS|devices=%d|runs=%d|announcements=%d",
     L"DIAG|PASS|devices=%u|runs=%u|announcements=%u", {3, 15, 3}, 10},
    {"large-decimals", u"DIAG|FILE|%s|%d runner characters, %d log characters",
     L"DIAG|FILE|%ls|%u runner characters, %u log characters", {P(u"\\diag-results.txt"), 4294967295u, 123456789}, 11},
    {"config-word", u"DIAG|CONFIG|set|%a", L"DIAG|CONFIG|set|%s", {P(kWord)}, 12},
};

// vswprintf behind a variadic front, as FormatVa is behind FormatToBuffer.
int Vswprintf(wchar_t *Out, size_t Size, const wchar_t *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  int Count = vswprintf(Out, Size, Format, Args);
  va_end(Args);
  return Count;
}

// Calls the C library with the case's arguments as real variadic arguments.
__attribute__((noinline)) int Theirs(wchar_t *Out, size_t Size, const FormatCase &C) {
  // A 32-bit argument is the low half of our slot (the whole word on IA32).
  const std::vector<VA_SLOT> &W = C.OurWords;
  switch (C.Kind) {
    case 0:
      return Vswprintf(Out, Size, C.Theirs, (UINT32)W[0]);
    case 1:
      return Vswprintf(Out, Size, C.Theirs, kMacW);
    case 2:
    case 3:
    case 4:
      return Vswprintf(Out, Size, C.Theirs, (UINT32)W[0], (UINT32)W[1]);
    case 5:
      return Vswprintf(Out, Size, C.Theirs, kClassW, kSubW, kSubW);
    case 6:
      return Vswprintf(Out, Size, C.Theirs, (UINT32)W[0], (UINT32)W[1], L"PASS", (UINT32)W[3],
                      (UINT32)W[4], kClassW, kSubW);
#if defined(__x86_64__)
    // Our 64-bit values are whole slots here; the others are 32-bit in theirs.
    case 7:
      return Vswprintf(Out, Size, C.Theirs, (unsigned long long)W[0], (UINT32)W[1]);
    case 8:
      return Vswprintf(Out, Size, C.Theirs, (UINT32)W[0], (unsigned long long)W[1],
                      (unsigned long long)W[2]);
#else
    case 7:
      return Vswprintf(Out, Size, C.Theirs, (unsigned long long)W[0] | ((unsigned long long)W[1] << 32),
                      (UINT32)W[2]);
    case 8:
      return Vswprintf(Out, Size, C.Theirs, (UINT32)W[0],
                      (unsigned long long)W[1] | ((unsigned long long)W[2] << 32),
                      (unsigned long long)W[3] | ((unsigned long long)W[4] << 32));
#endif
    case 9:
      return Vswprintf(Out, Size, C.Theirs, "Success");
    case 10:
      return Vswprintf(Out, Size, C.Theirs, (UINT32)W[0], (UINT32)W[1], (UINT32)W[2]);
    case 11:
      return Vswprintf(Out, Size, C.Theirs, L"\\diag-results.txt", (UINT32)W[1], (UINT32)W[2]);
    case 12:
      return Vswprintf(Out, Size, C.Theirs, kWord);
  }
  return -1;
}

CHAR16 gOurs[320];
wchar_t gTheirs[320];

// FormatVa over the case's words, kept out of line so it is one call.
__attribute__((noinline)) UINTN Ours(const FormatCase &C) {
  return FormatVa(gOurs, sizeof(gOurs), C.Ours, VaFromWords(C.OurWords.data()));
}

bool SameText(const CHAR16 *Ours, const wchar_t *Theirs) {
  size_t Index = 0;
  for (; Ours[Index] != 0 && Theirs[Index] != 0; Index++) {
    if ((wchar_t)Ours[Index] != Theirs[Index]) return false;
  }
  return Ours[Index] == 0 && Theirs[Index] == 0;
}

// ---- Device paths ------------------------------------------------------------------

// A path of Nodes nodes as a chain of bridges: the root bridge's ACPI node,
// PCI nodes, and the MAC address node of a NIC at the end (1 node: the ACPI
// node alone). Its text grows by ten characters a node until the renderer's
// cut.
std::vector<UINT8> BridgePath(unsigned Nodes) {
  std::vector<UINT8> Path = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  for (unsigned Node = 1; Node < Nodes; Node++) {
    if (Node + 1 == Nodes && Nodes > 2) {
      std::vector<UINT8> Mac = {0x03, 0x0B, 37, 0, 0x52, 0x54, 0x00, 0xFE, 0x00, 0x01};
      Mac.resize(36, 0);
      Mac.push_back(1);
      Path.insert(Path.end(), Mac.begin(), Mac.end());
    } else {
      const UINT8 Pci[] = {0x01, 0x01, 6, 0, 0, (UINT8)(0x1C + Node % 3)};
      Path.insert(Path.end(), Pci, Pci + sizeof(Pci));
    }
  }
  const UINT8 End[] = {0x7F, 0xFF, 4, 0};
  Path.insert(Path.end(), End, End + sizeof(End));
  return Path;
}

CHAR16 gPathText[600];

__attribute__((noinline)) void Render(const std::vector<UINT8> &Path) {
  FormatDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), gPathText, sizeof(gPathText));
}

}  // namespace

int main() {
  PlatformInit();
  char Name[96], Other[96];
  for (const FormatCase &C : kFormats) {
    Ours(C);
    Theirs(gTheirs, sizeof(gTheirs) / sizeof(gTheirs[0]), C);
    if (!SameText(gOurs, gTheirs)) {
      fprintf(stderr, "format %s: the outputs differ\n", C.Name);
      return 1;
    }
    snprintf(Name, sizeof(Name), "format|%s|ours", C.Name);
    snprintf(Other, sizeof(Other), "format|%s|glibc", C.Name);
    CALLGRIND_ZERO_STATS;
    Ours(C);
    CALLGRIND_DUMP_STATS_AT(Name);
    Theirs(gTheirs, sizeof(gTheirs) / sizeof(gTheirs[0]), C);
    CALLGRIND_DUMP_STATS_AT(Other);
    printf("format|%s|%zu\n", C.Name, wcslen(gTheirs));
  }
  const unsigned kNodes[] = {1, 4, 16, 64, 256, 1024};
  for (unsigned Nodes : kNodes) {
    std::vector<UINT8> Path = BridgePath(Nodes);
    Render(Path);
    snprintf(Name, sizeof(Name), "path|%u", Nodes);
    CALLGRIND_ZERO_STATS;
    Render(Path);
    CALLGRIND_DUMP_STATS_AT(Name);
    size_t Length = 0;
    while (gPathText[Length] != 0) Length++;
    printf("path|%u|%zu\n", Nodes, Length);
  }
  return 0;
}
