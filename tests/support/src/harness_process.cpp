#include "velsor/testing/harness_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "velsor/testing/tied_spawn.hpp"

extern char** environ;

namespace velsor::testing {
namespace {

// How long a process may take to end after SIGTERM before it is killed, and how often it is
// looked at meanwhile.
constexpr auto kStopBound = std::chrono::seconds(10);
constexpr auto kStopPoll = std::chrono::milliseconds(5);

struct Argv {
  explicit Argv(const std::vector<std::string>& args) {
    for (const auto& a : args) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
  }
  std::vector<char*> pointers;
};

// The environment of this process with `extra` set over it: "NAME=value" sets a variable, a bare
// "NAME" removes it.
struct Envp {
  explicit Envp(const std::vector<std::string>& extra) {
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const auto& x : extra) replaced = replaced || name_of(x) == name_of(entry);
      if (!replaced) storage.push_back(entry);
    }
    for (const auto& x : extra) {
      if (x.find('=') != std::string::npos) storage.push_back(x);
    }
    for (const auto& s : storage) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Starts `args` (looked up in PATH) with `env` over this process's environment and `actions` on
// its descriptors; the error number of posix_spawnp, 0 on success.
int spawn(pid_t& pid, const std::vector<std::string>& args, const std::vector<std::string>& env,
          posix_spawn_file_actions_t& actions) {
  Argv argv(args);
  Envp envp(env);
  const int rc = posix_spawnp(
      &pid, args[0].c_str(), &actions, nullptr, argv.pointers.data(), envp.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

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
  pid_t pid = -1;
  const int rc = spawn(pid, args, env, actions);
  close(out[1]);
  close(err[1]);
  std::string stdout_text;
  std::string stderr_text;
  if (rc == 0) {
    // Read both pipes; the output of pactl and of the installer is small, so reading one after
    // the other cannot stall.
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

Result<pid_t> spawn_logged(const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::filesystem::path& log,
                           const std::optional<std::string>& input) {
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) return fail(log.string() + ": " + std::strerror(errno));
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) {
    ::close(log_fd);
    return fail(std::string("/dev/null: ") + std::strerror(errno));
  }
  int in[2] = {-1, -1};
  if (input) {
    // The input is small (a password): the pipe holds it whole before the program starts.
    bool written = pipe2(in, O_CLOEXEC) == 0;
    if (written) {
      written = write(in[1], input->data(), input->size()) == static_cast<ssize_t>(input->size());
      close(in[1]);
    }
    if (!written) {
      if (in[0] >= 0) close(in[0]);
      ::close(log_fd);
      ::close(null_fd);
      return fail("cannot write the input of " + args[0]);
    }
  }
  Argv argv(args);
  Envp envp(env);
  pid_t pid = -1;
  const int rc =
      spawn_tied(pid, argv.pointers.data(), envp.pointers.data(), null_fd, log_fd, in[0]);
  if (in[0] >= 0) close(in[0]);
  ::close(log_fd);
  ::close(null_fd);
  if (rc != 0) return fail(args[0] + ": " + std::strerror(rc));
  return pid;
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(kStopPoll);
  }
}

bool socket_answers(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace velsor::testing
