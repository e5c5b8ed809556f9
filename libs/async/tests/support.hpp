#pragma once
// Runs a test coroutine to the end on a private event loop, bounded by a generous deadline so
// that a fault shows as a failure instead of a hung test.
#include <gtest/gtest.h>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <thread>
#include <type_traits>
#include <utility>

#include "velsor/async/channel.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/time.hpp"

namespace velsor::async::testing {

inline constexpr auto kGenerous = std::chrono::seconds(20);

// How long a producing thread rests while the channel it feeds is full. A thread that spins
// instead takes the processor from the very consumer it waits for: on a loaded machine each item
// then waits for the consumer's next turn behind the spinners, and a test of a few thousand items
// ran for twenty seconds where it takes ten milliseconds. The consumer parks only on an empty
// channel, so resting while full leaves every meeting of a send with its look and park in play.
inline constexpr auto kFullChannelRest = std::chrono::microseconds(100);

// A plain thread's send: try_send until the value is in, resting while the channel is full. The
// status is sent or closed.
template <class T>
chan::SendStatus send_from_thread(chan::Sender<T>& tx, T value) {
  for (;;) {
    // The value is moved from only when it was sent.
    const auto status = tx.try_send(std::move(value));
    if (status != chan::SendStatus::full) return status;
    std::this_thread::sleep_for(kFullChannelRest);
  }
}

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
