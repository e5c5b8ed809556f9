#pragma once
// Park and unpark: a worker sleeps in park() until another thread unparks it. The wake-up is a
// token: an unpark that comes before the park makes the next park return at once, so no wake-up
// is lost between a worker's check and its sleep.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velsor {

class Parker {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool token = false;  // one pending wake-up at most: unparks before a park coalesce
  };

 public:
  class Unparker {
   public:
    // Any thread.
    void unpark() const {
      {
        std::lock_guard lock(state_->mutex);
        state_->token = true;
      }
      state_->cv.notify_one();
    }

   private:
    friend class Parker;
    explicit Unparker(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  Parker() : state_(std::make_shared<State>()) {}

  // The parked thread: the one that owns this Parker.
  void park() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->token; });
    state_->token = false;  // the wake-up is used up
  }

  // The parked thread. True when woken by an unpark, false on time-out.
  template <class Rep, class Period>
  bool park_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    const bool woken = state_->cv.wait_for(lock, timeout, [&] { return state_->token; });
    state_->token = false;
    return woken;
  }

  // Any thread.
  Unparker unparker() const { return Unparker(state_); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velsor
