#pragma once
// A one-slot reply channel: one value, once. A sender dropped without sending closes it, so the
// waiting side learns that the answer will never come.
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "velsor/core/channel.hpp"
#include "velsor/core/detail/ends.hpp"
#include "velsor/core/detail/oneshot_core.hpp"

namespace velsor::oneshot {

namespace detail {
template <class T>
using State = velsor::chan_detail::OneshotCore<T, velsor::chan_detail::CondSignal>;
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
  // The receiver's owner. Waits for the value; closed when the sender went without sending.
  std::expected<T, chan::RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->ready_locked(); });
    return state_->take_locked();
  }

  // The receiver's owner. As recv, but gives up after `timeout`.
  template <class Rep, class Period>
  std::expected<T, chan::RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, timeout, [&] { return state_->ready_locked(); })) {
      return std::unexpected(chan::RecvError::timeout);
    }
    return state_->take_locked();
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

}  // namespace velsor::oneshot
