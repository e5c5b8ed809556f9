/*
 * Starts child processes with posix_spawn and collects how they ended. A spawned child comes back
 * as its pid with the read ends of two pipes, or with -1 for both when its output goes to a given
 * file. The caller then owns those descriptors and has to reap the pid, or the ended child stays a
 * zombie.
 */
#include "velsor/platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace velsor::platform {
namespace {

ExitStatus status_of(int raw) {
  if (WIFSIGNALED(raw)) return ExitStatus{true, WTERMSIG(raw)};
  return ExitStatus{false, WEXITSTATUS(raw)};
}

// Setting -1 makes a second close harmless, which lets one cleanup serve each exit of spawn_child.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string ExitStatus::text() const {
  if (!signalled) return "exit status: " + std::to_string(code);
  std::string out = "signal: " + std::to_string(code);
  // The name is null for a number without one. Signal 9 gives "signal: 9 (SIGKILL)".
  if (const char* name = sigabbrev_np(code)) out += std::string(" (SIG") + name + ")";
  return out;
}

Result<SpawnedChild, SpawnFailure> spawn_child(const std::string& program,
                                               const std::vector<std::string>& args,
                                               int stdout_file) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto cleanup = [&] {
    posix_spawn_file_actions_destroy(&actions);
    close_fd(out[0]);
    close_fd(out[1]);
    close_fd(err[0]);
    close_fd(err[1]);
  };
  if (stdout_file >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_file, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      // Saved first, because the closes in cleanup may change errno.
      const int e = errno;
      cleanup();
      return std::unexpected(SpawnFailure{e, std::strerror(e)});
    }
    // The duplicate made by dup2 loses close-on-exec, so it survives into the program while the
    // original pipe ends do not.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  // Nothing but the three standard descriptors reaches the child: a socket or file the
  // program holds without close-on-exec (Asio's, a library's) would stay open in the child,
  // keeping a connection alive after the program closed it and open to the child's use.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, and it takes the path as given,
  // without a PATH search.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  if (rc != 0) {
    cleanup();
    return std::unexpected(SpawnFailure{rc, program + ": " + std::strerror(rc)});
  }
  SpawnedChild child{pid, out[0], err[0]};
  // The read ends now belong to `child`; -1 keeps cleanup from closing them. The write ends must
  // close, or the reader would never see the end of the output.
  out[0] = -1;
  err[0] = -1;
  cleanup();  // the child holds the write ends now
  return child;
}

Result<std::optional<ExitStatus>> try_reap(pid_t pid) {
  int raw = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &raw, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(std::strerror(errno));
  // With WNOHANG, 0 means the child still runs: an empty optional, not an error.
  if (got == 0) return std::optional<ExitStatus>();
  return std::optional<ExitStatus>(status_of(raw));
}

Result<ExitStatus> reap(pid_t pid) {
  int raw = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &raw, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(std::strerror(errno));
  return status_of(raw);
}

void kill_child(pid_t pid) {
  // kill() takes 0 and negative ids as groups of processes, so they are kept out.
  if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace velsor::platform
