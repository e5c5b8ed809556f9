#pragma once
// What the window shows when a capture of the other side's audio fails: the audio host lost
// the permission to capture the application, reported a capture error, or its stream ended.
// The reader threads post these; each is applied only while the capture it is about is still
// the current one.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "meeting/capture_bridge.hpp"
#include "velsor/audio/capture.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

// One posted failure: the shared counter of the captures, the value it held when the failed
// capture started, and the window.
struct CaptureNoticeRecord {
  audio::SharedCounter generation;
  std::uint64_t expected = 0;
  ui::AppWindowWeak window;
};

// UI thread. Each does nothing when a newer capture replaced the failed one or the window is
// gone.
void show_capture_permission_notice(const CaptureNoticeRecord& record);
void show_capture_failure_notice(const CaptureNoticeRecord& record);
void show_capture_interrupted_notice(const CaptureNoticeRecord& record);

// The window's side of the capture host's failures.
std::shared_ptr<CaptureNotices> window_capture_notices(ui::AppWindowWeak window);

}  // namespace velsor::program
