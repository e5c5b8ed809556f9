// The main road's figures, on a running program with a signed-in account, a personal Doubao key
// and both directions translating, on a private audio server, with the window on a virtual X
// display drawn by the renderer a desktop without a GPU gives it (OpenGL in software):
// The captions take turns between the two directions, as the two sides of a conversation do, so
// that each is a row of its own: the transcript fills the window's kWindowRows rows after that
// many captions and then moves on by a row with each.
//   CaptionFrameToRow  from a caption frame written by the provider peer to its row in the
//                      window's transcript model: median, 99th percentile and largest (ms), over
//                      VELSOR_ROAD_BENCH_FRAMES frames (default 600) at five a second, apart for
//                      the captions that fill the window ("filling_") and those that move it on
//                      once it is full ("full_"), in VELSOR_ROAD_BENCH_ROUNDS rounds (default 3),
//                      each with a freshly started program
//   ProgramCpu         translating both ways: the microphone hears speech and so does the meeting
//                      bus, the peer sends five captions a second and translated speech to both
//                      directions at the pace it plays at (so the program resamples it and plays
//                      it into the virtual microphone and the headphones). Over
//                      VELSOR_ROAD_BENCH_SECONDS (default 30), in VELSOR_ROAD_BENCH_ROUNDS rounds
//                      (default 3), each with a freshly started program, once while the
//                      transcript fills ("_filling", cut short to end before it is full) and
//                      once more when it has been full for a while ("_full"): the program's CPU
//                      time as a share of one core, its window thread's, and its threads'
//                      wake-ups a second; the audio server's share caused by its streams (the
//                      server's share beside the program less its share beside the room alone:
//                      the two players speaking into the microphone and the meeting, which run
//                      through the program's stretch too); the display server's share; and the
//                      yardstick run in the same round: a process of the stream library alone
//                      holding the same streams as the program (read from the audio server), with
//                      its own and the server's share over the room's.
//                      Each figure is given as the minimum, median and maximum of the rounds
//                      ("_min", "_median", "_max"); the server's share with no client at all is
//                      "idle_server_pct".
//   ProgramIdleCpu     the same share over the same span for a program whose window shows the
//                      chosen microphone and meeting bus with nothing running, once it has been
//                      left alone for VELSOR_ROAD_IDLE_SETTLE_SECONDS (default 15), alone and with
//                      every process it started in the span; it runs first, before the
//                      translating program is started
//   TranslatedSpeech   the provider peer streams VELSOR_ROAD_BENCH_SPEECH_SECONDS (default 20)
//                      of translated speech (a tone) in 100 ms pieces at the pace it plays at,
//                      beside the captions: the program's playback underruns (its
//                      "VELSOR_PLAYBACK underrun" lines), and on the output that carried the
//                      speech the longest near-silence inside it (ms) and the drop-outs longer
//                      than one device period (25 ms)
// The CPU figures are read from each thread's schedstat (nanoseconds; the clock ticks of
// /proc/<pid>/stat are too coarse for a few per cent) and list each thread's share and
// wake-ups a second on standard error. Take medians with --benchmark_repetitions.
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
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main_road_fixture.hpp"
#include "velsor/conversation/chat.hpp"
#include "velsor/platform/app_folders.hpp"
#include "velsor/test/files.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/testing/bench_rounds.hpp"
#include "velsor/testing/pulse_server.hpp"
#include "velsor/testing/thread_use.hpp"
#include "velsor/ui/list_model.hpp"
#include "virtual_display.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velsor::program::bench::Display;
using velsor::testing::Child;
using velsor::testing::cpu_share;
using velsor::testing::env_number;
using velsor::testing::process_share;
using velsor::testing::report_range;
using velsor::testing::Share;
using velsor::testing::thread_uses;
namespace road = velsor::program::testing;

constexpr std::string_view kChildSwitch = "--road-child";
constexpr std::string_view kIdleSwitch = "idle";
constexpr std::string_view kReadyLine = "VELSOR_ROAD ready";
constexpr std::string_view kRowLine = "VELSOR_ROAD row ";
constexpr std::string_view kFailedLine = "VELSOR_ROAD failed ";
constexpr std::string_view kFramesLine = "VELSOR_ROAD frames ";
constexpr auto kFramesReport = std::chrono::seconds(1);
constexpr auto kCaptionPeriod = std::chrono::milliseconds(200);  // five captions a second
constexpr auto kReadyBound = std::chrono::seconds(120);
constexpr auto kRowsBound = std::chrono::seconds(30);
// Rounds of the latency and CPU figures, each with a program of its own;
// VELSOR_ROAD_BENCH_ROUNDS sets another number.
constexpr int kRounds = 3;
// The window's rows fill, then 400 captions move them on.
constexpr int kDefaultFrames = static_cast<int>(velsor::conversation::kWindowRows) + 400;
constexpr int kDefaultSeconds = 30;
// How long the idle program is left alone before its span: its outputs rest once they have had
// nothing to play for a while.
constexpr int kDefaultIdleSettleSeconds = 15;
// The phrase over and over lasts about five minutes: the room's players outlast a round.
constexpr int kPhraseRepeats = 100;

std::string caption_text(int n) {
  return fmt::format("Caption {}.", n);
}

// The captions before the kWindowRows-th of a program fill its window; the later ones move it.
bool moves_full_window(int caption_of_program) {
  return caption_of_program >= static_cast<int>(velsor::conversation::kWindowRows);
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

// Once a second, the frames the window has put on the display so far and how many spinners
// keep the window's animation clock running ("VELSOR_ROAD frames N users U").
void report_frames() {
  QQuickWindow* window = road::shown_window();
  if (window == nullptr) return;
  auto frames = std::make_shared<std::atomic<long long>>(0);
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window, [frames] { ++*frames; }, Qt::DirectConnection);
  // A reader of the clock's users in the window's own engine, where the singleton lives.
  QObject* reader = nullptr;
  if (QQmlEngine* engine = qmlEngine(window)) {
    QQmlComponent component(engine);
    component.setData(
        "import QtQuick\nimport Velsor.Ui\n"
        "QtObject { readonly property int users: AnimationClock.users }",
        QUrl());
    reader = component.create();
    if (reader != nullptr) reader->setParent(window);
  }
  auto* timer = new QTimer(window);
  QObject::connect(timer, &QTimer::timeout, [reader, frames] {
    const int users = reader != nullptr ? reader->property("users").toInt() : -1;
    std::printf("%s%lld users %d\n", std::string(kFramesLine).c_str(), frames->load(), users);
    std::fflush(stdout);
  });
  timer->start(kFramesReport);
}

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
  if (argv[5] != nullptr && std::string_view(argv[5]) == kIdleSwitch) {
    // Everything chosen, nothing started: the road's last step is Start.
    steps.pop_back();
    steps.push_back({"the window is ready",
                     [](velsor::ui::AppWindow&) {
                       std::printf("%s\n", std::string(kReadyLine).c_str());
                       std::fflush(stdout);
                     },
                     {}});
  } else {
    steps.push_back(
        {"the meeting runs",
         [](velsor::ui::AppWindow& w) {
           // Rows may share captions: each caption is found by its own text. Only the rows an
           // update touched are read, so that the reading costs the window thread the same
           // whether it holds a few rows or a full window.
           auto seen = std::make_shared<std::set<int>>();
           auto* model = w.caption_rows_model();
           const auto report = [model, seen](int first, int last) {
             const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 Clock::now().time_since_epoch())
                                 .count();
             for (int i = std::max(first, 0); i <= last && i < model->count(); ++i) {
               const auto original =
                   model->get(i).toMap().value(QStringLiteral("original")).toString().toStdString();
               for (const int n : caption_numbers(original)) {
                 if (!seen->insert(n).second) continue;
                 std::printf("%s%s %lld\n",
                             std::string(kRowLine).c_str(),
                             caption_text(n).c_str(),
                             static_cast<long long>(at));
               }
             }
             std::fflush(stdout);
           };
           QObject::connect(
               model,
               &QAbstractItemModel::rowsInserted,
               [report](const QModelIndex&, int first, int last) { report(first, last); });
           QObject::connect(model,
                            &QAbstractItemModel::dataChanged,
                            [report](const QModelIndex& top, const QModelIndex& bottom) {
                              report(top.row(), bottom.row());
                            });
           QObject::connect(model, &QAbstractItemModel::modelReset, [report, model] {
             report(0, model->count() - 1);
           });
           report_frames();
           std::printf("%s\n", std::string(kReadyLine).c_str());
           std::fflush(stdout);
         },
         {}});
  }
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

constexpr std::string_view kMeetingBusSink = "hifi_cable_input";

// Plays a WAV file into the meeting bus on the server at `address`, as a meeting application
// plays the other side's voices there.
std::unique_ptr<Child> play_into_meeting(const std::filesystem::path& wav,
                                         const std::string& address) {
  return std::make_unique<Child>(
      std::vector<std::string>{
          "/usr/bin/paplay", "--device=" + std::string(kMeetingBusSink), wav.string()},
      std::vector<std::string>{"PULSE_SERVER=" + address});
}

// The streams process `pid` holds on the audio server, as the yardstick's arguments
// ("out:SINK:CHANNELS:RATE", "in:SOURCE:CHANNELS:RATE").
std::vector<std::string> streams_of(const velsor::testing::PulseServer& server, pid_t pid) {
  std::vector<std::string> found;
  const auto names = [&server](const char* kind) {
    std::map<std::string, std::string> by_index;
    std::istringstream lines(server.pactl({"list", "short", kind}).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string index;
      std::string name;
      if (fields >> index >> name) by_index[index] = name;
    }
    return by_index;
  };
  struct Kind {
    const char* list;
    const char* devices;
    std::string_view device_key;
    const char* direction;
  };
  const std::string owner = fmt::format("application.process.id = \"{}\"", pid);
  for (const Kind& kind : {Kind{"sink-inputs", "sinks", "Sink: ", "out"},
                           Kind{"source-outputs", "sources", "Source: ", "in"}}) {
    const auto devices = names(kind.devices);
    const std::string text = server.pactl({"list", kind.list}).value_or("");
    // One block per stream, each opening with a line that starts at the margin.
    std::vector<std::string> blocks;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] != '\t' && line[0] != ' ') blocks.emplace_back();
      if (!blocks.empty()) blocks.back() += line + "\n";
    }
    for (const auto& block : blocks) {
      if (block.find(owner) == std::string::npos) continue;
      const auto field = [&block](std::string_view key) {
        const auto at = block.find(key);
        if (at == std::string::npos) return std::string();
        return block.substr(at + key.size(), block.find('\n', at) - at - key.size());
      };
      const auto device = devices.find(field(kind.device_key));
      // "float32le 2ch 48000Hz"
      std::istringstream spec(field("Sample Specification: "));
      std::string format;
      std::string channels;
      std::string rate;
      if (device == devices.end() || !(spec >> format >> channels >> rate)) continue;
      found.push_back(fmt::format("{}:{}:{}:{}",
                                  kind.direction,
                                  device->second,
                                  channels.substr(0, channels.find("ch")),
                                  rate.substr(0, rate.find("Hz"))));
    }
  }
  return found;
}

// The machine, the peers and the running program, made once for every benchmark.
struct Machine {
  std::unique_ptr<velsor::testing::PulseServer> server;
  Display display;
  velsor::test::TempDir home;
  std::unique_ptr<road::RoadPeers> peers;
  std::filesystem::path phrase;
  std::unique_ptr<Child> program;
  std::unique_ptr<Child> player;
  // The monotonic reading at which each caption's row first appeared, by caption text.
  std::map<std::string, std::int64_t> rows_at;
  // The first caption number sent to the translating program.
  int program_first_caption = 0;
  // The program's latest frame report: frames put on the display so far, spinners alive.
  long long frames = 0;
  int clock_users = -1;
  std::string error;
  std::string launch_error;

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
    // The devices run in the blocks their streams ask for, as a desktop's do: the test
    // harness's keep-alive would wake every stream on them every few milliseconds.
    constexpr auto kPlain = velsor::testing::PulseServer::KeepAlive::none;
    if (!server->add_null_sink("speakers", "Speakers", 48000, 2, kPlain)) return "speakers";
    if (!server->add_null_sink("mic_bed", "MicBed", 48000, 2, kPlain)) return "microphone bed";
    if (!server->add_remap_source("desk_mic", "mic_bed.monitor", "Microphone")) return "mic";
    (void)server->pactl({"set-default-sink", "speakers"});
    (void)server->pactl({"set-default-source", "desk_mic"});
    if (auto installed = server->install_cables(); !installed)
      return "cables: " + installed.error();
    // The server points HOME and XDG_CONFIG_HOME at its user's home: the program's.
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
    return display.start();
  }

  // The translating program, started on first use so that an idle program measured before it
  // has the audio server to itself; an error when it did not reach its meeting.
  std::string translating();

  // Starts the program with the road's hooks and waits for its ready line: with a running
  // meeting, or with everything chosen and nothing started when `idle`.
  std::string launch(std::unique_ptr<Child>& child, bool idle) {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "own path";
    std::vector<std::string> argv{self,
                                  std::string(kChildSwitch),
                                  std::to_string(peers->account.port()),
                                  peers->pki->ca_cert,
                                  std::to_string(peers->provider.port())};
    if (idle) argv.emplace_back(kIdleSwitch);
    child = std::make_unique<Child>(
        argv,
        std::vector<std::string>{"QT_QPA_PLATFORM=xcb",
                                 "DISPLAY=" + display.name,
                                 "QT_QUICK_CONTROLS_STYLE=Basic",
                                 std::string("VELSOR_AUDIO_HOST=") + VELSOR_AUDIO_HOST_PATH,
                                 "VELSOR_DOUBAO_API_KEY=" + std::string(road::kDoubaoKey),
                                 "PULSE_SERVER=" + server->address()});
    if (!child->read_until(
            [&child] {
              return child->out().find(kReadyLine) != std::string::npos ||
                     child->out().find(kFailedLine) != std::string::npos;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(kReadyBound))) {
      return idle ? "the program did not reach its ready window"
                  : "the program did not reach a running meeting";
    }
    if (const auto at = child->out().find(kFailedLine); at != std::string::npos) {
      return "the program's road stopped at: " +
             child->out().substr(at + kFailedLine.size(),
                                 child->out().find('\n', at) - at - kFailedLine.size());
    }
    return {};
  }

  // Reads what the program has printed for up to `bound`, collecting its row lines.
  void read_rows(std::chrono::milliseconds bound) { read_rows(*program, bound); }
  void read_rows(Child& from, std::chrono::milliseconds bound) {
    from.read_until([] { return false; }, bound);
    std::string& out = from.out();
    for (auto at = out.find(kFramesLine); at != std::string::npos;
         at = out.find(kFramesLine, at + 1)) {
      const auto end = out.find('\n', at);
      if (end == std::string::npos) break;
      std::istringstream line(out.substr(at + kFramesLine.size(), end - at - kFramesLine.size()));
      std::string users_word;
      line >> frames >> users_word >> clock_users;
    }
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
      push_caption(first + i);
      next += kCaptionPeriod;
      const auto left = next - Clock::now();
      if (left > Clock::duration::zero()) {
        read_rows(std::chrono::duration_cast<std::chrono::milliseconds>(left));
      }
    }
  }

  // Caption `n` to one direction's connection, the next one to the other's.
  void push_caption(int n) {
    peers->provider.push_to(static_cast<std::size_t>(n % kDirections),
                            velsor::peers::doubao::subtitle(652, caption_text(n)));
  }

  // Both directions' provider sessions.
  static constexpr int kDirections = 2;
};

int next_caption = 0;

// The translating program, started on first use so that an idle program measured before it has
// the audio server to itself; an error when it did not reach its meeting.
std::string Machine::translating() {
  if (!program && launch_error.empty()) {
    const int pushing_before = peers->provider.pushing();
    launch_error = launch(program, false);
    program_first_caption = next_caption;
    // Both directions serve captions before the first is sent to either.
    if (launch_error.empty() && !peers->provider.wait_for_pushing(pushing_before + kDirections))
      launch_error = "the program did not start both directions";
  }
  return launch_error;
}

// The machine with its translating program, or null when the benchmark was skipped because
// either could not be made.
Machine* translating_machine(benchmark::State& state) {
  auto& m = Machine::get();
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return nullptr;
  }
  if (const auto error = m.translating(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return &m;
}

void ProgramIdleCpu(benchmark::State& state) {
  auto& m = Machine::get();
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  const auto seconds =
      std::chrono::seconds(env_number("VELSOR_ROAD_BENCH_SECONDS", kDefaultSeconds));
  std::unique_ptr<Child> idle;
  if (const auto error = m.launch(idle, true); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  idle->read_until([] { return false; },
                   std::chrono::seconds(
                       env_number("VELSOR_ROAD_IDLE_SETTLE_SECONDS", kDefaultIdleSettleSeconds)));
  double share = 0.0;
  double with_children = 0.0;
  for (auto _ : state) {
    const auto before = thread_uses(idle->pid());
    const auto family_before = velsor::testing::family_use(idle->pid());
    const auto began = Clock::now();
    // Its output is drained so that a full pipe never stops it.
    idle->read_until([] { return false; }, seconds);
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    share = cpu_share("idle", before, thread_uses(idle->pid()), elapsed);
    with_children = velsor::testing::family_share(
        "idle", family_before, velsor::testing::family_use(idle->pid()), elapsed);
  }
  state.counters["cpu_percent_of_one_core"] = share;
  state.counters["cpu_percent_with_children"] = with_children;
}
BENCHMARK(ProgramIdleCpu)->Name("Road/ProgramIdleCpu")->Iterations(1)->UseRealTime();

void CaptionFrameToRow(benchmark::State& state) {
  auto& m = Machine::get();
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  const int frames = env_number("VELSOR_ROAD_BENCH_FRAMES", kDefaultFrames);
  const int rounds = env_number("VELSOR_ROAD_BENCH_ROUNDS", kRounds);
  std::map<std::string, std::vector<double>> figures;
  // One round's latencies of `name` ("filling_", "full_"): median, 99th percentile, largest.
  const auto add_round = [&figures](const std::string& name, std::vector<double>& latencies) {
    figures[name + "rows"].push_back(double(latencies.size()));
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    const auto at_rank = [&](double q) {
      return latencies[std::min(latencies.size() - 1,
                                static_cast<std::size_t>(q * double(latencies.size())))];
    };
    figures[name + "median_ms"].push_back(at_rank(0.5));
    figures[name + "p99_ms"].push_back(at_rank(0.99));
    figures[name + "max_ms"].push_back(latencies.back());
  };
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
      // A program of its own for each round: its transcript fills from its first caption.
      m.program.reset();
      m.launch_error.clear();
      if (const auto error = m.translating(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
      std::vector<double> filling_ms;
      std::vector<double> full_ms;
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
        (moves_full_window(first + i - m.program_first_caption) ? full_ms : filling_ms)
            .push_back(double(ns) / 1e6);
      }
      if (filling_ms.empty() && full_ms.empty()) {
        state.SkipWithError("no caption reached the window's model");
        return;
      }
      add_round("filling_", filling_ms);
      add_round("full_", full_ms);
    }
  }
  for (auto& [name, values] : figures) report_range(state, name, std::move(values));
  state.counters["frames_per_round"] = double(frames);
}
BENCHMARK(CaptionFrameToRow)->Name("Road/CaptionFrameToRow")->Iterations(1)->UseRealTime();

constexpr double kSpeechHz = 660.0;
constexpr auto kSpeechPiece = std::chrono::milliseconds(100);
// Stretches of each round besides the measured span: the server with no client, the room alone,
// and the start of a program's or the yardstick's streams before they are measured.
constexpr auto kIdleServerStretch = std::chrono::seconds(5);
constexpr auto kRoomStretch = std::chrono::seconds(10);
constexpr auto kProgramSettle = std::chrono::seconds(5);
constexpr auto kBareSettle = std::chrono::seconds(2);
constexpr auto kBareReadyBound = std::chrono::seconds(30);
constexpr std::string_view kBareReadyLine = "VELSOR_BARE ready";
constexpr int kDirections = Machine::kDirections;
// The filling stretch ends this many captions before the window is full, and the full one
// begins this many after.
constexpr int kFullMargin = 10;

// The CPU of the watched processes over one stretch of wall time, read from outside.
class Stretch {
 public:
  explicit Stretch(std::vector<pid_t> pids) : pids_(std::move(pids)), began_(Clock::now()) {
    for (const pid_t pid : pids_) before_.push_back(thread_uses(pid));
  }
  // The share of one core (%) the thread `tid` of the `index`-th watched process used so far.
  double thread_percent(std::size_t index, pid_t tid) const {
    const double wall = std::chrono::duration<double>(Clock::now() - began_).count();
    const auto now = thread_uses(pids_[index]);
    const auto key = std::to_string(tid);
    const auto after = now.find(key);
    if (after == now.end() || wall <= 0) return 0.0;
    const auto before = before_[index].find(key);
    const double then = before == before_[index].end() ? 0.0 : before->second.seconds;
    return (after->second.seconds - then) / wall * 100.0;
  }
  // Each watched process's share, in the order given, printed under its label.
  std::vector<Share> end(const std::vector<const char*>& labels) const {
    const double wall = std::chrono::duration<double>(Clock::now() - began_).count();
    std::vector<Share> shares;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      shares.push_back(process_share(labels[i], before_[i], thread_uses(pids_[i]), wall));
    }
    return shares;
  }

 private:
  std::vector<pid_t> pids_;
  std::vector<velsor::testing::ThreadUses> before_;
  Clock::time_point began_;
};

// While it lives, the microphone hears speech and so does the meeting bus.
struct Room {
  std::unique_ptr<Child> microphone;
  std::unique_ptr<Child> meeting;
  explicit Room(const Machine& m)
      : microphone(road::play_into_microphone(m.phrase, m.server->address())),
        meeting(play_into_meeting(m.phrase, m.server->address())) {}
};

// Translates both ways for `span`: five captions a second, in turns to each direction,
// translated speech to both at the pace it plays at, reading what `program` prints between them.
void translate_both_ways(Machine& m, Child& program, Clock::duration span) {
  const std::string piece = road::tone_pcm(kSpeechHz, kSpeechPiece);
  const auto until = Clock::now() + span;
  auto next = Clock::now();
  for (int tick = 0; Clock::now() < until; ++tick) {
    m.peers->provider.push_to_each(velsor::peers::doubao::tts_audio(piece));
    if (tick % (kCaptionPeriod / kSpeechPiece) == 0) m.push_caption(next_caption++);
    next += kSpeechPiece;
    const auto left = next - Clock::now();
    if (left > Clock::duration::zero()) {
      m.read_rows(program, std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
  }
}

void ProgramCpu(benchmark::State& state) {
  auto& m = Machine::get();
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  // Each round starts a program of its own and ends it before the yardstick's stretch.
  m.program.reset();
  m.player.reset();
  const auto span = std::chrono::seconds(env_number("VELSOR_ROAD_BENCH_SECONDS", kDefaultSeconds));
  const pid_t server = m.server->pid();
  const pid_t display = m.display.server->pid();
  const int rounds = env_number("VELSOR_ROAD_BENCH_ROUNDS", kRounds);
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
      {
        const Stretch idle({server});
        std::this_thread::sleep_for(kIdleServerStretch);
        figures["idle_server_pct"].push_back(idle.end({"server, no client"})[0].percent);
      }
      // The room alone: the players' streams are the server's load without the program.
      const Room room(m);
      double room_server = 0.0;
      {
        std::this_thread::sleep_for(kBareSettle);
        const Stretch alone({server});
        std::this_thread::sleep_for(kRoomStretch);
        room_server = alone.end({"server, room alone"})[0].percent;
      }
      std::unique_ptr<Child> program;
      const int pushing_before = m.peers->provider.pushing();
      if (const auto error = m.launch(program, false); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
      if (!m.peers->provider.wait_for_pushing(pushing_before + kDirections)) {
        state.SkipWithError("the program did not start both directions");
        return;
      }
      const int first_caption = next_caption;
      translate_both_ways(m, *program, kProgramSettle);
      // One stretch of translating, its figures named with `suffix`.
      const auto measure = [&](Clock::duration length, const std::string& suffix) {
        const long long frames_before = m.frames;
        const auto began = Clock::now();
        const Stretch busy({program->pid(), server, display});
        translate_both_ways(m, *program, length);
        const auto shares = busy.end({"translating", "server, translating", "display"});
        const double wall = std::chrono::duration<double>(Clock::now() - began).count();
        figures["frames_per_s" + suffix].push_back(double(m.frames - frames_before) / wall);
        figures["animation_clock_users" + suffix].push_back(m.clock_users);
        std::fprintf(stderr,
                     "frames: %.1f a second, spinners alive: %d\n",
                     double(m.frames - frames_before) / wall,
                     m.clock_users);
        figures["program_pct" + suffix].push_back(shares[0].percent);
        figures["window_thread_pct" + suffix].push_back(busy.thread_percent(0, program->pid()));
        figures["program_wakeups_per_s" + suffix].push_back(shares[0].wakeups_per_second);
        figures["program_server_pct" + suffix].push_back(shares[1].percent - room_server);
        figures["server_wakeups_per_s" + suffix].push_back(shares[1].wakeups_per_second);
        figures["display_pct" + suffix].push_back(shares[2].percent);
      };
      const auto captions_sent = [&] { return next_caption - first_caption; };
      const int full_at = static_cast<int>(velsor::conversation::kWindowRows);
      const auto filling = std::min<Clock::duration>(
          span, kCaptionPeriod * std::max(full_at - kFullMargin - captions_sent(), 0));
      std::fprintf(stderr, "while the transcript fills\n");
      measure(filling, "_filling");
      translate_both_ways(m, *program, kCaptionPeriod * (full_at + kFullMargin - captions_sent()));
      std::fprintf(stderr, "with the transcript's window full, moving on\n");
      measure(span, "_full");
      const auto streams = streams_of(*m.server, program->pid());
      program.reset();
      std::vector<std::string> argv{VELSOR_BARE_STREAMS_PATH};
      argv.insert(argv.end(), streams.begin(), streams.end());
      std::fprintf(stderr,
                   "the program's streams: %s\n",
                   fmt::format("{}", fmt::join(streams, " ")).c_str());
      Child bare(argv, {"PULSE_SERVER=" + m.server->address()});
      if (streams.empty() ||
          !bare.read_until(
              [&bare] { return bare.out().find(kBareReadyLine) != std::string::npos; },
              std::chrono::duration_cast<std::chrono::milliseconds>(kBareReadyBound))) {
        state.SkipWithError(("the yardstick's streams did not run: " + bare.err()).c_str());
        return;
      }
      bare.read_until([] { return false; },
                      std::chrono::duration_cast<std::chrono::milliseconds>(kBareSettle));
      {
        const Stretch busy({bare.pid(), server});
        bare.read_until([] { return false; },
                        std::chrono::duration_cast<std::chrono::milliseconds>(span));
        const auto shares = busy.end({"bare streams", "server, bare streams"});
        figures["bare_pct"].push_back(shares[0].percent);
        figures["bare_wakeups_per_s"].push_back(shares[0].wakeups_per_second);
        figures["bare_server_pct"].push_back(shares[1].percent - room_server);
        figures["bare_server_wakeups_per_s"].push_back(shares[1].wakeups_per_second);
      }
      figures["room_server_pct"].push_back(room_server);
      figures["streams"].push_back(double(streams.size()));
    }
  }
  for (auto& [name, values] : figures) report_range(state, name, std::move(values));
  state.counters["provider_connections"] = double(m.peers->provider.accepted());
}
BENCHMARK(ProgramCpu)->Name("Road/ProgramCpu")->Iterations(1)->UseRealTime();

constexpr int kDefaultSpeechSeconds = 20;
// The playbacks gather a second before they play: the speech is found on the outputs after it.
constexpr auto kSpeechPlayedWithin = std::chrono::seconds(3);
constexpr auto kDevicePeriod = std::chrono::milliseconds(25);
constexpr std::string_view kUnderrunLine = "VELSOR_PLAYBACK underrun ";

std::size_t lines_with(const std::string& text, std::string_view marker) {
  std::size_t n = 0;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++n;
  return n;
}

// The near-silent runs longer than `samples` in `span` of the 16-bit mono `pcm`.
std::size_t drop_outs(std::string_view pcm, const road::ToneSpan& span, std::size_t samples) {
  constexpr double kSilent = 0.002;
  std::size_t quiet = 0;
  std::size_t found = 0;
  for (std::size_t i = span.begin; i < span.end && 2 * i + 1 < pcm.size(); ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<std::uint8_t>(pcm[2 * i]) | (static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8)));
    quiet = std::abs(v / 32768.0) <= kSilent ? quiet + 1 : 0;
    if (quiet == samples + 1) ++found;
  }
  return found;
}

void TranslatedSpeech(benchmark::State& state) {
  Machine* machine = translating_machine(state);
  if (machine == nullptr) return;
  Machine& m = *machine;
  const auto length =
      std::chrono::seconds(env_number("VELSOR_ROAD_BENCH_SPEECH_SECONDS", kDefaultSpeechSeconds));
  const std::string speech =
      road::tone_pcm(kSpeechHz, std::chrono::duration_cast<std::chrono::milliseconds>(length));
  const std::size_t piece = static_cast<std::size_t>(kSpeechPiece.count()) * 16 * 2;
  // The speech goes to the direction of the newest connection: either output may carry it.
  road::SourceRecorder cable("vb_cable_output", m.server->address());
  road::SourceRecorder speakers("speakers.monitor", m.server->address());
  const std::size_t underruns_before = lines_with(m.program->err(), kUnderrunLine);
  for (auto _ : state) {
    auto next = Clock::now();
    for (std::size_t at = 0; at < speech.size(); at += piece) {
      m.peers->provider.push(velsor::peers::doubao::tts_audio(speech.substr(at, piece)));
      if (at % (piece * 2) == 0) {
        m.peers->provider.push(velsor::peers::doubao::subtitle(652, caption_text(next_caption++)));
      }
      next += kSpeechPiece;
      while (Clock::now() < next) {
        cable.pump();
        speakers.pump();
        m.read_rows(std::chrono::milliseconds(5));
      }
    }
    const auto until = Clock::now() + kSpeechPlayedWithin;
    while (Clock::now() < until) {
      cable.pump();
      speakers.pump();
      m.read_rows(std::chrono::milliseconds(5));
    }
  }
  const auto shortest = length - std::chrono::seconds(1);
  std::optional<road::ToneSpan> heard;
  std::string_view carried;
  for (road::SourceRecorder* recorder : {&cable, &speakers}) {
    heard = road::find_tone(recorder->pcm(), kSpeechHz, road::SourceRecorder::kRate, shortest);
    carried = recorder->pcm();
    if (heard) break;
  }
  state.counters["playback_underruns"] =
      double(lines_with(m.program->err(), kUnderrunLine) - underruns_before);
  if (!heard) {
    state.SkipWithError("the speech was found whole on neither output");
    return;
  }
  const std::size_t period = road::SourceRecorder::kRate * kDevicePeriod.count() / 1000;
  state.counters["longest_gap_ms"] =
      double(heard->longest_gap) * 1000.0 / road::SourceRecorder::kRate;
  state.counters["drop_outs_over_period"] = double(drop_outs(carried, *heard, period));
}
BENCHMARK(TranslatedSpeech)->Name("Road/TranslatedSpeech")->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string_view(argv[1]) == kChildSwitch) return road_child(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
