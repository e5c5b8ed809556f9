// Spawned tasks: join, abort, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "support.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/watch.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

using namespace std::chrono_literals;
using namespace velsor::async;
using velsor::async::testing::Cleanup;
using velsor::async::testing::run;

namespace {

// The kinds of wait an abort has to be able to end. Each value picks one branch of stuck.
enum class Suspended {
  sleeping,
  receiving,
  yielding,
  nested,
  selecting_two,    // a select with two arms
  selecting_three,  // and with three
  racing,           // `||` of two waits
  timing_out,       // a wait bounded by a deadline
};

// Stays in the chosen wait until it is aborted. `cleaned` must point at two flags: the first is
// set when this frame unwinds, the second when the nested coroutine has started. `rx` may be null
// for the branches that do not receive, as with sleeping.
Task<int> stuck(Suspended where, bool* cleaned, chan::Receiver<int>* rx) {
  Cleanup cleanup{cleaned};
  switch (where) {
    case Suspended::sleeping:
      // An hour is far beyond the 20 seconds run allows, so a wait that ignores the abort shows as
      // a failure.
      co_await sleep_for(1h);
      break;
    case Suspended::receiving:
      (void)co_await rx->recv();
      break;
    case Suspended::yielding:
      // No timer or channel is involved here: the abort has to take effect at a yield, since the
      // loop has no other way out.
      for (;;) co_await yield();
    case Suspended::nested:
      co_await [](bool* inner) -> Task<void> {
        bool ignored = false;
        // Destroyed before `ignored`, which it writes to, because locals go in reverse order.
        Cleanup deeper{&ignored};
        *inner = true;
        // The abort is asked of the outer task and has to reach this inner wait through the
        // co_await between them.
        co_await sleep_for(1h);
      }(cleaned + 1);
      break;
    case Suspended::selecting_two:
      (void)co_await select(Order::random, recv(*rx), after(1h));
      break;
    // The braces end the scope of the two channel ends before the next case label, which may not
    // jump past their initialisation.
    case Suspended::selecting_three: {
      auto [wtx, wrx] = watch::channel<int>(0);
      (void)co_await select(Order::biased, changed(wrx), recv(*rx), after(1h));
      break;
    }
    case Suspended::racing: {
      using namespace boost::asio::experimental::awaitable_operators;
      (void)co_await (rx->recv() || sleep_for(1h));
      break;
    }
    case Suspended::timing_out:
      (void)co_await timeout(1h, rx->recv());
      break;
  }
  // Reached only when a wait ended without throwing. The join then yields 1 instead of an error,
  // and the test fails on it.
  co_return 1;
}

}  // namespace

TEST(SpawnedTask, AbortedTaskUnwindsAndItsDestructorsRun) {
  for (auto where : {Suspended::sleeping,
                     Suspended::receiving,
                     Suspended::yielding,
                     Suspended::nested,
                     Suspended::selecting_two,
                     Suspended::selecting_three,
                     Suspended::racing,
                     Suspended::timing_out}) {
    // Names the failing case by its position in the enum, from 0 for sleeping to 7 for timing_out.
    SCOPED_TRACE(static_cast<int>(where));
    auto [tx, rx] = chan::bounded<int>(1);
    bool cleaned[2] = {false, false};
    auto joined = run([](Suspended where,
                         bool* cleaned,
                         chan::Receiver<int>* rx) -> Task<std::expected<int, JoinError>> {
      auto task = spawn(co_await boost::asio::this_coro::executor, stuck(where, cleaned, rx));
      // The yields give the task turns to reach its wait, so the abort meets it suspended there;
      // the two checks below confirm that it has neither ended nor unwound.
      co_await yield();
      co_await yield();
      EXPECT_FALSE(task.is_finished());
      EXPECT_FALSE(cleaned[0]);
      task.abort();
      co_return co_await task.join();
    }(where, cleaned, &rx));
    // An ASSERT, because the lines below read error(), which an expected that holds a value does
    // not have.
    ASSERT_FALSE(joined.has_value());
    EXPECT_TRUE(joined.error().is_cancelled()) << joined.error().message;
    EXPECT_TRUE(cleaned[0]) << "the task's destructors ran";
    // The channel the task waited on is untouched.
    EXPECT_EQ(tx.try_send(1), chan::SendStatus::sent);
  }
}

TEST(SpawnedTask, AbortFromAnotherThreadOnAMultiThreadedRuntime) {
  auto runtime = Runtime::start("velsor-test-rt", 2);
  ASSERT_TRUE(runtime.has_value());
  bool cleaned[2] = {false, false};
  auto task = runtime->spawn(stuck(Suspended::sleeping, cleaned, nullptr));
  // A separate handle for aborting lets the other thread hold its own copy while the JoinHandle
  // stays here for the join.
  auto aborter = task.abort_handle();
  std::thread other([aborter] { aborter.abort(); });
  other.join();
  // The join is awaited on run's private loop while the task belongs to the runtime, so the
  // outcome crosses from one to the other.
  auto joined = run([](JoinHandle<int>& t) -> Task<std::expected<int, JoinError>> {
    co_return co_await t.join();
  }(task));
  ASSERT_FALSE(joined.has_value());
  EXPECT_TRUE(joined.error().is_cancelled());
  EXPECT_TRUE(cleaned[0]);
}

TEST(SpawnedTask, OutcomesOfJoin) {
  run([]() -> Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;

    auto value = spawn(ex, []() -> Task<std::string> { co_return "result"; }());
    // Comparing an expected with a plain value is true only if it holds a value and that value is
    // equal, so a failed join fails here too.
    EXPECT_EQ(co_await value.join(), "result");

    auto nothing = spawn(ex, []() -> Task<void> { co_return; }());
    EXPECT_TRUE((co_await nothing.join()).has_value());

    auto failing = spawn(ex, []() -> Task<int> {
      throw std::runtime_error("provider refused");
      // Never reached, but it makes the lambda a coroutine. Without it the body would be a plain
      // function that throws at the call, before spawn had a task to run.
      co_return 0;
    }());
    auto failed = co_await failing.join();
    EXPECT_FALSE(failed.has_value());
    if (!failed) {
      EXPECT_TRUE(failed.error().is_panic());
      EXPECT_EQ(failed.error().message, "provider refused");
    }

    // An abort that comes after the end changes nothing.
    auto finished = spawn(ex, []() -> Task<int> { co_return 3; }());
    co_await yield();
    co_await yield();
    EXPECT_TRUE(finished.is_finished());
    finished.abort();
    EXPECT_EQ(co_await finished.join(), 3);

    // A task that catches its cancellation and finishes anyway reports what it returned.
    auto stubborn = spawn(ex, []() -> Task<int> {
      // The abort arrives as an exception thrown out of the sleep. Catching it lets the body go on
      // to its co_return.
      try {
        co_await sleep_for(1h);
      } catch (const boost::system::system_error&) {}
      co_return 7;
    }());
    // Lets the task get inside its try block first; an abort before that would not meet the catch.
    co_await yield();
    stubborn.abort();
    EXPECT_EQ(co_await stubborn.join(), 7);
  }());
}

TEST(SpawnedTask, DroppedHandleDetachesTheTask) {
  auto [tx, rx] = chan::unbounded<int>();
  run([](chan::Sender<int> tx, chan::Receiver<int>& rx) -> Task<void> {
    {
      auto detached =
          spawn(co_await boost::asio::this_coro::executor, [](chan::Sender<int> tx) -> Task<void> {
            // Puts the send after the task's first suspension, so that the spawning block can end
            // and drop the handle before the task has finished.
            co_await yield();
            tx.try_send(42);
          }(std::move(tx)));
    }
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(42));
  }(std::move(tx), rx));
}

// Two tasks that each hold their thread until both have started: they meet only when they run at
// the same time.
TEST(SpawnedTask, TasksSpawnedFromATaskRunBesideEachOtherOnTheUnstrandedExecutor) {
  // Two threads are the least that can pass: each task holds its own while it waits for the other.
  auto runtime = Runtime::start("velsor-test-rt", 2);
  ASSERT_TRUE(runtime.has_value());
  auto meet = [](std::atomic<int>* arrived) -> Task<bool> {
    // A task starts on its spawner's thread and runs there until it first waits.
    co_await yield();
    arrived->fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + velsor::async::testing::kGenerous;
    // Blocks the thread on purpose, with no co_await. If the tasks took turns, the first would
    // spin here until the 20 seconds were up and return false.
    while (arrived->load() < 2) {
      if (std::chrono::steady_clock::now() > until) co_return false;
      std::this_thread::yield();
    }
    co_return true;
  };
  auto parent = [&meet]() -> Task<bool> {
    const auto ex = unstranded(co_await boost::asio::this_coro::executor);
    // Lives in the parent's frame while both tasks hold its address, so the parent must join both
    // before it returns.
    std::atomic<int> arrived{0};
    auto first = spawn(ex, meet(&arrived));
    auto second = spawn(ex, meet(&arrived));
    auto a = co_await first.join();
    auto b = co_await second.join();
    // A task that failed or was aborted counts as one that did not meet the other.
    co_return a.value_or(false) && b.value_or(false);
  };
  auto spawned = runtime->spawn(parent());
  auto met = run([](JoinHandle<bool>& t) -> Task<std::expected<bool, JoinError>> {
    co_return co_await t.join();
  }(spawned));
  EXPECT_TRUE(met.value_or(false));
}
