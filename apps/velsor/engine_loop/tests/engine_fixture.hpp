#pragma once
// An engine loop on a thread of its own, with the real session archive in a temporary folder, a
// fake window, transcript and meter, and a start path that runs scripted provider sessions. The
// test's own thread plays the UI thread.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "scripted_provider.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/engine_loop/engine_loop.hpp"
#include "velsor/test/files.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::engine_loop::test {

using engine::test::ProviderLog;
using engine::test::ScriptedProvider;
using engine::test::SetupScript;

using velsor::test::kGenerous;

// Polls `done` until it holds or the generous bound passes.
inline bool eventually(const std::function<bool()>& done) {
  return velsor::test::wait_until(done, kGenerous);
}

struct FakeWindow : EngineWindow {
  struct Stop {
    std::string text;
    providers::FailureReason reason = providers::FailureReason::unclassified;
    Direction direction = Direction::Speak;
    bool unavailable = false;
    std::array<std::uint64_t, 2> generations{};
    texts::Notice notice = {};
  };
  mutable std::mutex mutex;
  std::vector<std::array<DirectionStatusRecord, 2>> ticks;
  std::vector<std::pair<Direction, std::uint64_t>> started;
  std::vector<Stop> partial_stops;
  std::vector<Stop> full_stops;
  std::vector<std::vector<app::CaptionRow>> conversations;
  int mic_levels = 0;
  int history_refreshes = 0;
  // Runs on the loop's thread each time the window is handed a conversation, outside the
  // mutex: what the window's thread does meanwhile.
  std::function<void()> while_shown;

  void on_shown(std::function<void()> action) {
    std::lock_guard lock(mutex);
    while_shown = std::move(action);
  }
  void tick_status(const std::array<DirectionStatusRecord, 2>& records,
                   std::array<std::uint64_t, 2>) override {
    std::lock_guard lock(mutex);
    ticks.push_back(records);
  }
  void session_started(Direction d, std::uint64_t g) override {
    std::lock_guard lock(mutex);
    started.emplace_back(d, g);
  }
  void partial_stop(DirectionFailure failure, Direction d, bool unavailable,
                    std::array<std::uint64_t, 2> generations) override {
    std::lock_guard lock(mutex);
    partial_stops.push_back({std::move(failure.text),
                             failure.reason,
                             d,
                             unavailable,
                             generations,
                             std::move(failure.notice)});
  }
  void full_stop(DirectionFailure failure, std::array<std::uint64_t, 2> generations) override {
    std::lock_guard lock(mutex);
    full_stops.push_back({std::move(failure.text),
                          failure.reason,
                          Direction::Speak,
                          false,
                          generations,
                          std::move(failure.notice)});
  }
  void conversation(std::vector<app::CaptionRow> rows, std::string, Direction,
                    std::uint64_t) override {
    std::function<void()> meanwhile;
    {
      std::lock_guard lock(mutex);
      conversations.push_back(std::move(rows));
      meanwhile = while_shown;
    }
    if (meanwhile) meanwhile();
  }
  void microphone_level(MicReading, std::uint64_t, bool) override {
    std::lock_guard lock(mutex);
    ++mic_levels;
  }
  void history_refresh() override {
    std::lock_guard lock(mutex);
    ++history_refreshes;
  }

  template <class F>
  auto read(F f) const {
    std::lock_guard lock(mutex);
    return f(*this);
  }
};

// One row per caption: what was said, or its translation.
struct FakeTranscript : LiveTranscript {
  mutable std::mutex mutex;
  std::vector<std::pair<Direction, engine::CaptionEntry>> entries;
  int clears = 0;
  // Read at every append (what else the loop had done by then).
  std::function<int()> probe = [] { return 0; };
  std::vector<int> probed;

  void clear() override {
    std::lock_guard lock(mutex);
    entries.clear();
    ++clears;
  }
  void append(Direction d, const catalog::MeetingLanguages&,
              const engine::CaptionEntry& caption) override {
    std::lock_guard lock(mutex);
    entries.emplace_back(d, caption);
    probed.push_back(probe());
  }
  std::vector<app::CaptionRow> rows(bool limited) const override {
    std::lock_guard lock(mutex);
    std::vector<app::CaptionRow> out;
    for (const auto& [d, c] : entries) {
      out.push_back(app::CaptionRow{
          c.translated ? "" : c.text, c.translated ? c.text : "", d == Direction::Speak, ""});
    }
    if (limited && out.size() > kConversationRowLimit) {
      out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kConversationRowLimit));
    }
    return out;
  }
  CaptionRowChanges take_changes() override { return {0, rows(false)}; }
  std::string first_time() const override { return {}; }
  std::size_t size() const {
    std::lock_guard lock(mutex);
    return entries.size();
  }
};

// A reading for every chunk.
struct FakeMeter : MicLevelMeter {
  std::atomic<int> updates{0};
  std::atomic<int> restarts{0};
  void restart(std::chrono::steady_clock::time_point) override { ++restarts; }
  std::optional<MicReading> update(std::span<const float>) override {
    ++updates;
    return MicReading{0.5F, texts::Notice(texts::NoticeKind::microphone_input_level, {"-6"})};
  }
};

// The start path of the tests: every Start runs the next scripted session (or a default one
// that connects at once), as a personal-key session unless the script says it is managed.
struct ScriptedStarter : DirectionStarter {
  struct Script {
    std::shared_ptr<ProviderLog> log = std::make_shared<ProviderLog>();
    std::deque<SetupScript> connects;
    DirectionStatusOf status_of = no_direction_status;
    // When set, what the loop is given in place of the scripted provider.
    std::function<std::unique_ptr<providers::TranslationProvider>(
        std::unique_ptr<providers::TranslationProvider>)>
        wrap;
    bool personal_mode = true;
  };
  std::mutex mutex;
  std::deque<Script> scripts;
  std::vector<std::shared_ptr<ProviderLog>> logs;          // of every start, in order
  std::vector<async::watch::Receiver<bool>> stop_watches;  // of every launch, in order
  std::atomic<int> starts{0};
  // Handed to every launch as its client-event recorder; may be null.
  std::shared_ptr<ReadyEventRecorder> client_events;

  std::optional<async::watch::Receiver<bool>> stop_watch(std::size_t launch) {
    std::lock_guard lock(mutex);
    if (launch >= stop_watches.size()) return std::nullopt;
    return stop_watches[launch];
  }

  std::shared_ptr<ProviderLog> expect(std::deque<SetupScript> connects = {},
                                      DirectionStatusOf status_of = no_direction_status,
                                      decltype(Script::wrap) wrap = {}, bool personal_mode = true) {
    std::lock_guard lock(mutex);
    Script script;
    script.connects = std::move(connects);
    script.status_of = std::move(status_of);
    script.wrap = std::move(wrap);
    script.personal_mode = personal_mode;
    auto log = script.log;
    scripts.push_back(std::move(script));
    return log;
  }

  async::Task<void> start(StartContext& loop, const CommandEnvelope& envelope) override {
    Script script;
    {
      std::lock_guard lock(mutex);
      if (!scripts.empty()) {
        script = std::move(scripts.front());
        scripts.pop_front();
      }
      logs.push_back(script.log);
    }
    auto provider = std::make_unique<ScriptedProvider>(script.log);
    provider->connects = std::move(script.connects);
    const auto& start = std::get<StartCommand>(envelope.command);
    SessionLaunch launch;
    launch.provider = script.wrap ? script.wrap(std::move(provider)) : std::move(provider);
    launch.personal_mode = script.personal_mode;
    launch.provider_kind = start.config.provider;
    launch.request = providers::SessionRequest{"en", "zh", false};
    launch.status_of = std::move(script.status_of);
    launch.client_events = client_events;
    auto stop = loop.launch(envelope, std::move(launch));
    {
      std::lock_guard lock(mutex);
      stop_watches.push_back(std::move(stop));
    }
    ++starts;
    co_return;
  }
};

// A set-up that answers `result` once its release is set.
inline SetupScript held_connect(providers::SetupResult result) {
  auto release =
      std::make_shared<async::watch::Sender<bool>>(std::move(async::watch::channel(false).first));
  return SetupScript{std::move(result), release, {}};
}

// A set-up that never answers unless released: the session stays in its connect.
inline SetupScript hanging_connect() {
  return held_connect(engine::test::format_16k_100ms());
}

// Timings for tests: the session's own waits are short unless a test needs them long.
inline EngineTimings test_timings() {
  EngineTimings t;
  t.drive.final_usage_wait = std::chrono::milliseconds(200);
  t.drive.caption_drain = std::chrono::milliseconds(200);
  return t;
}

inline providers::ProviderEvent caption_event(std::string text, bool translated) {
  return {providers::ProviderEvent::Caption{
      std::move(text), translated, provider_wire::CaptionKind::completed}};
}

struct EngineFixture {
  velsor::test::TempDir dir;
  std::shared_ptr<audio::Playback> speak_playback = audio::Playback::with_default_policy(48000);
  std::shared_ptr<audio::Playback> listen_playback = audio::Playback::with_default_policy(48000);
  CommandPath path = make_command_path({speak_playback, listen_playback}, nullptr);
  std::pair<async::watch::Sender<bool>, async::watch::Receiver<bool>> shutdown =
      async::watch::channel(false);
  std::shared_ptr<MicrophoneDoor> microphone =
      std::make_shared<MicrophoneDoor>(kMicrophoneForwardCapacity);
  std::shared_ptr<engine::CaptureSender> listen_capture = engine::CaptureSender::create(64).first;
  app::SharedHistory history;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<FakeTranscript> transcript = std::make_shared<FakeTranscript>();
  std::shared_ptr<FakeMeter> meter = std::make_shared<FakeMeter>();
  std::shared_ptr<ScriptedStarter> starter = std::make_shared<ScriptedStarter>();
  // Set before start(): the loop runs on a runtime with two worker threads, as the engine thread
  // runs it when `two_workers` is set, instead of on its own thread's event loop.
  bool two_workers = false;
  // Set before start(): the feed the loop drains while it runs.
  std::shared_ptr<audio::CaptureFeed> capture_feed;
  std::optional<async::Runtime> runtime;  // before the loop: the loop goes first
  std::unique_ptr<EngineLoop> loop;
  std::optional<EnginePorts> ports;
  std::thread thread;
  std::atomic<bool> finished{false};

  EngineFixture() {
    auto archive = app::SessionArchive::open(dir / "sessions");
    EXPECT_TRUE(archive);
    history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*archive));
  }
  ~EngineFixture() {
    if (thread.joinable()) {
      shutdown.first.send(true);
      thread.join();
    }
  }

  SessionCommands& commands() { return path.commands; }
  std::uint64_t counter(Direction d) { return commands().counter(d)->load(); }

  // `before_run` runs once the loop exists and before it takes anything.
  void start(EngineTimings timings = test_timings(), std::function<void()> before_run = {}) {
    EngineInputs inputs{
        nullptr,
        {speak_playback, listen_playback},
        path.commands.generations,
        shutdown.second,
        std::move(path.generation_watch),
        microphone,
        std::move(path.receiver),
        window,
        listen_capture,
        std::make_shared<Guarded<catalog::MeetingLanguages>>(catalog::MeetingLanguages::zh_en()),
        history,
        transcript,
        meter,
        starter,
        timings,
        capture_feed,
    };
    loop = std::make_unique<EngineLoop>(std::move(inputs));
    ports.emplace(loop->ports());
    if (before_run) before_run();
    if (two_workers) {
      auto started = async::Runtime::start("velsor-test-engine", 2);
      ASSERT_TRUE(started.has_value());
      runtime.emplace(std::move(*started));
    }
    thread = std::thread([this] {
      if (runtime) {
        auto running = runtime->spawn(loop->run());
        auto ended = async::block_on(running.join());
        EXPECT_TRUE(ended.has_value() && ended->has_value());
      } else {
        auto ended = async::block_on(loop->run());
        EXPECT_TRUE(ended.has_value());
      }
      finished = true;
    });
  }

  // Sets the shutdown watch; true when the loop completed within the generous bound.
  bool shut_down() {
    shutdown.first.send(true);
    if (!eventually([&] { return finished.load(); })) return false;
    thread.join();
    return true;
  }

  // The start handler and the device timer: Stop under a new generation, then Start once the
  // input is ready. Returns the generation the Start carries.
  std::uint64_t start_direction(Direction d, provider_wire::ProviderKind provider =
                                                 provider_wire::ProviderKind::QwenLiveTranslate) {
    const auto g = send_next(commands(), StopCommand{d}).generation;
    PendingStart pending;
    pending.arm(g);
    auto sent =
        retry_pending(pending, true, commands(), d, provider, catalog::MeetingLanguages::zh_en());
    EXPECT_TRUE(sent.sent);
    return g + 1;
  }

  // Opens a meeting session in the archive and makes it the command path's archive context.
  std::string begin_archive_session() {
    std::string id;
    {
      auto archive = app::lock_shared_history(history);
      EXPECT_TRUE(archive->begin_meeting(app::read_service_text("qwen"), "speak", "zh", "en"));
      id = *archive->current();
    }
    commands().set_archive_context(id);
    return id;
  }

  std::string session_file(const std::string& id) {
    return velsor::test::slurp(dir / "sessions" / (id + ".json"));
  }

  // Whether the scripted provider of `log` has connected (its events reach the drive loop).
  static bool connected(const std::shared_ptr<ProviderLog>& log) {
    std::lock_guard lock(log->mutex);
    return log->events.has_value();
  }

  // Sends a caption after what the provider has emitted and waits until the transcript holds
  // `rows` rows: the session has then taken every earlier event too, since it reads its
  // provider's events in order. The provider's own queue says nothing of that: it empties into
  // the relay that watches the connection for the start, even while the session still waits for
  // its connect to complete.
  bool drive_took_events_before(const std::shared_ptr<ProviderLog>& log, std::size_t rows) {
    const auto caption = caption_event("taken " + std::to_string(rows), false);
    // The relay holds one event at a time: the caption waits for room.
    return eventually([&] { return log->emit(caption); }) &&
           eventually([&] { return transcript->size() == rows; });
  }

  // As the microphone's capture worker hands a chunk over.
  void offer_mic(MicChunk chunk) { microphone->offer(std::move(chunk)); }
};

inline MicChunk mic_chunk(
    std::chrono::steady_clock::time_point captured_at = std::chrono::steady_clock::now()) {
  MicChunk chunk;
  chunk.chunk.samples.assign(320, 0.25F);
  chunk.chunk.channels = 1;
  chunk.chunk.sample_rate = 16000;
  chunk.captured_at = captured_at;
  return chunk;
}

inline providers::ProviderEvent usage_event(double total) {
  provider_wire::TokenUsage usage;
  usage.total_tokens = total;
  usage.cumulative = true;
  return {providers::ProviderEvent::Usage{usage, ""}};
}

}  // namespace velsor::engine_loop::test
