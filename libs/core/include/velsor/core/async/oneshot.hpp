#pragma once
// A one-slot reply channel whose receiver is a coroutine: one value, once. The sender is plain
// and safe from any thread (a worker thread answering a coroutine); a sender dropped without
// sending closes the channel, so the waiting side learns that the answer will never come.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velsor/core/async/common.hpp"
#include "velsor/core/async/detail/wait_list.hpp"
#include "velsor/core/channel.hpp"

namespace velsor::async::oneshot {

using velsor::chan::RecvError;

namespace detail {
template <class T>
struct State {
  std::mutex mutex;
  async::detail::WaitList changed{mutex};
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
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
      abandon();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { abandon(); }

  // False when the receiver is already gone (the value is dropped). Consumes the sender.
  bool send(T value) {
    auto state = std::move(state_);
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    state->changed.notify_all();
    if (state->receiver_gone) return false;
    state->value.emplace(std::move(value));
    return true;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}

  void abandon() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
      state_->changed.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the value; closed when the sender went without sending (or it was taken already).
  Task<std::expected<T, RecvError>> recv() {
    co_await ready();
    co_return try_recv();
  }

  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->value) {
      std::expected<T, RecvError> out(std::move(*state_->value));
      state_->value.reset();
      return out;
    }
    return std::unexpected(state_->sender_gone ? RecvError::closed : RecvError::empty);
  }

  // Returns once try_recv would not say empty. Takes nothing.
  Task<void> ready() {
    auto state = state_;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(state->mutex);
        if (state->value || state->sender_gone) co_return;
        seen = state->changed.generation();
      }
      co_await state->changed.async_wait(state, seen, asio::use_awaitable);
    }
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}

  void close() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      dropped.swap(state_->value);
    }
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velsor::async::oneshot
