#pragma once
// A one-holder lock for coroutines: a waiting task is suspended, not its thread. Taking and
// releasing are safe from any thread and any event loop. A cancelled wait takes nothing.
#include <memory>
#include <mutex>

#include "velsor/async/common.hpp"
#include "velsor/async/detail/wait_list.hpp"

namespace velsor::account {

class AsyncLock {
  struct State {
    std::mutex mutex;
    async::detail::WaitList released{mutex};
    bool held = false;  // invariant: true exactly while one Holder of this lock is alive
  };

 public:
  // Releases the lock when it goes.
  class Holder {
   public:
    Holder(Holder&& other) noexcept : state_(std::move(other.state_)) {}
    Holder& operator=(Holder&&) = delete;
    Holder(const Holder&) = delete;
    ~Holder() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->held = false;
      state_->released.notify_all();
    }

   private:
    friend class AsyncLock;
    explicit Holder(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncLock() : state_(std::make_shared<State>()) {}

  // Waits until the lock is free and takes it.
  async::Task<Holder> lock() const {
    auto state = state_;
    co_await async::detail::wait_until(state, state->released, [&] {
      if (state->held) return false;
      state->held = true;
      return true;
    });
    co_return Holder(state);
  }

  bool is_held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velsor::account
