// Forwarders into the test-support driver: one function per row of
// slots.def, each calling its slot of the interface gTestSupport points to.
//
// A slot is called with exactly the argument slots its row describes: 32-bit
// words on IA32, 8-byte slots on X64 (VA_SLOT). The slots are laid out in an
// array first and the slot is then called through a pointer type with that
// many VA_SLOT parameters, so the widening of narrow values and (on IA32)
// the split of 64-bit ones are ours, not left to how a compiler happens to
// push a char or align a long long.
#include "efilib.h"
#include "support.h"

extern "C" {
EFI_GUID gTestSupportProtocolGuid = TEST_SUPPORT_PROTOCOL_GUID;
EFI_GUID gTestPropertyProtocolGuid = TEST_PROPERTY_PROTOCOL_GUID;
TEST_SUPPORT_PROTOCOL *gTestSupport;
EFI_HANDLE gTestSupportHandle;

// Puts the connection to a test-support driver back as at load: none reached or held.
// For a test harness that runs the layer many times in one process; the
// image itself never needs it.
VOID SupportResetState(VOID) {
  gTestSupport = NULL;
  gTestSupportHandle = NULL;
}
}

namespace {

// Largest call: six named arguments and an argument list (slot 167).
constexpr UINTN kMaxSlotWords = 7;
// The text buffer of a FORMAT row, in bytes.
constexpr UINTN kFormatBufferBytes = 256;

#if defined(EFI_ARCH_X64)
// X64: every argument is one 8-byte slot, whatever its type (UINTN and
// UINT64 are one type here).
constexpr UINTN WordsOf(UINT64) { return 1; }
#else
// IA32: words each argument type occupies on the slot's stack.
constexpr UINTN WordsOf(UINT64) { return 2; }
#endif
constexpr UINTN WordsOf(UINT32) { return 1; }
constexpr UINTN WordsOf(UINT16) { return 1; }
constexpr UINTN WordsOf(UINT8) { return 1; }
constexpr UINTN WordsOf(CHAR8) { return 1; }
constexpr UINTN WordsOf(const volatile VOID *) { return 1; }

// Puts one argument at Word as the slot expects it. Returns the next free word.
// An 8-bit character keeps its sign across the whole slot; other narrow
// values get zeros.
inline VA_SLOT *PutWords(VA_SLOT *Word, CHAR8 Value) {
  *Word = (VA_SLOT)(INTN)(INT8)Value;
  return Word + 1;
}
inline VA_SLOT *PutWords(VA_SLOT *Word, UINT8 Value) {
  *Word = Value;
  return Word + 1;
}
inline VA_SLOT *PutWords(VA_SLOT *Word, UINT16 Value) {
  *Word = Value;
  return Word + 1;
}
inline VA_SLOT *PutWords(VA_SLOT *Word, UINT32 Value) {
  *Word = Value;
  return Word + 1;
}
#if defined(EFI_ARCH_X64)
inline VA_SLOT *PutWords(VA_SLOT *Word, UINT64 Value) {
  *Word = Value;
  return Word + 1;
}
#else
inline VA_SLOT *PutWords(VA_SLOT *Word, UINT64 Value) {
  Word[0] = (UINT32)Value;
  Word[1] = (UINT32)(Value >> 32);
  return Word + 2;
}
#endif
inline VA_SLOT *PutWords(VA_SLOT *Word, const volatile VOID *Value) {
  *Word = (VA_SLOT)(UINTN)Value;
  return Word + 1;
}

template <UINTN Count>
struct SlotCall;
// Calls Slot with Count argument slots from W. The slot's true type is
// Count VA_SLOT parameters; going through the address as a number tells
// the compiler's function-cast check that the type change is meant.
#define TS_SLOT_CALL(Count, Params, Words)                          \
  template <>                                                       \
  struct SlotCall<Count> {                                          \
    typedef UINTN(EFIAPI *Function) Params;                         \
    static UINTN Invoke(TEST_SUPPORT_SLOT Slot, const VA_SLOT *W) { \
      (VOID) W;                                                     \
      return ((Function)(UINTN)Slot) Words;                         \
    }                                                               \
  };
TS_SLOT_CALL(0, (VOID), ())
TS_SLOT_CALL(1, (VA_SLOT), (W[0]))
TS_SLOT_CALL(2, (VA_SLOT, VA_SLOT), (W[0], W[1]))
TS_SLOT_CALL(3, (VA_SLOT, VA_SLOT, VA_SLOT), (W[0], W[1], W[2]))
TS_SLOT_CALL(4, (VA_SLOT, VA_SLOT, VA_SLOT, VA_SLOT), (W[0], W[1], W[2], W[3]))
TS_SLOT_CALL(5, (VA_SLOT, VA_SLOT, VA_SLOT, VA_SLOT, VA_SLOT), (W[0], W[1], W[2], W[3], W[4]))
TS_SLOT_CALL(6, (VA_SLOT, VA_SLOT, VA_SLOT, VA_SLOT, VA_SLOT, VA_SLOT),
             (W[0], W[1], W[2], W[3], W[4], W[5]))
TS_SLOT_CALL(7, (VA_SLOT, VA_SLOT, VA_SLOT, VA_SLOT, VA_SLOT, VA_SLOT, VA_SLOT),
             (W[0], W[1], W[2], W[3], W[4], W[5], W[6]))
#undef TS_SLOT_CALL

// Every row's slot in range, in ascending order, each once; named slots at
// the indices test_support.h publishes.
constexpr UINT32 kForwardedSlots[] = {
#define TS_SLOT(Index, ...) Index,
#include "slots.def"
#undef TS_SLOT
};
constexpr bool SlotsAscendingAndInRange() {
  for (UINTN Index = 0; Index < sizeof(kForwardedSlots) / sizeof(kForwardedSlots[0]); Index++) {
    if (kForwardedSlots[Index] >= TEST_SUPPORT_SLOT_COUNT) return false;
    if (Index > 0 && kForwardedSlots[Index] <= kForwardedSlots[Index - 1]) return false;
  }
  return true;
}
static_assert(SlotsAscendingAndInRange(), "slots.def rows: ascending, unique, in range");

enum : UINT32 {
#define TS_SLOT(Index, Name, ...) kSlotOf_##Name = Index,
#include "slots.def"
#undef TS_SLOT
};
static_assert(kSlotOf_CreateDevice == TS_SLOT_CREATE_DEVICE, "CreateDevice");
static_assert(kSlotOf_DestroyDevice == TS_SLOT_DESTROY_DEVICE, "DestroyDevice");
static_assert(kSlotOf_RegisterTests == TS_SLOT_REGISTER_TESTS, "RegisterTests");
static_assert(kSlotOf_UnregisterTests == TS_SLOT_UNREGISTER_TESTS, "UnregisterTests");
static_assert(kSlotOf_ReportResult == TS_SLOT_REPORT_RESULT, "ReportResult");
static_assert(kSlotOf_LogPrint == TS_SLOT_LOG_PRINT, "LogPrint");
static_assert(kSlotOf_SwapBytes32 == TS_SLOT_SWAP_BYTES32, "SwapBytes32");
static_assert(kSlotOf_AsciiVSPrint == TS_SLOT_ASCII_VSPRINT, "AsciiVSPrint");
static_assert(kSlotOf_AsciiStrCpy == TS_SLOT_ASCII_STRCPY, "AsciiStrCpy");
static_assert(kSlotOf_AsciiStrnCpy == TS_SLOT_ASCII_STRNCPY, "AsciiStrnCpy");
static_assert(kSlotOf_GetParentDevicePath == TS_SLOT_GET_PARENT_DEVICE_PATH,
              "GetParentDevicePath");

}  // namespace

// ---- Row to code ------------------------------------------------------------
// Words of the named arguments, from the types.
#define TS_WORDS_0() 0
#define TS_WORDS_1(T1) WordsOf((T1)0)
#define TS_WORDS_2(T1, T2) TS_WORDS_1(T1) + WordsOf((T2)0)
#define TS_WORDS_3(T1, T2, T3) TS_WORDS_2(T1, T2) + WordsOf((T3)0)
#define TS_WORDS_4(T1, T2, T3, T4) TS_WORDS_3(T1, T2, T3) + WordsOf((T4)0)
#define TS_WORDS_5(T1, T2, T3, T4, T5) TS_WORDS_4(T1, T2, T3, T4) + WordsOf((T5)0)
#define TS_WORDS_6(T1, T2, T3, T4, T5, T6) TS_WORDS_5(T1, T2, T3, T4, T5) + WordsOf((T6)0)

// The named arguments into the word array.
#define TS_PUT_0()
#define TS_PUT_1(T1) Next = PutWords(Next, A1);
#define TS_PUT_2(T1, T2) TS_PUT_1(T1) Next = PutWords(Next, A2);
#define TS_PUT_3(T1, T2, T3) TS_PUT_2(T1, T2) Next = PutWords(Next, A3);
#define TS_PUT_4(T1, T2, T3, T4) TS_PUT_3(T1, T2, T3) Next = PutWords(Next, A4);
#define TS_PUT_5(T1, T2, T3, T4, T5) TS_PUT_4(T1, T2, T3, T4) Next = PutWords(Next, A5);
#define TS_PUT_6(T1, T2, T3, T4, T5, T6) TS_PUT_5(T1, T2, T3, T4, T5) Next = PutWords(Next, A6);

// Words of the named arguments from the row's Words column (IA32 words),
// and argument slots of the whole call from those of the named arguments,
// by Call column: an argument list or a formatted text adds one.
#define TS_NAMED_WORDS_FIXED(Words) (Words)
#define TS_NAMED_WORDS_VARARGS(Words) (Words)
#define TS_NAMED_WORDS_FORMAT(Words) ((Words)-1)
#define TS_CALL_WORDS_FIXED(Named) (Named)
#define TS_CALL_WORDS_VARARGS(Named) ((Named) + 1)
#define TS_CALL_WORDS_FORMAT(Named) ((Named) + 1)

// Slots of the named arguments on this architecture. IA32: the row's Words
// column, which the forwarder checks against the types. X64: one slot per
// argument, counted from the types.
#if defined(EFI_ARCH_X64)
#define TS_NAMED_SLOTS(Call, Words, Arity, Types) (TS_WORDS_##Arity Types)
#define TS_CHECK_ROW_WORDS(Name, Call, Words, Arity, Types)
#else
#define TS_NAMED_SLOTS(Call, Words, Arity, Types) TS_NAMED_WORDS_##Call(Words)
#define TS_CHECK_ROW_WORDS(Name, Call, Words, Arity, Types)                 \
  static_assert(TS_WORDS_##Arity Types == TS_NAMED_WORDS_##Call(Words), \
                #Name ": argument types do not make the row's word count");
#endif
#define TS_CALL_SLOTS(Call, Words, Arity, Types) \
  TS_CALL_WORDS_##Call(TS_NAMED_SLOTS(Call, Words, Arity, Types))

// What follows the named words, by Call column. A FORMAT row's text is
// formatted before the call and lives in the forwarder's frame until the
// slot returns.
#define TS_TAIL_WORDS_FIXED(Last)
#define TS_TAIL_WORDS_VARARGS(Last) \
  VA_LIST Args;                     \
  VA_START(Args, Last);             \
  Next = PutWords(Next, (const VOID *)Args);
#define TS_TAIL_WORDS_FORMAT(Last)                        \
  CHAR16 Text[kFormatBufferBytes / sizeof(CHAR16)];       \
  VA_LIST Args;                                           \
  VA_START(Args, Last);                                   \
  FormatVa(Text, sizeof(Text), Last, Args);               \
  VA_END(Args);                                           \
  Next = PutWords(Next, (const VOID *)Text);
#define TS_TAIL_END_FIXED
#define TS_TAIL_END_VARARGS VA_END(Args);
#define TS_TAIL_END_FORMAT

#define TS_LAST_ARGUMENT(Arity) A##Arity

// While the test-support driver is absent, by Result column.
#define TS_ABSENT_STATUS return EFI_NOT_READY
#define TS_ABSENT_NONE return
#define TS_ABSENT_VALUE(Type) return (Type)0

// The slot's word as the forwarder's result, by Result column; each is
// followed by the parenthesised word.
#define TS_RETURN_STATUS return (EFI_STATUS)
#define TS_RETURN_NONE (VOID)
#define TS_RETURN_VALUE(Type) return (Type)(UINTN)

// A forwarder: reads gTestSupport once, at the call; lays out the words;
// calls the slot with exactly those words; returns the slot's word unchanged.
#define TS_SLOT(Index, Name, Result, Call, Words, Arity, Types)                          \
  EFI_EXTERN_C TS_PROTOTYPE(Name, Result, Call, Arity, Types) {                          \
    TS_CHECK_ROW_WORDS(Name, Call, Words, Arity, Types)                                   \
    constexpr UINTN kCallSlots = TS_CALL_SLOTS(Call, Words, Arity, Types);                \
    static_assert(kCallSlots <= kMaxSlotWords, #Name ": too many words");                 \
    TEST_SUPPORT_PROTOCOL *Support = gTestSupport;                                        \
    if (Support == NULL) TS_ABSENT_##Result;                                              \
    VA_SLOT Word[kMaxSlotWords];                                                          \
    VA_SLOT *Next = Word;                                                                 \
    TS_PUT_##Arity Types                                                                  \
    TS_TAIL_WORDS_##Call(TS_LAST_ARGUMENT(Arity))                                         \
    (VOID) Next;                                                                          \
    UINTN SlotResult = SlotCall<kCallSlots>::Invoke(Support->Slot[Index], Word);          \
    TS_TAIL_END_##Call                                                                    \
    TS_RETURN_##Result(SlotResult);                                                       \
  }
#include "slots.def"
#undef TS_SLOT

// LogPrint with an 8-bit format (support.h).
// The format is widened into the forwarder's frame, which outlives the
// slot's call; a longer format than the buffer holds would be cut, and none
// of the image's is.
extern "C" VOID EFIAPI LogPrintAscii(EFI_HANDLE Controller, UINT32 LevelTag, const CHAR8 *Format,
                                     ...) {
  TEST_SUPPORT_PROTOCOL *Support = gTestSupport;
  if (Support == NULL) return;
  CHAR16 Wide[128];
  UINTN Length = 0;
  for (; Format[Length] != 0 && Length + 1 < sizeof(Wide) / sizeof(Wide[0]); Length++) {
    Wide[Length] = AsciiCharToWide(Format[Length]);
  }
  Wide[Length] = 0;
  VA_LIST Args;
  VA_START(Args, Format);
  VA_SLOT Word[kMaxSlotWords];
  VA_SLOT *Next = Word;
  Next = PutWords(Next, Controller);
  Next = PutWords(Next, LevelTag);
  Next = PutWords(Next, (const CHAR16 *)Wide);
  Next = PutWords(Next, (const VOID *)Args);
  (VOID) Next;
  SlotCall<4>::Invoke(Support->Slot[TS_SLOT_LOG_PRINT], Word);
  VA_END(Args);
}

// Formats 8-bit text into Buffer through the driver's AsciiVSPrint; returns its result.
// The slot is 149, the arguments follow Format; 0 while the driver is absent.
extern "C" UINTN EFIAPI AsciiSPrint(CHAR8 *Buffer, const CHAR8 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Result = AsciiVSPrint(Buffer, Format, Args);
  VA_END(Args);
  return Result;
}
