// Deadline races and intervals.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/time.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

using namespace std::chrono_literals;
using namespace velsor::async;
using velsor::async::testing::Cleanup;
using velsor::async::testing::run;

TEST(Deadline, LoserIsCancelledAndItsCleanUpHasRunWhenTheRaceReturns) {
  auto [tx, rx] = chan::unbounded<int>();
  bool cleaned = false;
  auto outcome =
      run([](chan::Receiver<int>& rx, bool* cleaned) -> Task<std::expected<int, Elapsed>> {
        // tx is alive and sends nothing during the race, so the receive can neither get an item
        // nor see a closed channel, and the 5 ms deadline has to win.
        auto r = co_await timeout(5ms, [](chan::Receiver<int>& rx, bool* cleaned) -> Task<int> {
          Cleanup cleanup{cleaned};
          auto item = co_await rx.recv();
          co_return item.value_or(-1);
        }(rx, cleaned));
        EXPECT_TRUE(*cleaned) << "already unwound when the race returns";
        co_return r;
      }(rx, &cleaned));
  EXPECT_EQ(outcome, std::unexpected(Elapsed{}));
  // The receive that lost took nothing.
  tx.try_send(4);
  // A receive still registered after losing could have swallowed the 4, and this would find the
  // channel empty.
  EXPECT_EQ(rx.try_recv(), 4);
}

TEST(Deadline, OperationThatFinishesFirstWins) {
  run([]() -> Task<void> {
    // The operation suspends once before it returns, so the race is really under way when the
    // value comes.
    auto value = co_await timeout(1h, []() -> Task<int> {
      co_await yield();
      co_return 11;
    }());
    EXPECT_EQ(value, 11);
    auto done = co_await timeout_at(std::chrono::steady_clock::now() + 1h,
                                    []() -> Task<void> { co_await yield(); }());
    EXPECT_TRUE(done.has_value());
    // With the deadline already passed, an operation that has to wait loses.
    auto lost = co_await timeout(0ms, sleep_for(1h));
    EXPECT_FALSE(lost.has_value());
  }());
}

TEST(Deadline, FailureOfTheOperationComesThroughAsItIs) {
  run([]() -> Task<void> {
    try {
      (void)co_await timeout(1h, []() -> Task<int> {
        // Suspends first, so that the exception comes from a resumed operation and not from its
        // start.
        co_await yield();
        throw std::runtime_error("provider refused");
      }());
      ADD_FAILURE() << "the failure was swallowed";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "provider refused");
    }
  }());
}

TEST(Interval, NextTickSchedule) {
  // A fixed instant, not the clock: next_tick works from its arguments alone, so the cases need no
  // sleeping.
  const Instant t0{std::chrono::seconds(100)};
  const Duration p = 10ms;
  struct Case {
    const char* what;
    MissedTick behavior;
    Duration delivered_at;  // after t0, the scheduled time of the tick being delivered
    Duration next;          // after t0
  } cases[] = {
      {"on time, skip", MissedTick::skip, 0ms, 10ms},
      {"on time, burst", MissedTick::burst, 0ms, 10ms},
      {"a little late, skip", MissedTick::skip, 4ms, 10ms},
      {"late by three periods and a bit, skip realigns", MissedTick::skip, 35ms, 40ms},
      {"late exactly on a grid point, skip", MissedTick::skip, 30ms, 40ms},
      {"late by three periods, burst keeps every tick", MissedTick::burst, 35ms, 10ms},
  };
  // Skip takes the first grid point after the delivery: 35 ms late gives 40, and exactly 30 also
  // gives 40, since the point at 30 is already reached. Burst adds one period to the scheduled
  // time, so 35 ms late still gives 10.
  for (const auto& c : cases) {
    EXPECT_EQ(next_tick(t0, p, t0 + c.delivered_at, c.behavior), t0 + c.next) << c.what;
  }
}

TEST(Interval, SkipDropsMissedTicksAndStaysOnTheGrid) {
  const Duration period = 10ms;
  // The ticks at +0, +10, +20 and +30 are already due when the interval is made.
  const Instant start = std::chrono::steady_clock::now() - 35ms;  // three ticks behind and more
  auto ticks = run([](Instant start, Duration period) -> Task<std::vector<Instant>> {
    Interval interval(period, MissedTick::skip, start);
    std::vector<Instant> out;
    out.push_back(co_await interval.tick());
    out.push_back(co_await interval.tick());
    co_return out;
  }(start, period));
  ASSERT_EQ(ticks.size(), 2u);
  // A tick reports the time it was scheduled for, not the time it was delivered.
  EXPECT_EQ(ticks[0], start);
  EXPECT_GE(ticks[1] - start, 40ms) << "the missed ticks at +10, +20, +30 are dropped";
  // On a slow machine the second tick may be +50 or later instead of +40, so the test asks for a
  // multiple of the period and not for an exact time.
  EXPECT_EQ((ticks[1] - start) % period, Duration::zero());
}

TEST(Interval, BurstDeliversLateTicksOnePerTurn) {
  const Duration period = 10ms;
  const Instant start = std::chrono::steady_clock::now() - 35ms;
  run([](Instant start, Duration period) -> Task<void> {
    // A neighbour coroutine counts the turns of the loop.
    int turns = 0;
    bool stop = false;
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(
        ex,
        [](int* turns, bool* stop) -> Task<void> {
          while (!*stop) {
            ++*turns;
            co_await yield();
          }
        }(&turns, &stop),
        boost::asio::detached);

    Interval interval(period, MissedTick::burst, start);
    int last_turns = turns;
    // Four ticks, +0 to +30, because those are sure to be late with a start 35 ms back; the one at
    // +40 may still lie ahead.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(co_await interval.tick(), start + i * period) << "every missed tick, in order";
      // The first tick has no earlier one to measure from, and the neighbour may not have had a
      // turn yet.
      if (i > 0) {
        EXPECT_GT(turns, last_turns) << "the loop ran between two late ticks";
      }
      last_turns = turns;
    }
    // The detached neighbour holds pointers to `turns` and `stop` in this frame. The yield after
    // this gives it a turn to see the flag and end before they are gone.
    stop = true;
    co_await yield();
  }(start, period));
}
