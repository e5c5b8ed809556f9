/*
 * Checks CaptureSender without an event loop: chunks go in through try_send, and the tests compare
 * the outcome it returns with what the receivers then hold. A chunk is refused for its capture
 * instant, its producer's generation, a full channel or a receiver that is gone. restart() hands
 * back the receiver of a new channel, which later sends go to.
 */
#include <gtest/gtest.h>

#include "velsor/engine/capture_sender.hpp"

namespace velsor::engine {
namespace {

// The single sample's value marks the chunk, so a test can tell which one a receiver gives back.
CaptureChunk chunk(float v = 0.0f) {
  CaptureChunk c;
  c.samples = {v};
  c.sample_rate = 48000;
  return c;
}

TEST(CaptureSender, ChunksCapturedBeforeTheChannelOpenedAreStale) {
  auto [sender, rx] = CaptureSender::create(4);
  const auto start = sender->started_at();
  struct Case {
    std::optional<CaptureSender::Instant> at;
    CaptureSendOutcome outcome;
  };
  // The bound is inclusive: the start instant itself passes, one nanosecond earlier is stale, and
  // a chunk without an instant is not judged by time.
  const Case cases[] = {
      {start, CaptureSendOutcome::Sent},
      {start - std::chrono::nanoseconds(1), CaptureSendOutcome::Stale},
      {std::nullopt, CaptureSendOutcome::Sent},
      {start + std::chrono::seconds(1), CaptureSendOutcome::Sent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sender->try_send(chunk(), c.at, std::nullopt), c.outcome);
  }
  // The stale chunk took no slot.
  EXPECT_EQ(rx.len(), 3u);
}

TEST(CaptureSender, AProducerOfAnEarlierGenerationIsStale) {
  auto [sender, rx] = CaptureSender::create(4);
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(4);
  EXPECT_EQ(sender->try_send(chunk(), std::nullopt, std::pair{counter, 4u}),
            CaptureSendOutcome::Sent);
  // The producer still presents 4 while the shared counter now holds 5.
  counter->store(5);
  EXPECT_EQ(sender->try_send(chunk(), std::nullopt, std::pair{counter, 4u}),
            CaptureSendOutcome::Stale);
  EXPECT_EQ(rx.len(), 1u);
}

TEST(CaptureSender, FullThenClosedUntilRestartedAndTheOldLoopDrains) {
  auto [sender, rx] = CaptureSender::create(2);
  EXPECT_EQ(sender->try_send(chunk(1), std::nullopt, std::nullopt), CaptureSendOutcome::Sent);
  EXPECT_EQ(sender->try_send(chunk(2), std::nullopt, std::nullopt), CaptureSendOutcome::Sent);
  EXPECT_EQ(sender->try_send(chunk(3), std::nullopt, std::nullopt), CaptureSendOutcome::Full);
  // The old channel still holds two chunks, yet chunk 4 finds room in the new one.
  auto fresh = sender->restart();
  EXPECT_EQ(sender->try_send(chunk(4), std::nullopt, std::nullopt), CaptureSendOutcome::Sent);
  // The old receiver drains its two chunks, then sees its channel closed.
  EXPECT_EQ(rx.try_recv()->samples[0], 1.0f);
  EXPECT_EQ(rx.try_recv()->samples[0], 2.0f);
  EXPECT_EQ(rx.try_recv().error(), chan::RecvError::closed);
  EXPECT_EQ(fresh.try_recv()->samples[0], 4.0f);
  { auto gone = std::move(fresh); }
  EXPECT_EQ(sender->try_send(chunk(), std::nullopt, std::nullopt), CaptureSendOutcome::Closed);
  // The receiver must stay alive here, or the next send would return Closed again.
  auto again = sender->restart();
  EXPECT_EQ(sender->try_send(chunk(), std::nullopt, std::nullopt), CaptureSendOutcome::Sent);
}

}  // namespace
}  // namespace velsor::engine
