#pragma once
// What every coroutine of the async toolkit shares: the awaitable type, the executor type and
// the small waits (yield, sleep).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

}  // namespace velsor::async
