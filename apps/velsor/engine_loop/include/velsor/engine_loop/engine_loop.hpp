#pragma once
// The engine thread and its engine loop: one task that owns everything that runs while
// translation is on. It takes the window's commands, starts and stops the two directions'
// session tasks, opens the speak session's microphone channel, keeps the direction status the
// window shows, mirrors captions into the live conversation and the session archive, records
// usage bills, and on shutdown ends everything within a bounded time.
//
// Each direction's way through the tasks the loop starts (every one a task on a strand of its
// own, so on two worker threads both directions and the loop run at once):
//   speak:  microphone follower → capture feed (drained by a task of the loop) → microphone
//           door (level meter; the speak channel, dropped when full) → speak session (input
//           stage, provider); provider events → event forwarder → session → playback feed (taps
//           the speak monitor, resamples, writes the speak playback) → virtual microphone.
//   listen: meeting-audio source (the meeting bus through the capture feed) → capture door →
//           listen session (input stage, provider); provider events → event forwarder →
//           session → playback feed (resamples, writes the listen playback) → headphones.
//   Both:   captions → the run's caption relay → loop (live conversation, archive); session end
//           → loop as a direction-ended report, usage bill and usage key.
//
// Nothing of the loop's state is touched by another thread: it shares only the generation
// counters (atomics), the playbacks, the lock-protected cells below, the microphone door and its
// channels. The
// window is reached only through EngineWindow, whose calls post to the UI thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velsor/api/meeting_messages.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/capture.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/oneshot.hpp"
#include "velsor/engine/caption_sink.hpp"
#include "velsor/engine/capture_sender.hpp"
#include "velsor/engine/drive.hpp"
#include "velsor/engine/usage_recorder.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/engine_loop/ready_reporting.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::engine_loop {

// How long a failure that ends the meeting, met by one direction while the other is still on
// its way to its provider, waits for the other's start before the meeting ends with it alone.
// Both directions start at once on the same network and provider, so a failure of both (the
// network gone, the provider refusing the key) comes within moments; the other's own start may
// take its connect and set-up bounds (two minutes for some providers), while the window already
// shows the failure beside "Connecting" for a meeting that can no longer go on.
inline constexpr std::chrono::seconds kOwedEndWait{5};

// The loop's limits; tests shorten them, every default is the production value.
struct EngineTimings {
  async::Duration tick = std::chrono::milliseconds(250);
  async::Duration owed_end_wait = kOwedEndWait;
  // How long a retired session task may take to end on its own before it is aborted.
  async::Duration retire_limit = std::chrono::seconds(8);
  // Shutdown: how long both session tasks are awaited before they are aborted, and the bound of
  // the whole shutdown (outstanding usage reports are awaited until then).
  async::Duration shutdown_tasks_limit = std::chrono::seconds(7);
  async::Duration shutdown_limit = std::chrono::seconds(8);
  engine::DriveTimings drive = {};
};

// The thread the engine loop runs on (its runtime's workers are named apart).
inline constexpr std::string_view kEngineThread = "velsor-engine-loop";

inline constexpr std::size_t kMicrophoneForwardCapacity = 128;
inline constexpr std::size_t kDirectionEndedCapacity = 8;
inline constexpr std::size_t kCaptionChannelCapacity = 128;
// Rows of the live conversation the window shows.
inline constexpr std::size_t kConversationRowLimit = 200;

// The words a session task ends with in the log (prefixed by its direction).
inline constexpr std::string_view kSpeakPrefix = "speak: ";
inline constexpr std::string_view kListenPrefix = "listen: ";
inline constexpr std::string_view kDirectionEndedText = "TRANSLATION_DIRECTION_ENDED";

// A session task's end report.
struct DirectionEnded {
  std::uint64_t generation = 0;
  std::string text;
  Direction direction = Direction::Speak;
  // True: ending this direction alone is acceptable; false: the whole translation must end.
  bool direction_only = true;
  // What the loop and the window decide on; `text` is only logged.
  providers::FailureReason reason = providers::FailureReason::unclassified;
  // What a person reads of the end: behind its direction, or alone when it ended the whole run.
  texts::Notice notice = {};
  // The managed run's own failure, which ended both of its directions at the service: it reads
  // as itself (`notice` names no direction) and ends the meeting at once.
  bool run_failure = false;
};

// A direction's failure as the window receives it: the reason decides, the notice is what a
// person reads and the text (credentials already masked) what the log keeps.
struct DirectionFailure {
  providers::FailureReason reason = providers::FailureReason::unclassified;
  std::string text;
  texts::Notice notice = {};
};

// Whether the service gave up the failed direction of the run for good: the loop then marks it
// unavailable and the window shows no notice for it (the other direction goes on).
constexpr bool leaves_direction_unavailable(providers::FailureReason reason) {
  return reason == providers::FailureReason::speak_unavailable ||
         reason == providers::FailureReason::listen_unavailable;
}

// One caption of a session, tagged by its relay with its run and the archive session the run
// writes to.
struct CaptionEvent {
  std::uint64_t generation = 0;
  Direction direction = Direction::Speak;
  engine::CaptionEntry caption;
  std::optional<std::string> archive_session_id;
};

// A session's usage at its end; its id is the usage key the session was started with.
using UsageReport = engine::UsageBill;

// A microphone chunk as the microphone follower delivers it.
struct MicChunk {
  engine::CaptureChunk chunk;  // its gate identifies the capture sink
  std::chrono::steady_clock::time_point captured_at{};
};

struct DirectionStatusRecord {
  std::chrono::steady_clock::time_point since{};
  std::uint64_t generation = 0;
  bool started = false;
  std::optional<DirectionHealth> status;
  friend bool operator==(const DirectionStatusRecord&, const DirectionStatusRecord&) = default;
};

struct MicReading {
  float level = 0.0F;         // 0 to 1
  texts::Notice notice = {};  // the activity line: waiting for input, or the level in dBFS
};

// The window side of the loop. Every call comes from the engine runtime and only posts: the
// implementation holds a weak window handle, does nothing once the window is gone, and (except
// for the history refresh) drops a notice whose generation values the counters no longer hold.
class EngineWindow {
 public:
  virtual ~EngineWindow() = default;
  virtual void tick_status(const std::array<DirectionStatusRecord, 2>& records,
                           std::array<std::uint64_t, 2> generations) = 0;
  virtual void session_started(Direction direction, std::uint64_t generation) = 0;
  virtual void partial_stop(DirectionFailure failure, Direction direction, bool unavailable,
                            std::array<std::uint64_t, 2> generations) = 0;
  // The failure that ended the whole meeting; when the other direction had ended on a failure
  // of its own while this one went on, the notice says both, speak's line first.
  virtual void full_stop(DirectionFailure failure, std::array<std::uint64_t, 2> generations) = 0;
  // `first_time`: the hours and minutes of the conversation's earliest timed entry, or empty.
  virtual void conversation(std::vector<app::CaptionRow> rows, std::string first_time,
                            Direction direction, std::uint64_t generation) = 0;
  virtual void microphone_level(MicReading reading, std::uint64_t speak_generation,
                                bool before_start) = 0;
  virtual void history_refresh() = 0;
};

// The rows of the live conversation from the first one that changed: rows[0] is row `first`,
// and the conversation now has first + rows.size() rows.
struct CaptionRowChanges {
  std::size_t first = 0;
  std::vector<app::CaptionRow> rows;
};

// The live conversation of the meeting (kept by the window controllers' chat code). Engine loop
// only.
class LiveTranscript {
 public:
  virtual ~LiveTranscript() = default;
  virtual void clear() = 0;
  // Appends one finished caption with the local time and the direction's language pair.
  virtual void append(Direction direction, const catalog::MeetingLanguages& languages,
                      const engine::CaptionEntry& caption) = 0;
  // The rows of the whole list, or only the last kConversationRowLimit.
  virtual std::vector<app::CaptionRow> rows(bool limited) const = 0;
  // The rows changed since the previous call (since clear() for the first), for a mirror that
  // keeps every row: the archive.
  virtual CaptionRowChanges take_changes() = 0;
  // "HH:MM" of the earliest entry that has a time; empty when none has.
  virtual std::string first_time() const = 0;
};

// The microphone level meter (kept by the window controllers' code). Called only under the
// lock of the microphone door that serves it (MicrophoneDoor), from whatever drains the
// microphone's capture (the capture feed's task, or a capture worker) and from the engine loop.
class MicLevelMeter {
 public:
  virtual ~MicLevelMeter() = default;
  // Starts a new measuring window at `now` with empty sums.
  virtual void restart(std::chrono::steady_clock::time_point now) = 0;
  // Feeds samples; a reading once per measuring window.
  virtual std::optional<MicReading> update(std::span<const float> samples) = 0;
};

// How the microphone's chunks reach the speak session: whatever drains the microphone's capture
// offers each chunk here, which feeds the level meter and hands the chunk straight to the speak
// session's capture channel. The chunk wakes one thread, the session's, instead of the engine
// loop's and then the session's. The engine loop opens a channel for each speak start and closes it
// when the run ends; the meter and the window are the loop's, lent to the door while the loop
// exists. One lock orders every call; none waits for a consumer while holding it.
class MicrophoneDoor {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // `capacity`: the chunks a speak channel holds (at least one).
  explicit MicrophoneDoor(std::size_t capacity);

  // Whatever drains the microphone's capture. Never waits. A chunk whose capture gate no longer
  // holds is dropped unseen; any other feeds the meter while the door is served (its reading goes
  // to the window under the speak counter's generation) and, when captured at or after the speak
  // start, goes to the open speak channel. A full channel drops it and logs
  // "VELSOR_MIC forward_queue_dropped_chunks=N" at every power of two.
  void offer(MicChunk chunk);

  // The engine loop, when it is made and when it goes (null pointers).
  void serve(std::shared_ptr<MicLevelMeter> meter, std::shared_ptr<EngineWindow> window,
             GenerationCounter speak);

  // Engine loop: a speak start issued at `from`. Chunks captured from then on go to the returned
  // receiver; the previous channel closes for its receiver once drained.
  engine::CaptureReceiver open(Instant from);

  // Engine loop: the speak run stopped or was overtaken at `now`: the speak start moves to
  // `now` and the meter starts a new measuring window there.
  void restart(Instant now);

  // Engine loop: no speak channel until the next open(); chunks offered meanwhile feed only
  // the meter.
  void close();

 private:
  mutable std::mutex lock_;
  std::size_t capacity_;
  // Invariant: forward_ is the channel of the newest speak start and speak_start_ the instant
  // before which chunks are never forwarded; both change only under lock_.
  std::optional<async::chan::Sender<engine::CaptureChunk>> forward_;
  Instant speak_start_;
  std::shared_ptr<MicLevelMeter> meter_;
  std::shared_ptr<EngineWindow> window_;
  GenerationCounter speak_;
  std::uint64_t dropped_ = 0;  // chunks a full speak channel refused
};

// What the loop hands a start to run a direction's session (the transport decided by the
// start path).
struct SessionLaunch {
  std::unique_ptr<providers::TranslationProvider> provider;
  std::shared_ptr<ReadyEventRecorder> client_events;  // may be null
  bool personal_mode = true;
  provider_wire::ProviderKind provider_kind = provider_wire::ProviderKind::DoubaoAst;
  providers::SessionRequest request;
  DirectionStatusOf status_of = no_direction_status;
  // The input format the session starts with, until its provider confirms one: the provider's
  // input rate and packet size in bytes, with no packet duration yet. 0: left to the provider.
  std::uint32_t input_rate = 0;
  std::size_t packet_bytes = 0;
};

// The loop's side of a start, for the start path. Engine loop task only, during the start.
class StartContext {
 public:
  virtual ~StartContext() = default;
  virtual async::Executor executor() const = 0;
  // Whether the direction's counter still holds `generation`.
  virtual bool is_current(Direction direction, std::uint64_t generation) const = 0;
  // Wraps the provider in its ready reporting, opens the session's channels, records its usage
  // key, and spawns the direction's session task under the envelope's generation in place of
  // the direction's idle task. Returns a reader of the session's new stop watch, which turns
  // true when the loop ends the session.
  virtual async::watch::Receiver<bool> launch(const CommandEnvelope& envelope,
                                              SessionLaunch launch) = 0;
};

// The start path: decides the transport of a current Start and launches it, or reports why it
// cannot. Called by the loop after it has ended the direction's old session.
class DirectionStarter {
 public:
  virtual ~DirectionStarter() = default;
  virtual async::Task<void> start(StartContext& loop, const CommandEnvelope& envelope) = 0;
};

// The pending-usage entry of a started session.
struct PendingUsage {
  std::optional<std::string> archive_session_id;
  bool personal_mode = true;
};

// Everything the engine thread is given at spawn.
struct EngineInputs {
  std::shared_ptr<audio::Monitor> speak_monitor;  // may be null
  std::array<std::shared_ptr<audio::Playback>, 2> playbacks;
  std::array<GenerationCounter, 2> generations;
  async::watch::Receiver<bool> shutdown;
  GenerationWatchReceiver generation_watch;
  std::shared_ptr<MicrophoneDoor> microphone;  // never null
  CommandReceiver commands;
  std::shared_ptr<EngineWindow> window;
  std::shared_ptr<engine::CaptureSender> listen_capture;
  std::shared_ptr<Guarded<catalog::MeetingLanguages>> languages;  // never null
  app::SharedHistory history;  // null when the archive could not be opened
  std::shared_ptr<LiveTranscript> transcript;
  std::shared_ptr<MicLevelMeter> meter;
  std::shared_ptr<DirectionStarter> starter;  // null: a Start only ends the old session
  EngineTimings timings = {};
  // The feed the microphone's and the meeting bus's captures are handed over through, drained
  // on the loop's runtime while the loop runs; null when they come through a capture thread.
  std::shared_ptr<audio::CaptureFeed> capture_feed = nullptr;
};

// The senders through which session tasks reach the loop. Any thread may use copies.
struct EnginePorts {
  async::chan::Sender<DirectionEnded> ended;
  ReadySender ready;
  async::chan::Sender<CaptionEvent> captions;
  async::chan::Sender<UsageReport> usage;
  // The usage keys of session tasks that have ended.
  async::chan::Sender<std::string> sessions_over;
};

class EngineLoop {
 public:
  explicit EngineLoop(EngineInputs inputs);
  ~EngineLoop();
  EngineLoop(const EngineLoop&) = delete;
  EngineLoop& operator=(const EngineLoop&) = delete;

  // Any thread, before run() completes.
  EnginePorts ports() const;

  // Runs the loop on the calling coroutine's executor until the shutdown watch changes, then the
  // shutdown sequence; the tasks it starts go on that executor's runtime, each on a strand of its
  // own. Once only. Destroy the loop before the runtime that ran it.
  async::Task<void> run();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The session task of a direction: runs the session and reports its end to the loop as a
// DirectionEnded, except when it was asked to stop through its stop watch. Its usage bill goes
// out with the usage key (also when it is aborted: the bill then holds what was reported so
// far). Last of all, also when it is aborted, the usage key goes out on `over`: a session
// stopped before its provider connected sends no bill, and its pending-usage entry must not
// wait for one. A person reads the end behind its direction, except a managed run's failure
// that ends the whole run (`managed_run`: the session is one direction of the service's run),
// which is the run's and reads as itself.
async::Task<engine::DriveResult> run_direction_task(
    engine::DriveInputs inputs, engine::BillIdentity bill,
    async::chan::Sender<DirectionEnded> ended, async::chan::Sender<std::string> over,
    Direction direction, std::uint64_t generation, bool managed_run,
    std::shared_ptr<ReadyEventRecorder> events = {});

// Spawns the engine thread (unnamed, detached): it builds its runtime (two worker threads when
// `two_workers`, which start-up sets when the meeting transport runs over the RTC media library;
// otherwise the loop runs on the engine thread itself), drives the engine loop to its end, lets
// go of the loop before the runtime, and then sends one message on `confirmation` (ignored when
// nobody waits). A runtime that cannot be
// built ends the program with "runtime". UI thread, once, at start-up. The thread is never
// joined: it touches nothing that the end of the process destroys.
void spawn_engine_thread(EngineInputs inputs, oneshot::Sender<bool> confirmation, bool two_workers);

}  // namespace velsor::engine_loop
