#pragma once
// Starts a program that must not outlive the test or benchmark that started it. The kernel ends
// the child (SIGKILL) when the thread that started it ends, whatever the way: a normal exit, a
// crash, an abort, or a signal from outside (`timeout`, Ctrl-C, the OOM killer), where no
// destructor of ours runs. Start such a child from the thread that owns it for its whole life
// (a test's or a benchmark's main thread), never from a helper thread that ends sooner.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace velsor::testing {

// The path a program name runs from: itself when it holds a slash, else the first executable
// of that name on PATH ("" when there is none).
inline std::string program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return {};
}

// What a child gets of this process's other descriptors (those above standard error).
enum class Descriptors {
  inherited,  // each one not marked close-on-exec
  closed,     // none: a child started inside a program under test holds none of its connections
};

// Starts `argv` with the environment `envp` (both null-terminated), its standard output and
// standard error on `out_fd` and `err_fd`, its standard input on `in_fd` (-1 leaves each as this
// process has it), tied to the calling thread as above. The child's pid in `pid`; 0, or the error
// number of the failed start (ENOENT for a program not found), as posix_spawn reports it.
inline int spawn_tied(pid_t& pid, char* const* argv, char* const* envp, int out_fd, int err_fd,
                      int in_fd = -1, Descriptors others = Descriptors::inherited) {
  pid = -1;
  const std::string path = program_path(argv[0]);
  if (path.empty()) return ENOENT;
  // The child writes its error number here when it cannot run the program; the pipe closes
  // unwritten on a successful exec.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec: the parent may have other threads.
    int error = 0;
    // A process group of its own, whose one tie outside is this process: a test stops a child
    // (SIGSTOP) to play a hung server, and a stopped process in a group left without a parent
    // outside it gets SIGHUP and SIGCONT from the kernel whenever a process that tied the group
    // to its session ends. In the test run's own group, which a run started in the background
    // leaves without such a parent, an unrelated process's end would kill or wake the "hung"
    // server.
    if ((in_fd >= 0 && ::dup2(in_fd, 0) < 0) || (out_fd >= 0 && ::dup2(out_fd, 1) < 0) ||
        (err_fd >= 0 && ::dup2(err_fd, 2) < 0) || ::setpgid(0, 0) != 0 ||
        ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
        (others == Descriptors::closed && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)) {
      error = errno;
    } else if (::getppid() != parent) {
      // The parent ended before the tie was made.
      ::_exit(127);
    } else {
      ::execve(path.c_str(), argv, envp);
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return error;
  }
  pid = child;
  return 0;
}

}  // namespace velsor::testing
