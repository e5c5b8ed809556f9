/*
 * Feeds hand-made capture chunks through feed_input and checks which ones come out as frames and
 * what the venue status records of them. FeedRig holds both queues and the state shared with the
 * feed: the status, the capture-start instant, the output gate and the sink flag. A test sets
 * these first and queues its chunk; run() then closes the capture, drives the feed to its end and
 * collects the frames. Separate tests cover input_level, a supervisor whose end is gone, and
 * venue_chunk_output, which puts chunks into the capture queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "velsor/async/runtime.hpp"
#include "velsor/venue/input_feed.hpp"

namespace velsor::venue {
namespace {

using namespace std::chrono_literals;

// One run's feed over a table of chunks: the chunks are queued, the capture closes, and the feed
// runs to its end.
struct FeedRig {
  std::shared_ptr<VenueStatusCell> status = std::make_shared<VenueStatusCell>();
  // Must stay below `status`: members are initialised in declaration order, and this one calls
  // into it.
  std::uint64_t generation = status->begin_start();
  std::shared_ptr<AcceptanceInstant> accepted = std::make_shared<AcceptanceInstant>();
  std::shared_ptr<engine::VenueInputGate> gate = *engine::VenueInputGate::create(2);
  // Each chunk made by chunk() shares this flag, so a store made after queueing still applies to
  // chunks already in the queue.
  audio::RunningFlag running = std::make_shared<std::atomic<bool>>(true);
  const audio::Instant base = audio::Instant{} + 100s;
  std::pair<async::chan::Sender<audio::CaptureChunk>, async::chan::Receiver<audio::CaptureChunk>>
      capture = async::chan::bounded<audio::CaptureChunk>(kCaptureQueueCapacity);
  std::pair<async::chan::Sender<VenueInputFrame>, async::chan::Receiver<VenueInputFrame>> frames =
      async::chan::bounded<VenueInputFrame>(kSupervisorInputCapacity);

  audio::CaptureChunk chunk(std::chrono::milliseconds at, std::vector<float> samples,
                            std::uint16_t channels = 2) {
    return audio::CaptureChunk{
        std::nullopt, std::move(samples), base + at, running, std::nullopt, 48000, channels};
  }
  void queue(audio::CaptureChunk c) {
    ASSERT_EQ(capture.first.try_send(std::move(c)), async::chan::SendStatus::sent);
  }
  // Closes the capture and runs the feed to its end; the frames it passed on.
  std::vector<VenueInputFrame> run() {
    { auto closing = std::move(capture.first); }
    // The capture receiver and the frame sender are moved into the feed, so a rig can run only
    // once.
    auto feeding = feed_input(
        std::move(capture.second), status, generation, accepted, gate, std::move(frames.first));
    EXPECT_TRUE(async::block_on(std::move(feeding)).has_value());
    // The feed has finished by now, so try_recv finds all it passed on and nothing has to be
    // awaited.
    std::vector<VenueInputFrame> out;
    while (auto f = frames.second.try_recv()) out.push_back(std::move(*f));
    return out;
  }
};

TEST(VenueInputFeed, OnlyChunksOfTheLiveRunSinceCaptureStartReachTheOutputs) {
  struct Case {
    const char* name;
    bool accepted;      // the run set the capture-start instant (at 0 ms)
    bool output_ready;  // an output became ready at 0 ms
    std::chrono::milliseconds at;
    bool sink_live;
    bool generation_current;
    std::size_t forwarded;
    std::uint64_t counted_frames;  // 960 samples of stereo are 480 frames
  };
  const std::vector<Case> cases = {
      {"forwarded at the capture-start instant itself", true, true, 0ms, true, true, 1, 480},
      {"no capture start yet: counted, not forwarded", false, true, 20ms, true, true, 0, 480},
      {"captured before the capture started", true, true, -20ms, true, true, 0, 480},
      {"no output ready", true, false, 20ms, true, true, 0, 480},
      {"an older run's chunk", true, true, 20ms, true, false, 0, 0},
      {"a sink no longer live", true, true, 20ms, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedRig rig;
    if (c.accepted) *rig.accepted->lock() = rig.base;
    if (c.output_ready) rig.gate->mark_output_ready(1, rig.base);
    rig.queue(rig.chunk(c.at, std::vector<float>(960, 0.5F)));
    // Cleared only after the chunk was queued: the feed has to look at the flag when it takes the
    // chunk, not when the chunk was made.
    rig.running->store(c.sink_live);
    std::uint64_t generation = rig.generation;
    // A second begin_start makes the rig's generation an old one. The feed still runs with
    // rig.generation, while the status is expected to keep the newer value.
    if (!c.generation_current) generation = rig.status->begin_start();
    const auto frames = rig.run();
    ASSERT_EQ(frames.size(), c.forwarded);
    if (!frames.empty()) {
      EXPECT_EQ(frames[0].samples.size(), 960U);
      EXPECT_EQ(frames[0].captured_at, rig.base + c.at);
      EXPECT_EQ(frames[0].sample_rate, 48000U);
      EXPECT_EQ(frames[0].channels, 2);
    }
    const VenueStatus status = rig.status->snapshot();
    EXPECT_EQ(status.generation, generation);
    EXPECT_EQ(status.captured_frames, c.counted_frames);
    // The samples are all 0.5, so their root mean square is 0.5 too. A chunk that is not counted
    // leaves the level at 0.
    EXPECT_FLOAT_EQ(status.input_level, c.counted_frames > 0 ? 0.5F : 0.0F);
  }
}

TEST(VenueInputFeed, TheLevelIsTheLatestChunksRootMeanSquare) {
  struct Case {
    std::vector<float> samples;
    float level;
  };
  // For {0.6, 0.8} the mean square is (0.36 + 0.64) / 2 = 0.5, hence the root of 0.5. The
  // alternating row shows that signs do not cancel out, and the empty row that no samples give 0
  // and not a division by zero.
  const std::vector<Case> cases = {
      {{0.5F, -0.5F, 0.5F, -0.5F}, 0.5F},
      {{0.0F, 0.0F}, 0.0F},
      {{}, 0.0F},
      {{0.6F, 0.8F}, std::sqrt(0.5F)},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(input_level(c.samples), c.level);
}

TEST(VenueInputFeed, EndsWhenTheSupervisorsInputCloses) {
  FeedRig rig;
  *rig.accepted->lock() = rig.base;
  rig.gate->mark_output_ready(0, rig.base);
  // This chunk meets the conditions for forwarding, so it is not filtered out before the closed
  // frame queue matters.
  rig.queue(rig.chunk(0ms, std::vector<float>(960, 0.1F)));
  { auto gone = std::move(rig.frames.second); }
  auto feeding = feed_input(std::move(rig.capture.second),
                            rig.status,
                            rig.generation,
                            rig.accepted,
                            rig.gate,
                            std::move(rig.frames.first));
  // The capture stays open: only the supervisor's side going ends the feed.
  EXPECT_TRUE(async::block_on(std::move(feeding)).has_value());
}

TEST(VenueInputFeed, TheCaptureHandOverDropsChunksOnceTheRunIsOverAndCountsAFullQueue) {
  auto status = std::make_shared<VenueStatusCell>();
  const std::uint64_t generation = status->begin_start();
  // Room for one chunk, so the second hand-over already finds the queue full.
  auto [tx, rx] = async::chan::bounded<audio::CaptureChunk>(1);
  auto output = venue_chunk_output(tx, status->generation_counter(), generation);
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto chunk = [&] {
    return audio::CaptureChunk{
        std::nullopt, std::vector<float>(960), {}, running, std::nullopt, 48000, 2};
  };
  output(chunk());
  output(chunk());  // the queue is full: dropped and counted
  EXPECT_EQ(output.dropped_chunks(), 1U);
  // Empties the only slot, so that a full queue cannot be what keeps the last chunk out.
  ASSERT_TRUE(rx.try_recv().has_value());
  (void)status->begin_generation(VenueStage::Stopped);
  // The generation has moved past the one the output was made with. The chunk is dropped, yet the
  // count stays at 1, because it covers full-queue drops and not chunks of a finished run.
  output(chunk());
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_EQ(output.dropped_chunks(), 1U);
}

}  // namespace
}  // namespace velsor::venue
