#pragma once
// Waits that stay parked across the rounds of a loop serving several sources, for a loop that
// wakes far more often than its sources change hands: a select parks one wait per arm on every
// round and cancels all but the one that woke it, while here a source's wait is parked once and
// stays until it completes. A round costs the loop one hand-over (the completion of the source
// that woke it), the other sources' waits are left where they are.
//
//   StandingWaits<3> waits(co_await asio::this_coro::executor);
//   for (;;) {
//     ... poll every source, take what is there ...
//     if (!waits.parked(0)) waits.park(0, rx.ready_op());
//     ...
//     co_await waits.wait();
//   }
//
// A parked operation completes with `void(error_code)` and only ever means "look again": it
// takes nothing, as the channels' and watches' ready_op() and a timer's wait do, so a source's
// wait that outlives the round it was parked in loses nothing, and its late completions only
// wake the loop for one round that finds nothing new. Everything here runs on the owner's
// executor (a task's strand), where the completions are delivered too; it is not for other
// threads. Destroying it cancels every wait still parked.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "velsor/async/common.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/time.hpp"

namespace velsor::async {

namespace detail {

// An owner's suspended wait, which an event loop that shuts down must let go of: it holds the
// owner's coroutine, which no queue of the loop holds meanwhile.
class HeldWaiter {
 public:
  virtual ~HeldWaiter() = default;
  // The loop's shutdown, with none of its handlers running.
  virtual void drop() = 0;
};

// Knows the held waiters of one event loop, to drop them at its shutdown (as WaitService does
// for the wait lists).
class HeldWaiterService : public asio::execution_context::service {
 public:
  using key_type = HeldWaiterService;
  inline static asio::execution_context::id id;

  explicit HeldWaiterService(asio::execution_context& context) : service(context) {}

  // Any thread.
  void enlist(std::weak_ptr<HeldWaiter> waiter) {
    std::lock_guard lock(mutex_);
    if (waiters_.size() >= prune_at_) {
      std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
      // Prune again only once the list has doubled, so enlisting stays cheap on average.
      prune_at_ = 2 * waiters_.size() + kFirstPrune;
    }
    waiters_.push_back(std::move(waiter));
  }

  void shutdown() override {
    std::vector<std::weak_ptr<HeldWaiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) {
      if (auto alive = waiter.lock()) alive->drop();
    }
  }

 private:
  static constexpr std::size_t kFirstPrune = 16;
  std::mutex mutex_;
  std::vector<std::weak_ptr<HeldWaiter>> waiters_;
  std::size_t prune_at_ = kFirstPrune;
};

}  // namespace detail

template <std::size_t N>
class StandingWaits {
  using error_code = boost::system::error_code;

 public:
  // `ex` is the owner's executor (its strand), on which every completion is delivered.
  explicit StandingWaits(Executor ex) : state_(std::make_shared<State>(std::move(ex))) {
    auto& context = asio::query(state_->ex, asio::execution::context_as<asio::execution_context&>);
    asio::use_service<detail::HeldWaiterService>(context).enlist(state_);
  }
  StandingWaits(const StandingWaits&) = delete;
  StandingWaits& operator=(const StandingWaits&) = delete;
  ~StandingWaits() {
    for (std::size_t i = 0; i < N; ++i) cancel(i);
  }

  // The owner. Whether source `i` has a wait parked that has not completed yet.
  bool parked(std::size_t i) const { return state_->parked[i]; }

  // The owner. Parks `op` (an operation completing with `void(error_code)`, started here) as
  // source `i`'s wait. Call only when parked(i) is false.
  template <class Op>
  void park(std::size_t i, Op&& op) {
    State& state = *state_;
    // Invariant: a source has at most one wait parked, and parked[i] is true from here until
    // its completion has run.
    state.parked[i] = true;
    std::forward<Op>(op)(asio::bind_cancellation_slot(
        state.signals[i].slot(), asio::bind_executor(state.ex, Woken{state_, i})));
  }

  // The owner. Ends source `i`'s parked wait early (it completes as woken); nothing when none
  // is parked.
  void cancel(std::size_t i) {
    if (state_->parked[i]) state_->signals[i].emit(asio::cancellation_type::all);
  }

  // The owner's coroutine. Returns once a parked wait has completed since the last return (at
  // once when one has). Cancellable: an abort of the task ends it with operation_aborted, as
  // one that came while the task was not suspended does on the next call.
  Task<void> wait() {
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted, "standing wait");
    }
    if (!state_->woken) {
      // Made outside the co_await, and holding nothing a destructor frees: g++ 12 can destroy
      // the temporaries of a full-expression that holds a co_await twice.
      auto waiting = asio::async_initiate<const asio::use_awaitable_t<Executor>&, void(error_code)>(
          [state = state_.get()](auto handler) { state->hold(std::move(handler)); },
          asio::use_awaitable_t<Executor>{});
      co_await std::move(waiting);
    }
    state_->woken = false;
  }

 private:
  struct State final : detail::HeldWaiter {
    explicit State(Executor e) : ex(std::move(e)) {}
    const Executor ex;
    std::array<bool, N> parked{};
    std::array<asio::cancellation_signal, N> signals;
    // A wait completed since the owner last returned from wait().
    bool woken = false;
    // The owner's suspended wait, when it is suspended in wait().
    std::optional<asio::any_completion_handler<void(error_code)>> waiter;

    // The event loop shuts down with the owner suspended here: its coroutine goes (destroyed
    // outside the member, as destroying it destroys the owner).
    void drop() override {
      auto held = std::move(waiter);
      waiter.reset();
    }

    template <class Handler>
    void hold(Handler handler) {
      auto slot = asio::get_associated_cancellation_slot(handler);
      waiter.emplace(std::move(handler));
      if (slot.is_connected()) {
        // An abort arrives on the owner's strand while the owner is suspended here.
        slot.assign([this](asio::cancellation_type type) {
          if (type != asio::cancellation_type::none) finish(asio::error::operation_aborted);
        });
      }
    }

    // Resumes the suspended owner, if any. A wake-up resumes it in place: this already runs on
    // the owner's strand, as a completion of its own, so no further hand-over is needed. An
    // abort is posted instead, out of the signal's emission.
    void finish(error_code ec) {
      if (!waiter) return;
      auto handler = std::move(*waiter);
      waiter.reset();
      if (ec) {
        asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
      } else {
        std::move(handler)(ec);
      }
    }
  };

  // A parked wait's completion, on the owner's strand: woken or cancelled alike mean "look
  // again". It keeps the state alive, so a completion after the owner is gone does nothing.
  struct Woken {
    std::shared_ptr<State> state;
    std::size_t index;
    void operator()(error_code) const {
      state->parked[index] = false;
      state->woken = true;
      state->finish(error_code{});
    }
  };

  std::shared_ptr<State> state_;
};

// A select whose arms stay (see select.hpp for the arms): made once for a loop, each next()
// takes from the ready arms in the chosen order, as a select's round does, and when none is
// ready waits with every arm's wait parked once and left parked across rounds (StandingWaits).
// Every arm must have ready_op, and an arm's readiness may come later than its parked wait says
// but never earlier: true of channels and watches, of a fixed deadline, and of an interval, whose
// next tick only moves later. The owner's coroutine only.
template <class... Arms>
class StandingSelect {
 public:
  using Output = std::variant<typename Arms::Output...>;
  static constexpr std::size_t kArms = sizeof...(Arms);

  explicit StandingSelect(Executor ex, Arms... arms)
      : ex_(ex), arms_(std::move(arms)...), waits_(std::move(ex)) {
    enabled_.fill(true);
  }

  // An arm switched off is neither taken from nor waited for (its parked wait is cancelled):
  // a source that has closed, or one that does not take part.
  void enable(std::size_t i, bool on) {
    enabled_[i] = on;
    if (!on) waits_.cancel(i);
  }
  // The source behind arm `i` was replaced in place: the wait parked on the old one goes.
  void renew(std::size_t i) { waits_.cancel(i); }

  Task<Output> next(Order order) {
    for (;;) {
      const std::size_t start = order == Order::biased ? 0 : detail::random_below(kArms);
      // Taken only when sure to complete, as a select's round.
      co_await detail::claim();
      std::optional<Output> out;
      for (std::size_t k = 0; k < kArms && !out; ++k) {
        poll((start + k) % kArms, out, std::index_sequence_for<Arms...>{});
      }
      if (out) co_return std::move(*out);
      park(std::index_sequence_for<Arms...>{});
      co_await waits_.wait();
    }
  }

 private:
  template <std::size_t... I>
  void poll(std::size_t index, std::optional<Output>& out, std::index_sequence<I...>) {
    (poll_one<I>(index, out), ...);
  }
  template <std::size_t I>
  void poll_one(std::size_t index, std::optional<Output>& out) {
    if (I != index || out || !enabled_[I]) return;
    if (auto got = std::get<I>(arms_).poll()) out.emplace(std::in_place_index<I>, std::move(*got));
  }
  template <std::size_t... I>
  void park(std::index_sequence<I...>) {
    ((enabled_[I] && !waits_.parked(I) ? waits_.park(I, std::get<I>(arms_).ready_op(ex_)) : void()),
     ...);
  }

  Executor ex_;
  std::array<bool, kArms> enabled_{};
  // Before the waits: an arm's timer outlives the wait parked on it.
  std::tuple<Arms...> arms_;
  StandingWaits<kArms> waits_;
};

// A tick due once its source has been quiet for a whole period, as the arm of a StandingSelect:
// for a loop that owes something (silence, a keep-alive) only after a period without input, so
// that input moves the tick on. The wait the loop leaves parked for it keeps the deadline its
// timer was armed for, which input has since moved later: left so, it would wake the loop once a
// period while input comes, for a round that finds the tick not yet due. Moving the timer with
// each input would cost a cancelled wait an input instead. heard() asks for the move only when
// the older deadline could come before the next input, judged by the gap since the last one:
// while input comes at its pace the timer never fires, and it is moved about once a period.
// Between inputs it ticks once a period (MissedTick::skip). The owner's coroutine only.
class QuietTick {
 public:
  // The next input is expected within the gap before it and half as much again: the gaps of a
  // source that hands over at its pace vary by far less.
  static constexpr int kNextInputAllowanceHalves = 3;

  // The first tick is due a period from now.
  explicit QuietTick(Duration period)
      : interval_(period, MissedTick::skip, std::chrono::steady_clock::now() + period),
        armed_for_(interval_.deadline()) {}
  QuietTick(const QuietTick&) = delete;
  QuietTick& operator=(const QuietTick&) = delete;

  // The arm of the loop's select: takes a due tick, and its wait ends at the tick's deadline as
  // it stands when the wait is parked.
  class Arm {
   public:
    using Output = Instant;
    explicit Arm(QuietTick& tick) : tick_(&tick) {}
    std::optional<Output> poll() { return tick_->interval_.poll_tick(); }
    auto ready_op(const Executor& ex) {
      tick_->armed_for_ = tick_->interval_.deadline();
      if (!timer_) timer_.emplace(ex);
      timer_->expires_at(tick_->armed_for_);
      return timer_->async_wait(asio::deferred);
    }

   private:
    QuietTick* tick_;
    std::optional<asio::steady_timer> timer_;
  };
  Arm arm() { return Arm(*this); }

  // Input came: the tick is due a whole period from now. True when the arm's parked wait must be
  // renewed, because its deadline could come before the next input.
  bool heard() {
    const auto now = std::chrono::steady_clock::now();
    interval_.reset();
    const auto gap = last_input_ ? std::optional(now - *last_input_) : std::nullopt;
    last_input_ = now;
    if (!gap) return true;
    return armed_for_ - now <= *gap * kNextInputAllowanceHalves / 2;
  }

  // The next tick is due a whole period from now, as after a tick that took long to serve. Its
  // wait is not parked then (the tick was just taken): nothing to renew.
  void restart() { interval_.reset(); }

 private:
  Interval interval_;
  // The deadline of the wait parked last; a later one may already be due by the interval.
  Instant armed_for_;
  std::optional<Instant> last_input_;
};

}  // namespace velsor::async
