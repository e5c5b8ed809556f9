#include "velsor/engine_loop/runtime_threads.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "velsor/async/runtime.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::engine_loop {
namespace {

using velsor::test::kGenerous;

TEST(RunJoinedTest, ReturnsTheJobsResultFromItsNamedThread) {
  std::string seen_name;
  auto result = run_joined<int>("velsor-account-node", [&seen_name]() -> async::Task<int> {
    seen_name = current_thread_name();
    co_await async::yield();
    co_return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(seen_name, "velsor-account-node");
}

TEST(RunJoinedTest, AbnormalEndGivesNothing) {
  auto result = run_joined<int>("velsor-account-node", []() -> async::Task<int> {
    co_await async::yield();
    throw std::runtime_error("bootstrap broke");
  });
  EXPECT_FALSE(result);
}

TEST(RunJoinedTest, LeftoverTasksGetOnlyTheirGrace) {
  // The job leaves a task behind that would run for a long time: the thread still ends.
  auto result = run_joined<int>(
      "velsor-account-node",
      []() -> async::Task<int> {
        auto executor = co_await boost::asio::this_coro::executor;
        (void)async::spawn(executor, async::sleep_for(std::chrono::hours(1)));
        co_return 1;
      },
      std::chrono::milliseconds(10));
  EXPECT_EQ(result, 1);
}

TEST(RuntimeWorkerTest, RunsTheJobOrReportsTheRuntimeFailure) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto handle = spawn_runtime_worker(
      "velsor-voice-create",
      [ran]() -> async::Task<void> {
        ran->store(true);
        co_return;
      },
      [](std::string) { ADD_FAILURE() << "the runtime was built"; });
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->join());
  EXPECT_TRUE(ran->load());

  // A runtime that cannot be built (failing before the job's first step): the job never runs,
  // the failure path gets the text.
  auto failure = std::make_shared<std::string>();
  handle = spawn_runtime_worker(
      "velsor-voice-create",
      []() -> async::Task<void> { throw std::runtime_error("epoll_create1: too many open files"); },
      [failure](std::string text) { *failure = std::move(text); });
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->join());
  EXPECT_EQ(*failure, "epoll_create1: too many open files");
}

TEST(VenueAccountRefreshTest, DefersTransientFailuresAndEndsOnStopOrALostSignIn) {
  log::LogCapture lines;
  auto [stop_tx, stop_rx] = async::watch::channel(false);
  int refreshes = 0;
  std::function<async::Task<RefreshOutcome>()> refresh =
      [&refreshes, &stop_tx]() -> async::Task<RefreshOutcome> {
    ++refreshes;
    if (refreshes == 3) stop_tx.send(true);  // the venue run ends meanwhile
    co_return refreshes == 1 ? RefreshOutcome::Transient : RefreshOutcome::Done;
  };
  auto ended = async::block_on(
      venue_account_refresh(stop_rx, std::move(refresh), std::chrono::milliseconds(1)));
  EXPECT_TRUE(ended);
  EXPECT_EQ(refreshes, 3);
  EXPECT_EQ(lines.texts_starting_with("VELSOR_ACCOUNT_CHECK"),
            std::vector<std::string>{"VELSOR_ACCOUNT_CHECK outcome=deferred scope=venue"});

  // A lost sign-in ends the refresh while nobody stopped it.
  auto [kept_tx, kept_rx] = async::watch::channel(false);
  refreshes = 0;
  std::function<async::Task<RefreshOutcome>()> lost =
      [&refreshes]() -> async::Task<RefreshOutcome> {
    ++refreshes;
    co_return RefreshOutcome::SignInLost;
  };
  EXPECT_TRUE(async::block_on(
      venue_account_refresh(kept_rx, std::move(lost), std::chrono::milliseconds(1))));
  EXPECT_EQ(refreshes, 1);
}

// A stop, or its sender going, ends the refresh at once also while a read hangs: the read is
// abandoned. (That a stop ends its wait between reads, the venue controller's tests show.)
TEST(VenueAccountRefreshTest, AStopOrItsSenderGoingEndsAReadUnderWay) {
  for (const bool sender_gone : {false, true}) {
    SCOPED_TRACE(sender_gone);
    auto [stop_tx, stop_rx] = async::watch::channel(false);
    std::optional<async::watch::Sender<bool>> stop(std::move(stop_tx));
    auto reading = std::make_shared<std::atomic<bool>>(false);
    std::function<async::Task<RefreshOutcome>()> hangs =
        [reading]() -> async::Task<RefreshOutcome> {
      reading->store(true);
      co_await async::sleep_for(std::chrono::hours(1));
      co_return RefreshOutcome::Done;
    };
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread check([hangs, ended, stop_rx = std::move(stop_rx)]() mutable {
      (void)async::block_on(
          venue_account_refresh(std::move(stop_rx), hangs, std::chrono::milliseconds(1)));
      ended->store(true);
    });
    ASSERT_TRUE(velsor::test::wait_until([&] { return reading->load(); }, kGenerous));
    if (sender_gone) {
      stop.reset();
    } else {
      stop->send(true);
    }
    EXPECT_TRUE(velsor::test::wait_until([&] { return ended->load(); }, kGenerous));
    // A check that did not end has failed already: it is not waited for.
    if (ended->load()) {
      check.join();
    } else {
      check.detach();
    }
  }
}

}  // namespace
}  // namespace velsor::engine_loop
