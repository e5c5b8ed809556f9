// A pollable capture feed drained by a coroutine: the stream library's thread wakes the event
// loop through the feed's descriptor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "velsor/async/runtime.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/feed_wait.hpp"
#include "velsor/core/env.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::audio {
namespace {

using test::wait_until;

constexpr auto kGenerous = std::chrono::seconds(20);
constexpr auto kShort = std::chrono::milliseconds(30);

// One 20 ms chunk of a 48 kHz mono input.
const std::vector<float> kOneChunk(960, 0.25f);

TEST(FeedWait, RefusesAFeedWithoutADescriptor) {
  auto made = async::block_on([]() -> async::Task<std::string> {
    auto ex = co_await async::asio::this_coro::executor;
    auto arm = FeedWait::open(ex, CaptureFeed::create(MapEnv{}));
    co_return arm ? std::string() : arm.error();
  }());
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, "capture feed without a wake descriptor");
}

// The loop parks on the feed; a chunk finished on another thread wakes it, and the loop's own
// drain hands the chunk to its output there. With nothing captured the loop's deadline wins,
// and a chunk finished while the loop was busy is there at its next wait, not lost.
TEST(FeedWait, AChunkFinishedOnAnotherThreadWakesTheLoopWhichDrainsIt) {
  auto made = CaptureFeed::create_pollable(MapEnv{});
  ASSERT_TRUE(made) << made.error();
  std::shared_ptr<CaptureFeed> feed = *made;
  std::vector<std::thread::id> output_threads;
  auto input = start_capture_worker(feed, 1, 48000, kCaptureSlots, [&](CaptureChunk) {
    output_threads.push_back(std::this_thread::get_id());
  });
  ASSERT_TRUE(input);
  CaptureSink& sink = input->first;
  std::atomic<bool> pushed_late{false};
  std::thread producer([&] {
    if (!wait_until([&] { return feed->has_sleeper(); })) return;
    (void)sink.push(kOneChunk);
  });
  struct Join {
    std::thread& thread;
    ~Join() { thread.join(); }
  } joining{producer};

  struct Outcome {
    std::vector<std::size_t> winners;
    std::thread::id loop_thread;
  };
  auto outcome = async::block_on([&]() -> async::Task<Outcome> {
    Outcome out;
    out.loop_thread = std::this_thread::get_id();
    auto ex = co_await async::asio::this_coro::executor;
    auto wait = FeedWait::open(ex, feed);
    if (!wait) co_return out;
    // The bounds: the producer's chunk, nothing, then a chunk pushed while the loop was busy.
    for (const async::Duration bound :
         {async::Duration(kGenerous), async::Duration(kShort), async::Duration(kGenerous)}) {
      if (bound == kGenerous && !out.winners.empty()) {
        (void)sink.push(kOneChunk);
        pushed_late = true;
      }
      // The deadline first: a wake-up that never came loses to it even when the token is
      // there by the time the deadline ends the wait.
      auto got = co_await async::select(async::Order::biased, async::after(bound), wait->arm());
      (void)feed->drain();
      out.winners.push_back(got.index());
    }
    co_return out;
  }());
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(pushed_late.load());
  EXPECT_EQ(outcome->winners, (std::vector<std::size_t>{1, 0, 1}));
  ASSERT_EQ(output_threads.size(), 2u);
  for (const auto id : output_threads) EXPECT_EQ(id, outcome->loop_thread);
}

// The rounds of the race below, and how long a round may wait before its wake-up counts as lost.
constexpr int kRaceRounds = 2000;
constexpr auto kLostBound = std::chrono::seconds(2);

struct RaceSide {
  std::shared_ptr<CaptureFeed> feed;
  std::atomic<int> rounds{0};
  std::atomic<bool> over{false};
};

// The rounds the loop completed before a wake-up was lost (all of them when none was).
async::Task<int> drain_rounds(RaceSide* side) {
  auto ex = co_await async::asio::this_coro::executor;
  auto wait = FeedWait::open(ex, side->feed);
  if (!wait) co_return -1;
  int round = 0;
  for (; round < kRaceRounds; ++round) {
    auto got = co_await async::select(async::Order::biased, async::after(kLostBound), wait->arm());
    if (got.index() == 0) break;
    (void)side->feed->drain();
    side->rounds.store(round + 1, std::memory_order_release);
  }
  side->over = true;
  co_return round;
}

// A chunk finished the moment the loop has announced its wait reaches it, also on a loop of two
// threads, where the other thread may be the one in the reactor when the descriptor is written.
TEST(FeedWait, NoWakeUpIsLostOnALoopOfTwoThreads) {
  auto made = CaptureFeed::create_pollable(MapEnv{});
  ASSERT_TRUE(made) << made.error();
  RaceSide side;
  side.feed = std::move(*made);
  auto input = start_capture_worker(side.feed, 1, 48000, kCaptureSlots, [](CaptureChunk) {});
  ASSERT_TRUE(input);
  auto runtime = async::Runtime::start("velsor-feed-race", 2);
  ASSERT_TRUE(runtime) << runtime.error();
  auto loop = runtime->spawn(drain_rounds(&side));
  std::thread producer([&] {
    for (int round = 0; round < kRaceRounds; ++round) {
      // As soon as the wait is announced: the narrowest gap there is.
      while (!(side.rounds.load(std::memory_order_acquire) == round && side.feed->has_sleeper())) {
        if (side.over.load()) return;
      }
      (void)input->first.push(kOneChunk);
    }
  });
  auto rounds = async::block_on(loop.join());
  producer.join();
  ASSERT_TRUE(rounds && *rounds);
  EXPECT_EQ(**rounds, kRaceRounds);
}

// How the loop that drains a feed is told to stop: its stop set, or its stop's sender gone.
enum class StopBy { set, sender_gone };

// A loop that drains a feed for as long as it is kept hands every chunk over on its own threads,
// also a chunk that comes after rounds the feed's bound ended (nothing captured for longer than
// that), and ends when it is told to.
TEST(DrainFeed, HandsEveryChunkOverOnItsLoopUntilItIsStopped) {
  constexpr int kChunks = 6;
  for (const StopBy by : {StopBy::set, StopBy::sender_gone}) {
    auto made = CaptureFeed::create_pollable(MapEnv{});
    ASSERT_TRUE(made) << made.error();
    std::shared_ptr<CaptureFeed> feed = *made;
    std::atomic<int> handed{0};
    std::atomic<bool> on_test_thread{false};
    const auto test_thread = std::this_thread::get_id();
    auto input = start_capture_worker(feed, 1, 48000, kCaptureSlots, [&](CaptureChunk) {
      if (std::this_thread::get_id() == test_thread) on_test_thread = true;
      ++handed;
    });
    ASSERT_TRUE(input);
    auto runtime = async::Runtime::start("velsor-feed-drain", 2);
    ASSERT_TRUE(runtime) << runtime.error();
    auto [stop_tx, stop_rx] = async::watch::channel(false);
    std::optional<async::watch::Sender<bool>> stop(std::move(stop_tx));
    auto loop = runtime->spawn(drain_feed(feed, stop_rx));
    for (int chunk = 0; chunk < kChunks; ++chunk) {
      // Halfway, nothing for longer than the bound: rounds that it ended come between.
      if (chunk == kChunks / 2) std::this_thread::sleep_for(kCaptureIdleWake * 2);
      ASSERT_TRUE(wait_until([&] { return feed->has_sleeper(); }, kGenerous)) << chunk;
      (void)input->first.push(kOneChunk);
      ASSERT_TRUE(wait_until([&] { return handed.load() == chunk + 1; }, kGenerous)) << chunk;
    }
    EXPECT_FALSE(on_test_thread.load());
    if (by == StopBy::set) {
      stop->send(true);
    } else {
      stop.reset();
    }
    ASSERT_TRUE(wait_until([&] { return loop.is_finished(); }, kGenerous));
    auto ended = async::block_on(loop.join());
    ASSERT_TRUE(ended && *ended);
    EXPECT_TRUE(**ended);
  }
}

// An input whose peer on the feed stays silent never wakes the loop: its chunks are handed over
// once the feed's bound has passed, round after round.
TEST(DrainFeed, HandsOverTheChunksOfAnInputWhosePeerStaysSilentOnceTheBoundHasPassed) {
  constexpr int kChunks = 3;
  auto made = CaptureFeed::create_pollable(MapEnv{});
  ASSERT_TRUE(made) << made.error();
  std::shared_ptr<CaptureFeed> feed = *made;
  std::atomic<int> handed{0};
  auto speaking =
      start_capture_worker(feed, 1, 48000, kCaptureSlots, [&](CaptureChunk) { ++handed; });
  auto silent = start_capture_worker(feed, 1, 48000, kCaptureSlots, [](CaptureChunk) {});
  ASSERT_TRUE(speaking && silent);
  auto runtime = async::Runtime::start("velsor-feed-bound", 1);
  ASSERT_TRUE(runtime) << runtime.error();
  auto [stop_tx, stop_rx] = async::watch::channel(false);
  auto loop = runtime->spawn(drain_feed(feed, stop_rx));
  for (int chunk = 0; chunk < kChunks; ++chunk) {
    // Pushed while the loop waits, so that no round but one the bound ends can take it.
    ASSERT_TRUE(wait_until([&] { return feed->has_sleeper(); }, kGenerous)) << chunk;
    (void)speaking->first.push(kOneChunk);
    ASSERT_TRUE(wait_until([&] { return handed.load() == chunk + 1; }, kGenerous)) << chunk;
  }
  stop_tx.send(true);
  auto ended = async::block_on(loop.join());
  ASSERT_TRUE(ended && *ended);
  EXPECT_TRUE(**ended);
}

}  // namespace
}  // namespace velsor::audio
