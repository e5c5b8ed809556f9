#pragma once
// What the keyboard's hold after a press is timed on: a reading of the time, to tell how long
// ago the press came, and a countdown that says when the hold is over. The window runs on the
// steady clock; a test drives a clock of its own, so that how busy the machine is never decides
// where a run of presses lands. UI thread only.

#include <QObject>
#include <QTimer>
#include <chrono>

namespace velsor::ui {

class HoldClock : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The clock's reading.
  virtual std::chrono::milliseconds now() const = 0;
  // Starts the countdown, or starts it again: `ran_out` comes once `after` has passed on this
  // clock, unless it is started again or stopped before.
  virtual void start(std::chrono::milliseconds after) = 0;
  virtual void stop() = 0;

 Q_SIGNALS:
  void ran_out();
};

// The steady clock, which no setting of the date or time moves.
class SteadyHoldClock : public HoldClock {
 public:
  explicit SteadyHoldClock(QObject* parent = nullptr);

  std::chrono::milliseconds now() const override;
  void start(std::chrono::milliseconds after) override;
  void stop() override;

 private:
  QTimer timer_;
};

}  // namespace velsor::ui
