#include "velsor/testing/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace velsor::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Argv {
  explicit Argv(const std::vector<std::string>& args) {
    for (const auto& a : args) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
  }
  std::vector<char*> pointers;
};

// The environment of this process with `extra` (NAME=value) set over it.
struct Envp {
  explicit Envp(const std::vector<std::string>& extra) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
      if (!replaced) storage.push_back(entry);
    }
    storage.insert(storage.end(), extra.begin(), extra.end());
    for (const auto& s : storage) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Runs a program to its end; its standard output, or an error with its standard error.
Result<std::string> run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return fail("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return fail("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  Argv argv(args);
  Envp envp(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(
      &pid, args[0].c_str(), &actions, nullptr, argv.pointers.data(), envp.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  std::string stdout_text;
  std::string stderr_text;
  if (rc == 0) {
    // Read both pipes; pactl's output is small, so reading one after the other cannot stall.
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) stdout_text.append(buffer, n);
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) stderr_text.append(buffer, n);
  }
  close(out[0]);
  close(err[0]);
  if (rc != 0) return fail(args[0] + ": " + std::strerror(rc));
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(args[0] + " failed: " + stderr_text);
  }
  return stdout_text;
}

bool socket_answers(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

Result<std::unique_ptr<PulseServer>> PulseServer::start() {
  char folder[] = "/tmp/velsor-pulse-XXXXXX";
  if (mkdtemp(folder) == nullptr) return fail("cannot make a folder for the audio server");
  std::unique_ptr<PulseServer> server(new PulseServer());
  server->folder_ = folder;
  const std::string runtime = server->folder_ + "/runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  server->address_ = "unix:" + server->folder_ + "/native";
  if (auto launched = server->launch(); !launched) return std::unexpected(launched.error());
  setenv("PULSE_SERVER", server->address_.c_str(), 1);
  return server;
}

Result<void> PulseServer::launch() {
  const std::string runtime = folder_ + "/runtime";
  const std::string socket_path = folder_ + "/native";
  const std::vector<std::string> args = {
      "pulseaudio",
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--disallow-exit=yes",
      "--system=false",
      "--use-pid-file=no",
      "--log-target=stderr",
      "-L",
      "module-native-protocol-unix socket=" + socket_path + " auth-anonymous=1"};
  const std::vector<std::string> env = {
      "XDG_RUNTIME_DIR=" + runtime, "HOME=" + folder_, "PULSE_RUNTIME_PATH=" + runtime + "/pulse"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A restarted daemon appends to the first one's log, so a failure message shows both.
  const std::string log_path = folder_ + "/daemon.log";
  posix_spawn_file_actions_addopen(
      &actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Argv argv(args);
  Envp envp(env);
  const int rc = posix_spawnp(
      &pid_, "pulseaudio", &actions, nullptr, argv.pointers.data(), envp.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return fail(std::string("pulseaudio: ") + std::strerror(rc));
  }
  // Wait for the socket to accept a connection, or for the daemon to die.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!socket_answers(socket_path)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return fail("pulseaudio exited at start: " + log());
    }
    if (Clock::now() > deadline) return fail("pulseaudio did not answer: " + log());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (auto info = pactl({"info"}); !info) return std::unexpected(info.error());
  return {};
}

Result<void> PulseServer::restart() {
  go_down();
  return come_back();
}

Result<void> PulseServer::come_back() {
  if (pid_ > 0) return fail("the audio server is running");
  if (auto launched = launch(); !launched) return launched;
  std::vector<LoadedModule> modules = std::move(modules_);
  modules_.clear();
  for (const auto& module : modules) {
    if (auto loaded = load_module(module.name, module.args); !loaded) {
      return std::unexpected(loaded.error());
    }
  }
  if (default_sink_) {
    if (auto set = pactl({"set-default-sink", *default_sink_}); !set) {
      return std::unexpected(set.error());
    }
  }
  if (default_source_) {
    if (auto set = pactl({"set-default-source", *default_source_}); !set) {
      return std::unexpected(set.error());
    }
  }
  return {};
}

PulseServer::~PulseServer() {
  stop();
}

void PulseServer::stop() {
  go_down();
  unsetenv("PULSE_SERVER");
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

void PulseServer::go_down() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

Result<std::string> PulseServer::pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"pactl", "--server=" + address_};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = run(argv, {});
  if (out && args.size() == 2 && args[0] == "set-default-sink") default_sink_ = args[1];
  if (out && args.size() == 2 && args[0] == "set-default-source") default_source_ = args[1];
  return out;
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
  auto out = std::as_const(*this).pactl(argv);
  if (!out) return std::unexpected(out.error());
  std::uint32_t index = 0;
  try {
    index = static_cast<std::uint32_t>(std::stoul(*out));
  } catch (...) {
    return fail("load-module " + name + " answered " + *out);
  }
  modules_.push_back({index, name, args});
  return index;
}

Result<void> PulseServer::unload_module(std::uint32_t index) {
  auto out = std::as_const(*this).pactl({"unload-module", std::to_string(index)});
  if (!out) return std::unexpected(out.error());
  std::erase_if(modules_, [index](const LoadedModule& m) { return m.index == index; });
  return {};
}

Result<std::uint32_t> PulseServer::add_null_sink(const std::string& name,
                                                 const std::string& description, std::uint32_t rate,
                                                 std::uint16_t channels, KeepAlive keep_alive) {
  const std::string format = "rate=" + std::to_string(rate);
  const std::string count = "channels=" + std::to_string(channels);
  auto sink = load_module(
      "module-null-sink",
      {"sink_name=" + name, format, count, "sink_properties=device.description=" + description});
  if (!sink || keep_alive == KeepAlive::none) return sink;
  const std::string quiet = name + "_keepalive";
  auto source = load_module("module-null-source", {"source_name=" + quiet, format, count});
  if (!source) return std::unexpected(source.error());
  auto loop = load_module("module-loopback",
                          {"source=" + quiet,
                           "sink=" + name,
                           "latency_msec=20",
                           "source_dont_move=true",
                           "sink_dont_move=true"});
  if (!loop) return std::unexpected(loop.error());
  return sink;
}

Result<std::uint32_t> PulseServer::add_remap_source(const std::string& name,
                                                    const std::string& master,
                                                    const std::string& description,
                                                    std::uint16_t channels, std::uint32_t rate) {
  return load_module("module-remap-source",
                     {"source_name=" + name,
                      "master=" + master,
                      "channels=" + std::to_string(channels),
                      "rate=" + std::to_string(rate),
                      "source_properties=device.description=" + description});
}

std::string PulseServer::log() const {
  std::ifstream in(folder_ + "/daemon.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velsor::testing
