#include "stream.hpp"

#include <cstring>
#include <utility>

#include "callbacks.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"

namespace velsor::audio {
namespace {

// Whether an input stream still listens to the device it was opened on. The server tells the
// stream library of a move on the stream's own connection, ahead of the first block from the new
// device, so asking on the audio thread before each block leaves no gap in which that audio could
// pass. The library's PulseAudio backend answers from what the connection last heard, without a
// lock or a round trip.
struct MoveGuard {
  const platform::CubebApi* api;
  std::string device_id;

  bool moved(cubeb_stream* stream) const noexcept {
    cubeb_device* current = nullptr;
    if (api->stream_get_current_device(stream, &current) != CUBEB_OK || current == nullptr) {
      return false;
    }
    const bool elsewhere = current->input_name != nullptr && device_id != current->input_name;
    api->stream_device_destroy(stream, current);
    return elsewhere;
  }
};

template <std::uint16_t C>
struct CallbackSet {
  std::unique_ptr<InputCallback<C>> input;
  std::unique_ptr<OutputRenderer> output;
  StateWatcher state;
  std::optional<StateWatcher> device_changed;
  // Set for an input whose server may move it to another device when its own goes (PulseAudio
  // does, to the default source): the device it was opened on, checked before each block.
  std::optional<MoveGuard> move_guard;

  // The stream library's callbacks: C frames lie below, so nothing may unwind out of them.
  static long data(cubeb_stream* stream, void* user, const void* in, void* out, long n) noexcept {
    auto* set = static_cast<CallbackSet*>(user);
    if (set->input) {
      // A moved stream carries another device's audio from here on: it ends instead.
      if (set->move_guard && set->move_guard->moved(stream)) {
        set->state.on_device_changed();
        return n;
      }
      return set->input->on_data(static_cast<const float*>(in), n);
    }
    return set->output->template on_data<C>(static_cast<float*>(out), n);
  }
  static void state_changed(cubeb_stream*, void* user, cubeb_state state) noexcept {
    static_cast<CallbackSet*>(user)->state.on_state(static_cast<int>(state));
  }
  static void device_changed_notice(void* user) noexcept {
    auto* set = static_cast<CallbackSet*>(user);
    if (set->device_changed) set->device_changed->on_device_changed();
  }
};

constexpr cubeb_channel_layout layout_for(std::uint16_t channels) {
  if (channels == 1) return CUBEB_LAYOUT_MONO;
  if (channels == 2) return CUBEB_LAYOUT_STEREO;
  return CUBEB_LAYOUT_UNDEFINED;
}

template <std::uint16_t C>
class CubebStream final : public AudioStream {
 public:
  static ControlResult<std::unique_ptr<AudioStream>> create(const platform::CubebApi& api,
                                                            cubeb* context, cubeb_devid devid,
                                                            const AudioDevice& device,
                                                            StreamParts parts, const Env& env) {
    // Whatever fails below, `parts` (sink, worker and references) is released before returning;
    // the worker's destructor joins its thread.
    const std::uint32_t rate = device.default_rate;
    cubeb_stream_params params{};
    params.format = CUBEB_SAMPLE_FLOAT32LE;
    params.rate = rate;
    params.channels = C;
    params.layout = layout_for(C);
    params.prefs = CUBEB_STREAM_PREF_DISABLE_DEVICE_SWITCHING;
    std::uint32_t min_latency = 0;
    const bool have_min = api.get_min_latency(context, &params, &min_latency) == CUBEB_OK;
    const char* backend = api.get_backend_id(context);
    const std::uint32_t latency = backend_latency_frames(
        stream_latency_frames(have_min ? std::optional(min_latency) : std::nullopt, rate),
        backend != nullptr ? backend : "");
    const bool diagnostics = env.get("VELSOR_AUDIO_DIAGNOSTICS").has_value();

    RunningFlag running = parts.worker ? parts.worker->running() : nullptr;
    auto set = std::unique_ptr<CallbackSet<C>>(new CallbackSet<C>{
        nullptr, nullptr, StateWatcher(parts.status, running), std::nullopt, std::nullopt});
    if (device.is_output) {
      if (!parts.playback) return control_fail(ControlFailure::Kind::other, "output queue missing");
      std::unique_ptr<OutputMix> mix = parts.monitor ? parts.monitor->new_mix(rate, C) : nullptr;
      set->output =
          OutputRenderer::for_stream(std::move(mix), parts.status, parts.playback, diagnostics);
    } else {
      if (!parts.sink) return control_fail(ControlFailure::Kind::other, "capture writer missing");
      set->input =
          std::make_unique<InputCallback<C>>(parts.status, std::move(*parts.sink), diagnostics);
      parts.sink.reset();
      // On PulseAudio a device handle is the device's server name.
      const bool pulse = backend != nullptr && std::strcmp(backend, "pulse") == 0;
      if (pulse && devid != nullptr && api.stream_get_current_device != nullptr &&
          api.stream_device_destroy != nullptr) {
        set->move_guard.emplace(MoveGuard{&api, static_cast<const char*>(devid)});
      }
    }
    if (backend != nullptr && std::strcmp(backend, "audiounit") == 0) {
      set->device_changed.emplace(parts.status, running);
    }

    cubeb_stream* stream = nullptr;
    int rv = api.stream_init(context,
                             &stream,
                             "Velsor audio",
                             device.is_output ? nullptr : devid,
                             device.is_output ? nullptr : &params,
                             device.is_output ? devid : nullptr,
                             device.is_output ? &params : nullptr,
                             latency,
                             &CallbackSet<C>::data,
                             &CallbackSet<C>::state_changed,
                             set.get());
    if (rv == CUBEB_OK && set->device_changed) {
      rv = api.stream_register_device_changed_callback(stream,
                                                       &CallbackSet<C>::device_changed_notice);
      if (rv != CUBEB_OK) {
        api.stream_destroy(stream);
        stream = nullptr;
      }
    }
    if (rv != CUBEB_OK) {
      return control_fail(ControlFailure::Kind::device_refused,
                          std::string("cubeb_stream_init: ") + cubeb_error_name(rv),
                          fmt::format("cubeb stream {} at {} Hz / {} channels: {}",
                                      device.name,
                                      rate,
                                      C,
                                      cubeb_error_name(rv)));
    }
    return std::unique_ptr<AudioStream>(
        new CubebStream(api, stream, std::move(set), device, std::move(parts)));
  }

  ~CubebStream() override {
    if (monitor_) monitor_->set_output_ready(false);
    if (capture_worker_) capture_worker_->running()->store(false, std::memory_order_release);
    if (stream_ != nullptr) {
      cubeb_stream* stream = std::exchange(stream_, nullptr);
      (void)api_.stream_stop(stream);
      api_.stream_destroy(stream);  // no callback runs after this returns
    }
    callbacks_.reset();
    capture_worker_.reset();  // joins the worker thread
  }

  ControlResult<void> start() override {
    if (stream_ == nullptr) return control_fail(ControlFailure::Kind::other, "stream closed");
    const int rv = api_.stream_start(stream_);
    if (rv != CUBEB_OK) {
      return control_fail(ControlFailure::Kind::device_refused,
                          std::string("cubeb_stream_start: ") + cubeb_error_name(rv),
                          std::string("cubeb start: ") + cubeb_error_name(rv));
    }
    return {};
  }

  void log_state() const override {
    std::uint64_t queued_ms = 0;
    if (playback_) {
      const std::uint64_t written = playback_->written();
      const std::uint64_t read = playback_->read_samples();
      const std::uint64_t queued =
          std::min(read > written ? 0 : written - read, playback_->capacity());
      queued_ms = queued * 1000 / std::max<std::uint32_t>(rate_, 1);
    }
    log::err(
        "VELSOR_CUBEB device={} rate={} channels={} state={} requested_frames={} "
        "played_frames={} queued_ms={} max_callback_us={}",
        velsor::text::debug_quote(device_name_),
        rate_,
        C,
        stream_state_name(status_->state.load(std::memory_order_acquire)),
        status_->requested_frames.load(std::memory_order_relaxed),
        status_->played_frames.load(std::memory_order_relaxed),
        queued_ms,
        status_->max_callback_us.load(std::memory_order_relaxed));
  }

  Result<std::uint32_t> output_latency() const override {
    if (stream_ == nullptr) return fail("stream closed");
    std::uint32_t latency = 0;
    if (api_.stream_get_latency(stream_, &latency) != CUBEB_OK) {
      return fail("output latency unavailable");
    }
    return latency;
  }

  void rest_while_idle() override {
    const std::uint64_t rest_frames =
        static_cast<std::uint64_t>(rate_) * std::chrono::seconds(kOutputRestAfter).count();
    OutputRenderer* output = callbacks_->output.get();
    if (output == nullptr || stream_ == nullptr || has_ended()) return;
    if (!resting_) {
      if (output->idle_frames() < rest_frames) return;
      // Raised first: the stop's own state notice must not end the stream.
      callbacks_->state.set_resting(true);
      if (api_.stream_stop(stream_) != CUBEB_OK) {
        callbacks_->state.set_resting(false);
        output->clear_idle();  // tried again after another idle span
        return;
      }
      resting_ = true;
      return;
    }
    if (!output->wants_to_play()) return;
    output->clear_idle();
    resting_ = false;
    const int rv = api_.stream_start(stream_);
    callbacks_->state.set_resting(false);
    if (rv != CUBEB_OK) {
      log::err("VELSOR_AUDIO {} did not start again after a rest: {}",
               velsor::text::debug_quote(device_name_),
               cubeb_error_name(rv));
      status_->advance_from_live(StreamState::error);
    }
  }

  bool is_resting() const override { return resting_; }

  std::optional<std::chrono::nanoseconds> rest_due_in() const override {
    const OutputRenderer* output = callbacks_->output.get();
    if (output == nullptr || stream_ == nullptr || has_ended()) return std::nullopt;
    if (resting_) return std::chrono::nanoseconds::zero();
    const std::uint64_t rate = std::max<std::uint32_t>(rate_, 1);
    const std::uint64_t rest_frames = rate * std::chrono::seconds(kOutputRestAfter).count();
    const std::uint64_t idle = output->idle_frames();
    if (idle >= rest_frames) return std::chrono::nanoseconds::zero();
    // At most kOutputRestAfter in nanoseconds: no overflow.
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>((rest_frames - idle) * std::uint64_t{1'000'000'000} / rate));
  }

  const std::string& device_id() const override { return device_id_; }
  bool is_output() const override { return is_output_; }
  bool has_ended() const override { return status_->has_ended(); }
  void device_lost() override { callbacks_->state.on_state(CUBEB_STATE_ERROR); }

 private:
  CubebStream(const platform::CubebApi& api, cubeb_stream* stream,
              std::unique_ptr<CallbackSet<C>> callbacks, const AudioDevice& device,
              StreamParts parts)
      : api_(api),
        stream_(stream),
        callbacks_(std::move(callbacks)),
        device_id_(device.id),
        device_name_(device.name),
        rate_(device.default_rate),
        is_output_(device.is_output),
        is_default_(device.is_default),
        status_(std::move(parts.status)),
        capture_worker_(std::move(parts.worker)),
        playback_(std::move(parts.playback)),
        monitor_(std::move(parts.monitor)) {}

  const platform::CubebApi& api_;
  cubeb_stream* stream_;
  std::unique_ptr<CallbackSet<C>> callbacks_;
  std::string device_id_;
  std::string device_name_;
  std::uint32_t rate_;
  bool is_output_;
  bool is_default_;
  std::shared_ptr<StreamStatus> status_;
  std::optional<CaptureWorker> capture_worker_;
  std::shared_ptr<Playback> playback_;
  std::shared_ptr<OutputMonitor> monitor_;
  // Control thread only: the output is stopped for a rest (see rest_while_idle).
  bool resting_ = false;
};

template <std::uint16_t... Cs>
ControlResult<std::unique_ptr<AudioStream>> create_for(std::uint16_t channels,
                                                       const platform::CubebApi& api,
                                                       cubeb* context, cubeb_devid devid,
                                                       const AudioDevice& device,
                                                       StreamParts& parts, const Env& env) {
  ControlResult<std::unique_ptr<AudioStream>> result =
      control_fail(ControlFailure::Kind::device_refused,
                   fmt::format("{} ch", channels),
                   "unsupported client channel count");
  (void)((channels == Cs ? (result = CubebStream<Cs>::create(
                                api, context, devid, device, std::move(parts), env),
                            true)
                         : false) ||
         ...);
  return result;
}

}  // namespace

std::string_view stream_state_name(std::uint8_t value) {
  switch (value) {
    case 1:
      return "started";
    case 2:
      return "stopped";
    case 3:
      return "error";
    case 4:
      return "drained";
    case 5:
      return "device-changed";
    default:
      return "created";
  }
}

std::uint32_t stream_latency_frames(std::optional<std::uint32_t> min_latency, std::uint32_t rate) {
  const std::uint32_t l = min_latency.value_or(rate / 50);
  return std::min<std::uint32_t>(std::max<std::uint32_t>(std::max(l, rate / 100), 1), 96000);
}

std::uint32_t backend_latency_frames(std::uint32_t latency, std::string_view backend) {
  // libcubeb's PulseAudio fragment is a quarter of the requested latency.
  constexpr std::uint32_t kPulseFragmentsPerLatency = 4;
  const bool pulse = backend == "pulse" || backend == "pulse-rust";
  return pulse ? latency * kPulseFragmentsPerLatency : latency;
}

ControlResult<std::unique_ptr<AudioStream>> create_cubeb_stream(const platform::CubebApi& api,
                                                                cubeb* context, cubeb_devid devid,
                                                                const AudioDevice& device,
                                                                StreamParts parts, const Env& env) {
  return create_for<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 32, 64>(
      device.max_channels, api, context, devid, device, parts, env);
}

}  // namespace velsor::audio
