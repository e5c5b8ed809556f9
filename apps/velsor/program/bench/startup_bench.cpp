// The desktop program's start-up and idle cost, measured from the outside on a private audio
// server (plain null sinks and the two virtual cables, nothing playing) with the window
// offscreen:
//   FirstFrame   from spawning `velsor` to its first rendered frame (wall time per iteration)
//   Quit         from SIGTERM to the process's exit when nothing runs
//   Idle         resident memory and CPU share of the program during VELSOR_IDLE_SECONDS
//                (default 30) with the window shown
// Run: velsor_program_bench [--benchmark_repetitions=10]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velsor/test/temp_dir.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velsor::testing::Child;
constexpr auto kBound = std::chrono::seconds(60);

struct Machine {
  std::unique_ptr<velsor::testing::PulseServer> server;
  velsor::test::TempDir home;
  std::vector<std::string> env;

  static Machine& get() {
    static Machine* machine = [] {
      auto* m = new Machine();
      auto server = velsor::testing::PulseServer::start();
      if (!server) std::abort();
      m->server = std::move(*server);
      // Plain sinks, as a desktop's audio server has them: nothing keeps them busy, so the
      // server wakes the program only as often as an idle desktop would.
      (void)m->server->load_module("module-null-sink",
                                   {"sink_name=speakers",
                                    "rate=48000",
                                    "channels=2",
                                    "sink_properties=device.description=Speakers"});
      (void)m->server->load_module("module-null-sink",
                                   {"sink_name=mic_bed",
                                    "rate=48000",
                                    "channels=2",
                                    "sink_properties=device.description=MicBed"});
      (void)m->server->add_remap_source("desk_mic", "mic_bed.monitor", "Microphone");
      (void)m->server->install_cables();
      m->env = {"HOME=" + m->server->home().string(),
                "XDG_CONFIG_HOME=" + m->server->config_dir().string(),
                "QT_QPA_PLATFORM=offscreen",
                "QT_QUICK_BACKEND=software",
                "QT_QUICK_CONTROLS_STYLE=Basic",
                "VELSOR_STARTUP_TIMING=1",
                std::string("VELSOR_AUDIO_HOST=") + VELSOR_AUDIO_HOST_PATH,
                "PULSE_SERVER=" + m->server->address()};
      return m;
    }();
    return *machine;
  }

  Child start() const { return Child({VELSOR_PROGRAM_PATH}, env); }
};

bool first_frame(Child& child) {
  return child.read_until(
      [&] { return child.err().find("VELSOR_STARTUP first_frame") != std::string::npos; }, kBound);
}

// Ticks of user and system time of `pid`, and its resident set in KiB.
std::pair<double, double> cpu_seconds_and_rss_kib(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  double utime = 0;
  double stime = 0;
  fields >> utime >> stime;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  double rss = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6));
  }
  return {(utime + stime) / ticks, rss};
}

void FirstFrame(benchmark::State& state) {
  auto& machine = Machine::get();
  for (auto _ : state) {
    const auto begin = Clock::now();
    Child child = machine.start();
    if (!first_frame(child)) {
      state.SkipWithError("no first frame");
      return;
    }
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    ::kill(child.pid(), SIGTERM);
    child.finish(kBound);
  }
}
BENCHMARK(FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void Quit(benchmark::State& state) {
  auto& machine = Machine::get();
  for (auto _ : state) {
    Child child = machine.start();
    if (!first_frame(child)) {
      state.SkipWithError("no first frame");
      return;
    }
    const auto begin = Clock::now();
    ::kill(child.pid(), SIGTERM);
    const int status = child.finish(kBound);
    const auto end = Clock::now();
    if (status != 0) state.SkipWithError("exit status not 0");
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
}
BENCHMARK(Quit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void Idle(benchmark::State& state) {
  auto& machine = Machine::get();
  const char* configured = std::getenv("VELSOR_IDLE_SECONDS");
  const int seconds = configured ? std::atoi(configured) : 30;
  for (auto _ : state) {
    Child child = machine.start();
    if (!first_frame(child)) {
      state.SkipWithError("no first frame");
      return;
    }
    const auto [cpu_before, rss_before] = cpu_seconds_and_rss_kib(child.pid());
    const auto begin = Clock::now();
    // The program is left alone for the measured span; its output is drained afterwards.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto [cpu_after, rss_after] = cpu_seconds_and_rss_kib(child.pid());
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    state.counters["idle_cpu_percent"] = 100.0 * (cpu_after - cpu_before) / wall;
    state.counters["rss_mib"] = rss_after / 1024.0;
    ::kill(child.pid(), SIGTERM);
    child.finish(kBound);
  }
}
BENCHMARK(Idle)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
