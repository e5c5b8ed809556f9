#pragma once
// The sound check of the two cables: each must carry a 440 Hz tone from its render end to its own
// capture end, nothing else may play into either, and the tone must not reach the other cable.
// Runs on the calling thread (a background job) and blocks for a little over 4.8 seconds.
#include <chrono>

#include "velsor/core/result.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/routes.hpp"

namespace velsor::devices {

// The waits of one pass: settle after opening the output, listen for silence, listen for the tone.
struct CableTestWaits {
  std::chrono::milliseconds settle{250};
  std::chrono::milliseconds silence{350};
  std::chrono::milliseconds tone{1800};
};

Result<void> test_cable_pair(const WindowsAudioRoutes& routes,
                             const DeviceContext& context = DeviceContext::process(),
                             const CableTestWaits& waits = {});

}  // namespace velsor::devices
