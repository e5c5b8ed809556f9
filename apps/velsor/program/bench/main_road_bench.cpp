// The main road's figures, on a running program with a signed-in account, a personal Doubao key
// and both directions translating, on a private audio server with the window offscreen:
//   CaptionFrameToRow  from a caption frame written by the provider peer to its row in the
//                      window's transcript model: median and 99th percentile (ms), over
//                      VELSOR_ROAD_BENCH_FRAMES frames (default 100) at five a second
//   ProgramCpu         the program's CPU time as a share of one core (%) over
//                      VELSOR_ROAD_BENCH_SECONDS (default 30), while the peer sends five captions
//                      a second and the microphone hears speech; window included
// The program is this executable started with --road-child: start-up, window and controllers
// are the program's own, pointed at the benchmark's peers through the run's hooks. It runs as a
// process of its own so that /proc counts the program alone; the peers run here. Both
// processes read the same monotonic clock, so a frame's write here and its row there compare.
// Run: velsor_program_bench --benchmark_filter=Road
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QObject>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main_road_fixture.hpp"
#include "velsor/platform/app_folders.hpp"
#include "velsor/platform/virtual_cables.hpp"
#include "velsor/test/files.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/testing/pulse_server.hpp"
#include "velsor/ui/list_model.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velsor::testing::Child;
namespace road = velsor::program::testing;

constexpr std::string_view kChildSwitch = "--road-child";
constexpr std::string_view kReadyLine = "VELSOR_ROAD ready";
constexpr std::string_view kRowLine = "VELSOR_ROAD row ";
constexpr std::string_view kFailedLine = "VELSOR_ROAD failed ";
constexpr auto kCaptionPeriod = std::chrono::milliseconds(200);  // five captions a second
constexpr auto kReadyBound = std::chrono::seconds(120);
constexpr auto kRowsBound = std::chrono::seconds(30);
constexpr int kDefaultFrames = 100;
constexpr int kDefaultSeconds = 30;
constexpr int kPhraseRepeats = 40;

int env_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  int value = 0;
  if (text == nullptr) return fallback;
  const auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
  return ec == std::errc() && value > 0 ? value : fallback;
}

std::string caption_text(int n) {
  return fmt::format("Caption {}.", n);
}

// The numbers of the captions a row's text holds.
std::vector<int> caption_numbers(std::string_view text) {
  std::vector<int> found;
  constexpr std::string_view kWord = "Caption ";
  for (auto at = text.find(kWord); at != std::string_view::npos; at = text.find(kWord, at + 1)) {
    int n = 0;
    const char* from = text.data() + at + kWord.size();
    const auto [end, ec] = std::from_chars(from, text.data() + text.size(), n);
    if (ec == std::errc() && end < text.data() + text.size() && *end == '.') found.push_back(n);
  }
  return found;
}

// ---- The program's side ------------------------------------------------------------------

// The child: the program's run with the road's hooks; once the meeting runs it reports each
// caption row when it first appears in the window's model, with the monotonic clock's reading.
int road_child(char** argv) {
  const auto account_port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  const std::string ca_file = argv[3];
  auto dir = velsor::platform::app_paths::settings_dir();
  if (!dir) return 2;
  auto store = road::signed_in_store(*dir);
  if (!store) return 2;
  auto hooks = road::road_hooks(
      account_port, static_cast<std::uint16_t>(std::stoi(argv[4])), ca_file, std::move(*store));
  auto steps = road::opening_steps([] { return true; });
  steps.push_back(
      {"the meeting runs",
       [](velsor::ui::AppWindow& w) {
         // One speaker's captions share a row: each caption is found by its own text.
         auto seen = std::make_shared<std::set<int>>();
         auto* model = w.caption_rows_model();
         QObject::connect(model, &velsor::ui::ListModel::revision_changed, [model, seen] {
           const auto at =
               std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                   .count();
           for (const auto& row : model->rows()) {
             const auto original =
                 row.toMap().value(QStringLiteral("original")).toString().toStdString();
             for (const int n : caption_numbers(original)) {
               if (!seen->insert(n).second) continue;
               std::printf("%s%s %lld\n",
                           std::string(kRowLine).c_str(),
                           caption_text(n).c_str(),
                           static_cast<long long>(at));
             }
           }
           std::fflush(stdout);
         });
         std::printf("%s\n", std::string(kReadyLine).c_str());
         std::fflush(stdout);
       },
       {}});
  road::Road driver(std::move(steps), {}, false);
  hooks.window_shown = [&driver](velsor::ui::AppWindow& w) { driver.start(w); };
  std::vector<char*> args{argv[0], nullptr};
  const int status = velsor::program::run_app(1, args.data(), std::move(hooks));
  if (!driver.failed().empty()) {
    std::printf("%s%s\n", std::string(kFailedLine).c_str(), driver.failed().c_str());
    std::fflush(stdout);
    return 1;
  }
  return status;
}

// ---- The benchmark's side ----------------------------------------------------------------

// The machine, the peers and the running program, made once for every benchmark.
struct Machine {
  std::unique_ptr<velsor::testing::PulseServer> server;
  velsor::test::TempDir home;
  std::unique_ptr<road::RoadPeers> peers;
  std::filesystem::path phrase;
  std::unique_ptr<Child> program;
  std::unique_ptr<Child> player;
  // The monotonic reading at which each caption's row first appeared, by caption text.
  std::map<std::string, std::int64_t> rows_at;
  std::string error;

  // Made on first use; destroyed at exit, which ends the program and its player first.
  static Machine& get() {
    static Machine machine;
    static const bool prepared = [] {
      machine.error = machine.prepare();
      return true;
    }();
    (void)prepared;
    return machine;
  }

  std::string prepare() {
    auto started = velsor::testing::PulseServer::start();
    if (!started) return "audio server: " + started.error();
    server = std::move(*started);
    if (!server->add_null_sink("speakers", "Speakers")) return "speakers";
    if (!server->add_null_sink("mic_bed", "MicBed")) return "microphone bed";
    if (!server->add_remap_source("desk_mic", "mic_bed.monitor", "Microphone")) return "mic";
    for (auto cable :
         {velsor::platform::VirtualCable::vb_cable, velsor::platform::VirtualCable::hifi_cable}) {
      for (const auto& load : velsor::platform::cable_modules(cable)) {
        if (!server->load_module(load.module, load.args)) return "cable: " + server->log();
      }
    }
    (void)server->pactl({"set-default-sink", "speakers"});
    (void)server->pactl({"set-default-source", "desk_mic"});
    const auto config = home.path() / "config";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("APPDATA");
    auto dir = velsor::platform::app_paths::settings_dir();
    if (!dir) return "settings folder: " + dir.error();
    // Both directions: the microphone speaks, the meeting bus is heard.
    velsor::test::put(*dir / "settings.toml", R"(provider = "doubao"
access_mode = "personal_key"
access_mode_user_selected = true
direction = "zh-en"
mic_source = "off"
listen_source = "meeting-bus"
onboarding_complete = true
)");
    phrase = home.path() / "phrase.wav";
    // A minute or more of speech: the phrase over and over.
    std::string speech;
    for (int i = 0; i < kPhraseRepeats; ++i) speech += std::string(road::kPhrase) + " ";
    if (auto spoken = road::speak_to_file(speech, phrase); !spoken) return spoken.error();
    peers = std::make_unique<road::RoadPeers>();
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "own path";
    program = std::make_unique<Child>(
        std::vector<std::string>{self,
                                 std::string(kChildSwitch),
                                 std::to_string(peers->account.port()),
                                 peers->pki->ca_cert,
                                 std::to_string(peers->provider.port())},
        std::vector<std::string>{"QT_QPA_PLATFORM=offscreen",
                                 "QT_QUICK_BACKEND=software",
                                 "QT_QUICK_CONTROLS_STYLE=Basic",
                                 std::string("VELSOR_AUDIO_HOST=") + VELSOR_AUDIO_HOST_PATH,
                                 "VELSOR_DOUBAO_API_KEY=" + std::string(road::kDoubaoKey),
                                 "PULSE_SERVER=" + server->address()});
    if (!program->read_until(
            [this] {
              return program->out().find(kReadyLine) != std::string::npos ||
                     program->out().find(kFailedLine) != std::string::npos;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(kReadyBound))) {
      return "the program did not reach a running meeting";
    }
    if (const auto at = program->out().find(kFailedLine); at != std::string::npos) {
      return "the program's road stopped at: " +
             program->out().substr(at + kFailedLine.size(),
                                   program->out().find('\n', at) - at - kFailedLine.size());
    }
    return {};
  }

  // Reads what the program has printed for up to `bound`, collecting its row lines.
  void read_rows(std::chrono::milliseconds bound) {
    program->read_until([] { return false; }, bound);
    std::string& out = program->out();
    std::size_t at = 0;
    while ((at = out.find(kRowLine, at)) != std::string::npos) {
      const auto end = out.find('\n', at);
      if (end == std::string::npos) break;
      const std::string line = out.substr(at + kRowLine.size(), end - at - kRowLine.size());
      const auto space = line.rfind(' ');
      rows_at[line.substr(0, space)] = std::stoll(line.substr(space + 1));
      at = end + 1;
    }
    out.erase(0, out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  }

  // Pushes `count` caption frames, numbered from `first`, five a second, reading the
  // program's output between them, while the microphone hears speech.
  void send_captions(int first, int count) {
    player = road::play_into_microphone(phrase, server->address());
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
      peers->provider.push(velsor::peers::doubao::subtitle(652, caption_text(first + i)));
      next += kCaptionPeriod;
      const auto left = next - Clock::now();
      if (left > Clock::duration::zero()) {
        read_rows(std::chrono::duration_cast<std::chrono::milliseconds>(left));
      }
    }
  }

  // CPU time (user and system) the program has used, in seconds, from /proc.
  double program_cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(program->pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() < 13) return 0.0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / double(::sysconf(_SC_CLK_TCK));
  }
};

int next_caption = 0;

void CaptionFrameToRow(benchmark::State& state) {
  auto& m = Machine::get();
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  const int frames = env_number("VELSOR_ROAD_BENCH_FRAMES", kDefaultFrames);
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    const int first = next_caption;
    const auto pushed_before = m.peers->provider.pushed_at().size();
    m.send_captions(first, frames);
    next_caption += frames;
    m.peers->provider.wait_for_pushed(pushed_before + static_cast<std::size_t>(frames));
    const auto until = Clock::now() + kRowsBound;
    while (Clock::now() < until && !m.rows_at.contains(caption_text(first + frames - 1))) {
      m.read_rows(std::chrono::milliseconds(100));
    }
    const auto written = m.peers->provider.pushed_at();
    for (int i = 0; i < frames; ++i) {
      const auto row = m.rows_at.find(caption_text(first + i));
      if (row == m.rows_at.end()) continue;
      const auto at = written.at(pushed_before + static_cast<std::size_t>(i)).time_since_epoch();
      const auto ns =
          row->second - std::chrono::duration_cast<std::chrono::nanoseconds>(at).count();
      latencies_ms.push_back(double(ns) / 1e6);
    }
  }
  if (latencies_ms.empty()) {
    state.SkipWithError("no caption reached the window's model");
    return;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto at_rank = [&](double q) {
    return latencies_ms[std::min(latencies_ms.size() - 1,
                                 static_cast<std::size_t>(q * double(latencies_ms.size())))];
  };
  state.counters["median_ms"] = at_rank(0.5);
  state.counters["p99_ms"] = at_rank(0.99);
  state.counters["rows"] = double(latencies_ms.size());
  state.counters["frames"] = double(frames) * double(state.iterations());
}
BENCHMARK(CaptionFrameToRow)->Name("Road/CaptionFrameToRow")->Iterations(1)->UseRealTime();

void ProgramCpu(benchmark::State& state) {
  auto& m = Machine::get();
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  const int seconds = env_number("VELSOR_ROAD_BENCH_SECONDS", kDefaultSeconds);
  const int captions = seconds * 1000 / static_cast<int>(kCaptionPeriod.count());
  double share = 0.0;
  for (auto _ : state) {
    const double before = m.program_cpu_seconds();
    const auto began = Clock::now();
    m.send_captions(next_caption, captions);
    next_caption += captions;
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    share = (m.program_cpu_seconds() - before) / elapsed * 100.0;
  }
  state.counters["cpu_percent_of_one_core"] = share;
  state.counters["provider_connections"] = double(m.peers->provider.accepted());
}
BENCHMARK(ProgramCpu)->Name("Road/ProgramCpu")->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string_view(argv[1]) == kChildSwitch) return road_child(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
