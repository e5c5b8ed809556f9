#pragma once
// The state a one-slot reply channel's two ends share, whichever way the receiver is woken.
// `Signal` is built on the state's mutex and offers notify_all, called with the mutex held.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velsor/core/detail/channel_core.hpp"
#include "velsor/core/detail/ends.hpp"

namespace velsor::chan_detail {

template <class T, class Signal>
struct OneshotCore {
  using value_type = T;
  std::mutex mutex;
  Signal changed{mutex};       // the value came, or the sender went
  std::optional<T> value;      // set at most once, by deliver
  bool sender_gone = false;    // once true it stays true: nothing is delivered after it
  bool receiver_gone = false;  // once true it stays true: a value delivered after it is dropped

  // With the mutex held, from any thread.
  // The receiver need not wait: the value is here, or it never will be.
  bool ready_locked() const { return value.has_value() || sender_gone; }
  // The value if it is here; closed when the sender went without it (or it was taken already).
  std::expected<T, chan::RecvError> take_locked() {
    if (value) {
      std::expected<T, chan::RecvError> out(std::move(*value));
      value.reset();
      return out;
    }
    return std::unexpected(sender_gone ? chan::RecvError::closed : chan::RecvError::empty);
  }

  // These take the mutex; any thread.
  // The sender's one send: false (and `item` untouched) when the receiver is already gone.
  bool deliver(T&& item) {
    std::lock_guard lock(mutex);
    sender_gone = true;
    changed.notify_all();
    if (receiver_gone) return false;
    value.emplace(std::move(item));
    return true;
  }
  void abandon() {
    std::lock_guard lock(mutex);
    sender_gone = true;
    changed.notify_all();
  }
  void close_receiver() {
    std::optional<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex);
    receiver_gone = true;
    dropped.swap(value);
  }
  bool closed_for_sender() {
    std::lock_guard lock(mutex);
    return receiver_gone;
  }
};

// The sender of either family: plain, safe from any thread; dropped unsent, it closes the channel.
template <class Core>
class OneshotSenderEnd : public UniqueEnd<Core, &Core::abandon> {
 public:
  // Any thread. False when the receiver is already gone (the value is dropped). Consumes the
  // sender.
  bool send(typename Core::value_type value) {
    auto state = std::move(this->state_);
    if (!state) return false;
    return state->deliver(std::move(value));
  }

  // Any thread.
  bool is_closed() const { return !this->state_ || this->state_->closed_for_sender(); }

 protected:
  using UniqueEnd<Core, &Core::abandon>::UniqueEnd;
};

// What both families' receivers do alike; the families add the waits.
template <class Core>
class OneshotReceiverEnd : public UniqueEnd<Core, &Core::close_receiver> {
 public:
  // The receiver's owner. Never waits.
  std::expected<typename Core::value_type, chan::RecvError> try_recv() {
    std::lock_guard lock(this->state_->mutex);
    return this->state_->take_locked();
  }

 protected:
  using UniqueEnd<Core, &Core::close_receiver>::UniqueEnd;
};

}  // namespace velsor::chan_detail
