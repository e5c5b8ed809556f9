#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velsor/core/channel.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/venue/catalog.hpp"

namespace velsor::venue {
namespace {

using namespace std::chrono_literals;

// Listings that count the passes and can be held inside a pass; a held pass says so on
// `held` and waits until `release`.
struct Listings {
  std::atomic<int> passes{0};
  std::atomic<bool> fail_inputs{false};
  std::atomic<bool> hold{false};
  std::pair<chan::Sender<std::monostate>, chan::Receiver<std::monostate>> held_pass =
      chan::unbounded<std::monostate>();
  chan::Receiver<std::monostate>& held = held_pass.second;
  void release() {
    hold = false;
    hold.notify_all();
  }
  CatalogSources sources() {
    CatalogSources s;
    s.inputs = [this]() -> audio::ControlResult<std::vector<devices::DeviceEntry>> {
      ++passes;
      if (hold) {
        (void)held_pass.first.send(std::monostate{});
        hold.wait(true);
      }
      if (fail_inputs) {
        return audio::control_fail(audio::ControlFailure::Kind::server_unreachable, "listing");
      }
      return std::vector<devices::DeviceEntry>{{"mic-1", "Mic 1", "mic-1"}};
    };
    s.outputs = []() -> audio::ControlResult<std::vector<devices::DeviceEntry>> {
      return std::vector<devices::DeviceEntry>{{"spk-1", "Speaker 1", "spk-1"},
                                               {"spk-2", "Speaker 2", "spk-2"}};
    };
    s.default_microphone = [] { return std::optional<std::string>("mic-1"); };
    s.default_listen_output = [] { return std::optional<std::string>("uid:spk-2"); };
    return s;
  }
};

TEST(VenueCatalogWorker, EachPassSendsTheCatalogOrTheFirstListingsError) {
  Listings listings;
  listings.fail_inputs = false;
  CatalogSnapshot good = take_catalog(listings.sources());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->inputs.size(), 1U);
  EXPECT_EQ(good->outputs.size(), 2U);
  EXPECT_EQ(good->default_microphone, "mic-1");
  EXPECT_EQ(good->default_listen_output, "uid:spk-2");
  listings.fail_inputs = true;
  CatalogSnapshot bad = take_catalog(listings.sources());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            (audio::ControlFailure{audio::ControlFailure::Kind::server_unreachable, "listing"}));
}

TEST(VenueCatalogWorker, RequestsQueuedDuringAPassCauseOneMorePass) {
  Listings listings;
  listings.hold = true;
  // A long interval: every pass after the first comes from a request.
  auto worker = spawn_catalog_worker(listings.sources(), std::chrono::hours(1));
  ASSERT_TRUE(worker) << worker.error().system_text;
  for (int i = 0; i < 10; ++i) worker->refresh();
  listings.release();
  ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());  // the held pass
  ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());  // one pass for the ten
  EXPECT_FALSE(worker->snapshots().recv_timeout(300ms).has_value());
  EXPECT_EQ(listings.passes, 2);
}

TEST(VenueCatalogWorker, WithoutRequestsAPassComesEveryInterval) {
  Listings listings;
  auto worker = spawn_catalog_worker(listings.sources(), 20ms);
  ASSERT_TRUE(worker) << worker.error().system_text;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());
}

// While its pickers are hidden the worker passes only when asked; wanted again, it passes at
// once and then every interval.
TEST(VenueCatalogWorker, APausedWorkerPassesOnlyWhenAsked) {
  Listings listings;
  auto worker = spawn_catalog_worker(listings.sources(), 20ms);
  ASSERT_TRUE(worker) << worker.error().system_text;
  // A failed step leaves no pass held for the worker's end to wait on.
  struct Released {
    Listings& listings;
    ~Released() { listings.release(); }
  } released{listings};
  ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());  // the first pass
  // Pause while a timed pass is under way: it is the last one that comes unasked.
  listings.hold = true;
  ASSERT_TRUE(listings.held.recv_timeout(10s).has_value());
  worker->set_passes_wanted(false);
  const int passes_before_the_pause = listings.passes;
  listings.release();
  for (int i = 1; i < passes_before_the_pause; ++i) {
    ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());
  }
  EXPECT_FALSE(worker->snapshots().recv_timeout(300ms).has_value()) << "a timed pass while paused";
  worker->refresh();
  ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());
  EXPECT_FALSE(worker->snapshots().recv_timeout(300ms).has_value());
  worker->set_passes_wanted(true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());
}

TEST(VenueCatalogWorker, DroppingTheWorkerEndsItsThread) {
  Listings listings;
  {
    auto worker = spawn_catalog_worker(listings.sources(), std::chrono::hours(1));
    ASSERT_TRUE(worker) << worker.error().system_text;
    ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());
  }
  for (const std::string& name : live_thread_names()) EXPECT_NE(name, "velsor-venue-catalog");
}

}  // namespace
}  // namespace velsor::venue
