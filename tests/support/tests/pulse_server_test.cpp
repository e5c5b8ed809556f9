// The private audio server of the tests never outlives the process that started it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velsor/testing/child_process.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace {

using velsor::testing::PulseServer;
using Clock = std::chrono::steady_clock;

constexpr auto kGoneBound = std::chrono::seconds(15);
constexpr auto kPoll = std::chrono::milliseconds(10);

// The pid of a process's parent and its state letter, from /proc/<pid>/stat; 0 and 'X' when
// the process is gone.
struct ProcState {
  pid_t parent = 0;
  char state = 'X';
};

ProcState proc_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  // The name in parentheses may hold spaces: the fields after it follow its last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return {};
  ProcState s;
  s.state = line[close + 2];
  s.parent = static_cast<pid_t>(std::stol(line.substr(close + 4)));
  return s;
}

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t candidate = static_cast<pid_t>(std::stol(name));
    if (proc_state(candidate).parent == pid) found.push_back(candidate);
  }
  return found;
}

// Whether a process has ended (gone, or a zombie nobody has reaped yet).
bool ended(pid_t pid) {
  const char state = proc_state(pid).state;
  return state == 'X' || state == 'Z';
}

bool all_end_within(const std::vector<pid_t>& pids, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    bool all = true;
    for (const pid_t p : pids) all = all && ended(p);
    if (all) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

// A process that starts a server and a child of its own, then waits to be killed: what a
// benchmark stopped by `timeout` or a crashed test leaves behind must end with it.
// A child a test stops (as it stops a server to play a hung one) stays stopped when the process
// group of whatever started the test loses its last tie to the session: the kernel then sends
// SIGHUP and SIGCONT to every stopped process of that group. Here the starter's group is tied by
// the starter alone, the starter's helper starts the child and stops it, and the starter ends.
TEST(TiedChild, StaysStoppedWhenItsStartersGroupIsOrphaned) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    ::close(report[0]);
    ::setpgid(0, 0);
    const pid_t helper = ::fork();
    if (helper == 0) {
      velsor::testing::Child sleeper({"/bin/sleep", "600"});
      pid_t pids[2] = {::getpid(), sleeper.pid()};
      if (sleeper.pid() <= 0 || ::kill(sleeper.pid(), SIGSTOP) != 0) pids[1] = -1;
      (void)!::write(report[1], pids, sizeof pids);
      for (;;) ::pause();
    }
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t pids[2] = {-1, -1};
  const bool reported = ::read(report[0], pids, sizeof pids) == sizeof pids && pids[1] > 0;
  ::close(report[0]);
  const pid_t helper = pids[0];
  const pid_t sleeper = pids[1];
  // Once the sleeper is stopped, the starter ends: its group is left without a tie.
  const auto stopped = [&] {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
  };
  const auto deadline = std::chrono::steady_clock::now() + kGoneBound;
  while (reported && !stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool was_stopped = reported && stopped();
  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  // What the kernel sends, it sends as the starter ends: by the time waitpid returns.
  const bool still_stopped = was_stopped && stopped();
  if (helper > 0) ::kill(helper, SIGKILL);
  if (sleeper > 0) {
    ::kill(sleeper, SIGKILL);
    ::kill(sleeper, SIGCONT);
  }
  ASSERT_TRUE(was_stopped) << "the helper could not start and stop its child";
  EXPECT_TRUE(still_stopped) << "the stopped child was woken or ended when its starter ended";
}

TEST(PulseServerHarness, ProcessesEndWithAKilledStarter) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    ::close(ready[0]);
    auto server = PulseServer::start();
    if (!server) ::_exit(2);
    velsor::testing::Child sleeper({"/bin/sleep", "600"});
    if (sleeper.pid() <= 0) ::_exit(3);
    // The server's folder, which its killed starter cannot remove: the test does.
    const std::string folder = (*server)->home().parent_path().string() + "\n";
    (void)!::write(ready[1], folder.data(), folder.size());
    for (;;) ::pause();
  }
  ::close(ready[1]);
  std::string folder;
  char c = 0;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') folder += c;
  const bool started = c == '\n' && !folder.empty();
  ::close(ready[0]);
  const std::vector<pid_t> started_processes = children_of(starter);
  ::kill(starter, SIGKILL);
  int status = 0;
  ::waitpid(starter, &status, 0);
  ASSERT_TRUE(started) << "the starter could not start a server (exit "
                       << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
  // The server's processes (one on PulseAudio, four on PipeWire) and the sleeper.
  ASSERT_GE(started_processes.size(), 2u);
  EXPECT_TRUE(all_end_within(started_processes, kGoneBound))
      << "a process started by a killed test kept running";
  for (const pid_t p : started_processes) {
    if (!ended(p)) ::kill(p, SIGKILL);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The tests run on a desktop too: while a server runs, the test process sees the server's runtime
// folder and no session bus of the desktop, so a program under test never reaches the tester's
// own keyring; both come back with the server's end.
TEST(PulseServerHarness, HidesTheDesktopsSessionBusWhileItRuns) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  {
    auto server = PulseServer::start();
    ASSERT_TRUE(server.has_value()) << server.error();
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    EXPECT_NE(std::string(runtime), "/run/user/1000");
    EXPECT_TRUE(std::filesystem::is_directory(runtime)) << runtime;
  }
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), "unix:path=/run/user/1000/bus");
  EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), "/run/user/1000");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
}

// How many devices of a kind ("sinks", "sources") the server has under `name` (pactl's short
// list: index, name, driver, …).
int devices_named(const PulseServer& server, const char* kind, const std::string& name) {
  auto listed = server.pactl({"list", "short", kind});
  if (!listed) return -1;
  std::istringstream lines(*listed);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find('\t');
    const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second != std::string::npos && line.substr(first + 1, second - first - 1) == name) ++count;
  }
  return count;
}

// A restart brings back what the desktop and the installer had: a microphone unplugged and
// plugged back in once, not twice, the installer's cables also when a speaker of the desktop
// came after them, and the default microphone.
TEST(PulseServerHarness, ARestartBringsBackWhatTheDesktopAndTheInstallerHad) {
  auto started = PulseServer::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  PulseServer& server = **started;
  ASSERT_TRUE(server.add_null_sink("bed", "Bed").has_value());
  ASSERT_TRUE(server.add_remap_source("mic", "bed.monitor", "Microphone").has_value());
  auto installed = server.install_cables();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  ASSERT_TRUE(server.add_null_sink("later_speakers", "Later").has_value());
  ASSERT_TRUE(server.pactl({"set-default-source", "mic"}).has_value());
  auto module = server.module_naming("mic");
  ASSERT_TRUE(module.has_value()) << module.error();
  ASSERT_TRUE(server.unload_module(module->index).has_value());
  ASSERT_TRUE(server.add_remap_source("mic", "bed.monitor", "Microphone").has_value());
  ASSERT_EQ(devices_named(server, "sources", "mic"), 1);

  auto restarted = server.restart();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  const std::string sources = server.pactl({"list", "short", "sources"}).value_or("");
  EXPECT_EQ(devices_named(server, "sources", "mic"), 1) << sources;
  EXPECT_EQ(devices_named(server, "sources", "mic.2"), 0) << sources;
  EXPECT_EQ(devices_named(server, "sinks", "later_speakers"), 1);
  EXPECT_EQ(devices_named(server, "sinks", "vb_cable_input"), 1) << server.log();
  EXPECT_EQ(devices_named(server, "sources", "vb_cable_output"), 1) << sources;
  // The desktop's chosen microphone is still its default, as the server's own start-up
  // configuration keeps it.
  EXPECT_EQ(server.pactl({"get-default-source"}).value_or(""), "mic\n");
}

}  // namespace
