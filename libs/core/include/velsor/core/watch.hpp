#pragma once
// A watch: one current value with a version. Readers see the latest value, never a queue of
// them. A new reader has seen the current version; borrow() reads without marking it seen,
// borrow_and_update() reads and marks it seen.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "velsor/core/channel.hpp"
#include "velsor/core/detail/ends.hpp"
#include "velsor/core/detail/watch_core.hpp"

namespace velsor::watch {

namespace detail {
template <class T>
using State = velsor::chan_detail::WatchCore<T, velsor::chan_detail::CondSignal>;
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
  // The reader's owner. Waits for a version newer than the one seen and marks it seen. Closed
  // when the sender goes before that happens.
  std::expected<void, chan::RecvError> changed() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->ready_locked(seen_); });
    return state_->mark_seen_locked(seen_, chan::RecvError::closed);
  }

  // The reader's owner. As changed, but gives up after `timeout`.
  template <class Rep, class Period>
  std::expected<void, chan::RecvError> changed_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return state_->ready_locked(seen_); });
    return state_->mark_seen_locked(seen_, chan::RecvError::timeout);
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

}  // namespace velsor::watch
