#pragma once
// The UI thread's queue for tests of code that posts to the window: posted calls wait until the
// test (the UI thread) drains them; a poster whose loop has ended refuses.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "velsor/engine_loop/ui_poster.hpp"

namespace velsor::engine_loop::testing {

class FakeUi : public UiPoster {
 public:
  static constexpr auto kDrainBound = std::chrono::seconds(20);

  bool post(std::move_only_function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(fn));
    changed_.notify_all();
    return true;
  }
  // Runs posted calls until `n` have run or the bound passes.
  int drain(int n) {
    int ran = 0;
    const auto until = std::chrono::steady_clock::now() + kDrainBound;
    while (ran < n) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, until, [&] { return !queue_.empty(); })) break;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      ++ran;
    }
    return ran;
  }
  void end_loop() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::move_only_function<void()>> queue_;
  bool ended_ = false;
};

}  // namespace velsor::engine_loop::testing
