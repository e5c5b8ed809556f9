#pragma once
// The thread that drives the runtime-loaded RTC media library, as the audio layer sees it. When
// an RTC installation handles the physical devices, outputs are opened through it instead of the
// audio control thread; the handle it gives back owns a stream of that library.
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
};

}  // namespace velsor::audio
