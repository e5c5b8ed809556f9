// The engine's streams against the stream library alone, each in a process of its own and
// timed from outside: on a private PulseAudio daemon the benchmark starts velsor_engine_streams
// (the translating program's two outputs and two captures through the audio controller, its
// playback rings and capture queues, the captures drained on the consumer's own thread)
// and velsor_bare_streams (the same streams on libcubeb alone, callbacks that write a tone and
// sum what they hear) side by side, so that both run at the same load, and measures each by its
// own threads' CPU time (schedstat) over the same span. Outputs: one 2-channel sink that stands
// for the meeting's cable and one for the headphones; captures: a 1-channel microphone and the
// headphones' monitor, all at 48 kHz.
//
// When VELSOR_BENCH_BEFORE names another build of velsor_engine_streams (the code before a
// change), it runs as a third process in the same rounds, reported as "before_…" beside the
// engine's figures.
//
// Reported over VELSOR_BENCH_ROUNDS rounds (default 3) of VELSOR_BENCH_SECONDS (default 20),
// each with every process started afresh (in turn first), as the minimum, median and maximum of
// the rounds ("_min", "_median", "_max"):
//   engine_pct, bare_pct     the process's CPU time as a share of one core
//   ratio                    engine_pct / bare_pct of the same round (before_ratio: before_pct's)
//   engine_wakeups_per_s, bare_wakeups_per_s
//   engine_lost_frames       frames the engine's capture hand-off dropped between the stream
//                            library's callbacks and the consumer (exact; the bare callbacks hand
//                            nothing over, so theirs is 0)
//   engine_short_frames, bare_short_frames
//                            frames the consumer took fewer than the inputs delivered by the
//                            monotonic clock (both inputs at 48 kHz) over the span: what the
//                            server dropped because the process did not read in time shows here;
//                            the two readings' timing makes a few thousand either way noise
//   expected_frames          what the clock says both inputs delivered over one round's span
// The second run of it ("/loaded") holds the daemon, both processes and VELSOR_BENCH_HOGS busy
// loops (default 2) to VELSOR_BENCH_CORES cores of the ones this process may use (default 2):
// the load at which the bare callbacks still take every frame and the engine must lose none.
// Per-thread shares are written to standard error.
// Run: velsor_audio_bench --benchmark_filter=EngineStreams
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "busy_threads.hpp"
#include "velsor/testing/bench_rounds.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/testing/pulse_server.hpp"
#include "velsor/testing/thread_use.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velsor::testing::Child;
using velsor::testing::env_number;
using velsor::testing::PulseServer;

constexpr int kDefaultRounds = 3;
constexpr int kDefaultSeconds = 20;
constexpr int kDefaultLoadCores = 2;
constexpr auto kReadyBound = std::chrono::seconds(30);
constexpr auto kReportBound = std::chrono::seconds(5);
// The streams run a while before they are measured: a new stream's first seconds are not its
// steady cost.
constexpr auto kSettle = std::chrono::seconds(3);
constexpr auto kDrainSlice = std::chrono::milliseconds(50);
constexpr std::uint32_t kRate = 48000;
constexpr int kInputs = 2;
constexpr std::string_view kReportMark = "VELSOR_STREAMS ";

const std::vector<std::string> kStreams{"out:bench_cable:2:48000",
                                        "out:bench_speakers:2:48000",
                                        "in:bench_mic.monitor:1:48000",
                                        "in:bench_speakers.monitor:2:48000"};

// The cores the loaded run is held to: the first `count` of those this process may use.
std::optional<cpu_set_t> load_cores(int count) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &chosen);
    ++taken;
  }
  return chosen;
}

struct Reading {
  long long at_ns = 0;
  unsigned long long taken = 0;
  unsigned long long lost = 0;
};

std::optional<Reading> parse_reading(std::string_view line) {
  Reading r;
  if (std::sscanf(std::string(line).c_str(),
                  "VELSOR_STREAMS at_ns=%lld taken=%llu lost=%llu",
                  &r.at_ns,
                  &r.taken,
                  &r.lost) != 3) {
    return std::nullopt;
  }
  return r;
}

// One of the processes of a round.
struct Side {
  std::string label;
  bool engine = false;  // an engine's streams, rather than the bare ones
  std::unique_ptr<Child> child;
  std::size_t reports = 0;

  // Asks for a report and reads it.
  std::optional<Reading> read() {
    ::kill(child->pid(), SIGUSR1);
    ++reports;
    std::size_t at = std::string::npos;
    const bool got = child->read_until(
        [&] {
          std::size_t seen = 0;
          for (auto p = child->out().find(kReportMark); p != std::string::npos;
               p = child->out().find(kReportMark, p + 1)) {
            if (++seen == reports && child->out().find('\n', p) != std::string::npos) {
              at = p;
              return true;
            }
          }
          return false;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kReportBound));
    if (!got) return std::nullopt;
    return parse_reading(std::string_view(child->out()).substr(at));
  }
};

// Reads both processes' output while `span` passes, so that neither blocks on a full pipe.
void drain(std::vector<Side>& sides, Clock::duration span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    for (auto& side : sides) side.child->read_until([] { return false; }, kDrainSlice);
  }
}

// The order the processes of round `round` start in: each takes its turn first.
std::vector<std::pair<std::string, std::string>> in_turn(
    std::vector<std::pair<std::string, std::string>> programs, int round) {
  std::rotate(programs.begin(),
              programs.begin() + static_cast<std::ptrdiff_t>(std::size_t(round) % programs.size()),
              programs.end());
  return programs;
}

// Gives the thread back the cores it had when made.
class KeptAffinity {
 public:
  KeptAffinity() { kept_ = sched_getaffinity(0, sizeof allowed_, &allowed_) == 0; }
  ~KeptAffinity() {
    if (kept_) sched_setaffinity(0, sizeof allowed_, &allowed_);
  }
  KeptAffinity(const KeptAffinity&) = delete;
  KeptAffinity& operator=(const KeptAffinity&) = delete;

 private:
  cpu_set_t allowed_;
  bool kept_ = false;
};

void BM_EngineStreamsBesideBare(benchmark::State& state) {
  const bool loaded = state.range(0) != 0;
  const KeptAffinity kept;
  std::optional<cpu_set_t> cores;
  if (loaded) {
    cores = load_cores(env_number("VELSOR_BENCH_CORES", kDefaultLoadCores));
    // The daemon, both processes and the busy loops inherit this thread's cores.
    if (!cores || sched_setaffinity(0, sizeof *cores, &*cores) != 0) {
      state.SkipWithError("the load's cores could not be chosen");
      return;
    }
  }
  auto server = PulseServer::start();
  const bool devices =
      server &&
      (*server)->add_null_sink(
          "bench_cable", "Bench_Cable", kRate, 2, PulseServer::KeepAlive::none) &&
      (*server)->add_null_sink(
          "bench_speakers", "Bench_Speakers", kRate, 2, PulseServer::KeepAlive::none) &&
      (*server)->add_null_sink("bench_mic", "Bench_Mic", kRate, 1, PulseServer::KeepAlive::none);
  if (!devices) {
    state.SkipWithError("no PulseAudio daemon with the benchmark's devices");
    return;
  }
  const std::unique_ptr<velsor::audio::bench::BusyThreads> hogs =
      loaded ? std::make_unique<velsor::audio::bench::BusyThreads>(
                   env_number("VELSOR_BENCH_HOGS", kDefaultLoadCores))
             : nullptr;
  const int rounds = env_number("VELSOR_BENCH_ROUNDS", kDefaultRounds);
  const auto span = std::chrono::seconds(env_number("VELSOR_BENCH_SECONDS", kDefaultSeconds));
  const std::vector<std::string> env{"PULSE_SERVER=" + (*server)->address()};
  std::vector<std::pair<std::string, std::string>> programs{{"engine", VELSOR_ENGINE_STREAMS_PATH},
                                                            {"bare", VELSOR_BARE_STREAMS_PATH}};
  if (const char* before = std::getenv("VELSOR_BENCH_BEFORE"); before != nullptr && *before) {
    programs.emplace_back("before", before);
  }
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      std::fprintf(stderr, "round %d of %d%s\n", round + 1, rounds, loaded ? ", loaded" : "");
      std::vector<Side> sides;
      for (const auto& [label, path] : in_turn(programs, round)) {
        std::vector<std::string> argv{path};
        argv.insert(argv.end(), kStreams.begin(), kStreams.end());
        sides.push_back({label, label != "bare", std::make_unique<Child>(argv, env)});
      }
      for (auto& side : sides) {
        const std::string ready = side.engine ? "VELSOR_ENGINE ready" : "VELSOR_BARE ready";
        if (!side.child->read_until(
                [&] { return side.child->out().find(ready) != std::string::npos; },
                std::chrono::duration_cast<std::chrono::milliseconds>(kReadyBound))) {
          state.SkipWithError((side.label + " streams did not run: " + side.child->err()).c_str());
          return;
        }
      }
      drain(sides, kSettle);
      std::vector<Reading> first;
      std::vector<velsor::testing::ThreadUses> before;
      const auto began = Clock::now();
      for (auto& side : sides) {
        before.push_back(velsor::testing::thread_uses(side.child->pid()));
        const auto r = side.read();
        if (!r) {
          state.SkipWithError((side.label + " gave no report").c_str());
          return;
        }
        first.push_back(*r);
      }
      drain(sides, span);
      const double wall = std::chrono::duration<double>(Clock::now() - began).count();
      std::map<std::string, double> pct;
      for (std::size_t i = 0; i < sides.size(); ++i) {
        Side& side = sides[i];
        const auto share = velsor::testing::process_share(
            side.label.c_str(), before[i], velsor::testing::thread_uses(side.child->pid()), wall);
        const auto last = side.read();
        if (!last) {
          state.SkipWithError((side.label + " gave no report").c_str());
          return;
        }
        const double seconds = double(last->at_ns - first[i].at_ns) / 1e9;
        const double expected = seconds * kRate * kInputs;
        const std::string& name = side.label;
        pct[name] = share.percent;
        figures[name + "_pct"].push_back(share.percent);
        figures[name + "_wakeups_per_s"].push_back(share.wakeups_per_second);
        figures[name + "_short_frames"].push_back(expected - double(last->taken - first[i].taken));
        if (side.engine)
          figures[name + "_lost_frames"].push_back(double(last->lost - first[i].lost));
        if (name == "engine") figures["expected_frames"].push_back(expected);
        std::fprintf(stderr,
                     "%s: took %llu of %.0f frames, lost %llu in its hand-off\n",
                     side.label.c_str(),
                     last->taken - first[i].taken,
                     expected,
                     last->lost - first[i].lost);
      }
      figures["ratio"].push_back(pct["engine"] / std::max(pct["bare"], 1e-9));
      if (pct.contains("before")) {
        figures["before_ratio"].push_back(pct["before"] / std::max(pct["bare"], 1e-9));
      }
      for (auto& side : sides) ::kill(side.child->pid(), SIGTERM);
      for (auto& side : sides) side.child->finish(kReportBound);
    }
  }
  for (auto& [name, values] : figures)
    velsor::testing::report_range(state, name, std::move(values));
  state.counters["hogs"] = loaded ? env_number("VELSOR_BENCH_HOGS", kDefaultLoadCores) : 0;
  state.counters["cores"] = loaded ? CPU_COUNT(&*cores) : 0;
}
BENCHMARK(BM_EngineStreamsBesideBare)
    ->ArgName("loaded")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
