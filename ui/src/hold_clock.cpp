#include "velsor/ui/hold_clock.hpp"

namespace velsor::ui {

SteadyHoldClock::SteadyHoldClock(QObject* parent) : HoldClock(parent) {
  timer_.setSingleShot(true);
  // A precise timer never runs out before the interval is over.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &HoldClock::ran_out);
}

std::chrono::milliseconds SteadyHoldClock::now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyHoldClock::start(std::chrono::milliseconds after) {
  timer_.start(after);
}

void SteadyHoldClock::stop() {
  timer_.stop();
}

}  // namespace velsor::ui
