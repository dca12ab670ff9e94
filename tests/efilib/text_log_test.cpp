// The kept text of CR LF separated lines.
#include "sim.h"

namespace {

using sim::Service;

class TextLogTest : public sim::SimTest {
 protected:
  void TearDown() override {
    TextLogFree(&Log);
    SimTest::TearDown();
  }
  TEXT_LOG Log = {};
};

TEST_F(TextLogTest, LinesAreKeptWithCrLfAndGrowThePoolBlock) {
  EXPECT_TRUE(TextLogAppendLine(&Log, u"first", 5));
  EXPECT_TRUE(TextLogAppendLine(&Log, u"second line", 6));  // only Length characters
  EXPECT_EQ(std::u16string(Log.Text), u"first\r\nsecond\r\n");
  EXPECT_EQ(Log.Length, 15u);
  EXPECT_EQ(Fw->LiveBlockCount(), 1u);
  std::u16string Long(5000, u'x');
  EXPECT_TRUE(TextLogAppendLine(&Log, Long.c_str(), Long.size()));
  EXPECT_EQ(Log.Length, 15u + 5002u);
  EXPECT_GE(Log.Capacity, Log.Length + 1);
  EXPECT_EQ(Fw->LiveBlockCount(), 1u);  // the old block was freed on growth
  EXPECT_EQ(Log.Text[Log.Length], 0);
  EXPECT_EQ(Log.Dropped, 0u);
}

// A ring takes its whole room with the first line and never allocates
// again; a line that does not fit pushes out the oldest whole lines, and one
// longer than the whole room is given up.
TEST_F(TextLogTest, ARingKeepsTheNewestWholeLinesInOneBlock) {
  Log.Limit = 16;
  Log.Ring = TRUE;
  EXPECT_TRUE(TextLogAppendLine(&Log, u"aaaa", 4));
  EXPECT_TRUE(TextLogAppendLine(&Log, u"bb", 2));
  EXPECT_EQ(Log.Capacity, 16u);
  unsigned Allocations = Fw->CallCount(Service::AllocatePool);
  EXPECT_TRUE(TextLogAppendLine(&Log, u"cccccc", 6));  // 6 + 4 + 8 + 3 > 16: "aaaa" goes
  EXPECT_EQ(std::u16string(Log.Text), u"bb\r\ncccccc\r\n");
  EXPECT_EQ(Log.Dropped, 1u);
  EXPECT_TRUE(TextLogAppendLine(&Log, u"dddddddddd", 10));  // both older lines go
  EXPECT_EQ(std::u16string(Log.Text), u"dddddddddd\r\n");
  EXPECT_EQ(Log.Dropped, 3u);
  EXPECT_FALSE(TextLogAppendLine(&Log, u"eeeeeeeeeeeeeeee", 16));  // longer than the ring
  EXPECT_EQ(std::u16string(Log.Text), u"dddddddddd\r\n");
  EXPECT_EQ(Fw->CallCount(Service::AllocatePool), Allocations);
  EXPECT_EQ(Fw->LiveBlockCount(), 1u);
}

TEST_F(TextLogTest, TheLimitAndAnEmptyPoolDropLinesAndKeepTheText) {
  Log.Limit = 12;
  EXPECT_TRUE(TextLogAppendLine(&Log, u"12345678", 8));  // 8 + CR LF + terminator = 11
  EXPECT_FALSE(TextLogAppendLine(&Log, u"", 0));         // 11 + 3 > 12
  EXPECT_EQ(std::u16string(Log.Text), u"12345678\r\n");
  EXPECT_EQ(Log.Dropped, 1u);
  EXPECT_LE(Log.Capacity, 12u);

  TEXT_LOG Other = {};
  Fw->FailCall(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(TextLogAppendLine(&Other, u"lost", 4));
  EXPECT_EQ(Other.Text, nullptr);
  EXPECT_EQ(Other.Dropped, 1u);
  TextLogFree(&Other);  // an empty log frees nothing
}

// A log so large that doubling its block would wrap the block's byte size:
// the growth asks for what is needed (which the pool refuses here) instead
// of a wrapped size, and the text kept so far stays the log's.
TEST_F(TextLogTest, GrowthNeverWrapsTheBlockSize) {
  ASSERT_TRUE(TextLogAppendLine(&Log, u"kept", 4));
  CHAR16 *Kept = Log.Text;
  const TEXT_LOG Small = Log;
  Log.Length = 0x3FFFFFF0u;
  Log.Capacity = 0x40000000u;  // doubled: 0x80000000 characters, 0 bytes when wrapped
  Fw->SetPoolBudget(1 << 20);
  EXPECT_FALSE(TextLogAppendLine(&Log, u"0123456789abcdef0123456789abcdef", 32));
  EXPECT_EQ(Log.Dropped, 1u);
  EXPECT_EQ(Log.Text, Kept);
  EXPECT_TRUE(Fw->IsLiveBlock(Kept));
  Log.Length = Small.Length;
  Log.Capacity = Small.Capacity;
  EXPECT_EQ(std::u16string(Log.Text), u"kept\r\n");
}

}  // namespace
