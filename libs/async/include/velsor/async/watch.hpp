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

#include "velsor/async/common.hpp"
#include "velsor/async/detail/wait_list.hpp"
#include "velsor/core/channel.hpp"
#include "velsor/core/detail/ends.hpp"
#include "velsor/core/detail/watch_core.hpp"

namespace velsor::async::watch {

using velsor::chan::RecvError;

namespace detail {
template <class T>
using State = velsor::chan_detail::WatchCore<T, async::detail::WaitList>;
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender : public velsor::chan_detail::WatchSenderEnd<detail::State<T>> {
  using Base = velsor::chan_detail::WatchSenderEnd<detail::State<T>>;

 public:
  // Any thread. A new reader that has seen the current version.
  Receiver<T> subscribe() const {
    return Receiver<T>(this->state_, this->state_->current_version());
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(U);
  explicit Sender(std::shared_ptr<detail::State<T>> s) : Base(std::move(s)) {}
};

template <class T>
class Receiver : public velsor::chan_detail::WatchReaderEnd<detail::State<T>> {
  using Base = velsor::chan_detail::WatchReaderEnd<detail::State<T>>;
  using Base::seen_;
  using Base::state_;

 public:
  // The reader's owner. Marks a newer version seen when there is one; empty when there is none
  // yet, closed when there is none and the sender is gone.
  std::expected<void, RecvError> try_changed() {
    std::lock_guard lock(state_->mutex);
    return state_->mark_seen_locked(seen_, RecvError::empty);
  }

  // The reader's coroutine. Waits for a version newer than the one seen and marks it seen. Closed
  // when the sender goes before that happens. Marks only when sure to complete: a wait that loses a
  // race leaves the new version unseen.
  Task<std::expected<void, RecvError>> changed() {
    auto state = state_;
    std::expected<void, RecvError> out;
    co_await async::detail::wait_to_take(state, state->changed, [&] {
      if (!state->ready_locked(seen_)) return false;
      out = state->mark_seen_locked(seen_, RecvError::closed);
      return true;
    });
    co_return out;
  }

  // The reader's coroutine. Returns once a newer version exists or the sender is gone. Marks
  // nothing seen.
  Task<void> ready() {
    auto state = state_;
    co_await async::detail::wait_until(
        state, state->changed, [&] { return state->ready_locked(seen_); });
  }

  // The reader's owner, for a select's arm: as ready(), as an operation that completes with
  // `void(error_code)` (operation_aborted when cancelled, and at times early: look again).
  auto ready_op() {
    return async::detail::ready_op(
        state_, state_->changed, [&] { return state_->ready_locked(seen_); });
  }

 private:
  friend class Sender<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(U);
  Receiver(std::shared_ptr<detail::State<T>> s, std::uint64_t seen) : Base(std::move(s), seen) {}
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto state = std::make_shared<detail::State<T>>(std::move(initial));
  return {Sender<T>(state), Receiver<T>(state, 0)};
}

}  // namespace velsor::async::watch
