#pragma once
// Hand-driven waits for the account jobs: a sleep ends only once the test has moved the manual
// clock past its end. The clock is the account service's own, so profile reuse and route ages
// move with it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "velsor/account/account_jobs.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/clock.hpp"

namespace velsor::account::testing {

class HandTimers {
 public:
  explicit HandTimers(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

  // Any thread. Moves the clock and wakes every sleeper to look at it.
  void advance(std::chrono::nanoseconds by) {
    clock_->advance(by);
    ticks_.send(++tick_);
  }

  // The test's thread: waits (bounded) until `n` sleeps have begun in all.
  bool wait_for_sleeps(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_ >= n; });
  }
  std::size_t sleeps() {
    std::lock_guard lock(mutex_);
    return started_;
  }

  JobSleep sleeper() {
    return [this](std::chrono::nanoseconds delay) { return sleep(delay); };
  }

 private:
  async::Task<void> sleep(std::chrono::nanoseconds delay) {
    auto woken = ticks_.subscribe();
    const auto until = clock_->now() + delay;
    {
      std::lock_guard lock(mutex_);
      ++started_;
    }
    changed_.notify_all();
    while (clock_->now() < until) {
      auto tick = woken.changed();
      (void)co_await std::move(tick);
    }
  }

  std::shared_ptr<ManualClock> clock_;
  async::watch::Sender<std::uint64_t> ticks_ = async::watch::channel<std::uint64_t>(0).first;
  std::uint64_t tick_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t started_ = 0;
};

}  // namespace velsor::account::testing
