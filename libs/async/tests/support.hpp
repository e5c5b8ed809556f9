#pragma once
// Runs a test coroutine to the end on a private event loop, bounded by a generous deadline so
// that a fault shows as a failure instead of a hung test.
#include <gtest/gtest.h>

#include <chrono>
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

template <class T>
T run(Task<T> task) {
  auto outcome = block_on(timeout(kGenerous, std::move(task)));
  if (!outcome) {
    ADD_FAILURE() << "the test coroutine failed: " << outcome.error().message;
  } else if (!*outcome) {
    ADD_FAILURE() << "the test coroutine did not finish in time";
  } else if constexpr (!std::is_void_v<T>) {
    return std::move(**outcome);
  }
  if constexpr (!std::is_void_v<T>) return T{};
}

}  // namespace velsor::async::testing
