#pragma once
// A watch for coroutines: one current value with a version, as in velsor/core/watch.hpp. A new
// reader has seen the current version; borrow() reads without marking it seen,
// borrow_and_update() reads and marks it seen, changed() waits for a newer version. The sender is
// plain and safe from any thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "velsor/core/async/common.hpp"
#include "velsor/core/async/detail/wait_list.hpp"
#include "velsor/core/channel.hpp"

namespace velsor::async::watch {

using velsor::chan::RecvError;

namespace detail {
template <class T>
struct State {
  explicit State(T v) : value(std::move(v)) {}
  std::mutex mutex;
  async::detail::WaitList changed{mutex};
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Replaces the value and wakes every reader.
  void send(T value) {
    std::lock_guard lock(state_->mutex);
    std::swap(state_->value, value);  // the old value goes with `value`, after the lock
    ++state_->version;
    state_->changed.notify_all();
  }

  // Changes the value in place; readers are woken only when `fn` returns true.
  template <class Fn>
  bool send_if_modified(Fn&& fn) {
    std::lock_guard lock(state_->mutex);
    const bool modified = fn(state_->value);
    if (modified) {
      ++state_->version;
      state_->changed.notify_all();
    }
    return modified;
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  Receiver<T> subscribe() const;

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(U);
  explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      state_->changed.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  // A copy starts having seen what the original has seen.
  Receiver(const Receiver&) = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(const Receiver&) = default;
  Receiver& operator=(Receiver&&) noexcept = default;

  // The current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // Whether a version newer than the one seen exists; closed once the sender is gone.
  std::expected<bool, RecvError> has_changed() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->sender_alive) return std::unexpected(RecvError::closed);
    return state_->version != seen_;
  }

  // Marks a newer version seen when there is one; empty when there is none yet, closed when
  // there is none and the sender is gone.
  std::expected<void, RecvError> try_changed() {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen_) {
      seen_ = state_->version;
      return {};
    }
    return std::unexpected(state_->sender_alive ? RecvError::empty : RecvError::closed);
  }

  // Waits for a version newer than the one seen and marks it seen. Closed when the sender goes
  // before that happens.
  Task<std::expected<void, RecvError>> changed() {
    co_await ready();
    std::lock_guard lock(state_->mutex);
    if (state_->version == seen_) co_return std::unexpected(RecvError::closed);
    seen_ = state_->version;
    co_return std::expected<void, RecvError>{};
  }

  // Returns once a newer version exists or the sender is gone. Marks nothing seen.
  Task<void> ready() {
    auto state = state_;
    for (;;) {
      std::uint64_t wait_from = 0;
      {
        std::lock_guard lock(state->mutex);
        if (state->version != seen_ || !state->sender_alive) co_return;
        wait_from = state->changed.generation();
      }
      co_await state->changed.async_wait(state, wait_from, asio::use_awaitable);
    }
  }

 private:
  friend class Sender<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(U);
  Receiver(std::shared_ptr<detail::State<T>> s, std::uint64_t seen)
      : state_(std::move(s)), seen_(seen) {}

  std::shared_ptr<detail::State<T>> state_;
  std::uint64_t seen_;
};

template <class T>
Receiver<T> Sender<T>::subscribe() const {
  std::lock_guard lock(state_->mutex);
  return Receiver<T>(state_, state_->version);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto state = std::make_shared<detail::State<T>>(std::move(initial));
  return {Sender<T>(state), Receiver<T>(state, 0)};
}

}  // namespace velsor::async::watch
