#pragma once
// Counts the calls of the global operator new made by the calling thread, so that a test can
// hold a steady-state path to allocating nothing. The replacements live in allocations.cpp and
// serve the whole test program; they only count and hand on to malloc.
#include <cstdint>

namespace velsor::audio::testing {

// The calling thread's allocations so far.
std::uint64_t allocations_on_this_thread();

// The allocations the calling thread makes while `fn` runs.
template <class Fn>
std::uint64_t allocations_during(Fn&& fn) {
  const std::uint64_t before = allocations_on_this_thread();
  fn();
  return allocations_on_this_thread() - before;
}

}  // namespace velsor::audio::testing
