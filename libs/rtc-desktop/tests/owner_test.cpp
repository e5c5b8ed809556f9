// The owner thread: commands from many threads, the pump and its pace, failures that end the
// thread, restarts and the end of an owner nobody holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "stand_in_fixture.hpp"
#include "velsor/core/log.hpp"

namespace velsor::rtc {
namespace {

using namespace std::chrono_literals;
using testing::kOwnerBound;
using testing::StandInOwner;
using testing::wait_until;

// An owner on a clock that moves only when the test says, so that pumps can be counted.
struct PacedOwner : StandInOwner {
  PacedOwner() {
    owner = started(RtcOwnerOptions{clock_handle});
    // The first pump comes at once.
    EXPECT_TRUE(wait_until([&] { return lib.count("tick") >= 1; }, kOwnerBound));
  }
  // Moves time on by `by` and waits for the pump that follows.
  void pump_after(std::chrono::milliseconds by) {
    const auto ticks = lib.count("tick");
    clock.advance(by);
    ASSERT_TRUE(wait_until([&] { return lib.count("tick") > ticks; }, kOwnerBound));
  }

  // Owner threads read the clock until they end, which may be after the fixture.
  std::shared_ptr<ManualClock> clock_handle = std::make_shared<ManualClock>();
  ManualClock& clock = *clock_handle;
  std::shared_ptr<RtcOwner> owner;
};

TEST(RtcOwnerThread, CommandsFromManyThreadsRunOnTheOwnerThread) {
  StandInOwner f;
  auto owner = f.started();
  ASSERT_TRUE(owner);
  f.lib.set_status(3, 1);
  constexpr int kThreads = 8;
  constexpr int kCalls = 40;
  std::atomic<int> connected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        auto status = owner->connection_status(3);
        if (status && *status) ++connected;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(connected.load(), kThreads * kCalls);
  EXPECT_EQ(f.lib.count("status"), static_cast<std::uint64_t>(kThreads * kCalls));
  EXPECT_EQ(f.lib.foreign_thread_calls(), 0u);
}

TEST(RtcOwnerThread, PumpsEveryIntervalWithoutCatchingUp) {
  PacedOwner f;
  const auto ticks = f.lib.count("tick");
  // 50 ms pass at once (a long command would do the same): one pump follows, not five.
  f.pump_after(50ms);
  ASSERT_TRUE(f.owner->connection_status(0));  // a full turn of the loop
  ASSERT_TRUE(f.owner->connection_status(0));
  EXPECT_EQ(f.lib.count("tick"), ticks + 1);
  // The next one comes an interval later.
  f.clock.advance(9ms);
  ASSERT_TRUE(f.owner->connection_status(0));
  EXPECT_EQ(f.lib.count("tick"), ticks + 1);
  f.pump_after(1ms);
  EXPECT_EQ(f.lib.count("tick"), ticks + 2);
}

TEST(RtcOwnerThread, RecordedBlocksAreDrainedAndDroppedWithoutAnInput) {
  PacedOwner f;
  const auto block = peers::RtcStandIn::block(1, [](std::size_t) { return std::int16_t{100}; });
  for (int i = 0; i < 25; ++i) f.lib.queue_block(0, block);
  f.pump_after(10ms);
  EXPECT_EQ(f.lib.pending_polls(0), 5u);  // 20 per pump
  f.pump_after(10ms);
  EXPECT_EQ(f.lib.pending_polls(0), 0u);
  EXPECT_FALSE(f.owner->thread_ended());
}

TEST(RtcOwnerThread, RecordedAudioReachesTheInputDownMixed) {
  PacedOwner f;
  f.lib.add_device(1, std::string_view("mic-1\0", 6), std::string_view("Mic\0", 4));
  std::mutex mutex;
  std::vector<float> received;
  auto input = f.owner->open_input(
      audio::DeviceSelector::by_id("mic-1"),
      [&](audio::CaptureChunk chunk) {
        std::lock_guard lock(mutex);
        received.insert(received.end(), chunk.samples.begin(), chunk.samples.end());
      },
      false);
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->channels, 1);
  EXPECT_TRUE(f.lib.recording());
  // Two stereo blocks (left 1000, right 3000) are one 20 ms chunk of 960 mono samples.
  const auto stereo = peers::RtcStandIn::block(
      2, [](std::size_t i) { return static_cast<std::int16_t>(i % 2 == 0 ? 1000 : 3000); });
  f.lib.queue_block(0, stereo);
  f.lib.queue_block(0, stereo);
  f.pump_after(10ms);
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(mutex);
        return received.size() >= 960;
      },
      kOwnerBound));
  std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 960u);
  EXPECT_TRUE(std::all_of(
      received.begin(), received.end(), [](float v) { return v == 2000.0f / 32768.0f; }));
}

TEST(RtcOwnerThread, APumpFailureEndsTheThreadAndARestartBringsItBack) {
  struct Case {
    const char* name;
    std::function<void(const peers::RtcStandIn&)> script;
    std::string line;
  };
  auto block_with = [](std::uint32_t channels, std::uint32_t frames, std::uint32_t rate) {
    return peers::RtcStandIn::block(
        channels, [](std::size_t) { return std::int16_t{0}; }, frames, rate);
  };
  const Case cases[] = {
      {"479 frames",
       [&](const auto& lib) { lib.queue_block(0, block_with(1, 479, 48000)); },
       "code=RTC_POLL native=1"},
      {"three channels",
       [&](const auto& lib) { lib.queue_block(0, block_with(3, 480, 48000)); },
       "code=RTC_POLL native=1"},
      {"44.1 kHz",
       [&](const auto& lib) { lib.queue_block(0, block_with(1, 480, 44100)); },
       "code=RTC_POLL native=1"},
      {"poll failure",
       [](const auto& lib) { lib.queue_poll_result(0, -4); },
       "code=RTC_POLL native=-4"},
      {"tick failure",
       [](const auto& lib) { lib.set_result("tick", -2); },
       "code=RTC_TICK native=-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture logs;
    PacedOwner f;
    c.script(f.lib);
    f.clock.advance(10ms);
    ASSERT_TRUE(wait_until([&] { return f.owner->thread_ended(); }, kOwnerBound));
    EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_OWNER_FAILURE"),
              std::vector<std::string>{"VELSOR_RTC_OWNER_FAILURE phase=pump " + c.line});
    const auto calls = f.lib.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "io 0 0");
    EXPECT_EQ(calls.back(), "destroy");
    EXPECT_EQ(f.owner->connection_status(0).error(), "RTC_OWNER_CLOSED");

    f.lib.clear_result("tick");
    auto fresh = RtcOwner::ensure_running(f.owner);
    ASSERT_TRUE(fresh) << fresh.error().text();
    EXPECT_NE(fresh->get(), f.owner.get());
    EXPECT_EQ(f.lib.count("create"), 2u);
    EXPECT_TRUE((*fresh)->connection_status(0));
    // While it runs, the same owner comes back.
    auto same = RtcOwner::ensure_running(*fresh);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->get(), fresh->get());
  }
}

TEST(RtcOwnerThread, DroppingTheLastHandleEndsTheThreadOnItsOwn) {
  StandInOwner f;
  {
    auto owner = f.started();
    ASSERT_TRUE(owner);
  }
  ASSERT_TRUE(wait_until(
      [&] {
        const auto calls = f.lib.calls();
        return !calls.empty() && calls.back() == "destroy";
      },
      kOwnerBound));
  EXPECT_EQ(f.lib.foreign_thread_calls(), 0u);
  EXPECT_EQ(f.lib.count("play"), 0u);
}

}  // namespace
}  // namespace velsor::rtc
