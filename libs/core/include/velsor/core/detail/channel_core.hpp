#pragma once
// The state one channel's ends share, whichever way their waiters are woken. `Signal` is built on
// the state's mutex and offers notify_one / notify_all, called with the mutex held.
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velsor/core/detail/ends.hpp"

namespace velsor::chan {

enum class SendStatus { sent, full, closed };
enum class RecvError { empty, timeout, closed };

}  // namespace velsor::chan

namespace velsor::chan_detail {

template <class T, class Signal>
struct ChannelCore {
  using value_type = T;
  explicit ChannelCore(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  Signal readable{mutex};  // an item arrived, or the last sender left
  Signal writable{mutex};  // room appeared, or the receiver left
  std::deque<T> queue;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;     // live sender ends; once 0 it stays 0 (copies come from live ones)
  bool receiver_alive = true;  // once false it stays false, and the queue stays empty

  // With the mutex held, from any thread.
  bool has_room() const { return capacity == 0 || queue.size() < capacity; }
  // A sender need not wait: there is room, or nobody will read.
  bool send_ready() const { return !receiver_alive || has_room(); }
  // The receiver need not wait: an item is queued, or none will come.
  bool recv_ready() const { return !queue.empty() || senders == 0; }

  // Call only when has_room(): a bounded queue never holds more than `capacity` items.
  void push_locked(T&& value) {
    queue.push_back(std::move(value));
    readable.notify_one();
  }
  // `value` is moved from only when the status is sent.
  chan::SendStatus try_push_locked(T&& value) {
    if (!receiver_alive) return chan::SendStatus::closed;
    if (!has_room()) return chan::SendStatus::full;
    push_locked(std::move(value));
    return chan::SendStatus::sent;
  }
  std::optional<T> take_locked() {
    if (queue.empty()) return std::nullopt;
    std::optional<T> item(std::move(queue.front()));
    queue.pop_front();
    writable.notify_one();
    return item;
  }
  // Why nothing could be taken: closed once every sender is gone, else `otherwise`.
  chan::RecvError nothing_locked(chan::RecvError otherwise) const {
    return senders == 0 ? chan::RecvError::closed : otherwise;
  }

  // These take the mutex; any thread.
  void retain() {
    std::lock_guard lock(mutex);
    ++senders;
  }
  void release() {
    std::lock_guard lock(mutex);
    // The last sender gone: the receiver sees the channel closed once the queue is drained.
    if (--senders == 0) readable.notify_all();
  }
  // The receiver goes; what was queued is dropped with it.
  void close_receiver() {
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex);
    // Closed for senders for good: nothing is pushed after this, so the queue stays empty.
    receiver_alive = false;
    dropped.swap(queue);
    writable.notify_all();
  }
  std::size_t len() {
    std::lock_guard lock(mutex);
    return queue.size();
  }
  bool closed_for_senders() {
    std::lock_guard lock(mutex);
    return !receiver_alive;
  }
  // Closed for the receiver: no sender left and nothing queued.
  bool closed_for_receiver() {
    std::lock_guard lock(mutex);
    return senders == 0 && queue.empty();
  }
};

// What both families' senders do alike; the families add the waits. Every function is safe from
// any thread (each sender copy used by one thread at a time).
template <class Core>
class ChannelSenderEnd : public CountedEnd<Core> {
  using T = typename Core::value_type;

 public:
  // Any thread. Never waits. `value` is moved from only when the status is sent.
  chan::SendStatus try_send(T&& value) {
    std::lock_guard lock(this->state_->mutex);
    return this->state_->try_push_locked(std::move(value));
  }
  chan::SendStatus try_send(const T& value) {
    T copy(value);
    return try_send(std::move(copy));
  }

  // Any thread.
  bool is_closed() const { return this->state_->closed_for_senders(); }
  // Any thread.
  std::size_t len() const { return this->state_->len(); }
  // Any thread. 0 for an unbounded channel.
  std::size_t capacity() const { return this->state_->capacity; }

 protected:
  using CountedEnd<Core>::CountedEnd;
};

// What both families' receivers do alike; the families add the waits. There is one receiver: it
// is called from the thread (or coroutine) that owns it.
template <class Core>
class ChannelReceiverEnd : public UniqueEnd<Core, &Core::close_receiver> {
  using T = typename Core::value_type;

 public:
  // The receiver's owner. Never waits.
  std::expected<T, chan::RecvError> try_recv() {
    std::lock_guard lock(this->state_->mutex);
    if (auto item = this->state_->take_locked()) return std::move(*item);
    return std::unexpected(this->state_->nothing_locked(chan::RecvError::empty));
  }

  // The receiver's owner.
  std::size_t len() const { return this->state_->len(); }
  // The receiver's owner. Closed for the receiver: no sender left and nothing queued.
  bool is_closed() const { return this->state_->closed_for_receiver(); }

 protected:
  using UniqueEnd<Core, &Core::close_receiver>::UniqueEnd;
};

}  // namespace velsor::chan_detail
