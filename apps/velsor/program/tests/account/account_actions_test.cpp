// The cancellation slot the account actions arm: one sender at a time, cancel publishes once.
#include <gtest/gtest.h>

#include "account/account_actions.hpp"

namespace velsor::program {
namespace {

TEST(CancelSlot, CancelReachesTheArmedJobOnceAndReportsWhetherOneRan) {
  CancelSlot slot;
  EXPECT_FALSE(slot.cancel());  // nothing armed
  auto job = slot.arm();
  EXPECT_FALSE(account::cancel_signalled(job));
  EXPECT_TRUE(slot.cancel());
  EXPECT_TRUE(account::cancel_signalled(job));
  EXPECT_FALSE(slot.armed());
  EXPECT_FALSE(slot.cancel());
}

TEST(CancelSlot, ArmingAgainEndsTheEarlierJobButNotTheNewOne) {
  CancelSlot slot;
  auto earlier = slot.arm();
  auto newer = slot.arm();
  EXPECT_TRUE(account::cancel_signalled(earlier));
  EXPECT_FALSE(account::cancel_signalled(newer));
  slot.empty();
  EXPECT_FALSE(slot.armed());
}

}  // namespace
}  // namespace velsor::program
