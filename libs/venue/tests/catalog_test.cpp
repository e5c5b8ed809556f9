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
enum class Listing { none, inputs, outputs, default_microphone, default_listen_output };

struct Listings {
  std::atomic<int> passes{0};
  std::atomic<Listing> failing{Listing::none};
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
      if (failing == Listing::inputs) return failure("inputs");
      return std::vector<devices::DeviceEntry>{{"mic-1", "Mic 1", "mic-1"}};
    };
    s.outputs = [this]() -> audio::ControlResult<std::vector<devices::DeviceEntry>> {
      if (failing == Listing::outputs) return failure("outputs");
      return std::vector<devices::DeviceEntry>{{"spk-1", "Speaker 1", "spk-1"},
                                               {"spk-2", "Speaker 2", "spk-2"}};
    };
    s.default_microphone = [this]() -> audio::ControlResult<std::optional<std::string>> {
      if (failing == Listing::default_microphone) return failure("default microphone");
      return std::optional<std::string>("mic-1");
    };
    s.default_listen_output = [this]() -> audio::ControlResult<std::optional<std::string>> {
      if (failing == Listing::default_listen_output) return failure("default output");
      return std::optional<std::string>("uid:spk-2");
    };
    return s;
  }
  static std::unexpected<audio::ControlFailure> failure(const char* what) {
    return audio::control_fail(audio::ControlFailure::Kind::server_unreachable, what);
  }
};

// A default device's lookup lists the devices once more: when that listing fails, the pass is
// the failure, never a catalogue whose microphone or speaker reads as missing.
TEST(VenueCatalogWorker, EachPassSendsTheCatalogOrTheFirstListingsError) {
  Listings listings;
  CatalogSnapshot good = take_catalog(listings.sources());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->inputs.size(), 1U);
  EXPECT_EQ(good->outputs.size(), 2U);
  EXPECT_EQ(good->default_microphone, "mic-1");
  EXPECT_EQ(good->default_listen_output, "uid:spk-2");
  struct Case {
    Listing failing;
    const char* detail;
  } const cases[] = {
      {Listing::inputs, "inputs"},
      {Listing::outputs, "outputs"},
      {Listing::default_microphone, "default microphone"},
      {Listing::default_listen_output, "default output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    listings.failing = c.failing;
    CatalogSnapshot bad = take_catalog(listings.sources());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              (audio::ControlFailure{audio::ControlFailure::Kind::server_unreachable, c.detail}));
  }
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
