#pragma once
// The end of a Qt application that showed windows. The QML animation clock stops its thread's
// animation timer through a queued call once the last animation of an ended window is gone, and
// that timer stops the thread's unified timer through another. Qt keeps the unified timer per
// thread past the application, while the application's end deletes the QML clock: unless both
// queued calls are delivered first, the unified timer keeps a deleted clock, and the next
// application of the thread (a second program run, the next window test) calls it at its first
// animation frame.

namespace velsor::program {

// UI thread, after the windows, their components and their QML engines are gone and before the
// application ends: delivers what their ending posted (queued calls, deferred deletions), and
// what that posted in turn.
void deliver_what_ended_windows_posted();

// UI thread. Declared right after the application it guards, so that it ends after everything
// declared later (the windows and engines) and before the application: its end delivers what
// they posted as they ended.
class EndsAfterWhatWindowsPosted {
 public:
  EndsAfterWhatWindowsPosted() = default;
  ~EndsAfterWhatWindowsPosted() { deliver_what_ended_windows_posted(); }
  EndsAfterWhatWindowsPosted(const EndsAfterWhatWindowsPosted&) = delete;
  EndsAfterWhatWindowsPosted& operator=(const EndsAfterWhatWindowsPosted&) = delete;
};

}  // namespace velsor::program
