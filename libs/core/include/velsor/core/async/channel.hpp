#pragma once
// Multi-producer single-consumer channels for coroutines, bounded or unbounded, with the same
// rules as the blocking ones in velsor/core/channel.hpp:
// - senders are copyable and counted; the receiver sees the channel closed only once the last
//   sender is gone and the queue is drained;
// - senders see it closed as soon as the receiver is gone;
// - try_send never waits and tells full from closed; send waits for room and notices closure.
//
// Built on a mutex, a queue and parked waiters. A wait never takes an item: a receive cancelled
// by a lost select or a deadline leaves the channel exactly as it was, fully usable.
// try_send, try_recv and the senders' copies and drops are safe from any thread, so plain threads
// can feed coroutines through these channels.
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velsor/core/async/common.hpp"
#include "velsor/core/async/detail/wait_list.hpp"
#include "velsor/core/channel.hpp"

namespace velsor::async::chan {

using velsor::chan::RecvError;
using velsor::chan::SendStatus;

namespace detail {

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  async::detail::WaitList readable{mutex};  // an item arrived, or the last sender left
  async::detail::WaitList writable{mutex};  // room appeared, or the receiver left
  std::deque<T> queue;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;

  bool has_room() const { return capacity == 0 || queue.size() < capacity; }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { retain(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      auto keep = other.state_;
      release();
      state_ = std::move(keep);
      retain();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Never waits. `value` is moved from only when the status is sent.
  SendStatus try_send(T&& value) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return SendStatus::closed;
    if (!state_->has_room()) return SendStatus::full;
    state_->queue.push_back(std::move(value));
    state_->readable.notify_all();
    return SendStatus::sent;
  }
  SendStatus try_send(const T& value) {
    T copy(value);
    return try_send(std::move(copy));
  }

  // Waits for room. False when the receiver is gone (before or while waiting); the value is
  // dropped then. Cancelling the wait drops the value and sends nothing.
  Task<bool> send(T value) {
    auto state = state_;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive) co_return false;
        if (state->has_room()) {
          state->queue.push_back(std::move(value));
          state->readable.notify_all();
          co_return true;
        }
        seen = state->writable.generation();
      }
      co_await state->writable.async_wait(state, seen, asio::use_awaitable);
    }
  }

  // Returns once try_send would not say full (there is room, or the receiver is gone). Sends
  // nothing.
  Task<void> ready() {
    auto state = state_;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive || state->has_room()) co_return;
        seen = state->writable.generation();
      }
      co_await state->writable.async_wait(state, seen, asio::use_awaitable);
    }
  }

  // Returns once the receiver is gone.
  Task<void> closed() {
    auto state = state_;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive) co_return;
        seen = state->writable.generation();
      }
      co_await state->writable.async_wait(state, seen, asio::use_awaitable);
    }
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }
  std::size_t len() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }
  // 0 for an unbounded channel.
  std::size_t capacity() const { return state_->capacity; }
  bool same_channel(const Sender& other) const { return state_ == other.state_; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  void retain() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->readable.notify_all();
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
      close_receiver();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close_receiver(); }

  // Waits for an item; nullopt once every sender is gone and the queue is drained.
  Task<std::optional<T>> recv() {
    auto state = state_;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(state->mutex);
        if (auto item = take_locked()) co_return item;
        if (state->senders == 0) co_return std::nullopt;
        seen = state->readable.generation();
      }
      co_await state->readable.async_wait(state, seen, asio::use_awaitable);
    }
  }

  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (auto item = take_locked()) return std::move(*item);
    return std::unexpected(state_->senders == 0 ? RecvError::closed : RecvError::empty);
  }

  // Returns once try_recv would not say empty (an item is queued, or the channel is closed).
  // Takes nothing.
  Task<void> ready() {
    auto state = state_;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(state->mutex);
        if (!state->queue.empty() || state->senders == 0) co_return;
        seen = state->readable.generation();
      }
      co_await state->readable.async_wait(state, seen, asio::use_awaitable);
    }
  }

  std::size_t len() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }
  // Closed for the receiver: no sender left and nothing queued.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  std::optional<T> take_locked() {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->queue.front()));
    state_->queue.pop_front();
    state_->writable.notify_all();
    return item;
  }

  void close_receiver() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->writable.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel that holds at most `capacity` (≥ 1) items.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  return make_channel<T>(0);
}

}  // namespace velsor::async::chan
