#pragma once
// Deadline races and intervals.
//
// timeout()/timeout_at() race an operation against a deadline. Whichever side loses is
// cancelled and awaited before the race returns: an operation that loses has unwound, its
// destructors have run, by the time the caller sees Elapsed.
//
// Interval ticks at a fixed period; the first tick is due at the start. When the consumer falls
// behind, MissedTick::skip drops the missed ticks and realigns on the original grid, while
// MissedTick::burst delivers every late tick, one per turn of the event loop.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "velsor/core/async/common.hpp"

namespace velsor::async {

struct Elapsed {
  bool operator==(const Elapsed&) const = default;
};

// The operation's result, or Elapsed when `deadline` came first. The operation's result type
// must be default-constructible (the race holds a slot for it).
template <class T>
Task<std::expected<T, Elapsed>> timeout_at(Instant deadline, Task<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(op) || sleep_until(deadline));
  if (outcome.index() == 1) co_return std::unexpected(Elapsed{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<T, Elapsed>{};
  } else {
    co_return std::move(std::get<0>(outcome));
  }
}

template <class T>
Task<std::expected<T, Elapsed>> timeout(Duration limit, Task<T> op) {
  return timeout_at(std::chrono::steady_clock::now() + limit, std::move(op));
}

enum class MissedTick {
  skip,   // a late consumer gets one tick now and the next on the original grid after now
  burst,  // a late consumer gets every missed tick, one per turn, until it has caught up
};

// When the tick after the one scheduled at `scheduled` is due, given the time `now` at which
// the scheduled tick was delivered.
Instant next_tick(Instant scheduled, Duration period, Instant now, MissedTick behavior);

class Interval {
 public:
  Interval(Duration period, MissedTick behavior, Instant start = std::chrono::steady_clock::now())
      : period_(period), behavior_(behavior), next_(start) {}

  // Waits for the next tick and returns when it was scheduled.
  Task<Instant> tick() {
    for (;;) {
      const Instant now = std::chrono::steady_clock::now();
      if (now >= next_) {
        // A tick already due when asked for is a late one: let the rest of the loop run first,
        // so that catching up never starves other work.
        if (behavior_ == MissedTick::burst && now > next_) co_await yield();
        if (auto fired = poll_tick()) co_return *fired;
        continue;
      }
      co_await ready();
    }
  }

  // Takes the due tick without waiting, or nullopt when none is due yet.
  std::optional<Instant> poll_tick() {
    const Instant now = std::chrono::steady_clock::now();
    if (now < next_) return std::nullopt;
    const Instant fired = next_;
    next_ = next_tick(fired, period_, now, behavior_);
    return fired;
  }

  // Returns once a tick is due. Takes nothing.
  Task<void> ready() const { co_await sleep_until(next_); }

  // The next tick is due one period from now.
  void reset() { next_ = std::chrono::steady_clock::now() + period_; }

  Instant deadline() const { return next_; }
  Duration period() const { return period_; }

 private:
  Duration period_;
  MissedTick behavior_;
  Instant next_;
};

}  // namespace velsor::async
