#pragma once
// The benchmarks' rounds: their number and length as the environment sets them, and each
// figure over them as its minimum, median and maximum.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace velsor::testing {

// The positive whole number the environment variable `name` holds, or `fallback`.
inline int env_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  int value = 0;
  if (text == nullptr) return fallback;
  const auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
  return ec == std::errc() && value > 0 ? value : fallback;
}

// Sets "<name>_min", "<name>_median" and "<name>_max" of `values`; nothing when there are none.
inline void report_range(benchmark::State& state, const std::string& name,
                         std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[name + "_min"] = values.front();
  state.counters[name + "_median"] = values[values.size() / 2];
  state.counters[name + "_max"] = values.back();
}

}  // namespace velsor::testing
