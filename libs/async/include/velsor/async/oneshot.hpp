#pragma once
// A one-slot reply channel whose receiver is a coroutine: one value, once. The sender is plain
// and safe from any thread (a worker thread answering a coroutine); a sender dropped without
// sending closes the channel, so the waiting side learns that the answer will never come.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velsor/async/common.hpp"
#include "velsor/async/detail/wait_list.hpp"
#include "velsor/core/channel.hpp"
#include "velsor/core/detail/ends.hpp"
#include "velsor/core/detail/oneshot_core.hpp"

namespace velsor::async::oneshot {

using velsor::chan::RecvError;

namespace detail {
template <class T>
using State = velsor::chan_detail::OneshotCore<T, async::detail::WaitList>;
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender : public velsor::chan_detail::OneshotSenderEnd<detail::State<T>> {
  using Base = velsor::chan_detail::OneshotSenderEnd<detail::State<T>>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::State<T>> s) : Base(std::move(s)) {}
};

template <class T>
class Receiver : public velsor::chan_detail::OneshotReceiverEnd<detail::State<T>> {
  using Base = velsor::chan_detail::OneshotReceiverEnd<detail::State<T>>;
  using Base::state_;

 public:
  // The receiver's coroutine. Waits for the value; closed when the sender went without sending
  // (or it was taken already).
  // Takes the value only when sure to complete: a receive that loses a race leaves it there.
  Task<std::expected<T, RecvError>> recv() {
    auto state = state_;
    std::optional<std::expected<T, RecvError>> out;
    co_await async::detail::wait_to_take(state, state->changed, [&] {
      if (!state->ready_locked()) return false;
      out.emplace(state->take_locked());
      return true;
    });
    co_return std::move(*out);
  }

  // The receiver's coroutine. Returns once try_recv would not say empty. Takes nothing.
  Task<void> ready() {
    auto state = state_;
    co_await async::detail::wait_until(
        state, state->changed, [&] { return state->ready_locked(); });
  }

  // The receiver's owner, for a select's arm: as ready(), as an operation that completes with
  // `void(error_code)` (operation_aborted when cancelled, and at times early: look again).
  auto ready_op() {
    return async::detail::ready_op(state_, state_->changed, [&] { return state_->ready_locked(); });
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : Base(std::move(s)) {}
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velsor::async::oneshot
