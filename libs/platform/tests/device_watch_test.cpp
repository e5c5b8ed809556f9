// The PulseAudio device watch against a private daemon.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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

// The address of the unix socket at `path`.
sockaddr_un unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// One command of PulseAudio's own command line, over the socket `path` its cli module listens
// on: the server's answer up to its prompt.
Result<std::string> pulse_cli(const std::string& path, const std::string& command) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("no socket");
  const sockaddr_un address = unix_address(path);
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

// Null sinks of these names, the first and its monitor the server's defaults once this returns:
// each sink's module. On PipeWire the session manager names its own choice of default a moment
// after a module's load has returned, and makes a chosen device the default a moment after pactl
// has returned: a watch started before either hears the server change its default once more
// than the test did, or still sees another sink as the default, so that choosing it would then
// change nothing to tell.
Result<std::vector<std::uint32_t>> sinks_the_first_by_default(
    testing::PulseServer& server, const std::vector<std::string>& names) {
  std::vector<std::uint32_t> modules;
  for (const std::string& name : names) {
    auto loaded = server.load_module("module-null-sink", {"sink_name=" + name});
    if (!loaded) return fail("no sink " + name + ": " + loaded.error());
    modules.push_back(*loaded);
  }
  const std::string& first = names.front();
  if (!server.pactl({"set-default-sink", first}) ||
      !server.pactl({"set-default-source", first + ".monitor"})) {
    return fail("defaults not chosen");
  }
  const auto names_default = [&](const char* what, const std::string& device) {
    auto out = server.pactl({what});
    return out && (*out == device || *out == device + "\n");
  };
  if (!wait_until([&] {
        return names_default("get-default-sink", first) &&
               names_default("get-default-source", first + ".monitor");
      })) {
    return fail("the server never named the chosen defaults");
  }
  return modules;
}

// A device renamed in place (its name and index kept, its description new) is a change of the
// device set, as the pickers show descriptions; its volume, mute and state are not, though the
// server tells them by the same change events.
TEST(PulseDeviceWatch, FiresWhenADeviceIsRenamedAndNotWhenOnlyItsVolumeChanges) {
  auto server = testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  // A second device stays: a server left without any sink adds a stand-in one of its own. It is
  // the default, so that the watched one's going changes no default.
  auto sinks = sinks_the_first_by_default(**server, {"staying", "watched"});
  ASSERT_TRUE(sinks) << sinks.error();
  const std::uint32_t sink = sinks->back();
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
  ASSERT_TRUE((*server)->unload_module(sink));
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
  auto sinks = sinks_the_first_by_default(**server, {"first", "second"});
  ASSERT_TRUE(sinks) << sinks.error();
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

// A unix socket at `path` bound and listening; -1 when it cannot be.
int listening_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = unix_address(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 1) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

int connected_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = unix_address(path);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends all of `n` bytes; false when the other side went (no SIGPIPE then).
bool send_all(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    const ssize_t written = ::send(fd, data, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    n -= written;
  }
  return true;
}

// One client's connection to the audio server, carried through a socket of its own, that can
// hold what the client sends for a while: the server then has not read it yet, however long
// the client's thread has had, while the server's own messages still come through.
class HeldRelay {
 public:
  HeldRelay(const std::string& server_path, const std::filesystem::path& path)
      : server_path_(server_path), path_(path.string()), listening_(listening_socket(path_)) {
    if (::pipe2(wake_.data(), O_CLOEXEC) != 0) wake_ = {-1, -1};
    if (listening_ >= 0 && wake_[0] >= 0) thread_ = std::thread([this] { carry(); });
  }
  ~HeldRelay() {
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    for (int fd : {listening_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  HeldRelay(const HeldRelay&) = delete;
  HeldRelay& operator=(const HeldRelay&) = delete;

  bool listening() const { return thread_.joinable(); }
  std::string address() const { return "unix:" + path_; }
  // The client's bytes wait in the relay from now on, until release().
  void hold() { holding_ = true; }
  void release() {
    holding_ = false;
    wake();
  }

 private:
  void wake() {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  }
  // The relay's thread: takes one client, joins it to the server, and carries bytes both ways
  // until either side goes or the relay is dropped.
  void carry() {
    int client = -1;
    for (;;) {
      std::array<pollfd, 2> waiting{pollfd{listening_, POLLIN, 0}, pollfd{wake_[0], POLLIN, 0}};
      if (::poll(waiting.data(), waiting.size(), -1) < 0 || stopping_) return;
      if (waiting[1].revents != 0) drain_wake();
      if (waiting[0].revents != 0) {
        client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        break;
      }
    }
    const int server = connected_socket(server_path_);
    while (client >= 0 && server >= 0 && !stopping_) {
      std::array<pollfd, 3> ready{pollfd{server, POLLIN, 0},
                                  pollfd{wake_[0], POLLIN, 0},
                                  pollfd{client, static_cast<short>(holding_ ? 0 : POLLIN), 0}};
      if (::poll(ready.data(), ready.size(), -1) < 0) break;
      if (ready[1].revents != 0) drain_wake();
      if (ready[0].revents != 0 && !pass(server, client)) break;
      if (ready[2].revents != 0 && !holding_ && !pass(client, server)) break;
    }
    for (int fd : {client, server}) {
      if (fd >= 0) ::close(fd);
    }
  }
  static bool pass(int from, int to) {
    char buffer[4096];
    const ssize_t n = ::read(from, buffer, sizeof(buffer));
    return n > 0 && send_all(to, buffer, n);
  }
  void drain_wake() {
    char buffer[64];
    (void)!::read(wake_[0], buffer, sizeof(buffer));
  }

  std::string server_path_;
  std::string path_;
  int listening_ = -1;
  std::array<int, 2> wake_{-1, -1};
  std::atomic<bool> holding_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A default device chosen, or a device added, the moment the watch has started is told: the
// start returns once the server has taken the subscription and answered the first look at the
// defaults, so that what the watch sends after it (held here, as a server that is slow to read
// it) cannot decide whether the change is seen.
TEST(PulseDeviceWatch, AChangeRightAfterTheStartIsTold) {
  auto server = testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  auto sinks = sinks_the_first_by_default(**server, {"first", "second"});
  ASSERT_TRUE(sinks) << sinks.error();
  // Shared memory goes over the socket as a file descriptor, which a byte relay cannot carry.
  const auto client_config = (*server)->home() / "relayed-client.conf";
  std::ofstream(client_config) << "enable-shm = no\nenable-memfd = no\n";
  for (const auto& change : std::vector<std::vector<std::string>>{
           {"set-default-sink", "second"},
           {"load-module", "module-null-sink", "sink_name=third"},
       }) {
    SCOPED_TRACE(change.front());
    const std::string address = (*server)->address();
    HeldRelay relay(address.substr(std::string_view("unix:").size()), (*server)->home() / "relay");
    ASSERT_TRUE(relay.listening());
    std::atomic<int> changes{0};
    ::setenv("PULSE_SERVER", relay.address().c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", client_config.c_str(), 1);
    auto watch = start_pulse_device_watch([&] { ++changes; });
    ::setenv("PULSE_SERVER", address.c_str(), 1);
    ::unsetenv("PULSE_CLIENTCONFIG");
    ASSERT_TRUE(watch) << watch.error();
    relay.hold();
    ASSERT_TRUE((*server)->pactl(change));
    relay.release();
    EXPECT_TRUE(wait_until([&] { return changes.load() > 0; }));
    watch->reset();
    std::filesystem::remove((*server)->home() / "relay");
  }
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
