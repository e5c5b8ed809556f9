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
#include <optional>
#include <string>
#include <utility>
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

  // Runs pactl against this daemon; its standard output. The non-const form remembers the
  // default sink and source it sets, for restart().
  Result<std::string> pactl(const std::vector<std::string>& args);
  Result<std::string> pactl(const std::vector<std::string>& args) const;
  // Loads a module; its index.
  Result<std::uint32_t> load_module(const std::string& name, const std::vector<std::string>& args);
  Result<void> unload_module(std::uint32_t index);

  // Restarts the daemon the way a desktop's server restarts (after a crash, a suspend or a
  // device change): go_down() stops the running daemon, so that every client loses its
  // connection and nothing answers on the socket; come_back() starts a new daemon on the same
  // socket with the modules and defaults the tests set up, loaded again in their order (a module
  // unloaded meanwhile stays away). Modules get new indices: what load_module returned before no
  // longer names them. restart() does both at once.
  void go_down();
  Result<void> come_back();
  Result<void> restart();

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
  // Starts the daemon on the folder's socket and waits until it answers.
  Result<void> launch();

  struct LoadedModule {
    std::uint32_t index = 0;
    std::string name;
    std::vector<std::string> args;
  };

  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
  // What restart() sets up again, in the order the tests set it up.
  std::vector<LoadedModule> modules_;
  std::optional<std::string> default_sink_;
  std::optional<std::string> default_source_;
};

}  // namespace velsor::testing
