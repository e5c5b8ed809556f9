#pragma once
// What the managed-run benchmarks report besides the manual time: latency percentiles and the
// CPU time of a runtime's thread.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "velsor/async/runtime.hpp"

namespace velsor::managed_run::bench {

// Latencies in microseconds, reported as counters next to the mean of the manual time.
struct Latencies {
  void add(std::chrono::nanoseconds ns) {
    samples.push_back(std::chrono::duration<double, std::micro>(ns).count());
  }
  void report(benchmark::State& state) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    state.counters["max_us"] = samples.back();
  }
  std::vector<double> samples;
};

// CPU time of a one-thread runtime's thread, read on that thread.
inline std::chrono::nanoseconds runtime_thread_cpu(async::Runtime& runtime) {
  auto read = []() -> async::Task<std::int64_t> {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    co_return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  };
  auto handle = runtime.spawn(read());
  auto joined = async::block_on(handle.join());
  return std::chrono::nanoseconds(joined && *joined ? **joined : 0);
}

}  // namespace velsor::managed_run::bench
