#pragma once
// Ends the window's event loop when the process is asked to end (SIGINT, SIGTERM, SIGHUP), so
// that the normal shut-down runs and the process exits with status 0. The signal handler only
// writes one byte to a pipe; the UI thread reads it and quits the application.
#include <QObject>
#include <memory>

class QCoreApplication;
class QSocketNotifier;

namespace velsor::program {

class ShutdownSignals {
 public:
  // UI thread, once the application exists. While this object lives the three signals quit
  // `application`; afterwards they keep the handler, which then does nothing.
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
