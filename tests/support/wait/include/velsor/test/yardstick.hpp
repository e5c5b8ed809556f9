#pragma once
// Bounds for work a test does not control (a TLS handshake, a process start, a thread hop) that
// follow the machine's speed: the work of the same kind is timed here and now, and the bound is a
// multiple of that, never a fixed short time. A sanitizer build or a loaded machine is several
// times slower than a quiet one; a bound taken from a quiet one fails there.
#include <algorithm>
#include <chrono>

namespace velsor::test {

// How many times the yardstick a bound gives: room for the machine's load to change between the
// measure and the use.
inline constexpr int kYardstickMultiple = 4;

// The longest of `runs` runs of `work`: the yardstick.
template <class Work>
std::chrono::milliseconds yardstick(Work&& work, int runs = 3) {
  std::chrono::steady_clock::duration longest{};
  for (int i = 0; i < runs; ++i) {
    const auto began = std::chrono::steady_clock::now();
    work();
    longest = std::max(longest, std::chrono::steady_clock::now() - began);
  }
  // A measure below the clock's resolution still gives a bound above zero.
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(longest),
                  std::chrono::milliseconds(1));
}

// `kYardstickMultiple` yardsticks, and at least `floor` (what the case needs on the fastest
// machine).
inline std::chrono::milliseconds bound_from(std::chrono::milliseconds yardstick,
                                            std::chrono::milliseconds floor) {
  return std::max(yardstick * kYardstickMultiple, floor);
}

}  // namespace velsor::test
