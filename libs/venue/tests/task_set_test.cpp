// The venue run's task set: a wait for the next end wakes when a task ends, long before its
// limit; ended tasks are let go, a panic is told; aborting ends those still running.
#include "velsor/venue/task_set.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "velsor/async/oneshot.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/time.hpp"

#include <boost/asio/this_coro.hpp>

namespace velsor::venue {
namespace {

using namespace std::chrono_literals;

// Far beyond any test's run: a wait that returns did not wait for it.
constexpr auto kNeverReached = 1h;

// Takes the receiver by value so that the coroutine frame owns it for as long as the task waits.
async::Task<void> until(async::oneshot::Receiver<bool> go) {
  auto waiting = go.recv();
  (void)co_await std::move(waiting);
}

async::Task<void> throwing() {
  // Puts an await before the throw, so the exception does not come from the coroutine's very first
  // step.
  auto pause = async::sleep_for(0ms);
  co_await std::move(pause);
  throw std::runtime_error("worker broke");
}

TEST(VenueTaskSet, TheNextEndWakesTheWaitLongBeforeItsLimit) {
  auto body = []() -> async::Task<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    TaskSet tasks;
    auto [first_go, first] = async::oneshot::channel<bool>();
    auto [second_go, second] = async::oneshot::channel<bool>();
    tasks.spawn(async::unstranded(executor), until(std::move(first)));
    tasks.spawn(async::unstranded(executor), until(std::move(second)));
    // With both tasks still waiting, reaping must return without a panic text and remove nothing.
    auto reaping = tasks.reap_finished();
    const auto none = co_await std::move(reaping);
    EXPECT_FALSE(none);
    EXPECT_FALSE(tasks.empty());

    (void)first_go.send(true);
    const auto before = std::chrono::steady_clock::now();
    auto waiting = tasks.next_end(kNeverReached);
    co_await std::move(waiting);
    // next_end() gives no result to tell an end from the limit, so the elapsed time decides: under
    // 30 minutes cannot be the limit of one hour.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(30));
    auto reaped = tasks.reap_finished();
    const auto still_none = co_await std::move(reaped);
    // An empty result means no panic, not that nothing was reaped: the first task ended cleanly.
    EXPECT_FALSE(still_none);
    EXPECT_FALSE(tasks.empty());  // the second still runs

    (void)second_go.send(true);
    // The first end has been reaped, so this wait is for the second task.
    auto waiting_again = tasks.next_end(kNeverReached);
    co_await std::move(waiting_again);
    auto reaped_again = tasks.reap_finished();
    const auto no_panic = co_await std::move(reaped_again);
    EXPECT_FALSE(no_panic);
    EXPECT_TRUE(tasks.empty());
  };
  ASSERT_TRUE(async::block_on(body()));
}

TEST(VenueTaskSet, APanicIsToldAndAbortingEndsTheRest) {
  auto body = []() -> async::Task<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    TaskSet tasks;
    // The sender is kept but never used, so no value arrives and this task is still running when
    // abort_all() is called.
    auto [never_go, never] = async::oneshot::channel<bool>();
    tasks.spawn(async::unstranded(executor), until(std::move(never)));
    tasks.spawn(async::unstranded(executor), throwing());
    // The other task cannot end by itself, so the end that wakes this wait is the throwing one's.
    auto waiting = tasks.next_end(kNeverReached);
    co_await std::move(waiting);
    auto reaping = tasks.reap_finished();
    const auto panic = co_await std::move(reaping);
    // Looks for the exception's text inside the message, which may hold more than that; value_or
    // keeps the failure output valid when there is no panic.
    EXPECT_TRUE(panic && panic->find("worker broke") != std::string::npos) << panic.value_or("");
    // Reaping took out the failed task alone; the waiting one is left for abort_all().
    EXPECT_FALSE(tasks.empty());
    auto aborting = tasks.abort_all();
    co_await std::move(aborting);
    EXPECT_TRUE(tasks.empty());
    (void)never_go;
  };
  ASSERT_TRUE(async::block_on(body()));
}

}  // namespace
}  // namespace velsor::venue
