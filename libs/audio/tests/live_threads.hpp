#pragma once
// How many threads of one name are alive: for the tests of which threads the capture road starts
// and when they end.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "velsor/core/thread.hpp"

namespace velsor::audio {

inline std::size_t live_threads_named(std::string_view name) {
  const auto names = live_thread_names();
  return std::size_t(std::count(names.begin(), names.end(), name));
}

}  // namespace velsor::audio
