// The playback feed on the async runtime.
#include <gtest/gtest.h>

// g++ 12 sees the moved-from message in the channel's try_recv as possibly uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cmath>
#include <numbers>

#include "monitor_channel.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/task.hpp"
#include "velsor/audio/worker.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::audio {
namespace {

using async::Task;

struct FeedFixture : ::testing::Test {
  SharedCounter gate = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<Playback> playback = Playback::create(1'000'000, 0, 0);

  void SetUp() override { playback->set_format(48000, 2); }

  static PlaybackChunk chunk(std::size_t n, std::uint32_t rate = 24000) {
    return PlaybackChunk{rate, std::vector<std::int16_t>(n, 8000)};
  }
  // Runs `body` with the feed of run `run` on the same single-threaded loop; the feed's input
  // closes when `body` returns, and this returns once the feed has ended.
  void run(std::uint64_t run, std::function<Task<void>(async::chan::Sender<PlaybackChunk>&)> body,
           std::optional<MonitorFeed> monitor = std::nullopt) {
    auto done = async::block_on([&]() -> Task<void> {
      auto [tx, rx] = async::chan::bounded<PlaybackChunk>(kPlaybackChannelCapacity);
      auto ex = co_await async::asio::this_coro::executor;
      auto feed = async::spawn(
          ex, run_playback_feed(std::move(rx), playback, gate, run, std::move(monitor), "test"));
      {
        auto input = std::move(tx);
        co_await body(input);
      }
      auto joined = co_await feed.join();
      EXPECT_TRUE(joined);
    }());
    ASSERT_TRUE(done);
  }
  Task<void> until_written(std::uint64_t n) {
    while (playback->written() < n) co_await async::yield();
  }
};

TEST_F(FeedFixture, PlaysARunAtTheOutputRateAndDrainsItsTailAtTheEnd) {
  run(0, [&](async::chan::Sender<PlaybackChunk>& feed) -> Task<void> {
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(co_await feed.send(chunk(333)));
  });
  // 3330 samples at 24 kHz last exactly 6660 samples at 48 kHz, tail included.
  EXPECT_EQ(playback->written(), 6660u);
}

TEST_F(FeedFixture, ARunThatGoesStaleIsDroppedAndNotDrained) {
  run(0, [&](async::chan::Sender<PlaybackChunk>& feed) -> Task<void> {
    for (int i = 0; i < 5; ++i) co_await feed.send(chunk(300));
    // 1500 samples: six whole 10 ms blocks converted, 60 samples wait for the next block.
    co_await until_written(2880);
    gate->store(1);
    for (int i = 0; i < 5; ++i) co_await feed.send(chunk(300));
  });
  EXPECT_EQ(playback->written(), 2880u);
}

TEST_F(FeedFixture, ARunStartedForAnotherGateValuePlaysNothing) {
  gate->store(2);
  run(1, [&](async::chan::Sender<PlaybackChunk>& feed) -> Task<void> {
    for (int i = 0; i < 5; ++i) co_await feed.send(chunk(480));
  });
  EXPECT_EQ(playback->written(), 0u);
}

TEST_F(FeedFixture, ANewOutputFormatStartsANewSlotAndNothingIsPlayedWithoutFormat) {
  run(0, [&](async::chan::Sender<PlaybackChunk>& feed) -> Task<void> {
    co_await feed.send(chunk(100));  // pending in the 48 kHz slot
    co_await async::yield();
    playback->set_format(24000, 2);
    co_await feed.send(chunk(100));  // equal rates now: passed through
    co_await until_written(100);
    playback->reset();
    co_await feed.send(chunk(100));  // no format: dropped
  });
  EXPECT_EQ(playback->written(), 100u);
}

TEST_F(FeedFixture, AFullRingNeverBlocksTheRuntime) {
  auto small = Playback::create(100, 0, 0);
  small->set_format(48000, 1);
  auto runtime = async::Runtime::start("velsor-test-rt", 1);
  ASSERT_TRUE(runtime);
  auto feed = spawn_playback_feed(runtime->executor(), small, gate, 0, std::nullopt);
  ASSERT_EQ(feed.try_send(chunk(1000, 48000)), chan::SendStatus::sent);
  ASSERT_TRUE(test::wait_until([&] { return small->written() == 100; }));
  // The feed waits for room; the runtime's only thread still runs other tasks.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  runtime->spawn([](std::shared_ptr<std::atomic<bool>> flag) -> Task<void> {
    flag->store(true);
    co_return;
  }(ran));
  EXPECT_TRUE(test::wait_until([&] { return ran->load(); }));
  std::vector<float> out(100);
  ASSERT_TRUE(test::wait_until([&] {
    small->read(out.data(), out.size(), 1);
    return small->written() == 1000;
  }));
}

// The speak direction's feed with the speak monitor beside it, the monitor's task not running:
// what reaches the monitor's ring straight from the feed, and what waits for the task.
struct SpeakFeedFixture : FeedFixture {
  std::shared_ptr<Monitor> monitor = Monitor::create(gate, true, 100);

  // The monitor's output at `rate`, ready and playing from the first queued sample.
  void ready_monitor(std::uint32_t rate) {
    monitor->configure_output(rate, 2);
    monitor->set_output_ready(true);
    monitor->playback()->set_start_thresholds(0);
  }
  // A 24 kHz chunk of a 440 Hz tone, `index`-th of the run, so that every chunk differs.
  static PlaybackChunk tone(int index, std::size_t n = 240) {
    std::vector<std::int16_t> pcm(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = double(index * n + i) / 24000.0;
      pcm[i] = static_cast<std::int16_t>(12000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    }
    return PlaybackChunk{24000, std::move(pcm)};
  }
  static std::vector<float> read_all(Playback& ring) {
    std::vector<float> out(ring.queued_samples());
    ring.read(out.data(), out.size(), 1);
    return out;
  }
  static std::size_t waiting(MonitorReceiver& rx) {
    std::size_t n = 0;
    while (MonitorTaskAccess::receiver(rx).try_recv()) ++n;
    return n;
  }
};

TEST_F(SpeakFeedFixture, AMonitorAtTheRingsRateGetsTheFeedsOwnConversionAndWakesNoTask) {
  ready_monitor(48000);
  auto [feed, rx] = monitor->open_feed();
  run(
      0,
      [&](async::chan::Sender<PlaybackChunk>& input) -> Task<void> {
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(co_await input.send(tone(i)));
      },
      std::move(feed));
  // The meeting's ring and the monitor's hold the same samples, the tail included.
  EXPECT_EQ(playback->written(), 4800u);
  EXPECT_EQ(monitor->playback()->written(), 4800u);
  EXPECT_EQ(read_all(*monitor->playback()), read_all(*playback));
  EXPECT_EQ(waiting(rx), 0u);
}

TEST_F(SpeakFeedFixture, AMonitorAtAnotherRateIsConvertedByItsTask) {
  ready_monitor(16000);
  auto [feed, rx] = monitor->open_feed();
  run(
      0,
      [&](async::chan::Sender<PlaybackChunk>& input) -> Task<void> {
        // Fewer than the channel holds: the task is not running yet.
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(co_await input.send(tone(i)));
      },
      std::move(feed));
  EXPECT_EQ(monitor->playback()->written(), 0u);
  ASSERT_TRUE(async::block_on(run_monitor(std::move(rx), monitor)));
  // 1440 samples at 24 kHz last 960 at 16 kHz once the task has drained its own tail.
  EXPECT_EQ(monitor->playback()->written(), 960u);
}

TEST_F(SpeakFeedFixture, AudioStillWithTheTaskNeverPlaysAfterAudioWrittenStraight) {
  ready_monitor(48000);
  playback->set_format(16000, 2);  // the meeting's ring at another rate: the task converts
  auto [feed, rx] = monitor->open_feed();
  const std::uint64_t epoch = monitor->epoch();
  run(
      0,
      [&](async::chan::Sender<PlaybackChunk>& input) -> Task<void> {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(co_await input.send(tone(i)));
        co_await async::yield();
        playback->set_format(48000, 2);  // now at the monitor's rate
        for (int i = 3; i < 6; ++i) EXPECT_TRUE(co_await input.send(tone(i)));
      },
      std::move(feed));
  // The first chunk that could go straight found the task holding this epoch's audio: the
  // monitor started over, and only what came after it was written.
  EXPECT_NE(monitor->epoch(), epoch);
  EXPECT_GT(monitor->playback()->written(), 0u);
  ASSERT_TRUE(async::block_on(run_monitor(std::move(rx), monitor)));
  EXPECT_LT(monitor->playback()->written(), playback->written());
}

}  // namespace
}  // namespace velsor::audio
