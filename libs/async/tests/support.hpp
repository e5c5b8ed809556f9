#pragma once
// Runs a test coroutine to the end on a private event loop, bounded by a generous deadline so
// that a fault shows as a failure instead of a hung test.
#include <gtest/gtest.h>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <type_traits>
#include <utility>

#include "velsor/async/runtime.hpp"
#include "velsor/async/time.hpp"

namespace velsor::async::testing {

inline constexpr auto kGenerous = std::chrono::seconds(20);

// Sets a flag when destroyed: shows that a coroutine frame unwound.
struct Cleanup {
  bool* done;
  ~Cleanup() { *done = true; }
};

namespace detail {
// Runs `task` and notes whether it finished only after the deadline around it had aborted it: a
// race that never ended by itself may still complete with a result once the abort ends its
// loser, and would pass for a test that finished in time.
template <class T>
Task<T> noting_abort(Task<T> task, bool& aborted) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    aborted = state.cancelled() != boost::asio::cancellation_type::none;
  } else {
    T out = co_await std::move(task);
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    aborted = state.cancelled() != boost::asio::cancellation_type::none;
    co_return out;
  }
}
}  // namespace detail

template <class T>
T run(Task<T> task) {
  bool aborted = false;
  auto outcome = block_on(timeout(kGenerous, detail::noting_abort(std::move(task), aborted)));
  if (!outcome) {
    ADD_FAILURE() << "the test coroutine failed: " << outcome.error().message;
  } else if (!*outcome || aborted) {
    ADD_FAILURE() << "the test coroutine did not finish in time";
  } else if constexpr (!std::is_void_v<T>) {
    return std::move(**outcome);
  }
  if constexpr (!std::is_void_v<T>) return T{};
}

}  // namespace velsor::async::testing
