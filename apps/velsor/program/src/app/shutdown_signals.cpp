#include "app/shutdown_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>

#include "velsor/core/log.hpp"

namespace velsor::program {

namespace {

// The pipe's write end, used by the handler; -1 while no watcher exists. The pipe is made once
// and never closed: a late signal must never write into a reused descriptor.
std::atomic<int> g_write_end{-1};
int g_read_end = -1;

void on_signal(int) {
  const int fd = g_write_end.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const char byte = 1;
  // Async-signal-safe; a full pipe already holds a pending request.
  [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
}

}  // namespace

ShutdownSignals::ShutdownSignals(QCoreApplication& application) {
  if (g_read_end < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      log::err("VELSOR_SIGNALS pipe failed");
      return;
    }
    g_read_end = fds[0];
    g_write_end.store(fds[1]);
  }
  notifier_ = std::make_unique<QSocketNotifier>(g_read_end, QSocketNotifier::Read);
  QObject::connect(
      notifier_.get(), &QSocketNotifier::activated, &application, [&application, r = requested_] {
        char drain[16];
        while (::read(g_read_end, drain, sizeof drain) > 0) {}
        *r = true;
        application.quit();
      });
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

ShutdownSignals::~ShutdownSignals() {
  notifier_.reset();
}

}  // namespace velsor::program
