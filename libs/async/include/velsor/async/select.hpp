#pragma once
// Select over several sources: wait until one of them is ready, then take from the ready ones in
// a chosen order. Waiting takes nothing, so the arms that lose a round keep their items for the
// next one; two receives are never raced against each other.
//
//   auto got = co_await select(Order::biased, changed(stop), recv(events), send(out, frame),
//                              at(deadline));
//   switch (got.index()) { case 0: ... std::get<0>(got) ... }
//
// Order::biased polls the arms first to last on every round; Order::random starts each round at
// a random arm, so that a busy arm cannot starve the others.
//
// An arm is any type with
//   using Output = ...;
//   std::optional<Output> poll();  // takes without waiting, nullopt when not ready
//   Task<void> ready();            // returns once poll() may succeed; cancellable; takes nothing
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/oneshot.hpp"
#include "velsor/async/time.hpp"
#include "velsor/async/watch.hpp"

namespace velsor::async {

enum class Order { biased, random };

namespace detail {
// Uniform in [0, n); per thread, seeded once.
std::size_t random_below(std::size_t n);
}  // namespace detail

// Receives from an async channel: the item, or nullopt once the channel is closed.
template <class T>
class RecvArm {
 public:
  using Output = std::optional<T>;
  explicit RecvArm(chan::Receiver<T>& rx) : rx_(&rx) {}
  std::optional<Output> poll() {
    std::optional<Output> out;
    auto got = rx_->try_recv();
    if (got) {
      out.emplace(std::in_place, std::move(*got));
    } else if (got.error() == chan::RecvError::closed) {
      out.emplace();
    }
    return out;
  }
  Task<void> ready() { return rx_->ready(); }

 private:
  chan::Receiver<T>* rx_;
};

// Sends `*value` once there is room: sent, or closed when the receiver is gone. The value is
// moved from only when it was sent, so it is still the caller's when another arm wins.
template <class T>
class SendArm {
 public:
  using Output = chan::SendStatus;
  SendArm(chan::Sender<T>& tx, T& value) : tx_(&tx), value_(&value) {}
  std::optional<Output> poll() {
    const auto status = tx_->try_send(std::move(*value_));
    if (status == chan::SendStatus::full) return std::nullopt;
    return status;
  }
  Task<void> ready() { return tx_->ready(); }

 private:
  chan::Sender<T>* tx_;
  T* value_;
};

// Receives a oneshot's value, or closed.
template <class T>
class OneshotArm {
 public:
  using Output = std::expected<T, chan::RecvError>;
  explicit OneshotArm(oneshot::Receiver<T>& rx) : rx_(&rx) {}
  std::optional<Output> poll() {
    std::optional<Output> out;
    auto got = rx_->try_recv();
    if (got || got.error() != chan::RecvError::empty) out.emplace(std::move(got));
    return out;
  }
  Task<void> ready() { return rx_->ready(); }

 private:
  oneshot::Receiver<T>* rx_;
};

// A newer version of a watch (marked seen), or closed.
template <class T>
class ChangedArm {
 public:
  using Output = std::expected<void, chan::RecvError>;
  explicit ChangedArm(watch::Receiver<T>& rx) : rx_(&rx) {}
  std::optional<Output> poll() {
    std::optional<Output> out;
    auto changed = rx_->try_changed();
    if (changed || changed.error() != chan::RecvError::empty) out.emplace(std::move(changed));
    return out;
  }
  Task<void> ready() { return rx_->ready(); }

 private:
  watch::Receiver<T>* rx_;
};

// Ready from `deadline` on.
class DeadlineArm {
 public:
  using Output = Elapsed;
  explicit DeadlineArm(Instant deadline) : deadline_(deadline) {}
  std::optional<Output> poll() {
    if (std::chrono::steady_clock::now() >= deadline_) return Elapsed{};
    return std::nullopt;
  }
  Task<void> ready() { return sleep_until(deadline_); }

 private:
  Instant deadline_;
};

// A tick of an interval; the output is when the tick was scheduled.
class TickArm {
 public:
  using Output = Instant;
  explicit TickArm(Interval& interval) : interval_(&interval) {}
  std::optional<Output> poll() { return interval_->poll_tick(); }
  Task<void> ready() { return interval_->ready(); }

 private:
  Interval* interval_;
};

template <class T>
RecvArm<T> recv(chan::Receiver<T>& rx) {
  return RecvArm<T>(rx);
}
template <class T>
SendArm<T> send(chan::Sender<T>& tx, T& value) {
  return SendArm<T>(tx, value);
}
template <class T>
OneshotArm<T> recv(oneshot::Receiver<T>& rx) {
  return OneshotArm<T>(rx);
}
template <class T>
ChangedArm<T> changed(watch::Receiver<T>& rx) {
  return ChangedArm<T>(rx);
}
inline DeadlineArm at(Instant deadline) {
  return DeadlineArm(deadline);
}
inline DeadlineArm after(Duration delay) {
  return DeadlineArm(std::chrono::steady_clock::now() + delay);
}
inline TickArm tick(Interval& interval) {
  return TickArm(interval);
}

// An arm that takes part only while `on` was true when it was made; otherwise it never becomes
// ready, so a source that has closed can keep its place in a select's fixed list of arms.
template <class Arm>
class MaybeArm {
 public:
  using Output = typename Arm::Output;
  MaybeArm(bool on, Arm arm) {
    if (on) arm_.emplace(std::move(arm));
  }
  std::optional<Output> poll() {
    if (!arm_) return std::nullopt;
    return arm_->poll();
  }
  Task<void> ready() {
    if (arm_) {
      co_await arm_->ready();
    } else {
      co_await sleep_until(Instant::max());
    }
  }

 private:
  std::optional<Arm> arm_;
};
template <class Arm>
MaybeArm<Arm> maybe(bool on, Arm arm) {
  return MaybeArm<Arm>(on, std::move(arm));
}

namespace detail {

template <std::size_t I, class Out, class Arms>
void poll_arm(Arms& arms, std::size_t index, std::optional<Out>& out) {
  if (I != index || out) return;
  if (auto got = std::get<I>(arms).poll()) out.emplace(std::in_place_index<I>, std::move(*got));
}

template <class Out, class Arms, std::size_t... I>
void poll_at(Arms& arms, std::size_t index, std::optional<Out>& out, std::index_sequence<I...>) {
  (poll_arm<I, Out>(arms, index, out), ...);
}

// Returns once any arm reports ready; the waits of the others are cancelled and have ended by
// then (they take nothing, so nothing is lost).
template <class Arms, std::size_t... I>
Task<void> wait_any(Arms& arms, std::index_sequence<I...>) {
  using namespace asio::experimental::awaitable_operators;
  if constexpr (sizeof...(I) == 1) {
    co_await std::get<0>(arms).ready();
  } else {
    try {
      co_await (std::get<I>(arms).ready() || ...);
    } catch (const asio::multiple_exceptions& failures) {
      // Every wait failed at once, as they do when the select itself is cancelled: report the
      // first failure (operation_aborted then) as a single wait would.
      std::rethrow_exception(failures.first_exception());
    }
  }
}

}  // namespace detail

template <class... Arms>
Task<std::variant<typename Arms::Output...>> select(Order order, Arms... arms) {
  static_assert(sizeof...(Arms) > 0, "select needs at least one arm");
  using Out = std::variant<typename Arms::Output...>;
  constexpr std::size_t n = sizeof...(Arms);
  std::tuple<Arms...> all(std::move(arms)...);
  for (;;) {
    const std::size_t start = order == Order::biased ? 0 : detail::random_below(n);
    // Polling takes: only when sure to complete, so that a select that loses a race of its own
    // (a deadline around it, an abort) leaves every arm as it was.
    co_await detail::claim();
    std::optional<Out> out;
    for (std::size_t k = 0; k < n && !out; ++k) {
      detail::poll_at(all, (start + k) % n, out, std::index_sequence_for<Arms...>{});
    }
    if (out) co_return std::move(*out);
    co_await detail::wait_any(all, std::index_sequence_for<Arms...>{});
  }
}

}  // namespace velsor::async
