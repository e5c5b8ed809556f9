#pragma once
// What each thread of a running process has used, read from outside: the benchmarks' per-thread
// CPU figures of the processes they start.
#include <fmt/format.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velsor::testing {

// What each live thread of a process has used so far, by thread id: its name, CPU time and how
// often it was put on a CPU, from its schedstat (nanoseconds). Threads that ended before the
// reading are not counted; the program keeps its threads for the measured span.
struct ThreadUse {
  std::string name;
  double seconds = 0;
  double runs = 0;
};
using ThreadUses = std::map<std::string, ThreadUse>;

inline ThreadUses thread_uses(pid_t pid) {
  ThreadUses uses;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "schedstat");
    std::ifstream comm(task.path() / "comm");
    unsigned long long run_ns = 0;
    unsigned long long wait_ns = 0;
    unsigned long long slices = 0;
    ThreadUse use;
    if (!(stat >> run_ns >> wait_ns >> slices)) continue;
    std::getline(comm, use.name);
    use.seconds = static_cast<double>(run_ns) / 1e9;
    use.runs = static_cast<double>(slices);
    uses[task.path().filename().string()] = use;
  }
  return uses;
}

// What a process used between two readings, over the wall time between them.
struct Share {
  double percent = 0;             // of one core
  double wakeups_per_second = 0;  // of all its threads
};

// The share of one core (%) the process used between two readings `wall` seconds apart and its
// threads' wake-ups a second, with each thread's share and wake-ups printed on standard error
// under `label`.
inline Share process_share(const char* label, const ThreadUses& before, const ThreadUses& after,
                           double wall) {
  double total = 0;
  double wakeups = 0;
  std::vector<std::pair<double, std::string>> lines;
  for (const auto& [tid, now] : after) {
    const auto then = before.find(tid);
    const double seconds = now.seconds - (then == before.end() ? 0.0 : then->second.seconds);
    const double runs = now.runs - (then == before.end() ? 0.0 : then->second.runs);
    total += seconds;
    wakeups += runs;
    lines.emplace_back(seconds,
                       fmt::format("  {:>7} {:<16} {:6.2f} % {:8.1f} wake-ups/s",
                                   tid,
                                   now.name,
                                   seconds / wall * 100.0,
                                   runs / wall));
  }
  std::sort(lines.begin(), lines.end(), std::greater<>());
  std::fprintf(stderr,
               "%s: %.2f %% of one core over %.1f s, %.1f wake-ups/s\n",
               label,
               total / wall * 100.0,
               wall,
               wakeups / wall);
  for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.second.c_str());
  return {total / wall * 100.0, wakeups / wall};
}

// The share of one core (%) alone, printed as process_share prints it.
inline double cpu_share(const char* label, const ThreadUses& before, const ThreadUses& after,
                        double wall) {
  return process_share(label, before, after, wall).percent;
}

}  // namespace velsor::testing
