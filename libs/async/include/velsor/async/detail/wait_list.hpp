#pragma once
// Coroutines parked until something changes in a structure guarded by its owner's mutex.
//
// Every change bumps a generation. A waiter names the generation it last checked under the lock;
// if the generation has moved on by the time it registers, it completes at once, so no wake-up is
// lost between a check and the wait. A wait only reports "look again": it never takes anything,
// so a cancelled wait (a lost select, a deadline, an abort) leaves the owner's data untouched.
//
// The owner's mutex must outlive every wait: waits keep the owner alive through `keep`. When an
// event loop shuts down, the waits parked on it are dropped (their coroutines are destroyed), as
// the loop does with its own pending operations.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>

#include "velsor/async/common.hpp"

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velsor::async::detail {

namespace asio = boost::asio;
using error_code = boost::system::error_code;
// Waiters run on I/O executors (an io_context, or a strand of one).
using Executor = asio::any_io_executor;

class WaitList;

// Knows the wait lists that hold waiters of one event loop, to drop them at its shutdown.
class WaitService : public asio::execution_context::service {
 public:
  using key_type = WaitService;
  inline static asio::execution_context::id id;

  explicit WaitService(asio::execution_context& context) : service(context) {}

  // Any thread.
  void enlist(std::weak_ptr<void> owner, WaitList* list) {
    std::lock_guard lock(mutex_);
    if (lists_.size() >= prune_at_) {
      std::erase_if(lists_, [](const auto& entry) { return entry.first.expired(); });
      // Prune again only once the list has doubled, so enlisting stays cheap on average.
      prune_at_ = 2 * lists_.size() + kFirstPrune;
    }
    lists_.emplace_back(std::move(owner), list);
  }

  // The event loop's shutdown, on the thread that destroys it.
  void shutdown() override;

 private:
  // Entries of owners that are gone are pruned once the list reaches this length.
  static constexpr std::size_t kFirstPrune = 16;

  std::mutex mutex_;
  std::vector<std::pair<std::weak_ptr<void>, WaitList*>> lists_;
  std::size_t prune_at_ = kFirstPrune;
};

class WaitList {
 public:
  explicit WaitList(std::mutex& mutex) : mutex_(mutex) {}
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  // Any thread, with the owner's mutex held.
  std::uint64_t generation() const { return generation_; }

  // Any thread, with the owner's mutex held. Every parked waiter completes (on its own executor,
  // never inline), and later waits with an older generation complete at once.
  void notify_all() {
    // Every change moves the generation on, and the list empties with it: a parked waiter has
    // always seen the current generation.
    ++generation_;
    while (!waiters_.empty()) {
      complete(waiters_.front().work, std::move(waiters_.front().handler), error_code{});
      waiters_.pop_front();
    }
  }

  // A waiter looks again after any wake-up, so waking one is waking them all.
  void notify_one() { notify_all(); }

  // A coroutine on any executor, without the owner's mutex held. Completes with success after a
  // change newer than `seen`, or with operation_aborted when the wait is cancelled.
  template <class Token>
  auto async_wait(std::shared_ptr<void> keep, std::uint64_t seen, Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [this, keep = std::move(keep), seen](auto handler) mutable {
          // The waiter's own executor, counted as work while the waiter is parked so that its
          // event loop keeps running.
          Executor work = asio::prefer(Executor(asio::get_associated_executor(handler)),
                                       asio::execution::outstanding_work.tracked);
          std::lock_guard lock(mutex_);
          if (generation_ != seen) {
            complete(work, std::move(handler), error_code{});
            return;
          }
          auto* context = context_of(handler);
          if (context != nullptr &&
              std::find(enlisted_.begin(), enlisted_.end(), context) == enlisted_.end()) {
            enlisted_.push_back(context);
            asio::use_service<WaitService>(*context).enlist(keep, this);
          }
          const std::uint64_t id = ++next_id_;
          Handler erased(std::move(handler));
          // The slot of the erased handler: erasing installs its own forwarder in the original
          // slot, so a handler put there before would be replaced.
          auto slot = erased.get_cancellation_slot();
          if (slot.is_connected()) {
            slot.assign([this, keep, id](asio::cancellation_type type) {
              if (type != asio::cancellation_type::none) cancel(id);
            });
          }
          waiters_.push_back(Waiter{id, std::move(erased), std::move(work), context});
        },
        token);
  }

 private:
  using Handler = asio::any_completion_handler<void(error_code)>;
  struct Waiter {
    std::uint64_t id;
    Handler handler;
    Executor work;
    asio::execution_context* context;
  };

  template <class H>
  static asio::execution_context* context_of(const H& handler) {
    using Ex = asio::associated_executor_t<H>;
    if constexpr (asio::can_query<const Ex&,
                                  asio::execution::context_as_t<asio::execution_context&>>::value) {
      return &asio::query(asio::get_associated_executor(handler),
                          asio::execution::context_as<asio::execution_context&>);
    } else {
      return nullptr;
    }
  }

  friend class WaitService;
  // The loop of `context` shuts down: its waiters go, without completing.
  void drop(asio::execution_context* context) {
    std::list<Waiter> dropped;  // destroyed outside the lock: that may run their destructors
    {
      std::lock_guard lock(mutex_);
      std::erase(enlisted_, context);
      for (auto it = waiters_.begin(); it != waiters_.end();) {
        auto next = std::next(it);
        if (it->context == context) dropped.splice(dropped.end(), waiters_, it);
        it = next;
      }
    }
  }

  void cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id == id) {
        complete(it->work, std::move(it->handler), asio::error::operation_aborted);
        waiters_.erase(it);
        return;
      }
    }
  }

  // Posting (rather than calling) keeps the handler off this thread and out of the lock.
  template <class H>
  static void complete(const Executor& ex, H&& handler, error_code ec) {
    asio::post(ex, [h = std::forward<H>(handler), ec]() mutable { std::move(h)(ec); });
  }

  std::mutex& mutex_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_id_ = 0;
  std::list<Waiter> waiters_;
  std::vector<asio::execution_context*> enlisted_;
};

inline void WaitService::shutdown() {
  std::vector<std::pair<std::weak_ptr<void>, WaitList*>> lists;
  {
    std::lock_guard lock(mutex_);
    lists.swap(lists_);
  }
  for (auto& [owner, list] : lists) {
    if (auto alive = owner.lock()) list->drop(&context());
  }
}

// Parks the calling coroutine on `list` until `done()`, called with `state->mutex` held, says
// true. The wait itself takes nothing, and `done` must take nothing either: use wait_to_take for
// that.
template <class State, class Done>
Task<void> wait_until(std::shared_ptr<State> state, WaitList& list, Done done) {
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(state->mutex);
      if (done()) co_return;
      seen = list.generation();
    }
    co_await list.async_wait(state, seen, asio::use_awaitable);
  }
}

// For a select's arm: an operation (completion `void(error_code)`) that completes once `ready()`,
// called now with `state->mutex` held, says true or anything changes after that, and with
// operation_aborted when it is cancelled. The caller looks again after every completion. As an
// error code rather than an exception, a cancelled wait costs next to nothing: a select cancels
// every arm but one on every round. Takes nothing.
template <class State, class Ready>
auto ready_op(std::shared_ptr<State> state, WaitList& list, Ready ready) {
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(state->mutex);
    seen = list.generation();
    // Generations only move on, so one already left behind completes the wait at once.
    if (ready()) --seen;
  }
  return list.async_wait(std::move(state), seen, asio::deferred);
}

// As wait_until for a `take()` that takes what it waits for when it returns true. It is called
// only once the coroutine is sure to complete with what it takes (see claim), so a race that the
// wait loses, or an abort, leaves everything where it was.
template <class State, class Take>
Task<void> wait_to_take(std::shared_ptr<State> state, WaitList& list, Take take) {
  for (;;) {
    co_await claim();
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(state->mutex);
      if (take()) co_return;
      seen = list.generation();
    }
    co_await list.async_wait(state, seen, asio::use_awaitable);
  }
}

}  // namespace velsor::async::detail
