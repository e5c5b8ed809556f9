#pragma once
// A private PulseAudio daemon for tests: its own runtime folder and socket, null sinks standing
// in for speakers and cables (each kept busy by a silent loopback), remap sources standing in for
// microphones. While it runs, PULSE_SERVER points at it.
//
// The keep-alive does not make a new stream start at once: on a freshly loaded null sink the
// first audio can still take about two seconds to come through. Tests therefore wait for the
// data they expect (with a generous bound), never for a fixed time.
// Destroying it stops the daemon by its pid and removes its folder.
#include <sys/types.h>

#include <chrono>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::testing {

// A Pulse server under load settles more slowly than an in-process fake: the bound of waits
// on what the server reports.
inline constexpr std::chrono::milliseconds kPulseBound = std::chrono::seconds(15);

class PulseServer {
 public:
  // Starts the daemon and returns once it answers.
  static Result<std::unique_ptr<PulseServer>> start();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // "unix:/…/native", the value given to PULSE_SERVER.
  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }

  // Runs pactl against this daemon; its standard output.
  Result<std::string> pactl(const std::vector<std::string>& args) const;
  // Loads a module; its index.
  Result<std::uint32_t> load_module(const std::string& name, const std::vector<std::string>& args);
  Result<void> unload_module(std::uint32_t index);

  // Whether a null sink gets a silent source looped into it. The loop keeps a stream playing, so
  // that a new stream on the sink starts sooner, but it also runs the sink and its monitor in
  // blocks of a few milliseconds, much shorter than a desktop's devices use: a benchmark of a
  // program's steady cost leaves it out.
  enum class KeepAlive { silent_loop, none };
  // A null sink named `name` (its monitor source is "<name>.monitor"); the index of the sink's
  // module.
  Result<std::uint32_t> add_null_sink(const std::string& name, const std::string& description,
                                      std::uint32_t rate = 48000, std::uint16_t channels = 2,
                                      KeepAlive keep_alive = KeepAlive::silent_loop);
  // A source named `name` that remaps `master`; the index of its module.
  Result<std::uint32_t> add_remap_source(const std::string& name, const std::string& master,
                                         const std::string& description, std::uint16_t channels = 1,
                                         std::uint32_t rate = 48000);

  // The daemon's own log, for failure messages.
  std::string log() const;

 private:
  PulseServer() = default;
  void stop();

  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace velsor::testing
