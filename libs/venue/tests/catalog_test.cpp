#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "velsor/core/thread.hpp"
#include "velsor/venue/catalog.hpp"

namespace velsor::venue {
namespace {

using namespace std::chrono_literals;

// Listings that count the passes and can be held inside a pass.
struct Listings {
  std::atomic<int> passes{0};
  std::atomic<bool> fail_inputs{false};
  std::atomic<bool> hold{false};
  CatalogSources sources() {
    CatalogSources s;
    s.inputs = [this]() -> Result<std::vector<devices::DeviceEntry>> {
      ++passes;
      while (hold) std::this_thread::sleep_for(1ms);
      if (fail_inputs) return fail("device enumeration failed: listing");
      return std::vector<devices::DeviceEntry>{{"mic-1", "Mic 1", "mic-1"}};
    };
    s.outputs = []() -> Result<std::vector<devices::DeviceEntry>> {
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
  EXPECT_EQ(bad.error(), "device enumeration failed: listing");
}

TEST(VenueCatalogWorker, RequestsQueuedDuringAPassCauseOneMorePass) {
  Listings listings;
  listings.hold = true;
  // A long interval: every pass after the first comes from a request.
  auto worker = spawn_catalog_worker(listings.sources(), std::chrono::hours(1));
  ASSERT_TRUE(worker) << worker.error();
  for (int i = 0; i < 10; ++i) worker->refresh();
  listings.hold = false;
  ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());  // the held pass
  ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());  // one pass for the ten
  EXPECT_FALSE(worker->snapshots().recv_timeout(300ms).has_value());
  EXPECT_EQ(listings.passes, 2);
}

TEST(VenueCatalogWorker, WithoutRequestsAPassComesEveryInterval) {
  Listings listings;
  auto worker = spawn_catalog_worker(listings.sources(), 20ms);
  ASSERT_TRUE(worker) << worker.error();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());
}

// While its pickers are hidden the worker passes only when asked; wanted again, it passes at
// once and then every interval.
TEST(VenueCatalogWorker, APausedWorkerPassesOnlyWhenAsked) {
  Listings listings;
  auto worker = spawn_catalog_worker(listings.sources(), 20ms);
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());  // the first pass
  worker->set_passes_wanted(false);
  // A pass that began before the pause may still come; after it, none without a request.
  (void)worker->snapshots().recv_timeout(300ms);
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
    ASSERT_TRUE(worker) << worker.error();
    ASSERT_TRUE(worker->snapshots().recv_timeout(10s).has_value());
  }
  for (const std::string& name : live_thread_names()) EXPECT_NE(name, "velsor-venue-catalog");
}

}  // namespace
}  // namespace velsor::venue
