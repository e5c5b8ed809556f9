#pragma once
// What every coroutine of the async toolkit shares: the awaitable type, the executor type and
// the small waits (yield, sleep).
//
// A wait that takes something (a receive, a send, a select, a join) loses and duplicates nothing
// when it races another (`||`, timeout(), an abort) as long as the racers share one strand or a
// single-threaded loop: run coroutines as tasks (spawn(), Runtime::spawn(), block_on()), not by
// a bare co_spawn onto a loop with several threads.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>

namespace velsor::async {

namespace asio = boost::asio;

using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T, Executor>;

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Lets every other ready coroutine of this executor run once before this one goes on.
inline Task<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Waits until `deadline`. Cancellable: a cancelled sleep throws operation_aborted.
inline Task<void> sleep_until(Instant deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

inline Task<void> sleep_for(Duration duration) {
  co_await sleep_until(std::chrono::steady_clock::now() + duration);
}

namespace detail {

// Returns when the calling coroutine may take something (an item, a slot, a version, a result)
// and be sure to complete with it; throws operation_aborted when it has been cancelled. The
// caller takes right after, without suspending again before it completes.
//
// A wait can be decided against the coroutine (the other side of `||` ended, a deadline came, the
// task was aborted) after its wake-up was already on its way: it still resumes, and whatever it
// took then is thrown away with the race it lost. So it looks at its cancellation state before it
// takes. And a coroutine started for a race that completes without ever having suspended goes
// once more through its event loop before its end is counted, which lets a rival already queued
// win over what it took: suspending once, before the first take, closes that gap.
//
// Both hold while the racers share one strand or single-threaded loop, as the branches of `||`
// and timeout() do within a task started by spawn() or block_on().
inline Task<void> claim() {
  // Boost pinned at 1.81: the flag co_spawn reads to decide whether a completion needs a post.
  const bool switched = co_await asio::detail::awaitable_thread_has_context_switched{};
  if (!switched) co_await yield();
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted, "claim");
  }
}

}  // namespace detail

}  // namespace velsor::async
