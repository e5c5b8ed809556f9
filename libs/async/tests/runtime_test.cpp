// Runtimes on named threads, block_on and background jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "support.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/oneshot.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/thread.hpp"

using namespace std::chrono_literals;
using namespace velsor::async;
using velsor::async::testing::Cleanup;
using velsor::async::testing::run;

// Runs coroutines on threads other than the test's and brings their outcomes back through joins,
// channels or `block_on`. Handles and channel ends that must be inspected after a runtime is gone
// are declared outside the scope that owns it, so leaving that scope is the shutdown under test.
// Before such a scope ends, a oneshot handshake confirms that the tasks have really started. The
// remaining tests cover results and exceptions passing through `block_on`, and a job on a thread
// of its own.
TEST(Runtime, RunsTasksOnItsNamedThreads) {
  auto runtime = Runtime::start("velsor-engine", 2);
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  EXPECT_EQ(runtime->thread_names(),
            (std::vector<std::string>{"velsor-engine-0", "velsor-engine-1"}));
  auto live = velsor::live_thread_names();
  EXPECT_EQ(std::count(live.begin(), live.end(), "velsor-engine-0"), 1);
  EXPECT_EQ(std::count(live.begin(), live.end(), "velsor-engine-1"), 1);

  std::vector<JoinHandle<std::string>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back(runtime->spawn([]() -> Task<std::string> {
      // Suspends once, so the name is read after the loop has resumed the task, not just on its
      // first run.
      co_await yield();
      co_return velsor::current_thread_name();
    }()));
  }
  std::set<std::string> names =
      run([](std::vector<JoinHandle<std::string>>& tasks) -> Task<std::set<std::string>> {
        std::set<std::string> out;
        // A failed join inserts "failed", which matches neither thread name and so fails the check
        // below.
        for (auto& t : tasks) out.insert((co_await t.join()).value_or("failed"));
        co_return out;
      }(tasks));
  // Eight tasks yield one or two distinct names; the test does not require that both threads got
  // work.
  for (const auto& n : names) EXPECT_TRUE(n == "velsor-engine-0" || n == "velsor-engine-1") << n;

  runtime->stop();
  live = velsor::live_thread_names();
  EXPECT_EQ(std::count(live.begin(), live.end(), "velsor-engine-0"), 0);
}

TEST(Runtime, StoppingDropsParkedTasksAndTheirChannelsStayUsable) {
  auto [tx, rx] = chan::unbounded<int>();
  bool cleaned = false;
  std::optional<JoinHandle<void>> task;
  {
    auto runtime = Runtime::start("velsor-short", 1);
    ASSERT_TRUE(runtime.has_value());
    auto [ready_tx, ready_rx] = oneshot::channel<bool>();
    task = runtime->spawn(
        [](chan::Receiver<int> rx, bool* cleaned, oneshot::Sender<bool> ready) -> Task<void> {
          Cleanup cleanup{cleaned};
          ready.send(true);
          (void)co_await rx.recv();
        }(std::move(rx), &cleaned, std::move(ready_tx)));
    // Without this wait the runtime could be destroyed before the task's body had begun, and
    // `cleaned` would stay false because no `Cleanup` existed yet.
    EXPECT_TRUE(run(ready_rx.recv()).has_value());
  }
  EXPECT_TRUE(cleaned) << "the parked task was destroyed with its loop";
  // Its receiver went with it: the sender sees closed and nothing touches the dead loop.
  EXPECT_EQ(tx.try_send(1), chan::SendStatus::closed);
  // Whoever waits for the task learns that it was cancelled.
  auto joined = block_on(task->join());
  // Two layers: the outer result belongs to `block_on`, the inner one to the join, so a cancelled
  // task is an error inside a successful wait.
  ASSERT_TRUE(joined.has_value());
  ASSERT_FALSE(joined->has_value());
  EXPECT_TRUE(joined->error().is_cancelled());
}

TEST(BlockOn, WaitsForWorkThatComesFromAnotherThread) {
  auto [tx, rx] = oneshot::channel<int>();
  std::thread worker([tx = std::move(tx)]() mutable { tx.send(17); });
  auto got = block_on([](oneshot::Receiver<int>& rx) -> Task<std::expected<int, chan::RecvError>> {
    co_return co_await rx.recv();
  }(rx));
  // Joined before the assertions, since an ASSERT that returns early would destroy a joinable
  // thread and terminate the process.
  worker.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 17);

  auto failed = block_on([]() -> Task<int> {
    throw std::runtime_error("no network");
    // Never reached, but it makes the lambda a coroutine; without it the throw would happen in the
    // call itself, before `block_on` could catch it.
    co_return 0;
  }());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "no network");
}

TEST(BackgroundJob, RunsOnItsOwnNamedThread) {
  // The `velsor::oneshot` channel, not the async one, because the test thread blocks on it without
  // a loop.
  auto [tx, rx] = velsor::oneshot::channel<std::string>();
  auto job = spawn_background_job(
      "velsor-account-node",
      [tx = std::make_shared<velsor::oneshot::Sender<std::string>>(std::move(tx))]() -> Task<void> {
        // Captures live in the lambda object, not the coroutine frame, so that object must outlive
        // this suspension for `tx` to be usable afterwards.
        co_await yield();
        tx->send(velsor::current_thread_name());
      });
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(rx.recv_timeout(velsor::async::testing::kGenerous), "velsor-account-node");
  EXPECT_TRUE(job->join().has_value());
}

TEST(Runtime, StoppingWithTasksWaitingOnEachOtherAndOnChannels) {
  // Parked waits of every kind, some on tasks of the same loop, all dropped together.
  auto [tx, rx] = chan::bounded<int>(1);
  tx.try_send(0);  // full: a send waits
  auto [wtx, wrx] = watch::channel<int>(0);
  std::optional<JoinHandle<void>> outer;
  {
    auto runtime = Runtime::start("velsor-tangle", 2);
    ASSERT_TRUE(runtime.has_value());
    auto [started_tx, started_rx] = oneshot::channel<bool>();
    auto [watching_tx, watching_rx] = oneshot::channel<bool>();
    // `tx` is copied here, as `wrx` is for the watcher, so the test keeps working ends after the
    // tasks are dropped.
    auto sender =
        runtime->spawn([](chan::Sender<int> tx, oneshot::Sender<bool> started) -> Task<bool> {
          started.send(true);
          co_return co_await tx.send(1);
        }(tx, std::move(started_tx)));
    auto watcher =
        runtime->spawn([](watch::Receiver<int> rx, oneshot::Sender<bool> started) -> Task<void> {
          started.send(true);
          (void)co_await rx.changed();
        }(wrx, std::move(watching_tx)));
    outer = runtime->spawn([](JoinHandle<bool> sender, JoinHandle<void> watcher) -> Task<void> {
      (void)co_await sender.join();
      (void)co_await watcher.join();
    }(std::move(sender), std::move(watcher)));
    EXPECT_TRUE(run(started_rx.recv()).has_value());
    EXPECT_TRUE(run(watching_rx.recv()).has_value());
  }
  auto joined = block_on(outer->join());
  ASSERT_TRUE(joined.has_value());
  EXPECT_FALSE(joined->has_value());
  // The channels outlive the loop and work on.
  EXPECT_EQ(rx.try_recv(), 0);
  // Taking 0 emptied the single slot. Had the dropped send still delivered its 1, the queue would
  // be full again and this 2 would be refused.
  EXPECT_EQ(tx.try_send(2), chan::SendStatus::sent);
  wtx.send(1);
}
