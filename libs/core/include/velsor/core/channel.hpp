#pragma once
// Blocking multi-producer single-consumer channels, bounded or unbounded.
//
// Senders are copyable and counted. The receiver sees the channel closed only once the last
// sender is gone *and* the queue is drained; senders see it closed as soon as the receiver is
// gone (what was queued is dropped with it). All operations are safe from any thread; none of
// them may be called from a real-time audio callback (they lock).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velsor::chan {

enum class SendStatus { sent, full, closed };
enum class RecvError { empty, timeout, closed };

namespace detail {

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::condition_variable readable;  // an item arrived, or the last sender left
  std::condition_variable writable;  // room appeared, or the receiver left
  std::deque<T> queue;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;

  bool has_room() const { return capacity == 0 || queue.size() < capacity; }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { retain(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      retain();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Never waits. `value` is moved from only when the status is sent.
  SendStatus try_send(T&& value) {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return SendStatus::closed;
    if (!state_->has_room()) return SendStatus::full;
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return SendStatus::sent;
  }
  SendStatus try_send(const T& value) {
    T copy(value);
    return try_send(std::move(copy));
  }

  // Waits for room. False when the receiver is gone (before or while waiting).
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] { return !state_->receiver_alive || state_->has_room(); });
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return true;
  }

  // As send, but gives up after `timeout`; the status is full when it gave up.
  template <class Rep, class Period>
  SendStatus send_timeout(T&& value, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->writable.wait_for(
        lock, timeout, [&] { return !state_->receiver_alive || state_->has_room(); });
    if (!state_->receiver_alive) return SendStatus::closed;
    if (!ready) return SendStatus::full;
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return SendStatus::sent;
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }
  std::size_t len() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }
  std::size_t capacity() const { return state_->capacity; }

  // Whether both ends belong to the same channel.
  bool same_channel(const Sender& other) const { return state_ == other.state_; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);

  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  void retain() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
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
      close_receiver();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close_receiver(); }

  // Waits for an item; nullopt once every sender is gone and the queue is drained.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  template <class Rep, class Period>
  std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, timeout,
                              [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (auto item = take(lock)) return std::move(*item);
    return std::unexpected(state_->senders == 0 ? RecvError::closed : RecvError::timeout);
  }

  std::expected<T, RecvError> try_recv() {
    std::unique_lock lock(state_->mutex);
    if (auto item = take(lock)) return std::move(*item);
    return std::unexpected(state_->senders == 0 ? RecvError::closed : RecvError::empty);
  }

  std::size_t len() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }
  // Closed for the receiver: no sender left and nothing queued.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);

  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->queue.front()));
    state_->queue.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return item;
  }

  void close_receiver() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_->writable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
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
