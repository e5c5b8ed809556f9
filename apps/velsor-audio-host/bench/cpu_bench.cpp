// CPU of velsor-audio-host capturing one application's 48 kHz stereo stream, against parec
// recording the same stream, on a private PulseAudio daemon. Each program records alone: run
// beside the host, parec would be woken by the server as often as the host's stream makes it
// wake, and its figure would grow several times over. The three recorders take turns (host,
// parec with its default fragments, parec at the host's own 50 ms latency, then the same in the
// reverse order, so that a drift of the machine's load weighs on all alike), each for half the
// run after it has delivered its first bytes. The figures are each one's CPU time as % of one
// core, the host's over each parec's (the goal: no more than parec at the same latency), how
// many times a second their threads were put on a CPU (each thread's share on standard error)
// and how many times a second they went to sleep of their own accord (their wake-ups).
// Each benchmark runs once on a sink kept busy at low latency (as during a call) and once on an
// idle one. A single run moves by tenths of a point with where the scheduler puts the processes
// beside the server's threads;
// --benchmark_repetitions gives medians.
//   VELSOR_HOST_BENCH_SECONDS  how long each recorder is measured (default 60)
//   VELSOR_HOST_BENCH_OTHER    another build of velsor-audio-host (the code before a change, say),
//                              measured in the same turns as a fourth recorder, "other_host"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <velsor/testing/outside_tree.hpp>
#include "velsor/testing/pulse_server.hpp"
#include "velsor/testing/tied_spawn.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
constexpr auto kStartBound = 30s;  // a new stream on a fresh server can stall for seconds
constexpr int kDefaultSeconds = 60;
// The fragment length the host asks of its monitor streams.
constexpr int kHostFragmentMs = 50;
// How many turns each recorder takes in one run (in alternating order).
constexpr int kTurnsEach = 2;

// A child with its standard output on a pipe that the caller drains, killed and reaped on drop,
// and ended with the benchmark when that is killed.
struct Proc {
  pid_t pid = -1;
  int out = -1;
  Proc() = default;
  Proc(const std::vector<std::string>& argv, bool quiet_err = true) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    const int null_fd = quiet_err ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (velsor::testing::spawn_tied(pid, args.data(), environ, p[1], null_fd) != 0) pid = -1;
    if (null_fd >= 0) ::close(null_fd);
    ::close(p[1]);
    out = p[0];
  }
  Proc(Proc&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::exchange(o.out, -1)) {}
  ~Proc() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  // Reads what is there, for at most `wait`; the bytes read.
  std::size_t drain(std::chrono::milliseconds wait) {
    pollfd p{out, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
    char buffer[65536];
    const ssize_t n = ::read(out, buffer, sizeof buffer);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  std::string read_all() {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
    return all;
  }
};

// What a live child's threads have used so far: CPU time and how often they were put on a CPU.
// Read from each thread's schedstat, which counts in nanoseconds; the clock-tick figures of
// /proc/<pid>/stat only sample, and at 100 Hz they are too coarse for a process that uses well
// under one per cent of a core. Threads that ended before the reading are not counted: the
// children keep theirs for the whole measured run.
struct CpuUse {
  double seconds = 0;
  double runs = 0;
  // The times its threads went to sleep of their own accord (to wait for the server, mostly):
  // its wake-ups, which a busy machine's preemptions do not add to as they add to the runs.
  double sleeps = 0;
  std::map<std::string, std::pair<double, double>> threads;  // by name: seconds and runs
};

CpuUse cpu_use(pid_t pid) {
  CpuUse use;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "schedstat");
    unsigned long long run_ns = 0;
    unsigned long long wait_ns = 0;
    unsigned long long slices = 0;
    if (stat >> run_ns >> wait_ns >> slices) {
      use.seconds += static_cast<double>(run_ns) / 1e9;
      use.runs += static_cast<double>(slices);
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        constexpr std::string_view kVoluntary = "voluntary_ctxt_switches:";
        if (line.starts_with(kVoluntary)) use.sleeps += std::stod(line.substr(kVoluntary.size()));
      }
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      auto& thread = use.threads[name];
      thread.first += static_cast<double>(run_ns) / 1e9;
      thread.second += static_cast<double>(slices);
    }
  }
  return use;
}

// One recorder of the comparison and what it used over its measured turns.
struct Recorder {
  std::vector<std::string> argv;
  double cpu_seconds = 0;
  double runs = 0;
  double sleeps = 0;
  double wall = 0;
  std::size_t bytes = 0;
  std::map<std::string, std::pair<double, double>> threads = {};  // by name: seconds and runs
};

// Runs `recorder` alone for `length` after its first bytes, adding what it used; false when it
// delivered nothing within the start bound.
bool measure_alone(Recorder& recorder, std::chrono::milliseconds length) {
  Proc proc(recorder.argv);
  std::size_t bytes = 0;
  const auto warm = std::chrono::steady_clock::now() + kStartBound;
  while (bytes == 0 && std::chrono::steady_clock::now() < warm) bytes += proc.drain(10ms);
  if (bytes == 0) return false;
  const CpuUse before = cpu_use(proc.pid);
  const auto t0 = std::chrono::steady_clock::now();
  bytes = 0;
  while (std::chrono::steady_clock::now() - t0 < length) bytes += proc.drain(5ms);
  const auto wall = std::chrono::steady_clock::now() - t0;
  const CpuUse after = cpu_use(proc.pid);
  recorder.cpu_seconds += after.seconds - before.seconds;
  recorder.runs += after.runs - before.runs;
  recorder.sleeps += after.sleeps - before.sleeps;
  for (const auto& [name, use] : after.threads) {
    const auto earlier = before.threads.find(name);
    const auto start = earlier == before.threads.end() ? std::pair{0.0, 0.0} : earlier->second;
    recorder.threads[name].first += use.first - start.first;
    recorder.threads[name].second += use.second - start.second;
  }
  recorder.wall += std::chrono::duration<double>(wall).count();
  recorder.bytes += bytes;
  return true;
}

// The sink the tone plays on: kept busy by the tests' low-latency keep-alive stream (the server
// then delivers every few milliseconds, as it does while a call plays), or idle but for the tone.
enum class SinkLoad { busy, idle };

void HostCpuAgainstParec(benchmark::State& state, SinkLoad load) {
  int seconds = kDefaultSeconds;
  if (const char* s = std::getenv("VELSOR_HOST_BENCH_SECONDS")) seconds = std::max(1, std::atoi(s));
  std::optional<std::string> other;
  if (const char* o = std::getenv("VELSOR_HOST_BENCH_OTHER"); o != nullptr && *o != '\0') other = o;
  auto server = velsor::testing::PulseServer::start();
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  const auto sink =
      load == SinkLoad::busy
          ? (*server)->add_null_sink("speakers", "Speakers")
          : (*server)->load_module("module-null-sink",
                                   {"sink_name=speakers", "rate=48000", "channels=2"});
  if (!sink) {
    state.SkipWithError(("no sink: " + sink.error()).c_str());
    return;
  }
  (*server)->pactl({"set-default-sink", "speakers"});
  const pid_t tone = velsor::testing::start_outside_tree({VELSOR_TONE_PLAYER_BIN, "440"});
  struct KillTone {
    pid_t pid;
    ~KillTone() { velsor::testing::kill_outside(pid); }
  } kill_tone{tone};

  // The player's row (image path and start time) and its stream, once it plays.
  const std::regex row("\\{\"id\":\"pid:" + std::to_string(tone) +
                       "\",\"label\":\"[^\"]*\",\"exe\":\"([^\"]*)\",\"start_time\":([0-9]+)");
  std::smatch m;
  std::string listed;
  std::string input;
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    Proc list({VELSOR_AUDIO_HOST_BIN, "--list"});
    listed = list.read_all();
    auto inputs = (*server)->pactl({"list", "short", "sink-inputs"});
    if (std::regex_search(listed, m, row) && inputs) {
      std::istringstream lines(*inputs);
      for (std::string line; std::getline(lines, line);) {
        // The player's stream is the one whose client is not a loopback module (those have "-").
        std::istringstream cols(line);
        std::string index, sink, client;
        cols >> index >> sink >> client;
        if (client != "-") input = index;
      }
      if (!input.empty()) break;
    }
    std::this_thread::sleep_for(50ms);  // polling for the player, nothing measured yet
  }
  if (input.empty()) {
    state.SkipWithError("the tone player never played");
    return;
  }
  const std::string exe = m[1];
  const std::string start = m[2];

  const std::vector<std::string> parec_argv{"parec",
                                            "--monitor-stream=" + input,
                                            "-d",
                                            "speakers.monitor",
                                            "--raw",
                                            "--format=s16le",
                                            "--rate=48000",
                                            "--channels=1"};
  auto parec_same_latency = parec_argv;
  parec_same_latency.push_back("--latency-msec=" + std::to_string(kHostFragmentMs));

  for (auto _ : state) {
    Recorder host{{VELSOR_AUDIO_HOST_BIN,
                   "--target",
                   "pid:" + std::to_string(tone),
                   "--exclude-pids",
                   std::to_string(::getpid()),
                   "--expected-exe",
                   exe,
                   "--expected-start",
                   start}};
    Recorder parec{parec_argv};
    Recorder parec_50{parec_same_latency};
    Recorder other_host{host.argv};
    std::vector<Recorder*> order = {&host, &parec, &parec_50};
    if (other) {
      other_host.argv.front() = *other;
      order.push_back(&other_host);
    }
    const auto turn = std::chrono::milliseconds(seconds * 1000 / kTurnsEach);
    const std::size_t count = order.size();
    for (int round = 0; round < kTurnsEach; ++round) {
      for (std::size_t i = 0; i < count; ++i) {
        Recorder& recorder = *order[round % 2 == 0 ? i : count - 1 - i];
        if (!measure_alone(recorder, turn)) {
          state.SkipWithError(("no audio from " + recorder.argv.front()).c_str());
          return;
        }
      }
    }
    state.SetIterationTime(host.wall + parec.wall + parec_50.wall + other_host.wall);
    const auto pct = [](const Recorder& r) { return 100.0 * r.cpu_seconds / r.wall; };
    state.counters["host_pct_core"] = pct(host);
    state.counters["parec_pct_core"] = pct(parec);
    state.counters["parec_50ms_pct_core"] = pct(parec_50);
    state.counters["host_to_parec"] = pct(host) / std::max(pct(parec), 1e-9);
    state.counters["host_to_parec_50ms"] = pct(host) / std::max(pct(parec_50), 1e-9);
    state.counters["host_runs_per_s"] = host.runs / host.wall;
    state.counters["parec_runs_per_s"] = parec.runs / parec.wall;
    state.counters["parec_50ms_runs_per_s"] = parec_50.runs / parec_50.wall;
    state.counters["host_sleeps_per_s"] = host.sleeps / host.wall;
    state.counters["parec_50ms_sleeps_per_s"] = parec_50.sleeps / parec_50.wall;
    if (other) {
      state.counters["other_host_pct_core"] = pct(other_host);
      state.counters["other_host_to_parec_50ms"] = pct(other_host) / std::max(pct(parec_50), 1e-9);
      state.counters["other_host_runs_per_s"] = other_host.runs / other_host.wall;
      state.counters["other_host_sleeps_per_s"] = other_host.sleeps / other_host.wall;
    }
    std::vector<std::pair<const char*, const Recorder*>> labelled = {
        {"host", &host}, {"parec", &parec}, {"parec_50ms", &parec_50}};
    if (other) labelled.emplace_back("other_host", &other_host);
    for (const auto& [label, recorder] : labelled) {
      for (const auto& [name, use] : recorder->threads) {
        std::fprintf(stderr,
                     "%s thread=%s pct_core=%.3f runs_per_s=%.1f\n",
                     label,
                     name.c_str(),
                     100.0 * use.first / recorder->wall,
                     use.second / recorder->wall);
      }
    }
    state.counters["host_bytes_per_s"] = static_cast<double>(host.bytes) / host.wall;
    state.counters["parec_bytes_per_s"] = static_cast<double>(parec.bytes) / parec.wall;
  }
}
BENCHMARK_CAPTURE(HostCpuAgainstParec, busy_sink, SinkLoad::busy)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(HostCpuAgainstParec, idle_sink, SinkLoad::idle)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
