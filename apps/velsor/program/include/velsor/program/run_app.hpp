#pragma once
// The body of the desktop program: start-up, the window's event loop and shut-down.

#include <functional>

namespace velsor::ui {
class AppWindow;
}

namespace velsor::program {

// What a caller may observe of a run (tests read the window's first state through it).
struct RunHooks {
  // UI thread, once, from the event loop right after the window is first shown.
  std::function<void(ui::AppWindow&)> window_shown;
};

// The main thread, once per process; it becomes the UI thread. Returns the process's exit
// status: 1 when the RTC installation file is invalid, 0 otherwise (also when the window was
// closed or the process was asked to end by SIGINT, SIGTERM or SIGHUP).
int run_app(int argc, char** argv, RunHooks hooks = {});

}  // namespace velsor::program
