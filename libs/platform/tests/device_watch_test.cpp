// The PulseAudio device watch against a private daemon.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "velsor/platform/com.hpp"
#include "velsor/platform/device_watch.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::platform {
namespace {

using velsor::test::wait_until;

TEST(PulseDeviceWatch, FiresWhenADeviceComesAndGoes) {
  auto server = testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  std::atomic<int> changes{0};
  auto watch = start_pulse_device_watch([&] { ++changes; });
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_EQ(changes.load(), 0);

  // A second device stays: a server left without any sink adds a stand-in one of its own.
  ASSERT_TRUE((*server)->load_module("module-null-sink", {"sink_name=staying"}));
  auto sink = (*server)->load_module("module-null-sink", {"sink_name=watched"});
  ASSERT_TRUE(sink) << sink.error();
  ASSERT_TRUE(wait_until([&] { return changes.load() > 0; }));
  const int after_add = changes.load();
  ASSERT_TRUE((*server)->unload_module(*sink));
  ASSERT_TRUE(wait_until([&] { return changes.load() > after_add; }));

  // Losing the server counts as a change too.
  const int before_loss = changes.load();
  server->reset();
  ASSERT_TRUE(wait_until([&] { return changes.load() > before_loss; }));
  watch->reset();  // no call after this
}

// One command of PulseAudio's own command line, over the socket `path` its cli module listens
// on: the server's answer up to its prompt.
Result<std::string> pulse_cli(const std::string& path, const std::string& command) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("no socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    // The server ends the session at the end of what it reads.
    const std::string line = command + "\n";
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::shutdown(fd, SHUT_WR) == 0) {
      char buffer[512];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) answer.append(buffer, n);
    }
  } else {
    answer = "<no connection>";
  }
  ::close(fd);
  if (answer.starts_with("<")) return fail("cli: " + answer);
  return answer;
}

// A device renamed in place (its name and index kept, its description new) is a change of the
// device set, as the pickers show descriptions; its volume, mute and state are not, though the
// server tells them by the same change events.
TEST(PulseDeviceWatch, FiresWhenADeviceIsRenamedAndNotWhenOnlyItsVolumeChanges) {
  auto server = testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  // A second device stays: a server left without any sink adds a stand-in one of its own.
  ASSERT_TRUE((*server)->load_module("module-null-sink", {"sink_name=staying"}));
  auto sink = (*server)->load_module("module-null-sink", {"sink_name=watched"});
  ASSERT_TRUE(sink) << sink.error();
  std::atomic<int> changes{0};
  auto watch = start_pulse_device_watch([&] { ++changes; });
  ASSERT_TRUE(watch) << watch.error();

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"set-sink-volume", "watched", "30%"},
           {"set-sink-volume", "watched", "80%"},
           {"set-sink-mute", "watched", "1"},
           {"set-sink-mute", "watched", "0"},
           {"set-source-volume", "watched.monitor", "50%"},
       }) {
    ASSERT_TRUE((*server)->pactl(args)) << args.front();
  }

  if ((*server)->kind() == testing::AudioServerKind::pulseaudio) {
    const std::string cli = ((*server)->home() / "cli").string();
    ASSERT_TRUE((*server)->load_module("module-cli-protocol-unix", {"socket=" + cli}));
    auto renamed = pulse_cli(cli, "update-sink-proplist watched device.description=\"Hall\"");
    ASSERT_TRUE(renamed) << renamed.error();
    // The rename is the one change told: the volume and mute changes before it told none.
    ASSERT_TRUE(wait_until([&] { return changes.load() > 0; })) << *renamed;
    EXPECT_EQ(changes.load(), 1);
    auto listed = (*server)->pactl({"list", "sinks"});
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find("Description: Hall"), std::string::npos) << *listed;
  }

  // The device goes: its sink and its monitor source are told gone, and nothing else was told
  // meanwhile, the volume and mute changes included.
  const int renames = (*server)->kind() == testing::AudioServerKind::pulseaudio ? 1 : 0;
  ASSERT_TRUE((*server)->unload_module(*sink));
  ASSERT_TRUE(wait_until([&] { return changes.load() >= renames + 2; }));
  EXPECT_EQ(changes.load(), renames + 2);
  watch->reset();
}

// The system's default microphone or output chosen in a sound panel: the pickers' "system
// default" rows and a microphone that follows the default depend on it, though no device came,
// went or was renamed.
TEST(PulseDeviceWatch, FiresWhenTheDefaultDeviceChanges) {
  auto server = testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  for (const char* name : {"first", "second"}) {
    ASSERT_TRUE((*server)->load_module("module-null-sink", {std::string("sink_name=") + name}));
  }
  ASSERT_TRUE((*server)->pactl({"set-default-sink", "first"}));
  ASSERT_TRUE((*server)->pactl({"set-default-source", "first.monitor"}));
  std::atomic<int> changes{0};
  auto watch = start_pulse_device_watch([&] { ++changes; });
  ASSERT_TRUE(watch) << watch.error();

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"set-default-sink", "second"},
           {"set-default-source", "second.monitor"},
       }) {
    const int before = changes.load();
    ASSERT_TRUE((*server)->pactl(args)) << args.front();
    EXPECT_TRUE(wait_until([&] { return changes.load() > before; })) << args.front();
  }
  watch->reset();
}

TEST(PulseDeviceWatch, FailsWithoutAServer) {
  setenv("PULSE_SERVER", "unix:/nonexistent/velsor/native", 1);
  auto watch = start_pulse_device_watch([] {});
  unsetenv("PULSE_SERVER");
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().rfind("device watch: ", 0), 0u) << watch.error();
}

TEST(ComApartment, EnteringSucceedsOnThisPlatform) {
  EXPECT_GE(system_com().enter_multithreaded(), 0);
  system_com().leave();
}

}  // namespace
}  // namespace velsor::platform
