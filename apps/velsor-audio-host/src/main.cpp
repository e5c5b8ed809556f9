// velsor-audio-host: lists the processes that play audio (once, or as the list changes), or
// captures one process tree (or all audio but the parent's tree) as mono 48 kHz 16-bit PCM on
// standard output.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "host.hpp"

namespace {

std::atomic<bool> g_stop_requested{false};

extern "C" void on_stop_signal(int) {
  g_stop_requested.store(true, std::memory_order_release);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that closes its pipe must show as a failed write, not end the host by a signal.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = &on_stop_signal;
  sigemptyset(&stop.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &stop, nullptr);

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  velsor::audio_host::FdOutput output(STDOUT_FILENO, STDERR_FILENO);
  velsor::audio_host::HostDeps deps{
      velsor::platform::system_processes(),
      [] { return velsor::platform::list_pulse_audio_owners(&g_stop_requested); },
      [](const velsor::platform::OwnersSeen& seen) {
        return velsor::platform::watch_pulse_audio_owners(seen, g_stop_requested, STDOUT_FILENO);
      },
      [](velsor::platform::StreamFilter wanted) {
        return velsor::platform::open_pulse_app_capture(std::move(wanted), &g_stop_requested);
      },
      output,
      velsor::system_env(),
      g_stop_requested};
  return velsor::audio_host::run_host(args, deps);
}
