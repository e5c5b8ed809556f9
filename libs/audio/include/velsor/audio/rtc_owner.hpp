#pragma once
// The thread that drives the runtime-loaded RTC media library, as the audio layer sees it. When
// an RTC installation handles the physical devices, outputs and the microphone are opened through
// it instead of the audio control thread; the handle it gives back owns a stream of that library.
#include <memory>

#include "velsor/audio/controller.hpp"
#include "velsor/audio/monitor_port.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/result.hpp"

namespace velsor::audio {

class RtcOwner {
 public:
  virtual ~RtcOwner() = default;

  // Another reference to this owner while its thread runs; once it has stopped, a newly started
  // owner for the same installation, or that start's error text.
  virtual Result<std::shared_ptr<RtcOwner>> renewed() = 0;

  // Opens the output `selector` names at 48000 Hz stereo: sets the playback to that format,
  // configures the monitor (when given) and installs an RTC-form OutputRenderer in the owner's
  // renderer slot. Destroying the returned handle releases that renderer. Errors:
  // "RTC_OWNER_CLOSED", "RTC_OWNER_FAILED", "RTC_RENDER_STATE" or the library's own code.
  virtual Result<AudioStreamHandle> open_output(const DeviceSelector& selector,
                                                std::shared_ptr<Playback> playback,
                                                std::shared_ptr<OutputMonitor> monitor) = 0;

  // The input request: on the owner thread, starts a capture worker (1 channel, 48000 Hz, 32
  // slots) feeding `output` with the library's recorded frames, selects the recording device
  // `selector` names and switches recording on. `sdk_mode` must equal the owner's device mode
  // (false for the meeting's microphone). Any thread; blocks until the owner has answered.
  // Destroying the handle closes the input and stops its worker. Errors: "RTC_OWNER_CLOSED",
  // "RTC_OWNER_FAILED", "RTC_DEVICE_OWNER_BUSY", "RTC_INPUT_ALREADY_OPEN", or the text of the
  // worker start, device selection or device switching that failed.
  virtual Result<AudioStreamHandle> open_input(const DeviceSelector& selector, ChunkOutput output,
                                               bool sdk_mode) = 0;
};

}  // namespace velsor::audio
