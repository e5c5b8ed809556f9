#pragma once
// Ends the window's event loop when the process is asked to end (SIGINT, SIGTERM, SIGHUP), so
// that the normal shut-down runs and the process exits with status 0. The signal handler only
// writes one byte to a pipe; the UI thread reads it and quits the application.
#include <QObject>
#include <memory>

class QCoreApplication;
class QSocketNotifier;

namespace velsor::program {

// Main thread, as the run begins, before anything that takes time (loading libraries, reading
// settings): from here on the three signals no longer end the process but wait in the pipe
// until a `ShutdownSignals` reads them, so a request that comes during start-up ends the run
// through the normal shut-down once the window's loop runs. They are unblocked too: a parent
// that started the program with them blocked would otherwise never be heard. A broken pipe no
// longer ends the process either: the write fails instead. Idempotent.
void hold_shutdown_signals();

// Main thread, for a run that has no window to end: gives the three signals, and the broken
// pipe, their default action back; a request held since `hold_shutdown_signals` ends the process
// now as that signal would have.
void release_shutdown_signals();

class ShutdownSignals {
 public:
  // UI thread, once the application exists. While this object lives the three signals quit
  // `application` (also one that came since `hold_shutdown_signals`, once the loop runs);
  // afterwards they keep the handler, which then does nothing.
  explicit ShutdownSignals(QCoreApplication& application);
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // UI thread. Whether an ending request came. One read while a start-up step turned a loop of
  // its own (before the application's loop runs) quit nothing: the caller quits once that loop
  // runs.
  bool requested() const { return *requested_; }

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
  std::shared_ptr<bool> requested_ = std::make_shared<bool>(false);
};

}  // namespace velsor::program
