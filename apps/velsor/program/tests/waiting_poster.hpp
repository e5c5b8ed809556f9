#pragma once
// The window's loop for work that posts from threads of its own: the test waits for each post
// and runs it on its own thread, as the window's thread would.
//
// Threads: post from any; run_one from the test's only.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "velsor/engine_loop/ui_poster.hpp"

namespace velsor::program::testing {

class WaitingPoster final : public engine_loop::UiPoster {
 public:
  // `bound`: how long run_one waits for a post.
  explicit WaitingPoster(std::chrono::milliseconds bound) : bound_(bound) {}

  bool post(std::move_only_function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    ready_.notify_all();
    return true;
  }
  // Runs the oldest post on the calling thread; false when none came within the bound.
  bool run_one() {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, bound_, [this] { return !posted_.empty(); })) return false;
    auto fn = std::move(posted_.front());
    posted_.pop_front();
    lock.unlock();
    fn();
    return true;
  }
  // How many posts wait to be run.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

 private:
  const std::chrono::milliseconds bound_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> posted_;
};

}  // namespace velsor::program::testing
