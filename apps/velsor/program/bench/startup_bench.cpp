// The desktop program's start-up and idle cost, measured from the outside on a private audio
// server (plain null sinks and the two virtual cables, nothing playing) with the window
// offscreen, each beside its yardstick: a bare Qt Quick window with a tool bar, a list and
// controls (velsor_bare_window), started under the same conditions in turn with the program.
//   FirstFrame   from spawning `velsor` to its first rendered frame (wall time per iteration),
//                the bare window's time in the same turn, and the ratio pair by pair (median,
//                minimum and maximum). /display:0 draws both offscreen with the software
//                renderer named; /display:1 puts both on a virtual X display with no renderer
//                named, as on a desktop without a GPU, where each takes the renderer it chooses
//                (the program its renderer choice, the bare window Qt's default, OpenGL drawn by
//                the processor), and times the bare window with the software renderer named
//                too ("bare_window_software_*", "ratio_to_software_*")
//                VELSOR_PROGRAM_BENCH_OTHER names another build of the program (the code before a
//                change, say), started in each turn after the program and before the bare window,
//                alternating with it: "other_program_ms" and "other_ratio"; for each build the
//                CPU time its main thread and all its threads had used by the first frame
//                ("*_main_thread_cpu_ms", "*_cpu_ms"), which the machine's load moves less
//   Quit         from SIGTERM to the process's exit when nothing runs
//   Idle         resident memory and CPU share of the program and of the bare window during
//                VELSOR_IDLE_SECONDS (default 30) with the window shown (each thread's share and
//                wake-ups a second on standard error, from its schedstat), alone and with every
//                process it started in the span ("_with_children"), measured once
//                VELSOR_IDLE_SETTLE_SECONDS (default 25, past the welcome demo's run) have
//                passed since the first frame. A fresh user's program shows the sign-in page.
//                The resident set by owner (the program's file, anonymous memory, Qt, the
//                software GL stack, other libraries) goes to standard error for both.
// Run: velsor_program_bench [--benchmark_repetitions=10]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velsor/test/temp_dir.hpp"
#include "velsor/testing/bench_rounds.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/testing/pulse_server.hpp"
#include "velsor/testing/thread_use.hpp"
#include "virtual_display.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velsor::testing::Child;
constexpr auto kBound = std::chrono::seconds(60);

struct Machine {
  std::unique_ptr<velsor::testing::PulseServer> server;
  velsor::test::TempDir home;
  std::vector<std::string> env;

  // Made once and destroyed when the benchmark ends, which stops its audio server.
  static Machine& get() {
    static const std::unique_ptr<Machine> machine = [] {
      auto m = std::make_unique<Machine>();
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
  Child start_other(const std::string& path) const { return Child({path}, env); }
  Child start_bare() const { return Child({VELSOR_BARE_WINDOW_PATH}, env); }

  // The same, on a virtual X display with no renderer named (`extra` added to the environment).
  Child start_on_display(const char* path, std::vector<std::string> extra = {}) {
    if (display.name.empty()) {
      if (const auto error = display.start(); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
      }
    }
    std::vector<std::string> on_display;
    for (const auto& entry : env) {
      if (entry.starts_with("QT_QPA_PLATFORM=") || entry.starts_with("QT_QUICK_BACKEND=")) continue;
      on_display.push_back(entry);
    }
    on_display.push_back("QT_QPA_PLATFORM=xcb");
    on_display.push_back("DISPLAY=" + display.name);
    on_display.insert(on_display.end(), extra.begin(), extra.end());
    return Child({path}, on_display);
  }

  velsor::program::bench::Display display;
};

int env_seconds(const char* name, int fallback) {
  const char* configured = std::getenv(name);
  return configured ? std::atoi(configured) : fallback;
}

bool first_frame(Child& child) {
  return child.read_until(
      [&] { return child.err().find("VELSOR_STARTUP first_frame") != std::string::npos; }, kBound);
}

// The resident set of `pid` in KiB.
double rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  double rss = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6));
  }
  return rss;
}

// The resident set of `pid` by what the pages belong to, in KiB, from its smaps: the program's
// own file, anonymous memory (heaps, stacks, caches the process built), the Qt libraries, the
// software GL stack (Mesa and LLVM) and every other library or file.
std::map<std::string, double> rss_by_owner(pid_t pid) {
  std::map<std::string, double> kib;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  const std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe");
  std::string owner = "anonymous";
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind("Rss:", 0) == 0) {
      kib[owner] += std::stod(line.substr(4));
      continue;
    }
    // A mapping's first line: address range, permissions, offset, device, inode, path.
    if (line.empty() || !std::isxdigit(static_cast<unsigned char>(line[0])) ||
        line.find('-') == std::string::npos || line.find(':') < line.find(' ')) {
      continue;
    }
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    const auto has = [&](const char* part) { return path.find(part) != std::string::npos; };
    if (path.empty() || path.front() == '[') {
      owner = "anonymous";
    } else if (path == exe) {
      owner = "program file";
    } else if (has("libQt6")) {
      owner = "Qt libraries";
    } else if (has("libLLVM") || has("_dri.so") || has("libgallium") || has("libGL") ||
               has("libEGL") || has("libgbm") || has("libglapi") || has("libdrm")) {
      owner = "software GL";
    } else {
      owner = "other libraries and files";
    }
  }
  return kib;
}

// From spawning a child to its first frame: the wall time, and the CPU time its main thread and
// all its threads had used by then (read as the frame is seen, so a little after it), which the
// machine's load changes less than the wall time.
struct ToFirstFrame {
  double seconds = -1;  // negative when no frame came
  double main_thread_cpu_ms = 0;
  double all_threads_cpu_ms = 0;
};

template <class Start>
ToFirstFrame to_first_frame(Start start) {
  const auto begin = Clock::now();
  Child child = start();
  if (!first_frame(child)) return {};
  ToFirstFrame figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  for (const auto& [tid, use] : velsor::testing::thread_uses(child.pid())) {
    figures.all_threads_cpu_ms += use.seconds * 1000;
    if (tid == std::to_string(child.pid())) figures.main_thread_cpu_ms = use.seconds * 1000;
  }
  ::kill(child.pid(), SIGTERM);
  child.finish(kBound);
  return figures;
}

// Seconds from spawning the child `start` makes to its first frame; negative when none came.
template <class Start>
double seconds_to_first_frame(Start start) {
  return to_first_frame(start).seconds;
}

// Another build of the program to start in the same turns, when the environment names one.
std::optional<std::string> other_program() {
  const char* path = std::getenv("VELSOR_PROGRAM_BENCH_OTHER");
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

void FirstFrame(benchmark::State& state) {
  auto& machine = Machine::get();
  const bool on_display = state.range(0) != 0;
  const auto other = other_program();
  std::vector<double> program_ms, bare_ms, bare_software_ms, ratios, software_ratios;
  std::vector<double> other_ms, other_ratios;
  std::vector<double> program_main_cpu, program_cpu, other_main_cpu, other_cpu;
  for (auto _ : state) {
    const auto program_figures = to_first_frame([&] {
      return on_display ? machine.start_on_display(VELSOR_PROGRAM_PATH) : machine.start();
    });
    const auto other_figures = !other ? ToFirstFrame{0, 0, 0} : to_first_frame([&] {
      return on_display ? machine.start_on_display(other->c_str()) : machine.start_other(*other);
    });
    const double program = program_figures.seconds;
    const double other_program = other_figures.seconds;
    const double bare = seconds_to_first_frame([&] {
      return on_display ? machine.start_on_display(VELSOR_BARE_WINDOW_PATH) : machine.start_bare();
    });
    const double bare_software = on_display ? seconds_to_first_frame([&] {
      return machine.start_on_display(VELSOR_BARE_WINDOW_PATH, {"QT_QUICK_BACKEND=software"});
    })
                                            : bare;
    if (program < 0 || bare < 0 || bare_software < 0 || other_program < 0) {
      state.SkipWithError("no first frame");
      return;
    }
    program_ms.push_back(program * 1000);
    bare_ms.push_back(bare * 1000);
    bare_software_ms.push_back(bare_software * 1000);
    ratios.push_back(program / bare);
    software_ratios.push_back(program / bare_software);
    program_main_cpu.push_back(program_figures.main_thread_cpu_ms);
    program_cpu.push_back(program_figures.all_threads_cpu_ms);
    if (other) {
      other_ms.push_back(other_program * 1000);
      other_ratios.push_back(other_program / bare);
      other_main_cpu.push_back(other_figures.main_thread_cpu_ms);
      other_cpu.push_back(other_figures.all_threads_cpu_ms);
    }
    state.SetIterationTime(program);
  }
  velsor::testing::report_range(state, "program_ms", program_ms);
  velsor::testing::report_range(state, "bare_window_ms", bare_ms);
  velsor::testing::report_range(state, "ratio", ratios);
  velsor::testing::report_range(state, "program_main_thread_cpu_ms", program_main_cpu);
  velsor::testing::report_range(state, "program_cpu_ms", program_cpu);
  if (other) {
    velsor::testing::report_range(state, "other_program_ms", other_ms);
    velsor::testing::report_range(state, "other_ratio", other_ratios);
    velsor::testing::report_range(state, "other_main_thread_cpu_ms", other_main_cpu);
    velsor::testing::report_range(state, "other_cpu_ms", other_cpu);
  }
  if (on_display) {
    velsor::testing::report_range(state, "bare_window_software_ms", bare_software_ms);
    velsor::testing::report_range(state, "ratio_to_software", software_ratios);
  }
}
BENCHMARK(FirstFrame)
    ->ArgName("display")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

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

struct IdleFigures {
  double cpu_percent = 0;
  // With every process it started in the span (helpers that came and went included).
  double cpu_percent_with_children = 0;
  double rss_mib = 0;
  std::map<std::string, double> rss_kib_by_owner;
};

// The child's CPU share and resident memory over `seconds`, once `settle` seconds have passed
// since its first frame, with each thread's share on standard error under `label`; nothing when
// it showed no frame.
template <class Start>
std::optional<IdleFigures> idle_figures(const char* label, Start start, int settle, int seconds) {
  Child child = start();
  if (!first_frame(child)) return std::nullopt;
  // The child is left alone for the settling and the measured span; its output is drained
  // afterwards.
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  const auto before = velsor::testing::thread_uses(child.pid());
  const auto family_before = velsor::testing::family_use(child.pid());
  const auto begin = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = velsor::testing::thread_uses(child.pid());
  const auto family_after = velsor::testing::family_use(child.pid());
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  const double rss = rss_kib(child.pid());
  auto by_owner = rss_by_owner(child.pid());
  for (const auto& [owner, kib] : by_owner) {
    std::fprintf(stderr, "%s rss owner=\"%s\" mib=%.1f\n", label, owner.c_str(), kib / 1024.0);
  }
  ::kill(child.pid(), SIGTERM);
  child.finish(kBound);
  return IdleFigures{velsor::testing::cpu_share(label, before, after, wall),
                     velsor::testing::family_share(label, family_before, family_after, wall),
                     rss / 1024.0,
                     std::move(by_owner)};
}

void Idle(benchmark::State& state) {
  auto& machine = Machine::get();
  const int seconds = env_seconds("VELSOR_IDLE_SECONDS", 30);
  const int settle = env_seconds("VELSOR_IDLE_SETTLE_SECONDS", 25);
  for (auto _ : state) {
    const auto program = idle_figures(
        "program", [&] { return machine.start(); }, settle, seconds);
    const auto bare = idle_figures(
        "bare window", [&] { return machine.start_bare(); }, settle, seconds);
    if (!program || !bare) {
      state.SkipWithError("no first frame");
      return;
    }
    state.counters["idle_cpu_percent"] = program->cpu_percent;
    state.counters["idle_cpu_with_children_percent"] = program->cpu_percent_with_children;
    state.counters["bare_window_idle_cpu_with_children_percent"] = bare->cpu_percent_with_children;
    state.counters["rss_mib"] = program->rss_mib;
    state.counters["bare_window_idle_cpu_percent"] = bare->cpu_percent;
    state.counters["bare_window_rss_mib"] = bare->rss_mib;
    // What the program holds beyond a bare window on the same libraries: its own file and its
    // anonymous memory, less the bare window's.
    const auto own = [](const IdleFigures& f, const char* owner) {
      const auto it = f.rss_kib_by_owner.find(owner);
      return it == f.rss_kib_by_owner.end() ? 0.0 : it->second / 1024.0;
    };
    state.counters["program_file_rss_mib"] = own(*program, "program file");
    state.counters["program_anonymous_rss_mib"] = own(*program, "anonymous");
    state.counters["bare_window_anonymous_rss_mib"] = own(*bare, "anonymous");
    state.counters["software_gl_rss_mib"] = own(*program, "software GL");
    state.counters["qt_rss_mib"] = own(*program, "Qt libraries");
  }
}
BENCHMARK(Idle)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
