// Named threads and the readiness handshake.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "velsor/core/log.hpp"
#include "velsor/core/oneshot.hpp"
#include "velsor/core/park.hpp"
#include "velsor/core/thread.hpp"

using namespace std::chrono_literals;

namespace {

std::string read_comm(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

TEST(OsThreadName, CutsToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string full, os;
  } cases[] = {
      {"velsor-events", "velsor-events"},
      {"velsor-abcdefgh", "velsor-abcdefgh"},  // exactly 15
      {"velsor-output-follow", "velsor-output-f"},
      // "é" is two bytes at offsets 14-15: cutting at 15 would split it.
      {"velsor-abcdefg\xC3\xA9xyz", "velsor-abcdefg"},
      // "中" is three bytes at offsets 13-15.
      {"velsor-abcdef\xE4\xB8\xADxyz", "velsor-abcdef"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(velsor::os_thread_name(c.full), c.os) << c.full;
}

TEST(SpawnNamed, LongNameStaysWholeInTheRegistryWhileTheOsGetsItCut) {
  const std::string name = "velsor-microphone-follow";
  velsor::Parker release;
  auto [tid_tx, tid_rx] = velsor::oneshot::channel<pid_t>();
  auto [seen_tx, seen_rx] = velsor::oneshot::channel<std::string>();
  auto handle = velsor::spawn_named(
      name, [&, tid_tx = std::move(tid_tx), seen_tx = std::move(seen_tx)]() mutable {
        seen_tx.send(velsor::current_thread_name());
        tid_tx.send(gettid());
        release.park();
      });
  ASSERT_TRUE(handle.has_value()) << handle.error().system_text;
  EXPECT_EQ(handle->name(), name);
  auto tid = tid_rx.recv_timeout(10s);
  ASSERT_TRUE(tid.has_value());
  EXPECT_EQ(seen_rx.recv_timeout(10s), name);
  EXPECT_EQ(read_comm(*tid), "velsor-micropho");
  auto live = velsor::live_thread_names();
  EXPECT_NE(std::find(live.begin(), live.end(), name), live.end());

  release.unparker().unpark();
  ASSERT_TRUE(handle->join().has_value());
  live = velsor::live_thread_names();
  EXPECT_EQ(std::find(live.begin(), live.end(), name), live.end()) << "gone once it ended";
  EXPECT_EQ(velsor::current_thread_name(), "") << "the test's own thread has no registered name";
}

TEST(SpawnNamed, ExceptionEndsOnlyThatThreadAndIsLoggedAndJoined) {
  velsor::log::LogCapture capture;
  auto handle = velsor::spawn_named("velsor-crashing-worker",
                                    [] { throw std::runtime_error("device vanished"); });
  ASSERT_TRUE(handle.has_value());
  auto joined = handle->join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), "device vanished");
  EXPECT_TRUE(handle->is_finished());
  auto lines = capture.texts_starting_with("VELSOR_THREAD");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("velsor-crashing-worker"), std::string::npos);
  EXPECT_NE(lines[0].find("device vanished"), std::string::npos);
  EXPECT_EQ(capture.lines()[0].stream, velsor::log::Stream::err);
}

TEST(SpawnNamed, JoinTwiceIsAnError) {
  auto handle = velsor::spawn_named("velsor-once", [] {});
  ASSERT_TRUE(handle.has_value());
  EXPECT_TRUE(handle->join().has_value());
  EXPECT_FALSE(handle->join().has_value());
}

// A bounded join leaves a thread that runs on where it is, and joins one that ends in time,
// with the text of the failure that ended it.
TEST(SpawnNamed, ABoundedJoinLetsARunningThreadGoOnAndJoinsAnEndedOne) {
  auto [release_tx, release_rx] = velsor::oneshot::channel<bool>();
  auto handle = velsor::spawn_named("velsor-bounded", [release = std::move(release_rx)]() mutable {
    (void)release.recv();
    throw std::runtime_error("ended badly");
  });
  ASSERT_TRUE(handle.has_value());
  EXPECT_FALSE(handle->join_for(10ms).has_value());
  EXPECT_TRUE(handle->joinable());
  (void)release_tx.send(true);
  const auto joined = handle->join_for(std::chrono::seconds(30));
  ASSERT_TRUE(joined.has_value());
  ASSERT_FALSE(joined->has_value());
  EXPECT_EQ(joined->error(), "ended badly");
  EXPECT_FALSE(handle->joinable());
}

namespace {
const velsor::ReadinessTexts kTexts{"output monitor exited during initialization",
                                    "failed to spawn output monitor",
                                    "output monitor did not start within 15 s"};
}

TEST(SpawnReady, ReturnsTheWorkersFirstState) {
  velsor::Parker release;
  auto started = velsor::spawn_ready<std::string>(
      "velsor-output-follow", kTexts, [&](velsor::Ready<std::string>& ready) {
        EXPECT_TRUE(ready.report("speakers"));
        EXPECT_TRUE(ready.reported());
        EXPECT_FALSE(ready.report("later")) << "only the first state counts";
        release.park();
      });
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->second, "speakers");
  EXPECT_FALSE(started->first.is_finished()) << "the worker runs on after reporting";
  release.unparker().unpark();
  EXPECT_TRUE(started->first.join().has_value());
}

TEST(SpawnReady, WorkerThatEndsBeforeReportingFailsWithItsText) {
  struct Case {
    const char* what;
    std::function<void(velsor::Ready<int>&)> body;
  } cases[] = {
      {"returns", [](velsor::Ready<int>&) {}},
      {"throws", [](velsor::Ready<int>&) { throw std::runtime_error("no device"); }},
  };
  velsor::log::LogCapture capture;  // the thrown case logs its failure
  for (auto& c : cases) {
    auto started = velsor::spawn_ready<int>("velsor-output-follow", kTexts, c.body);
    ASSERT_FALSE(started.has_value()) << c.what;
    EXPECT_EQ(started.error(), "output monitor exited during initialization") << c.what;
  }
}

TEST(SpawnReady, SilentWorkerFailsAtTheLimitAndLearnsNobodyWaits) {
  // A worker stuck before its first report (a device open that hangs) must not hold its spawner
  // for ever; once released it finds that its report reaches nobody.
  velsor::Parker stuck;
  auto late_report = std::make_shared<std::optional<bool>>();
  velsor::Parker reported;
  auto unpark_reported = reported.unparker();
  auto started = velsor::spawn_ready<int>(
      "velsor-output-follow",
      kTexts,
      [&stuck, late_report, unpark_reported](velsor::Ready<int>& ready) mutable {
        stuck.park();
        *late_report = ready.report(1);
        unpark_reported.unpark();
      },
      std::chrono::milliseconds(50));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "output monitor did not start within 15 s");
  stuck.unparker().unpark();
  reported.park();
  EXPECT_EQ(*late_report, false);
}

// Thread creation fails once the process limit is zero for a user that the limit applies to:
// `body` runs in a child process that has lost the right to more processes, so that the test
// process keeps its own limits. The child's exit status (`body`'s answer), kCannotLowerLimit when
// the limit could not be lowered, -1 when the child did not end normally.
constexpr int kCannotLowerLimit = 10;
int exit_status_without_processes(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) {
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(kCannotLowerLimit);
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kCannotLowerLimit);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A thread the system refuses for want of processes comes back with the system's number, which
// is what a person is told of, and its words for the log.
TEST(SpawnNamed, ARefusedThreadCarriesTheSystemsNumberAndWords) {
  const int status = exit_status_without_processes([] {
    auto started = velsor::spawn_named("velsor-refused", [] {});
    if (started.has_value()) return 11;
    if (started.error().os_error != EAGAIN) return 12;
    if (started.error().system_text != "Resource temporarily unavailable") return 13;
    // Not left in the registry: no thread of that name lives.
    for (const auto& name : velsor::live_thread_names()) {
      if (name == "velsor-refused") return 14;
    }
    return 0;
  });
  if (status == kCannotLowerLimit) GTEST_SKIP() << "cannot lower the process limit here";
  EXPECT_EQ(status, 0);
}

TEST(SpawnReady, SpawnFailureCarriesThePrefixAndTheReason) {
  const int status = exit_status_without_processes([] {
    auto started = velsor::spawn_ready<int>(
        "velsor-output-follow", kTexts, [](velsor::Ready<int>& r) { r.report(1); });
    if (started.has_value()) return 11;
    const std::string prefix = "failed to spawn output monitor: ";
    const std::string& error = started.error();
    return error.starts_with(prefix) && error.size() > prefix.size() ? 0 : 12;
  });
  if (status == kCannotLowerLimit) GTEST_SKIP() << "cannot lower the process limit here";
  EXPECT_EQ(status, 0);
}
