// The device tree keeps one connection to the audio server for every snapshot, and finds its way
// back when the server drops it.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "velsor/platform/audio_device_tree.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::platform {
namespace {

constexpr std::string_view kClientName = "Velsor device tree";

// The server's indexes of the tree's clients, from "pactl list clients": blocks that open with
// "Client #<index>" and hold the line application.name = "<name>".
std::vector<std::string> tree_clients(const testing::PulseServer& server) {
  std::vector<std::string> found;
  auto listed = server.pactl({"list", "clients"});
  EXPECT_TRUE(listed) << listed.error();
  if (!listed) return found;
  const std::string name_line = "application.name = \"" + std::string(kClientName) + "\"";
  constexpr std::string_view kBlock = "Client #";
  std::size_t at = listed->find(kBlock);
  while (at != std::string::npos) {
    const std::size_t next = listed->find(kBlock, at + 1);
    const std::string block = listed->substr(at, next == std::string::npos ? next : next - at);
    if (block.find(name_line) != std::string::npos) {
      found.push_back(block.substr(kBlock.size(), block.find('\n') - kBlock.size()));
    }
    at = next;
  }
  return found;
}

TEST(PulseDeviceTree, SnapshotsShareOneConnectionUntilTheServerChanges) {
  auto first = testing::PulseServer::start();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE((*first)->add_null_sink("speakers", "Speakers"));
  for (int i = 0; i < 3; ++i) {
    auto snapshot = pulse_device_tree().snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_TRUE(snapshot->endpoints.contains("speakers"));
  }
  EXPECT_EQ(tree_clients(**first).size(), 1u);
  first->reset();

  // Another server (the test server points PULSE_SERVER at it): the next snapshot is its own.
  auto second = testing::PulseServer::start();
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE((*second)->add_null_sink("headphones", "Headphones"));
  auto snapshot = pulse_device_tree().snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE(snapshot->endpoints.contains("headphones"));
  EXPECT_FALSE(snapshot->endpoints.contains("speakers"));
  EXPECT_EQ(tree_clients(**second).size(), 1u);
}

// A server that restarted at the same address: the kept connection only learns of it when it is
// next used, and that first snapshot is already the new server's, not a failure.
TEST(PulseDeviceTree, TheFirstSnapshotAfterARestartIsTheRestartedServers) {
  auto server = testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->add_null_sink("speakers", "Speakers"));
  auto before = pulse_device_tree().snapshot();
  ASSERT_TRUE(before) << before.error();
  ASSERT_TRUE((*server)->restart()) << (*server)->log();
  auto after = pulse_device_tree().snapshot();
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->endpoints.contains("speakers"));
}

// A server that went away is told as one that cannot be reached, the server library's reason
// kept; the snapshot after its return reads it again.
TEST(PulseDeviceTree, ASnapshotWhileTheServerIsAwaySaysItCannotBeReached) {
  auto server = testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  auto before = pulse_device_tree().snapshot();
  ASSERT_TRUE(before) << before.error();
  (*server)->stop_pulse_server();
  auto away = pulse_device_tree().snapshot();
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().kind, DeviceTreeFailure::Kind::unreachable) << away.error();
  EXPECT_FALSE(away.error().reason.empty());
  EXPECT_EQ(away.error().text(), "device tree: " + away.error().reason);
  ASSERT_TRUE((*server)->start_pulse_server()) << (*server)->log();
  auto back = pulse_device_tree().snapshot();
  EXPECT_TRUE(back) << back.error();
}

}  // namespace
}  // namespace velsor::platform
