// The real host against a private audio server: two processes play different tones, one of them
// outside the test's process tree, and the host must capture exactly the right one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <velsor/testing/outside_tree.hpp>
#include "child_process.hpp"
#include "host_command.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::audio_host {
namespace {

using testing::Child;
using namespace std::chrono_literals;

constexpr double kTargetTone = 500.0;
constexpr double kOtherTone = 1500.0;
constexpr std::size_t kRate = 48000;
// How long every wait for audio may take: a new stream on a fresh server can stall for seconds.
constexpr auto kAudioBound = 30s;

std::vector<std::int16_t> pcm_samples(const std::string& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  // An empty vector's data() may be null, which memcpy must never be given, even for no bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Relative power of `frequency` in `x` (Goertzel), normalised by the block length.
double tone_power(const std::vector<std::int16_t>& x, double frequency) {
  const double w = 2.0 * M_PI * frequency / kRate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (const auto v : x) {
    const double s = v / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return power / static_cast<double>(x.size() * x.size());
}

// The PCM after the first non-silent sample, once it holds `samples` samples.
std::optional<std::vector<std::int16_t>> audible(const std::string& out, std::size_t samples) {
  const auto all = pcm_samples(out);
  std::size_t first = 0;
  while (first < all.size() && std::abs(all[first]) < 1000) ++first;
  // Start on a whole chunk so the view does not begin mid-ramp.
  if (all.size() - first < samples) return std::nullopt;
  return std::vector<std::int16_t>(all.begin() + static_cast<std::ptrdiff_t>(first),
                                   all.begin() + static_cast<std::ptrdiff_t>(first + samples));
}

struct ListedRow {
  std::string exe;
  std::string start_time;
};

// The host's row for `pid` in a --list run, once the process plays.
std::optional<ListedRow> wait_for_row(pid_t pid) {
  const std::regex row("\\{\"id\":\"pid:" + std::to_string(pid) +
                       "\",\"label\":\"[^\"]*\",\"exe\":\"([^\"]*)\",\"start_time\":([0-9]+),"
                       "\"active\":false\\}");
  const auto deadline = std::chrono::steady_clock::now() + kAudioBound;
  while (std::chrono::steady_clock::now() < deadline) {
    Child list({VELSOR_AUDIO_HOST_BIN, "--list"});
    if (list.finish() != 0) return std::nullopt;
    std::smatch m;
    if (std::regex_search(list.out(), m, row)) return ListedRow{m[1], m[2]};
    std::this_thread::sleep_for(50ms);  // polling a condition, never asserting on time
  }
  return std::nullopt;
}

// The arguments that capture the process `pid` listed as `row`, whose start time is given as
// `start` (the listed one, or another to stand for a restarted process).
std::vector<std::string> target_args(pid_t pid, const ListedRow& row, const std::string& start) {
  return {"--target",
          "pid:" + std::to_string(pid),
          "--exclude-pids",
          std::to_string(::getpid()),
          "--expected-exe",
          row.exe,
          "--expected-start",
          start};
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = velsor::testing::PulseServer::start();
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    ASSERT_TRUE(server_->add_null_sink("speakers", "Speakers").has_value());
    ASSERT_TRUE(server_->pactl({"set-default-sink", "speakers"}).has_value());
    outside_ =
        velsor::testing::start_outside_tree({VELSOR_TONE_PLAYER_BIN, std::to_string(kTargetTone)});
    ASSERT_GT(outside_, 0);
    inside_ = std::make_unique<Child>(
        std::vector<std::string>{VELSOR_TONE_PLAYER_BIN, std::to_string(kOtherTone)});
    ASSERT_GT(inside_->pid(), 0);
  }
  void TearDown() override {
    velsor::testing::kill_outside(outside_);
    inside_.reset();
    server_.reset();
  }

  // Runs the host until it has written `samples` audible samples; checks its format event.
  std::vector<std::int16_t> capture(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VELSOR_AUDIO_HOST_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    Child host(argv);
    const std::size_t samples = kRate / 2;
    const bool got =
        host.read_until([&] { return audible(host.out(), samples).has_value(); }, kAudioBound);
    EXPECT_TRUE(got) << "stderr: " << host.err() << "\nbytes: " << host.out().size();
    EXPECT_EQ(host.err().substr(0, format_event_line().size()), format_event_line());
    if (!got) return {};
    return *audible(host.out(), samples);
  }

  std::unique_ptr<velsor::testing::PulseServer> server_;
  pid_t outside_ = -1;
  std::unique_ptr<Child> inside_;
};

TEST_F(EndToEnd, ProcessTargetCapturesOnlyItsOwnTone) {
  // The outside player is listed, with its image path and start time.
  const auto row = wait_for_row(outside_);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->exe, VELSOR_TONE_PLAYER_BIN);
  const auto pcm = capture(target_args(outside_, *row, row->start_time));
  ASSERT_FALSE(pcm.empty());
  EXPECT_GT(tone_power(pcm, kTargetTone), 0.01);
  EXPECT_GT(tone_power(pcm, kTargetTone), 100 * tone_power(pcm, kOtherTone));
}

// A host held up for a moment (a busy machine; here a stop signal) loses none of the audio that
// waited for it: the tone comes out whole, with no hole and no jump in its phase.
TEST_F(EndToEnd, AHostHeldUpForAMomentPassesOnTheToneWhole) {
  // Longer than the capture's prebuffer and than it waits for a stream that is late while it
  // reads (the audio of a hold waits in the host's own connection: it is not late), and within
  // the half second that it makes up after a stall, with room for a busy machine's own delays.
  constexpr auto kHold = 300ms;
  constexpr int kHolds = 4;
  constexpr auto kBetweenHolds = 170ms;  // not a multiple of the capture's 50 ms fragments
  constexpr std::size_t kBlock = kRate / 100;
  const auto row = wait_for_row(outside_);
  ASSERT_TRUE(row.has_value());
  std::vector<std::string> argv = {VELSOR_AUDIO_HOST_BIN};
  for (auto& arg : target_args(outside_, *row, row->start_time)) argv.push_back(std::move(arg));
  Child host(argv);
  ASSERT_TRUE(host.read_until([&] { return audible(host.out(), kBlock).has_value(); }, kAudioBound))
      << "stderr: " << host.err();
  for (int i = 0; i < kHolds; ++i) {
    ASSERT_EQ(::kill(host.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(kHold);  // the disturbance itself, not a wait for an event
    ASSERT_EQ(::kill(host.pid(), SIGCONT), 0);
    host.read_until([] { return false; }, kBetweenHolds);
  }
  const std::size_t samples = kRate * 3 / 2;
  ASSERT_TRUE(
      host.read_until([&] { return audible(host.out(), samples).has_value(); }, kAudioBound))
      << "stderr: " << host.err();
  const auto pcm = *audible(host.out(), samples);
  for (std::size_t at = 0; at + kBlock <= pcm.size(); at += kBlock) {
    const std::vector<std::int16_t> block(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                          pcm.begin() + static_cast<std::ptrdiff_t>(at + kBlock));
    ASSERT_GT(tone_power(block, kTargetTone), 0.04) << "a hole at sample " << at;
  }
  // One phase from end to end: a piece shifted against the rest would cancel part of the tone.
  EXPECT_GT(tone_power(pcm, kTargetTone), 0.05);
}

TEST_F(EndToEnd, SystemCaptureLeavesOutTheExcludedTree) {
  // Both players play before the capture starts: a target tone that starts within the captured
  // half second would be heard for part of it only.
  ASSERT_TRUE(wait_for_row(inside_->pid()).has_value());
  ASSERT_TRUE(wait_for_row(outside_).has_value());
  const auto pcm = capture({"--target", "system", "--exclude-pids", std::to_string(::getpid())});
  ASSERT_FALSE(pcm.empty());
  EXPECT_GT(tone_power(pcm, kTargetTone), 0.01);
  EXPECT_GT(tone_power(pcm, kTargetTone), 100 * tone_power(pcm, kOtherTone));
}

TEST_F(EndToEnd, ARestartedTargetIsRefusedByItsIdentity) {
  const auto row = wait_for_row(outside_);
  ASSERT_TRUE(row.has_value());
  std::vector<std::string> argv = {VELSOR_AUDIO_HOST_BIN};
  for (auto& arg : target_args(outside_, *row, std::to_string(std::stoull(row->start_time) + 1))) {
    argv.push_back(std::move(arg));
  }
  Child host(argv);
  EXPECT_EQ(host.finish(), 1);
  EXPECT_EQ(host.out(), "");
  EXPECT_EQ(host.err(),
            error_event_line("selected process identity changed; refresh the process list"));
}

// A stop signal, or a reader that closes its pipe, ends a running capture normally: exit code 0
// and no error event.
TEST_F(EndToEnd, StopsAndAClosedPipeEndTheCaptureNormally) {
  ASSERT_TRUE(wait_for_row(inside_->pid()).has_value());
  struct Case {
    const char* name;
    int signal;  // 0: the reader closes standard output instead
  };
  for (const Case& c : {Case{"interrupt", SIGINT},
                        Case{"terminate", SIGTERM},
                        Case{"hang_up", SIGHUP},
                        Case{"closed_pipe", 0}}) {
    SCOPED_TRACE(c.name);
    Child host({VELSOR_AUDIO_HOST_BIN,
                "--target",
                "system",
                "--exclude-pids",
                std::to_string(::getpid())});
    ASSERT_TRUE(host.read_until([&] { return !host.out().empty(); }, kAudioBound))
        << "stderr: " << host.err();
    if (c.signal != 0) {
      ASSERT_EQ(::kill(host.pid(), c.signal), 0);
    } else {
      host.close_out();
    }
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(host.err(), format_event_line());
  }
}

// Whether the process `pid` has ended: gone, or a zombie no one has reaped yet.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  if (!std::getline(stat, fields)) return true;
  const auto name_end = fields.rfind(')');
  return name_end == std::string::npos || fields.substr(name_end + 2, 1) == "Z";
}

// The program killed (a crash, the out-of-memory killer) cannot stop its capture host: the host
// sees its parent gone and ends by itself, although its output is still being read.
TEST_F(EndToEnd, AHostWhoseParentIsKilledEndsByItself) {
  ASSERT_TRUE(wait_for_row(inside_->pid()).has_value());
  // A shell stands for the program: the host's parent, which names itself as the one to leave
  // out, and says on standard error which process the host is.
  Child parent({"/bin/sh",
                "-c",
                "\"$0\" --target system --exclude-pids $$ & echo \"host=$!\" >&2; wait",
                VELSOR_AUDIO_HOST_BIN});
  ASSERT_TRUE(parent.read_until(
      [&] { return !parent.out().empty() && parent.err().find('\n') != std::string::npos; },
      kAudioBound))
      << "stderr: " << parent.err();
  std::smatch m;
  const std::string said = parent.err();
  ASSERT_TRUE(std::regex_search(said, m, std::regex("host=([0-9]+)"))) << said;
  const pid_t host = static_cast<pid_t>(std::stol(m[1]));
  ASSERT_FALSE(process_ended(host));

  ASSERT_EQ(::kill(parent.pid(), SIGKILL), 0);
  // Its output stays open to this test, which goes on reading it: only the parent's end tells.
  const auto deadline = std::chrono::steady_clock::now() + kAudioBound;
  while (!process_ended(host) && std::chrono::steady_clock::now() < deadline) {
    parent.read_until([] { return false; }, 50ms);  // polling a condition, never asserting on time
  }
  EXPECT_TRUE(process_ended(host));
  if (!process_ended(host)) ::kill(host, SIGKILL);
}

// Following the list: a process that begins to play is listed on a new line, and one that stops
// is left out of the next; the follower ends when its reader goes away or at a stop signal.
TEST_F(EndToEnd, AFollowedListChangesAsProcessesPlayAndStop) {
  // The lines written so far, the last one whole.
  const auto last_line = [](const std::string& out) {
    const auto end = out.rfind('\n');
    if (end == std::string::npos) return std::string();
    const auto begin = out.rfind('\n', end == 0 ? 0 : end - 1);
    return out.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin + 1));
  };
  for (const int signal : {0, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string row = "{\"id\":\"pid:" + std::to_string(inside_->pid()) + "\"";
    Child watch({VELSOR_AUDIO_HOST_BIN, "--watch"});
    ASSERT_TRUE(watch.read_until(
        [&] { return last_line(watch.out()).find(row) != std::string::npos; }, kAudioBound))
        << "stdout: " << watch.out() << " stderr: " << watch.err();
    EXPECT_EQ(last_line(watch.out()).front(), '[');
    if (signal == 0) {
      inside_.reset();
      ASSERT_TRUE(watch.read_until(
          [&] {
            const auto line = last_line(watch.out());
            return !line.empty() && line.find(row) == std::string::npos;
          },
          kAudioBound))
          << "stdout: " << watch.out();
      watch.close_out();
    } else {
      ASSERT_EQ(::kill(watch.pid(), signal), 0);
    }
    EXPECT_EQ(watch.finish(), 0);
    EXPECT_EQ(watch.err(), "");
    inside_ = std::make_unique<Child>(
        std::vector<std::string>{VELSOR_TONE_PLAYER_BIN, std::to_string(kOtherTone)});
  }
}

}  // namespace
}  // namespace velsor::audio_host
