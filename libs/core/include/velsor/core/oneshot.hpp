#pragma once
// A one-slot reply channel: one value, once. A sender dropped without sending closes it, so the
// waiting side learns that the answer will never come.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velsor/core/channel.hpp"

namespace velsor::oneshot {

namespace detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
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
    bool delivered = false;
    {
      std::lock_guard lock(state->mutex);
      if (!state->receiver_gone) {
        state->value.emplace(std::move(value));
        delivered = true;
      }
      state->sender_gone = true;
    }
    state->ready.notify_all();
    return delivered;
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
    }
    state_->ready.notify_all();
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

  // Waits for the value; closed when the sender went without sending.
  std::expected<T, chan::RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->value.has_value() || state_->sender_gone; });
    return take();
  }

  template <class Rep, class Period>
  std::expected<T, chan::RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_for(lock, timeout, [&] {
          return state_->value.has_value() || state_->sender_gone;
        })) {
      return std::unexpected(chan::RecvError::timeout);
    }
    return take();
  }

  std::expected<T, chan::RecvError> try_recv() {
    std::unique_lock lock(state_->mutex);
    if (!state_->value && !state_->sender_gone) return std::unexpected(chan::RecvError::empty);
    return take();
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

  std::expected<T, chan::RecvError> take() {
    if (!state_->value) return std::unexpected(chan::RecvError::closed);
    T value = std::move(*state_->value);
    state_->value.reset();
    return value;
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velsor::oneshot
