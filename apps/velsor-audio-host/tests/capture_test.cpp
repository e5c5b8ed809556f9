// The capture session and loop against scripted processes and a scripted capture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include "host.hpp"
#include "host_fakes.hpp"

namespace velsor::audio_host {
namespace {

using platform::ProcessState;
using platform::fake::ScriptedPacket;
using platform::fake::ScriptStep;
using testing::HostFixture;
using testing::kParent;
using testing::kSelf;
using testing::kShell;
using testing::kTarget;
using testing::kTargetExe;

constexpr std::uint32_t kChunkFrames = 960;
constexpr std::size_t kChunkBytes = kChunkFrames * 2;

ScriptedPacket tone(std::uint32_t frames, std::int16_t value, std::uint32_t flags = 0) {
  return ScriptedPacket{
      std::vector<std::int16_t>(frames * platform::kAppAudioChannels, value), frames, flags};
}
ScriptedPacket silent(std::uint32_t frames, std::uint32_t flags = platform::kPacketSilent) {
  // Data the loop must not read for a silent packet: a loud value.
  return ScriptedPacket{
      std::vector<std::int16_t>(frames * platform::kAppAudioChannels, 29490), frames, flags};
}
// A packet of the given samples, one a frame.
ScriptedPacket samples(std::vector<std::int16_t> values) {
  const auto frames = static_cast<std::uint32_t>(values.size() / platform::kAppAudioChannels);
  return ScriptedPacket{std::move(values), frames, 0};
}
// `count` copies of `values`, one after the other.
std::vector<std::int16_t> repeated(std::vector<std::int16_t> values, std::size_t count) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), values.begin(), values.end());
  return out;
}

std::vector<std::int16_t> samples_of(const std::string& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  // An empty vector's data() may be null, which memcpy must never be given, even for no bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Expected mono output: runs of (count, value).
std::vector<std::int16_t> runs(std::initializer_list<std::pair<std::size_t, std::int16_t>> parts) {
  std::vector<std::int16_t> out;
  for (const auto& [n, v] : parts) out.insert(out.end(), n, v);
  return out;
}

struct StreamCase {
  std::string name;
  std::vector<ScriptedPacket> packets;
  std::vector<std::int16_t> expected;
};

class CaptureStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CaptureStream, WritesWholeMonoChunks) {
  const auto& c = GetParam();
  HostFixture f;
  for (const auto& p : c.packets) f.capture->add_packet(p);
  // Once everything was read: wait for the expected output, then let the parent exit.
  auto parent_state = f.processes.add(kParent, kShell, "/usr/bin/velsor", 50).state;
  f.capture->on_idle = [&] {
    f.output.wait_out(c.expected.size() * 2);
    parent_state->store(ProcessState::exited);
  };
  EXPECT_EQ(f.run(HostFixture::pid_args()), 0);
  EXPECT_EQ(f.output.err(), format_event_line());
  EXPECT_EQ(samples_of(f.output.out()), c.expected);
  // Writes may carry several chunks, never a part of one.
  for (const std::size_t size : f.output.write_sizes()) EXPECT_EQ(size % kChunkBytes, 0u) << size;
  EXPECT_TRUE(f.capture->stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, CaptureStream,
    ::testing::Values(
        // Silence longer than one queue slot goes in pieces and stays continuous with the audio
        // after it.
        StreamCase{"silence_then_tone",
                   {silent(1000), tone(920, 16383)},
                   runs({{kChunkFrames, 0}, {40, 0}, {920, 16383}})},
        // A discontinuity throws away the partly filled chunk before it.
        StreamCase{"discontinuity_drops_partial_chunk",
                   {tone(480, 8191), tone(kChunkFrames, 16383, platform::kPacketDiscontinuity)},
                   runs({{kChunkFrames, 16383}})},
        StreamCase{"discontinuity_then_silence",
                   {tone(480, 8191),
                    silent(kChunkFrames, platform::kPacketSilent | platform::kPacketDiscontinuity)},
                   runs({{kChunkFrames, 0}})},
        // A discontinuity at a chunk's border loses nothing before it.
        StreamCase{
            "discontinuity_after_whole_chunk",
            {tone(kChunkFrames, 8191), tone(kChunkFrames, 16383, platform::kPacketDiscontinuity)},
            runs({{kChunkFrames, 8191}, {kChunkFrames, 16383}})},
        // A packet of no frames is released and adds nothing.
        StreamCase{"empty_packet",
                   {tone(480, 8191), tone(0, 29490), tone(480, 8191)},
                   runs({{kChunkFrames, 8191}})},
        // The capture's samples go out as they are, the ends of the range and their order
        // included, across the packets' borders.
        StreamCase{"samples_as_they_are",
                   {samples(repeated({-32768, 32767, -1, 0, 1, -16383, 12345, -12346}, 60)),
                    samples(repeated({-32768, 32767, -1, 0, 1, -16383, 12345, -12346}, 60))},
                   repeated({-32768, 32767, -1, 0, 1, -16383, 12345, -12346}, 120)},
        // Less than one chunk is never written.
        StreamCase{"partial_chunk_is_not_written", {tone(959, 16383)}, {}}),
    [](const auto& info) { return info.param.name; });

struct FailureCase {
  std::string name;
  ScriptStep step;
  std::string message;
};

class CaptureFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CaptureFailure, EndsWithItsErrorEvent) {
  const auto& c = GetParam();
  HostFixture f;
  f.capture->add(c.step);
  EXPECT_EQ(f.run(HostFixture::pid_args()), 1);
  EXPECT_EQ(f.output.err(), format_event_line() + error_event_line(c.message));
  EXPECT_TRUE(f.capture->stopped);
}

ScriptStep packet_step(ScriptedPacket p) {
  return ScriptStep{std::move(p), {}, {}, {}, {}};
}
ScriptStep with(ScriptStep s, std::string ScriptStep::*field, std::string text) {
  s.*field = std::move(text);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CaptureFailure,
    ::testing::Values(FailureCase{"too_big",
                                  packet_step(tone(4801, 3276)),
                                  "capture packet exceeded negotiated buffer"},
                      FailureCase{"null_data",
                                  packet_step(ScriptedPacket{{}, 10, 0, /*null_data=*/true, false}),
                                  "invalid float capture buffer"},
                      FailureCase{"misaligned_data",
                                  packet_step(ScriptedPacket{
                                      std::vector<std::int16_t>(40, 0), 10, 0, false, true}),
                                  "invalid float capture buffer"},
                      FailureCase{"wait",
                                  with(packet_step(tone(10, 0)), &ScriptStep::wait_error, "x"),
                                  "capture event wait failed"},
                      FailureCase{"size",
                                  with(packet_step(tone(10, 0)), &ScriptStep::size_error,
                                       "next capture packet: gone"),
                                  "next capture packet: gone"},
                      FailureCase{"read",
                                  with(packet_step(tone(10, 0)), &ScriptStep::read_error,
                                       "read capture packet: gone"),
                                  "read capture packet: gone"},
                      FailureCase{"release",
                                  with(packet_step(tone(10, 0)), &ScriptStep::release_error,
                                       "release capture packet: gone"),
                                  "release capture packet: gone"}),
    [](const auto& info) { return info.param.name; });

TEST(CaptureLoop, PacketsThatFailAreReleased) {
  HostFixture f;
  f.capture->add_packet(tone(4801, 3276));
  EXPECT_EQ(f.run(HostFixture::pid_args()), 1);
  EXPECT_EQ(f.capture->released, std::vector<std::uint32_t>{4801});
}

// What ends a capture normally, and what ends it as a failure.
TEST(CaptureLoop, StopConditions) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(HostFixture&, platform::fake::SharedState parent,
                       platform::fake::SharedState target)>
        on_idle;
    int exit_code;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"parent_exits",
       HostFixture::pid_args(),
       [](HostFixture&, auto parent, auto) { parent->store(ProcessState::exited); },
       0,
       ""},
      {"parent_wait_fails",
       HostFixture::pid_args(),
       [](HostFixture&, auto parent, auto) { parent->store(ProcessState::failed); },
       0,
       ""},
      {"stop_signal",
       HostFixture::pid_args(),
       [](HostFixture& f, auto, auto) { f.stop = true; },
       0,
       ""},
      {"target_exits",
       HostFixture::pid_args(),
       [](HostFixture&, auto, auto target) { target->store(ProcessState::exited); },
       1,
       "selected process exited"},
      {"target_wait_fails",
       HostFixture::pid_args(),
       [](HostFixture&, auto, auto target) { target->store(ProcessState::failed); },
       1,
       "selected process exited"},
      // A system capture has no target to lose; its parent ends it.
      {"system_ignores_target",
       HostFixture::system_args(),
       [](HostFixture&, auto parent, auto target) {
         if (target->load() == ProcessState::exited) parent->store(ProcessState::exited);
         target->store(ProcessState::exited);
       },
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture f;
    auto parent = f.processes.add(kParent, kShell, "/v", 50).state;
    auto target = f.processes.add(kTarget, 1, kTargetExe, testing::kTargetStart).state;
    f.capture->on_idle = [&] { c.on_idle(f, parent, target); };
    EXPECT_EQ(f.run(c.args), c.exit_code);
    EXPECT_EQ(f.output.err(),
              format_event_line() + (c.error.empty() ? "" : error_event_line(c.error)));
  }
}

TEST(CaptureLoop, ClosedStandardOutputEndsQuietly) {
  HostFixture f;
  f.output.close_out();
  for (int i = 0; i < 4; ++i) f.capture->add_packet(tone(480, 16383));
  // Nothing else ends it: the worker's failure must.
  EXPECT_EQ(f.run(HostFixture::pid_args()), 0);
  EXPECT_LT(f.idle_waits, HostFixture::kIdleLimit);
  EXPECT_EQ(f.output.err(), format_event_line());
}

TEST(CaptureLoop, DiagnosticsWriteStatisticsLines) {
  HostFixture f;
  f.env.set("VELSOR_AUDIO_DIAGNOSTICS", "");
  f.capture->add_packet(tone(kChunkFrames, 16383));
  // The loop writes the line itself, between its waits: this looks without waiting.
  f.capture->on_idle = [&] {
    if (f.output.err().find("VELSOR_CAPTURE ") != std::string::npos) f.stop = true;
  };
  EXPECT_EQ(f.run(HostFixture::system_args()), 0);
  EXPECT_THAT(f.output.err(),
              ::testing::HasSubstr("VELSOR_CAPTURE rate=48000 channels=1 accepted_frames=960 "
                                   "dropped_frames=0 discontinuities=0\n"));
}

// A reader that takes part of what is written, or nothing for a while, still gets every chunk
// once it reads, in order, and the capture goes on meanwhile.
TEST(CaptureLoop, WhatTheReaderDoesNotTakeAtOnceFollowsInOrder) {
  struct Case {
    std::string name;
    std::optional<std::size_t> limit;
  };
  const std::vector<Case> cases = {{"reads_nothing_then_all", 0}, {"reads_in_pieces", 1000}};
  const auto expected = runs({{kChunkFrames, 8191}, {kChunkFrames, 16383}, {kChunkFrames, 24575}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture f;
    f.output.limit_now(c.limit);
    for (const std::int16_t v : {8191, 16383, 24575}) f.capture->add_packet(tone(kChunkFrames, v));
    auto parent_state = f.processes.add(kParent, kShell, "/usr/bin/velsor", 50).state;
    bool held_back = false;
    f.capture->on_idle = [&] {
      if (c.limit == std::size_t{0} && !held_back) {
        held_back = true;
        EXPECT_EQ(f.output.out(), "");
        f.output.limit_now(std::nullopt);
      }
      if (f.output.out().size() >= expected.size() * 2) parent_state->store(ProcessState::exited);
    };
    EXPECT_EQ(f.run(HostFixture::pid_args()), 0);
    EXPECT_EQ(samples_of(f.output.out()), expected);
    EXPECT_EQ(f.output.err(), format_event_line());
  }
}

// Beyond what is kept for a reader that takes nothing, new chunks are dropped whole and counted;
// the reader then gets the oldest audio, in order.
TEST(CaptureLoop, AReaderThatTakesNothingLosesTheNewestChunksCounted) {
  HostFixture f;
  f.output.limit_now(0);
  constexpr std::uint32_t kPacketFrames = 4800;
  constexpr std::size_t kKeptChunks = kMaxPendingBytes / kChunkBytes;
  constexpr std::size_t kPackets = kKeptChunks * kChunkFrames / kPacketFrames + 2;
  std::vector<std::int16_t> expected;
  for (std::size_t i = 0; i < kPackets; ++i) {
    const auto v = static_cast<std::int16_t>((i + 1) * 2047);
    f.capture->add_packet(tone(kPacketFrames, v));
    if (expected.size() < kKeptChunks * kChunkFrames)
      expected.insert(expected.end(), kPacketFrames, v);
  }
  auto parent_state = f.processes.add(kParent, kShell, "/usr/bin/velsor", 50).state;
  // The count goes out on its line at most once a second.
  f.capture->on_idle = [&] {
    f.output.limit_now(std::nullopt);
    if (f.output.out().size() >= kMaxPendingBytes &&
        f.output.err().find(" dropped_frames=") != std::string::npos) {
      parent_state->store(ProcessState::exited);
    }
  };
  EXPECT_EQ(f.run(HostFixture::pid_args()), 0);
  EXPECT_EQ(samples_of(f.output.out()), expected);
  const std::size_t dropped = kPackets * kPacketFrames - kKeptChunks * kChunkFrames;
  EXPECT_THAT(f.output.err(),
              ::testing::HasSubstr(" dropped_frames=" + std::to_string(dropped) + " "));
}

TEST(CaptureLoop, StartFailureFollowsTheFormatEvent) {
  HostFixture f;
  f.capture->start_error = "connection refused";
  EXPECT_EQ(f.run(HostFixture::system_args()), 1);
  EXPECT_EQ(f.output.err(),
            format_event_line() + error_event_line("start process capture: connection refused"));
}

// A capture that fails because the audio server went away says so in its error event's code,
// whichever call met the loss, so that its reader can tell a person to wait for the server rather
// than to choose the source again; a failure with the server still there keeps the usual code.
TEST(CaptureLoop, AFailureThroughTheServersGoingIsToldByItsCode) {
  struct Case {
    std::string name;
    std::function<void(platform::fake::ScriptedCapture&)> arrange;
    bool server_lost;
    std::string message;
  };
  const auto a_failed_packet = [](platform::fake::ScriptedCapture& c) {
    c.add(with(packet_step(tone(10, 0)), &ScriptStep::size_error, "next capture packet: x"));
  };
  const std::vector<Case> cases = {
      {"start",
       [](auto& c) { c.start_error = "audio server connection lost"; },
       true,
       "start process capture: audio server connection lost"},
      {"next_packet", a_failed_packet, true, "next capture packet: x"},
      {"wait",
       [](auto& c) { c.add(with(packet_step(tone(10, 0)), &ScriptStep::wait_error, "x")); },
       true,
       "capture event wait failed"},
      {"server_still_there", a_failed_packet, false, "next capture packet: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture f;
    c.arrange(*f.capture);
    f.capture->lost_server = c.server_lost;
    EXPECT_EQ(f.run(HostFixture::system_args()), 1);
    EXPECT_EQ(f.output.err(),
              format_event_line() + error_event_line(c.message,
                                                     c.server_lost ? platform::kHostAudioServerLost
                                                                   : platform::kHostCaptureFailed));
  }
}

struct SetupCase {
  std::string name;
  std::vector<std::string> args;
  std::function<void(HostFixture&)> arrange;
  std::string message;
};

class CaptureSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(CaptureSetup, RefusesBeforeAnyAudio) {
  const auto& c = GetParam();
  HostFixture f;
  bool opened = false;
  f.capture->on_idle = [&] { f.stop = true; };  // a capture that wrongly started ends at once
  c.arrange(f);
  EXPECT_EQ(f.run(c.args), 1);
  opened = f.capture->started;
  EXPECT_FALSE(opened);
  EXPECT_EQ(f.output.err(), error_event_line(c.message));
  EXPECT_EQ(f.output.out(), "");
}

std::vector<std::string> pid_args_for(std::uint32_t pid, std::string exe, std::uint64_t start) {
  return {"--target",
          "pid:" + std::to_string(pid),
          "--exclude-pids",
          std::to_string(kParent),
          "--expected-exe",
          exe,
          "--expected-start",
          std::to_string(start)};
}

const std::string kOverlap = "selected process tree includes the translator or belongs to it";

INSTANTIATE_TEST_SUITE_P(
    Checks, CaptureSetup,
    ::testing::Values(
        SetupCase{"not_started_by_parent",
                  {"--target", "system", "--exclude-pids", std::to_string(kShell)},
                  [](HostFixture&) {},
                  "excluded PID must be the helper's parent application"},
        SetupCase{"self_missing",
                  HostFixture::system_args(),
                  [](HostFixture& f) { f.processes.set_self(999); },
                  "excluded PID must be the helper's parent application"},
        SetupCase{"parent_missing",
                  HostFixture::system_args(),
                  [](HostFixture& f) {
                    // The host's entry names its parent, but the parent is gone from the table.
                    f.processes.remove(kParent);
                  },
                  "parent process is no longer present"},
        SetupCase{"target_missing",
                  pid_args_for(4242, kTargetExe, 1),
                  [](HostFixture&) {},
                  "selected process is no longer present"},
        SetupCase{"target_is_parent",
                  pid_args_for(kParent, "/usr/bin/velsor", 50),
                  [](HostFixture&) {},
                  kOverlap},
        SetupCase{"target_is_self",
                  pid_args_for(kSelf, "/usr/bin/velsor-audio-host", 60),
                  [](HostFixture&) {},
                  kOverlap},
        SetupCase{"target_is_ancestor",
                  pid_args_for(kShell, "/bin/sh", 5),
                  [](HostFixture&) {},
                  kOverlap},
        SetupCase{"target_is_child_of_parent",
                  pid_args_for(400, "/bin/child", 70),
                  [](HostFixture& f) { f.processes.add(400, kParent, "/bin/child", 70); },
                  kOverlap},
        SetupCase{"cycle",
                  pid_args_for(kTarget, kTargetExe, testing::kTargetStart),
                  [](HostFixture& f) {
                    f.processes.add(kTarget, 301, kTargetExe, testing::kTargetStart);
                    f.processes.add(301, kTarget, "/x", 1);
                  },
                  "cyclic process ancestry"},
        SetupCase{"other_start_time",
                  pid_args_for(kTarget, kTargetExe, testing::kTargetStart + 1),
                  [](HostFixture&) {},
                  "selected process identity changed; refresh the process list"},
        SetupCase{"other_path",
                  pid_args_for(kTarget, "/opt/Meet/bin/meet2", testing::kTargetStart),
                  [](HostFixture&) {},
                  "selected process identity changed; refresh the process list"},
        SetupCase{"path_differs_beyond_case",
                  pid_args_for(kTarget, "/opt/Meet/bin-meet", testing::kTargetStart),
                  [](HostFixture&) {},
                  "selected process identity changed; refresh the process list"},
        SetupCase{"snapshot_fails",
                  HostFixture::system_args(),
                  [](HostFixture& f) { f.processes.set_snapshot_error("process snapshot: EIO"); },
                  "process snapshot: EIO"},
        SetupCase{"parent_unreadable",
                  HostFixture::system_args(),
                  [](HostFixture& f) {
                    f.processes.add(kParent, kShell, "/v", 50).identity_error =
                        "open process: denied";
                  },
                  "open process: denied"},
        SetupCase{"capture_unavailable",
                  HostFixture::system_args(),
                  [](HostFixture& f) { f.open_error = "connect audio server: refused"; },
                  "connect audio server: refused"},
        SetupCase{"parent_gone_before_start",
                  HostFixture::system_args(),
                  [](HostFixture& f) {
                    f.processes.add(kParent, kShell, "/v", 50).state->store(ProcessState::exited);
                  },
                  "selected or parent process exited before capture"},
        SetupCase{"target_gone_before_start",
                  HostFixture::pid_args(),
                  [](HostFixture& f) {
                    f.processes.add(kTarget, 1, kTargetExe, testing::kTargetStart)
                        .state->store(ProcessState::exited);
                  },
                  "selected or parent process exited before capture"}),
    [](const auto& info) { return info.param.name; });

// The loop looks whether its parent and target still run once a check period, not at every
// wake-up: each look is a system call.
TEST(CaptureLoop, LooksAtItsProcessesOncePerCheckPeriod) {
  constexpr int kWakeUps = 100;
  HostFixture f;
  auto& parent = f.processes.add(kParent, kShell, "/v", 50);
  auto& target = f.processes.add(kTarget, 1, kTargetExe, testing::kTargetStart);
  const auto parent_looks = parent.looks;
  const auto target_looks = target.looks;
  int wake_ups = 0;
  f.capture->on_idle = [&] {
    if (++wake_ups == kWakeUps) f.stop = true;
  };
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(f.run(HostFixture::pid_args()), 0) << f.output.err();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // One look at the start, one for each period that passed, and the setup's own look at each.
  const int most = 3 + static_cast<int>(elapsed / kProcessCheckPeriod);
  EXPECT_LE(parent_looks->load(), most) << "over " << wake_ups << " wake-ups";
  EXPECT_LE(target_looks->load(), most) << "over " << wake_ups << " wake-ups";
  EXPECT_GE(parent_looks->load(), 1);
}

TEST(CaptureSetupMatch, ImagePathMatchesWithoutRegardToLetterCase) {
  HostFixture f;
  auto parent = f.processes.add(kParent, kShell, "/v", 50).state;
  f.capture->on_idle = [&] { parent->store(ProcessState::exited); };
  EXPECT_EQ(f.run(pid_args_for(kTarget, "/OPT/meet/BIN/Meet", testing::kTargetStart)), 0)
      << f.output.err();
}

// A program whose path is not UTF-8 is listed with U+FFFD for each byte that cannot be read,
// and that path, as the list wrote it, is the one its capture is asked for: the capture knows
// the process by it. Compared with the path's own bytes, the process was refused as changed for
// good, and the advice to refresh the list could not help.
TEST(CaptureSetupMatch, AProgramPathThatIsNotUtf8MatchesAsTheListWroteIt) {
  const std::string raw =
      "/opt/pl\xff\xfe"
      "ay";
  const std::string listed =
      "/opt/pl\xef\xbf\xbd\xef\xbf\xbd"
      "ay";
  HostFixture listing;
  listing.processes.add(kTarget, 1, raw, testing::kTargetStart);
  listing.owners = {kTarget};
  ASSERT_EQ(listing.run({"--list"}), 0);
  ASSERT_NE(listing.output.out().find("\"exe\":\"" + listed + "\""), std::string::npos)
      << listing.output.out();

  HostFixture f;
  f.processes.add(kTarget, 1, raw, testing::kTargetStart);
  auto parent = f.processes.add(kParent, kShell, "/v", 50).state;
  f.capture->on_idle = [&] { parent->store(ProcessState::exited); };
  EXPECT_EQ(f.run(pid_args_for(kTarget, listed, testing::kTargetStart)), 0) << f.output.err();
  // The bytes themselves, as a person may type them, name it too; another path does not.
  HostFixture typed;
  typed.processes.add(kTarget, 1, raw, testing::kTargetStart);
  auto typed_parent = typed.processes.add(kParent, kShell, "/v", 50).state;
  typed.capture->on_idle = [&] { typed_parent->store(ProcessState::exited); };
  EXPECT_EQ(typed.run(pid_args_for(kTarget, raw, testing::kTargetStart)), 0) << typed.output.err();
  HostFixture other;
  other.processes.add(kTarget, 1, raw, testing::kTargetStart);
  EXPECT_EQ(other.run(pid_args_for(kTarget, "/opt/play", testing::kTargetStart)), 1);
}

// Which playing streams a capture takes, judged on the process table.
TEST(CaptureFilter, FollowsTheRightTree) {
  HostFixture f;
  f.processes.add(301, kTarget, "/t/child", 1);
  f.processes.add(101, kParent, "/v/child", 1);
  f.processes.add(500, 1, "/other", 1);
  auto parent = f.processes.add(kParent, kShell, "/v", 50).state;
  f.capture->on_idle = [&] { parent->store(ProcessState::exited); };

  ASSERT_EQ(f.run(HostFixture::pid_args()), 0);
  EXPECT_TRUE(f.filter(kTarget));
  EXPECT_TRUE(f.filter(301));
  EXPECT_FALSE(f.filter(500));
  EXPECT_FALSE(f.filter(kParent));
  EXPECT_FALSE(f.filter(std::nullopt));

  parent->store(ProcessState::running);
  f.capture->on_idle = [&] { parent->store(ProcessState::exited); };
  ASSERT_EQ(f.run(HostFixture::system_args()), 0);
  EXPECT_TRUE(f.filter(kTarget));
  EXPECT_TRUE(f.filter(500));
  EXPECT_TRUE(f.filter(std::nullopt));
  EXPECT_FALSE(f.filter(kParent));
  EXPECT_FALSE(f.filter(101));
  EXPECT_FALSE(f.filter(kSelf));
}

// Standard output carries 16-bit little-endian samples, whatever the machine's own order.
TEST(CaptureStreamBytes, AreLittleEndian) {
  HostFixture f;
  f.capture->add_packet(samples(repeated({-16383, 16383}, kChunkFrames / 2)));
  auto parent_state = f.processes.add(kParent, kShell, "/usr/bin/velsor", 50).state;
  f.capture->on_idle = [&] {
    f.output.wait_out(kChunkBytes);
    parent_state->store(ProcessState::exited);
  };
  EXPECT_EQ(f.run(HostFixture::pid_args()), 0);
  std::string expected;
  for (std::size_t i = 0; i < kChunkFrames / 2; ++i) expected += std::string("\x01\xc0\xff\x3f", 4);
  EXPECT_EQ(f.output.out(), expected);
}

}  // namespace
}  // namespace velsor::audio_host
