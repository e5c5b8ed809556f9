#pragma once
// The state a watch's ends share, whichever way readers are woken: one value and its version.
// `Signal` is built on the state's mutex and offers notify_all, called with the mutex held.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "velsor/core/detail/channel_core.hpp"
#include "velsor/core/detail/ends.hpp"

namespace velsor::chan_detail {

template <class T, class Signal>
struct WatchCore {
  using value_type = T;
  explicit WatchCore(T v) : value(std::move(v)) {}

  std::mutex mutex;
  Signal changed{mutex};  // a new version, or the sender went
  T value;
  // Grows by one with every change readers are told of, so a reader that has seen `version` is
  // up to date; a reader's seen version is never above it.
  std::uint64_t version = 0;
  bool sender_alive = true;  // once false it stays false: the value changes no more

  // With the mutex held, from any thread.
  // A reader that has seen `seen` need not wait: there is newer, or there never will be.
  bool ready_locked(std::uint64_t seen) const { return version != seen || !sender_alive; }
  // Marks a version newer than `seen` seen; without one, closed once the sender is gone, else
  // `otherwise`.
  std::expected<void, chan::RecvError> mark_seen_locked(std::uint64_t& seen,
                                                        chan::RecvError otherwise) const {
    if (version != seen) {
      seen = version;
      return {};
    }
    return std::unexpected(sender_alive ? otherwise : chan::RecvError::closed);
  }

  // These take the mutex; any thread.
  // Puts `next` in place; the old value comes back in `next`, to go after the lock.
  void replace(T& next) {
    std::lock_guard lock(mutex);
    std::swap(value, next);
    ++version;  // one step per change, so every reader that saw the old one looks again
    changed.notify_all();
  }
  // Changes the value in place; readers are woken only when `fn` returns true.
  template <class Fn>
  bool modify(Fn& fn) {
    std::lock_guard lock(mutex);
    const bool modified = fn(value);
    if (modified) {
      ++version;  // only changes readers are told of count
      changed.notify_all();
    }
    return modified;
  }
  T get() {
    std::lock_guard lock(mutex);
    return value;
  }
  T get_and_mark(std::uint64_t& seen) {
    std::lock_guard lock(mutex);
    seen = version;
    return value;
  }
  std::uint64_t current_version() {
    std::lock_guard lock(mutex);
    return version;
  }
  // Whether a version newer than `seen` exists; closed once the sender is gone.
  std::expected<bool, chan::RecvError> has_changed(std::uint64_t seen) {
    std::lock_guard lock(mutex);
    if (!sender_alive) return std::unexpected(chan::RecvError::closed);
    return version != seen;
  }
  void close_sender() {
    std::lock_guard lock(mutex);
    sender_alive = false;
    changed.notify_all();
  }
};

// What both families' senders do alike: the sender is plain and safe from any thread.
template <class Core>
class WatchSenderEnd : public UniqueEnd<Core, &Core::close_sender> {
  using T = typename Core::value_type;

 public:
  // Any thread. Replaces the value and wakes every reader.
  void send(T value) { this->state_->replace(value); }

  // Any thread. Changes the value in place (`fn` runs under the watch's lock); readers are woken
  // only when `fn` returns true.
  template <class Fn>
  bool send_if_modified(Fn&& fn) {
    return this->state_->modify(fn);
  }

  // Any thread.
  T borrow() const { return this->state_->get(); }

 protected:
  using UniqueEnd<Core, &Core::close_sender>::UniqueEnd;
};

// What both families' readers do alike; the families add the waits. A copy starts having seen
// what the original has seen. A reader keeps its own seen version: it is called from the thread
// (or coroutine) that owns it; other threads get a copy.
template <class Core>
class WatchReaderEnd {
  using T = typename Core::value_type;

 public:
  // The reader's owner. The current value; does not mark it seen.
  T borrow() const { return state_->get(); }

  // The reader's owner. The current value, marked seen.
  T borrow_and_update() { return state_->get_and_mark(seen_); }

  // The reader's owner. Whether a version newer than the one seen exists; closed once the sender
  // is gone.
  std::expected<bool, chan::RecvError> has_changed() const { return state_->has_changed(seen_); }

 protected:
  WatchReaderEnd(std::shared_ptr<Core> s, std::uint64_t seen) : state_(std::move(s)), seen_(seen) {}

  std::shared_ptr<Core> state_;
  std::uint64_t seen_;
};

}  // namespace velsor::chan_detail
