#pragma once
// The window's clock for how long ago something happened in it: the second press of a quick
// double press, the last step of the carets. It reads the steady clock, which no setting of the
// date or time moves (a time sync, a laptop whose clock is corrected on resume): a press an
// hour after another by the wall clock may have come a tenth of a second after it. Its readings
// are milliseconds since the machine started, so a moment never recorded (0) lies further back
// than any interval the window measures.

#include <QObject>

namespace velsor::ui {

class WindowClock : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The clock's reading, in whole milliseconds. Any thread.
  static double now_ms();
  // Whether less than the platform's double-click interval has passed since `at`, a reading of
  // this clock: a press then and a press now are one. A moment that lies ahead was never read
  // from this clock and holds nothing. UI thread (the interval is the application's setting).
  static bool within_double_click(double at);

  // For the window's markup. UI thread.
  Q_INVOKABLE double now() const { return now_ms(); }
  Q_INVOKABLE bool just_now(double at) const { return within_double_click(at); }
};

}  // namespace velsor::ui
