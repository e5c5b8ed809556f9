#include "velsor/venue/run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "velsor/async/oneshot.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/time.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/worker.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/providers/failure_notice.hpp"
#include "velsor/texts/io_notice.hpp"
#include "velsor/venue/input_feed.hpp"
#include "velsor/venue/redaction.hpp"
#include "velsor/venue/task_set.hpp"

namespace velsor::venue {
namespace {

constexpr std::string_view kDeviceJobThread = "velsor-venue-devices";
constexpr std::string_view kLabelSeparator = " · ";
// The fewest speakers whose streams, ended together with the capture's, can only be the audio
// server's doing: one headset carries a microphone and one speaker, and is pulled out whole.
constexpr std::size_t kSpeakersOfAServerLoss = 2;

// Runs a blocking job on a thread of its own and waits for its answer without holding the loop.
template <class T, class E = std::string>
async::Task<std::expected<T, E>> off_loop(
    std::type_identity_t<std::move_only_function<std::expected<T, E>()>> job) {
  auto [tx, rx] = async::oneshot::channel<std::expected<T, E>>();
  auto thread =
      spawn_named(std::string(kDeviceJobThread),
                  [job = std::move(job), tx = std::move(tx)]() mutable { (void)tx.send(job()); });
  if (!thread) {
    // The venue page says why in the window's language; the system's words are the log's.
    co_return std::unexpected(E("venue device job: " + thread.error().system_text,
                                texts::thread_refused_notice(thread.error())));
  }
  auto receiving = rx.recv();
  auto got = co_await std::move(receiving);
  // The job has answered (or ended without an answer): its thread is on its way out.
  auto joined = thread->join();
  if (!got)
    co_return fail(joined ? std::string("venue device job ended without a result")
                          : fmt::format("venue device job panicked: {}", joined.error()));
  co_return std::move(*got);
}

// Ties an output's connection state to the venue input gate and to the shared status.
class VenueOutputConnector final : public providers::ForwardingProvider {
 public:
  struct Shared {
    std::size_t outputs = 1;
    std::uint64_t generation = 0;
    VenueContext context;
    std::shared_ptr<engine::VenueInputGate> gate;
    std::shared_ptr<async::watch::Sender<bool>> gate_open;
    std::shared_ptr<AcceptanceInstant> accepted_from;
    std::shared_ptr<VenueClientEvents> client_events;  // output 1 only
  };

  VenueOutputConnector(std::unique_ptr<providers::TranslationProvider> session, std::size_t index,
                       Shared shared)
      : providers::ForwardingProvider(std::move(session)),
        index_(index),
        shared_(std::move(shared)) {}

  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override {
    mark_unready();
    const auto setup_start = Clock::Monotonic::now();
    auto connecting = inner().connect(std::move(request), std::move(events));
    providers::SetupResult result = co_await std::move(connecting);
    if (!result) co_return result;
    if (index_ == 0 && shared_.client_events) shared_.client_events->translation_ready();
    const std::size_t ready = mark_ready();
    log::err(
        "VELSOR_VENUE output={} ready_outputs={} total_outputs={} setup_ms={}",
        index_ + 1,
        ready,
        shared_.outputs,
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::Monotonic::now() - setup_start)
            .count());
    enter_live_if_capturing();
    (void)shared_.context.status->mark_live(shared_.generation);
    co_return result;
  }

  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override {
    mark_unready();
    auto reconnecting = inner().reconnect(std::move(request), std::move(events));
    providers::SetupResult result = co_await std::move(reconnecting);
    if (!result) co_return result;
    (void)mark_ready();
    // The capture may have opened while every output was away: the first back makes it live.
    enter_live_if_capturing();
    co_return result;
  }

  bool flush_input_on_connect() const override { return false; }

 private:
  bool gate_open_now() const { return shared_.gate->is_open(Clock::Monotonic::now()); }
  // Called once this output is ready. The capture's opening asks the gate after it marks itself
  // open, and this asks the capture after the output marked itself ready: whichever comes second
  // sees the other, so a run with an output ready and its capture open always goes live.
  void enter_live_if_capturing() {
    if (shared_.accepted_from->lock()->has_value())
      (void)shared_.context.status->enter_live(shared_.generation);
  }
  void mark_unready() {
    shared_.gate->mark_output_unready(index_);
    shared_.gate_open->send(gate_open_now());
  }
  std::size_t mark_ready() {
    const std::size_t ready = shared_.gate->mark_output_ready(index_, Clock::Monotonic::now());
    shared_.gate_open->send(ready > 0);
    return ready;
  }

  std::size_t index_;
  Shared shared_;
};

// Gives the RTC library's devices back to the meeting when dropped.
class DevicesBack {
 public:
  explicit DevicesBack(std::move_only_function<void()> give_back)
      : give_back_(std::move(give_back)) {}
  DevicesBack(const DevicesBack&) = delete;
  DevicesBack& operator=(const DevicesBack&) = delete;
  ~DevicesBack() {
    if (give_back_) give_back_();
  }

 private:
  std::move_only_function<void()> give_back_;
};

// Output 1's session over RTC; its ring must have the format its open speaker stream gave it.
Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> rtc_output_session(
    VenueManagedStart& managed, const VenueOutputRequest& output,
    const std::shared_ptr<audio::Playback>& playback, const async::Executor& executor) {
  if (!playback->format()) {
    return std::unexpected(providers::EngineError::coded(std::string(kRtcOutputUnavailableText)));
  }
  return managed.rtc_session(output, playback, executor);
}

// What the capture opener ends with: the opened devices, a failure, or neither (stopped).
struct CaptureOpened {
  std::optional<OpenedAudio> audio;
  std::optional<VenueFailure> failure;
};

bool opener_stopped(const async::watch::Receiver<bool>& internal_stop,
                    const audio::SharedCounter& counter, std::uint64_t generation) {
  return internal_stop.borrow() || counter->load() != generation;
}

// Waits until an output is ready, then opens the devices off the loop; gives up (stopped) as
// soon as the run winds down or is overtaken.
async::Task<CaptureOpened> open_capture_when_ready(
    async::watch::Receiver<bool> internal_stop, async::watch::Receiver<bool> gate_open,
    audio::SharedCounter counter, std::uint64_t generation,
    std::move_only_function<VenueResult<OpenedAudio>()> open) {
  for (;;) {
    if (opener_stopped(internal_stop, counter, generation)) co_return CaptureOpened{};
    if (gate_open.borrow()) break;
    auto waiting = async::select(
        async::Order::biased, async::changed(internal_stop), async::changed(gate_open));
    auto got = co_await std::move(waiting);
    const bool closed = got.index() == 0 ? !std::get<0>(got) : !std::get<1>(got);
    if (closed) co_return CaptureOpened{};
  }
  auto opening = off_loop<OpenedAudio, VenueFailure>(std::move(open));
  VenueResult<OpenedAudio> opened = co_await std::move(opening);
  if (opener_stopped(internal_stop, counter, generation)) co_return CaptureOpened{};
  if (!opened) co_return CaptureOpened{std::nullopt, std::move(opened.error())};
  co_return CaptureOpened{std::move(*opened), std::nullopt};
}

std::uint64_t frames_played_on(const OpenedAudio& audio) {
  std::uint64_t sum = 0;
  for (const auto& stream : audio.outputs) sum += stream.status->played_frames.load();
  return sum;
}

std::optional<VenueFailure> ended_speaker(const std::vector<audio::AudioStreamHandle>& speakers) {
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    if (speakers[i].has_ended()) {
      return VenueFailure(fmt::format(fmt::runtime(kSpeakerInterruptedText), i + 1),
                          texts::Notice(texts::NoticeKind::venue_speaker_interrupted, {i + 1}));
    }
  }
  return std::nullopt;
}

std::optional<VenueFailure> ended_device(const OpenedAudio& audio) {
  if (audio.capture.has_ended()) {
    return VenueFailure(std::string(kCaptureInterruptedText),
                        texts::Notice(texts::NoticeKind::venue_capture_stopped));
  }
  return ended_speaker(audio.outputs);
}

bool every_device_ended(const OpenedAudio& audio) {
  return audio.capture.has_ended() && audio.outputs.size() >= kSpeakersOfAServerLoss &&
         std::ranges::all_of(audio.outputs, [](const auto& stream) { return stream.has_ended(); });
}

// The longest time any output device still holds, in seconds.
double longest_output_latency(const OpenedAudio& audio) {
  double longest = 0.0;
  for (const auto& stream : audio.outputs) {
    const auto frames = audio::output_latency(stream);
    if (!frames) continue;
    const double rate = stream.rate < 2 ? 1.0 : static_cast<double>(stream.rate);
    longest = std::max(longest, static_cast<double>(*frames) / rate);
  }
  return longest;
}

struct DrainInputs {
  const OpenedAudio& audio;
  const PlaybackList& rings;
  TaskSet& tasks;
  const engine::StopReader& stop;
  const VenueContext& context;
  std::uint64_t generation = 0;
  const VenueRunParts& parts;
  const std::vector<std::string>& secrets;
};

// Lets the speakers play what is left: until the playback workers and transcript tasks are done
// and every ring is empty, then once more the longest device latency.
async::Task<std::optional<VenueFailure>> drain(DrainInputs in) {
  const auto deadline = in.parts.drain_clock->now() + in.parts.timings.drain_bound;
  const auto& counter = in.context.generation_counter();
  for (;;) {
    if (in.stop.borrow() || counter->load() != in.generation) {
      in.context.clear_playback();
      co_return std::nullopt;
    }
    for (const auto& stream : in.audio.outputs) {
      if (!stream.has_ended()) continue;
      in.context.clear_playback();
      co_return VenueFailure(std::string(kSpeakerLostWhileDrainingText),
                             texts::Notice(texts::NoticeKind::venue_speaker_lost));
    }
    if (in.parts.drain_clock->now() >= deadline) {
      in.context.clear_playback();
      co_return VenueFailure(std::string(kDrainTimeoutText));
    }
    auto reaping = in.tasks.reap_finished();
    std::optional<std::string> panic = co_await std::move(reaping);
    if (panic) co_return VenueFailure(redact_venue_text(in.secrets, std::move(*panic)));
    if (!in.tasks.empty()) {
      // The next task's end, or the next look, whichever comes first.
      auto waiting = in.tasks.next_end(in.parts.timings.drain_pass);
      co_await std::move(waiting);
      continue;
    }
    const bool rings_hold_audio = std::any_of(
        in.rings.begin(), in.rings.end(), [](const auto& ring) { return !ring->is_empty(); });
    if (!rings_hold_audio) break;
    auto pause = async::sleep_for(in.parts.timings.drain_pass);
    co_await std::move(pause);
  }
  const auto latency = std::chrono::duration<double>(longest_output_latency(in.audio));
  auto last = async::sleep_for(std::chrono::duration_cast<async::Duration>(latency));
  co_await std::move(last);
  co_return std::nullopt;
}

async::Task<void> report_outputs(async::Task<OutputResult> supervising,
                                 async::oneshot::Sender<OutputResult> done) {
  OutputResult result = co_await std::move(supervising);
  (void)done.send(std::move(result));
}

async::Task<void> report_capture(async::Task<CaptureOpened> opening,
                                 async::oneshot::Sender<CaptureOpened> done) {
  CaptureOpened opened = co_await std::move(opening);
  (void)done.send(std::move(opened));
}

}  // namespace

async::Task<void> collect_transcript(async::chan::Receiver<engine::CaptionEntry> captions,
                                     std::unique_ptr<TranscriptCollector> collector) {
  for (;;) {
    // Complete rows a burst of captions left behind are published once the interval allows,
    // also when no caption follows them.
    const auto owed = collector->owed_in();
    auto next = async::select(
        async::Order::biased,
        async::recv(captions),
        async::maybe(owed.has_value(), async::after(owed.value_or(async::Duration::zero()))));
    auto got = co_await std::move(next);
    if (got.index() == 1) {
      collector->publish_owed();
      continue;
    }
    std::optional<engine::CaptionEntry>& caption = std::get<0>(got);
    if (!caption) break;
    collector->take(*caption);
  }
  collector->finish();
}

namespace {

// Takes the run's secrets out of every text it reports.
struct Redactor {
  const std::vector<std::string>& secrets;
  std::string text(std::string words) const { return redact_venue_text(secrets, std::move(words)); }
  VenueFailure failure(VenueFailure failure) const {
    failure.text = redact_venue_text(secrets, std::move(failure.text));
    return failure;
  }
  // A session's or the managed service's error, with what a person reads of it.
  VenueFailure failure(const providers::EngineError& error) const {
    return session_failure(providers::EngineError(error).with_text(text(error.text())));
  }
};

// Gives every output the session it runs over. With the managed service, output 1's transport
// is known once its node is: a WebSocket session, or none when it runs over RTC. Whether output
// 1 runs over RTC.
async::Task<std::expected<bool, VenueFailure>> settle_output_sessions(VenueStartRequest& request,
                                                                      const Redactor& redact) {
  std::vector<VenueOutputRequest>& outputs = request.outputs;
  if (outputs.empty()) co_return std::unexpected(std::string(kNoOutputText));
  if (request.managed) {
    auto settling = request.managed->settle();
    auto settled = co_await std::move(settling);
    if (!settled) co_return std::unexpected(redact.failure(settled.error()));
    outputs[0].session = std::move(*settled);
  }
  for (std::size_t i = 1; i < outputs.size(); ++i) {
    if (!outputs[i].session) co_return std::unexpected(std::string(kExtraOutputTransportText));
  }
  // Only a managed venue's output 1 goes without a session of its own.
  const bool rtc_output = !outputs[0].session;
  if (rtc_output && !request.managed) {
    co_return std::unexpected(std::string(kExtraOutputTransportText));
  }
  co_return rtc_output;
}

// Checks the capture device and the speakers off the loop.
async::Task<std::optional<VenueFailure>> check_run_devices(
    const VenueRunParts& parts, const VenueStartRequest& request,
    const std::vector<std::string>& speakers) {
  auto checking =
      off_loop<std::monostate, VenueFailure>([check = parts.check_devices,
                                              capture = request.capture_device,
                                              speakers]() -> VenueResult<std::monostate> {
        auto checked = check(capture, speakers);
        if (!checked) return std::unexpected(std::move(checked.error()));
        return std::monostate{};
      });
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::move(checked.error());
  co_return std::nullopt;
}

// What a run whose output 1 goes over RTC holds: the library's devices, given back when it
// ends (after every speaker has closed), the speakers opened before the run's sessions, and the
// library's capture.
struct RtcOutput {
  std::optional<DevicesBack> devices_back;
  std::optional<OpenedSpeakers> early_speakers;
  CaptureOpener capture;
};

// Output 1 over RTC: takes the library's devices for the run and opens all speakers now, so
// that output 1's ring has its format before its session is built over it.
async::Task<std::optional<VenueFailure>> open_rtc_output(
    std::shared_ptr<VenueManagedStart> managed, VenueOutputRequest& first,
    const PlaybackList& rings, const std::vector<SpeakerOpening>& openings, RunGuard guard,
    const VenueRunParts& parts, const async::Executor& executor, const Redactor& redact,
    RtcOutput& out) {
  auto taking = off_loop<std::optional<VenueRtcDevices>, VenueFailure>(
      [managed] { return managed->take_devices(); });
  auto taken = co_await std::move(taking);
  if (!taken) co_return redact.failure(std::move(taken.error()));
  FirstOutputOpener first_output;
  if (*taken) {
    first_output = std::move((*taken)->open_first);
    out.capture = std::move((*taken)->open_capture);
    out.devices_back.emplace(std::move((*taken)->give_back));
  }
  auto opening = off_loop<OpenedSpeakers, VenueFailure>(
      [open = parts.open_speakers,
       openings,
       guard = std::move(guard),
       first_output = std::move(first_output)] { return open(openings, guard, first_output); });
  auto opened = co_await std::move(opening);
  if (!opened) co_return redact.failure(std::move(opened.error()));
  out.early_speakers = std::move(*opened);
  auto session = rtc_output_session(*managed, first, rings[0], executor);
  if (!session) co_return redact.failure(session.error());
  first.session = std::move(*session);
  co_return std::nullopt;
}

// What every output's plan is made of.
struct OutputPlanning {
  std::vector<VenueOutputRequest>& outputs;
  const PlaybackList& rings;
  const audio::SharedCounter& counter;
  std::uint64_t generation = 0;
  const async::Executor& executor;
  const VenueRunParts& parts;
  const VenueContext& context;
  const std::shared_ptr<engine::VenueInputGate>& gate;
  const std::shared_ptr<async::watch::Sender<bool>>& gate_open;
  const std::shared_ptr<AcceptanceInstant>& accepted_from;
  const std::shared_ptr<VenueClientEvents>& client_events;
};

// Starts each output's playback feed and, with a caption list, its transcript (their tasks
// join `tasks`), and plans the output over its session, its playback feed and its transcript.
std::vector<VenueOutputPlan> plan_outputs(const OutputPlanning& in, TaskSet& tasks) {
  const std::size_t n = in.outputs.size();
  std::vector<VenueOutputPlan> plans;
  for (std::size_t i = 0; i < n; ++i) {
    VenueOutputRequest& output = in.outputs[i];
    auto [playback, feed_rx] =
        async::chan::bounded<audio::PlaybackChunk>(audio::kPlaybackChannelCapacity);
    auto playing = audio::run_playback_feed(std::move(feed_rx),
                                            in.rings[i],
                                            in.counter,
                                            in.generation,
                                            std::nullopt,
                                            fmt::format("venue-output-{}", i + 1));
    tasks.spawn(in.executor, std::move(playing));
    std::optional<engine::CaptionTarget> transcript;
    if (in.parts.caption_list) {
      auto [caption_tx, caption_rx] =
          async::chan::bounded<engine::CaptionEntry>(kOutputCaptionCapacity);
      auto collector = std::make_unique<TranscriptCollector>(
          in.parts.caption_list(i, output),
          TranscriptSlot{in.context.status, in.generation, i, n, output.target_language});
      auto collecting = collect_transcript(std::move(caption_rx), std::move(collector));
      tasks.spawn(in.executor, std::move(collecting));
      transcript.emplace(std::move(caption_tx));
    }
    VenueOutputConnector::Shared shared{n,
                                        in.generation,
                                        in.context,
                                        in.gate,
                                        in.gate_open,
                                        in.accepted_from,
                                        i == 0 ? in.client_events : nullptr};
    plans.push_back(VenueOutputPlan{
        output.target_language,
        output.source_language,
        output.bilingual,
        output.kind,
        std::make_unique<VenueOutputConnector>(std::move(output.session), i, std::move(shared)),
        std::move(playback),
        std::move(transcript)});
  }
  return plans;
}

// What the run's loop has learnt so far.
struct RunLoopState {
  explicit RunLoopState(std::size_t outputs)
      : failed(outputs, false),
        marks(outputs, false),
        unanswering(outputs, false),
        reconnecting(outputs, false) {}
  std::optional<OpenedAudio> audio;
  std::optional<VenueFailure> failure;
  bool stopped = false;
  bool outputs_ended = false;
  bool opener_done = false;
  bool events_open = true;
  bool stop_open = true;
  // A device's stream was seen ended at the last tick; the run ends at the next one, once the
  // other streams the same cause ends have had their moment to follow.
  bool device_ended = false;
  // The capture and every speaker had ended by then: the audio server went away (a restart
  // brings it back before it could be asked), not one device.
  bool every_device_ended = false;
  // Outputs that failed: they stay stopped for the rest of the run.
  std::vector<bool> failed;
  // Outputs that dropped input frames during the run.
  std::vector<bool> marks;
  // Outputs whose provider is silent or reconnecting right now.
  std::vector<bool> unanswering;
  // Outputs whose provider is reconnecting right now.
  std::vector<bool> reconnecting;
};

// The supervisor ended with all its outputs: the run ends with what it says.
void on_outputs_ended(RunLoopState& s, auto& ended, const Redactor& redact) {
  s.outputs_ended = true;
  if (!ended) {
    s.failure = "venue output supervisor ended without a result";
  } else if (!*ended) {
    s.failure = redact.failure(ended->error());
  } else {
    s.stopped = (*ended)->stopped;
  }
}

// An output's failure, lost input or connection health: logged, and the outputs with a problem
// published.
void on_output_event(RunLoopState& s, auto& event, const VenueContext& context,
                     std::uint64_t generation, VenueClientEvents* events, const Redactor& redact) {
  if (!event) {
    s.events_open = false;
    return;
  }
  const std::size_t n = s.marks.size();
  if (const auto* failed = std::get_if<VenueOutputEvent::Failed>(&event->value)) {
    if (events) events->output_unavailable();
    log::err("VELSOR_VENUE_OUTPUT_FAILED output={} cause={}",
             failed->index + 1,
             redact.text(failed->message));
    if (failed->index < n) s.failed[failed->index] = true;
  } else if (const auto* quality = std::get_if<VenueOutputEvent::Quality>(&event->value)) {
    log::err("VELSOR_VENUE_OUTPUT_QUALITY output={} dropped_input_frames={}",
             quality->index + 1,
             quality->dropped_input_frames);
    if (quality->index < n) s.marks[quality->index] = true;
  } else {
    // An output whose provider is silent or reconnecting is a problem until it answers.
    const auto& health = std::get<VenueOutputEvent::Health>(event->value);
    using State = engine::ConnectionHealth::State;
    const bool troubled =
        health.health.state == State::silent || health.health.state == State::reconnecting;
    if (health.index < n) {
      s.unanswering[health.index] = troubled;
      s.reconnecting[health.index] = health.health.state == State::reconnecting;
    }
  }
  // A stopped output is said to have stopped, whatever else it reported.
  std::vector<OutputTrouble> troubles(n, OutputTrouble::none);
  bool reconnecting = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (s.failed[i]) {
      troubles[i] = OutputTrouble::stopped;
    } else if (s.marks[i] || s.unanswering[i]) {
      troubles[i] = OutputTrouble::impaired;
    }
    reconnecting = reconnecting || (!s.failed[i] && s.reconnecting[i]);
  }
  (void)context.status->set_output_problems(generation, troubles, reconnecting);
}

// What the capture's opening touches once it has opened.
struct CaptureStarted {
  std::optional<OpenedSpeakers>& early_speakers;
  const std::shared_ptr<AcceptanceInstant>& accepted_from;
  const std::vector<std::string>& labels;
  const VenueContext& context;
  std::uint64_t generation = 0;
  const std::shared_ptr<engine::VenueInputGate>& gate;
};

// The capture opener ended: the run goes on with its devices, or ends stopped or failed.
// Whether the run goes on.
bool on_capture_opened(RunLoopState& s, auto& opened, const CaptureStarted& in,
                       const Redactor& redact) {
  s.opener_done = true;
  if (!opened || (!opened->audio && !opened->failure)) {
    s.stopped = true;
    return false;
  }
  if (opened->failure) {
    s.failure = redact.failure(std::move(*opened->failure));
    return false;
  }
  s.audio = std::move(opened->audio);
  if (in.early_speakers) s.audio->outputs = std::move(in.early_speakers->streams);
  const auto now = Clock::Monotonic::now();
  *in.accepted_from->lock() = now;
  std::string joined;
  for (std::size_t i = 0; i < in.labels.size(); ++i) {
    if (i > 0) joined += kLabelSeparator;
    joined += in.labels[i];
  }
  // Any output ready now, also one whose ready instant came after `now`: the outputs' own check
  // read the capture before it was marked open above.
  (void)in.context.status->set_output_labels(
      in.generation, std::move(joined), in.gate->any_ready());
  log::err("VELSOR_VENUE capture_started=true outputs={}", s.marks.size());
  return true;
}

// A run that ended on its capture or a speaker: all of them go at once when the audio server goes
// away, and the operator is then told of the server, which no choice of device brings back.
bool lost_to_a_device(const std::optional<VenueFailure>& failure) {
  if (!failure) return false;
  switch (failure->notice.kind()) {
    case texts::NoticeKind::venue_capture_stopped:
    case texts::NoticeKind::venue_speaker_interrupted:
    case texts::NoticeKind::venue_speaker_lost:
      return true;
    default:
      return false;
  }
}

async::Task<void> tell_a_server_gone(std::optional<VenueFailure>& failure, bool every_device_ended,
                                     const VenueRunParts& parts) {
  if (!lost_to_a_device(failure)) co_return;
  if (every_device_ended) {
    failure->notice = texts::Notice(texts::NoticeKind::venue_audio_server_lost);
    co_return;
  }
  if (!parts.audio_server_answers) co_return;
  auto asking = off_loop<bool, VenueFailure>(
      [answers = parts.audio_server_answers]() -> VenueResult<bool> { return answers(); });
  const VenueResult<bool> answers = co_await std::move(asking);
  if (answers && !*answers)
    failure->notice = texts::Notice(texts::NoticeKind::venue_audio_server_lost);
}

// Speakers opened early are watched from their opening on: one lost before the capture opens
// ends the start as it would end the run. Whether the run goes on.
bool on_devices_tick(RunLoopState& s, const std::optional<OpenedSpeakers>& early_speakers,
                     const VenueContext& context, std::uint64_t generation) {
  std::optional<VenueFailure> ended;
  if (s.audio) {
    (void)context.status->set_played_frames(generation, frames_played_on(*s.audio));
    ended = ended_device(*s.audio);
  } else if (early_speakers) {
    ended = ended_speaker(early_speakers->streams);
  }
  if (!ended) return true;
  if (s.audio && !s.device_ended) {
    s.device_ended = true;
    return true;
  }
  if (s.audio) s.every_device_ended = every_device_ended(*s.audio);
  s.failure = std::move(*ended);
  return false;
}

// What the run's capture opening and speakers are made of.
struct RunStart {
  VenueStartRequest& request;
  const PlaybackList& rings;
  const std::vector<std::string>& speakers;
  const std::vector<SpeakerOpening>& openings;
  RtcOutput& rtc;
  const audio::SharedCounter& counter;
  std::uint64_t generation = 0;
  const engine::StopReader& stop;
  const async::Executor& executor;
  const VenueRunParts& parts;
  const VenueContext& context;
};

// The run's tasks besides the outputs' own (the input feed, the outputs' supervisor and the
// capture opener), the ends of their channels the run holds, and the input gate they share.
struct RunTasks {
  std::shared_ptr<engine::VenueInputGate> gate;
  std::shared_ptr<AcceptanceInstant> accepted_from;
  std::shared_ptr<async::watch::Sender<bool>> gate_open;
  async::watch::Receiver<bool> gate_open_seen;
  async::JoinHandle<void> feed;
  // The supervisor has a stop of its own: the run's stop is passed on to it, and the wind-down
  // uses it to end the supervisor with all its output tasks.
  async::watch::Sender<bool> outputs_stop;
  async::watch::Receiver<bool> outputs_stop_seen;
  async::chan::Receiver<VenueOutputEvent> events;
  async::oneshot::Receiver<OutputResult> outputs_done;
  async::JoinHandle<void> supervisor;
  async::watch::Sender<bool> internal_stop;
  async::watch::Receiver<bool> internal_stop_seen;
  async::oneshot::Receiver<CaptureOpened> capture_done;
  async::JoinHandle<void> opener;
};

// Starts the input feed, the supervisor of every output (the outputs' playback and transcript
// tasks join `tasks`) and the capture opener, which waits until an output is ready. Fails only
// when the input gate cannot be made.
Result<RunTasks> start_run_tasks(const RunStart& in, TaskSet& tasks) {
  const std::size_t n = in.request.outputs.size();
  auto [capture_tx, capture_rx] = async::chan::bounded<audio::CaptureChunk>(kCaptureQueueCapacity);
  auto [gate_open_tx, gate_open_rx] = async::watch::channel(false);
  auto gate_open = std::make_shared<async::watch::Sender<bool>>(std::move(gate_open_tx));
  auto accepted_from = std::make_shared<AcceptanceInstant>();
  auto gate = engine::VenueInputGate::create(n);
  if (!gate) return std::unexpected(std::move(gate.error()));
  auto [frames_tx, frames_rx] = async::chan::bounded<VenueInputFrame>(kSupervisorInputCapacity);
  auto feeding = feed_input(std::move(capture_rx),
                            in.context.status,
                            in.generation,
                            accepted_from,
                            *gate,
                            std::move(frames_tx));
  async::JoinHandle<void> feed = async::spawn(in.executor, std::move(feeding));

  std::vector<VenueOutputPlan> plans = plan_outputs(OutputPlanning{in.request.outputs,
                                                                   in.rings,
                                                                   in.counter,
                                                                   in.generation,
                                                                   in.executor,
                                                                   in.parts,
                                                                   in.context,
                                                                   *gate,
                                                                   gate_open,
                                                                   accepted_from,
                                                                   in.request.client_events},
                                                    tasks);
  auto [outputs_stop_tx, outputs_stop_rx] = async::watch::channel(in.stop.borrow());
  auto [events_tx, events_rx] = async::chan::unbounded<VenueOutputEvent>();
  auto [outputs_done_tx, outputs_done_rx] = async::oneshot::channel<OutputResult>();
  auto supervising = supervise_outputs(std::move(plans),
                                       std::move(frames_rx),
                                       outputs_stop_rx,
                                       std::move(events_tx),
                                       in.parts.output_runner);
  async::JoinHandle<void> supervisor =
      async::spawn(in.executor, report_outputs(std::move(supervising), std::move(outputs_done_tx)));

  auto [internal_stop_tx, internal_stop_rx] = async::watch::channel(false);
  auto [capture_done_tx, capture_done_rx] = async::oneshot::channel<CaptureOpened>();
  std::move_only_function<VenueResult<OpenedAudio>()> open =
      [open_audio = in.parts.open_audio,
       opening = AudioOpening{in.request.capture_device,
                              in.speakers,
                              in.rtc.early_speakers ? std::nullopt : std::optional(in.openings),
                              RunGuard{in.counter, in.generation, in.stop},
                              venue_chunk_output(capture_tx, in.counter, in.generation),
                              std::move(in.rtc.capture)}]() mutable {
        return open_audio(std::move(opening));
      };
  { auto handed_over = std::move(capture_tx); }
  auto opening = open_capture_when_ready(
      internal_stop_rx, gate_open_rx, in.counter, in.generation, std::move(open));
  async::JoinHandle<void> opener =
      async::spawn(in.executor, report_capture(std::move(opening), std::move(capture_done_tx)));
  return RunTasks{*gate,
                  std::move(accepted_from),
                  std::move(gate_open),
                  std::move(gate_open_rx),
                  std::move(feed),
                  std::move(outputs_stop_tx),
                  std::move(outputs_stop_rx),
                  std::move(events_rx),
                  std::move(outputs_done_rx),
                  std::move(supervisor),
                  std::move(internal_stop_tx),
                  std::move(internal_stop_rx),
                  std::move(capture_done_rx),
                  std::move(opener)};
}

// What the run's loop answers to besides its tasks.
struct RunLoop {
  RunLoopState& s;
  RunTasks& tasks;
  engine::StopReader& stop;
  const CaptureStarted& started;
  const VenueContext& context;
  std::uint64_t generation = 0;
  VenueClientEvents* events = nullptr;
  const Redactor& redact;
  async::Duration tick_period;
};

// Until the outputs end, the capture cannot open, a device is lost or the run is stopped.
async::Task<void> run_loop(RunLoop in) {
  RunLoopState& s = in.s;
  RunTasks& t = in.tasks;
  async::Interval tick(in.tick_period, async::MissedTick::skip);
  for (bool looping = true; looping;) {
    auto waiting = async::select(async::Order::biased,
                                 async::recv(t.outputs_done),
                                 async::maybe(s.events_open, async::recv(t.events)),
                                 async::maybe(!s.opener_done, async::recv(t.capture_done)),
                                 async::maybe(s.stop_open, async::changed(in.stop)),
                                 async::tick(tick));
    auto got = co_await std::move(waiting);
    switch (got.index()) {
      case 0:
        on_outputs_ended(s, std::get<0>(got), in.redact);
        looping = false;
        break;
      case 1:
        on_output_event(s, std::get<1>(got), in.context, in.generation, in.events, in.redact);
        break;
      case 2:
        looping = on_capture_opened(s, std::get<2>(got), in.started, in.redact);
        break;
      case 3:
        // The run's stop goes on to the supervisor, which ends with `stopped`.
        if (!std::get<3>(got)) s.stop_open = false;
        if (!s.stop_open || in.stop.borrow()) t.outputs_stop.send(true);
        break;
      case 4:
        looping = on_devices_tick(s, in.started.early_speakers, in.context, in.generation);
        break;
    }
  }
}

// The run's tasks wound down, always in this order: the supervisor with every output task, the
// capture opener (anything it opened goes with it), the input feed.
async::Task<void> wind_down(const RunLoopState& s, RunTasks& t) {
  if (!s.outputs_ended) {
    t.outputs_stop.send(true);
    auto waiting = t.outputs_done.recv();
    (void)co_await std::move(waiting);
  }
  {
    auto joining = t.supervisor.join();
    (void)co_await std::move(joining);
  }
  { auto closing = std::move(t.events); }
  t.internal_stop.send(true);
  if (!s.opener_done) {
    auto waiting = t.capture_done.recv();
    (void)co_await std::move(waiting);  // stopped; anything it opened goes with it
  }
  {
    auto joining = t.opener.join();
    (void)co_await std::move(joining);
  }
  t.feed.abort();
  {
    auto joining = t.feed.join();
    (void)co_await std::move(joining);
  }
}

}  // namespace

async::Task<VenueRunResult> venue_run(std::unique_ptr<VenueStartRequest> request,
                                      std::uint64_t generation, engine::StopReader stop,
                                      VenueContext context, VenueRunParts parts) {
  const std::vector<std::string> secrets = request->secrets;
  const Redactor redact{secrets};
  std::vector<VenueOutputRequest>& outputs = request->outputs;
  const std::shared_ptr<VenueManagedStart> managed = request->managed;
  bool rtc_output = false;
  {
    auto settling = settle_output_sessions(*request, redact);
    auto settled = co_await std::move(settling);
    if (!settled) co_return std::unexpected(std::move(settled.error()));
    rtc_output = *settled;
  }
  const std::size_t n = outputs.size();
  const auto executor = async::unstranded(co_await boost::asio::this_coro::executor);
  const audio::SharedCounter counter = context.generation_counter();

  PlaybackList rings{context.main_playback};
  for (std::size_t i = 1; i < n; ++i) rings.push_back(make_output_playback(context.policy));
  (void)context.publish_outputs(generation, rings);

  std::vector<std::string> speakers;
  for (const auto& output : outputs) speakers.push_back(output.speaker);
  std::vector<SpeakerOpening> openings;
  for (std::size_t i = 0; i < n; ++i) openings.push_back({outputs[i].speaker, rings[i]});
  {
    auto checking = check_run_devices(parts, *request, speakers);
    auto failed = co_await std::move(checking);
    if (failed) co_return std::unexpected(redact.failure(std::move(*failed)));
  }

  RtcOutput rtc;
  if (rtc_output) {
    auto opening = open_rtc_output(managed,
                                   outputs[0],
                                   rings,
                                   openings,
                                   RunGuard{counter, generation, stop},
                                   parts,
                                   executor,
                                   redact,
                                   rtc);
    auto failed = co_await std::move(opening);
    if (failed) co_return std::unexpected(std::move(*failed));
  }

  TaskSet tasks;
  auto started_tasks = start_run_tasks(RunStart{*request,
                                                rings,
                                                speakers,
                                                openings,
                                                rtc,
                                                counter,
                                                generation,
                                                stop,
                                                executor,
                                                parts,
                                                context},
                                       tasks);
  if (!started_tasks) co_return std::unexpected(std::move(started_tasks.error()));
  RunTasks& run_tasks = *started_tasks;
  std::vector<std::string> labels;
  for (const auto& output : outputs) labels.push_back(output.label);

  RunLoopState s(n);
  const CaptureStarted started{
      rtc.early_speakers, run_tasks.accepted_from, labels, context, generation, run_tasks.gate};
  const auto events = request->client_events;
  {
    auto looping = run_loop(RunLoop{s,
                                    run_tasks,
                                    stop,
                                    started,
                                    context,
                                    generation,
                                    events.get(),
                                    redact,
                                    parts.timings.tick});
    co_await std::move(looping);
  }
  {
    auto winding = wind_down(s, run_tasks);
    co_await std::move(winding);
  }
  if (s.audio) {
    if (!s.failure && !s.stopped && counter->load() == generation) {
      (void)context.status->set_draining(generation);
      auto draining =
          drain(DrainInputs{*s.audio, rings, tasks, stop, context, generation, parts, secrets});
      s.failure = co_await std::move(draining);
    } else {
      context.clear_playback();
      (void)context.status->set_played_frames(generation, frames_played_on(*s.audio));
    }
    s.audio.reset();
  }
  {
    auto aborting = tasks.abort_all();
    co_await std::move(aborting);
  }
  {
    auto telling = tell_a_server_gone(s.failure, s.every_device_ended, parts);
    co_await std::move(telling);
  }
  if (s.failure) co_return std::unexpected(std::move(*s.failure));
  co_return VenueRunEnd{s.stopped};
}

VenueRun venue_runner(VenueRunParts parts) {
  return [parts = std::move(parts)](std::unique_ptr<VenueStartRequest> request,
                                    std::uint64_t generation,
                                    engine::StopReader stop,
                                    VenueContext context) {
    return venue_run(std::move(request), generation, std::move(stop), std::move(context), parts);
  };
}

}  // namespace velsor::venue
