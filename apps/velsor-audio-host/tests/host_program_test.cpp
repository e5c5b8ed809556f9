// The host program run as a child: its command line, exact standard-error events and exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "host_command.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::audio_host {
namespace {

using testing::Child;

struct ProgramCase {
  std::vector<std::string> args;
  std::string message;
  // A command line the host cannot read ends with status 2 and its options after the event;
  // a refusal of what the command line names ends with status 1 and the event alone.
  bool command_line = true;
};

TEST(HostProgram, RefusalsEndWithOneErrorEventAndTheirExitCode) {
  const std::string self = std::to_string(::getpid());
  const std::vector<ProgramCase> cases = {
      {{}, "one excluded parent PID is required"},
      {{"-h"}, "arguments must be flag/value pairs"},
      {{"--help", "me"}, "unknown or duplicate argument"},
      {{"--list", "--help"}, "unknown or duplicate argument"},
      {{"--list", "--target"}, "unknown or duplicate argument"},
      {{"--list", "--target", "system"}, "arguments must be flag/value pairs"},
      {{"--exclude-pids", "0", "--target", "system"},
       "exactly one positive excluded PID is required"},
      {{"--exclude-pids", self, "--target", "PID:5"}, "target must be system or pid:N"},
      {{"--exclude-pids", self, "--target", "system", "--expected-start", "5"},
       "process identity is not valid for system capture"},
      {{"--exclude-pids", self, "--target", "pid:5", "--expected-exe", "", "--expected-start", "1"},
       "expected executable is required"},
      // Started by this test, so naming any other process as the parent is refused before any
      // audio work.
      {{"--exclude-pids", "1", "--target", "system"},
       "excluded PID must be the helper's parent application",
       false},
      // Pid 1 is this test's ancestor: its tree holds the test.
      {{"--exclude-pids",
        self,
        "--target",
        "pid:1",
        "--expected-exe",
        "/sbin/init",
        "--expected-start",
        "1"},
       "selected process tree includes the translator or belongs to it",
       false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {VELSOR_AUDIO_HOST_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    Child host(argv);
    EXPECT_EQ(host.finish(), c.command_line ? kUsageExitStatus : 1);
    EXPECT_EQ(host.out(), "");
    EXPECT_EQ(host.err(),
              error_event_line(c.message) + (c.command_line ? std::string(kHostUsage) : ""));
  }
}

// Run by hand with --help, the host prints its options on standard output and ends with status
// 0, without an event and without reaching the audio server.
TEST(HostProgram, PrintsItsOptionsForHelp) {
  Child host({VELSOR_AUDIO_HOST_BIN, "--help"}, {"PULSE_SERVER=unix:/nonexistent/velsor-socket"});
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.out(), kHostUsage);
  EXPECT_EQ(host.err(), "");
}

TEST(HostProgram, ListsNothingWhenNothingPlays) {
  auto server = velsor::testing::PulseServer::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  ASSERT_TRUE((*server)->add_null_sink("speakers", "Speakers").has_value());
  Child list({VELSOR_AUDIO_HOST_BIN, "--list"});
  EXPECT_EQ(list.finish(), 0);
  EXPECT_EQ(list.out(), "[]");
  EXPECT_EQ(list.err(), "");
}

TEST(HostProgram, ListFailsWithoutAnAudioServer) {
  Child list({VELSOR_AUDIO_HOST_BIN, "--list"}, {"PULSE_SERVER=unix:/nonexistent/velsor-socket"});
  EXPECT_EQ(list.finish(), 1);
  EXPECT_EQ(list.out(), "");
  EXPECT_EQ(
      list.err().rfind(
          R"({"code":"capture_failed","event":"error","message":"enumerate audio applications: )",
          0),
      0u)
      << list.err();
}

// Whether the process `pid` has its own handler for SIGINT yet, as /proc shows it.
bool catches_interrupt(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("SigCgt:")) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    return (caught >> (SIGINT - 1) & 1) != 0;
  }
  return false;
}

// Ctrl+C (SIGINT) ends the host at once also while the audio server does not answer: a watch
// and a capture with status 0, as at any other moment, a list that was not written with its
// error. The waits for a server that does not answer last ten seconds each; the host must end
// well within one of them.
TEST(HostProgram, ACtrlCEndsItWhileTheAudioServerDoesNotAnswer) {
  constexpr auto kWellWithinTheServersAnswerBound = std::chrono::seconds(5);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string self = std::to_string(::getpid());
  const std::vector<Case> cases{
      {{"--list"},
       1,
       R"({"code":"capture_failed","event":"error","message":"enumerate audio applications: )"
       R"(stopped by a signal"})"
       "\n"},
      {{"--watch"}, 0, ""},
      {{"--target", "system", "--exclude-pids", self}, 0, ""},
  };
  auto server = velsor::testing::PulseServer::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  ASSERT_TRUE((*server)->add_null_sink("speakers", "Speakers").has_value());
  const auto paused = (*server)->pause();
  ASSERT_TRUE(paused) << paused.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args{VELSOR_AUDIO_HOST_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child host(args);
    // Signalled before its handler is in place, the host would end by the signal alone.
    const auto handler_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!catches_interrupt(host.pid()) && std::chrono::steady_clock::now() < handler_deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(catches_interrupt(host.pid()));
    ASSERT_EQ(::kill(host.pid(), SIGINT), 0);
    // Polled: the end of its pipes comes a moment before the host can be reaped.
    std::optional<int> status;
    const auto end_deadline = std::chrono::steady_clock::now() + kWellWithinTheServersAnswerBound;
    while (!(status = host.exit_code_if_ended()) && std::chrono::steady_clock::now() < end_deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(status) << "the host still waits for the server after Ctrl+C";
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(host.err(), c.err);
  }
  (*server)->resume();
}

}  // namespace
}  // namespace velsor::audio_host
