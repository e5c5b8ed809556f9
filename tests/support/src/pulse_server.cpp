#include "velsor/testing/pulse_server.hpp"

#include "velsor/testing/harness_process.hpp"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef VELSOR_TEST_PULSE_CHECKS_CASES
#include <gtest/gtest.h>
#endif

extern char** environ;

namespace velsor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How long a server may take to come up.
constexpr auto kStartBound = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(5);
// pactl's answer before the session manager has chosen a default sink.
constexpr std::string_view kNoDefaultSink = "Default Sink: @DEFAULT_SINK@";
// The silent loop that keeps a stand-in device running asks for blocks this long. A stream
// joining the sink asks for its own, shorter blocks, and the sink takes the shortest asked for,
// so the loop's only cost is its own wakeups: with blocks of 20 ms the five loops of a desktop
// kept its server at about 8 % of a core, as much as the program under test.
constexpr int kKeepAliveLatencyMs = 200;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment every process of the server runs with: its own runtime folder, home and bus.
std::vector<std::string> server_environment(const std::filesystem::path& runtime,
                                            const std::filesystem::path& home) {
  return {"XDG_RUNTIME_DIR=" + runtime.string(),
          "PIPEWIRE_RUNTIME_DIR=" + runtime.string(),
          "PULSE_RUNTIME_PATH=" + (runtime / "pulse").string(),
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "bus").string(),
          "HOME=" + home.string(),
          "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_STATE_HOME=" + (home / ".local" / "state").string(),
          "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
          "PULSE_SERVER",
          "DISPLAY"};
}

// The variable through which CTest tells the harness which cases of the running executable it
// also runs on PipeWire (a GoogleTest filter of positive patterns).
[[maybe_unused]] constexpr const char* kBothServersVariable = "VELSOR_AUDIO_SERVER_TESTS";

// A case that starts a server must be one that CI runs on both servers: else it would pass on
// PulseAudio alone. Run by hand (no filter given), any case may.
Result<void> check_registered_for_both_servers() {
#ifndef VELSOR_TEST_PULSE_CHECKS_CASES
  return {};
#else
  const char* filter = std::getenv(kBothServersVariable);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance() != nullptr
                                        ? ::testing::UnitTest::GetInstance()->current_test_info()
                                        : nullptr;
  if (filter == nullptr || *filter == '\0' || info == nullptr) return {};
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::string patterns = filter;
  std::size_t from = 0;
  while (from <= patterns.size()) {
    const std::size_t to = std::min(patterns.find(':', from), patterns.size());
    const std::string pattern = patterns.substr(from, to - from);
    if (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return {};
    from = to + 1;
  }
  return fail(name + " starts an audio server but is not among its executable's " +
              "AUDIO_SERVER_TESTS (CMake): it would never run on PipeWire");
#endif
}

}  // namespace

Result<AudioServerKind> test_server_kind() {
  const char* chosen = std::getenv(kTestServerVariable);
  const std::string name = chosen != nullptr ? chosen : "";
  if (name.empty() || name == server_kind_name(AudioServerKind::pulseaudio)) {
    return AudioServerKind::pulseaudio;
  }
  if (name == server_kind_name(AudioServerKind::pipewire)) return AudioServerKind::pipewire;
  return fail(std::string(kTestServerVariable) + " names no audio server: " + name);
}

std::string_view server_kind_name(AudioServerKind kind) {
  return kind == AudioServerKind::pipewire ? "pipewire" : "pulseaudio";
}

Result<std::unique_ptr<PulseServer>> PulseServer::start() {
  auto kind = test_server_kind();
  if (!kind) return std::unexpected(kind.error());
  return start(*kind);
}

Result<std::unique_ptr<PulseServer>> PulseServer::start(AudioServerKind kind) {
  if (auto registered = check_registered_for_both_servers(); !registered) {
    return std::unexpected(registered.error());
  }
  char folder[] = "/tmp/velsor-audio-XXXXXX";
  if (mkdtemp(folder) == nullptr) return fail("cannot make a folder for the audio server");
  std::unique_ptr<PulseServer> server(new PulseServer());
  server->kind_ = kind;
  server->folder_ = folder;
  server->runtime_ = server->folder_ / "runtime";
  server->home_ = server->folder_ / "home";
  std::error_code ec;
  std::filesystem::create_directories(server->runtime_, ec);
  std::filesystem::permissions(server->runtime_, std::filesystem::perms::owner_all, ec);
  std::filesystem::create_directories(server->config_dir() / "pulse", ec);
  if (ec) return fail("cannot make the audio server's folders: " + ec.message());
  server->address_ = "unix:" + (server->runtime_ / "pulse" / "native").string();
  if (kind == AudioServerKind::pulseaudio) {
    // The user's own start script, read at every start in place of the system one: the
    // protocol, at the runtime folder's usual socket, and the default devices kept across
    // restarts, as a desktop's start script keeps them.
    std::ofstream script(server->config_dir() / "pulse" / "default.pa");
    script << "load-module module-native-protocol-unix auth-anonymous=1\n"
           << "load-module module-default-device-restore\n";
    if (!script) return fail("cannot write the audio server's start script");
  }
  if (auto started = server->start_processes(); !started) return std::unexpected(started.error());
  for (const std::string& entry : server->user_environment()) {
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    const char* before = std::getenv(name.c_str());
    server->saved_environment_.emplace_back(
        name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    if (eq == std::string::npos) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }
  return server;
}

Result<void> PulseServer::start_processes() {
  if (kind_ == AudioServerKind::pipewire) {
    const auto env = server_environment(runtime_, home_);
    // The order a desktop login starts them in: the session bus, the graph, its session
    // manager, then the PulseAudio server on top.
    auto wait_for = [&](const std::filesystem::path& socket, const char* name) -> Result<void> {
      const auto deadline = Clock::now() + kStartBound;
      while (!socket_answers(socket)) {
        for (const Process& p : processes_) {
          int status = 0;
          if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
            std::string died = p.name;
            std::erase_if(processes_, [&](const Process& q) { return q.pid == p.pid; });
            return fail(died + " exited at start: " + log());
          }
        }
        if (Clock::now() > deadline) return fail(std::string(name) + " did not answer: " + log());
        std::this_thread::sleep_for(kPoll);
      }
      return {};
    };
    const std::string bus = "unix:path=" + (runtime_ / "bus").string();
    auto dbus =
        spawn_logged({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
                     env,
                     folder_ / "dbus.log");
    if (!dbus) return std::unexpected(dbus.error());
    processes_.push_back({"dbus-daemon", *dbus});
    if (auto up = wait_for(runtime_ / "bus", "the session bus"); !up) return up;
    auto graph = spawn_logged({"pipewire"}, env, folder_ / "pipewire.log");
    if (!graph) return std::unexpected(graph.error());
    processes_.push_back({"pipewire", *graph});
    if (auto up = wait_for(runtime_ / "pipewire-0", "pipewire"); !up) return up;
    auto manager = spawn_logged({"wireplumber"}, env, folder_ / "wireplumber.log");
    if (!manager) return std::unexpected(manager.error());
    processes_.push_back({"wireplumber", *manager});
  }
  return start_pulse();
}

Result<void> PulseServer::start_pulse() {
  const auto env = server_environment(runtime_, home_);
  Result<pid_t> pid = fail("");
  if (kind_ == AudioServerKind::pipewire) {
    pid = spawn_logged({"pipewire-pulse"}, env, folder_ / "pipewire-pulse.log");
  } else {
    pid = spawn_logged({"pulseaudio",
                        "--daemonize=no",
                        "--exit-idle-time=-1",
                        "--disallow-exit=yes",
                        "--system=false",
                        "--use-pid-file=no",
                        "--log-target=stderr"},
                       env,
                       folder_ / "pulseaudio.log");
  }
  if (!pid) return std::unexpected(pid.error());
  pulse_pid_ = *pid;
  processes_.push_back(
      {kind_ == AudioServerKind::pipewire ? "pipewire-pulse" : "pulseaudio", *pid});
  return wait_until_ready();
}

Result<void> PulseServer::wait_until_ready() {
  const std::filesystem::path socket = runtime_ / "pulse" / "native";
  const auto deadline = Clock::now() + kStartBound;
  for (;;) {
    int status = 0;
    if (waitpid(pulse_pid_, &status, WNOHANG) == pulse_pid_) {
      std::erase_if(processes_, [&](const Process& p) { return p.pid == pulse_pid_; });
      pulse_pid_ = -1;
      return fail("the audio server exited at start: " + log());
    }
    if (socket_answers(socket)) {
      // On PipeWire the session manager must have chosen the defaults (and be linking streams)
      // before the server behaves as a desktop's does.
      auto info = pactl({"info"});
      if (info &&
          (kind_ != AudioServerKind::pipewire || info->find(kNoDefaultSink) == std::string::npos)) {
        return {};
      }
    }
    if (Clock::now() > deadline) return fail("the audio server did not answer: " + log());
    std::this_thread::sleep_for(kPoll);
  }
}

PulseServer::~PulseServer() {
  stop();
}

void PulseServer::stop() {
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) stop_process(it->pid);
  processes_.clear();
  for (const auto& [name, value] : saved_environment_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  saved_environment_.clear();
  pulse_pid_ = -1;
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

Result<void> PulseServer::restart() {
  stop_pulse_server();
  return start_pulse_server();
}

void PulseServer::stop_pulse_server() {
  stop_process(pulse_pid_);
  std::erase_if(processes_, [&](const Process& p) { return p.pid == pulse_pid_; });
  pulse_pid_ = -1;
}

Result<void> PulseServer::start_pulse_server() {
  if (pulse_pid_ > 0) return fail("the audio server is running");
  return start_pulse();
}

Result<void> PulseServer::pause() {
  // kill(-1, …) would signal every process this one may signal.
  if (pulse_pid_ <= 0) return fail("the audio server is not running");
  if (::kill(pulse_pid_, SIGSTOP) != 0) {
    return fail(std::string("cannot stop the audio server: ") + std::strerror(errno));
  }
  // The group stop is reported to the parent once every thread has taken it; each thread's
  // state letter in /proc (after the name in parentheses) then reads T.
  int status = 0;
  while (waitpid(pulse_pid_, &status, WUNTRACED) < 0 && errno == EINTR) {}
  if (!WIFSTOPPED(status)) return fail("the audio server did not stop: " + log());
  const auto deadline = Clock::now() + kPulseBound;
  while (!paused()) {
    if (Clock::now() > deadline) return fail("a thread of the audio server still runs");
    std::this_thread::sleep_for(kPoll);
  }
  return {};
}

bool PulseServer::paused() const {
  if (pulse_pid_ <= 0) return false;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pulse_pid_) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') {
      return false;
    }
  }
  return !ec;
}

void PulseServer::resume() const {
  if (pulse_pid_ > 0) ::kill(pulse_pid_, SIGCONT);
}

std::vector<std::string> PulseServer::user_environment() const {
  // The runtime folder and session bus are the server's too, never those of the desktop the
  // tests run on: a program under test must not reach the tester's own keyring or services. A
  // bare name is taken out.
  return {"PULSE_SERVER=" + address_,
          "HOME=" + home_.string(),
          "XDG_CONFIG_HOME=" + config_dir().string(),
          "XDG_RUNTIME_DIR=" + runtime_.string(),
          "DBUS_SESSION_BUS_ADDRESS"};
}

Result<std::string> PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl", "--server=" + address_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {});
}

Result<std::uint32_t> PulseServer::load_module(const std::string& name,
                                               const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"load-module", name};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = pactl(argv);
  if (!out) return std::unexpected(out.error());
  try {
    return static_cast<std::uint32_t>(std::stoul(*out));
  } catch (...) {
    return fail("load-module " + name + " answered " + *out);
  }
}

Result<void> PulseServer::unload_module(std::uint32_t index) {
  auto out = pactl({"unload-module", std::to_string(index)});
  if (!out) return std::unexpected(out.error());
  return {};
}

std::vector<PulseServer::Module> PulseServer::read_modules(const std::string& listed) {
  std::vector<Module> modules;
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);) {
    // index, name, argument, separated by tabs.
    const auto first = line.find('\t');
    const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    std::string argument = line.substr(second + 1);
    while (!argument.empty() && (argument.back() == '\t' || argument.back() == ' ')) {
      argument.pop_back();
    }
    try {
      modules.push_back(Module{static_cast<std::uint32_t>(std::stoul(line.substr(0, first))),
                               line.substr(first + 1, second - first - 1),
                               std::move(argument)});
    } catch (...) {
      // Not a module's line.
    }
  }
  return modules;
}

Result<PulseServer::Module> PulseServer::module_naming(const std::string& device) const {
  auto listed = pactl({"list", "short", "modules"});
  if (!listed) return std::unexpected(listed.error());
  for (auto& module : read_modules(*listed)) {
    const std::string padded = " " + module.argument + " ";
    if (padded.find(" sink_name=" + device + " ") != std::string::npos ||
        padded.find(" source_name=" + device + " ") != std::string::npos) {
      return std::move(module);
    }
  }
  return fail("no module makes " + device);
}

Result<std::string> PulseServer::driver_setup(const std::string& verb) const {
  return run({VELSOR_DRIVER_SETUP_PATH, verb}, user_environment());
}

Result<void> PulseServer::install_cables() const {
  if (auto installed = driver_setup("install"); !installed) {
    return std::unexpected(installed.error());
  }
  return {};
}

Result<std::uint32_t> PulseServer::load_kept(const std::string& name,
                                             const std::vector<std::string>& args) {
  auto loaded = load_module(name, args);
  if (!loaded) return loaded;
  std::string line = name;
  for (const std::string& a : args) line += " " + a;
  // A device loaded again (a microphone plugged back in) is the one the configuration already
  // brings back at every start: written twice, a restart would make two of it.
  if (std::ranges::find(kept_, line) != kept_.end()) return loaded;
  kept_.push_back(line);
  if (kind_ == AudioServerKind::pipewire) {
    // Loaded by pipewire-pulse at each start, after the installer's file (names in order):
    // pipewire-pulse 0.3.65 reads no further file of the folder after one whose last command
    // loads a null sink, so a file of the desktop's speakers before it would keep the
    // installer's cables from coming back.
    const auto folder = config_dir() / "pipewire" / "pipewire-pulse.conf.d";
    const auto file = folder / "zz-harness-devices.conf";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string text = std::filesystem::exists(file) ? read_text(file) : "pulse.cmd = [\n]\n";
    std::string escaped;
    for (char c : line) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    text.insert(text.rfind(']'), "  { cmd = \"load-module\" args = \"" + escaped + "\" }\n");
    std::ofstream(file, std::ios::trunc) << text;
  } else {
    std::ofstream(config_dir() / "pulse" / "default.pa", std::ios::app)
        << "load-module " << line << "\n";
  }
  return loaded;
}

Result<std::uint32_t> PulseServer::add_null_sink(const std::string& name,
                                                 const std::string& description, std::uint32_t rate,
                                                 std::uint16_t channels, KeepAlive keep_alive) {
  const std::string format = "rate=" + std::to_string(rate);
  const std::string count = "channels=" + std::to_string(channels);
  auto sink = load_kept(
      "module-null-sink",
      {"sink_name=" + name, format, count, "sink_properties=device.description=" + description});
  if (!sink || keep_alive == KeepAlive::none || kind_ == AudioServerKind::pipewire) return sink;
  const std::string quiet = name + "_keepalive";
  auto source = load_kept("module-null-source", {"source_name=" + quiet, format, count});
  if (!source) return std::unexpected(source.error());
  auto loop = load_kept("module-loopback",
                        {"source=" + quiet,
                         "sink=" + name,
                         "latency_msec=" + std::to_string(kKeepAliveLatencyMs),
                         "source_dont_move=true",
                         "sink_dont_move=true"});
  if (!loop) return std::unexpected(loop.error());
  return sink;
}

Result<std::uint32_t> PulseServer::add_remap_source(const std::string& name,
                                                    const std::string& master,
                                                    const std::string& description,
                                                    std::uint16_t channels, std::uint32_t rate) {
  std::vector<std::string> args = {"source_name=" + name,
                                   "master=" + master,
                                   "channels=" + std::to_string(channels),
                                   "rate=" + std::to_string(rate),
                                   "source_properties=device.description=" + description};
  // pipewire-pulse takes a remap source's rate from the node's own property only.
  if (kind_ == AudioServerKind::pipewire) args.push_back("audio.rate=" + std::to_string(rate));
  return load_kept("module-remap-source", args);
}

std::string PulseServer::log() const {
  std::string text;
  for (const char* name : {"dbus", "pipewire", "wireplumber", "pipewire-pulse", "pulseaudio"}) {
    const auto path = folder_ / (std::string(name) + ".log");
    if (!std::filesystem::exists(path)) continue;
    text += std::string("--- ") + name + "\n" + read_text(path);
  }
  return text;
}

}  // namespace velsor::testing
