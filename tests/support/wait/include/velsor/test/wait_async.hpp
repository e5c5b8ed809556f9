#pragma once
// The bounded wait of wait.hpp for code that runs on an event loop: it yields to the loop between
// checks instead of blocking its thread.
#include <chrono>

#include "velsor/async/time.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::test {

// Polls `done` between turns of the event loop until it holds or `bound` has passed; whether it
// held. `done` is copied into the coroutine, so a lambda capturing by reference must outlive it.
template <class Pred>
async::Task<bool> wait_until_async(Pred done, std::chrono::milliseconds bound = kDefaultWaitBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await async::sleep_for(kWaitPoll);
  }
  co_return true;
}

}  // namespace velsor::test
