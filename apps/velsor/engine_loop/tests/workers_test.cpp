/*
 * Tests worker threads through real threads: role workers whose spawner waits for a first report,
 * and a catalog worker that builds a record in steps and sends it over a channel. Gates shared
 * with the worker bodies hold a thread at a chosen point, so that each test fixes the order of
 * events instead of sleeping. Waits made here for another thread are bounded, and a test opens its
 * gate before it joins or expects a result that depends on it.
 */
#include "velsor/engine_loop/workers.hpp"

#include <gtest/gtest.h>
#include "velsor/test/wait.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velsor::app {
namespace {

using velsor::test::kGenerous;

// A latch the test opens; waits are bounded so that a broken worker cannot hang the suite.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Gives false only when the limit passes with the gate still shut. `open_` is never reset, so a
  // wait that begins after open() returns true at once.
  bool wait(std::chrono::seconds limit = kGenerous) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

bool thread_alive(std::string_view name) {
  const auto names = live_thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ReadyWorkerTest, ReturnsOnceTheWorkerReportsItsFirstState) {
  auto gate = std::make_shared<Gate>();
  auto handle = spawn_ready_worker(kOutputFollowRole, [gate](ReadySignal& ready) {
    EXPECT_TRUE(ready.report());
    EXPECT_FALSE(ready.report()) << "reported once only";
    // Keeps the thread alive after its report; otherwise it could end before the test looks for
    // its name among the live threads.
    gate->wait();
  });
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(handle->name(), "velsor-output-follow");
  EXPECT_TRUE(thread_alive("velsor-output-follow"));
  gate->open();
  EXPECT_TRUE(handle->join());
}

TEST(ReadyWorkerTest, WorkerThatEndsBeforeReadyGivesTheRolesText) {
  for (const auto* role : {&kMeetingBusFollowRole, &kSourceControlRole}) {
    // The body returns without calling report(), so the spawner gets the role's `exited` text
    // instead of a handle.
    auto handle = spawn_ready_worker(*role, [](ReadySignal&) {});
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), role->exited);
  }
  EXPECT_EQ(kMeetingBusFollowRole.exited, "meeting bus monitor exited during initialization");
}

TEST(ReadyWorkerTest, WorkerStuckBeforeReadyDoesNotHoldStartUp) {
  auto gate = std::make_shared<Gate>();
  // Shared, not captured by reference: the spawn gives no handle to join, so the worker may still
  // run when the test returns early.
  auto late_report = std::make_shared<std::optional<bool>>();
  auto done = std::make_shared<Gate>();
  auto handle = spawn_ready_worker(
      kMicrophoneFollowRole,
      [gate, late_report, done](ReadySignal& ready) {
        // A device open that hangs until the test lets it go (or, were the spawner to wait
        // without a limit, until the generous bound).
        gate->wait();
        *late_report = ready.report();
        done->open();
      },
      std::chrono::milliseconds(50));
  ASSERT_FALSE(handle);
  // The sentence is the same whatever limit is passed: this call waits 50 ms, yet the text says 15
  // s.
  EXPECT_EQ(handle.error(), "microphone monitor did not start within 15 s");
  gate->open();
  // Must precede the read of `late_report`: the worker writes it before opening `done`, and the
  // gate's mutex makes that write visible here.
  ASSERT_TRUE(done->wait());
  ASSERT_TRUE(late_report->has_value());
  EXPECT_FALSE(**late_report) << "a late worker learns that nobody waits for it";
}

struct Catalog {
  std::vector<std::string> parts;
};

// The steps of a test may hold a reference to the fixture, so the counter and the gate are
// declared before the worker: members are destroyed in reverse order, the worker first.
struct CatalogFixture {
  std::atomic<int> builds{0};
  Gate hold_first_build;
  std::optional<CatalogWorker<Catalog>> worker;
  std::optional<chan::Receiver<CatalogDelivery<Catalog>>> results;

  void start(std::vector<CatalogStep<Catalog>> steps) {
    auto [tx, rx] = chan::unbounded<CatalogDelivery<Catalog>>();
    results.emplace(std::move(rx));
    auto started = CatalogWorker<Catalog>::start(std::move(steps), std::move(tx));
    ASSERT_TRUE(started) << started.error();
    worker.emplace(std::move(*started));
  }
};

TEST(CatalogWorkerTest, OnlyTheLatestRequestIsDelivered) {
  CatalogFixture f;
  f.start({
      [&f](Catalog& c) -> Result<void> {
        // fetch_add gives the count before the addition: 0 for the first build, which waits, and 1
        // for the second, which runs straight through.
        if (f.builds.fetch_add(1) == 0) f.hold_first_build.wait();
        c.parts.push_back("cables");
        return {};
      },
      [](Catalog& c) -> Result<void> {
        c.parts.push_back("outputs");
        return {};
      },
  });
  ASSERT_EQ(f.worker->request().value(), 1U);
  // The second request must come after the first build has begun; if both came earlier, one build
  // could serve them and the count of 2 below would not hold.
  const auto until = std::chrono::steady_clock::now() + kGenerous;
  while (f.builds == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(f.worker->request().value(), 2U);  // while the first build runs
  f.hold_first_build.open();
  auto delivered = f.results->recv_timeout(kGenerous);
  ASSERT_TRUE(delivered);
  ASSERT_TRUE(*delivered);
  EXPECT_EQ((*delivered)->parts, (std::vector<std::string>{"cables", "outputs"}));
  EXPECT_EQ(f.builds, 2) << "two requests cost at most two builds";
  EXPECT_FALSE(f.results->try_recv()) << "the stale build is not delivered";
}

TEST(CatalogWorkerTest, FailedStepDeliversItsTextAndNoPartialRecord) {
  CatalogFixture f;
  bool later_step_ran = false;
  f.start({
      [](Catalog&) -> Result<void> { return fail("audio host listing failed: exit 3"); },
      [&later_step_ran](Catalog&) -> Result<void> {
        later_step_ran = true;
        return {};
      },
  });
  ASSERT_TRUE(f.worker->request());
  auto delivered = f.results->recv_timeout(kGenerous);
  ASSERT_TRUE(delivered);
  // Two layers: the receive succeeded, while the delivery it brought holds the failed step's
  // error.
  ASSERT_FALSE(*delivered);
  EXPECT_EQ(delivered->error(), "audio host listing failed: exit 3");
  EXPECT_FALSE(later_step_ran);
}

TEST(CatalogWorkerTest, RequestToAWorkerThatIsGoneIsRefused) {
  CatalogFixture f;
  f.start({});
  f.results.reset();  // the window's receiver is gone: the next delivery ends the worker
  ASSERT_TRUE(f.worker->request());
  const auto until = std::chrono::steady_clock::now() + kGenerous;
  // The request is accepted while the worker still lives; it ends later on its own thread, so the
  // test polls before asking again.
  while (!f.worker->is_finished() && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(f.worker->is_finished());
  auto refused = f.worker->request();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "audio catalog worker closed");
}

}  // namespace
}  // namespace velsor::app
