#pragma once
// Deadline races and intervals.
//
// timeout()/timeout_at() race an operation against a deadline. Whichever side loses is
// cancelled and awaited before the race returns: an operation that loses has unwound, its
// destructors have run, by the time the caller sees Elapsed. An operation that completes is
// never reported as Elapsed.
//
// Interval ticks at a fixed period; the first tick is due at the start. When the consumer falls
// behind, MissedTick::skip drops the missed ticks and realigns on the original grid, while
// MissedTick::burst delivers every late tick, one per turn of the event loop.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "velsor/async/common.hpp"

namespace velsor::async {

struct Elapsed {
  bool operator==(const Elapsed&) const = default;
};

// The operation's result, or Elapsed when `deadline` came first. An operation that completed is
// never reported as Elapsed, even when the deadline came at the same moment, so what it took is
// never thrown away. An operation that fails by itself rethrows its failure, and so does an abort
// of the caller (operation_aborted). The operation's result type must be default-constructible
// (the race holds a slot for it).
template <class T>
Task<std::expected<T, Elapsed>> timeout_at(Instant deadline, Task<T> op) {
  auto ex = co_await asio::this_coro::executor;
  auto race = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, std::move(op), asio::deferred),
      asio::co_spawn(ex, sleep_until(deadline), asio::deferred));
  if constexpr (std::is_void_v<T>) {
    auto [order, op_failure, timer_failure] =
        co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (!op_failure) co_return std::expected<T, Elapsed>{};
    if (order[0] == 1 && !timer_failure) co_return std::unexpected(Elapsed{});
    std::rethrow_exception(op_failure);
  } else {
    auto [order, op_failure, value, timer_failure] =
        co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (!op_failure) co_return std::move(value);
    if (order[0] == 1 && !timer_failure) co_return std::unexpected(Elapsed{});
    std::rethrow_exception(op_failure);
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
        // Taken only when sure to complete: a tick that loses a race stays due.
        co_await detail::claim();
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
