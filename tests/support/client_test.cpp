// The forwarders into the test-support driver, checked row by row from the
// same slot table that generates them: a fake TEST_SUPPORT_PROTOCOL whose
// every slot is a recording thunk, each forwarder called with argument
// values that are distinct per slot and position, and the argument slots the
// slot saw compared with the ones the row promises: 32-bit words on IA32 (a
// 64-bit value as two), one 8-byte slot per argument on X64.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include "efilib.h"
#include "support.h"
}

#include "arg_list.h"

namespace {

enum class ResultKind { Status, None, Value };
enum class CallKind { Fixed, Varargs, Format };

#define ROW_RESULT_STATUS ResultKind::Status
#define ROW_RESULT_NONE ResultKind::None
#define ROW_RESULT_VALUE(Type) ResultKind::Value
#define ROW_CALL_FIXED CallKind::Fixed
#define ROW_CALL_VARARGS CallKind::Varargs
#define ROW_CALL_FORMAT CallKind::Format

struct RowInfo {
  int Slot;
  const char *Name;
  ResultKind Result;
  CallKind Call;
  int Words;  // IA32 words as the row gives them: without a VARARGS row's list
  int Arity;  // named arguments
};

constexpr RowInfo kRows[] = {
#define TS_SLOT(Index, Name, Result, Call, Words, Arity, Types) \
  {Index, #Name, ROW_RESULT_##Result, ROW_CALL_##Call, Words, Arity},
#include "slots.def"
#undef TS_SLOT
};

// Argument slots of the named arguments: the row's words on IA32 (less a
// FORMAT row's text), one per argument on X64. The argument list or the
// text follows them.
constexpr int NamedSlotsOf(const RowInfo &Row) {
  return IA32_X64(Row.Call == CallKind::Format ? Row.Words - 1 : Row.Words, Row.Arity);
}

constexpr int RowIndexOf(int Slot) {
  for (size_t Index = 0; Index < sizeof(kRows) / sizeof(kRows[0]); Index++) {
    if (kRows[Index].Slot == Slot) return (int)Index;
  }
  return -1;
}

// What one slot saw on its last call.
struct Capture {
  int Count = 0;
  std::array<UINTN, 8> Words{};
  std::array<UINTN, 2> ListWords{};  // first slots behind an argument list
  std::u16string Text;               // the text a FORMAT row hands on
};
Capture gCaptures[TEST_SUPPORT_SLOT_COUNT];

constexpr UINTN kReturnBase = 0x5EC0000u;  // slot N returns kReturnBase + N
// AsciiVSPrint's list is a named argument: the table walk passes it a
// pattern, so it is followed only when a test passes a real one.
bool gFollowVsPrintList = false;

// A slot: copies the caller's first eight argument slots (the callee may
// read past the ones actually passed: on IA32 the words above them, on X64
// the registers and stack slots above the home area) and what its row says
// they point to, while the forwarder's frame still holds it.
template <int N>
UINTN EFIAPI RecordingSlot(UINTN A0, UINTN A1, UINTN A2, UINTN A3, UINTN A4, UINTN A5, UINTN A6,
                           UINTN A7) {
  Capture &C = gCaptures[N];
  C.Count++;
  C.Words = {A0, A1, A2, A3, A4, A5, A6, A7};
  constexpr int Row = RowIndexOf(N);
  if constexpr (Row >= 0) {
    constexpr RowInfo Info = kRows[Row];
    constexpr int Named = NamedSlotsOf(Info);
    const VA_SLOT *List = nullptr;
    if (Info.Call == CallKind::Varargs) List = (const VA_SLOT *)C.Words[Named];
    // AsciiVSPrint takes its argument list as a named argument.
    if (N == TS_SLOT_ASCII_VSPRINT && gFollowVsPrintList) List = (const VA_SLOT *)C.Words[2];
    if (List != nullptr) C.ListWords = {List[0], List[1]};
    if (Info.Call == CallKind::Format) C.Text = (const CHAR16 *)C.Words[Named];
  }
  return kReturnBase + N;
}

template <int... N>
TEST_SUPPORT_PROTOCOL MakeRecordingProtocol(std::integer_sequence<int, N...>) {
  return {{reinterpret_cast<TEST_SUPPORT_SLOT>(&RecordingSlot<N>)...}};
}
TEST_SUPPORT_PROTOCOL gRecording =
    MakeRecordingProtocol(std::make_integer_sequence<int, TEST_SUPPORT_SLOT_COUNT>());

// ---- Argument values and the slots they must become --------------------------
struct Expectation {
  int Slot;
  int Position = 0;
  std::vector<UINTN> Words;  // the named argument slots, in order
  bool HasResult = false;
  UINTN Result = 0;
};

// A 32-bit pattern unique to (slot, position), high bit set.
uint32_t Pattern(const Expectation &E) {
  return 0xA0000000u | ((uint32_t)E.Slot << 12) | ((uint32_t)E.Position << 4) | 0x9u;
}
// A pointer-size pattern: on X64 its upper half differs from the lower one,
// so a pointer cut to 32 bits or its halves swapped show.
UINTN PointerPattern(const Expectation &E) {
  return IA32_X64(Pattern(E), ((UINTN)(Pattern(E) ^ 0x15000000u) << 32) | Pattern(E));
}

UINT32 Make(UINT32 *, Expectation &E) {
  uint32_t V = Pattern(E);
  E.Words.push_back(V);
  E.Position++;
  return V;
}
// A negative character: the slot must carry its sign, on X64 across all of it.
CHAR8 Make(CHAR8 *, Expectation &E) {
  uint8_t Byte = (uint8_t)(0xC0 | E.Position);
  E.Words.push_back(IA32_X64(0xFFFFFF00u, 0xFFFFFFFFFFFFFF00ull) | Byte);
  E.Position++;
  return (CHAR8)Byte;
}
// An unsigned byte with its high bit set: the slot must carry zeros.
UINT8 Make(UINT8 *, Expectation &E) {
  uint8_t Byte = (uint8_t)(0xA0 | E.Position);
  E.Words.push_back(Byte);
  E.Position++;
  return Byte;
}
UINT16 Make(UINT16 *, Expectation &E) {
  uint16_t Half = (uint16_t)(0x8000u | ((uint32_t)E.Slot << 4) | (uint32_t)E.Position);
  E.Words.push_back(Half);
  E.Position++;
  return Half;
}
// Two different halves: on IA32 two words, the low one first; on X64 one
// slot (where UINTN is this type too).
UINT64 Make(UINT64 *, Expectation &E) {
  uint32_t Low = 0x10000000u | ((uint32_t)E.Slot << 8) | (uint32_t)E.Position;
  uint32_t High = 0x90000000u | ((uint32_t)E.Slot << 8) | (uint32_t)E.Position;
#if defined(EFI_ARCH_X64)
  E.Words.push_back(((UINT64)High << 32) | Low);
#else
  E.Words.push_back(Low);
  E.Words.push_back(High);
#endif
  E.Position++;
  return ((UINT64)High << 32) | Low;
}
// Wide text arguments are formats (LogPrint, slot 37): a real one, which a
// FORMAT forwarder runs with the variadic values below.
const CHAR16 kFormat[] = u"<%x|%d>";
const char16_t kFormatted[] = u"<BEEF|42>";
const CHAR16 *Make(const CHAR16 **, Expectation &E) {
  E.Words.push_back((UINTN)kFormat);
  E.Position++;
  return kFormat;
}
// Any other pointer: a pattern address, never dereferenced.
template <typename Pointee>
Pointee *Make(Pointee **, Expectation &E) {
  UINTN V = PointerPattern(E);
  E.Words.push_back(V);
  E.Position++;
  return (Pointee *)V;
}

// Variadic values passed to every VARARGS and FORMAT forwarder.
constexpr uint32_t kFirstVariadic = 0xBEEF;
constexpr uint32_t kSecondVariadic = 42;

#define VALUES_0()
#define VALUES_1(T1) T1 V1 = Make((T1 *)nullptr, E);
#define VALUES_2(T1, T2) VALUES_1(T1) T2 V2 = Make((T2 *)nullptr, E);
#define VALUES_3(T1, T2, T3) VALUES_2(T1, T2) T3 V3 = Make((T3 *)nullptr, E);
#define VALUES_4(T1, T2, T3, T4) VALUES_3(T1, T2, T3) T4 V4 = Make((T4 *)nullptr, E);
#define VALUES_5(T1, T2, T3, T4, T5) VALUES_4(T1, T2, T3, T4) T5 V5 = Make((T5 *)nullptr, E);
#define VALUES_6(T1, T2, T3, T4, T5, T6) \
  VALUES_5(T1, T2, T3, T4, T5) T6 V6 = Make((T6 *)nullptr, E);

#define NAMES_0
#define NAMES_1 V1
#define NAMES_2 V1, V2
#define NAMES_3 V1, V2, V3
#define NAMES_4 V1, V2, V3, V4
#define NAMES_5 V1, V2, V3, V4, V5
#define NAMES_6 V1, V2, V3, V4, V5, V6

#define EXTRA_FIXED
#define EXTRA_VARARGS , kFirstVariadic, kSecondVariadic
#define EXTRA_FORMAT , kFirstVariadic, kSecondVariadic

#define KEEP_STATUS E.HasResult = true, E.Result = (UINTN)
#define KEEP_NONE (void)
#define KEEP_VALUE(Type) E.HasResult = true, E.Result = (UINTN)

// One caller per row: makes the values, calls the forwarder, keeps its result.
#define TS_SLOT(Index, Name, Result, Call, Words, Arity, Types) \
  void Call_##Name(Expectation &E) {                            \
    VALUES_##Arity Types KEEP_##Result(Name(NAMES_##Arity EXTRA_##Call));\
  }
#include "slots.def"
#undef TS_SLOT

struct Caller {
  int Slot;
  void (*Run)(Expectation &);
};
const Caller kCallers[] = {
#define TS_SLOT(Index, Name, ...) {Index, Call_##Name},
#include "slots.def"
#undef TS_SLOT
};

// ---- The table against the published slot list ---------------------------------
// Each slot with a forwarder and its IA32 word count, v for a variadic one
// (the count then leaves out the argument list), as the protocol publishes
// them. On X64 every argument is one slot: the count less one per 64-bit
// argument (q below).
const char kPublishedSlots[] =
    "1:5 2:5 3:0 4:0 5:1 6:2 7:2 8:2 9:1 10:0 11:3 12:3 13:1 14:6 15:1 16:2 17:1 18:1 19:1 "
    "20:0 21:0 22:0 23:5 24:1 25:1 26:1 30:3 33:2 34:1 35:2 36:3 37:5v 38:3v 39:5v 40:4 41:4 "
    "42:3 43:4 44:2 45:3 46:4 47:3 48:3 49:3 50:0 51:1 54:5 55:3 56:5 57:0 58:3 59:2 60:5 "
    "61:1 62:1 63:1 64:1 65:1 66:2 67:2 68:1 69:1 70:4 71:2 72:2v 73:1 74:1 75:2 76:3 77:2 "
    "78:1 79:2 80:1 81:2 82:3 83:2 84:1 85:2 86:2 87:0 88:2 89:2 90:1 91:1 92:2 93:3 94:2 "
    "95:2 96:2 97:3 98:1 99:5v 100:5v 101:4v 102:3 103:1 104:4 105:6 106:1 107:1 108:2 109:1 "
    "110:2 111:3 112:3 113:3 114:2 115:3 116:1 117:3 118:5 119:2 120:2 121:1 122:1 123:1 "
    "124:3 125:4 128:2 129:1 130:2 131:1 132:4 133:4 134:1 135:3 136:1 137:1 139:3 140:3 "
    "141:2 144:2 145:2 146:2 147:2 148:1 149:3 151:2 152:3 154:3 156:0 157:1v 158:3 159:3 "
    "160:3 161:1 162:1 163:1 164:2 165:3 167:6v";

// The published arguments that are not plain 32-bit words: c a signed 8-bit
// character, b an unsigned byte, h 16 bits, q 64 bits, w a 32-bit word.
struct ShapeCase {
  int Slot;
  const char *Shape;
};
const ShapeCase kNarrowAndWide[] = {
    {1, "cwwww"}, {2, "cwwwb"}, {23, "qqw"}, {39, "wqww"}, {59, "bw"}, {60, "wqww"},
    {61, "b"},    {75, "wh"},   {76, "hww"}, {77, "bw"},   {122, "h"},
};

// On X64 UINTN and UINT64 are one type, and every 32- or 64-bit argument is
// one whole slot: both read as w there.
char ShapeOf(UINT32 *) { return 'w'; }
char ShapeOf(CHAR8 *) { return 'c'; }
char ShapeOf(UINT8 *) { return 'b'; }
char ShapeOf(UINT16 *) { return 'h'; }
char ShapeOf(UINT64 *) { return IA32_X64('q', 'w'); }
template <typename Pointee>
char ShapeOf(Pointee **) {
  return 'w';
}

#define SHAPE_0() std::string()
#define SHAPE_1(T1) std::string{ShapeOf((T1 *)nullptr)}
#define SHAPE_2(T1, T2) SHAPE_1(T1) + ShapeOf((T2 *)nullptr)
#define SHAPE_3(T1, T2, T3) SHAPE_2(T1, T2) + ShapeOf((T3 *)nullptr)
#define SHAPE_4(T1, T2, T3, T4) SHAPE_3(T1, T2, T3) + ShapeOf((T4 *)nullptr)
#define SHAPE_5(T1, T2, T3, T4, T5) SHAPE_4(T1, T2, T3, T4) + ShapeOf((T5 *)nullptr)
#define SHAPE_6(T1, T2, T3, T4, T5, T6) SHAPE_5(T1, T2, T3, T4, T5) + ShapeOf((T6 *)nullptr)

std::vector<std::string> RowShapes() {
  return {
#define TS_SLOT(Index, Name, Result, Call, Words, Arity, Types) SHAPE_##Arity Types,
#include "slots.def"
#undef TS_SLOT
  };
}

TEST(ClientSlotTable, MatchesThePublishedSlotsWordCountsAndArgumentWidths) {
  std::vector<std::string> Shapes = RowShapes();
  std::vector<std::string> Published;
  std::string List = kPublishedSlots;
  for (size_t Start = 0; Start < List.size();) {
    size_t End = List.find(' ', Start);
    if (End == std::string::npos) End = List.size();
    Published.push_back(List.substr(Start, End - Start));
    Start = End + 1;
  }
  ASSERT_EQ(Published.size(), sizeof(kRows) / sizeof(kRows[0]));
  for (size_t Index = 0; Index < Published.size(); Index++) {
    const RowInfo &Row = kRows[Index];
    bool Variadic = Row.Call != CallKind::Fixed;
    EXPECT_EQ(Published[Index], std::to_string(Row.Slot) + ":" + std::to_string(Row.Words) +
                                    (Variadic ? "v" : ""))
        << Row.Name;

    // Argument widths: the published exceptions, plain words otherwise. A
    // FORMAT row's last word is its text, not a named argument.
    size_t Named = Row.Call == CallKind::Format ? Row.Words - 1 : Row.Words;
    std::string Expected(Named, 'w');
    for (const ShapeCase &Case : kNarrowAndWide) {
      if (Case.Slot == Row.Slot) Expected = Case.Shape;
    }
    // Each named argument once: a 64-bit one takes two of the IA32 words.
    size_t Wide = std::count(Expected.begin(), Expected.end(), 'q');
    EXPECT_EQ((size_t)Row.Arity, Named - Wide) << "slot " << Row.Slot << " " << Row.Name;
#if defined(EFI_ARCH_X64)
    std::replace(Expected.begin(), Expected.end(), 'q', 'w');
#endif
    EXPECT_EQ(Shapes[Index], Expected) << "slot " << Row.Slot << " " << Row.Name;
  }
}

class ClientForwarders : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved_ = gTestSupport;
    for (Capture &C : gCaptures) C = Capture();
    gFollowVsPrintList = false;
  }
  void TearDown() override {
    gTestSupport = Saved_;
    gFollowVsPrintList = false;
  }

  int CallsMade() const {
    int Total = 0;
    for (const Capture &C : gCaptures) Total += C.Count;
    return Total;
  }

 private:
  TEST_SUPPORT_PROTOCOL *Saved_ = nullptr;
};

TEST_F(ClientForwarders, EachReachesItsOwnSlotWithItsArgumentWords) {
  ASSERT_EQ(sizeof(kCallers) / sizeof(kCallers[0]), sizeof(kRows) / sizeof(kRows[0]));
  gTestSupport = &gRecording;
  for (size_t Index = 0; Index < sizeof(kRows) / sizeof(kRows[0]); Index++) {
    const RowInfo &Row = kRows[Index];
    SCOPED_TRACE(testing::Message() << "slot " << Row.Slot << " " << Row.Name);
    Capture &C = gCaptures[Row.Slot];
    int Before = CallsMade();
    Expectation E{Row.Slot};
    kCallers[Index].Run(E);

    ASSERT_EQ(C.Count, 1) << "the forwarder did not call its slot";
    EXPECT_EQ(CallsMade(), Before + 1) << "another slot was called as well";

    // The named slots, each widened, split (IA32) or passed as the row says.
    size_t Named = E.Words.size();
    ASSERT_EQ((int)Named, NamedSlotsOf(Row));
    for (size_t Word = 0; Word < Named; Word++) {
      EXPECT_EQ(C.Words[Word], E.Words[Word]) << "slot " << Word;
    }
    switch (Row.Call) {
      case CallKind::Fixed:
        break;
      case CallKind::Varargs:
        // Then the address of the first variadic argument. The variadic
        // values are 32-bit: on X64 only the low half of their slots is theirs.
        EXPECT_EQ((UINT32)C.ListWords[0], kFirstVariadic);
        EXPECT_EQ((UINT32)C.ListWords[1], kSecondVariadic);
        break;
      case CallKind::Format:
        // The named slots, then the formatted text.
        EXPECT_EQ(C.Text, kFormatted);
        break;
    }
    if (Row.Result == ResultKind::None) {
      EXPECT_FALSE(E.HasResult);
    } else {
      ASSERT_TRUE(E.HasResult);
      EXPECT_EQ(E.Result, kReturnBase + Row.Slot) << "the slot's result was not passed on";
    }
  }
}

TEST_F(ClientForwarders, WithoutTheDriverNoSlotIsCalledAndStatusSlotsSayNotReady) {
  gTestSupport = nullptr;
  for (size_t Index = 0; Index < sizeof(kRows) / sizeof(kRows[0]); Index++) {
    const RowInfo &Row = kRows[Index];
    SCOPED_TRACE(testing::Message() << "slot " << Row.Slot << " " << Row.Name);
    Expectation E{Row.Slot};
    kCallers[Index].Run(E);
    switch (Row.Result) {
      case ResultKind::Status:
        ASSERT_TRUE(E.HasResult);
        EXPECT_EQ(E.Result, EFI_NOT_READY);
        break;
      case ResultKind::Value:
        ASSERT_TRUE(E.HasResult);
        EXPECT_EQ(E.Result, 0u);
        break;
      case ResultKind::None:
        break;
    }
  }
  EXPECT_EQ(CallsMade(), 0);
}

TEST_F(ClientForwarders, TheSlotsTheModuleCallsAreStatusRowsExactlyWhereTheyReturnAStatus) {
  struct Case {
    int Slot;
    ResultKind Result;
  };
  const Case Cases[] = {
      {TS_SLOT_CREATE_DEVICE, ResultKind::Status},
      {TS_SLOT_DESTROY_DEVICE, ResultKind::None},
      {TS_SLOT_REGISTER_TESTS, ResultKind::Status},
      {TS_SLOT_UNREGISTER_TESTS, ResultKind::None},
      {TS_SLOT_REPORT_RESULT, ResultKind::None},
      {TS_SLOT_LOG_PRINT, ResultKind::None},
      {TS_SLOT_SWAP_BYTES32, ResultKind::Value},
      {TS_SLOT_ASCII_VSPRINT, ResultKind::Value},
      {TS_SLOT_ASCII_STRCPY, ResultKind::Value},
      {TS_SLOT_ASCII_STRNCPY, ResultKind::Value},
      {TS_SLOT_GET_PARENT_DEVICE_PATH, ResultKind::Status},
  };
  for (const Case &C : Cases) {
    int Row = RowIndexOf(C.Slot);
    ASSERT_GE(Row, 0) << "slot " << C.Slot << " has no forwarder";
    EXPECT_EQ((int)kRows[Row].Result, (int)C.Result) << kRows[Row].Name;
  }
}

TEST_F(ClientForwarders, TheFormattingForwarderCutsItsTextAt127Characters) {
  gTestSupport = &gRecording;
  std::u16string Long(300, u'x');
  TestSupportSlot037(1, 2, 3, u"%s", Long.c_str());
  ASSERT_EQ(gCaptures[37].Count, 1);
  EXPECT_EQ(gCaptures[37].Text, std::u16string(127, u'x'));
}

TEST_F(ClientForwarders, AsciiSPrintHandsItsVariadicArgumentsToAsciiVSPrint) {
  gTestSupport = &gRecording;
  gFollowVsPrintList = true;
  CHAR8 Buffer[16];
  UINTN Result = AsciiSPrint(Buffer, "%d-%d", 7u, 9u);
  Capture &C = gCaptures[TS_SLOT_ASCII_VSPRINT];
  ASSERT_EQ(C.Count, 1);
  EXPECT_EQ(C.Words[0], (UINTN)Buffer);
  EXPECT_STREQ((const char *)C.Words[1], "%d-%d");
  EXPECT_EQ((UINT32)C.ListWords[0], 7u);
  EXPECT_EQ((UINT32)C.ListWords[1], 9u);
  EXPECT_EQ(Result, kReturnBase + TS_SLOT_ASCII_VSPRINT);

  gTestSupport = nullptr;
  EXPECT_EQ(AsciiSPrint(Buffer, "%d", 1u), 0u);
  EXPECT_EQ(C.Count, 1);
}

}  // namespace
