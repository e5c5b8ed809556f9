#pragma once
// Guarded<T>: data behind a mutex that remembers a failure in mid-update.
//
// A guard destroyed while an exception unwinds through its scope marks the lock poisoned: the
// data may be half-changed. Every later locker learns that from Guard::was_poisoned() and does
// what its call site needs (report, use the data anyway, or give up). clear_poison() undoes it.
//
// A Guarded is shared by threads: every function of it is safe from any thread. A Guard belongs
// to the thread that took it.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace velsor {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          unwinding_at_entry_(other.unwinding_at_entry_),
          was_poisoned_(other.was_poisoned_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;

    ~Guard() {
      // Poisoned stays set until clear_poison(): the data may have been left half-changed.
      if (owner_ != nullptr && std::uncaught_exceptions() > unwinding_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_relaxed);
      }
    }

    // Whether the lock was poisoned when this guard took it.
    bool was_poisoned() const { return was_poisoned_; }

    T& operator*() { return owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner),
          lock_(std::move(lock)),
          unwinding_at_entry_(std::uncaught_exceptions()),
          was_poisoned_(owner->poisoned_.load(std::memory_order_relaxed)) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_at_entry_;
    bool was_poisoned_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Any thread.
  Guard lock() { return Guard(this, std::unique_lock<std::mutex>(mutex_)); }

  // Any thread. nullopt when another thread holds the lock ("busy").
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(this, std::move(lock));
  }

  // Any thread.
  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }
  // Any thread.
  void clear_poison() { poisoned_.store(false, std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace velsor
