#include "velsor/audio/controller.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "stream.hpp"
#include "velsor/core/channel.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/oneshot.hpp"
#include "velsor/core/thread.hpp"

namespace velsor::audio {
namespace {

using Kind = ControlFailure::Kind;

// The device rates a stream is opened at; a device that reports another is refused.
constexpr std::uint32_t kLowestDeviceRate = 8000;
constexpr std::uint32_t kHighestDeviceRate = 768000;
// Most chunks an input holds back while a device check is pending (two seconds).
constexpr std::size_t kHeldChunksLimit = 100;
// Back-off of the attempts to reach a restarted server with a new context.
constexpr std::chrono::milliseconds kContextRetryFirst{250};
constexpr std::chrono::milliseconds kContextRetryLongest{4000};

struct ControllerState {
  std::unordered_map<std::uint64_t, std::unique_ptr<AudioStream>> streams;
  // Set by the device watch's thread the moment the server reports a device change, cleared
  // by the control thread once it has checked every stream's device. While set, inputs hold
  // their chunks back, so that audio the server moved in from another device after a removal
  // is dropped with its ended stream instead of reaching the consumer.
  std::shared_ptr<std::atomic<bool>> check_pending = std::make_shared<std::atomic<bool>>(false);
  // The one capture thread of every open input: their chunks, finished at the same pace, are
  // then handed over in one wake-up. It ends with the last input that holds it.
  std::weak_ptr<CaptureThread> capture_thread;
  cubeb* context = nullptr;
  std::uint64_t next_id = 0;
  const platform::CubebApi* api = nullptr;
  const char* backend_name = kCubebBackendName;
  const Env* env = nullptr;
  const Clock* clock = nullptr;
  // The context each stream was made on. A context replaced after the server went away stays
  // alive (retired) until the last of its streams is closed.
  std::unordered_map<std::uint64_t, cubeb*> stream_contexts;
  std::vector<cubeb*> retired_contexts;
  // When the context may next be made anew (after a list came back empty), and the wait after.
  std::chrono::steady_clock::time_point next_refresh{};
  std::chrono::milliseconds refresh_wait{kContextRetryFirst};
  // Counts the contexts made anew; one is made only on a server that answers its connection.
  std::uint64_t contexts_renewed = 0;

  // Makes a new context when the current one may have lost its server: a list came back empty
  // or without the device asked for. Bounded back-off between attempts. True when replaced.
  bool refresh_context();
  // A server answers: a list with devices came back, or the device watch hears the server again
  // after losing it. The back-off ends: the next list that comes back empty means the context's
  // server went away since (restarted, say) and makes a new context at once, instead of
  // answering with the gone server's empty list for up to kContextRetryLongest more.
  void server_answered();
  // Destroys the retired contexts that no stream uses any more.
  void release_retired();
};

// A context on the audio server's back end. The stream library falls back to another back end
// when the one named fails (a server that did not answer its connection within libpulse's own
// 30 s): a context on another one would list other devices, or none, for good.
int init_server_context(const platform::CubebApi& api, const char* backend_name, cubeb** context) {
  *context = nullptr;
  const int rv = api.init(context, "Velsor", backend_name);
  if (rv != CUBEB_OK) return rv;
  const char* id = api.get_backend_id(*context);
  if (id == nullptr || std::string_view(id) != backend_name) {
    log::err("VELSOR_AUDIO backend={} refused: the audio server did not answer", id ? id : "");
    api.destroy(*context);
    *context = nullptr;
    return CUBEB_ERROR;
  }
  return CUBEB_OK;
}

bool ControllerState::refresh_context() {
  const auto now = clock->now();
  if (now < next_refresh) return false;
  next_refresh = now + refresh_wait;
  refresh_wait = std::min(refresh_wait * 2, kContextRetryLongest);
  cubeb* fresh = nullptr;
  if (init_server_context(*api, backend_name, &fresh) != CUBEB_OK) return false;
  retired_contexts.push_back(std::exchange(context, fresh));
  ++contexts_renewed;
  release_retired();
  return true;
}

void ControllerState::server_answered() {
  next_refresh = {};
  refresh_wait = kContextRetryFirst;
}

void ControllerState::release_retired() {
  std::erase_if(retired_contexts, [&](cubeb* old) {
    for (const auto& [id, used] : stream_contexts) {
      if (used == old) return false;
    }
    api->destroy(old);
    return true;
  });
}

using Job = std::move_only_function<void(ControllerState&)>;
// A job to run, or (empty) the request to stop the loop.
struct ControllerJob {
  std::optional<Job> run;
};

struct OpenedStream {
  AudioDevice device;
  std::shared_ptr<StreamStatus> status;
  std::uint64_t stream_id = 0;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::shared_ptr<CaptureStats> capture;
};

// The enabled devices of one direction, converted; the collection stays alive (for the
// devices' handles) until the guard goes.
struct Enumeration {
  const platform::CubebApi* api;
  cubeb* context;
  cubeb_device_collection collection{nullptr, 0};
  bool owned = false;
  std::vector<AudioDevice> devices;
  std::vector<cubeb_devid> handles;

  Enumeration(const platform::CubebApi* a, cubeb* c) : api(a), context(c) {}
  Enumeration(const Enumeration&) = delete;
  Enumeration& operator=(const Enumeration&) = delete;
  ~Enumeration() { release(); }

  void release() {
    if (owned) api->device_collection_destroy(context, &collection);
    owned = false;
  }

  ControlResult<void> run(bool is_output) {
    const int rv = api->enumerate_devices(
        context, is_output ? CUBEB_DEVICE_TYPE_OUTPUT : CUBEB_DEVICE_TYPE_INPUT, &collection);
    if (rv != CUBEB_OK) {
      return control_fail(Kind::server_unreachable,
                          std::string("cubeb_enumerate_devices: ") + cubeb_error_name(rv),
                          std::string("cubeb enumerate: ") + cubeb_error_name(rv));
    }
    owned = true;
    for (std::size_t i = 0; i < collection.count; ++i) {
      const cubeb_device_info& info = collection.device[i];
      if (info.state != CUBEB_DEVICE_STATE_ENABLED) continue;
      auto device = device_from_cubeb(info, is_output);
      if (!device) return control_fail(Kind::other, std::move(device.error()));
      devices.push_back(std::move(*device));
      handles.push_back(info.devid);
    }
    return {};
  }
};

ControlResult<std::vector<AudioDevice>> enumerate_on_thread(bool is_output,
                                                            ControllerState& state) {
  {
    Enumeration listing(state.api, state.context);
    auto ok = listing.run(is_output);
    if (ok && !listing.devices.empty()) {
      state.server_answered();
      return std::move(listing.devices);
    }
    // An empty list, or none at all, is what a context whose server restarted answers. The
    // list goes before its context may be destroyed by the refresh.
    listing.release();
    if (!state.refresh_context()) {
      if (!ok) return std::unexpected(ok.error());
      return std::move(listing.devices);
    }
  }
  Enumeration again(state.api, state.context);
  if (auto ok = again.run(is_output); !ok) return std::unexpected(ok.error());
  if (!again.devices.empty()) state.server_answered();
  return std::move(again.devices);
}

// The chunk callback of an input, holding chunks back while a device check is pending (see
// ControllerState::check_pending). Runs on the thread that drains the stream's capture queue.
ChunkOutput held_while_checking(ChunkOutput inner, const ControllerState& state) {
  return [pending = state.check_pending,
          inner = std::move(inner),
          held = std::deque<CaptureChunk>()](CaptureChunk chunk) mutable {
    if (pending->load(std::memory_order_acquire)) {
      if (held.size() == kHeldChunksLimit) held.pop_front();
      held.push_back(std::move(chunk));
      return;
    }
    while (!held.empty()) {
      CaptureChunk waiting = std::move(held.front());
      held.pop_front();
      // A stream whose device went has stopped running: what it held goes with it.
      if (waiting.is_live()) inner(std::move(waiting));
    }
    inner(std::move(chunk));
  };
}

// A new input on the controller's one capture thread, started for it when none runs.
Result<std::pair<CaptureSink, CaptureWorker>> start_on_capture_thread(ControllerState& state,
                                                                      std::uint16_t channels,
                                                                      std::uint32_t rate,
                                                                      ChunkOutput output) {
  std::shared_ptr<CaptureThread> capture_thread = state.capture_thread.lock();
  if (!capture_thread) {
    auto made = CaptureThread::start(*state.env);
    if (!made) return std::unexpected(std::move(made.error()));
    capture_thread = std::move(*made);
    state.capture_thread = capture_thread;
  }
  return start_capture_worker(capture_thread, channels, rate, kCaptureSlots, std::move(output));
}

ControlResult<OpenedStream> open_on_thread(DeviceSelector selector, bool is_output,
                                           std::optional<ChunkOutput> chunk_callback,
                                           std::shared_ptr<Playback> playback,
                                           std::shared_ptr<OutputMonitor> monitor,
                                           const std::shared_ptr<CaptureFeed>& feed,
                                           ControllerState& state) {
  const platform::CubebApi& api = *state.api;
  // The device missing from the list may mean the server restarted under this context: then
  // the list is taken again on a new one.
  std::optional<Enumeration> found_in(std::in_place, state.api, state.context);
  auto listed = found_in->run(is_output);
  const bool present = listed && std::any_of(found_in->devices.begin(),
                                             found_in->devices.end(),
                                             [&](const auto& d) { return selector.matches(d); });
  if (!present) {
    // The list goes before its context may be destroyed by the refresh.
    found_in.reset();
    state.refresh_context();
    found_in.emplace(state.api, state.context);
    listed = found_in->run(is_output);
  }
  if (!listed) return std::unexpected(listed.error());
  if (!found_in->devices.empty()) state.server_answered();
  Enumeration& listing = *found_in;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < listing.devices.size(); ++i) {
    if (!selector.matches(listing.devices[i])) continue;
    // Two devices under one selection: only a stable device id tells them apart.
    if (found) {
      return control_fail(
          Kind::device_ambiguous,
          selector.text,
          "ambiguous device selection: " + selector.debug_text() + "; choose a stable device id");
    }
    found = i;
  }
  if (!found) {
    return control_fail(Kind::device_missing,
                        selector.text,
                        "selected device unavailable: " + selector.debug_text());
  }
  AudioDevice device = listing.devices[*found];
  const cubeb_devid devid = listing.handles[*found];
  if (devid == nullptr) {
    return control_fail(Kind::other, "explicit device resolved to default-device sentinel");
  }

  std::uint32_t rate = device.default_rate;
  if (rate == 0) {
    const int rv = api.get_preferred_sample_rate(state.context, &rate);
    if (rv != CUBEB_OK) {
      return control_fail(Kind::device_refused,
                          std::string("cubeb_get_preferred_sample_rate: ") + cubeb_error_name(rv),
                          std::string("device client rate unavailable: ") + cubeb_error_name(rv));
    }
  }
  if (rate < kLowestDeviceRate || rate > kHighestDeviceRate) {
    return control_fail(Kind::device_refused,
                        fmt::format("{} Hz", rate),
                        fmt::format("unsupported device rate {}", rate));
  }
  device.default_rate = rate;

  StreamParts parts;
  parts.status = StreamStatus::create();
  if (!is_output && chunk_callback) {
    ChunkOutput output = held_while_checking(std::move(*chunk_callback), state);
    auto started =
        feed ? start_capture_worker(
                   feed, device.max_channels, rate, kCaptureSlots, std::move(output))
             : start_on_capture_thread(state, device.max_channels, rate, std::move(output));
    if (!started) return control_fail(Kind::other, std::move(started.error()));
    parts.sink.emplace(std::move(started->first));
    parts.worker.emplace(std::move(started->second));
  }
  const std::uint16_t channels = device.max_channels;
  // A count without its own stream would have its audio reinterpreted.
  if (!is_supported_channel_count(channels)) {
    return control_fail(
        Kind::device_refused,
        fmt::format("{} ch", channels),
        fmt::format("unsupported client channel count {}; refusing to reinterpret audio",
                    channels));
  }
  std::shared_ptr<CaptureStats> capture = parts.worker ? parts.worker->stats() : nullptr;
  std::shared_ptr<StreamStatus> status = parts.status;
  parts.playback = playback;
  parts.monitor = monitor;
  auto stream =
      create_cubeb_stream(api, state.context, devid, device, std::move(parts), *state.env);
  if (!stream) return std::unexpected(stream.error());
  // The collection is no longer needed once the stream exists.
  listing.release();

  if (playback) playback->set_format(rate, channels);
  if (monitor) monitor->configure_output(rate, channels);
  if (auto started = (*stream)->start(); !started) return std::unexpected(started.error());
  if (monitor) monitor->set_output_ready(true);
  if (state.next_id == std::numeric_limits<std::uint64_t>::max()) {
    return control_fail(Kind::other, "audio stream id exhausted");
  }
  const std::uint64_t id = ++state.next_id;
  const char* backend = api.get_backend_id(state.context);
  log::err("VELSOR_AUDIO_OPEN backend={} id={} rate={} channels={} float32=true",
           backend ? backend : "",
           device.id,
           rate,
           channels);
  state.stream_contexts.emplace(id, state.context);
  state.streams.emplace(id, std::move(*stream));
  return OpenedStream{std::move(device), std::move(status), id, rate, channels, std::move(capture)};
}

// Marks every stream whose device is no longer listed as failed.
void recheck_devices(ControllerState& state) {
  for (const bool is_output : {false, true}) {
    bool any = false;
    for (const auto& [id, stream] : state.streams) {
      any = any || (stream->is_output() == is_output && !stream->has_ended());
    }
    if (!any) continue;
    Enumeration listing(state.api, state.context);
    if (!listing.run(is_output)) continue;  // no verdict without a list
    std::set<std::string> present;
    for (const AudioDevice& device : listing.devices) present.insert(device.id);
    for (auto& [id, stream] : state.streams) {
      if (stream->is_output() == is_output && !stream->has_ended() &&
          !present.contains(stream->device_id())) {
        stream->device_lost();
      }
    }
  }
}

// How long the control thread sleeps between jobs, and how often it re-checks its streams'
// devices itself when no device watch hears the server.
constexpr std::chrono::milliseconds kControlIdleWake{250};
// The longest it sleeps while a watch hears the server: then nothing but its outputs' rests needs
// a pass that no job or device change brings, and none of those comes due later than this.
constexpr std::chrono::milliseconds kControlLongestSleep{kOutputRestAfter};
constexpr std::chrono::seconds kDeviceRecheckInterval{1};

// How long a caller waits for the control thread. A job takes milliseconds on a healthy server
// (opening a stream on an idle null sink up to about a second); a server that stopped answering
// (hung, or stopped with SIGSTOP) keeps the control thread inside the stream library, which has
// no time-out of its own, for as long as it does not answer.
constexpr std::chrono::seconds kControllerReplyLimit{8};
// The wait is counted in slices of this length. One that ends later than asked was overrun by a
// stop of the whole process (a laptop's lid closed): it counts as one slice, since the control
// thread could not answer while the process stood still, and its answer may come at once after.
constexpr std::chrono::milliseconds kReplyWaitSlice{250};
// Waits for the control thread's answer for `limit` of the time this process ran.
template <class T>
std::expected<T, chan::RecvError> recv_within_running_time(oneshot::Receiver<T>& reply,
                                                           std::chrono::milliseconds limit) {
  for (std::chrono::milliseconds counted{0};;) {
    const auto slice = std::min(kReplyWaitSlice, limit - counted);
    auto answer = reply.recv_timeout(slice);
    counted += slice;
    if (answer || answer.error() != chan::RecvError::timeout || counted >= limit) return answer;
  }
}

// How long the last handle waits for the control thread to end. A thread still inside the
// stream library then is let go: the process may end without it.
constexpr std::chrono::seconds kControlThreadEndLimit{2};

// How long the control thread may sleep after a pass when no job comes. Unwatched devices are
// looked at on the short wake, and so are diagnostics, which log once a second. Watched, it sleeps
// until its first output could rest; a rest due sooner than the short wake, and a resting output
// (which starts again at the pass that finds something to play), are looked at on the short
// wake, so that a rest begins and ends within kControlIdleWake of its time, as with a pass at
// every short wake, without a pass four times a second that finds nothing to do.
std::chrono::milliseconds next_pass_in(const ControllerState& state, bool watched,
                                       bool diagnostics) {
  if (!watched || diagnostics) return kControlIdleWake;
  std::chrono::nanoseconds wait = kControlLongestSleep;
  for (const auto& [id, stream] : state.streams) {
    if (const auto due = stream->rest_due_in()) wait = std::min(wait, *due);
  }
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(wait), kControlIdleWake);
}

struct StartupPackage {
  chan::Receiver<ControllerJob> jobs;
  // Raised until the thread has started, and by a caller whose job went unanswered for the
  // limit; lowered here once started and after every job.
  std::shared_ptr<std::atomic<bool>> stalled;
  // The thread's own way to wake itself when the device watch fires.
  chan::Sender<ControllerJob> wake;
  oneshot::Sender<ControlResult<void>> startup;
  bool diagnostics;
  AudioBackend backend;
};

// Shutdown of a running controller, also when a job ended the thread by failing: every stream,
// then the context, then the apartment.
struct RunningController {
  ControllerState state;
  const platform::ComApi* com;
  std::unique_ptr<platform::DeviceWatch> watch;

  RunningController(ControllerState s, const platform::ComApi* c) : state(std::move(s)), com(c) {}
  RunningController(const RunningController&) = delete;
  RunningController& operator=(const RunningController&) = delete;
  ~RunningController() {
    watch.reset();
    state.streams.clear();
    state.stream_contexts.clear();
    state.release_retired();
    state.api->destroy(state.context);
    com->leave();
  }
};

void run_controller(StartupPackage package) {
  const AudioBackend& backend = package.backend;
  const std::int32_t hr = backend.com->enter_multithreaded();
  if (hr < 0) {
    package.startup.send(control_fail(
        Kind::other,
        fmt::format("COM MTA initialization failed: {:#x}", static_cast<std::uint32_t>(hr))));
    return;
  }
  cubeb* context = nullptr;
  const int rv = init_server_context(*backend.cubeb, backend.backend_name, &context);
  if (rv != CUBEB_OK) {
    package.startup.send(control_fail(Kind::server_unreachable,
                                      std::string("cubeb_init: ") + cubeb_error_name(rv),
                                      std::string("cubeb context: ") + cubeb_error_name(rv)));
    backend.com->leave();
    return;
  }
  ControllerState initial;
  initial.context = context;
  initial.api = backend.cubeb;
  initial.backend_name = backend.backend_name;
  initial.env = backend.env;
  initial.clock = backend.clock;
  RunningController running(std::move(initial), backend.com);
  ControllerState& state = running.state;
  const char* backend_id = state.api->get_backend_id(state.context);
  log::err("VELSOR_AUDIO backend={} binding=0.38.0", backend_id ? backend_id : "");

  // A device change raises a flag and wakes this thread at once (an empty job), so a stream
  // whose device went is ended before the server's replacement audio reaches its consumer.
  // The check itself runs here, between jobs.
  auto devices_changed = std::make_shared<std::atomic<bool>>(false);
  const std::function<void()> on_change =
      [devices_changed, pending = state.check_pending, wake = package.wake]() mutable {
        pending->store(true, std::memory_order_release);
        if (!devices_changed->exchange(true, std::memory_order_acq_rel)) {
          (void)wake.try_send(ControllerJob{Job([](ControllerState&) {})});
        }
      };
  if (backend.start_watch) {
    auto started = backend.start_watch(on_change);
    if (started) running.watch = std::move(*started);
  }
  // A watch that lost its server is started anew, with back-off, until it hears one again.
  auto next_watch_try = backend.clock->now();
  auto watch_wait = kContextRetryFirst;
  std::uint64_t contexts_seen = state.contexts_renewed;

  // Lowered before the answer, so that a caller who has it finds the controller answering.
  package.stalled->store(false, std::memory_order_release);
  if (!package.startup.send(ControlResult<void>{})) return;
  auto last_pass = backend.clock->now();
  auto last_check = last_pass;
  std::chrono::milliseconds sleep = kControlIdleWake;
  for (;;) {
    auto message = package.jobs.recv_timeout(sleep);
    if (message) {
      if (!message->run) break;
      (*message->run)(state);
      package.stalled->store(false, std::memory_order_release);
    } else if (message.error() == chan::RecvError::closed) {
      break;
    }
    const auto now = backend.clock->now();
    if (package.diagnostics && now - last_pass >= std::chrono::seconds(1)) {
      for (const auto& [id, stream] : state.streams) stream->log_state();
      last_pass = now;
    }
    // A new context reached the server: the watch that lost it tries again at once, rather than
    // after the rest of its wait (up to kContextRetryLongest after a long absence), so that the
    // devices' changes are heard again as soon as the server is.
    if (std::exchange(contexts_seen, state.contexts_renewed) != state.contexts_renewed) {
      next_watch_try = now;
      watch_wait = kContextRetryFirst;
    }
    if (running.watch && !running.watch->connected() && now >= next_watch_try) {
      next_watch_try = now + watch_wait;
      watch_wait = std::min(watch_wait * 2, kContextRetryLongest);
      if (auto restarted = backend.start_watch(on_change)) {
        running.watch = std::move(*restarted);
        watch_wait = kContextRetryFirst;
        state.server_answered();
        on_change();  // the server may have changed entirely meanwhile
      }
    }
    // Without a watch that hears the server, look once a second.
    const bool watched = running.watch != nullptr && running.watch->connected();
    const bool due = !watched && now - last_check >= kDeviceRecheckInterval;
    if (devices_changed->exchange(false, std::memory_order_acq_rel) || due) {
      recheck_devices(state);
      last_check = now;
      if (!devices_changed->load(std::memory_order_acquire)) {
        state.check_pending->store(false, std::memory_order_release);
      }
    }
    for (const auto& [id, stream] : state.streams) stream->rest_while_idle();
    sleep = next_pass_in(state, watched, package.diagnostics);
  }
}

}  // namespace

struct AudioController::Inner {
  chan::Sender<ControllerJob> jobs;
  JoinHandle thread;
  // Invariant: raised until the control thread has started, and from the moment a request went
  // unanswered for kControllerReplyLimit until the control thread finishes a job again. While it
  // is raised every request fails at once, so no caller waits more than one limit for a server
  // that does not answer.
  std::shared_ptr<std::atomic<bool>> stalled;
  // The start-up answer of a thread that had not started within kControllerReplyLimit: kept, so
  // that the thread goes on once the server answers, and read to learn whether it failed.
  std::mutex start_mutex;
  std::optional<oneshot::Receiver<ControlResult<void>>> pending_start;
  bool start_failed = false;  // guarded by start_mutex; once true, stays true

  Inner(chan::Sender<ControllerJob> j, JoinHandle t, std::shared_ptr<std::atomic<bool>> s,
        std::optional<oneshot::Receiver<ControlResult<void>>> start = std::nullopt)
      : jobs(std::move(j)),
        thread(std::move(t)),
        stalled(std::move(s)),
        pending_start(std::move(start)) {}

  // Any thread. Whether a start that outlasted the limit has ended without a controller.
  bool failed_to_start() {
    std::lock_guard lock(start_mutex);
    if (start_failed || !pending_start) return start_failed;
    auto answer = pending_start->recv_timeout(std::chrono::milliseconds(0));
    if (answer) {
      start_failed = !*answer;
      pending_start.reset();
    } else if (answer.error() == chan::RecvError::closed) {
      start_failed = true;
      pending_start.reset();
    }
    return start_failed;
  }
  ~Inner() {
    (void)jobs.try_send(ControllerJob{std::nullopt});
    // A failure that ended the thread is ignored; a thread stuck in the stream library is let go.
    if (!thread.join_for(kControlThreadEndLimit)) {
      log::err("VELSOR_AUDIO control thread still waits for the audio server; left running");
    }
  }

  // Sends `body` to the control thread and waits for its answer, at most kControllerReplyLimit.
  // A job given up on still runs when the thread gets to it; its answer is dropped.
  template <class T>
  ControlResult<T> request(std::move_only_function<ControlResult<T>(ControllerState&)> body) {
    if (stalled->load(std::memory_order_acquire)) return control_fail(Kind::not_answering);
    auto [reply_tx, reply_rx] = oneshot::channel<ControlResult<T>>();
    ControllerJob job{Job([body = std::move(body), reply = std::move(reply_tx)](
                              ControllerState& state) mutable { reply.send(body(state)); })};
    if (jobs.try_send(std::move(job)) == chan::SendStatus::closed) {
      return control_fail(Kind::other, "audio controller closed");
    }
    auto answer = recv_within_running_time(reply_rx, kControllerReplyLimit);
    if (!answer && answer.error() == chan::RecvError::timeout) {
      if (!stalled->exchange(true, std::memory_order_acq_rel)) {
        log::err("VELSOR_AUDIO control thread busy for {} s: the audio server is not responding",
                 kControllerReplyLimit.count());
      }
      return control_fail(Kind::not_answering);
    }
    if (!answer) return control_fail(Kind::other, "audio controller exited during operation");
    return std::move(*answer);
  }
};

ControlResult<AudioController> AudioController::spawn() {
  return spawn_with(AudioBackend{});
}

ControlResult<AudioController> AudioController::spawn_with(AudioBackend backend) {
  auto [jobs_tx, jobs_rx] = chan::unbounded<ControllerJob>();
  auto [startup_tx, startup_rx] = oneshot::channel<ControlResult<void>>();
  const bool diagnostics = backend.env->get("VELSOR_AUDIO_DIAGNOSTICS").has_value();
  auto stalled = std::make_shared<std::atomic<bool>>(true);  // lowered by the started thread
  auto package = std::make_shared<StartupPackage>(StartupPackage{std::move(jobs_rx),
                                                                 stalled,
                                                                 jobs_tx,
                                                                 std::move(startup_tx),
                                                                 diagnostics,
                                                                 std::move(backend)});
  auto thread = spawn_named("velsor-audio-control", [package]() mutable {
    StartupPackage owned = std::move(*package);
    package.reset();
    run_controller(std::move(owned));
  });
  if (!thread) {
    return control_fail(Kind::other, "audio control thread: " + thread.error().system_text);
  }
  package.reset();
  auto reply = recv_within_running_time(startup_rx, kControllerReplyLimit);
  if (!reply && reply.error() == chan::RecvError::timeout) {
    // The stream library waits for a server that does not answer. The thread is kept as this
    // controller, still starting: every request fails at once until it has started (the flag
    // stays raised), and it answers once the server does. A second start would only wait
    // behind the same server for another limit, and leave one more thread in the library.
    log::err(
        "VELSOR_AUDIO control thread not started within {} s: the audio server is not "
        "responding",
        kControllerReplyLimit.count());
    return AudioController(std::make_shared<Inner>(
        std::move(jobs_tx), std::move(*thread), std::move(stalled), std::move(startup_rx)));
  }
  if (!reply) {
    // The thread dropped its start-up reply unanswered only on its way out. Wait for those last
    // steps rather than leave them running: a thread still unwinding and logging its failure
    // after the caller went on can outlive the process's statics.
    (void)thread->join();
    return control_fail(Kind::other, "audio control thread exited");
  }
  if (!*reply) {
    (void)thread->join();
    return std::unexpected(reply->error());
  }
  return AudioController(
      std::make_shared<Inner>(std::move(jobs_tx), std::move(*thread), std::move(stalled)));
}

bool AudioController::failed_to_start() const {
  return inner_->failed_to_start();
}

ControlResult<std::vector<AudioDevice>> AudioController::enumerate_devices(bool is_output) const {
  return inner_->request<std::vector<AudioDevice>>(
      [is_output](ControllerState& state) { return enumerate_on_thread(is_output, state); });
}

ControlResult<AudioStreamHandle> AudioController::open_stream(
    DeviceSelector selector, bool is_output, std::optional<ChunkOutput> chunk_callback,
    std::shared_ptr<Playback> playback, std::shared_ptr<OutputMonitor> monitor) const {
  return open_with(std::move(selector),
                   is_output,
                   std::move(chunk_callback),
                   std::move(playback),
                   std::move(monitor),
                   nullptr);
}

ControlResult<AudioStreamHandle> AudioController::open_with(
    DeviceSelector selector, bool is_output, std::optional<ChunkOutput> chunk_callback,
    std::shared_ptr<Playback> playback, std::shared_ptr<OutputMonitor> monitor,
    std::shared_ptr<CaptureFeed> feed) const {
  auto opened =
      inner_->request<OpenedStream>([selector = std::move(selector),
                                     is_output,
                                     callback = std::move(chunk_callback),
                                     playback = std::move(playback),
                                     monitor = std::move(monitor),
                                     feed = std::move(feed)](ControllerState& state) mutable {
        return open_on_thread(std::move(selector),
                              is_output,
                              std::move(callback),
                              std::move(playback),
                              std::move(monitor),
                              feed,
                              state);
      });
  if (!opened) return std::unexpected(opened.error());
  return AudioStreamHandle(std::move(opened->device),
                           std::move(opened->status),
                           opened->stream_id,
                           AudioStreamHandle::Backend(*this),
                           opened->rate,
                           opened->channels,
                           std::move(opened->capture));
}

ControlResult<AudioStreamHandle> AudioController::open_output(
    DeviceSelector selector, std::shared_ptr<Playback> playback) const {
  return open_stream(std::move(selector), true, std::nullopt, std::move(playback), nullptr);
}

ControlResult<AudioStreamHandle> AudioController::open_output_monitored(
    DeviceSelector selector, std::shared_ptr<Playback> playback,
    std::shared_ptr<OutputMonitor> monitor) const {
  return open_stream(
      std::move(selector), true, std::nullopt, std::move(playback), std::move(monitor));
}

ControlResult<AudioStreamHandle> AudioController::open_input(DeviceSelector selector,
                                                             ChunkOutput chunk_callback) const {
  return open_stream(std::move(selector), false, std::move(chunk_callback), nullptr, nullptr);
}

ControlResult<AudioStreamHandle> AudioController::open_input(
    DeviceSelector selector, ChunkOutput chunk_callback, std::shared_ptr<CaptureFeed> feed) const {
  return open_with(
      std::move(selector), false, std::move(chunk_callback), nullptr, nullptr, std::move(feed));
}

Result<std::uint32_t> output_latency(const AudioStreamHandle& handle) {
  const auto* controller = std::get_if<AudioController>(&handle.backend);
  if (controller == nullptr) return fail("native output latency unavailable");
  const std::uint64_t id = handle.stream_id;
  auto latency = controller->inner_->request<std::uint32_t>(
      [id](ControllerState& state) -> ControlResult<std::uint32_t> {
        auto it = state.streams.find(id);
        if (it == state.streams.end()) return control_fail(Kind::other, "audio stream closed");
        auto frames = it->second->output_latency();
        if (!frames) return control_fail(Kind::other, std::move(frames.error()));
        return *frames;
      });
  // Who asks for the latency only logs it: the failure's log text is all it needs.
  if (!latency) return fail(latency.error().text());
  return *latency;
}

AudioStreamHandle::AudioStreamHandle(AudioStreamHandle&& other) noexcept
    : device(std::move(other.device)),
      status(std::move(other.status)),
      stream_id(other.stream_id),
      backend(std::exchange(other.backend, std::monostate{})),
      rate(other.rate),
      channels(other.channels),
      capture(std::move(other.capture)) {}

AudioStreamHandle& AudioStreamHandle::operator=(AudioStreamHandle&& other) noexcept {
  if (this != &other) {
    close();
    device = std::move(other.device);
    status = std::move(other.status);
    stream_id = other.stream_id;
    backend = std::exchange(other.backend, std::monostate{});
    rate = other.rate;
    channels = other.channels;
    capture = std::move(other.capture);
  }
  return *this;
}

AudioStreamHandle::~AudioStreamHandle() {
  close();
}

void AudioStreamHandle::close() {
  if (auto* controller = std::get_if<AudioController>(&backend)) {
    const std::uint64_t id = stream_id;
    // Every failure (controller closed or gone meanwhile) is ignored.
    (void)controller->inner_->request<std::monostate>(
        [id](ControllerState& state) -> ControlResult<std::monostate> {
          state.streams.erase(id);  // stops and destroys the stream here, on the control thread
          state.stream_contexts.erase(id);
          state.release_retired();
          return std::monostate{};
        });
  }
  backend = std::monostate{};  // may drop the last controller copy, which joins its thread
}

}  // namespace velsor::audio
