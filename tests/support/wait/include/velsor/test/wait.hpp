#pragma once
// A bounded wait for tests: poll a condition that another thread makes true, never sleep for a
// guessed time.
#include <chrono>
#include <thread>

namespace velsor::test {

// Long enough for a loaded machine; a test that passes never waits this long.
inline constexpr std::chrono::milliseconds kDefaultWaitBound = std::chrono::seconds(10);
// A bound for waits on events that come in milliseconds when all is well: long enough for a
// loaded machine, short enough that a lost event fails the test rather than the whole run.
inline constexpr std::chrono::seconds kGenerous{20};
// How often the condition is checked.
inline constexpr std::chrono::milliseconds kWaitPoll = std::chrono::milliseconds(1);

// Polls `done` until it holds or `bound` has passed; whether it held.
template <class Pred>
bool wait_until(Pred&& done, std::chrono::milliseconds bound = kDefaultWaitBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kWaitPoll);
  }
  return true;
}

}  // namespace velsor::test
