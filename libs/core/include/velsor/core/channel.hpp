#pragma once
// Blocking multi-producer single-consumer channels, bounded or unbounded.
//
// Senders are copyable and counted. The receiver sees the channel closed only once the last
// sender is gone *and* the queue is drained; senders see it closed as soon as the receiver is
// gone (what was queued is dropped with it). All operations are safe from any thread; none of
// them may be called from a real-time audio callback (they lock).
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velsor/core/detail/channel_core.hpp"
#include "velsor/core/detail/ends.hpp"

namespace velsor::chan {

namespace detail {
template <class T>
using State = velsor::chan_detail::ChannelCore<T, velsor::chan_detail::CondSignal>;
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender : public velsor::chan_detail::ChannelSenderEnd<detail::State<T>> {
  using Base = velsor::chan_detail::ChannelSenderEnd<detail::State<T>>;
  using Base::state_;

 public:
  using Base::try_send;

  // Any thread. Waits for room. False when the receiver is gone (before or while waiting).
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] { return state_->send_ready(); });
    if (!state_->receiver_alive) return false;
    state_->push_locked(std::move(value));
    return true;
  }

  // Any thread. As send, but gives up after `timeout`; the status is full when it gave up.
  template <class Rep, class Period>
  SendStatus send_timeout(T&& value, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    const bool ready =
        state_->writable.wait_for(lock, timeout, [&] { return state_->send_ready(); });
    if (!state_->receiver_alive) return SendStatus::closed;
    if (!ready) return SendStatus::full;
    state_->push_locked(std::move(value));
    return SendStatus::sent;
  }

  // Any thread. Whether both ends belong to the same channel.
  bool same_channel(const Sender& other) const { return state_ == other.state_; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::State<T>> state) : Base(std::move(state)) {}
};

template <class T>
class Receiver : public velsor::chan_detail::ChannelReceiverEnd<detail::State<T>> {
  using Base = velsor::chan_detail::ChannelReceiverEnd<detail::State<T>>;
  using Base::state_;

 public:
  // The receiver's owner. Waits for an item; nullopt once every sender is gone and the queue is
  // drained.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return state_->recv_ready(); });
    return state_->take_locked();
  }

  // The receiver's owner. As recv, but gives up after `timeout`; an item that came as the time
  // ran out is still taken.
  template <class Rep, class Period>
  std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, timeout, [&] { return state_->recv_ready(); });
    if (auto item = state_->take_locked()) return std::move(*item);
    return std::unexpected(state_->nothing_locked(RecvError::timeout));
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : Base(std::move(state)) {}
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

}  // namespace velsor::chan
