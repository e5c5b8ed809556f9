#pragma once
// What the stream benchmark's two processes share: the form of their arguments, which name one
// stream each as "in:DEVICE:CHANNELS:RATE" or "out:DEVICE:CHANNELS:RATE", and what they say
// when asked: on SIGUSR1 each writes one line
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
#include <cstdlib>
#include <string>
#include <string_view>

namespace velsor::streams {

// One stream the process is asked to hold.
struct StreamArgument {
  bool output = false;
  std::string device;  // the audio server's name of the device
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
};

// "in:DEVICE:CHANNELS:RATE" or "out:…"; false when the text is not one.
inline bool parse_stream(std::string_view text, StreamArgument& s) {
  const auto first = text.find(':');
  const auto last = text.rfind(':');
  const auto middle = last == std::string_view::npos ? last : text.rfind(':', last - 1);
  if (first == std::string_view::npos || middle == std::string_view::npos || middle <= first) {
    return false;
  }
  const auto kind = text.substr(0, first);
  if (kind != "in" && kind != "out") return false;
  s.output = kind == "out";
  s.device = std::string(text.substr(first + 1, middle - first - 1));
  s.channels = static_cast<std::uint32_t>(std::atoi(std::string(text.substr(middle + 1)).c_str()));
  s.rate = static_cast<std::uint32_t>(std::atoi(std::string(text.substr(last + 1)).c_str()));
  return !s.device.empty() && s.channels > 0 && s.rate > 0;
}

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
