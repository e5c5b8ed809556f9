#pragma once
// Multi-producer single-consumer channels for coroutines, bounded or unbounded, with the same
// rules as the blocking ones in velsor/core/channel.hpp:
// - senders are copyable and counted; the receiver sees the channel closed only once the last
//   sender is gone and the queue is drained;
// - senders see it closed as soon as the receiver is gone;
// - try_send never waits and tells full from closed; send waits for room and notices closure.
//
// Built on a mutex, a queue and parked waiters. A wait never takes an item, and recv and send take
// or put one only when they are sure to complete: one that loses a race (`||`, a deadline, a
// select's other arm) or is aborted leaves the channel exactly as it was, fully usable.
// try_send, try_recv and the senders' copies and drops are safe from any thread, so plain threads
// can feed coroutines through these channels.
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velsor/async/common.hpp"
#include "velsor/async/detail/wait_list.hpp"
#include "velsor/core/channel.hpp"
#include "velsor/core/detail/channel_core.hpp"
#include "velsor/core/detail/ends.hpp"

namespace velsor::async::chan {

using velsor::chan::RecvError;
using velsor::chan::SendStatus;

namespace detail {
template <class T>
using State = velsor::chan_detail::ChannelCore<T, async::detail::WaitList>;
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender : public velsor::chan_detail::ChannelSenderEnd<detail::State<T>> {
  using Base = velsor::chan_detail::ChannelSenderEnd<detail::State<T>>;
  using Base::state_;

 public:
  // A coroutine on any executor. Waits for room. False when the receiver is gone (before or while
  // waiting); the value is dropped then. Cancelling the wait drops the value and sends nothing.
  Task<bool> send(T value) {
    auto state = state_;
    bool sent = false;
    co_await async::detail::wait_to_take(state, state->writable, [&] {
      if (!state->send_ready()) return false;
      if (state->receiver_alive) {
        state->push_locked(std::move(value));
        sent = true;
      }
      return true;
    });
    co_return sent;
  }

  // A coroutine on any executor. Returns once try_send would not say full (there is room, or the
  // receiver is gone). Sends nothing.
  Task<void> ready() {
    auto state = state_;
    co_await async::detail::wait_until(state, state->writable, [&] { return state->send_ready(); });
  }

  // Any thread, for a select's arm: as ready(), as an operation that completes with
  // `void(error_code)` (operation_aborted when cancelled, and at times early: look again).
  auto ready_op() {
    return async::detail::ready_op(state_, state_->writable, [&] { return state_->send_ready(); });
  }

  // A coroutine on any executor. Returns once the receiver is gone.
  Task<void> closed() {
    auto state = state_;
    co_await async::detail::wait_until(
        state, state->writable, [&] { return !state->receiver_alive; });
  }

  // Any thread, for a select's arm: as closed(), as an operation that completes with
  // `void(error_code)` (operation_aborted when cancelled, and at times early: look again, as
  // every item the receiver takes wakes it).
  auto closed_op() {
    return async::detail::ready_op(
        state_, state_->writable, [&] { return !state_->receiver_alive; });
  }

  // Any thread.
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
  // The receiver's coroutine. Waits for an item; nullopt once every sender is gone and the queue
  // is drained.
  Task<std::optional<T>> recv() {
    auto state = state_;
    std::optional<T> item;
    co_await async::detail::wait_to_take(state, state->readable, [&] {
      item = state->take_locked();
      return item.has_value() || state->senders == 0;
    });
    co_return item;
  }

  // The receiver's coroutine. Returns once try_recv would not say empty (an item is queued, or
  // the channel is closed). Takes nothing.
  Task<void> ready() {
    auto state = state_;
    co_await async::detail::wait_until(state, state->readable, [&] { return state->recv_ready(); });
  }

  // The receiver's owner, for a select's arm: as ready(), as an operation that completes with
  // `void(error_code)` (operation_aborted when cancelled, and at times early: look again).
  auto ready_op() {
    return async::detail::ready_op(state_, state_->readable, [&] { return state_->recv_ready(); });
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

}  // namespace velsor::async::chan
