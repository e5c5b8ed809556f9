#pragma once
// Notices that the audio server's set of devices changed. The stream library does not report a
// device that vanishes under a running stream, so the audio control thread re-checks its streams'
// devices whenever this watch fires.
#include <functional>
#include <memory>

#include "velsor/core/result.hpp"

namespace velsor::platform {

class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
  // Whether the watch still hears the server; while it does not, its owner must look for
  // itself. Any thread.
  virtual bool connected() const { return true; }
};

// `on_change` runs on the watch's own thread whenever a playback or capture device appears or
// disappears or is renamed (its description changes, its id kept), and once when the
// connection to the server is lost; a change of a device's volume, mute or state alone does not
// run it. It must not block. Dropping
// the watch stops it; no call runs after the destructor returns.
using DeviceWatchStarter =
    std::function<Result<std::unique_ptr<DeviceWatch>>(std::function<void()> on_change)>;

// A watch on the audio server named by the environment (PULSE_SERVER), as the stream library
// connects to it. Returns once the server has taken the subscription and told the devices and
// defaults as they are, so that a change right after it is told; the calling thread waits for
// that (within the server's answer bound), never the watch's own.
Result<std::unique_ptr<DeviceWatch>> start_pulse_device_watch(std::function<void()> on_change);

}  // namespace velsor::platform
