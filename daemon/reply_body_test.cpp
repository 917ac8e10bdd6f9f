/*
 * Exercises the shared reply-body budget. BodyBudget refuses a request that would pass its limit
 * and keeps a peak. A BodyCharge gives its bytes back wherever it has been moved. ReplyBody
 * charges each buffer, one byte beyond its capacity for the NUL, before allocating it, and it
 * holds the old and new buffers at once while growing.
 */
#include "daemon/reply_body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelloro {
namespace {

using Outcome = ReplyBody::Outcome;

TEST(BodyBudgetTest, TakesWhatFitsAndRefusesTheRestWhole) {
  BodyBudget budget(100);
  EXPECT_TRUE(budget.take(60));
  EXPECT_FALSE(budget.take(41));  // nothing of it is taken
  EXPECT_EQ(budget.in_use(), 60u);
  EXPECT_TRUE(budget.take(40));
  EXPECT_FALSE(budget.take(1));
  // Giving everything back returns in_use to zero, while peak keeps the high mark of 100.
  budget.give_back(100);
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(budget.peak(), 100u);
}

TEST(BodyBudgetTest, ChargeGivesBackWhenItEndsWhereverItWasMoved) {
  BodyBudget budget(100);
  ASSERT_TRUE(budget.take(30));
  std::optional<BodyCharge> charge(BodyCharge(budget, 30));
  // The optional's charge is emptied by the move, so destroying it gives nothing back. Only
  // replacing `moved` returns the 30 bytes.
  BodyCharge moved = std::move(*charge);
  charge.reset();
  EXPECT_EQ(budget.in_use(), 30u);
  moved = BodyCharge();
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(ReplyBodyTest, GrowsToExactlyItsMaximumAndNoFurther) {
  BodyBudget budget(1 << 20);
  ReplyBody body(100000, budget);
  std::string piece(999, 'x');
  std::string expected;
  while (expected.size() + piece.size() <= 100000) {
    ASSERT_EQ(body.append(piece), Outcome::ok);
    expected += piece;
  }
  // Pieces of 999 bytes fill the body up to 99900, and 100 bytes of 'y' then reach the maximum
  // exactly. Growth is capped at max, so capacity ends at 100000 and the charge at 100001.
  ASSERT_EQ(body.append(std::string(100000 - expected.size(), 'y')), Outcome::ok);
  expected.resize(100000, 'y');
  // One more byte passes max and is refused as too_large without touching the text.
  EXPECT_EQ(body.append("z"), Outcome::too_large);
  EXPECT_EQ(body.text(), expected);
  // Never more memory than the maximum, counted in the budget.
  EXPECT_EQ(body.text().capacity(), 100000u);
  EXPECT_EQ(budget.in_use(), 100001u);
}

// Growing needs the old and the new buffer at once: both are counted, so the budget bounds
// the real peak, not only what stays.
TEST(ReplyBodyTest, GrowthCountsTheOldAndTheNewBufferAtOnce) {
  BodyBudget budget(40 * 1024);
  ReplyBody body(1 << 20, budget);
  ASSERT_EQ(body.append(std::string(16 * 1024, 'x')), Outcome::ok);
  // 16 KiB is exactly the first capacity, so a single buffer of 16384 bytes plus the NUL is
  // charged.
  EXPECT_EQ(budget.in_use(), 16 * 1024 + 1u);
  // 32 KiB would fit alone, but not beside the 16 KiB it is copied from.
  EXPECT_EQ(body.append("x"), Outcome::over_budget);
  // 32769 bytes for the new buffer beside the 16385 held make 49154, over the 40960 limit, so the
  // text stays as it was.
  EXPECT_EQ(body.text().size(), 16 * 1024u);
  EXPECT_LE(budget.peak(), budget.limit());
}

TEST(ReplyBodyTest, DeclaredLengthIsHeldInOnePiece) {
  BodyBudget budget(1 << 20);
  ReplyBody body(1 << 20, budget);
  // The declared 300000 bytes are charged at once as 300001, so the 300 appends of 1000 bytes
  // below never grow the buffer.
  ASSERT_EQ(body.reserve(300000), Outcome::ok);
  EXPECT_EQ(budget.in_use(), 300001u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(body.append(std::string(1000, 'x')), Outcome::ok);
  EXPECT_EQ(budget.peak(), 300001u);  // no growth on the way
  // Asking for more than max fails before the budget is touched.
  EXPECT_EQ(body.reserve((1 << 20) + 1), Outcome::too_large);
}

TEST(ReplyBodyTest, BodiesShareTheirBudgetAndGiveItBackWhenDone) {
  BodyBudget budget(100 * 1024);
  std::optional<ReplyBody> first(std::in_place, 1 << 20, budget);
  ASSERT_EQ(first->reserve(80 * 1024), Outcome::ok);
  ReplyBody second(1 << 20, budget);
  // first holds 81921 of the 102400 bytes, and second's buffer of 30 KiB plus one (30721) does not
  // fit beside it.
  EXPECT_EQ(second.append(std::string(30 * 1024, 'x')), Outcome::over_budget);
  first.reset();
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(second.append(std::string(30 * 1024, 'x')), Outcome::ok);
}

TEST(ReplyBodyTest, HandedOverTextKeepsItsCharge) {
  BodyBudget budget(1 << 20);
  std::string text;
  BodyCharge charge;
  {
    ReplyBody body(1 << 20, budget);
    ASSERT_EQ(body.append(std::string(1000, ' ') + "{}"), Outcome::ok);
    text = body.take_text();
    // The charge leaves with the text, so the budget stays charged after the body is gone, until
    // the caller resets it.
    charge = body.take_charge();
  }
  EXPECT_EQ(text, std::string(1000, ' ') + "{}");
  EXPECT_GT(budget.in_use(), 0u);
  charge.reset();
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace pelloro
