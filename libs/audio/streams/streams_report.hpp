#pragma once
// What the stream benchmark's processes say when asked: on SIGUSR1 each writes one line
//   VELSOR_STREAMS at_ns=<monotonic clock> taken=<frames> lost=<frames>
// to standard output, where `taken` is what its consumers of captured audio have been given so
// far (all inputs together) and `lost` what the process itself dropped between the stream
// library's callbacks and those consumers. The driver compares `taken` with what the monotonic
// clock says the inputs delivered over the same span: frames the audio server dropped because
// the process did not read them in time are missing from both.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace velsor::streams {

// Blocks the signals the process waits for in the calling thread, and in every thread it starts
// afterwards; call it before any other thread starts.
inline sigset_t blocked_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// Waits for the next signal of `set`: true for a report request, false for the end.
inline bool wait_for_report(const sigset_t& set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {}
  return signal == SIGUSR1;
}

inline void report(std::uint64_t taken, std::uint64_t lost) {
  const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  std::printf("VELSOR_STREAMS at_ns=%lld taken=%llu lost=%llu\n",
              static_cast<long long>(at),
              static_cast<unsigned long long>(taken),
              static_cast<unsigned long long>(lost));
  std::fflush(stdout);
}

}  // namespace velsor::streams
