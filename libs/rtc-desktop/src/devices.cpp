// The library's own audio devices: selection, the SDK output and input streams, recording and
// playout switching, and the playout callback.
#include <cmath>
#include <cstring>

#include "owner_state.hpp"

namespace velsor::rtc {
namespace {

using Refusal = audio::RtcRefusal::Kind;

constexpr std::uint32_t kSdkRate = 48000;
constexpr std::uint16_t kPlayoutChannels = 2;
constexpr std::uint16_t kRecordingChannels = 1;
constexpr std::size_t kRecordingSlots = 32;

// What the owner thread hands back for an opened stream. The status is shared with the renderer or
// input attachment that stays in the owner's state.
struct OpenedStream {
  audio::AudioDevice device;
  std::shared_ptr<audio::StreamStatus> status;
};

// Closes the stream on the owner thread when the handle goes, then lets its capture worker (an
// input's) stop.
class SdkStreamCloser final : public audio::ForeignStream {
 public:
  SdkStreamCloser(std::shared_ptr<RtcOwner> owner, bool venue, bool input,
                  std::optional<audio::CaptureWorker> worker)
      : worker_(std::move(worker)), owner_(std::move(owner)), venue_(venue), input_(input) {}
  // The body runs before the members are destroyed, so the close request is made while the worker
  // still exists. A destructor has no way to return the result, so it is dropped.
  ~SdkStreamCloser() override { (void)owner_->close_stream(venue_, input_); }

 private:
  // Declared first and therefore destroyed last, after owner_ has been released.
  std::optional<audio::CaptureWorker> worker_;
  std::shared_ptr<RtcOwner> owner_;
  bool venue_;
  bool input_;
};

// An SDK stream handle of `kind` for what the owner thread opened.
audio::AudioStreamHandle device_stream(std::shared_ptr<RtcOwner> owner, RtcDeviceKind kind,
                                       OpenedStream opened, bool venue,
                                       std::optional<audio::CaptureWorker> worker) {
  const bool input = kind == RtcDeviceKind::recording;
  std::shared_ptr<audio::CaptureStats> capture;
  // Fetched up front, since the worker itself is moved into the closer within the call below.
  if (worker) capture = worker->stats();
  return audio::AudioStreamHandle(std::move(opened.device),
                                  std::move(opened.status),
                                  0,
                                  std::unique_ptr<audio::ForeignStream>(new SdkStreamCloser(
                                      std::move(owner), venue, input, std::move(worker))),
                                  kSdkRate,
                                  input ? kRecordingChannels : kPlayoutChannels,
                                  std::move(capture));
}

// Scales to a symmetric range: 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383.5, rounded
// to 16384. NaN and the infinities become silence, because clamp would let NaN through to lround,
// whose result is then unspecified.
std::int16_t to_pcm16(float sample) {
  if (!std::isfinite(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  const long rounded = std::lround(clamped * 32767.0f);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp<long>(rounded, -32768, 32767));
}

}  // namespace

// Fills one block of interleaved stereo and returns the frames really played, 0 for a silent block
// or -1 for bad arguments. It must not wait, so it only tries the renderer's lock.
extern "C" std::int32_t rtc_playout_callback(void* context, std::int16_t* out,
                                             std::uint32_t frames) {
  if (context == nullptr || out == nullptr || frames != kRtcBlockFrames) return -1;
  // Zeroed before the lock is tried, so each early return of 0 below leaves a block of silence and
  // not stale memory.
  std::memset(out, 0, kRtcBlockSamples * sizeof(std::int16_t));
  auto* slot = static_cast<PlayoutSlot*>(context);
  auto renderer = slot->renderer.try_lock();
  // Three cases give silence: the lock is held elsewhere, for example while the owner thread swaps
  // the renderer, the lock is poisoned, or no output is attached.
  if (!renderer || renderer->was_poisoned() || !**renderer) return 0;
  audio::OutputRenderer& r = ***renderer;
  std::array<float, kRtcBlockSamples> buffer{};
  // The renderer counts what it plays; the lock keeps other callbacks out meanwhile.
  const std::uint64_t before = r.status()->played_frames.load(std::memory_order_relaxed);
  r.on_data<kPlayoutChannels>(buffer.data(), kRtcBlockFrames);
  // The counter runs on across callbacks, so the difference is this block's share: 9600 before and
  // 9900 after means 300 frames. The return value is capped at the block size.
  const std::uint64_t played = r.status()->played_frames.load(std::memory_order_relaxed) - before;
  for (std::size_t i = 0; i < kRtcBlockSamples; ++i) out[i] = to_pcm16(buffer[i]);
  return static_cast<std::int32_t>(std::min<std::uint64_t>(played, kRtcBlockFrames));
}

// Derives both switches from what is attached: recording from state.input, playout from the
// renderer slot. Code that attaches or detaches a stream therefore changes the state first and
// calls this afterwards.
audio::RtcOwnerResult<void> apply_device_io(RtcOwnerState& state) {
  bool play = false;
  {
    // Held only to look at the pointer and released before the library call, so a playout callback
    // arriving during the switch can still take the lock.
    auto renderer = state.playout->renderer.lock();
    if (renderer.was_poisoned()) return audio::rtc_refused(Refusal::render_state);
    play = *renderer != nullptr;
  }
  const std::int32_t r = state.bridge.io(state.input.has_value(), play);
  if (r != 0) return audio::rtc_refused(Refusal::device_switch_failed, r);
  return {};
}

// Finds the one device that matches the selector and makes it the library's current one. On
// success recording and playout are both left off, so the caller must follow with apply_device_io,
// which also brings back a stream that was already running.
audio::RtcOwnerResult<audio::AudioDevice> select_sdk_device(RtcOwnerState& state,
                                                            RtcDeviceKind kind,
                                                            const audio::DeviceSelector& selector) {
  auto list = state.bridge.devices(kind);
  if (!list) {
    // The words name the step of the listing that failed ("RTC_DEVICE_TEXT") and the loader's
    // reason, if any.
    std::string step = list.error().code;
    if (!list.error().reason.empty()) step += ": " + list.error().reason;
    return audio::rtc_refused(Refusal::device_list_failed, list.error().native, std::move(step));
  }
  const RtcDevice* chosen = nullptr;
  std::size_t matches = 0;
  for (const RtcDevice& device : *list) {
    const std::string& text =
        selector.kind == audio::DeviceSelector::Kind::id ? device.id : device.name;
    // The comparison is exact, and matches are counted because names can repeat: two devices with
    // the same name are refused just like none, since either choice would be a guess.
    if (text == selector.text) {
      chosen = &device;
      ++matches;
    }
  }
  if (matches != 1) return audio::rtc_refused(Refusal::device_missing);
  // Both directions are stopped before the selection. The refusals above come earlier, so an
  // unknown device does not interrupt running streams.
  if (const std::int32_t r = state.bridge.io(false, false); r != 0) {
    return audio::rtc_refused(Refusal::device_switch_failed, r);
  }
  // A failure here comes with both directions already switched off, so the owner is failed and not
  // just the request.
  if (const std::int32_t r = state.bridge.select(kind, chosen->index); r != 0) {
    fail_owner(state);
    return audio::rtc_refused(Refusal::device_select_failed, r);
  }
  // The label is the device id even when the selector matched by name.
  const bool playout = kind == RtcDeviceKind::playout;
  (playout ? state.playout_label : state.recording_label) = chosen->id;
  return audio::AudioDevice{chosen->id,
                            chosen->name,
                            kSdkRate,
                            playout ? kPlayoutChannels : kRecordingChannels,
                            playout,
                            false};
}

audio::RtcOwnerResult<audio::AudioStreamHandle> RtcOwner::open_meeting_output(
    const audio::DeviceSelector& selector, std::shared_ptr<audio::Playback> playback,
    std::shared_ptr<audio::OutputMonitor> monitor) {
  // The final argument marks the stream as the meeting's; it decides when opening is allowed and
  // which state a later close touches.
  return open_output_with(selector, std::move(playback), std::move(monitor), false);
}

audio::RtcOwnerResult<audio::AudioStreamHandle> RtcOwner::open_venue_output(
    const audio::DeviceSelector& selector, std::shared_ptr<audio::Playback> playback) {
  // A venue output has no monitor, so it is opened without a mix.
  return open_output_with(selector, std::move(playback), nullptr, true);
}

audio::RtcOwnerResult<audio::AudioStreamHandle> RtcOwner::open_output(
    const audio::DeviceSelector& selector, std::shared_ptr<audio::Playback> playback,
    std::shared_ptr<audio::OutputMonitor> monitor) {
  return open_meeting_output(selector, std::move(playback), std::move(monitor));
}

audio::RtcOwnerResult<audio::AudioStreamHandle> RtcOwner::open_output_with(
    const audio::DeviceSelector& selector, std::shared_ptr<audio::Playback> playback,
    std::shared_ptr<audio::OutputMonitor> monitor, bool venue) {
  // The whole opening runs as one request on the owner thread, which owns the bridge and the
  // state; only the finished device and status come back to build the handle.
  auto opened = call_owner<OpenedStream>(
      *this,
      [selector, playback = std::move(playback), monitor = std::move(monitor), venue](
          RtcOwnerState& s) -> audio::RtcOwnerResult<OpenedStream> {
        // A saved state means a venue holds the devices. A meeting stream needs it absent and a
        // venue stream needs it present, so saved with venue == false is refused, and so is
        // nothing saved with venue == true.
        if (s.saved.has_value() != venue) return audio::rtc_refused(Refusal::device_owner_busy);
        {
          // Looked at before the device selection, which would switch off the output that is
          // already playing.
          auto slot = s.playout->renderer.lock();
          if (slot.was_poisoned()) return audio::rtc_refused(Refusal::render_state);
          if (*slot) return audio::rtc_refused(Refusal::output_already_open);
        }
        auto device = select_sdk_device(s, RtcDeviceKind::playout, selector);
        if (!device) return std::unexpected(device.error());
        // The formats are set before the renderer enters the slot, because a callback may use it
        // as soon as it is there.
        playback->set_format(kSdkRate, kPlayoutChannels);
        std::unique_ptr<audio::OutputMix> mix;
        if (monitor) {
          monitor->configure_output(kSdkRate, kPlayoutChannels);
          mix = monitor->new_mix(kSdkRate, kPlayoutChannels);
        }
        auto status = audio::StreamStatus::create();
        auto renderer = audio::OutputRenderer::for_rtc(std::move(mix), playback, status, monitor);
        {
          auto slot = s.playout->renderer.lock();
          if (slot.was_poisoned()) return audio::rtc_refused(Refusal::render_state);
          // Must come before apply_device_io, which turns playout on only when the slot holds a
          // renderer.
          std::swap(*slot, renderer);
        }
        renderer.reset();  // an earlier renderer, outside the lock
        s.playout_monitor = monitor;
        if (auto io = apply_device_io(s); !io) {
          fail_owner(s);
          return std::unexpected(std::move(io.error()));
        }
        // Reported ready only after the library accepted the switch; a failed opening returns
        // before this line.
        if (monitor) monitor->set_output_ready(true);
        status->mark_started(true);
        return OpenedStream{std::move(*device), std::move(status)};
      });
  if (!opened) return std::unexpected(opened.error());
  return device_stream(
      shared_from_this(), RtcDeviceKind::playout, std::move(*opened), venue, std::nullopt);
}

audio::RtcOwnerResult<audio::AudioStreamHandle> RtcOwner::open_input(
    const audio::DeviceSelector& selector, audio::ChunkOutput output, bool venue) {
  // The worker travels back with the stream so that the handle's closer owns it, while the other
  // half of the pipeline stays with the owner as s.input.
  struct OpenedInput {
    OpenedStream stream;
    audio::CaptureWorker worker;
  };
  // The lambda is mutable because it moves output into the capture worker, so it can do its work
  // only once.
  auto opened = call_owner<OpenedInput>(
      *this,
      [selector, output = std::move(output), venue](
          RtcOwnerState& s) mutable -> audio::RtcOwnerResult<OpenedInput> {
        if (s.saved.has_value() != venue) return audio::rtc_refused(Refusal::device_owner_busy);
        if (s.input) return audio::rtc_refused(Refusal::input_already_open);
        // Made only once the owner takes the request: a refused one starts no capture worker.
        auto pipeline = audio::start_capture_worker(
            kRecordingChannels, kSdkRate, kRecordingSlots, std::move(output));
        if (!pipeline) {
          return audio::rtc_refused(
              Refusal::capture_not_started, std::nullopt, std::move(pipeline.error()));
        }
        auto device = select_sdk_device(s, RtcDeviceKind::recording, selector);
        // Returning here also destroys the pipeline, worker included, since nothing has been moved
        // out of it yet.
        if (!device) return std::unexpected(device.error());
        auto status = audio::StreamStatus::create();
        // Attached before the switch, because apply_device_io turns recording on only when s.input
        // is set.
        s.input = InputAttachment{std::move(pipeline->first), status};
        if (auto io = apply_device_io(s); !io) {
          // The input goes again and the library is switched back to what stays attached, so
          // the next request can try again and the owner's other streams go on; only a
          // library that cannot be switched at all fails the owner.
          s.input.reset();
          if (auto back = apply_device_io(s); !back) fail_owner(s);
          return std::unexpected(std::move(io.error()));
        }
        status->mark_started(true);
        return OpenedInput{OpenedStream{std::move(*device), std::move(status)},
                           std::move(pipeline->second)};
      });
  if (!opened) return std::unexpected(opened.error());
  return device_stream(shared_from_this(),
                       RtcDeviceKind::recording,
                       std::move(opened->stream),
                       venue,
                       std::move(opened->worker));
}

// Reached from the stream handle's closer. With a meeting state parked, a meeting close edits only
// that state and leaves the library's switches alone, as they serve the venue then; other closes
// act on the live attachments.
Result<void> RtcOwner::close_stream(bool venue, bool input) {
  return call_owner<void>(*this, [venue, input](RtcOwnerState& s) -> Result<void> {
    if (!venue && s.saved) {
      // The meeting's stream is parked while a venue holds the devices: drop the parked part.
      if (input) {
        s.saved->input.reset();
      } else {
        s.saved->renderer.reset();
        s.saved->monitor.reset();
      }
      return {};
    }
    if (input) {
      s.input.reset();
    } else {
      // Declared outside the locked block so that the renderer is destroyed after the lock is
      // released. Destroying it inside would make callbacks miss the lock for longer and play
      // silence.
      std::unique_ptr<audio::OutputRenderer> taken;
      {
        auto slot = s.playout->renderer.lock();
        if (slot.was_poisoned()) return fail("RTC_RENDER_STATE");
        // Moving out leaves the slot null, so the next callback plays silence and apply_device_io
        // sees no output.
        taken = std::move(*slot);
      }
      s.playout_monitor.reset();
    }
    // Switches the library to what is left: closing the output while an input stays gives io(true,
    // false), and closing the last stream gives io(false, false).
    if (auto io = apply_device_io(s); !io) {
      fail_owner(s);
      return fail(io.error().text());
    }
    return {};
  });
}

}  // namespace velsor::rtc
