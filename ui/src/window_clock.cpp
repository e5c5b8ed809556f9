/*
 * Tells whether a moment read earlier from now_ms lies within the desktop's double-click interval,
 * on a steady clock that changes to the system time do not move.
 */
#include "velsor/ui/window_clock.hpp"

#include <QGuiApplication>
#include <QStyleHints>
#include <chrono>

#include "velsor/ui/press_guard.hpp"

namespace velsor::ui {

double WindowClock::now_ms() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return double(std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

bool WindowClock::within_double_click(double at) {
  const double interval = qGuiApp ? qGuiApp->styleHints()->mouseDoubleClickInterval()
                                  : double(kFallbackDoubleClickInterval.count());
  // With an interval of 400, 399 ms counts and 400 does not; a time still ahead is refused.
  const double since = now_ms() - at;
  return since >= 0 && since < interval;
}

}  // namespace velsor::ui
