#pragma once
// The handle halves of the channel primitives: each end holds a share of the state it talks
// through and lets go of it (telling the state) when destroyed or assigned over.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace velsor::chan_detail {

// A move-only end: `Release` runs on the state once, when the end lets go of it.
//
// An end is used by one thread at a time (move it to hand it over); the state behind it is safe
// from any thread.
template <class Core, void (Core::*Release)()>
class UniqueEnd {
 public:
  UniqueEnd(UniqueEnd&&) noexcept = default;
  UniqueEnd& operator=(UniqueEnd&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  UniqueEnd(const UniqueEnd&) = delete;
  UniqueEnd& operator=(const UniqueEnd&) = delete;
  ~UniqueEnd() { release(); }

 protected:
  explicit UniqueEnd(std::shared_ptr<Core> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    ((*state_).*Release)();
    state_.reset();
  }

  std::shared_ptr<Core> state_;
};

// A copyable end whose copies are counted by the state (`retain` / `release`). Each copy is used
// by one thread at a time; copies live on any threads.
template <class Core>
class CountedEnd {
 public:
  CountedEnd(const CountedEnd& other) : state_(other.state_) { retain(); }
  CountedEnd(CountedEnd&&) noexcept = default;
  CountedEnd& operator=(const CountedEnd& other) {
    if (this != &other) {
      auto keep = other.state_;
      release();
      state_ = std::move(keep);
      retain();
    }
    return *this;
  }
  CountedEnd& operator=(CountedEnd&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~CountedEnd() { release(); }

 protected:
  explicit CountedEnd(std::shared_ptr<Core> state) : state_(std::move(state)) {}

  void retain() {
    if (state_) state_->retain();
  }
  void release() {
    if (!state_) return;
    state_->release();
    state_.reset();
  }

  std::shared_ptr<Core> state_;
};

// How the blocking ends are woken: a condition variable on the state's mutex.
class CondSignal : public std::condition_variable {
 public:
  explicit CondSignal(std::mutex&) {}
};

}  // namespace velsor::chan_detail
