/*
 * Checks the text contract of the host's command line and its event lines, with no process, audio
 * or server involved. A table of refused argument lists runs through one parameterised test, which
 * compares the whole error text, so a reworded message fails here. A second test feeds accepted
 * lists to the same parser and looks at which alternative of the result variant comes back and at
 * the values it holds. The last test compares the two event builders' output byte for byte.
 */
#include "host_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velsor::audio_host {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  std::string error;  // empty: accepted
};

class ParseRefusal : public ::testing::TestWithParam<ParseCase> {};

// Runs once per table row. The assertion on has_value must stay fatal, because reading error()
// from a result that holds a value is undefined behaviour.
TEST_P(ParseRefusal, GivesItsText) {
  const auto& c = GetParam();
  auto parsed = parse_host_command(c.args);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), c.error);
}

const std::string kPairs = "arguments must be flag/value pairs";
const std::string kUnknown = "unknown or duplicate argument";
const std::string kNoExclude = "one excluded parent PID is required";
const std::string kBadExclude = "exactly one positive excluded PID is required";
const std::string kNoTarget = "target is required";
const std::string kBadTarget = "target must be system or pid:N";
const std::string kSystemIdentity = "process identity is not valid for system capture";
const std::string kNoExe = "expected executable is required";
const std::string kNoStart = "expected process creation time is required";

// Rows with several things wrong pin which check wins. An empty list has no odd argument, so it
// passes the pairing check and is refused for the missing exclusion, before the missing target is
// noticed. Likewise "--list --target" is an even pair and fails as unknown, while adding "system"
// makes three arguments and fails as unpaired. The large numbers sit one past a limit: 2147483648
// is 2^31, and 4294967296 and 18446744073709551616 are 2^32 and 2^64, which would wrap to 0 if cut
// to 32 or 64 bits. An empty executable or a start time of 0 counts as not given.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRefusal,
    ::testing::Values(
        ParseCase{{}, kNoExclude}, ParseCase{{"--list", "--target"}, kUnknown},
        ParseCase{{"--watch", "--list"}, kUnknown},
        ParseCase{{"--list", "--target", "system"}, kPairs}, ParseCase{{"--target"}, kPairs},
        ParseCase{{"--target", "system", "--target", "system"}, kUnknown},
        ParseCase{{"--target=system", "x"}, kUnknown}, ParseCase{{"--Target", "system"}, kUnknown},
        ParseCase{{"--target", "system"}, kNoExclude},
        ParseCase{{"--exclude-pids", "0", "--target", "system"}, kBadExclude},
        ParseCase{{"--exclude-pids", "-5", "--target", "system"}, kBadExclude},
        ParseCase{{"--exclude-pids", "+", "--target", "system"}, kBadExclude},
        ParseCase{{"--exclude-pids", "", "--target", "system"}, kBadExclude},
        ParseCase{{"--exclude-pids", "4294967296", "--target", "system"}, kBadExclude},
        ParseCase{{"--exclude-pids", "2147483648", "--target", "system"}, kBadExclude},
        ParseCase{{"--exclude-pids", "1,2", "--target", "system"}, kBadExclude},
        ParseCase{{"--exclude-pids", "7"}, kNoTarget},
        ParseCase{{"--exclude-pids", "7", "--target", "SYSTEM"}, kBadTarget},
        ParseCase{{"--exclude-pids", "7", "--target", "pid:0"}, kBadTarget},
        ParseCase{{"--exclude-pids", "7", "--target", "pid:"}, kBadTarget},
        ParseCase{{"--exclude-pids", "7", "--target", "PID:5"}, kBadTarget},
        ParseCase{{"--exclude-pids", "7", "--target", "pid: 5"}, kBadTarget},
        ParseCase{{"--exclude-pids", "7", "--target", "pid:2147483648"}, kBadTarget},
        ParseCase{{"--exclude-pids", "7", "--target", "system", "--expected-start", "5"},
                  kSystemIdentity},
        ParseCase{{"--exclude-pids", "7", "--target", "system", "--expected-exe", "/x"},
                  kSystemIdentity},
        ParseCase{{"--exclude-pids", "7", "--target", "pid:5", "--expected-start", "9"}, kNoExe},
        ParseCase{{"--exclude-pids",
                   "7",
                   "--target",
                   "pid:5",
                   "--expected-exe",
                   "",
                   "--expected-start",
                   "9"},
                  kNoExe},
        ParseCase{{"--exclude-pids", "7", "--target", "pid:5", "--expected-exe", "/x"}, kNoStart},
        ParseCase{{"--exclude-pids",
                   "7",
                   "--target",
                   "pid:5",
                   "--expected-exe",
                   "/x",
                   "--expected-start",
                   "0"},
                  kNoStart},
        ParseCase{{"--exclude-pids",
                   "7",
                   "--target",
                   "pid:5",
                   "--expected-exe",
                   "/x",
                   "--expected-start",
                   "18446744073709551616"},
                  kNoStart}));

TEST(ParseHostCommand, AcceptsTheFiveForms) {
  EXPECT_TRUE(
      std::holds_alternative<ListCommand>(*parse_host_command(std::vector<std::string>{"--list"})));
  EXPECT_TRUE(std::holds_alternative<WatchCommand>(
      *parse_host_command(std::vector<std::string>{"--watch"})));
  EXPECT_TRUE(
      std::holds_alternative<HelpCommand>(*parse_host_command(std::vector<std::string>{"--help"})));

  // A leading plus is accepted before digits, so "+42" gives 42, although the table refuses "+"
  // alone.
  const std::vector<std::string> system = {"--target", "system", "--exclude-pids", "+42"};
  auto parsed = parse_host_command(system);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // This reference points into parsed, which is assigned again below, so its checks have to come
  // before that.
  const auto& s = std::get<HostArgs>(*parsed);
  EXPECT_TRUE(s.target.is_system());
  EXPECT_EQ(s.exclude_pid, 42u);

  // Any order; the image path passes unchanged; the largest 64-bit start time is taken.
  const std::vector<std::string> process = {"--expected-start",
                                            "18446744073709551615",
                                            "--expected-exe",
                                            "/opt/Meet App/bin/meet",
                                            "--exclude-pids",
                                            "2147483647",
                                            "--target",
                                            "pid:+5"};
  parsed = parse_host_command(process);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const auto& p = std::get<HostArgs>(*parsed);
  EXPECT_EQ(p.target.pid, 5u);
  // The largest accepted PID, 2^31 - 1, is one below the value the table refuses.
  EXPECT_EQ(p.exclude_pid, 2147483647u);
  EXPECT_EQ(p.expected_exe, "/opt/Meet App/bin/meet");
  EXPECT_EQ(p.expected_start, 18446744073709551615ull);
}

TEST(HostEvents, AreExactCompactLines) {
  // Keys come in alphabetical order without spaces, and the closing newline ends the event. The
  // end-to-end test measures its tones at this same 48000 rate.
  EXPECT_EQ(format_event_line(),
            "{\"backend\":\"wasapi-process-loopback\",\"channels\":1,\"event\":\"format\","
            "\"sampleFormat\":\"s16le\",\"sampleRate\":48000}\n");
  EXPECT_EQ(error_event_line("bad \"x\" at C:\\a\nnext\x01\x7f"),
            "{\"code\":\"capture_failed\",\"event\":\"error\",\"message\":"
            "\"bad \\\"x\\\" at C:\\\\a\\nnext\\u0001\x7f\"}\n");
}

}  // namespace
}  // namespace velsor::audio_host
