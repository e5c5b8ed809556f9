// Capture of other applications' audio on a PulseAudio (or pipewire-pulse) server: one monitor
// stream per wanted sink input, recorded as 16-bit mono (the server converts and downmixes as it
// delivers), mixed on the capture's own clock into packets.
//
// The connection runs no thread of its own: its main loop turns only inside the reader's calls
// (the wait for packets above all), so every pulse object and the packet queue belong to the
// reading thread. A capture therefore wakes exactly as often as the server delivers, with no
// hand-over between threads.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/pulse_connection.hpp"
#include "linux/pulse_pcm16.hpp"
#include "velsor/platform/app_audio.hpp"
#include "velsor/platform/processes.hpp"

namespace velsor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Fragment size asked of each monitor stream. Every fragment wakes the server and the reader
// once: 50 ms keeps the capture well under one per cent of a core while adding little to the
// delay of speech that is being translated (a server that runs at a lower latency for another
// stream delivers more often, whatever is asked here).
constexpr std::uint32_t kFragmentFrames = kAppAudioRate / 20;
// How often the mix runs (once per fragment), and the most one packet holds.
constexpr auto kMixPeriod = std::chrono::milliseconds(1000 * kFragmentFrames / kAppAudioRate);
constexpr std::uint32_t kMaxPacketFrames = kAppAudioRate / 5;  // 200 ms
// How much later than due the timer fires: arriving audio usually mixes first.
constexpr auto kMixTimerSlack = std::chrono::milliseconds(25);
// Arriving audio mixes at once when this much has passed since the last turn of the mix. A
// fragment comes a period after the one before, give or take the server's jitter: a fragment
// that came a little early and waited for the timer would cost a wake-up of its own each
// period. Under a server that delivers more often (a busy sink) the mix still runs at most
// twice a period.
constexpr auto kArrivalMixGap = kMixPeriod / 2;
static_assert(kArrivalMixGap < kMixPeriod + kMixTimerSlack);
// A stream joins the mix once it holds this much, and leaves it again when it runs dry, so the
// server's delivery jitter does not tear its audio: one fragment and 30 ms of slack.
constexpr std::size_t kPrebufferFrames = kFragmentFrames + kAppAudioRate * 30 / 1000;
// How far the mix may fall behind the capture's clock while a stream it mixes is late. After the
// server was held up, its backlog arrives a moment later: mixing by the clock alone would cut
// holes into audio that is only late, and shift everything after them. A stream still dry beyond
// this has stopped or stalled, and its part is silence.
constexpr std::uint64_t kLateDeliveryAllowanceFrames = kMaxPacketFrames;
// A turn of the mix this long after the one before means that the host itself was held up (a
// busy machine gave it no time, or it was stopped): the timer brings a turn at least every
// period and its slack while the loop runs.
constexpr auto kHeldUpTurnGap = 2 * kMixPeriod + kMixTimerSlack;
// After such a turn the streams' audio of that time is waiting, unread, in the connection, which
// the loop reads one fragment per turn. For this long a late stream is waited for however far
// behind the clock it seems: the clock ran while nothing was read, so it says nothing of the
// stream.
constexpr auto kHeldUpReadGrace = 2 * kMixPeriod;
// A stream that delivers faster than the mix consumes is cut back to this.
constexpr std::size_t kMaxBufferedFrames = kAppAudioRate / 2;
// How much the mix makes up after a stall, in packets of at most kMaxPacketFrames: what a stream
// keeps. The clock's time beyond it is skipped, and the next packet marked as a discontinuity.
constexpr std::uint64_t kMaxCatchUpFrames = kMaxBufferedFrames;
// Packets waiting for the reader; beyond this the oldest is dropped.
constexpr std::size_t kMaxQueuedPackets = 64;

std::optional<std::uint32_t> owner_pid(const pa_proplist* props) {
  const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(text, text + std::strlen(text), pid);
  if (ec != std::errc() || *end != '\0' || pid == 0) return std::nullopt;
  return pid;
}

class PulseAppCapture final : public AppAudioCapture {
 public:
  PulseAppCapture(StreamFilter wanted, const std::atomic<bool>* stop) : wanted_(std::move(wanted)) {
    conn_.stop_on(stop);
  }

  ~PulseAppCapture() override {
    if (conn_.loop() != nullptr) {
      stop();
      for (auto& [index, tap] : taps_) drop_stream(tap);
      taps_.clear();
    }
    conn_.close();
  }

  Result<void> open() {
    if (auto opened = conn_.open("Velsor audio host"); !opened) {
      return fail("connect audio server: " + opened.error());
    }
    pa_context_set_state_callback(conn_.context(), &PulseAppCapture::on_context_state, this);
    pa_context_set_subscribe_callback(conn_.context(), &PulseAppCapture::on_event, this);
    pa_operation* sub =
        pa_context_subscribe(conn_.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
    if (sub == nullptr) {
      return fail("follow audio streams: " +
                  std::string(pa_strerror(pa_context_errno(conn_.context()))));
    }
    pa_operation_unref(sub);
    return conn_.await(
        pa_context_get_sink_input_info_list(conn_.context(), &PulseAppCapture::on_input, this),
        "list audio streams");
  }

  std::uint32_t buffer_frames() const override { return kMaxPacketFrames; }

  Result<void> start() override {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(conn_.context()))) {
      return fail("start process capture: audio server connection lost");
    }
    started_at_ = Clock::now();
    next_mix_ = started_at_ + kMixPeriod;
    last_mix_ = started_at_;
    read_grace_until_ = started_at_;
    emitted_ = 0;
    pending_flags_ = 0;
    timer_ = pa_context_rttime_new(conn_.context(), pa_rtclock_now() + tick_usec(), &on_tick, this);
    return {};
  }

  void stop() override {
    if (timer_ != nullptr) {
      pa_mainloop_get_api(conn_.loop())->time_free(timer_);
      timer_ = nullptr;
    }
  }

  // Serves the server until the mix has a packet ready or the capture failed: this is where the
  // streams are read, followed and mixed.
  Result<WaitOutcome> wait(std::chrono::milliseconds bound) override {
    const auto ready = [this] { return !queue_.empty() || !failure_.empty(); };
    switch (conn_.run_until(ready, Clock::now() + bound)) {
      case PulseConnection::Turned::done:
        return WaitOutcome::ready;
      case PulseConnection::Turned::timed_out:
      case PulseConnection::Turned::stopped:  // the caller looks at its stop flag next
        return WaitOutcome::timed_out;
      case PulseConnection::Turned::failed:
      case PulseConnection::Turned::lost:
        break;
    }
    return fail("capture event wait: main loop failed");
  }

  // The connection's own state, whichever call met its loss first: a failure the loss caused
  // (a wait cut short, a stream that failed with it) is the server's going too.
  bool server_lost() const override {
    return !PA_CONTEXT_IS_GOOD(pa_context_get_state(conn_.context()));
  }

  Result<std::uint32_t> next_packet_frames() override {
    if (!failure_.empty()) return fail("next capture packet: " + failure_);
    if (queue_.empty()) return 0u;
    return queue_.front().frames;
  }

  Result<AppAudioPacket> read_packet() override {
    if (!failure_.empty()) return fail("read capture packet: " + failure_);
    if (queue_.empty()) return fail("read capture packet: no packet queued");
    const Packet& front = queue_.front();
    return AppAudioPacket{front.samples.data(), front.frames, front.flags};
  }

  Result<void> release_packet(std::uint32_t frames) override {
    if (queue_.empty() || queue_.front().frames != frames) {
      return fail("release capture packet: no such packet");
    }
    spare_ = std::move(queue_.front().samples);
    queue_.pop_front();
    return {};
  }

 private:
  struct Packet {
    std::vector<std::int16_t> samples;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
  };

  // A sink's monitor asked for on behalf of one sink input. The server's answer ends with a last
  // call that drops it; an answer that never comes (the connection lost, the capture closed)
  // cancels the request without any call, so the capture owns what is still asked.
  struct Lookup {
    PulseAppCapture* self;
    std::uint64_t id;
    std::uint32_t input;
    std::uint32_t sink;
  };

  struct Tap {
    std::uint32_t sink = PA_INVALID_INDEX;
    pa_stream* stream = nullptr;
    std::vector<std::int16_t> buffered;  // interleaved, kAppAudioChannels a frame
    bool mixing = false;                 // holds enough to be mixed without tearing
  };

  static pa_usec_t tick_usec() {
    return static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(kMixPeriod).count());
  }

  // The first failure stays; the reader's next call reports it.
  void fail_capture(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
  }

  static void on_context_state(pa_context* context, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      self->fail_capture("audio server connection lost");
    }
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
    if (eol != 0 || info == nullptr) return;
    static_cast<PulseAppCapture*>(user)->consider(*info);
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
    const std::uint64_t id = next_lookup_++;
    Lookup& lookup = lookups_.try_emplace(id, Lookup{this, id, input, sink}).first->second;
    pa_operation* op = pa_context_get_sink_info_by_index(
        conn_.context(),
        sink,
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          auto* l = static_cast<Lookup*>(user);
          if (eol != 0) {
            l->self->lookups_.erase(l->id);
            return;
          }
          if (info != nullptr) l->self->connect_tap(l->input, l->sink, info->monitor_source);
        },
        &lookup);
    if (op == nullptr) {
      lookups_.erase(id);
      taps_.erase(input);
      return;
    }
    pa_operation_unref(op);
  }

  void connect_tap(std::uint32_t input, std::uint32_t sink, std::uint32_t monitor) {
    auto it = taps_.find(input);
    if (it == taps_.end() || it->second.sink != sink || it->second.stream != nullptr) return;
    pa_stream* stream =
        pa_stream_new(conn_.context(), "Velsor application capture", &kPcm16RecordSpec, nullptr);
    if (stream == nullptr) {
      taps_.erase(it);
      return;
    }
    pa_stream_set_monitor_stream(stream, input);
    pa_stream_set_read_callback(stream, &PulseAppCapture::on_read, this);
    pa_stream_set_state_callback(stream, &PulseAppCapture::on_stream_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_frame_size(&kPcm16RecordSpec) * kFragmentFrames);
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
    if (state == PA_STREAM_READY) {
      if (auto as_asked = check_record_spec(*pa_stream_get_sample_spec(stream)); !as_asked) {
        self->fail_capture(as_asked.error());
      }
      return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    // The stream behind it went away or moved: drop the tap, and look at the sink input again.
    for (auto& [input, tap] : self->taps_) {
      if (tap.stream != stream) continue;
      const std::uint32_t index = input;
      self->remove_tap(index);
      if (PA_CONTEXT_IS_GOOD(pa_context_get_state(self->conn_.context()))) {
        pa_operation* op = pa_context_get_sink_input_info(
            self->conn_.context(), index, &PulseAppCapture::on_input, self);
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

  static void on_read(pa_stream* stream, std::size_t readable, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    Tap* tap = nullptr;
    for (auto& [input, t] : self->taps_) {
      if (t.stream == stream) {
        tap = &t;
        break;
      }
    }
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Takes what the server said is readable, and no more: each call into the connection costs a
    // system call of its own (it checks that the process was not forked), so the loop does not
    // peek once more only to find nothing, nor ask for the readable size on every fragment. What
    // arrives meanwhile comes with a call of its own.
    for (std::size_t left = readable;
         left > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0;
         left -= std::min(left, bytes)) {
      if (tap != nullptr) {
        const std::size_t samples = bytes / sizeof(std::int16_t);
        if (data == nullptr) {
          tap->buffered.insert(tap->buffered.end(), samples, 0);  // a hole: silence
        } else {
          const auto* s = static_cast<const std::int16_t*>(data);
          tap->buffered.insert(tap->buffered.end(), s, s + samples);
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

  // Mixes now, and sets the timer a little beyond the next mix, so that a mix
  // started by arriving audio saves the timer's wake-up.
  void mix_and_rearm() {
    mix();
    next_mix_ = Clock::now() + kArrivalMixGap;
    pa_context_rttime_restart(
        conn_.context(), timer_, pa_rtclock_now() + tick_usec() + slack_usec());
  }

  static pa_usec_t slack_usec() {
    return static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(kMixTimerSlack).count());
  }

  // Produces every frame due on the capture's clock since the last turn, in packets of at most
  // kMaxPacketFrames.
  void mix() {
    const auto now = Clock::now();
    if (now - last_mix_ >= kHeldUpTurnGap) read_grace_until_ = now + kHeldUpReadGrace;
    last_mix_ = now;
    const auto elapsed = now - started_at_;
    const auto due_total = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kAppAudioRate /
        1'000'000);
    if (due_total <= emitted_) return;
    if (due_total - emitted_ > kMaxCatchUpFrames) {
      // Held up for longer than a stream keeps: skip what cannot be made up and say so.
      emitted_ = due_total - kMaxCatchUpFrames;
      pending_flags_ |= kPacketDiscontinuity;
    }
    std::uint64_t due = due_total - emitted_;
    join_ready_taps();
    // Only what every mixed stream holds, while the wait for the late one stays short, or while
    // the loop reads what waited for it after it was held up.
    if (const auto held = frames_every_mixed_tap_holds(); held && *held < due) {
      if (due - *held <= kLateDeliveryAllowanceFrames || now < read_grace_until_) due = *held;
    }
    while (due > 0) {
      const auto frames =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(due, kMaxPacketFrames));
      Packet packet;
      packet.samples = std::move(spare_);
      packet.flags = std::exchange(pending_flags_, 0);
      if (!mix_into(packet.samples, frames)) packet.flags |= kPacketSilent;
      packet.frames = frames;
      emitted_ += frames;
      due -= frames;
      if (queue_.size() >= kMaxQueuedPackets) {
        queue_.pop_front();
        packet.flags |= kPacketDiscontinuity;
      }
      queue_.push_back(std::move(packet));
    }
  }

  // `frames` frames of the mix of every stream that holds enough, into `out`
  // (resized to fit); whether any stream gave audio. A stream alone is copied as it is; several
  // are summed and each sum clamped once.
  bool mix_into(std::vector<std::int16_t>& out, std::uint32_t frames) {
    const std::size_t samples = static_cast<std::size_t>(frames) * kAppAudioChannels;
    out.resize(samples);
    const auto mixed = static_cast<std::size_t>(
        std::count_if(taps_.begin(), taps_.end(), [](const auto& t) { return t.second.mixing; }));
    if (mixed > 1) sums_.assign(samples, 0);
    std::size_t filled = mixed > 1 ? samples : 0;  // the rest is silence
    bool any = false;
    for (auto& [input, tap] : taps_) {
      if (!tap.mixing) continue;
      const std::size_t take = std::min(tap.buffered.size(), samples);
      const std::span<const std::int16_t> taken(tap.buffered.data(), take);
      if (mixed > 1) {
        add_to_sums(taken, sums_);
      } else {
        filled = static_cast<std::size_t>(std::copy(taken.begin(), taken.end(), out.begin()) -
                                          out.begin());
      }
      tap.buffered.erase(tap.buffered.begin(),
                         tap.buffered.begin() + static_cast<std::ptrdiff_t>(take));
      if (take < samples) tap.mixing = false;  // ran dry: buffer up again
      any = any || take > 0;
    }
    if (mixed > 1) clamp_sums(sums_, out);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), 0);
    return any;
  }

  // A stream joins the mix once it holds its prebuffer.
  void join_ready_taps() {
    for (auto& [input, tap] : taps_) {
      if (!tap.mixing && tap.buffered.size() >= kPrebufferFrames * kAppAudioChannels) {
        tap.mixing = true;
      }
    }
  }

  // The frames that the most starved mixed stream holds; none while no stream is mixed.
  std::optional<std::uint64_t> frames_every_mixed_tap_holds() const {
    std::optional<std::uint64_t> least;
    for (const auto& [input, tap] : taps_) {
      if (!tap.mixing) continue;
      const std::uint64_t frames = tap.buffered.size() / kAppAudioChannels;
      least = least ? std::min(*least, frames) : frames;
    }
    return least;
  }

  StreamFilter wanted_;
  PulseConnection conn_;
  std::map<std::uint32_t, Tap> taps_;        // by sink input
  std::map<std::uint32_t, bool> decisions_;  // the filter's answer, by sink input
  // The lookups the server has not finished answering, by id; each stays where it is while its
  // request runs, since the request holds its address.
  std::map<std::uint64_t, Lookup> lookups_;
  std::uint64_t next_lookup_ = 0;
  pa_time_event* timer_ = nullptr;
  Clock::time_point started_at_;
  Clock::time_point next_mix_;          // arriving audio mixes at once from then on
  Clock::time_point last_mix_;          // the last turn of the mix
  Clock::time_point read_grace_until_;  // late streams are waited for until then
  std::uint64_t emitted_ = 0;
  std::uint32_t pending_flags_ = 0;  // for the next packet: a skip that no packet has told yet
  std::deque<Packet> queue_;         // mixed packets the reader has not released; at most 64
  std::vector<std::int16_t> spare_;  // a released packet's storage, for the next one
  std::vector<std::int32_t> sums_;   // the running sums of a mix of several streams
  std::string failure_;              // the first failure; empty while the capture is sound
};

}  // namespace

Result<std::unique_ptr<AppAudioCapture>> open_pulse_app_capture(StreamFilter wanted,
                                                                const std::atomic<bool>* stop) {
  auto capture = std::make_unique<PulseAppCapture>(std::move(wanted), stop);
  if (auto opened = capture->open(); !opened) return std::unexpected(opened.error());
  return std::unique_ptr<AppAudioCapture>(std::move(capture));
}

namespace {

// The owners of the streams the server plays now, over `conn`.
Result<std::vector<std::uint32_t>> owners_over(PulseConnection& conn) {
  std::vector<std::uint32_t> pids;
  pa_operation* op = pa_context_get_sink_input_info_list(
      conn.context(),
      [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
        if (eol == 0 && info != nullptr) {
          if (auto pid = owner_pid(info->proplist)) {
            static_cast<std::vector<std::uint32_t>*>(user)->push_back(*pid);
          }
        }
      },
      &pids);
  if (auto listed = conn.await(op, "enumerate audio applications"); !listed) {
    return std::unexpected(listed.error());
  }
  return pids;
}

}  // namespace

Result<std::vector<std::uint32_t>> list_pulse_audio_owners(const std::atomic<bool>* stop) {
  PulseConnection conn;
  conn.stop_on(stop);
  if (auto opened = conn.open("Velsor audio host"); !opened) {
    return fail("enumerate audio applications: " + opened.error());
  }
  return owners_over(conn);
}

Result<void> watch_pulse_audio_owners(const OwnersSeen& seen, const std::atomic<bool>& stop,
                                      int reader_fd) {
  PulseConnection conn;
  conn.stop_on(&stop);
  if (auto opened = conn.open("Velsor audio host"); !opened) {
    return fail("follow audio applications: " + opened.error());
  }
  // Raised by the server's word that a stream came or went, and by the reader going away.
  struct Wake {
    bool streams_changed = false;
    bool reader_gone = false;
  } wake;
  pa_context_set_subscribe_callback(
      conn.context(),
      [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* user) {
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
          static_cast<Wake*>(user)->streams_changed = true;
        }
      },
      &wake);
  if (auto subscribed = conn.await(
          pa_context_subscribe(conn.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr),
          "follow audio applications");
      !subscribed) {
    return subscribed;
  }
  // The reader's end: a pipe whose reader closed it reports an error to its writer, which the
  // loop hears without waking for anything else.
  pa_mainloop_api* api = pa_mainloop_get_api(conn.loop());
  pa_io_event* reader = nullptr;
  if (reader_fd >= 0) {
    reader = api->io_new(
        api,
        reader_fd,
        PA_IO_EVENT_NULL,
        [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t flags, void* user) {
          if ((flags & (PA_IO_EVENT_ERROR | PA_IO_EVENT_HANGUP)) != 0) {
            static_cast<Wake*>(user)->reader_gone = true;
          }
        },
        &wake);
  }
  const auto finish = [&](Result<void> result) {
    if (reader != nullptr) api->io_free(reader);
    pa_context_set_subscribe_callback(conn.context(), nullptr, nullptr);
    return result;
  };
  for (;;) {
    wake.streams_changed = false;
    auto owners = owners_over(conn);
    if (!owners) return finish(std::unexpected(owners.error()));
    if (!seen(*owners)) return finish({});
    for (;;) {
      const auto turned = conn.run_until(
          [&] {
            return wake.streams_changed || wake.reader_gone || stop.load(std::memory_order_acquire);
          },
          PulseConnection::Clock::now() + kOwnersStopCheck);
      if (wake.reader_gone || stop.load(std::memory_order_acquire)) return finish({});
      if (turned == PulseConnection::Turned::done) break;
      if (turned != PulseConnection::Turned::timed_out) {
        return finish(fail("follow audio applications: " + conn.failure_text()));
      }
    }
  }
}

}  // namespace velsor::platform
