// The playback feed on the async runtime.
#include <gtest/gtest.h>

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
  void run(std::uint64_t run, std::function<Task<void>(async::chan::Sender<PlaybackChunk>&)> body) {
    auto done = async::block_on([&]() -> Task<void> {
      auto [tx, rx] = async::chan::bounded<PlaybackChunk>(kPlaybackChannelCapacity);
      auto ex = co_await async::asio::this_coro::executor;
      auto feed = async::spawn(
          ex, run_playback_feed(std::move(rx), playback, gate, run, std::nullopt, "test"));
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

}  // namespace
}  // namespace velsor::audio
