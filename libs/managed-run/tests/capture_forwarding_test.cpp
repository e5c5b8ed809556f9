// The venue input's capture callback: what it forwards, what it drops and what it logs.
#include <gtest/gtest.h>

#include "velsor/core/log.hpp"
#include "velsor/managed-run/capture_forwarding.hpp"

namespace velsor::managed_run {
namespace {

audio::CaptureChunk chunk(const audio::RunningFlag& running) {
  return audio::CaptureChunk{
      0, std::vector<float>(960, 0.25f), audio::Instant{}, running, std::nullopt, 48000, 1};
}

TEST(VenueCaptureCallback, ForwardsLiveChunksAndCountsOnlyFullChannelDrops) {
  log::LogCapture logs;
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto [tx, rx] = chan::bounded<audio::CaptureChunk>(1);
  auto callback = venue_capture_callback(tx);
  callback(chunk(running));  // taken
  for (int i = 0; i < 7; ++i) callback(chunk(running));
  EXPECT_EQ(logs.texts_starting_with("VELSOR_VENUE"),
            (std::vector<std::string>{"VELSOR_VENUE capture_queue_dropped_chunks=1",
                                      "VELSOR_VENUE capture_queue_dropped_chunks=2",
                                      "VELSOR_VENUE capture_queue_dropped_chunks=4"}));
  ASSERT_TRUE(rx.try_recv());
  // A chunk of a stopped stream is dropped before the channel is tried, and not counted.
  running->store(false);
  callback(chunk(running));
  EXPECT_FALSE(rx.try_recv());
  // Once the receiver is gone, drops are silent.
  running->store(true);
  { auto gone = std::move(rx); }
  for (int i = 0; i < 9; ++i) callback(chunk(running));
  EXPECT_EQ(logs.texts_starting_with("VELSOR_VENUE").size(), 3u);
}

TEST(VenueCaptureCallback, DroppingTheLastSenderClosesTheChannel) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto [tx, rx] = chan::bounded<audio::CaptureChunk>(4);
  {
    auto callback = venue_capture_callback(std::move(tx));
    callback(chunk(running));
  }
  ASSERT_TRUE(rx.try_recv());
  auto after = rx.try_recv();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), chan::RecvError::closed);
}

}  // namespace
}  // namespace velsor::managed_run
