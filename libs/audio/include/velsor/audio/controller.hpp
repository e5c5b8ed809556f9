#pragma once
// The audio control thread: every stream-library call outside the audio callbacks runs on one
// "velsor-audio-control" thread per controller. Other threads send it jobs and block on the
// one-slot answer, at most 8 s: the stream library waits without a limit for a server that does
// not answer, and no caller may wait with it. Once one job went unanswered that long, every call
// fails at once (ControlFailure::Kind::not_answering) until the thread finishes a job again.
// Every operation fails with a ControlFailure: its kind, and the lower layer's words.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/control_failure.hpp"
#include "velsor/audio/device.hpp"
#include "velsor/audio/monitor_port.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/audio/stream_status.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/result.hpp"
#include "velsor/platform/com.hpp"
#include "velsor/platform/cubeb_api.hpp"
#include "velsor/platform/device_watch.hpp"

namespace velsor::audio {

class AudioStreamHandle;

// The facilities the control thread runs on; tests replace them with fakes.
struct AudioBackend {
  const platform::CubebApi* cubeb = &platform::system_cubeb();
  // The stream library's back end the controller asks for, and the only one it takes.
  const char* backend_name = kCubebBackendName;
  const platform::ComApi* com = &platform::system_com();
  platform::DeviceWatchStarter start_watch = &platform::start_pulse_device_watch;
  const Env* env = &system_env();
  // The clock the control thread's waits between attempts to reach the server are counted on.
  const Clock* clock = &system_clock();
};

// A shared handle of one control thread. When the last copy goes, the thread is stopped and
// joined: that returns only after every stream of the controller has been destroyed, unless the
// thread is still inside the stream library 2 s later, when it is let go (and logged).
class AudioController {
 public:
  static ControlResult<AudioController> spawn();
  // Waits at most 8 s for the thread to start. A thread still starting then (the stream
  // library waits for a server that does not answer) is returned as the controller: its requests
  // fail at once as not_answering until it has started. A context the stream library could not
  // make is server_unreachable.
  static ControlResult<AudioController> spawn_with(AudioBackend backend);
  // Any thread. Whether a thread returned still starting has since ended without starting; such
  // a controller never answers and is replaced by a new start.
  bool failed_to_start() const;

  // Each operation: any thread but the control thread. Enabled devices of one direction, in the
  // stream library's order.
  ControlResult<std::vector<AudioDevice>> enumerate_devices(bool is_output) const;
  // A device the selection does not find is device_missing, one found twice device_ambiguous,
  // one that does not open or start, or runs in a format no stream takes, device_refused.
  ControlResult<AudioStreamHandle> open_stream(DeviceSelector selector, bool is_output,
                                               std::optional<ChunkOutput> chunk_callback,
                                               std::shared_ptr<Playback> playback,
                                               std::shared_ptr<OutputMonitor> monitor) const;
  ControlResult<AudioStreamHandle> open_output(DeviceSelector selector,
                                               std::shared_ptr<Playback> playback) const;
  ControlResult<AudioStreamHandle> open_output_monitored(
      DeviceSelector selector, std::shared_ptr<Playback> playback,
      std::shared_ptr<OutputMonitor> monitor) const;
  ControlResult<AudioStreamHandle> open_input(DeviceSelector selector,
                                              ChunkOutput chunk_callback) const;
  // The same, with the input's chunks handed over on the thread that drains `feed` instead of
  // the controller's capture thread.
  ControlResult<AudioStreamHandle> open_input(DeviceSelector selector, ChunkOutput chunk_callback,
                                              std::shared_ptr<CaptureFeed> feed) const;

  struct Inner;

 private:
  ControlResult<AudioStreamHandle> open_with(DeviceSelector selector, bool is_output,
                                             std::optional<ChunkOutput> chunk_callback,
                                             std::shared_ptr<Playback> playback,
                                             std::shared_ptr<OutputMonitor> monitor,
                                             std::shared_ptr<CaptureFeed> feed) const;
  friend class AudioStreamHandle;
  friend Result<std::uint32_t> output_latency(const AudioStreamHandle& handle);
  explicit AudioController(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// A stream of another back end (the RTC media library), owned through the handle and
// destroyed when the handle is closed.
class ForeignStream {
 public:
  virtual ~ForeignStream() = default;
};

// The caller's ownership of one open stream; destroying it closes the stream (and blocks until
// the control thread has destroyed it).
class AudioStreamHandle {
 public:
  using Backend = std::variant<std::monostate, AudioController, std::unique_ptr<ForeignStream>>;

  AudioStreamHandle(AudioDevice device, std::shared_ptr<StreamStatus> status,
                    std::uint64_t stream_id, Backend backend, std::uint32_t rate,
                    std::uint16_t channels, std::shared_ptr<CaptureStats> capture)
      : device(std::move(device)),
        status(std::move(status)),
        stream_id(stream_id),
        backend(std::move(backend)),
        rate(rate),
        channels(channels),
        capture(std::move(capture)) {}
  AudioStreamHandle(AudioStreamHandle&& other) noexcept;
  AudioStreamHandle& operator=(AudioStreamHandle&& other) noexcept;
  AudioStreamHandle(const AudioStreamHandle&) = delete;
  AudioStreamHandle& operator=(const AudioStreamHandle&) = delete;
  ~AudioStreamHandle();

  bool has_ended() const { return status->has_ended(); }

  AudioDevice device;  // default_rate is the rate the stream runs at
  std::shared_ptr<StreamStatus> status;
  std::uint64_t stream_id = 0;
  Backend backend;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::shared_ptr<CaptureStats> capture;  // input streams with a chunk callback

 private:
  void close();
};

// Output latency of the stream in frames; "native output latency unavailable" for a handle that
// no controller serves.
Result<std::uint32_t> output_latency(const AudioStreamHandle& handle);

}  // namespace velsor::audio
