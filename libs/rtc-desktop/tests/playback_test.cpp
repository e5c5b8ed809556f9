// The RTC playback buffer: its configuration and argument checks, how mono speech fills and
// plays, and the lease that gates every render.
#include <gtest/gtest.h>

#include <numeric>

#include "lease_fixture.hpp"
#include "velsor/rtc-desktop/output.hpp"
#include "velsor/rtc-desktop/playback.hpp"

namespace velsor::rtc {
namespace {

using testing::LiveLease;
using testing::SteppingClock;

// A context that plays at once (no start threshold) and is destroyed with the fixture.
struct Context {
  explicit Context(std::optional<LeaseView> lease = std::nullopt,
                   const Clock& clock = system_clock(), std::uint32_t mask = 3) {
    const RtcPlaybackConfig config{1, 0, 0, 200};
    EXPECT_EQ(playback_abi::create(&config, std::move(lease), mask, &ctx, clock), 0);
  }
  ~Context() { playback_abi::destroy(ctx); }
  RtcPlaybackStats stats() const {
    RtcPlaybackStats s;
    EXPECT_EQ(playback_abi::stats(ctx, &s), 0);
    return s;
  }
  std::int32_t enqueue(const std::vector<std::int16_t>& samples, std::size_t* taken) const {
    return playback_abi::enqueue(ctx, samples.data(), samples.size(), stats().generation, taken);
  }
  RtcPlaybackContext* ctx = nullptr;
};

std::vector<std::int16_t> ramp(std::size_t n, std::int16_t step = 10) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((i % 3000) * step + step);
  return v;
}

TEST(RtcPlaybackBuffer, ConfigurationRefusals) {
  struct Case {
    RtcPlaybackConfig config;
    std::uint32_t mask;
    std::int32_t code;
  };
  const Case cases[] = {
      {{1, 100, 100, 200}, 3, 0},
      {{1, 100, 100, 200}, 1, 0},
      {{1, 100, 100, 200}, 2, 0},
      {{1, 20, 20, 20}, 3, 0},
      {{1, 100, 100, 500}, 3, 0},
      {{2, 100, 100, 200}, 3, 1},
      {{0, 100, 100, 200}, 3, 1},
      {{1, 10, 10, 19}, 3, 1},
      {{1, 100, 100, 501}, 3, 1},
      {{1, 150, 100, 100}, 3, 1},
      {{1, 100, 150, 100}, 3, 1},
      {{1, 100, 100, 200}, 0, 1},
      {{1, 100, 100, 200}, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.config.version << " " << c.config.first_threshold_ms
                                      << " " << c.config.second_threshold_ms << " "
                                      << c.config.capacity_ms << " mask " << c.mask);
    RtcPlaybackContext* ctx = nullptr;
    EXPECT_EQ(playback_abi::create(&c.config, std::nullopt, c.mask, &ctx), c.code);
    EXPECT_EQ(ctx != nullptr, c.code == 0);
    if (ctx) {
      RtcPlaybackStats stats;
      ASSERT_EQ(playback_abi::stats(ctx, &stats), 0);
      EXPECT_EQ(stats.capacity_samples, c.config.capacity_ms * 48u * 2u);
      EXPECT_EQ(playback_abi::destroy(ctx), 0);
    }
  }
  RtcPlaybackContext* ctx = nullptr;
  EXPECT_EQ(playback_abi::create(nullptr, std::nullopt, 3, &ctx), 1);
  EXPECT_EQ(playback_abi::create(&kRtcPlaybackConfig, std::nullopt, 3, nullptr), 1);
  EXPECT_EQ(playback_abi::destroy(nullptr), 1);
  EXPECT_EQ(playback_abi::stats(nullptr, nullptr), 1);
}

TEST(RtcPlaybackBuffer, ArgumentChecks) {
  Context c;
  std::size_t taken = 99;
  const auto samples = ramp(4097);
  const auto g = c.stats().generation;
  EXPECT_EQ(playback_abi::enqueue(c.ctx, samples.data(), 4097, g, &taken), 1);
  EXPECT_EQ(playback_abi::enqueue(c.ctx, samples.data(), 0, g, &taken), 0);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(playback_abi::enqueue(c.ctx, nullptr, 4, g, &taken), 1);
  EXPECT_EQ(playback_abi::enqueue(c.ctx, samples.data(), 4, g, nullptr), 1);
  EXPECT_EQ(playback_abi::enqueue(nullptr, samples.data(), 4, g, &taken), 1);
  // Another generation than the ring's is refused.
  EXPECT_EQ(playback_abi::enqueue(c.ctx, samples.data(), 4, g + 2, &taken), 3);

  std::int16_t out[2 * 481];
  std::uint32_t rendered = 0;
  EXPECT_EQ(playback_abi::render(c.ctx, out, 481, &rendered), 1);
  EXPECT_EQ(playback_abi::render(c.ctx, out, 0, &rendered), 1);
  EXPECT_EQ(playback_abi::render(c.ctx, nullptr, 480, &rendered), 1);
  EXPECT_EQ(playback_abi::render(c.ctx, out, 480, nullptr), 1);
  EXPECT_EQ(playback_abi::render(c.ctx, out, 480, &rendered), 0);
  EXPECT_EQ(rendered, 0u);  // nothing queued
}

TEST(RtcPlaybackBuffer, MonoSpeechPlaysOnBothChannelsAtItsOwnPace) {
  Context c;
  std::size_t taken = 0;
  const auto speech = ramp(480);
  ASSERT_EQ(c.enqueue(speech, &taken), 0);
  EXPECT_EQ(taken, 480u);
  std::int16_t out[960];
  std::uint32_t rendered = 0;
  ASSERT_EQ(playback_abi::render(c.ctx, out, 480, &rendered), 0);
  // Every mono sample is one stereo frame: 480 samples are 480 frames (10 ms), not 240.
  EXPECT_EQ(rendered, 480u);
  for (std::size_t i = 0; i < 480; ++i) {
    ASSERT_EQ(out[2 * i], speech[i]) << i;
    ASSERT_EQ(out[2 * i + 1], speech[i]) << i;
  }
  // 200 ms hold 200 ms of speech: 9600 mono samples.
  std::size_t total = 0;
  for (;;) {
    ASSERT_EQ(c.enqueue(ramp(480), &taken), 0);
    if (taken == 0) break;
    total += taken;
  }
  EXPECT_EQ(total, 9600u);
  const auto stats = c.stats();
  EXPECT_EQ(stats.queued_samples, stats.capacity_samples);
  EXPECT_EQ(stats.capacity_samples, 19200u);
  EXPECT_EQ(stats.enqueued_samples, 480u + 9600u);
  EXPECT_EQ(stats.rendered_frames, 480u);
}

TEST(RtcPlaybackBuffer, ChannelMaskSilencesTheOtherSide) {
  for (std::uint32_t mask : {1u, 2u}) {
    Context c(std::nullopt, system_clock(), mask);
    std::size_t taken = 0;
    ASSERT_EQ(c.enqueue(ramp(480), &taken), 0);
    std::int16_t out[960];
    std::uint32_t rendered = 0;
    ASSERT_EQ(playback_abi::render(c.ctx, out, 480, &rendered), 0);
    EXPECT_EQ(out[0] != 0, mask == 1);
    EXPECT_EQ(out[1] != 0, mask == 2);
  }
}

TEST(RtcPlaybackBuffer, ALeaseLostDuringARenderStopsTheBufferForGood) {
  SteppingClock clock;
  LiveLease live(clock.start());
  Context c(live.view, clock);
  std::size_t taken = 0;
  ASSERT_EQ(c.enqueue(ramp(960), &taken), 0);
  std::int16_t out[960];
  std::uint32_t rendered = 0;
  // With the lease held throughout, the render plays.
  ASSERT_EQ(playback_abi::render(c.ctx, out, 480, &rendered), 0);
  EXPECT_EQ(rendered, 480u);
  // The lease runs out between the start and the end of the next render.
  clock.jump_after(1);
  ASSERT_EQ(playback_abi::render(c.ctx, out, 480, &rendered), 0);
  EXPECT_EQ(rendered, 0u);
  EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](auto v) { return v == 0; }));
  // Stopped for good, even with time back where the lease holds.
  clock.disarm();
  EXPECT_EQ(c.enqueue(ramp(480), &taken), 3);
  ASSERT_EQ(playback_abi::render(c.ctx, out, 480, &rendered), 0);
  EXPECT_EQ(rendered, 0u);
  EXPECT_EQ(c.stats().rendered_frames, 480u);
}

TEST(RtcPlaybackHandle, EnqueueChecksBothLeases) {
  ManualClock clock;
  LiveLease live(clock);
  LiveLease other(clock);
  auto handle = RtcPlayback::create(live.view, clock);
  ASSERT_TRUE(handle) << handle.error().text();
  const auto speech = ramp(480);
  EXPECT_EQ((*handle)->enqueue(live.view, speech.data(), 480), 480u);
  EXPECT_EQ((*handle)->enqueue(other.view, speech.data(), 480).error(), "RTC_PLAYBACK_REVOKED");
  EXPECT_EQ((*handle)->enqueue(LeaseView{}, speech.data(), 480).error(), "RTC_PLAYBACK_REVOKED");
  EXPECT_EQ((*handle)->enqueue(live.view, speech.data(), 4097).error(), "RTC_PLAYBACK_ENQUEUE");
  live.lease.revoke();
  EXPECT_EQ((*handle)->enqueue(live.view, speech.data(), 480).error(), "RTC_PLAYBACK_REVOKED");
}

TEST(RtcPlaybackHandle, PlaysAsTheOutputsRendererUntilItsLeaseIsLost) {
  SteppingClock clock;
  LiveLease live(clock.start());
  auto handle = RtcPlayback::create(live.view, clock);
  ASSERT_TRUE(handle) << handle.error().text();
  auto output = audio::Playback::create(48000, 0, 0);
  output->set_format(48000, 2);
  auto attached = RtcOutput::open(*handle, output);
  ASSERT_TRUE(attached) << attached.error().text();
  EXPECT_TRUE((*handle)->is_live());
  // 100 ms before it starts playing.
  const auto speech = ramp(480);
  for (int i = 0; i < 10; ++i) ASSERT_EQ((*handle)->enqueue(live.view, speech.data(), 480), 480u);

  std::vector<float> out(960);
  EXPECT_EQ(output->read(out.data(), out.size(), 2), 480u);
  EXPECT_FLOAT_EQ(out[0], speech[0] / 32768.0f);
  EXPECT_FLOAT_EQ(out[1], speech[0] / 32768.0f);
  EXPECT_EQ((*handle)->rendered_frames(), 480u);
  EXPECT_EQ((*handle)->audible_frames(), 480u);

  // Lost after the audio was taken: nothing plays and the handle closes.
  clock.jump_after(3);
  EXPECT_EQ(output->read(out.data(), out.size(), 2), 0u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE((*handle)->is_closed());
  EXPECT_FALSE((*handle)->is_live());
  EXPECT_EQ((*handle)->rendered_frames(), 480u);
}

}  // namespace
}  // namespace velsor::rtc
