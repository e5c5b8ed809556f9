#pragma once
// A device stream as the control thread owns it: one implementation per supported channel count.
#include <cubeb/cubeb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/control_failure.hpp"
#include "velsor/audio/device.hpp"
#include "velsor/audio/monitor_port.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/audio/stream_status.hpp"
#include "velsor/core/env.hpp"
#include "velsor/platform/cubeb_api.hpp"

namespace velsor::audio {

// How long an output has had nothing to play before it rests. Long enough that the pauses of a
// conversation never make it rest; a rest ends at the control thread's next pass (within
// kControlIdleWake), while a playback gathers 100 ms to 1 s before it plays anyway.
inline constexpr std::chrono::seconds kOutputRestAfter{10};

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual ControlResult<void> start() = 0;
  virtual void log_state() const = 0;
  virtual Result<std::uint32_t> output_latency() const = 0;

  // The device it was opened on, for the device-loss check.
  virtual const std::string& device_id() const = 0;
  virtual bool is_output() const = 0;
  virtual bool has_ended() const = 0;
  // The device vanished without the stream library telling: the same transition as its error
  // notice.
  virtual void device_lost() = 0;
  // The control thread, between jobs: an output that has had nothing to play for
  // kOutputRestAfter rests (the stream library stops calling it, and the audio server stops
  // waking for it), and starts again at the first pass that finds something to play. Inputs
  // never rest.
  virtual void rest_while_idle() = 0;
  virtual bool is_resting() const = 0;
  // The control thread: how soon rest_while_idle has something to decide. For a running output,
  // the time until its idle span could reach kOutputRestAfter; for a resting one, none (it starts
  // again at the first pass that finds something to play); nullopt for an input or an ended
  // stream, which never rest.
  virtual std::optional<std::chrono::nanoseconds> rest_due_in() const = 0;
};

// Whether a channel count has its own stream implementation: 1 to 16, 24, 32 and 64.
constexpr bool is_supported_channel_count(std::uint32_t channels) {
  return (channels >= 1 && channels <= 16) || channels == 24 || channels == 32 || channels == 64;
}

// Latency asked of the stream library: max(minimum or 20 ms, 10 ms), within 1..96000 frames.
std::uint32_t stream_latency_frames(std::optional<std::uint32_t> min_latency, std::uint32_t rate);
// What libcubeb is asked for on a given backend once the latency above is chosen. Its PulseAudio
// backends cut a stream into fragments of a quarter of the latency they are given, so 25 ms would
// wake the audio thread every 6.25 ms for each stream; they are asked for four times the latency,
// so that one callback carries the chosen latency. Other backends get it unchanged.
std::uint32_t backend_latency_frames(std::uint32_t latency, std::string_view backend);

struct StreamParts {
  std::shared_ptr<StreamStatus> status;
  std::optional<CaptureSink> sink;
  std::optional<CaptureWorker> worker;
  std::shared_ptr<Playback> playback;
  std::shared_ptr<OutputMonitor> monitor;
};

// Builds (not starts) a stream on `device`, whose channel count must be supported.
ControlResult<std::unique_ptr<AudioStream>> create_cubeb_stream(const platform::CubebApi& api,
                                                                cubeb* context, cubeb_devid devid,
                                                                const AudioDevice& device,
                                                                StreamParts parts, const Env& env);

}  // namespace velsor::audio
