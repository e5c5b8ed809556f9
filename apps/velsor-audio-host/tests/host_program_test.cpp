// The host program run as a child: its command line, exact standard-error events and exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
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

}  // namespace
}  // namespace velsor::audio_host
