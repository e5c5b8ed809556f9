// A select whose arms keep their waits parked across rounds: what a loop is woken for, what it
// waits on between rounds, and how it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "support.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/standing_waits.hpp"
#include "velsor/async/task.hpp"

using namespace std::chrono_literals;
using namespace velsor::async;
using chan::SendStatus;
using velsor::async::testing::Cleanup;
using velsor::async::testing::run;

namespace {

// An arm that counts how often its wait is parked.
template <class Arm>
struct Counted {
  using Output = typename Arm::Output;
  Arm arm;
  // Points at a counter owned by the test body, which reads it after run has returned, so the arm
  // can be moved into the select and its count still be seen.
  int* parks;
  std::optional<Output> poll() { return arm.poll(); }
  // A poll that finds an item leaves the count alone, so the count measures waits started and not
  // rounds made.
  auto ready_op(const Executor& ex) {
    ++*parks;
    return arm.ready_op(ex);
  }
};

// What a sender of 0 to n - 1 must produce: numbers(3) is {0, 1, 2}. One comparison with it
// catches lost, doubled and reordered items alike.
std::vector<int> numbers(int n) {
  std::vector<int> out(static_cast<std::size_t>(n));
  std::iota(out.begin(), out.end(), 0);
  return out;
}

}  // namespace

TEST(StandingSelect, AQuietArmIsParkedOnceWhileABusyOneWakesTheLoopForEachItem) {
  constexpr int kItems = 100;
  auto [busy_tx, busy_rx] = chan::bounded<int>(4);
  // quiet_tx stays alive to the end of the test. Were it dropped, the quiet channel would close,
  // its arm would become ready and the rounds would no longer belong to the busy arm alone.
  auto [quiet_tx, quiet_rx] = chan::bounded<int>(4);
  int busy_parks = 0;
  int quiet_parks = 0;
  auto items = run([](chan::Sender<int> tx,
                      chan::Receiver<int>& busy,
                      chan::Receiver<int>& quiet,
                      int& busy_parks,
                      int& quiet_parks) -> Task<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    // Each item comes after the loop has gone back to waiting.
    auto feeder = spawn(ex, [](chan::Sender<int> tx) -> Task<void> {
      // The sender comes in as a parameter and not as a capture: the closure is a temporary that
      // dies with the spawn statement, while a coroutine's parameters live in its frame.
      for (int i = 0; i < kItems; ++i) {
        co_await sleep_for(200us);
        co_await tx.send(i);
      }
    }(std::move(tx)));
    // Built once, outside the loop. A select made anew in each round would have to park the quiet
    // arm each time too.
    StandingSelect sources(
        ex, Counted{recv(busy), &busy_parks}, Counted{recv(quiet), &quiet_parks});
    std::vector<int> got;
    while (got.size() < kItems) {
      auto r = co_await sources.next(Order::random);
      EXPECT_EQ(r.index(), 0u);
      // A failed EXPECT does not leave the coroutine, so the index is tested again before
      // std::get, which throws for the arm that did not win.
      if (r.index() == 0 && std::get<0>(r)) got.push_back(*std::get<0>(r));
    }
    (void)co_await feeder.join();
    co_return got;
  }(std::move(busy_tx), busy_rx, quiet_rx, busy_parks, quiet_parks));
  EXPECT_EQ(items, numbers(kItems));
  EXPECT_EQ(quiet_parks, 1) << "the quiet arm's wait stays parked from round to round";
  // At least 50 parks for 100 items, not 100: on a loaded machine several items can gather before
  // the loop runs again, and one wake then serves them all.
  EXPECT_GE(busy_parks, kItems / 2) << "the loop waited between the items";
  EXPECT_LE(busy_parks, kItems + 1);
}

// A plain thread's items arrive while the loop is anywhere between its poll and its wait: none
// is left behind unseen.
TEST(StandingSelect, ItemsFromAnotherThreadAllArriveInOrder) {
  constexpr int kItems = 3000;
  // Unbounded, so try_send has no full channel to report and the thread can ignore its result. A
  // refused item would leave a gap in the final comparison.
  auto [tx, rx] = chan::unbounded<int>();
  auto [stop_tx, stop_rx] = watch::channel(false);
  std::thread sender([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kItems; ++i) {
      (void)tx.try_send(i);
      // Rests after items 0, 7, 14 and so on, so the loop meets both a queue with items in it and
      // an empty one.
      if (i % 7 == 0) std::this_thread::sleep_for(20us);
    }
  });
  auto items =
      run([](chan::Receiver<int>& rx, watch::Receiver<bool>& stop) -> Task<std::vector<int>> {
        StandingSelect sources(co_await asio::this_coro::executor, changed(stop), recv(rx));
        std::vector<int> got;
        for (;;) {
          auto r = co_await sources.next(Order::random);
          // This arm carries no item, and reading std::get<1> after it had won would throw.
          if (r.index() == 0) continue;
          if (!std::get<1>(r)) break;  // the sender is gone and everything was taken
          got.push_back(*std::get<1>(r));
        }
        co_return got;
      }(rx, stop_rx));
  sender.join();
  EXPECT_EQ(items, numbers(kItems));
}

TEST(StandingSelect, AnArmWhoseSourceWasReplacedWaitsOnTheNewOneOnceRenewed) {
  // old_tx is kept but never used: it holds the first channel open, so that only the tick can end
  // the first round.
  auto [old_tx, rx] = chan::bounded<int>(1);
  auto [new_tx, new_rx] = chan::bounded<int>(1);
  std::atomic<bool> renewed{false};
  std::thread later([&renewed, tx = std::move(new_tx)]() mutable {
    while (!renewed.load()) std::this_thread::sleep_for(1ms);
    // Gives the loop time to park on the new channel. An item sent earlier could be found by the
    // poll and would not show that the wait wakes the loop.
    std::this_thread::sleep_for(5ms);
    (void)tx.try_send(7);
  });
  auto got = run([](chan::Receiver<int>& rx, chan::Receiver<int> fresh, std::atomic<bool>& renewed)
                     -> Task<std::optional<int>> {
    // The first tick is due in 5 ms and the next an hour later, so the interval ends the first
    // round but cannot end the second in place of the item.
    Interval soon(1h, MissedTick::skip, std::chrono::steady_clock::now() + 5ms);
    StandingSelect sources(co_await asio::this_coro::executor, recv(rx), tick(soon));
    // The first round waits on the first channel until the tick ends it.
    auto first = co_await sources.next(Order::biased);
    EXPECT_EQ(first.index(), 1u);
    rx = std::move(fresh);
    // Comes after the assignment to rx: the wait parked in the first round belongs to the old
    // channel, and the next one has to be started on the channel that rx holds by then.
    sources.renew(0);
    renewed.store(true);
    auto r = co_await sources.next(Order::biased);
    if (r.index() != 0 || !std::get<0>(r)) co_return std::nullopt;
    co_return *std::get<0>(r);
  }(rx, std::move(new_rx), renewed));
  // Releases the thread even if the coroutine failed before it set the flag; otherwise the join
  // below would wait for ever.
  renewed.store(true);
  later.join();
  EXPECT_EQ(got, 7) << "the item on the new channel woke the loop";
}

TEST(StandingSelect, AnAbortEndsAWaitingLoopAndItsWaitsGoWithIt) {
  auto [tx, rx] = chan::bounded<int>(1);
  auto [stop_tx, stop_rx] = watch::channel(false);
  bool unwound = false;
  auto joined =
      run([](chan::Receiver<int> rx, watch::Receiver<bool> stop, bool& unwound) -> Task<bool> {
        auto ex = co_await asio::this_coro::executor;
        auto loop = spawn(
            ex,
            [](chan::Receiver<int> rx, watch::Receiver<bool> stop, bool& unwound) -> Task<void> {
              // Declared first and so destroyed last: the flag is set only after the select and
              // the interval are gone.
              Cleanup cleanup{&unwound};
              Interval never(1h, MissedTick::skip, std::chrono::steady_clock::now() + 1h);
              StandingSelect sources(
                  co_await asio::this_coro::executor, changed(stop), recv(rx), tick(never));
              for (;;) (void)co_await sources.next(Order::random);
            }(std::move(rx), std::move(stop), unwound));
        // Lets the loop reach its wait, so that the abort meets parked arms and not a task that
        // has yet to start waiting.
        co_await sleep_for(5ms);
        loop.abort();
        auto outcome = co_await loop.join();
        co_return !outcome && outcome.error().is_cancelled();
      }(std::move(rx), std::move(stop_rx), unwound));
  EXPECT_TRUE(joined) << "the aborted loop reports cancelled";
  EXPECT_TRUE(unwound);
  // What its parked waits held goes with them: a send after the loop has gone finds no reader.
  EXPECT_EQ(tx.try_send(1), SendStatus::closed);
  stop_tx.send(true);
}

TEST(StandingSelect, AClosedArmSwitchedOffIsNoLongerWaitedFor) {
  auto [tx, rx] = chan::bounded<int>(1);
  int closed_parks = 0;
  auto ticks = run([](chan::Sender<int> tx, chan::Receiver<int>& rx, int& parks) -> Task<int> {
    { auto gone = std::move(tx); }
    Interval interval(2ms, MissedTick::skip, std::chrono::steady_clock::now() + 2ms);
    StandingSelect sources(
        co_await asio::this_coro::executor, Counted{recv(rx), &parks}, tick(interval));
    int ticked = 0;
    while (ticked < 10) {
      auto r = co_await sources.next(Order::biased);
      if (r.index() == 0) {
        EXPECT_FALSE(std::get<0>(r)) << "a closed channel";
        // A closed channel is ready at every poll. Left on, it would win each round in biased
        // order and the tick would never get its turn.
        sources.enable(0, false);
      } else {
        ++ticked;
      }
    }
    co_return ticked;
  }(std::move(tx), rx, closed_parks));
  EXPECT_EQ(ticks, 10);
  EXPECT_EQ(closed_parks, 0) << "found closed at the first poll, never waited for";
}

// A runtime destroyed while a loop waits takes the loop with it: nothing keeps its coroutine.
TEST(StandingSelect, ALoopStillWaitingWhenItsRuntimeEndsIsDestroyedWithIt) {
  auto [tx, rx] = chan::bounded<int>(1);
  // Declared outside the block because the coroutine writes to it while the runtime is being
  // destroyed at the closing brace.
  bool unwound = false;
  {
    auto runtime = Runtime::start("velsor-test-rt", 1);
    ASSERT_TRUE(runtime);
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    runtime->spawn(
        [](chan::Receiver<int> rx, std::shared_ptr<std::atomic<bool>> waiting, bool& unwound)
            -> Task<void> {
          Cleanup cleanup{&unwound};
          StandingSelect sources(co_await asio::this_coro::executor, recv(rx));
          waiting->store(true);
          for (;;) (void)co_await sources.next(Order::biased);
        }(std::move(rx), waiting, unwound));
    while (!waiting->load()) std::this_thread::sleep_for(1ms);
    // The flag is set just before the first wait, not during it; this pause covers the gap.
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(unwound);
}
