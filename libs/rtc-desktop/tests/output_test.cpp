// The RTC output of a direction: opening it on an output, the pending queue and its drops, the
// speak monitor and the scope checks of the run's output records.
#include <gtest/gtest.h>

#include "lease_fixture.hpp"
#include "velsor/core/log.hpp"
#include "velsor/rtc-desktop/output.hpp"

namespace velsor::rtc {
namespace {

using testing::LiveLease;

RtcAudioBlock block_of(std::int16_t value, std::uint32_t channels = 1,
                       std::uint32_t frames = kRtcBlockFrames, std::uint32_t rate = 48000) {
  RtcAudioBlock b{};
  b.sample_rate = rate;
  b.channels = channels;
  b.frames = frames;
  std::fill(std::begin(b.samples), std::end(b.samples), value);
  return b;
}

struct OutputFixture {
  explicit OutputFixture(Direction direction = Direction::Speak) : live(clock) {
    auto handle = RtcPlayback::create(live.view, clock);
    EXPECT_TRUE(handle);
    playback = *handle;
    output.emplace("run-1", 3, direction, playback, clock);
  }
  ManualClock clock;
  LiveLease live;
  std::shared_ptr<RtcPlayback> playback;
  std::optional<RtcOutput> output;
};

class RecordingMonitorPort final : public RtcMonitorPort {
 public:
  std::uint64_t generation() const override { return generation_value; }
  Result<void> attach_source(std::uint64_t generation,
                             std::shared_ptr<RtcPlayback> source) override {
    events.push_back("attach " + std::to_string(generation));
    source_ = std::move(source);
    return {};
  }
  std::shared_ptr<RtcPlayback> source() const override { return source_; }
  void detach_source() override {
    events.push_back("detach");
    source_.reset();
  }
  void reset() override { events.push_back("reset"); }

  std::uint64_t generation_value = 4;
  std::vector<std::string> events;

 private:
  std::shared_ptr<RtcPlayback> source_;
};

TEST(RtcOutput, OpenNeedsA48kOutput) {
  OutputFixture f;
  auto output = audio::Playback::create(48000, 0, 0);
  EXPECT_EQ(RtcOutput::open(f.playback, output).error().text(), "RTC_OUTPUT_UNAVAILABLE");
  output->set_format(44100, 2);
  EXPECT_EQ(RtcOutput::open(f.playback, output).error().text(), "RTC_OUTPUT_REQUIRES_48K");
  output->set_format(48000, 2);
  auto attached = RtcOutput::open(f.playback, output);
  ASSERT_TRUE(attached) << attached.error().text();
  EXPECT_EQ(RtcOutput::open(f.playback, output).error().text(),
            "playback renderer already attached");
  EXPECT_TRUE(RtcOutput::is_current(*attached));

  EXPECT_TRUE(RtcOutput::set_server_buffer(*attached, 60000));
  EXPECT_FALSE(RtcOutput::set_server_buffer(*attached, 60001));
  output->clear();
  EXPECT_FALSE(RtcOutput::is_current(*attached));
  EXPECT_FALSE(RtcOutput::set_server_buffer(*attached, 100));
}

TEST(RtcOutput, PushRefusesOtherFormatsAndRevokedLeases) {
  OutputFixture f;
  EXPECT_EQ(f.output->push_block(block_of(1, 2), f.live.view).error(), "RTC_DECODE_FORMAT");
  EXPECT_EQ(f.output->push_block(block_of(1, 1, 479), f.live.view).error(), "RTC_DECODE_FORMAT");
  EXPECT_EQ(f.output->push_block(block_of(1, 1, 480, 16000), f.live.view).error(),
            "RTC_DECODE_FORMAT");
  EXPECT_EQ(f.output->push_block(block_of(1), LeaseView{}).error(), "RTC_OUTPUT_REVOKED");
  EXPECT_TRUE(f.output->push_block(block_of(0), f.live.view));
  EXPECT_TRUE(f.output->push_block(block_of(5), f.live.view));
  EXPECT_EQ(f.output->stats().received_frames, 960u);
  EXPECT_EQ(f.output->stats().audible_received_frames, 480u);
  // A lease lost while blocks wait stops the flush.
  f.live.lease.revoke();
  EXPECT_EQ(f.output->flush().error(), "RTC_OUTPUT_REVOKED");
}

TEST(RtcOutput, PendingBlocksWaitForRoomAndTheOldestGoesWhenTwentyWait) {
  log::LogCapture logs;
  OutputFixture f;
  // The buffer holds 200 ms: twenty blocks move, the next waits.
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(f.output->push_block(block_of(7), f.live.view));
  EXPECT_EQ(f.output->pending_blocks(), 20u);  // the first drop already
  ASSERT_TRUE(f.output->flush());
  EXPECT_EQ(f.output->pending_blocks(), 0u);
  ASSERT_TRUE(f.output->push_block(block_of(7), f.live.view));
  ASSERT_TRUE(f.output->flush());
  EXPECT_EQ(f.output->pending_blocks(), 1u);  // full: it waits

  // With the playback stalled, drops 1, 2, 4 and 8 are logged with the frames lost so far.
  for (int i = 0; i < 26; ++i) ASSERT_TRUE(f.output->push_block(block_of(7), f.live.view));
  EXPECT_EQ(f.output->pending_blocks(), 20u);
  EXPECT_EQ(f.output->dropped_frames(), 8u * 480u);
  EXPECT_EQ(
      logs.texts_starting_with("VELSOR_RTC_QUALITY"),
      (std::vector<std::string>{"VELSOR_RTC_QUALITY direction=Speak dropped_output_frames=480",
                                "VELSOR_RTC_QUALITY direction=Speak dropped_output_frames=960",
                                "VELSOR_RTC_QUALITY direction=Speak dropped_output_frames=1920",
                                "VELSOR_RTC_QUALITY direction=Speak dropped_output_frames=3840"}));
}

TEST(RtcOutput, SpeakMonitorGetsItsOwnPlayback) {
  OutputFixture listen(Direction::Listen);
  auto port = std::make_shared<RecordingMonitorPort>();
  EXPECT_EQ(listen.output->open_monitor(port, 4, listen.live.view).error().text(),
            "RTC_MONITOR_DIRECTION");
  ASSERT_TRUE(listen.output->push_block(block_of(3), listen.live.view));
  EXPECT_TRUE(port->events.empty());

  OutputFixture f;
  ASSERT_TRUE(f.output->open_monitor(port, 4, f.live.view));
  ASSERT_TRUE(f.output->push_block(block_of(3), f.live.view));
  EXPECT_EQ(port->events, std::vector<std::string>{"attach 4"});
  ASSERT_TRUE(port->source());
  EXPECT_EQ(port->source()->stats()->enqueued_samples, 480u);
  ASSERT_TRUE(f.output->push_block(block_of(3), f.live.view));
  EXPECT_EQ(port->source()->stats()->enqueued_samples, 960u);
  // The monitor moved on: its playback is let go and the blocks skip it.
  port->generation_value = 5;
  ASSERT_TRUE(f.output->push_block(block_of(3), f.live.view));
  EXPECT_EQ(port->events, (std::vector<std::string>{"attach 4", "detach"}));
  EXPECT_FALSE(port->source());
}

TEST(RtcOutput, ScopeChecks) {
  OutputFixture f;
  const OutputDeliveryView ours{"run-1", 3, Direction::Speak, 1};
  struct SpanCase {
    OutputSpanView span;
    bool in_scope;
  };
  auto with = [&](auto change) {
    OutputDeliveryView d = ours;
    change(d);
    return d;
  };
  const SpanCase spans[] = {
      {{ours, 1}, true},
      {{ours, 2}, false},
      {{with([](auto& d) { d.run_id = "run-2"; }), 1}, false},
      {{with([](auto& d) { d.generation = 4; }), 1}, false},
      {{with([](auto& d) { d.direction = Direction::Listen; }), 1}, false},
      {{with([](auto& d) { d.policy_epoch = 2; }), 1}, false},
  };
  for (const auto& c : spans) {
    auto r = f.output->check_span(c.span);
    EXPECT_EQ(r.has_value(), c.in_scope);
    if (!r) {
      EXPECT_EQ(r.error(), "RTC_OUTPUT_SCOPE");
    }
  }
  EXPECT_EQ(
      f.output->check_control(OutputBeginView{with([](auto& d) { d.policy_epoch = 2; })}).error(),
      "RTC_OUTPUT_SCOPE");
  auto begin = f.output->check_control(OutputBeginView{ours});
  ASSERT_TRUE(begin);
  EXPECT_FALSE(*begin);
  auto sender_end = f.output->check_control(OutputSenderEndView{});
  ASSERT_TRUE(sender_end);
  EXPECT_FALSE(*sender_end);
  auto caption = f.output->check_control(OutputCaptionView{"hello", "target", "final"});
  ASSERT_TRUE(caption && *caption);
  EXPECT_EQ((*caption)->text, "hello");
  EXPECT_EQ((*caption)->phase, "final");
}

}  // namespace
}  // namespace velsor::rtc
