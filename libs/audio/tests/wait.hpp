#pragma once
#include <chrono>
#include <thread>

namespace velsor::audio::testing {

// Polls `done` until it holds or `bound` has passed; whether it held.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace velsor::audio::testing
