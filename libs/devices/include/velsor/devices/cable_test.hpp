#pragma once
// The sound check of the two cables: each must carry a 440 Hz tone from its render end to its own
// capture end, nothing else may play into either, and the tone must not reach the other cable.
// Runs on the calling thread (a background job) and blocks for a little over 4.8 seconds, plus the
// time the cables' capture ends take to deliver their first audio (an idle cable's monitor starts
// only after 0.4 to 1.2 s) and, on a loaded machine, to deliver audio they held up and for a late
// output stream to play its tone; a busy cable is reported once its pass has waited the priming
// bound for a quiet stretch.
#include <chrono>
#include <expected>

#include "velsor/core/result.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {

// The waits of one pass: settle after opening the output, listen for silence, listen for the tone;
// and the longest wait for both capture ends to deliver audio, once before the passes, and in
// each pass for a quiet stretch after the first silence.
struct CableTestWaits {
  std::chrono::milliseconds settle{250};
  std::chrono::milliseconds silence{350};
  std::chrono::milliseconds tone{1800};
  std::chrono::milliseconds prime{5000};
};

// Passed, or why not: the cable busy, silent or leaking, or the audio server's own words as the
// notice's reason.
using CableTestResult = std::expected<void, texts::Notice>;

CableTestResult test_cable_pair(const WindowsAudioRoutes& routes,
                                const DeviceContext& context = DeviceContext::process(),
                                const CableTestWaits& waits = {});

}  // namespace velsor::devices
