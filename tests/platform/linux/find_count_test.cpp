// The find bar's count: which match of how many, kept beside the engine, which never says.
#include "platform/linux/find_count.hpp"

#include <gtest/gtest.h>

namespace plimo::linux_backend {
namespace {

// Drives the counter through the calls a find bar makes: searched for a new text, counted once the
// total is known, then moves that step through the matches. Between searched and counted the text
// is empty, and counting starts at match 1.
TEST(FindCount, SaysNothingUntilCountedThenFollowsEveryStepRoundBothEnds) {
  FindCount count;
  count.searched();
  EXPECT_EQ(count.text(), "");
  count.counted(3);
  EXPECT_EQ(count.text(), "第 1 项，共 3 项");
  // With 3 matches the position goes 1, back to 3, forward to 1 and 2, then 3 and 1.
  count.moved_previous();
  EXPECT_EQ(count.text(), "第 3 项，共 3 项");
  count.moved_next();
  count.moved_next();
  EXPECT_EQ(count.text(), "第 2 项，共 3 项");
  count.moved_next();
  count.moved_next();
  EXPECT_EQ(count.text(), "第 1 项，共 3 项");
}

TEST(FindCount, ANewTextStartsAtItsFirstMatch) {
  FindCount count;
  count.searched();
  count.counted(5);
  count.moved_next();
  count.moved_next();
  count.searched();
  EXPECT_EQ(count.text(), "") << "the old count is not the new text's";
  count.counted(2);
  EXPECT_EQ(count.text(), "第 1 项，共 2 项");
}

TEST(FindCount, NoMatchTooManyAndCleared) {
  FindCount count;
  count.searched();
  count.counted(0);
  EXPECT_EQ(count.text(), "无匹配");
  // With no matches there is nothing to step through, so moves must leave the text alone.
  count.moved_next();
  count.moved_previous();
  EXPECT_EQ(count.text(), "无匹配");
  count.searched();
  // The limit itself still counts exactly: 1001 gives only "more than 1000", 1000 gives a
  // position.
  count.counted(FindCount::kMaxCounted + 1);
  EXPECT_EQ(count.text(), "超过 1000 项");
  count.counted(FindCount::kMaxCounted);
  EXPECT_EQ(count.text(), "第 1 项，共 1000 项");
  count.cleared();
  EXPECT_EQ(count.text(), "");
}

}  // namespace
}  // namespace plimo::linux_backend
