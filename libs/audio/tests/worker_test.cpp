// The playback feed and worker on the async runtime.
#include <gtest/gtest.h>

#include "velsor/async/runtime.hpp"
#include "velsor/async/task.hpp"
#include "velsor/audio/worker.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::audio {
namespace {

using async::Task;

struct WorkerFixture : ::testing::Test {
  SharedCounter gate = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<Playback> playback = Playback::create(1'000'000, 0, 0);

  void SetUp() override { playback->set_format(48000, 2); }

  static PlaybackChunk chunk(std::size_t n, std::uint32_t rate = 24000) {
    return PlaybackChunk{rate, std::vector<std::int16_t>(n, 8000)};
  }
  static PlaybackMessage audio(std::uint64_t generation, std::size_t n,
                               std::uint32_t rate = 24000) {
    return PlaybackAudio{std::vector<std::int16_t>(n, 8000), generation, rate};
  }
  // Runs `body` with a worker on the same single-threaded loop; returns once the worker ended.
  void run(std::function<Task<void>(async::chan::Sender<PlaybackMessage>)> body) {
    auto done = async::block_on([&]() -> Task<void> {
      auto [tx, rx] = async::chan::bounded<PlaybackMessage>(kPlaybackChannelCapacity);
      auto ex = co_await async::asio::this_coro::executor;
      auto worker = async::spawn(ex, run_playback_worker(std::move(rx), playback, gate));
      co_await body(std::move(tx));
      auto joined = co_await worker.join();
      EXPECT_TRUE(joined);
    }());
    ASSERT_TRUE(done);
  }
  Task<void> until_written(std::uint64_t n) {
    while (playback->written() < n) co_await async::yield();
  }
};

TEST_F(WorkerFixture, PlaysARunAtTheOutputRateAndDrainsItsTailAtTheEnd) {
  run([&](async::chan::Sender<PlaybackMessage> worker) -> Task<void> {
    auto ex = co_await async::asio::this_coro::executor;
    auto feed = spawn_playback_feed(ex, worker, gate, 0, std::nullopt);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(co_await feed.send(chunk(333)));
  });
  // 3330 samples at 24 kHz last exactly 6660 samples at 48 kHz, tail included.
  EXPECT_EQ(playback->written(), 6660u);
}

TEST_F(WorkerFixture, ARunThatGoesStaleIsDroppedAndNotFlushed) {
  run([&](async::chan::Sender<PlaybackMessage> worker) -> Task<void> {
    auto ex = co_await async::asio::this_coro::executor;
    auto feed = spawn_playback_feed(ex, worker, gate, 0, std::nullopt);
    for (int i = 0; i < 5; ++i) co_await feed.send(chunk(300));
    // 1500 samples: six whole 10 ms blocks converted, 60 samples wait for the next block.
    co_await until_written(2880);
    gate->store(1);
    for (int i = 0; i < 5; ++i) co_await feed.send(chunk(300));
  });
  EXPECT_EQ(playback->written(), 2880u);
}

TEST_F(WorkerFixture, AFlushDrainsOnlyTheRunItNames) {
  run([&](async::chan::Sender<PlaybackMessage> worker) -> Task<void> {
    co_await worker.send(audio(0, 100));
    co_await worker.send(PlaybackFlush{5});  // not the slot's run: ignored
    gate->store(1);
    co_await worker.send(audio(1, 100));  // a new run replaces the slot undrained
    co_await worker.send(PlaybackFlush{1});
    co_await until_written(200);
    co_await worker.send(audio(1, 100));
    co_await worker.send(audio(0, 5000));  // stale: dropped
  });
  // Run 1's first chunk drained at its flush (200), its second drained when the input closed.
  EXPECT_EQ(playback->written(), 400u);
}

TEST_F(WorkerFixture, ANewOutputFormatStartsANewSlotAndNothingIsPlayedWithoutFormat) {
  run([&](async::chan::Sender<PlaybackMessage> worker) -> Task<void> {
    co_await worker.send(audio(0, 100));  // pending in the 48 kHz slot
    co_await async::yield();
    playback->set_format(24000, 2);
    co_await worker.send(audio(0, 100));  // equal rates now: passed through
    co_await until_written(100);
    playback->reset();
    co_await worker.send(audio(0, 100));  // no format: dropped
  });
  EXPECT_EQ(playback->written(), 100u);
}

TEST_F(WorkerFixture, AFullRingNeverBlocksTheRuntime) {
  auto small = Playback::create(100, 0, 0);
  small->set_format(48000, 1);
  auto runtime = async::Runtime::start("velsor-test-rt", 1);
  ASSERT_TRUE(runtime);
  auto [tx, rx] = async::chan::bounded<PlaybackMessage>(kPlaybackChannelCapacity);
  auto worker = runtime->spawn(run_playback_worker(std::move(rx), small, gate));
  ASSERT_EQ(tx.try_send(audio(0, 1000, 48000)), chan::SendStatus::sent);
  ASSERT_TRUE(test::wait_until([&] { return small->written() == 100; }));
  // The worker waits for room; the runtime's only thread still runs other tasks.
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
