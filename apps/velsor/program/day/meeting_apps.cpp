#include "meeting_apps.hpp"

#include <velsor/testing/outside_tree.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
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

std::vector<pid_t> capture_hosts_of(pid_t parent) {
  std::vector<pid_t> hosts;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The parent is the fourth field, after the name in parentheses, which may hold blanks.
    std::ifstream stat_file(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(stat.substr(name_end + 1));
    std::string state;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid) || ppid != parent) continue;
    // A zombie's command line reads empty: its name in stat still says what it was.
    std::ifstream cmdline_file(entry.path() / "cmdline");
    const std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), {});
    const bool host = stat.find("(velsor-audio-h") != std::string::npos;
    const bool capture =
        state == "Z" || cmdline.find(std::string("\0--target\0", 10)) != std::string::npos;
    if (host && capture) hosts.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return hosts;
}

}  // namespace velsor::program::day
