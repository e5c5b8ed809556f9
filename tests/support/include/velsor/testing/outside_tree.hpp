#pragma once
// Programs started outside the calling process's tree, as an application the user chose would
// be, and killed again through a pidfd so that a reused process number is never hit.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace velsor::testing {

// Starts a program in a new session whose parent exits at once: the program is outside this
// process's tree. Its pid, or -1.
inline pid_t start_outside_tree(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return -1;
  }
  if (middle == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    [[maybe_unused]] auto n = ::write(p[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(p[1]);
  pid_t grandchild = -1;
  if (::read(p[0], &grandchild, sizeof grandchild) != sizeof grandchild) grandchild = -1;
  ::close(p[0]);
  ::waitpid(middle, nullptr, 0);
  return grandchild;
}

// Kills a process started by start_outside_tree.
inline void kill_outside(pid_t pid) {
  if (pid <= 0) return;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
  if (fd < 0) return;
  ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0u);
  ::close(fd);
}

}  // namespace velsor::testing
