// Capture of other applications' audio on a PulseAudio (or pipewire-pulse) server: one monitor
// stream per wanted sink input, mixed on the capture's own clock into packets.
//
// Every pulse object here is touched only on the threaded main loop's thread or under its lock.
// The packet queue between that thread and the reader has its own mutex; an eventfd is the ready
// signal.
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velsor/platform/app_audio.hpp"
#include "velsor/platform/processes.hpp"

namespace velsor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Fragment size asked of each monitor stream. Every fragment wakes the server, this process's
// audio thread and whoever takes the packets once: 50 ms keeps the capture well under one
// per cent of a core while adding little to the delay of speech that is being translated.
constexpr std::uint32_t kFragmentFrames = kAppAudioRate / 20;
// How often the mix runs (once per fragment), and how much it produces at most in one turn
// (after a stall the rest is skipped and the next packet marked as a discontinuity).
constexpr auto kMixPeriod = std::chrono::milliseconds(1000 * kFragmentFrames / kAppAudioRate);
constexpr std::uint32_t kMaxPacketFrames = kAppAudioRate / 5;  // 200 ms
// How much later than due the timer fires: arriving audio usually mixes first.
constexpr auto kMixTimerSlack = std::chrono::milliseconds(25);
// A stream joins the mix once it holds this much, and leaves it again when it runs dry, so the
// server's delivery jitter does not tear its audio: one fragment and 30 ms of slack.
constexpr std::size_t kPrebufferFrames = kFragmentFrames + kAppAudioRate * 30 / 1000;
// A stream that delivers faster than the mix consumes is cut back to this.
constexpr std::size_t kMaxBufferedFrames = kAppAudioRate / 2;
// Packets waiting for the reader; beyond this the oldest is dropped.
constexpr std::size_t kMaxQueuedPackets = 64;
// Time allowed for connecting to the server.
constexpr auto kConnectTimeout = std::chrono::seconds(10);

constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, kAppAudioRate, kAppAudioChannels};

std::optional<std::uint32_t> owner_pid(const pa_proplist* props) {
  const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(text, text + std::strlen(text), pid);
  if (ec != std::errc() || *end != '\0' || pid == 0) return std::nullopt;
  return pid;
}

// A threaded main loop with a connected context.
struct PulseConnection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  ~PulseConnection() { close(); }

  void close() {
    if (loop == nullptr) return;
    pa_threaded_mainloop_stop(loop);
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }

  static void on_state(pa_context*, void* user) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0);
  }

  // Leaves the loop locked on success.
  Result<void> open(const char* name, std::string_view context_phrase) {
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) return fail(std::string(context_phrase) + ": no main loop");
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), name);
    if (context == nullptr) return fail(std::string(context_phrase) + ": no context");
    pa_context_set_state_callback(context, &PulseConnection::on_state, loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(std::string(context_phrase) + ": " + pa_strerror(pa_context_errno(context)));
    }
    pa_threaded_mainloop_lock(loop);
    if (pa_threaded_mainloop_start(loop) < 0) {
      pa_threaded_mainloop_unlock(loop);
      return fail(std::string(context_phrase) + ": main loop did not start");
    }
    const auto deadline = Clock::now() + kConnectTimeout;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state) || Clock::now() > deadline) {
        std::string reason = pa_strerror(pa_context_errno(context));
        pa_threaded_mainloop_unlock(loop);
        return fail(std::string(context_phrase) + ": " + reason);
      }
      pa_threaded_mainloop_wait(loop);
    }
  }

  // Waits, locked, for an operation to finish.
  void await(pa_operation* op) {
    if (op == nullptr) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(op);
  }
};

class PulseAppCapture final : public AppAudioCapture {
 public:
  explicit PulseAppCapture(StreamFilter wanted) : wanted_(std::move(wanted)) {}

  ~PulseAppCapture() override {
    if (conn_.loop != nullptr) {
      pa_threaded_mainloop_lock(conn_.loop);
      if (timer_ != nullptr) {
        pa_threaded_mainloop_get_api(conn_.loop)->time_free(timer_);
        timer_ = nullptr;
      }
      for (auto& [index, tap] : taps_) drop_stream(tap);
      taps_.clear();
      pa_threaded_mainloop_unlock(conn_.loop);
      conn_.close();
    }
    if (ready_fd_ >= 0) ::close(ready_fd_);
  }

  Result<void> open() {
    ready_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ready_fd_ < 0) return fail(system_error_text("capture event", errno));
    if (auto opened = conn_.open("Velsor audio host", "connect audio server"); !opened) {
      return opened;
    }
    // Locked from here.
    pa_context_set_state_callback(conn_.context, &PulseAppCapture::on_context_state, this);
    pa_context_set_subscribe_callback(conn_.context, &PulseAppCapture::on_event, this);
    pa_operation* sub =
        pa_context_subscribe(conn_.context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
    if (sub == nullptr) {
      pa_threaded_mainloop_unlock(conn_.loop);
      return fail("follow audio streams: " +
                  std::string(pa_strerror(pa_context_errno(conn_.context))));
    }
    pa_operation_unref(sub);
    conn_.await(
        pa_context_get_sink_input_info_list(conn_.context, &PulseAppCapture::on_input, this));
    pa_threaded_mainloop_unlock(conn_.loop);
    return {};
  }

  std::uint32_t buffer_frames() const override { return kMaxPacketFrames; }

  Result<void> start() override {
    pa_threaded_mainloop_lock(conn_.loop);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(conn_.context))) {
      pa_threaded_mainloop_unlock(conn_.loop);
      return fail("start process capture: audio server connection lost");
    }
    started_at_ = Clock::now();
    next_mix_ = started_at_ + kMixPeriod;
    emitted_ = 0;
    timer_ = pa_context_rttime_new(conn_.context, pa_rtclock_now() + tick_usec(), &on_tick, this);
    pa_threaded_mainloop_unlock(conn_.loop);
    return {};
  }

  bool deliver_to(PacketConsumer consumer) override {
    pa_threaded_mainloop_lock(conn_.loop);
    consumer_ = std::move(consumer);
    pa_threaded_mainloop_unlock(conn_.loop);
    return true;
  }

  void stop() override {
    pa_threaded_mainloop_lock(conn_.loop);
    if (timer_ != nullptr) {
      pa_threaded_mainloop_get_api(conn_.loop)->time_free(timer_);
      timer_ = nullptr;
    }
    pa_threaded_mainloop_unlock(conn_.loop);
  }

  Result<WaitOutcome> wait(std::chrono::milliseconds bound) override {
    pollfd p{ready_fd_, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(bound.count()));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(system_error_text("capture event wait", errno));
    if (n == 0) return WaitOutcome::timed_out;
    std::uint64_t count = 0;
    if (::read(ready_fd_, &count, sizeof count) < 0 && errno != EAGAIN) {
      return fail(system_error_text("capture event wait", errno));
    }
    return WaitOutcome::ready;
  }

  Result<std::uint32_t> next_packet_frames() override {
    std::lock_guard lock(queue_mutex_);
    if (!failure_.empty()) return fail("next capture packet: " + failure_);
    if (queue_.empty()) return 0u;
    return queue_.front().frames;
  }

  Result<AppAudioPacket> read_packet() override {
    std::lock_guard lock(queue_mutex_);
    if (!failure_.empty()) return fail("read capture packet: " + failure_);
    if (queue_.empty()) return fail("read capture packet: no packet queued");
    const Packet& front = queue_.front();
    return AppAudioPacket{front.samples.data(), front.frames, front.flags};
  }

  Result<void> release_packet(std::uint32_t frames) override {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty() || queue_.front().frames != frames) {
      return fail("release capture packet: no such packet");
    }
    spare_ = std::move(queue_.front().samples);
    queue_.pop_front();
    return {};
  }

 private:
  struct Packet {
    std::vector<float> samples;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
  };

  struct Tap {
    std::uint32_t sink = PA_INVALID_INDEX;
    pa_stream* stream = nullptr;
    std::vector<float> buffered;  // interleaved stereo
    bool mixing = false;          // holds enough to be mixed without tearing
  };

  static pa_usec_t tick_usec() {
    return static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(kMixPeriod).count());
  }

  // Loop thread.
  void fail_capture(std::string why) {
    {
      std::lock_guard lock(queue_mutex_);
      if (failure_.empty()) failure_ = std::move(why);
    }
    signal_ready();
  }

  void signal_ready() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(ready_fd_, &one, sizeof one);
  }

  static void on_context_state(pa_context* context, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      self->fail_capture("audio server connection lost");
    }
    pa_threaded_mainloop_signal(self->conn_.loop, 0);
  }

  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                       void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->remove_tap(index);
      self->decisions_.erase(index);
      return;
    }
    // A stream that is not captured stays so whatever changes about it.
    if (auto known = self->decisions_.find(index);
        known != self->decisions_.end() && !known->second) {
      return;
    }
    pa_operation* op =
        pa_context_get_sink_input_info(context, index, &PulseAppCapture::on_input, self);
    if (op != nullptr) pa_operation_unref(op);
  }

  static void on_input(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    if (eol != 0 || info == nullptr) {
      pa_threaded_mainloop_signal(self->conn_.loop, 0);
      return;
    }
    self->consider(*info);
  }

  void consider(const pa_sink_input_info& info) {
    // The filter reads the process table afresh, so a stream that a new child of the target
    // opens is taken as soon as it appears.
    // A stream's owner never changes, so the filter (which reads the whole process table) is
    // asked once per stream, not on each of the server's frequent change notices.
    auto known = decisions_.find(info.index);
    if (known == decisions_.end()) {
      known = decisions_.emplace(info.index, wanted_(owner_pid(info.proplist))).first;
    }
    const bool wanted = known->second;
    auto it = taps_.find(info.index);
    if (!wanted) {
      if (it != taps_.end()) remove_tap(info.index);
      return;
    }
    if (it != taps_.end() && it->second.sink == info.sink && it->second.stream != nullptr) return;
    if (it != taps_.end()) remove_tap(info.index);  // moved to another sink: follow it
    open_tap(info.index, info.sink);
  }

  void open_tap(std::uint32_t input, std::uint32_t sink) {
    Tap& tap = taps_[input];
    tap.sink = sink;
    struct Lookup {
      PulseAppCapture* self;
      std::uint32_t input;
      std::uint32_t sink;
    };
    auto* lookup = new Lookup{this, input, sink};
    pa_operation* op = pa_context_get_sink_info_by_index(
        conn_.context,
        sink,
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          auto* l = static_cast<Lookup*>(user);
          if (eol != 0) {
            delete l;
            return;
          }
          if (info != nullptr) l->self->connect_tap(l->input, l->sink, info->monitor_source);
        },
        lookup);
    if (op == nullptr) {
      delete lookup;
      taps_.erase(input);
      return;
    }
    pa_operation_unref(op);
  }

  void connect_tap(std::uint32_t input, std::uint32_t sink, std::uint32_t monitor) {
    auto it = taps_.find(input);
    if (it == taps_.end() || it->second.sink != sink || it->second.stream != nullptr) return;
    pa_stream* stream = pa_stream_new(conn_.context, "Velsor application capture", &kSpec, nullptr);
    if (stream == nullptr) {
      taps_.erase(it);
      return;
    }
    pa_stream_set_monitor_stream(stream, input);
    pa_stream_set_read_callback(stream, &PulseAppCapture::on_read, this);
    pa_stream_set_state_callback(stream, &PulseAppCapture::on_stream_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_frame_size(&kSpec) * kFragmentFrames);
    const std::string device = std::to_string(monitor);
    if (pa_stream_connect_record(
            stream,
            device.c_str(),
            &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
      pa_stream_unref(stream);
      taps_.erase(it);
      return;
    }
    it->second.stream = stream;
  }

  static void on_stream_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    // The stream behind it went away or moved: drop the tap, and look at the sink input again.
    for (auto& [input, tap] : self->taps_) {
      if (tap.stream != stream) continue;
      const std::uint32_t index = input;
      self->remove_tap(index);
      if (PA_CONTEXT_IS_GOOD(pa_context_get_state(self->conn_.context))) {
        pa_operation* op = pa_context_get_sink_input_info(
            self->conn_.context, index, &PulseAppCapture::on_input, self);
        if (op != nullptr) pa_operation_unref(op);
      }
      return;
    }
  }

  void drop_stream(Tap& tap) {
    if (tap.stream == nullptr) return;
    pa_stream_set_read_callback(tap.stream, nullptr, nullptr);
    pa_stream_set_state_callback(tap.stream, nullptr, nullptr);
    pa_stream_disconnect(tap.stream);
    pa_stream_unref(tap.stream);
    tap.stream = nullptr;
  }

  void remove_tap(std::uint32_t input) {
    auto it = taps_.find(input);
    if (it == taps_.end()) return;
    drop_stream(it->second);
    taps_.erase(it);
  }

  static void on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    Tap* tap = nullptr;
    for (auto& [input, t] : self->taps_) {
      if (t.stream == stream) tap = &t;
    }
    const void* data = nullptr;
    std::size_t bytes = 0;
    // A peek that finds nothing gives no bytes: that ends the loop without asking for the
    // readable size on every fragment.
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      if (tap != nullptr) {
        const std::size_t samples = bytes / sizeof(float);
        if (data == nullptr) {
          tap->buffered.insert(tap->buffered.end(), samples, 0.0f);  // a hole: silence
        } else {
          const auto* f = static_cast<const float*>(data);
          tap->buffered.insert(tap->buffered.end(), f, f + samples);
        }
        const std::size_t limit = kMaxBufferedFrames * kAppAudioChannels;
        if (tap->buffered.size() > limit) {
          tap->buffered.erase(
              tap->buffered.begin(),
              tap->buffered.begin() + static_cast<std::ptrdiff_t>(tap->buffered.size() - limit));
        }
      }
      pa_stream_drop(stream);
    }
    // While audio flows the mix runs on its arrival; the timer only serves silence.
    if (self->timer_ != nullptr && Clock::now() >= self->next_mix_) self->mix_and_rearm();
  }

  static void on_tick(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
    static_cast<PulseAppCapture*>(user)->mix_and_rearm();
  }

  // Loop thread. Mixes now, and sets the timer a little beyond the next mix, so that a mix
  // started by arriving audio saves the timer's wake-up.
  void mix_and_rearm() {
    mix();
    next_mix_ = Clock::now() + kMixPeriod;
    pa_context_rttime_restart(conn_.context, timer_, pa_rtclock_now() + tick_usec() + slack_usec());
  }

  static pa_usec_t slack_usec() {
    return static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(kMixTimerSlack).count());
  }

  // Loop thread: produces every frame due on the capture's clock since the last turn.
  void mix() {
    const auto elapsed = Clock::now() - started_at_;
    const auto due_total = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kAppAudioRate /
        1'000'000);
    if (due_total <= emitted_) return;
    std::uint64_t due = due_total - emitted_;
    std::uint32_t flags = 0;
    if (due > kMaxPacketFrames) {
      // The loop stalled: skip what cannot be made up and say so.
      emitted_ = due_total - kMaxPacketFrames;
      due = kMaxPacketFrames;
      flags |= kPacketDiscontinuity;
    }
    const auto frames = static_cast<std::uint32_t>(due);
    if (consumer_) {
      // Handed over at once: one buffer serves every packet, as the consumer copies what it
      // keeps before it returns.
      const bool any = mix_into(mix_buffer_, frames);
      if (!any) flags |= kPacketSilent;
      emitted_ += frames;
      consumer_(AppAudioPacket{mix_buffer_.data(), frames, flags});
      return;
    }
    Packet packet;
    packet.samples = std::move(spare_);
    const bool any = mix_into(packet.samples, frames);
    if (!any) flags |= kPacketSilent;
    packet.frames = frames;
    packet.flags = flags;
    emitted_ += frames;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.size() >= kMaxQueuedPackets) {
        queue_.pop_front();
        packet.flags |= kPacketDiscontinuity;
      }
      queue_.push_back(std::move(packet));
    }
    signal_ready();
  }

  // Loop thread: `frames` frames of the mix of every stream that holds enough, into `out`
  // (resized to fit); whether any stream gave audio.
  bool mix_into(std::vector<float>& out, std::uint32_t frames) {
    out.assign(static_cast<std::size_t>(frames) * kAppAudioChannels, 0.0f);
    bool any = false;
    for (auto& [input, tap] : taps_) {
      if (!tap.mixing && tap.buffered.size() >= kPrebufferFrames * kAppAudioChannels) {
        tap.mixing = true;
      }
      if (!tap.mixing) continue;
      const std::size_t take = std::min(tap.buffered.size(), out.size());
      for (std::size_t i = 0; i < take; ++i) out[i] += tap.buffered[i];
      tap.buffered.erase(tap.buffered.begin(),
                         tap.buffered.begin() + static_cast<std::ptrdiff_t>(take));
      if (take < out.size()) tap.mixing = false;  // ran dry: buffer up again
      any = any || take > 0;
    }
    return any;
  }

  StreamFilter wanted_;
  PulseConnection conn_;
  int ready_fd_ = -1;
  // Loop thread (or under the loop's lock).
  std::map<std::uint32_t, Tap> taps_;        // by sink input
  std::map<std::uint32_t, bool> decisions_;  // the filter's answer, by sink input
  pa_time_event* timer_ = nullptr;
  Clock::time_point started_at_;
  Clock::time_point next_mix_;  // arriving audio mixes at once from then on
  std::uint64_t emitted_ = 0;
  PacketConsumer consumer_;        // set: packets go there, not to the queue
  std::vector<float> mix_buffer_;  // the consumer's packet, reused
  // Shared with the reader, under queue_mutex_.
  std::mutex queue_mutex_;
  std::deque<Packet> queue_;
  std::vector<float> spare_;
  std::string failure_;
};

}  // namespace

Result<std::unique_ptr<AppAudioCapture>> open_pulse_app_capture(StreamFilter wanted) {
  auto capture = std::make_unique<PulseAppCapture>(std::move(wanted));
  if (auto opened = capture->open(); !opened) return std::unexpected(opened.error());
  return std::unique_ptr<AppAudioCapture>(std::move(capture));
}

Result<std::vector<std::uint32_t>> list_pulse_audio_owners() {
  PulseConnection conn;
  if (auto opened = conn.open("Velsor audio host", "enumerate audio applications"); !opened) {
    return std::unexpected(opened.error());
  }
  struct Collect {
    pa_threaded_mainloop* loop;
    std::vector<std::uint32_t> pids;
  } collect{conn.loop, {}};
  pa_operation* op = pa_context_get_sink_input_info_list(
      conn.context,
      [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
        auto* c = static_cast<Collect*>(user);
        if (eol == 0 && info != nullptr) {
          if (auto pid = owner_pid(info->proplist)) c->pids.push_back(*pid);
        }
        pa_threaded_mainloop_signal(c->loop, 0);
      },
      &collect);
  if (op == nullptr) {
    std::string reason = pa_strerror(pa_context_errno(conn.context));
    pa_threaded_mainloop_unlock(conn.loop);
    return fail("enumerate audio applications: " + reason);
  }
  conn.await(op);
  pa_threaded_mainloop_unlock(conn.loop);
  return collect.pids;
}

}  // namespace velsor::platform
