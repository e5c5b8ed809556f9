#include "velsor/engine_loop/engine_loop.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <thread>
#include <utility>
#include <variant>

#include "velsor/app/archive_listing.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/time.hpp"
#include "velsor/audio/feed_wait.hpp"
#include "velsor/audio/monitor.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/audio/worker.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/engine_loop/process_wide.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/connection_loss.hpp"
#include "velsor/providers/failure_notice.hpp"

namespace velsor::engine_loop {

namespace {

using Clock = std::chrono::steady_clock;
using TaskHandle = async::JoinHandle<engine::DriveResult>;

// A direction that runs no session: it ends the first time it runs, so retiring, aborting or
// awaiting it never waits.
async::Task<engine::DriveResult> idle_task(Direction direction) {
  co_return engine::SessionState(direction, provider_wire::ProviderKind::DoubaoAst, true);
}

// Waits for a replaced session task to end on its own (it has seen its stop watch), at most
// `limit`; then aborts it and waits until the abort has taken effect. Its result is dropped.
async::Task<void> retire_task(TaskHandle task, async::Duration limit) {
  // Argument objects of a coroutine call are made outside the co_await: g++ 12 destroys
  // temporaries of a full-expression that holds a co_await twice.
  auto joining = async::timeout(limit, task.join());
  auto joined = co_await std::move(joining);
  if (joined) co_return;
  task.abort();
  (void)co_await task.join();
}

std::string new_usage_key() {
  if (auto uuid = text::Uuid::new_v4()) return uuid->hyphenated();
  // No random source: a key unique within this process still keeps the entries apart.
  auto& fallback = process_wide<std::atomic<std::uint64_t>>();
  return fmt::format("usage-{}", fallback.fetch_add(1) + 1);
}

bool is_venue_session(const app::SessionArchive& archive, std::string_view id) {
  const auto* session = archive.find(id);
  return session != nullptr && session->mode == app::SessionMode::venue;
}

bool current_is_venue(const app::SessionArchive& archive) {
  return archive.current() && is_venue_session(archive, *archive.current());
}

// The loop's event sources, in the order its select lists them.
namespace source {
enum : std::size_t {
  shutdown,
  speak_status,
  listen_status,
  tick,
  usage,
  generation_watch,
  direction_ended,
  provider_ready,
  caption,
  command,
  session_over,
  count
};
}  // namespace source

// The sources the shutdown sequence waits on for outstanding usage reports.
namespace drain_source {
enum : std::size_t { usage, session_over, deadline, count };
}  // namespace drain_source

// A feed that cannot be waited on leaves the captures it serves unheard: that is logged at once.
async::Task<void> drain_capture_feed(std::shared_ptr<audio::CaptureFeed> feed,
                                     async::watch::Receiver<bool> stop) {
  auto drained = co_await audio::drain_feed(std::move(feed), std::move(stop));
  if (!drained) log::err("VELSOR_ENGINE capture_feed_failed={}", drained.error());
}

}  // namespace

struct EngineLoop::State final : StartContext {
  explicit State(EngineInputs inputs)
      : in(std::move(inputs)),
        ended(async::chan::bounded<DirectionEnded>(kDirectionEndedCapacity)),
        ready(async::chan::unbounded<ProviderReadyNotice>()),
        captions(async::chan::bounded<CaptionEvent>(kCaptionChannelCapacity)),
        usage(async::chan::unbounded<UsageReport>()),
        sessions_over(async::chan::unbounded<std::string>()),
        speak_status(async::watch::channel<StatusValue>(std::nullopt)),
        listen_status(async::watch::channel<StatusValue>(std::nullopt)),
        status_tx{std::make_shared<StatusWatch>(std::move(speak_status.first)),
                  std::make_shared<StatusWatch>(std::move(listen_status.first))} {}

  EngineInputs in;
  std::pair<async::chan::Sender<DirectionEnded>, async::chan::Receiver<DirectionEnded>> ended;
  std::pair<ReadySender, async::chan::Receiver<ProviderReadyNotice>> ready;
  std::pair<async::chan::Sender<CaptionEvent>, async::chan::Receiver<CaptionEvent>> captions;
  std::pair<async::chan::Sender<UsageReport>, async::chan::Receiver<UsageReport>> usage;
  std::pair<async::chan::Sender<std::string>, async::chan::Receiver<std::string>> sessions_over;
  std::pair<StatusWatch, async::watch::Receiver<StatusValue>> speak_status;
  std::pair<StatusWatch, async::watch::Receiver<StatusValue>> listen_status;
  std::array<SharedStatusWatch, 2> status_tx;

  // The runtime's own executor (not the loop's strand), so that every task the loop starts runs
  // on a strand of its own beside the loop and beside each other. Held only while run() runs:
  // the strand service of the runtime that it refers to may go before the loop does.
  async::Executor executor_;
  std::optional<audio::MonitorFeed> monitor_feed;
  // The task that drains the capture feed, and its stop, while the loop runs.
  std::optional<async::watch::Sender<bool>> capture_stop;
  std::optional<async::JoinHandle<void>> capture_task;
  std::array<std::optional<async::watch::Sender<bool>>, 2> stops;
  std::array<DirectionStatusRecord, 2> records;
  std::map<std::string, PendingUsage> pending_usage;
  std::optional<std::string> live_session_id;
  // The title of live_session_id the window was last told of (History lists it by it).
  std::optional<std::string> listed_title;
  // The speak channel a Start opened, until the start path launches its session (a start that
  // launches none lets it go, which closes it).
  std::optional<engine::CaptureReceiver> pending_speak_capture;
  std::array<std::optional<TaskHandle>, 2> tasks;
  std::array<std::uint64_t, 2> last_seen{0, 0};
  // The generation of each direction's newest run the loop started.
  std::array<std::uint64_t, 2> last_started{0, 0};
  // Per direction: the run its last caption came from, and how the transcript counts that run's
  // connections (its own count from 0, after every connection of the runs before it).
  struct CaptionRun {
    std::uint64_t generation = 0;
    std::uint32_t first = 0;
    std::uint32_t next = 0;
  };
  std::array<CaptionRun, 2> caption_runs{};
  // Per direction: what a person read of the failure that ended its run alone while the other
  // went on, until the direction is started or stopped again. When the other then fails too, the
  // end of the meeting says both: the person met two failures, not only the last one.
  std::array<std::optional<texts::Notice>, 2> ended_alone;
  // A failure that ends the meeting, met by one direction while the other was still on its way
  // to its provider: the failed direction ends alone at once, and the meeting once the other's
  // start has an outcome, so that a start both directions failed (the provider refusing both)
  // says both, or once the owed end has waited its bound. Dropped once the window moves the
  // meeting on with a command.
  std::optional<DirectionFailure> owed_end;
  Clock::time_point owed_end_due{};
  // A direction that ended alone while the other was reconnecting: both lost the same network,
  // and the other gives up within moments as well or comes back, so that the window is told
  // "the other remains active" only once the other is back (or once the owed-end bound has
  // passed), and nothing at all when the other's end ends the meeting, which then says both.
  // Dropped with the meeting's end and once the window moves the meeting on with a command.
  struct HeldPartial {
    DirectionFailure failure;
    Direction direction;
    bool unavailable;
    Clock::time_point due;
  };
  std::optional<HeldPartial> held_partial;

  // ---- StartContext ----------------------------------------------------------------------

  async::Executor executor() const override { return executor_; }

  bool is_current(Direction d, std::uint64_t generation) const override {
    return counter(d)->load() == generation;
  }

  async::watch::Receiver<bool> launch(const CommandEnvelope& envelope,
                                      SessionLaunch launch) override {
    const auto d = command_direction(envelope.command);
    const auto g = envelope.generation;
    auto end_recorder = launch.client_events;
    auto provider = std::make_unique<ReadyReportingProvider>(std::move(launch.provider),
                                                             ready.first,
                                                             std::move(launch.client_events),
                                                             g,
                                                             status_tx[index_of(d)],
                                                             d,
                                                             std::move(launch.status_of));
    auto key = new_usage_key();
    if (envelope.archive_session_id) {
      // Invariant: an entry lives from its session's start until its first usage report.
      pending_usage[key] = PendingUsage{envelope.archive_session_id, launch.personal_mode};
    }
    auto [stop_tx, stop_rx] = async::watch::channel<bool>(false);
    auto stop_reader = stop_rx;

    std::optional<engine::CaptureReceiver> capture;
    if (d == Direction::Listen) {
      if (in.listen_capture) capture.emplace(in.listen_capture->restart());
    } else if (pending_speak_capture) {
      capture.emplace(std::move(*pending_speak_capture));
      pending_speak_capture.reset();
    } else {
      capture.emplace(in.microphone->open(envelope.issued_at));
    }
    if (!capture) {
      auto [tx, rx] = async::chan::bounded<engine::CaptureChunk>(1);
      capture.emplace(std::move(rx));
    }

    std::function<CaptionEvent(engine::CaptionEntry)> tag =
        [d, g, session = envelope.archive_session_id](engine::CaptionEntry entry) {
          return CaptionEvent{g, d, std::move(entry), session};
        };
    // The run's last words after its stop go on to the loop too, which keeps those of a stopped
    // meeting (on_last_words).
    std::function<bool(const engine::CaptionEntry&)> after_generation =
        [](const engine::CaptionEntry&) { return true; };
    auto caption_target = spawn_generation_relay<engine::CaptionEntry, CaptionEvent>(
        executor_, captions.first, counter(d), g, std::move(tag), std::move(after_generation));

    std::optional<engine::PlaybackSender> playback;
    if (const auto& ring = in.playbacks[index_of(d)]) {
      std::optional<audio::MonitorFeed> feed;
      if (d == Direction::Speak) feed = monitor_feed;
      playback.emplace(audio::spawn_playback_feed(
          executor_, ring, counter(d), g, std::move(feed), std::string(direction_name(d))));
    }

    // The loop's own event channel replaces this one once the provider connects.
    auto [unused_events, events] = async::chan::bounded<providers::ProviderEvent>(1);
    engine::SessionState state(d, launch.provider_kind, true);
    if (launch.input_rate != 0 && launch.packet_bytes != 0) {
      state.input.format.sample_rate = launch.input_rate;
      state.input.bytes_per_packet = launch.packet_bytes;
      state.input.reset();
    }
    engine::DriveInputs inputs{
        std::move(state),
        std::move(launch.request),
        std::move(*capture),
        std::move(events),
        std::move(stop_rx),
        std::move(provider),
        std::move(playback),
        std::move(caption_target),
        in.timings.drive,
        health_reporter(status_tx[index_of(d)], g),
    };
    // The idle task put in place by the start has finished already: replacing it is enough.
    tasks[index_of(d)] = async::spawn(executor_,
                                      run_direction_task(std::move(inputs),
                                                         engine::BillIdentity{key, usage.first},
                                                         ended.first,
                                                         sessions_over.first,
                                                         d,
                                                         g,
                                                         !launch.personal_mode,
                                                         std::move(end_recorder)));
    stops[index_of(d)] = std::move(stop_tx);
    return stop_reader;
  }

  // ---- helpers ---------------------------------------------------------------------------

  // What the session's drive loop says of its provider goes to the direction's status watch,
  // as the managed service's direction status does.
  static engine::HealthReporter health_reporter(SharedStatusWatch status, std::uint64_t g) {
    return [status = std::move(status), g](const engine::ConnectionHealth& health) {
      using State = engine::ConnectionHealth::State;
      DirectionHealth shown = Answering{};
      switch (health.state) {
        case State::answering:
          break;
        case State::silent:
          shown = NoReply{};
          break;
        case State::reconnecting:
          shown = Reconnecting{health.since};
          break;
        case State::restored:
          shown = api::direction_status::Recovered{};
          break;
      }
      status->send(StatusValue(std::in_place, g, std::move(shown)));
    };
  }

  const GenerationCounter& counter(Direction d) const { return in.generations[index_of(d)]; }
  std::array<std::uint64_t, 2> generations() const {
    return {counter(Direction::Speak)->load(), counter(Direction::Listen)->load()};
  }
  void clear_playback(Direction d) {
    if (auto& playback = in.playbacks[index_of(d)]) playback->clear();
  }
  // The meeting-audio source feeds a closed channel until the next listen start.
  void close_listen_capture() {
    if (in.listen_capture) (void)in.listen_capture->restart();
  }

  void start_objects() {
    if (in.speak_monitor) {
      auto [feed, receiver] = in.speak_monitor->open_feed();
      monitor_feed.emplace(std::move(feed));
      (void)async::spawn(executor_, audio::run_monitor(std::move(receiver), in.speak_monitor));
    }
    if (in.capture_feed) {
      auto [stop, stopped] = async::watch::channel(false);
      capture_stop.emplace(std::move(stop));
      capture_task.emplace(
          async::spawn(executor_, drain_capture_feed(in.capture_feed, std::move(stopped))));
    }
    for (auto& record : records) record.since = Clock::now();
    for (auto d : kDirections) tasks[index_of(d)] = async::spawn(executor_, idle_task(d));
  }

  // The capture feed is drained until the loop has shut its sessions down, and its task has
  // ended before the loop does: its wait is registered with the loop's runtime.
  async::Task<void> stop_capture_feed() {
    capture_stop.reset();
    if (!capture_task) co_return;
    (void)co_await capture_task->join();
    capture_task.reset();
  }

  void retire(TaskHandle task) {
    (void)async::spawn(executor_, retire_task(std::move(task), in.timings.retire_limit));
  }

  // Ends d to idle: its stop watch is set, an idle task takes its place, the old one retires.
  void end_to_idle(Direction d) {
    if (auto& stop = stops[index_of(d)]) stop->send(true);
    auto old = std::move(tasks[index_of(d)]);
    tasks[index_of(d)] = async::spawn(executor_, idle_task(d));
    if (old) retire(std::move(*old));
  }

  bool task_finished(Direction d) const {
    const auto& task = tasks[index_of(d)];
    return !task || task->is_finished();
  }

  // ---- events ----------------------------------------------------------------------------

  void on_status(Direction d) {
    auto& record = records[index_of(d)];
    const auto value =
        (d == Direction::Speak ? speak_status.second : listen_status.second).borrow();
    if (!value || value->first != counter(d)->load()) return;
    // An answering provider leaves nothing to show.
    std::optional<DirectionHealth> next = value->second;
    if (std::holds_alternative<Answering>(*next)) next.reset();
    if (value->first != record.generation) {
      record.generation = value->first;
      record.started = false;
      record.since = Clock::now();
      record.status = std::move(next);
      return;
    }
    // Unavailable stays until the generation changes.
    if (record.status &&
        std::holds_alternative<api::direction_status::Unavailable>(*record.status)) {
      return;
    }
    record.since = Clock::now();
    record.status = std::move(next);
  }

  void on_tick() {
    if (owed_end && Clock::now() >= owed_end_due) {
      auto failure = std::move(*owed_end);
      full_stop(std::move(failure));
    }
    if (held_partial &&
        (!reconnecting(other(held_partial->direction)) || Clock::now() >= held_partial->due)) {
      tell_held_partial();
    }
    if (in.window) in.window->tick_status(records, generations());
  }

  void on_usage(UsageReport report) {
    auto entry = pending_usage.find(report.id);
    // No entry: a session started without an archive session, or a second report of a key.
    if (entry == pending_usage.end()) return;
    auto pending = std::move(entry->second);
    pending_usage.erase(entry);
    if (pending.archive_session_id && in.history) {
      auto archive = app::lock_shared_history(in.history);
      auto stored =
          archive->record_bill(*pending.archive_session_id, report, pending.personal_mode);
      if (!stored) log::err("VELSOR_ARCHIVE usage save failed: {}", stored.error().text());
    }
    if (in.window) in.window->history_refresh();
  }

  // A session task has ended. Its bill, if it sent one, was queued before this notice: take
  // what is queued first, then forget an entry that is still waiting (its session never reached
  // its provider and bills nothing).
  void on_session_over(const std::string& key) {
    if (!pending_usage.contains(key)) return;
    while (auto report = usage.second.try_recv()) on_usage(std::move(*report));
    pending_usage.erase(key);
  }

  void on_generation_watch() {
    for (auto d : kDirections) {
      const auto now_value = counter(d)->load();
      if (now_value == last_seen[index_of(d)]) continue;
      supersede(d);
      last_seen[index_of(d)] = now_value;
    }
  }

  // The counter moved away from the generation d runs: end its session at once, even before
  // (or without) the command that moved it.
  void supersede(Direction d) {
    end_to_idle(d);
    if (d == Direction::Speak) {
      in.microphone->close();
      in.microphone->restart(Clock::now());
    } else {
      close_listen_capture();
    }
  }

  void on_direction_ended(DirectionEnded report) {
    const auto d = report.direction;
    if (counter(d)->load() != report.generation) return;
    // A failure that ends the meeting waits for the other's start only while it is on its way.
    // The other having ended alone already ends the meeting too, also before the idle task that
    // took its place has run: both lost the same network, their ends come moments apart.
    const bool ends_now = task_finished(other(d)) || ended_alone[index_of(other(d))].has_value() ||
                          (!report.direction_only && (report.run_failure || has_started(other(d))));
    if (ends_now) {
      take_queued_end(other(d));
      auto notice = both_failures(d, std::move(report.notice));
      full_stop({report.reason, std::move(report.text), std::move(notice)});
      return;
    }
    if (!report.direction_only) {
      owed_end = DirectionFailure{report.reason, report.text, report.notice};
      owed_end_due = Clock::now() + in.timings.owed_end_wait;
    }
    partial_stop(std::move(report));
  }

  // The other direction's own end may wait in the channel already, both having failed at once:
  // it is taken as its end alone, so that the end of the meeting says both. Nothing else queued
  // there is current (each run reports once), and the loop would drop it anyway.
  void take_queued_end(Direction d) {
    while (auto queued = ended.second.try_recv()) {
      if (queued->direction == d && queued->generation == counter(d)->load()) {
        ended_alone[index_of(d)] = std::move(queued->notice);
      }
    }
  }

  // Whether d's current run has reached its provider.
  bool has_started(Direction d) const {
    const auto& record = records[index_of(d)];
    return record.generation == counter(d)->load() && record.started;
  }

  // What the end of the meeting says of `failed`'s failure: with the failure the other
  // direction ended on before it, when it did, speak's line first. The same words are said
  // once: a managed run's failure names no direction, and both of its directions report it.
  texts::Notice both_failures(Direction failed, texts::Notice notice) {
    auto& earlier = ended_alone[index_of(other(failed))];
    if (!earlier) return notice;
    if (*earlier == notice) {
      earlier.reset();
      return notice;
    }
    std::vector<texts::Notice> lines(2);
    lines[index_of(failed)] = std::move(notice);
    lines[index_of(other(failed))] = std::move(*earlier);
    earlier.reset();
    return texts::notice_lines(std::move(lines));
  }

  void full_stop(DirectionFailure failure) {
    ended_alone = {};
    owed_end.reset();
    held_partial.reset();
    for (auto d : kDirections) counter(d)->fetch_add(1);
    for (auto d : kDirections) end_to_idle(d);
    for (auto d : kDirections) clear_playback(d);
    if (in.history) {
      auto archive = app::lock_shared_history(in.history);
      if (!current_is_venue(*archive)) {
        auto finished = archive->finish_current();
        if (!finished) log::err("VELSOR_ARCHIVE finish failed: {}", finished.error().text());
      }
    }
    if (in.window) in.window->full_stop(std::move(failure), generations());
  }

  void partial_stop(DirectionEnded report) {
    const auto d = report.direction;
    const bool unavailable = leaves_direction_unavailable(report.reason);
    const auto next = counter(d)->fetch_add(1) + 1;
    ended_alone[index_of(d)] = report.notice;
    end_to_idle(d);
    clear_playback(d);
    if (d == Direction::Listen) {
      close_listen_capture();
    } else {
      in.microphone->close();
    }
    if (unavailable) {
      records[index_of(d)] =
          DirectionStatusRecord{Clock::now(), next, false, api::direction_status::Unavailable{}};
    }
    if (!in.window) return;
    DirectionFailure failure{report.reason, std::move(report.text), std::move(report.notice)};
    if (reconnecting(other(d))) {
      held_partial =
          HeldPartial{std::move(failure), d, unavailable, Clock::now() + in.timings.owed_end_wait};
      return;
    }
    in.window->partial_stop(std::move(failure), d, unavailable, generations());
  }

  // Whether d's current run is reconnecting to its provider, or its service retries it.
  bool reconnecting(Direction d) const {
    const auto& record = records[index_of(d)];
    return record.generation == counter(d)->load() && record.status &&
           (std::holds_alternative<Reconnecting>(*record.status) ||
            std::holds_alternative<api::direction_status::Retrying>(*record.status));
  }

  void tell_held_partial() {
    auto held = std::move(*held_partial);
    held_partial.reset();
    if (in.window) {
      in.window->partial_stop(
          std::move(held.failure), held.direction, held.unavailable, generations());
    }
  }

  void on_ready(ProviderReadyNotice notice) {
    const auto d = notice.direction;
    if (notice.generation != counter(d)->load()) return;
    auto& record = records[index_of(d)];
    if (notice.generation != record.generation) {
      record.since = Clock::now();
      record.generation = notice.generation;
      record.status.reset();
    }
    record.started = true;
    // The other direction's failure ended the meeting while this one was starting.
    if (owed_end) {
      auto failure = std::move(*owed_end);
      full_stop(std::move(failure));
      return;
    }
    if (in.window) in.window->session_started(d, notice.generation);
  }

  void on_caption(CaptionEvent event) {
    const auto d = event.direction;
    // The archive session the caption goes to: the one open while the generation is seen
    // unchanged, both under the archive's lock. A Stop on the window raises the generation
    // before it finishes that session, so the session read here is the run's; it may be
    // finished by the time the caption is stored below, and the caption is stored in it all the
    // same.
    bool running = false;
    std::optional<std::string> current;
    if (in.history) {
      auto archive = app::lock_shared_history(in.history);
      running = counter(d)->load() == event.generation;
      current = archive->current();
    } else {
      running = counter(d)->load() == event.generation;
    }
    if (!running) {
      on_last_words(std::move(event));
      return;
    }
    if (in.history && current != live_session_id) {
      if (in.transcript) in.transcript->clear();
      live_session_id = current;
      listed_title.reset();
    }
    if (!in.transcript) return;
    append_to_transcript(event);
    bool retitled = false;
    // The window first: the archive's save, every few seconds, waits for the disk.
    if (in.window) {
      in.window->conversation(
          in.transcript->rows(true), in.transcript->first_time(), d, counter(d)->load());
    }
    if (in.history) {
      auto changes = in.transcript->take_changes();
      auto archive = app::lock_shared_history(in.history);
      if (current && !is_venue_session(*archive, *current)) {
        auto updated = archive->update_captions_of(*current, changes.first, changes.rows);
        if (!updated) log::err("VELSOR_ARCHIVE update failed: {}", updated.error().text());
        retitled = changes.first == 0 && took_new_title(*archive);
      }
    }
    // The history lists the meeting by its first sentence as soon as it has one.
    if (in.window && retitled) in.window->history_refresh();
  }

  // Each run of a direction counts its connections from 0, and a direction restarted within a
  // meeting (its devices back) goes on in the same transcript: the transcript is given
  // connections counted over the meeting, so that the new run's words start segments of their
  // own and are never paired with what the old run left half said or untranslated.
  void append_to_transcript(CaptionEvent& event) {
    CaptionRun& run = caption_runs[index_of(event.direction)];
    if (run.generation != event.generation) run = {event.generation, run.next, run.next};
    event.caption.connection += run.first;
    run.next = std::max(run.next, event.caption.connection + 1);
    auto languages = in.languages->lock();
    in.transcript->append(event.direction, *languages, event.caption);
  }

  // Whether the open session's title (its first sentence, so far) differs from the one the
  // window was last told of; remembers it.
  bool took_new_title(const app::SessionArchive& archive) {
    const app::Session* open = archive.current() ? archive.find(*archive.current()) : nullptr;
    if (!open) return false;
    auto title = app::session_title(*open, true);
    if (listed_title && *listed_title == title) return false;
    listed_title = std::move(title);
    return true;
  }

  // A caption of a run that a Stop (or a change that restarts the direction) ended while its
  // provider still spoke: the translation of the last sentence often comes after the stop. It
  // belongs to the meeting of its run, kept in that meeting's transcript and archive session, as
  // long as no newer run of its direction has started. The window, which took the meeting's
  // captions down at the stop, only reads its history again.
  void on_last_words(CaptionEvent event) {
    const auto d = event.direction;
    if (last_started[index_of(d)] != event.generation) return;
    if (!in.transcript || !in.history || !event.archive_session_id) return;
    // Invariant: the transcript holds the captions of the archive session live_session_id.
    if (event.archive_session_id != live_session_id) {
      in.transcript->clear();
      live_session_id = event.archive_session_id;
      listed_title.reset();
    }
    append_to_transcript(event);
    auto changes = in.transcript->take_changes();
    {
      auto archive = app::lock_shared_history(in.history);
      auto updated =
          archive->update_captions_of(*event.archive_session_id, changes.first, changes.rows);
      if (!updated) log::err("VELSOR_ARCHIVE update failed: {}", updated.error().text());
    }
    if (in.window) in.window->history_refresh();
  }

  async::Task<void> on_command(CommandEnvelope envelope) {
    const auto d = command_direction(envelope.command);
    if (counter(d)->load() != envelope.generation) co_return;  // overtaken
    // The window has moved the direction on: a failure it ended on alone is past, and so is a
    // meeting's end owed to it.
    ended_alone[index_of(d)].reset();
    owed_end.reset();
    held_partial.reset();
    if (std::holds_alternative<StopCommand>(envelope.command)) {
      if (d == Direction::Speak) in.microphone->restart(Clock::now());
      end_to_idle(d);
      clear_playback(d);
      co_return;
    }
    // A Start first ends whatever d was running.
    last_seen[index_of(d)] = envelope.generation;
    last_started[index_of(d)] = envelope.generation;
    end_to_idle(d);
    // The speak channel opens now, so that what is said while the start path connects waits in
    // it for the session.
    if (d == Direction::Speak)
      pending_speak_capture.emplace(in.microphone->open(envelope.issued_at));
    if (in.starter) co_await in.starter->start(*this, envelope);
    pending_speak_capture.reset();
  }

  // Both session tasks, speak then listen, awaited together.
  async::Task<void> join_tasks() {
    for (auto& task : tasks) {
      if (task) (void)co_await task->join();
    }
  }

  async::Task<void> shutdown() {
    const auto deadline = Clock::now() + in.timings.shutdown_limit;
    for (auto& stop : stops) {
      if (stop) stop->send(true);
    }
    auto joining = async::timeout(in.timings.shutdown_tasks_limit, join_tasks());
    auto joined = co_await std::move(joining);
    if (!joined) {
      for (auto& task : tasks) {
        if (task) task->abort();
      }
      co_await join_tasks();
    }
    // Reports already queued, then the outstanding ones until the deadline.
    while (auto report = usage.second.try_recv()) on_usage(std::move(*report));
    while (auto key = sessions_over.second.try_recv()) on_session_over(*key);
    while (!pending_usage.empty()) {
      auto got = co_await async::select(async::Order::biased,
                                        async::recv(usage.second),
                                        async::recv(sessions_over.second),
                                        async::at(deadline));
      static_assert(std::variant_size_v<decltype(got)> == drain_source::count);
      if (got.index() == drain_source::deadline) break;
      if (got.index() == drain_source::usage) {
        auto& report = std::get<drain_source::usage>(got);
        if (!report) break;
        on_usage(std::move(*report));
      } else if (auto& key = std::get<drain_source::session_over>(got)) {
        on_session_over(*key);
      }
    }
  }
};

EngineLoop::EngineLoop(EngineInputs inputs) : state_(std::make_unique<State>(std::move(inputs))) {
  auto& s = *state_;
  s.in.microphone->serve(s.in.meter, s.in.window, s.counter(Direction::Speak));
}

EngineLoop::~EngineLoop() {
  state_->in.microphone->serve(nullptr, nullptr, nullptr);
}

EnginePorts EngineLoop::ports() const {
  return {state_->ended.first,
          state_->ready.first,
          state_->captions.first,
          state_->usage.first,
          state_->sessions_over.first};
}

namespace {

// Lets go of the loop's executor when run() ends, also when its frame is dropped unfinished
// with its runtime: a strand kept past its runtime would unlink itself from a service that is
// gone.
struct ExecutorRelease {
  async::Executor& held;
  ~ExecutorRelease() { held = async::Executor(); }
};

// Closes the speak channel when run() ends, however it ends.
struct MicrophoneRelease {
  MicrophoneDoor& door;
  ~MicrophoneRelease() { door.close(); }
};

}  // namespace

async::Task<void> EngineLoop::run() {
  auto& s = *state_;
  log::out("VELSOR_ENGINE loop=running");
  s.executor_ = async::unstranded(co_await boost::asio::this_coro::executor);
  const ExecutorRelease release{s.executor_};
  const MicrophoneRelease microphone{*s.in.microphone};
  s.start_objects();
  async::Interval tick(s.in.timings.tick, async::MissedTick::skip);
  bool generation_open = true;
  bool commands_open = true;

  for (;;) {
    // No source can starve another: every pass starts checking at a random one.
    auto got =
        co_await async::select(async::Order::random,
                               async::changed(s.in.shutdown),
                               async::changed(s.speak_status.second),
                               async::changed(s.listen_status.second),
                               async::tick(tick),
                               async::recv(s.usage.second),
                               async::maybe(generation_open, async::changed(s.in.generation_watch)),
                               async::recv(s.ended.second),
                               async::recv(s.ready.second),
                               async::recv(s.captions.second),
                               async::maybe(commands_open, async::recv(s.in.commands)),
                               async::recv(s.sessions_over.second));
    static_assert(std::variant_size_v<decltype(got)> == source::count);
    bool leave = false;
    switch (got.index()) {
      case source::shutdown:
        leave = true;  // changed, or its sender is gone
        break;
      case source::speak_status:
        s.on_status(Direction::Speak);
        break;
      case source::listen_status:
        s.on_status(Direction::Listen);
        break;
      case source::tick:
        s.on_tick();
        break;
      case source::usage:
        if (auto& report = std::get<source::usage>(got)) s.on_usage(std::move(*report));
        break;
      case source::generation_watch:
        if (std::get<source::generation_watch>(got)) {
          s.on_generation_watch();
        } else {
          generation_open = false;
        }
        break;
      case source::direction_ended:
        if (auto& report = std::get<source::direction_ended>(got)) {
          s.on_direction_ended(std::move(*report));
        }
        break;
      case source::provider_ready:
        if (auto& notice = std::get<source::provider_ready>(got)) s.on_ready(*notice);
        break;
      case source::caption:
        if (auto& event = std::get<source::caption>(got)) s.on_caption(std::move(*event));
        break;
      case source::command:
        if (auto& envelope = std::get<source::command>(got)) {
          auto handling = s.on_command(std::move(*envelope));
          co_await std::move(handling);
        } else {
          commands_open = false;  // the loop keeps serving the other sources
        }
        break;
      case source::session_over:
        if (auto& key = std::get<source::session_over>(got)) s.on_session_over(*key);
        break;
    }
    if (leave) break;
  }
  co_await s.shutdown();
  co_await s.stop_capture_feed();
  // Dropping the loop's objects closes every channel; the writer and monitor tasks then end.
  s.tasks = {};
  s.stops = {};
  s.monitor_feed.reset();
}

namespace {

// Sends the usage key when the task's frame goes, however it goes (an abort included), after
// everything the session itself sent.
struct SessionOverNotice {
  async::chan::Sender<std::string> over;
  std::string key;
  ~SessionOverNotice() { (void)over.try_send(std::move(key)); }
};

}  // namespace

async::Task<engine::DriveResult> run_direction_task(engine::DriveInputs inputs,
                                                    engine::BillIdentity bill,
                                                    async::chan::Sender<DirectionEnded> ended,
                                                    async::chan::Sender<std::string> over,
                                                    Direction direction, std::uint64_t generation,
                                                    bool managed_run,
                                                    std::shared_ptr<ReadyEventRecorder> events) {
  SessionOverNotice notice{std::move(over), bill.id};
  auto stop = inputs.stop;
  auto session = engine::run_session(std::move(inputs), std::move(bill));
  auto result = co_await std::move(session);
  // Asked to stop: the loop already knows, nothing is reported.
  if (stop.borrow()) co_return result;
  const auto prefix = direction == Direction::Speak ? kSpeakPrefix : kListenPrefix;
  DirectionEnded report{generation, std::string(prefix), direction, true};
  texts::Notice shown;
  if (result) {
    if (events) events->unexpected_disconnect(direction);
    report.text += kDirectionEndedText;
    report.reason = providers::FailureReason::direction_ended;
    shown = texts::Notice(texts::NoticeKind::direction_ended);
  } else {
    if (events) events->direction_failed(result.error(), direction);
    report.text += provider_wire::redact_credentials(result.error().to_string());
    report.reason = result.error().reason();
    report.direction_only = providers::is_connection_loss(result.error());
    shown = providers::failure_notice(result.error());
  }
  if (managed_run && !report.direction_only) {
    // The service ended its one run of both directions (the balance ran out, the node stopped):
    // naming the direction that happened to report it first would tell a person that only that
    // direction stopped.
    report.notice = std::move(shown);
    report.run_failure = true;
  } else {
    report.notice =
        texts::Notice(direction == Direction::Speak ? texts::NoticeKind::speaking_failure
                                                    : texts::NoticeKind::listening_failure,
                      {texts::NoticeArg(std::move(shown))});
  }
  auto sending = ended.send(std::move(report));
  (void)co_await std::move(sending);
  co_return result;
}

namespace {

[[noreturn]] void runtime_failed(std::string_view why) {
  log::err("runtime: {}", why);
  std::abort();
}

void engine_thread_body(EngineInputs inputs, bool two_workers) {
  if (!two_workers) {
    EngineLoop loop(std::move(inputs));
    try {
      auto ended = async::block_on(loop.run());
      if (!ended) log::err("VELSOR_ENGINE loop ended: {}", ended.error().message);
    } catch (const std::exception& e) {
      runtime_failed(e.what());
    }
    return;
  }
  auto runtime = async::Runtime::start("velsor-engine", 2);
  if (!runtime) runtime_failed(runtime.error());
  {
    // The loop goes before its runtime: what it holds of the runtime must not outlive it.
    EngineLoop loop(std::move(inputs));
    auto running = runtime->spawn(loop.run());
    try {
      auto joined = async::block_on(running.join());
      if (joined && !*joined) log::err("VELSOR_ENGINE loop ended: {}", joined->error().message);
    } catch (const std::exception& e) {
      runtime_failed(e.what());
    }
  }
  runtime->stop();
}

}  // namespace

void spawn_engine_thread(EngineInputs inputs, oneshot::Sender<bool> confirmation,
                         bool two_workers) {
  // Dropping the handle lets the thread run on; it is never joined.
  auto started = spawn_named(
      std::string(kEngineThread),
      [inputs = std::move(inputs), confirmation = std::move(confirmation), two_workers]() mutable {
        engine_thread_body(std::move(inputs), two_workers);
        (void)confirmation.send(true);  // nobody waiting is fine
      });
  if (!started) runtime_failed(started.error().system_text);
}

}  // namespace velsor::engine_loop
