// The application capture on a private audio server: which streams it asks the filter about,
// and how often.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "velsor/platform/app_audio.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::audio_host {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 30s;  // a new stream on a fresh server can stall for seconds

// A private audio server whose default sink, "speakers", plays a tone player's stream.
void start_playing(std::unique_ptr<velsor::testing::PulseServer>& server,
                   std::optional<testing::Child>& player) {
  auto started = velsor::testing::PulseServer::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  server = std::move(*started);
  ASSERT_TRUE(server->add_null_sink("speakers", "Speakers"));
  ASSERT_TRUE(server->pactl({"set-default-sink", "speakers"}));
  player.emplace(std::vector<std::string>{VELSOR_TONE_PLAYER_BIN, "440"});
  ASSERT_GT(player->pid(), 0);
}

// The filter reads the whole process table, so a stream is judged once, however often the
// server reports changes of it.
TEST(PulseAppCapture, AsksTheFilterOncePerStream) {
  std::unique_ptr<velsor::testing::PulseServer> server;
  std::optional<testing::Child> player;
  ASSERT_NO_FATAL_FAILURE(start_playing(server, player));
  const auto player_pid = static_cast<std::uint32_t>(player->pid());

  // The filter is asked on this thread, from within the capture's calls.
  std::map<std::optional<std::uint32_t>, int> asked;
  auto capture = platform::open_pulse_app_capture([&](std::optional<std::uint32_t> owner) {
    ++asked[owner];
    return owner == player_pid;
  });
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_TRUE((*capture)->start());
  // The capture serves the server only while it is waited on: wait a slice, then take what the
  // mix made, as the capture loop does.
  const auto serve = [&] {
    auto waited = (*capture)->wait(20ms);
    ASSERT_TRUE(waited.has_value()) << waited.error();
    for (;;) {
      auto frames = (*capture)->next_packet_frames();
      ASSERT_TRUE(frames.has_value()) << frames.error();
      if (*frames == 0) break;
      ASSERT_TRUE((*capture)->read_packet().has_value());
      ASSERT_TRUE((*capture)->release_packet(*frames).has_value());
    }
  };

  // The player's stream, once the server lists it.
  std::string input;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (input.empty() && std::chrono::steady_clock::now() < deadline) {
    auto listed = server->pactl({"list", "short", "sink-inputs"});
    ASSERT_TRUE(listed.has_value());
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream cols(line);
      std::string index, sink, client;
      cols >> index >> sink >> client;
      if (client != "-") input = index;  // the keep-alive loopback has no client
    }
    if (input.empty()) serve();
  }
  ASSERT_FALSE(input.empty());
  while (asked[player_pid] == 0 && std::chrono::steady_clock::now() < deadline) serve();
  ASSERT_EQ(asked[player_pid], 1);
  // Each volume change is a change notice for the stream.
  for (const char* volume : {"50%", "60%", "70%", "80%"}) {
    ASSERT_TRUE(server->pactl({"set-sink-input-volume", input, volume}));
  }
  // A stream that appears after these notices is judged too: the notices have been handled
  // by the time it is.
  int before = 0;
  for (const auto& [owner, count] : asked) before += count;
  testing::Child second({VELSOR_TONE_PLAYER_BIN, "880"});
  const auto second_pid = static_cast<std::uint32_t>(second.pid());
  while (asked[second_pid] == 0 && std::chrono::steady_clock::now() < deadline) serve();
  EXPECT_EQ(asked[second_pid], 1);
  EXPECT_EQ(asked[player_pid], 1);
  // The player, and on PulseAudio the harness's keep-alive loopback.
  const bool keep_alive = server->kind() == velsor::testing::AudioServerKind::pulseaudio;
  EXPECT_GE(before, keep_alive ? 2 : 1);
}

// Each stream is recorded in the form the host hands on, 16-bit mono at 48 kHz: the server
// converts and downmixes it as it delivers it, where a recording in another form would carry it
// to the host only for the host to convert it again.
TEST(PulseAppCapture, RecordsEachStreamAsTheHostHandsItOn) {
  std::unique_ptr<velsor::testing::PulseServer> server;
  std::optional<testing::Child> player;
  ASSERT_NO_FATAL_FAILURE(start_playing(server, player));
  const auto player_pid = static_cast<std::uint32_t>(player->pid());
  auto capture = platform::open_pulse_app_capture(
      [&](std::optional<std::uint32_t> owner) { return owner == player_pid; });
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_TRUE((*capture)->start());

  // The capture's record stream, as the server describes it, once it has one.
  std::string recording;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (recording.empty() && std::chrono::steady_clock::now() < deadline) {
    auto waited = (*capture)->wait(20ms);
    ASSERT_TRUE(waited.has_value()) << waited.error();
    for (auto frames = (*capture)->next_packet_frames(); frames && *frames > 0;
         frames = (*capture)->next_packet_frames()) {
      ASSERT_TRUE((*capture)->release_packet(*frames));
    }
    auto listed = server->pactl({"list", "source-outputs"});
    ASSERT_TRUE(listed.has_value());
    // One block per record stream, each beginning "Source Output #".
    std::size_t at = 0;
    while ((at = listed->find("Source Output #", at)) != std::string::npos) {
      const auto end = listed->find("Source Output #", at + 1);
      const std::string block = listed->substr(at, end - at);
      if (block.find("Velsor application capture") != std::string::npos) recording = block;
      at = end;
    }
  }
  ASSERT_FALSE(recording.empty()) << "the capture never recorded the player's stream";
  EXPECT_NE(recording.find("Sample Specification: s16le 1ch 48000Hz"), std::string::npos)
      << recording;
}

// The capture runs its server connection inside the reader's wait: silence still comes on the
// capture's clock with nothing playing, and a server that goes away ends the capture.
TEST(PulseAppCapture, WaitServesTheServer) {
  auto server = velsor::testing::PulseServer::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  ASSERT_TRUE((*server)->add_null_sink("speakers", "Speakers"));
  auto capture =
      platform::open_pulse_app_capture([](std::optional<std::uint32_t>) { return false; });
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_TRUE((*capture)->start());

  const auto wait_ready = [&] {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      auto waited = (*capture)->wait(250ms);
      if (!waited) return false;
      if (*waited == platform::WaitOutcome::ready) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_ready());
  auto frames = (*capture)->next_packet_frames();
  ASSERT_TRUE(frames.has_value()) << frames.error();
  ASSERT_GT(*frames, 0u);
  auto packet = (*capture)->read_packet();
  ASSERT_TRUE(packet.has_value()) << packet.error();
  EXPECT_NE(packet->flags & platform::kPacketSilent, 0u);
  ASSERT_TRUE((*capture)->release_packet(*frames));
  EXPECT_FALSE((*capture)->server_lost());

  ASSERT_EQ(::kill((*server)->pid(), SIGKILL), 0);
  // Packets mixed before the loss may still be read; then the loss is reported.
  std::string error;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (error.empty() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(wait_ready());
    auto next = (*capture)->next_packet_frames();
    if (!next) {
      error = next.error();
    } else if (*next > 0) {
      ASSERT_TRUE((*capture)->read_packet().has_value());
      ASSERT_TRUE((*capture)->release_packet(*next));
    }
  }
  EXPECT_EQ(error, "next capture packet: audio server connection lost");
  EXPECT_TRUE((*capture)->server_lost());
}

// Whether the server lists a sink input of a client, as `pactl list short sink-inputs` shows it
// (the keep-alive loopback has no client).
bool lists_a_client_stream(const velsor::testing::PulseServer& server) {
  auto listed = server.pactl({"list", "short", "sink-inputs"});
  if (!listed) return false;
  std::istringstream lines(*listed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cols(line);
    std::string index, sink, client;
    cols >> index >> sink >> client;
    if (!client.empty() && client != "-") return true;
  }
  return false;
}

// A wanted stream found by the capture's opening makes it ask the server for the sink's monitor.
// When that answer never comes, because the capture closes or the server goes away first, the
// request is cancelled without a call, and what the capture kept for it must still be given
// back: the sanitizer build's leak check fails the run otherwise.
enum class EndBeforeTheAnswer { the_capture_closes, the_server_goes_away };

std::string end_name(EndBeforeTheAnswer end) {
  return end == EndBeforeTheAnswer::the_capture_closes ? "TheCaptureCloses" : "TheServerGoesAway";
}

void PrintTo(EndBeforeTheAnswer end, std::ostream* out) {
  *out << end_name(end);
}

class PulseAppCaptureLookup : public ::testing::TestWithParam<EndBeforeTheAnswer> {};

TEST_P(PulseAppCaptureLookup, AMonitorStillAskedForWhenTheCaptureEndsIsGivenBack) {
  std::unique_ptr<velsor::testing::PulseServer> server;
  std::optional<testing::Child> player;
  ASSERT_NO_FATAL_FAILURE(start_playing(server, player));
  const auto player_pid = static_cast<std::uint32_t>(player->pid());
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!lists_a_client_stream(*server) && std::chrono::steady_clock::now() < deadline) {}
  ASSERT_TRUE(lists_a_client_stream(*server)) << "the player's stream never appeared";

  int asked = 0;
  // The opening lists the streams and, for the player's, sends the monitor's lookup; its answer
  // is read only on a later turn of the connection, which no call here gives it.
  auto capture = platform::open_pulse_app_capture([&](std::optional<std::uint32_t> owner) {
    ++asked;
    return owner == player_pid;
  });
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_GE(asked, 1);
  if (GetParam() == EndBeforeTheAnswer::the_server_goes_away) {
    ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
    std::string error;
    while (error.empty() && std::chrono::steady_clock::now() < deadline) {
      auto waited = (*capture)->wait(250ms);
      if (!waited) break;
      auto next = (*capture)->next_packet_frames();
      if (!next) error = next.error();
    }
    EXPECT_EQ(error, "next capture packet: audio server connection lost");
  }
  capture->reset();
}

INSTANTIATE_TEST_SUITE_P(Ends, PulseAppCaptureLookup,
                         ::testing::Values(EndBeforeTheAnswer::the_capture_closes,
                                           EndBeforeTheAnswer::the_server_goes_away),
                         [](const ::testing::TestParamInfo<EndBeforeTheAnswer>& info) {
                           return end_name(info.param);
                         });

}  // namespace
}  // namespace velsor::audio_host
