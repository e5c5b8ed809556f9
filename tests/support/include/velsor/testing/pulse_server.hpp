#pragma once
// A private audio server for tests, reached over the PulseAudio protocol: either a PulseAudio
// daemon, or a PipeWire stack (a session bus, pipewire, wireplumber and pipewire-pulse) as a
// desktop login starts it. Which one is chosen by VELSOR_TEST_AUDIO_SERVER ("pulseaudio", the
// default, or "pipewire"); CI runs every test that uses a server once on each.
//
// The server has a folder of its own: its runtime folder (socket, bus), and a home with a
// configuration folder that it reads at every start, as a user's server does. Null sinks stand in
// for speakers and microphone feeds (on PulseAudio each kept busy by a silent loopback), remap
// sources for microphones; the virtual cables are made by the installer, as a user gets them.
// While it runs, PULSE_SERVER points at it, and HOME and XDG_CONFIG_HOME at its user's home: a
// program the test runs (the installer, say) is one of the server's user, and never touches the
// real user's configuration. Stopping it puts the three variables back as they were.
//
// Even so, a new stream on a freshly loaded sink can take a second or two to come through. Tests
// therefore wait for the data they expect (with a generous bound), never for a fixed time.
// Destroying it stops every process it started, by pid, and removes its folder.
#include <sys/types.h>

#include <chrono>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::testing {

// A server under load settles more slowly than an in-process fake: the bound of waits on what
// the server reports.
inline constexpr std::chrono::milliseconds kPulseBound = std::chrono::seconds(15);

enum class AudioServerKind { pulseaudio, pipewire };

// The environment variable that chooses the server tests run on.
inline constexpr const char* kTestServerVariable = "VELSOR_TEST_AUDIO_SERVER";

// The server named by VELSOR_TEST_AUDIO_SERVER; an unknown name is an error.
Result<AudioServerKind> test_server_kind();
std::string_view server_kind_name(AudioServerKind kind);

class PulseServer {
 public:
  // Starts the server chosen by the environment and returns once it answers.
  static Result<std::unique_ptr<PulseServer>> start();
  static Result<std::unique_ptr<PulseServer>> start(AudioServerKind kind);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  AudioServerKind kind() const { return kind_; }
  // "unix:/…/pulse/native", the value given to PULSE_SERVER. It stays the same across restarts.
  const std::string& address() const { return address_; }
  // The process that serves the PulseAudio protocol (pulseaudio, or pipewire-pulse).
  pid_t pid() const { return pulse_pid_; }
  // The home of the server's user and its configuration folder (XDG_CONFIG_HOME).
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path config_dir() const { return home_ / ".config"; }
  // What a program of the server's user needs in its environment: PULSE_SERVER, HOME and
  // XDG_CONFIG_HOME ("NAME=value").
  std::vector<std::string> user_environment() const;

  // Stops the process that serves the PulseAudio protocol and starts it again, as an upgrade,
  // a crash or a new login does: whatever was loaded into it is gone, and what its configuration
  // loads comes back. On PipeWire only pipewire-pulse restarts. The two halves can be asked for
  // one at a time, to look at a program while the server is away.
  Result<void> restart();
  void stop_pulse_server();
  Result<void> start_pulse_server();

  // Stops the process that serves the PulseAudio protocol (SIGSTOP) and returns once every one
  // of its threads is stopped, so that it answers nothing sent after this; an error when it is
  // not running or does not stop within kPulseBound. The thread that started the server.
  Result<void> pause();
  // Whether every thread of the process that serves the PulseAudio protocol is stopped, as its
  // state in /proc says. Any thread.
  bool paused() const;
  // Lets a paused server run on (SIGCONT). Any thread; nothing when the server is not running,
  // never a signal to any other process.
  void resume() const;

  // Runs pactl against this server; its standard output.
  Result<std::string> pactl(const std::vector<std::string>& args) const;
  // Loads a module; its index.
  Result<std::uint32_t> load_module(const std::string& name, const std::vector<std::string>& args);
  Result<void> unload_module(std::uint32_t index);
  // The index and argument of the module whose argument names the device `name` ("sink_name="
  // or "source_name=").
  struct Module {
    std::uint32_t index = 0;
    std::string name;
    std::string argument;
  };
  Result<Module> module_naming(const std::string& device) const;
  // The modules of `pactl list short modules`'s answer, in its order.
  static std::vector<Module> read_modules(const std::string& listed);

  // Runs the virtual-device installer (apps/velsor-driver-setup) with `verb` ("install",
  // "remove") as this server's user; its standard output.
  Result<std::string> driver_setup(const std::string& verb) const;
  // Both virtual cables, as `velsor-driver-setup install` makes them.
  Result<void> install_cables() const;

  // Whether a null sink gets a silent source looped into it (PulseAudio only; PipeWire has no
  // silent source module and starts its nodes' streams without one). The loop keeps a stream
  // playing, so that a new stream on the sink starts sooner. It asks for long blocks, so that a
  // stream joining the sink sets the sink's pace, but its own wakeups still cost the server: a
  // benchmark of a program's steady cost leaves it out.
  enum class KeepAlive { silent_loop, none };
  // The devices below stand in for a desktop's own (its sound cards, its microphone): they come
  // back when the server restarts, as the harness writes them into a start-up configuration of
  // its own, once: a device added again after its module was unloaded (a microphone plugged
  // back in) comes back as one device. Modules loaded with load_module() do not come back.
  //
  // A null sink named `name` (its monitor source is "<name>.monitor"); the index of the sink's
  // module.
  Result<std::uint32_t> add_null_sink(const std::string& name, const std::string& description,
                                      std::uint32_t rate = 48000, std::uint16_t channels = 2,
                                      KeepAlive keep_alive = KeepAlive::silent_loop);
  // A source named `name` that remaps `master`; the index of its module.
  Result<std::uint32_t> add_remap_source(const std::string& name, const std::string& master,
                                         const std::string& description, std::uint16_t channels = 1,
                                         std::uint32_t rate = 48000);

  // The server's own logs, for failure messages.
  std::string log() const;

 private:
  PulseServer() = default;
  Result<void> start_processes();
  Result<void> start_pulse();
  // Loads a device module and writes it into the harness's start-up configuration.
  Result<std::uint32_t> load_kept(const std::string& name, const std::vector<std::string>& args);
  Result<void> wait_until_ready();
  void stop();

  AudioServerKind kind_ = AudioServerKind::pulseaudio;
  std::filesystem::path folder_;
  std::filesystem::path runtime_;
  std::filesystem::path home_;
  std::string address_;
  // Started processes, stopped in the reverse order; pulse_pid_ is one of them.
  struct Process {
    std::string name;
    pid_t pid = -1;
  };
  std::vector<Process> processes_;
  pid_t pulse_pid_ = -1;
  // The module lines of the start-up configuration, as written there.
  std::vector<std::string> kept_;
  // The test process's variables as they were before the server set them ("" when unset).
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
};

}  // namespace velsor::testing
