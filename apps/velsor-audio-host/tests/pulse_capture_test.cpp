// The application capture on a private audio server: which streams it asks the filter about,
// and how often.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "velsor/platform/app_audio.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::audio_host {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 30s;  // a new stream on a fresh server can stall for seconds

// The filter reads the whole process table, so a stream is judged once, however often the
// server reports changes of it.
TEST(PulseAppCapture, AsksTheFilterOncePerStream) {
  auto server = velsor::testing::PulseServer::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  ASSERT_TRUE((*server)->add_null_sink("speakers", "Speakers"));
  ASSERT_TRUE((*server)->pactl({"set-default-sink", "speakers"}));
  testing::Child player({VELSOR_TONE_PLAYER_BIN, "440"});
  ASSERT_GT(player.pid(), 0);
  const auto player_pid = static_cast<std::uint32_t>(player.pid());

  std::mutex mutex;
  std::map<std::optional<std::uint32_t>, int> asked;
  auto capture = platform::open_pulse_app_capture([&](std::optional<std::uint32_t> owner) {
    std::lock_guard lock(mutex);
    ++asked[owner];
    return owner == player_pid;
  });
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_TRUE((*capture)->start());

  // The player's stream, once the server lists it.
  std::string input;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (input.empty() && std::chrono::steady_clock::now() < deadline) {
    auto listed = (*server)->pactl({"list", "short", "sink-inputs"});
    ASSERT_TRUE(listed.has_value());
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream cols(line);
      std::string index, sink, client;
      cols >> index >> sink >> client;
      if (client != "-") input = index;  // the keep-alive loopback has no client
    }
    if (input.empty()) std::this_thread::sleep_for(20ms);  // polling the server, not timing
  }
  ASSERT_FALSE(input.empty());
  const auto asked_for_player = [&] {
    std::lock_guard lock(mutex);
    return asked[player_pid];
  };
  while (asked_for_player() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(asked_for_player(), 1);
  // Each volume change is a change notice for the stream.
  for (const char* volume : {"50%", "60%", "70%", "80%"}) {
    ASSERT_TRUE((*server)->pactl({"set-sink-input-volume", input, volume}));
  }
  // A stream that appears after these notices is judged too: the notices have been handled
  // by the time it is.
  const auto before = [&] {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& [owner, count] : asked) n += count;
    return n;
  }();
  testing::Child second({VELSOR_TONE_PLAYER_BIN, "880"});
  const auto second_pid = static_cast<std::uint32_t>(second.pid());
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      if (asked[second_pid] > 0) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked[second_pid], 1);
  EXPECT_EQ(asked[player_pid], 1);
  EXPECT_GE(before, 2);  // the player and the keep-alive loopback
}

}  // namespace
}  // namespace velsor::audio_host
