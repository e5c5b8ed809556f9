#pragma once
// The catalogue's constant lists are checked where they are read; a miss is a fault of the
// lists themselves, not of any input, so the process stops with the name of what was missing.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velsor::catalog::detail {

[[noreturn]] inline void fatal_constant_data(std::string_view what) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace velsor::catalog::detail
