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
// and it may have, which select then uses in place of ready():
//   auto ready_op(const Executor& ex);  // as ready(), as an operation completing with
//                                       // void(error_code): operation_aborted when cancelled
// Every round but the last cancels the waits of all arms but one. A wait made with ready_op ends
// with an error code then; a ready() coroutine ends by unwinding with an exception, which costs
// far more.
//
// unless_ready(op, arm) races one operation against one arm, for an arm that says
//   static constexpr bool wakes_only_when_ready = true;  // its ready_op never completes early
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/cancellation_condition.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <array>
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

// The timer of an arm that waits for a time, made on its first wait and kept for the next rounds
// of its select (a round's waits have all ended before the next round starts).
class ArmTimer {
 public:
  auto wait_until(const Executor& ex, Instant deadline) {
    if (!timer_) timer_.emplace(ex);
    timer_->expires_at(deadline);
    return timer_->async_wait(asio::deferred);
  }

 private:
  std::optional<asio::steady_timer> timer_;
};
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
  auto ready_op(const Executor&) { return rx_->ready_op(); }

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
  auto ready_op(const Executor&) { return tx_->ready_op(); }

 private:
  chan::Sender<T>* tx_;
  T* value_;
};

// Receives a oneshot's value, or closed.
template <class T>
class OneshotArm {
 public:
  using Output = std::expected<T, chan::RecvError>;
  // A oneshot changes only by becoming ready: its value came, or its sender went.
  static constexpr bool wakes_only_when_ready = true;
  explicit OneshotArm(oneshot::Receiver<T>& rx) : rx_(&rx) {}
  std::optional<Output> poll() {
    std::optional<Output> out;
    auto got = rx_->try_recv();
    if (got || got.error() != chan::RecvError::empty) out.emplace(std::move(got));
    return out;
  }
  Task<void> ready() { return rx_->ready(); }
  auto ready_op(const Executor&) { return rx_->ready_op(); }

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
  auto ready_op(const Executor&) { return rx_->ready_op(); }

 private:
  watch::Receiver<T>* rx_;
};

// Ready from `deadline` on.
class DeadlineArm {
 public:
  using Output = Elapsed;
  static constexpr bool wakes_only_when_ready = true;
  explicit DeadlineArm(Instant deadline) : deadline_(deadline) {}
  std::optional<Output> poll() {
    if (std::chrono::steady_clock::now() >= deadline_) return Elapsed{};
    return std::nullopt;
  }
  Task<void> ready() { return sleep_until(deadline_); }
  auto ready_op(const Executor& ex) { return timer_.wait_until(ex, deadline_); }

 private:
  Instant deadline_;
  detail::ArmTimer timer_;
};

// A tick of an interval; the output is when the tick was scheduled.
class TickArm {
 public:
  using Output = Instant;
  explicit TickArm(Interval& interval) : interval_(&interval) {}
  std::optional<Output> poll() { return interval_->poll_tick(); }
  Task<void> ready() { return interval_->ready(); }
  auto ready_op(const Executor& ex) { return timer_.wait_until(ex, interval_->deadline()); }

 private:
  Interval* interval_;
  detail::ArmTimer timer_;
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
  auto ready_op(const Executor& ex)
    requires requires(Arm& arm) { arm.ready_op(ex); }
  {
    return asio::async_initiate<const asio::deferred_t&, void(boost::system::error_code)>(
        [this, ex](auto handler) {
          if (arm_) {
            arm_->ready_op(ex)(std::move(handler));
          } else {
            never_.wait_until(ex, Instant::max())(std::move(handler));
          }
        },
        asio::deferred);
  }

 private:
  std::optional<Arm> arm_;
  detail::ArmTimer never_;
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

// An arm's wait as an operation bound to the select's executor: it completes there, and the
// cancellation that ends it is delivered there.
template <class Op>
struct OnExecutor {
  using executor_type = Executor;
  Executor ex;
  Op op;
  executor_type get_executor() const noexcept { return ex; }
  template <class Token>
  auto operator()(Token&& token) && {
    return std::move(op)(std::forward<Token>(token));
  }
};

template <class Arm>
auto wait_op(Arm& arm, const Executor& ex) {
  if constexpr (requires { arm.ready_op(ex); }) {
    return OnExecutor<decltype(arm.ready_op(ex))>{ex, arm.ready_op(ex)};
  } else {
    auto op = asio::co_spawn(ex, arm.ready(), asio::deferred);
    return OnExecutor<decltype(op)>{ex, std::move(op)};
  }
}

inline bool failed(const boost::system::error_code& error) {
  return error.failed();
}
inline bool failed(const std::exception_ptr& failure) {
  return failure != nullptr;
}
[[noreturn]] inline void raise(const boost::system::error_code& error) {
  throw boost::system::system_error(error, "select");
}
[[noreturn]] inline void raise(const std::exception_ptr& failure) {
  std::rethrow_exception(failure);
}

// Returns once any arm reports ready (at times early: the caller looks again); the waits of the
// others are cancelled and have ended by then (they take nothing, so nothing is lost). A wait
// that fails or is cancelled leaves the others waiting; when every wait has failed, as they all
// do when the select itself is cancelled, it reports the failure of the first to end
// (operation_aborted then), as a single wait would.
template <class Arms, std::size_t... I>
Task<void> wait_any(Arms& arms, std::index_sequence<I...>) {
  const Executor ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(wait_op(std::get<I>(arms), ex)...);
  auto waiting = group.async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  const auto ended = co_await std::move(waiting);
  if (!(failed(std::get<I + 1>(ended)) && ...)) co_return;
  const std::size_t first = std::get<0>(ended)[0];
  ((I == first ? raise(std::get<I + 1>(ended)) : void()), ...);
}

}  // namespace detail

// An arm whose wait completes only once the arm is ready, never early: a oneshot's (it changes
// only by becoming ready) and a deadline's. A channel's or a watch's wait also wakes on changes
// that leave it unready, and then says only "look again".
template <class Arm>
concept WakesOnlyWhenReady =
    Arm::wakes_only_when_ready && requires(Arm& arm, const Executor& ex) { arm.ready_op(ex); };

// Runs `op` until it completes or `arm` is ready, whichever comes first: op's result, or
// monostate when the arm was ready first and op ended without a result (nothing is taken from
// the arm). An op that had already completed when the arm won still gives its result, so what
// it took is never thrown away. The loser is cancelled and has ended before this returns. As
// `op || arm's ready()`, but the arm's side is its ready_op, which ends with an error code when
// cancelled: a loop that races every read against a rarely ready arm does not unwind an
// exception on every round. A failure of `op` ends the race at once and is rethrown, and so is
// an abort of the caller (which ends both).
template <class T, WakesOnlyWhenReady Arm>
Task<std::variant<T, std::monostate>> unless_ready(Task<T> op, Arm arm) {
  const Executor ex = co_await asio::this_coro::executor;
  auto race = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, std::move(op), asio::deferred), detail::wait_op(arm, ex));
  // The first to end cancels the other: the arm's wait fails only when it is cancelled, so this
  // differs from waiting for one success only where op fails, which must not wait for the arm.
  auto waiting = race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, op_failure, value, wait_error] = co_await std::move(waiting);
  if (!op_failure)
    co_return std::variant<T, std::monostate>(std::in_place_index<0>, std::move(value));
  if (!wait_error) co_return std::variant<T, std::monostate>(std::in_place_index<1>);
  std::rethrow_exception(op_failure);
}

// g++ 12 wrongly reports asio's awaitable frame allocation, once inlined into a large frame such
// as a select's with many arms, as a mismatched new and delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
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
#pragma GCC diagnostic pop

}  // namespace velsor::async
