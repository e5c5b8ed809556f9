#pragma once
// What each thread of a running process has used, read from outside: the benchmarks' per-thread
// CPU figures of the processes they start, and what a process and its children used together.
#include <fmt/format.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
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

// What a process and every process it started have used so far: each living thread of the
// family (from its schedstat, in seconds), what the children its processes have reaped used
// (from their stat, in the clock ticks the system keeps it in), and which processes lived.
// Threads are read one by one to the nanosecond rather than as their process's total in ticks,
// which truncates to a tick and would be off by as much as a short span's whole figure; a thread
// that ends between two readings in a process that lives on is left out (the program keeps its
// threads; its helpers are counted whole once reaped).
struct FamilyUse {
  std::map<std::string, double> threads;  // seconds, by "pid/tid"
  double reaped_seconds = 0;
  std::set<pid_t> processes;  // the process and its descendants alive at the reading
};

namespace detail {

// The fields of /proc/<pid>/stat after the command's closing parenthesis, or empty.
inline std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) return {};
  std::vector<std::string> fields;
  std::istringstream rest(text.substr(text.rfind(')') + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The children of every process, by parent, as /proc lists them now.
inline std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const auto fields = stat_fields(pid);
    // state, ppid, …
    if (fields.size() > 1) children.emplace(static_cast<pid_t>(std::stol(fields[1])), pid);
  }
  return children;
}

inline void add_family(pid_t pid, const std::multimap<pid_t, pid_t>& children, FamilyUse& use) {
  use.processes.insert(pid);
  for (const auto& [tid, thread] : thread_uses(pid)) {
    use.threads[std::to_string(pid) + "/" + tid] = thread.seconds;
  }
  // cutime and cstime: fields 16 and 17 of the stat, 14 and 15 after the command.
  const auto fields = stat_fields(pid);
  constexpr std::size_t kChildUser = 13;
  constexpr std::size_t kChildSystem = 14;
  if (fields.size() > kChildSystem) {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    use.reaped_seconds += (std::stod(fields[kChildUser]) + std::stod(fields[kChildSystem])) / tick;
  }
  const auto [first, last] = children.equal_range(pid);
  for (auto child = first; child != last; ++child) add_family(child->second, children, use);
}

}  // namespace detail

inline FamilyUse family_use(pid_t pid) {
  FamilyUse use;
  detail::add_family(pid, detail::children_by_parent(), use);
  return use;
}

// The share of one core (%) a family used between two readings `wall` seconds apart, printed
// under `label`: what its living threads used, as process_share counts them, and the children
// reaped in between, less what those children had used before the first reading (their whole
// use is in the reaped time).
inline double family_share(const char* label, const FamilyUse& before, const FamilyUse& after,
                           double wall) {
  double seconds = after.reaped_seconds - before.reaped_seconds;
  for (const auto& [key, now] : after.threads) {
    const auto then = before.threads.find(key);
    seconds += now - (then == before.threads.end() ? 0.0 : then->second);
  }
  for (const auto& [key, then] : before.threads) {
    const pid_t pid = static_cast<pid_t>(std::stol(key.substr(0, key.find('/'))));
    if (!after.processes.contains(pid)) seconds -= then;
  }
  const double percent = seconds / wall * 100.0;
  std::fprintf(stderr,
               "%s with its children: %.2f %% of one core over %.1f s, %zu alive at the end\n",
               label,
               percent,
               wall,
               after.processes.size() - 1);
  return percent;
}

// The share of one core (%) alone, printed as process_share prints it.
inline double cpu_share(const char* label, const ThreadUses& before, const ThreadUses& after,
                        double wall) {
  return process_share(label, before, after, wall).percent;
}

}  // namespace velsor::testing
