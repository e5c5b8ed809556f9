#include "meeting_apps.hpp"

#include <velsor/testing/outside_tree.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace velsor::program::day {

namespace {

// Starts `program` in a new session whose first process exits at once, so the program is
// outside this process's tree; a pidfd of it, or an error.
Result<int> start_apart(const std::filesystem::path& program) {
  // A tone a little off the day's phrases, loud enough to count as speech.
  const pid_t app = testing::start_outside_tree({program.string(), "330"});
  if (app <= 0) return fail("the application did not start");
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, app, 0u));
  if (fd < 0) return fail("the application ended at once");
  return fd;
}

void signal_process(int pidfd, int signal) {
  ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u);
}

}  // namespace

MeetingApps::MeetingApps(std::filesystem::path folder, std::filesystem::path player)
    : folder_(std::move(folder)), player_(std::move(player)) {}

MeetingApps::~MeetingApps() {
  for (auto& [name, fds] : running_) {
    for (const int fd : fds) {
      signal_process(fd, SIGKILL);
      ::close(fd);
    }
  }
}

Result<std::filesystem::path> MeetingApps::program_of(const std::string& name) {
  const auto program = folder_ / name;
  std::error_code ec;
  if (std::filesystem::exists(program, ec)) return program;
  std::filesystem::create_directories(folder_, ec);
  std::filesystem::copy_file(player_, program, ec);
  if (ec) return fail("cannot make the application " + name + ": " + ec.message());
  return program;
}

Result<void> MeetingApps::play(const std::string& name) {
  auto program = program_of(name);
  if (!program) return std::unexpected(program.error());
  auto fd = start_apart(*program);
  if (!fd) return std::unexpected(fd.error());
  running_[name].push_back(*fd);
  return {};
}

Result<void> MeetingApps::quit(const std::string& name) {
  auto found = running_.find(name);
  if (found == running_.end() || found->second.empty()) return fail(name + " does not run");
  for (const int fd : found->second) {
    signal_process(fd, SIGCONT);
    signal_process(fd, SIGTERM);
    ::close(fd);
  }
  running_.erase(found);
  return {};
}

Result<void> MeetingApps::hush(const std::string& name, bool hushed) {
  auto found = running_.find(name);
  if (found == running_.end() || found->second.empty()) return fail(name + " does not run");
  for (const int fd : found->second) signal_process(fd, hushed ? SIGSTOP : SIGCONT);
  return {};
}

}  // namespace velsor::program::day
