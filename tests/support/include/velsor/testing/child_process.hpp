#pragma once
// Runs a program as a child of the test with its standard output and standard error on pipes.
// The child is tied to the thread that made it: it ends with the test even when the test is
// killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velsor/testing/tied_spawn.hpp"

extern char** environ;

namespace velsor::testing {

class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {}) {
    int out[2];
    int err[2];
    ::pipe2(out, O_CLOEXEC);
    ::pipe2(err, O_CLOEXEC);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& x : env_extra) replaced = replaced || x.rfind(name, 0) == 0;
      if (!replaced) env_storage.push_back(entry);
    }
    env_storage.insert(env_storage.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    spawn_error_ = spawn_tied(pid_, args.data(), envp.data(), out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (spawn_error_ != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_exit();
    }
    close_out();
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  pid_t pid() const { return pid_; }
  int spawn_error() const { return spawn_error_; }
  std::string& out() { return out_; }
  std::string& err() { return err_; }

  void close_out() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
  }

  // Reads both pipes until `done` says so or `bound` passes; false on time-out.
  bool read_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!pump(static_cast<int>(left.count()))) return done();
    }
    return true;
  }

  // Whether the child has ended, without waiting (it is reaped then).
  bool ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  // Without waiting: reads what the pipes hold now and, once the child has ended, reaps it and
  // gives its exit code (-1 when it did not exit normally); none while it runs.
  std::optional<int> exit_code_if_ended() {
    (void)pump(0);
    if (pid_ <= 0) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Reads both pipes to their end, then reaps the child: its exit code (-1 when it did not exit
  // normally or on time-out).
  int finish(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    read_until([] { return false; }, bound);
    return wait_exit();
  }

 private:
  // One poll on the open pipes; false when both are at their end.
  bool pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) return false;
    if (::poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return true;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      const bool is_out = fds[i].fd == out_fd_;
      if (got <= 0) {
        ::close(fds[i].fd);
        (is_out ? out_fd_ : err_fd_) = -1;
        continue;
      }
      (is_out ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  int wait_exit() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (got < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  pid_t pid_ = -1;
  int spawn_error_ = 0;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace velsor::testing
