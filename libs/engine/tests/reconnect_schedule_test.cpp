// The reconnection schedule on a clock of the test's own: when each attempt of an outage is
// made, when the budget gives up, and what a restored connection earns.
#include "velsor/engine/reconnect_schedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velsor::engine::test {
namespace {

using namespace std::chrono_literals;
using Instant = ReconnectSchedule::Instant;

// One call to the schedule at `at` (ms since the start) and, for lost and failed, the instant
// it must answer (ms; kNone: given up); for a loss of a connection that was healing itself,
// when its healing began.
struct Step {
  enum class Op { lost, failed, restored } op;
  int at_ms;
  int expect_ms = 0;
  std::optional<int> began_ms{};
};
constexpr int kNone = -1;
using Op = Step::Op;

Step lost(int at, int expect) {
  return {Op::lost, at, expect};
}
Step lost_healing_since(int began, int at, int expect) {
  return {Op::lost, at, expect, began};
}
Step failed(int at, int expect) {
  return {Op::failed, at, expect};
}
Step restored(int at) {
  return {Op::restored, at};
}

// The attempts of an outage whose attempts are all refused at once: the first at `first`, the
// next after the pauses of 0.5, 1 and then 2 s each from the pause at `pause` on, the last when
// the budget ends at `end` (all in ms). Each is a failure answered with the next; the last is
// answered with none.
std::vector<Step> refused_between(int first, std::size_t pause, int end) {
  constexpr int kPauses[] = {500, 1000, 2000};
  std::vector<Step> steps;
  int at = first;
  while (at < end) {
    const int next = std::min(at + kPauses[std::min(pause++, std::size(kPauses) - 1)], end);
    steps.push_back(failed(at, next));
    at = next;
  }
  steps.push_back(failed(end, kNone));
  return steps;
}

// Every attempt refused at once, from a loss at `from` ms with the whole budget: attempts at
// 0, 0.5, 1.5, 3.5 s and every 2 s after, the last when the budget ends at 30 s.
std::vector<Step> refused_from(int from) {
  std::vector<Step> steps{lost(from, from)};
  for (const Step& s : refused_between(from, 0, from + 30000)) steps.push_back(s);
  return steps;
}

// A provider that accepts every connection and drops it at once: each loss is answered with
// the next attempt after the pauses, until the pauses have spent the budget at 30 s.
std::vector<Step> dropped_at_once() {
  std::vector<Step> steps{lost(0, 0)};
  for (const Step& s : refused_between(0, 0, 30000)) {
    steps.push_back(restored(s.at_ms));
    steps.push_back(lost(s.at_ms, s.expect_ms));
  }
  return steps;
}

std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string describe(const std::optional<Instant>& got, Instant origin) {
  if (!got) return "none";
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(*got - origin).count());
}

TEST(ReconnectSchedule, AttemptsGrowApartInsideTheBudgetAndARestoredConnectionEarnsItBack) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a provider that never comes back is given up when the budget ends", refused_from(0)},
      {"a provider back after 8 s is found within the last pause of its return",
       {lost(0, 0),
        failed(0, 500),
        failed(500, 1500),
        failed(1500, 3500),
        failed(3500, 5500),
        failed(5500, 7500),
        failed(7500, 9500),
        restored(9520)}},
      // Each attempt hangs to the 12 s limit of a connection: the budget still ends the outage,
      // after the attempt that was under way when it ended.
      {"attempts that hang to their limit",
       {lost(0, 0), failed(12000, 12500), failed(24500, 25500), failed(37500, kNone)}},
      {"a connection that carried the session for the settled time earns a whole budget",
       joined({lost(0, 0), failed(0, 500), failed(500, 1500), restored(1510)},
              refused_from(31510))},
      // Dropped 10 s after it was restored: the 1.5 s spent are gone from the budget (it ends
      // at 40 s) and the pauses go on from where they were (the next after 0.5 and 1 s is 2 s).
      {"a connection that drops before it settled leaves the rest of the budget",
       joined({lost(0, 0), failed(0, 500), failed(500, 1500), restored(1500), lost(11500, 13500)},
              refused_between(13500, 3, 40000))},
      // The pauses between the connections spend the budget.
      {"a provider that accepts and drops every connection is given up after the budget",
       dropped_at_once()},
      // The connection went without the session from the healing's first word: the budget ends
      // 30 s after it, not after the loss that ended the healing.
      {"a connection lost while it healed itself spends the budget from its healing",
       joined({lost_healing_since(5000, 9000, 9000)}, refused_between(9000, 0, 35000))},
      {"a healing that outlasted the budget leaves its loss none",
       {lost_healing_since(0, 30000, kNone)}},
      // Restored at 1.5 s, healing from 20 s: it carried the session 18.5 s, short of settling,
      // though its loss comes 33.5 s after the restore.
      {"a connection that began healing before it settled leaves the rest of the budget",
       {lost(0, 0),
        failed(0, 500),
        failed(500, 1500),
        restored(1500),
        lost_healing_since(20000, 35000, 37000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReconnectSchedule schedule;
    const Instant origin{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const Instant now = origin + std::chrono::milliseconds(step.at_ms);
      std::optional<Instant> got;
      switch (step.op) {
        case Op::lost:
          got = schedule.lost(
              now,
              step.began_ms
                  ? std::optional<Instant>(origin + std::chrono::milliseconds(*step.began_ms))
                  : std::nullopt);
          break;
        case Op::failed:
          got = schedule.failed(now);
          break;
        case Op::restored:
          schedule.restored(now);
          continue;
      }
      const std::optional<Instant> expected =
          step.expect_ms == kNone
              ? std::nullopt
              : std::optional<Instant>(origin + std::chrono::milliseconds(step.expect_ms));
      EXPECT_EQ(describe(got, origin), describe(expected, origin));
    }
  }
}

// The window says how long the session has gone without its provider and the log how many
// attempts it made: both count from the loss being restored.
TEST(ReconnectSchedule, CountsAttemptsAndTheBudgetLeftFromTheLoss) {
  ReconnectSchedule schedule;
  const Instant origin{};
  const Instant loss = origin + 5s;
  ASSERT_TRUE(schedule.lost(loss));
  EXPECT_EQ(schedule.lost_at(), loss);
  EXPECT_EQ(schedule.attempts(), 1);
  EXPECT_EQ(schedule.left(loss), ReconnectSchedule::Duration(kReconnectBudget));
  ASSERT_TRUE(schedule.failed(loss + 100ms));
  EXPECT_EQ(schedule.attempts(), 2);
  EXPECT_EQ(schedule.left(loss + 10s), ReconnectSchedule::Duration(kReconnectBudget - 10s));
  EXPECT_EQ(schedule.left(loss + 40s), ReconnectSchedule::Duration::zero());
  // A connection lost as it healed itself went when its healing began.
  schedule.restored(loss + 1s);
  const Instant healing = loss + 40s;
  ASSERT_TRUE(schedule.lost(healing + 3s, healing));
  EXPECT_EQ(schedule.lost_at(), healing);
  EXPECT_EQ(schedule.left(healing + 3s), ReconnectSchedule::Duration(kReconnectBudget - 3s));
}

// A test's own pauses and budget, as the drive loop's tests shorten them.
TEST(ReconnectSchedule, TakesThePoliciesPausesAndBudget) {
  ReconnectSchedule schedule(ReconnectPolicy{{10ms, 20ms}, 2, 50ms, 1s});
  const Instant origin{};
  EXPECT_EQ(schedule.lost(origin), origin);
  EXPECT_EQ(schedule.failed(origin), origin + 10ms);
  EXPECT_EQ(schedule.failed(origin + 10ms), origin + 30ms);
  EXPECT_EQ(schedule.failed(origin + 30ms), origin + 50ms);
  EXPECT_EQ(schedule.failed(origin + 50ms), std::nullopt);
}

}  // namespace
}  // namespace velsor::engine::test
