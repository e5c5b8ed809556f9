#include "app/shutdown_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <csignal>

#include "velsor/core/log.hpp"

namespace velsor::program {

namespace {

constexpr std::array<int, 3> kEndingSignals{SIGINT, SIGTERM, SIGHUP};

// The pipe's write end, used by the handler; -1 until the signals are held. The pipe is made
// once and never closed: a late signal must never write into a reused descriptor.
std::atomic<int> g_write_end{-1};
int g_read_end = -1;
// The last signal the handler took, 0 while none came: a run without a window raises it again.
std::atomic<int> g_last_signal{0};

// A write to a pipe whose reader is gone (standard output into `| tee` when the terminal closed)
// fails with EPIPE instead of ending the process: the log already treats a failing stream as
// nowhere to report to. A handler rather than SIG_IGN, since an ignored signal stays ignored in
// the programs the process starts, while a handled one has its default action back there.
void on_broken_pipe(int) {}

void on_signal(int signal) {
  g_last_signal.store(signal, std::memory_order_relaxed);
  const int fd = g_write_end.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const char byte = 1;
  // Async-signal-safe; a full pipe already holds a pending request.
  [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
}

}  // namespace

void hold_shutdown_signals() {
  if (g_read_end < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      log::err("VELSOR_SIGNALS pipe failed");
      return;
    }
    g_read_end = fds[0];
    // Invariant: the write end is published before the handler can run.
    g_write_end.store(fds[1]);
  }
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : kEndingSignals) {
    ::sigaction(signal, &action, nullptr);
    sigaddset(&ending, signal);
  }
  struct sigaction broken_pipe {};
  broken_pipe.sa_handler = &on_broken_pipe;
  sigemptyset(&broken_pipe.sa_mask);
  broken_pipe.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &broken_pipe, nullptr);
  // A signal that waited blocked is delivered here, to the handler.
  ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

void release_shutdown_signals() {
  for (int signal : kEndingSignals) ::signal(signal, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  if (const int held = g_last_signal.load(); held != 0) ::raise(held);
}

ShutdownSignals::ShutdownSignals(QCoreApplication& application) {
  hold_shutdown_signals();
  if (g_read_end < 0) return;
  // A request held since start-up makes the pipe readable at once: the loop quits on it.
  notifier_ = std::make_unique<QSocketNotifier>(g_read_end, QSocketNotifier::Read);
  QObject::connect(
      notifier_.get(), &QSocketNotifier::activated, &application, [&application, r = requested_] {
        char drain[16];
        while (::read(g_read_end, drain, sizeof drain) > 0) {}
        *r = true;
        application.quit();
      });
}

ShutdownSignals::~ShutdownSignals() {
  notifier_.reset();
}

}  // namespace velsor::program
