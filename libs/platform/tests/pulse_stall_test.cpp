// A stopped audio server makes every blocking call of the platform layer fail within its bound,
// with a reason the user can read, instead of hanging the caller.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "linux/pulse_connection.hpp"
#include "velsor/platform/app_audio.hpp"
#include "velsor/platform/audio_device_tree.hpp"
#include "velsor/platform/device_watch.hpp"
#include "velsor/platform/endpoint_formats.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kShortBound = 300ms;
// How long a test waits for a call that should fail within its own bound: well beyond it, but
// short of the 30 s after which libpulse itself gives up on an unanswered request, so that a call
// without a bound of its own is caught.
constexpr auto kGenerousWait = std::chrono::seconds(25);
static_assert(kGenerousWait > PulseConnection::kAnswerTimeout * 2);
constexpr const char* kStalled = "audio server did not answer";

// Stops the daemon (SIGSTOP) for its lifetime; it answers nothing while stopped. Resuming lets a
// call that hangs on it return, so a test that finds the fault fails instead of hanging.
class StoppedServer {
 public:
  // Returns once every thread of the daemon is stopped, so that no thread of the daemon answers
  // anything the test sends after this.
  explicit StoppedServer(testing::PulseServer& server) : server_(server), pid_(server.pid()) {
    const auto paused = server_.pause();
    EXPECT_TRUE(paused) << paused.error();
  }
  ~StoppedServer() { resume(); }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;

  void resume() { server_.resume(); }

  // Whether the stopped server has ended meanwhile (only SIGKILL, from outside the test, ends a
  // stopped process), and how; the process is left for its owner to reap. A server that ends
  // closes its socket, and every connection it had not yet answered then ends too: its callers
  // rightly say "Connection terminated", not that the server did not answer.
  std::optional<std::string> ended() const {
    if (pid_ <= 0) return std::nullopt;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid_) {
      return std::nullopt;
    }
    return info.si_code == CLD_EXITED ? "exit status " + std::to_string(info.si_status)
                                      : "signal " + std::to_string(info.si_status);
  }

 private:
  testing::PulseServer& server_;
  pid_t pid_;
};

// The outcome of `call`, run on its own thread; nullopt (and the server resumed, so that the
// thread can end) when it did not return within the generous wait.
template <class Call>
auto within_bound(StoppedServer& stopped, Call call) -> std::optional<decltype(call())> {
  auto future = std::async(std::launch::async, std::move(call));
  if (future.wait_for(kGenerousWait) != std::future_status::ready) {
    stopped.resume();
    future.wait();
    return std::nullopt;
  }
  return future.get();
}

std::unique_ptr<testing::PulseServer> start_server() {
  auto server = testing::PulseServer::start();
  EXPECT_TRUE(server) << server.error();
  return server ? std::move(*server) : nullptr;
}

TEST(PulseStall, ConnectingToAStoppedServerFailsWithinTheBound) {
  auto server = start_server();
  ASSERT_NE(server, nullptr);
  StoppedServer stopped(*server);
  auto opened = within_bound(stopped, [] {
    PulseConnection connection;
    return connection.open("Velsor stall test", kShortBound);
  });
  ASSERT_TRUE(opened) << "the connection hung on a stopped server";
  ASSERT_FALSE(*opened);
  EXPECT_EQ(opened->error(), kStalled);
}

TEST(PulseStall, AnAnswerFromAServerStoppedAfterConnectingFailsWithinTheBound) {
  auto server = start_server();
  ASSERT_NE(server, nullptr);
  PulseConnection connection;
  ASSERT_TRUE(connection.open("Velsor stall test"));
  StoppedServer stopped(*server);
  auto listed = within_bound(stopped, [&] {
    auto on_info = [](pa_context*, const pa_server_info*, void*) {};
    pa_operation* op = pa_context_get_server_info(connection.context(), on_info, nullptr);
    return connection.await(op, kShortBound);
  });
  ASSERT_TRUE(listed) << "the operation hung on a stopped server";
  EXPECT_EQ(*listed, PulseConnection::Turned::timed_out);
  EXPECT_FALSE(connection.answering());
  EXPECT_EQ(connection.failure_text(), kStalled);
}

// Every caller of the connection gives up on a stopped server, each with its own context.
TEST(PulseStall, EveryConnectionFailsOnAStoppedServer) {
  auto server = start_server();
  ASSERT_NE(server, nullptr);
  StoppedServer stopped(*server);
  // Started together, so the test waits for one bound, not three.
  auto tree = std::async(std::launch::async, [] { return pulse_device_tree().snapshot(); });
  auto formats =
      std::async(std::launch::async, [] { return pulse_endpoint_formats().create_enumerator(); });
  auto capture = std::async(std::launch::async,
                            [] { return open_pulse_app_capture([](auto) { return true; }); });
  // The failure's text alone ("" on success): an expected holding a vector trips a false
  // warning of g++ 12 inside std::async.
  auto owners = std::async(std::launch::async, [] {
    auto listed = list_pulse_audio_owners();
    return listed ? std::string() : listed.error();
  });
  auto watch = std::async(std::launch::async, [] {
    auto started = start_pulse_device_watch([] {});
    return started ? std::string() : started.error();
  });

  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  const bool all_ready = tree.wait_until(deadline) == std::future_status::ready &&
                         formats.wait_until(deadline) == std::future_status::ready &&
                         capture.wait_until(deadline) == std::future_status::ready &&
                         owners.wait_until(deadline) == std::future_status::ready &&
                         watch.wait_until(deadline) == std::future_status::ready;
  const std::optional<std::string> ended = stopped.ended();
  stopped.resume();  // lets a call that hung return, so the futures can be read
  ASSERT_TRUE(all_ready) << "a call hung on a stopped server";
  // The texts below are those of a server that is there and does not answer.
  ASSERT_FALSE(ended) << "the audio server ended while it was stopped (" << *ended
                      << "), killed from outside the test: the callers saw it end";

  auto snapshot = tree.get();
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(),
            (DeviceTreeFailure{DeviceTreeFailure::Kind::not_answering, kStalled}));
  auto enumerator = formats.get();
  ASSERT_FALSE(enumerator);
  EXPECT_EQ(enumerator.error().code, kHrServiceNotRunning);
  EXPECT_EQ(enumerator.error().description,
            hresult_description(kHrServiceNotRunning) + ": " + kStalled);
  auto opened = capture.get();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), std::string("connect audio server: ") + kStalled);
  EXPECT_EQ(owners.get(), std::string("enumerate audio applications: ") + kStalled);
  EXPECT_EQ(watch.get(), std::string("device watch: ") + kStalled);
}

}  // namespace
}  // namespace velsor::platform
