// The meeting bus's chunk consumer: which chunks reach the Listen direction, with which gate, and
// what a full or closed channel does to them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "velsor/core/log.hpp"
#include "velsor/devices/followers.hpp"

namespace velsor::devices {
namespace {

constexpr std::uint64_t kStream = 4;     // the follower's generation the stream was opened under
constexpr std::uint64_t kSelection = 9;  // the listen selection the follower serves

// One follower's shared state, one target and the chunks of one stream.
struct BusFixture {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  audio::SharedCounter follower = std::make_shared<std::atomic<std::uint64_t>>(kStream);
  audio::SharedCounter selection = std::make_shared<std::atomic<std::uint64_t>>(kSelection);
  audio::RunningFlag running = std::make_shared<std::atomic<bool>>(true);
  std::pair<chan::Sender<audio::CaptureChunk>, chan::Receiver<audio::CaptureChunk>> channel;
  MeetingBusTarget target;
  audio::ChunkOutput consumer;

  explicit BusFixture(std::size_t capacity = 8)
      : channel(chan::bounded<audio::CaptureChunk>(capacity)),
        target{channel.first, {selection, kSelection}},
        consumer(meeting_bus_chunk_consumer(stop, follower, kStream, target)) {}

  audio::CaptureChunk chunk() const {
    audio::CaptureChunk c;
    c.samples.assign(1920, 0.25f);
    c.running = running;
    c.rate = 48000;
    c.channels = 2;
    return c;
  }
};

TEST(MeetingBusConsumer, DeliversOnlyWhileStreamFollowerAndSelectionAllHold) {
  struct Case {
    const char* situation;
    void (*change)(BusFixture&);
    bool delivered;
  };
  const Case cases[] = {
      {"everything current", [](BusFixture&) {}, true},
      {"follower stopped", [](BusFixture& f) { f.stop->store(true); }, false},
      {"follower moved on to another stream",
       [](BusFixture& f) { f.follower->fetch_add(1); },
       false},
      {"stream no longer running", [](BusFixture& f) { f.running->store(false); }, false},
      {"listen selection superseded", [](BusFixture& f) { f.selection->fetch_add(1); }, false},
  };
  for (const Case& c : cases) {
    BusFixture f;
    c.change(f);
    f.consumer(f.chunk());
    auto got = f.channel.second.try_recv();
    ASSERT_EQ(got.has_value(), c.delivered) << c.situation;
    if (!got) continue;
    // The chunk carries the selection's gate, so the engine drops it once the user picks another
    // source, even after it has been queued.
    ASSERT_TRUE(got->generation.has_value()) << c.situation;
    EXPECT_EQ(got->generation->first, f.selection) << c.situation;
    EXPECT_EQ(got->generation->second, kSelection) << c.situation;
    EXPECT_TRUE(got->is_live()) << c.situation;
    f.selection->fetch_add(1);
    EXPECT_FALSE(got->is_live()) << c.situation;
  }
}

TEST(MeetingBusConsumer, AFullChannelCountsDropsAndLogsAtPowersOfTwo) {
  log::LogCapture logs;
  BusFixture f(1);
  for (int i = 0; i < 6; ++i) f.consumer(f.chunk());
  EXPECT_EQ(f.target.dropped->count(), 5u);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_BUS"),
            (std::vector<std::string>{"VELSOR_BUS capture_queue_dropped_chunks=1",
                                      "VELSOR_BUS capture_queue_dropped_chunks=2",
                                      "VELSOR_BUS capture_queue_dropped_chunks=4"}));
  // The count belongs to the target: the next stream of the same follower goes on from it.
  auto next = meeting_bus_chunk_consumer(f.stop, f.follower, kStream, f.target);
  next(f.chunk());
  next(f.chunk());
  next(f.chunk());
  EXPECT_EQ(f.target.dropped->count(), 8u);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_BUS").back(),
            "VELSOR_BUS capture_queue_dropped_chunks=8");
}

TEST(MeetingBusConsumer, AClosedChannelDropsSilently) {
  log::LogCapture logs;
  BusFixture f(1);
  { auto gone = std::move(f.channel.second); }
  f.consumer(f.chunk());
  f.consumer(f.chunk());
  EXPECT_EQ(f.target.dropped->count(), 0u);
  EXPECT_TRUE(logs.texts_starting_with("VELSOR_BUS").empty());
}

}  // namespace
}  // namespace velsor::devices
