// The speak monitor's epoch, feed and RTC binding, and the output mix with its limiter.
#include <gtest/gtest.h>

// g++ 12 sees the moved-from message in the channel's try_recv as possibly uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cmath>
#include <limits>

#include "monitor_channel.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/audio/monitor.hpp"
#include "velsor/audio/worker.hpp"

namespace velsor::audio {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The tests below share this state through aliases of one fixture. Storing to `speak` acts as a
// new speak command: the monitor reads the same counter, so audio tagged with the old number turns
// stale without any call on the monitor. `speak` must stay declared before `monitor`, because
// members are initialised in declaration order and `create` takes it.
struct MonitorFixture : ::testing::Test {
  SharedCounter speak = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<Monitor> monitor = Monitor::create(speak, true, 100);

  // Switched on, output ready at 48 kHz stereo, audio playing from the first queued sample.
  void make_ready(std::uint32_t rate = 48000, std::uint32_t channels = 2) {
    // Moves the epoch by two and gives the ring a new generation, so a test has to read either one
    // after this call, not before it.
    monitor->configure_output(rate, channels);
    monitor->set_output_ready(true);
    monitor->playback()->set_start_thresholds(0);
  }
  // Counts by emptying the channel, so each call reports just what arrived since the previous one.
  std::size_t waiting(MonitorReceiver& rx) {
    std::size_t n = 0;
    while (MonitorTaskAccess::receiver(rx).try_recv()) ++n;
    return n;
  }
};

using MonitorEpoch = MonitorFixture;

// The lowest bit of the epoch is the switch (odd is on) and the rest counts discards. The
// fixture's monitor starts switched on at 1, and two resets bring it to 5. Switching off adds two
// and clears the bit, 7 to 8; switching on adds two and sets it, 8 to 11.
TEST_F(MonitorEpoch, EveryDiscardingChangeMovesTheEpochByTwo) {
  monitor->reset();
  monitor->reset();
  ASSERT_EQ(monitor->epoch(), 5u);
  // The rows run in sequence on one monitor: each `from` is the `to` of the row before, so a row
  // added, removed or moved shifts the numbers after it.
  struct Case {
    const char* name;
    void (*op)(Monitor&);
    std::uint64_t from, to;
  };
  const Case cases[] = {
      {"reset keeps the switch", [](Monitor& m) { m.reset(); }, 5, 7},
      {"switch off", [](Monitor& m) { m.set_enabled(false); }, 7, 8},
      {"switch off again: nothing", [](Monitor& m) { m.set_enabled(false); }, 8, 8},
      {"switch on", [](Monitor& m) { m.set_enabled(true); }, 8, 11},
      {"switch on again: nothing", [](Monitor& m) { m.set_enabled(true); }, 11, 11},
      {"configure output", [](Monitor& m) { m.configure_output(44100, 2); }, 11, 13},
      {"output ready: nothing", [](Monitor& m) { m.set_output_ready(true); }, 13, 13},
      {"output gone", [](Monitor& m) { m.set_output_ready(false); }, 13, 15},
      {"volume 100 to 15: nothing", [](Monitor& m) { m.set_volume(15); }, 15, 15},
      {"volume 15 to 40: nothing", [](Monitor& m) { m.set_volume(40); }, 15, 15},
      {"mute", [](Monitor& m) { m.set_volume(0); }, 15, 17},
      {"mute again: nothing", [](Monitor& m) { m.set_volume(0); }, 17, 17},
      {"unmute", [](Monitor& m) { m.set_volume(20); }, 17, 19},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(monitor->epoch(), c.from) << c.name;
    // 9 is a marker: a change that discards audio must put the queued generation back to 0, and
    // one that discards nothing must leave the 9 standing.
    monitor->mark_queued(9);
    const std::uint64_t ring_generation = monitor->playback()->generation();
    c.op(*monitor);
    EXPECT_EQ(monitor->epoch(), c.to) << c.name;
    const bool changed = c.to != c.from;
    // The ring's generation has to move exactly when the epoch does; otherwise samples queued
    // before the change could still be played after it.
    EXPECT_EQ(monitor->playback()->generation() != ring_generation, changed) << c.name;
    EXPECT_EQ(monitor->queued_generation(), changed ? 0u : 9u) << c.name;
  }
  // Volumes above 100 are clamped. The format check then shows that the 44100 Hz set in the table
  // outlived the later discards, which drop audio but not the output's format.
  monitor->set_volume(150);
  EXPECT_EQ(monitor->volume(), 100u);
  ASSERT_TRUE(monitor->playback()->format());
  EXPECT_EQ(monitor->playback()->format()->rate, 44100u);
}

TEST_F(MonitorEpoch, StartsWithTheSavedSwitchAndVolume) {
  // Created switched off, the epoch starts at 0 rather than 1, and the saved volume of 200 is
  // clamped to 100.
  auto off = Monitor::create(speak, false, 200);
  EXPECT_EQ(off->epoch(), 0u);
  EXPECT_EQ(off->volume(), 100u);
  EXPECT_FALSE(off->output_ready());
  EXPECT_FALSE(off->playback()->format());
  EXPECT_EQ(off->playback()->capacity(), kMonitorRingSamples);
}

TEST_F(MonitorEpoch, ActiveAndCurrentNeedSwitchReadinessVolumeAndGeneration) {
  EXPECT_FALSE(monitor->is_active().first);
  make_ready();
  auto [active, epoch] = monitor->is_active();
  EXPECT_TRUE(active);
  EXPECT_TRUE(monitor->is_current(0, epoch));
  EXPECT_FALSE(monitor->is_current(1, epoch));
  // Adding two keeps the switch bit as it is, so this epoch differs from the live one only by a
  // discard.
  EXPECT_FALSE(monitor->is_current(0, epoch + 2));
  EXPECT_EQ(monitor->check_generation(0), std::make_pair(true, epoch));
  // A new speak command makes generation 0 stale while the epoch stays put, which is why audio has
  // to be checked against both values.
  speak->store(3);
  EXPECT_EQ(monitor->check_generation(0), std::make_pair(false, epoch));
  // Generation 3 matches the counter by now, so only the muted volume can make the check fail.
  monitor->set_volume(0);
  EXPECT_FALSE(monitor->is_active().first);
  EXPECT_FALSE(monitor->check_generation(3).first);
}

using MonitorFeedTest = MonitorFixture;

TEST_F(MonitorFeedTest, TapsOnlyCurrentChunksAtPlayableRates) {
  auto [feed, rx] = monitor->open_feed();
  const std::vector<std::int16_t> pcm(10, 100);
  feed.tap(0, 24000, pcm);
  EXPECT_EQ(waiting(rx), 0u) << "output not ready";
  make_ready();
  struct Case {
    std::uint64_t generation;
    std::uint32_t rate;
    std::size_t samples;
    bool queued;
  };
  // Both ends of the rate range are playable, 8000 and 192000 Hz, and one hertz beyond either is
  // refused. An empty chunk and a chunk of another generation are refused at a rate that is
  // otherwise fine.
  for (const auto& c : {Case{0, 8000, 10, true},
                        Case{0, 192000, 10, true},
                        Case{0, 7999, 10, false},
                        Case{0, 192001, 10, false},
                        Case{0, 24000, 0, false},
                        Case{1, 24000, 10, false}}) {
    feed.tap(c.generation, c.rate, std::vector<std::int16_t>(c.samples, 7));
    EXPECT_EQ(waiting(rx), c.queued ? 1u : 0u) << c.rate << " Hz, " << c.samples;
  }
  monitor->set_volume(0);
  feed.tap(0, 24000, pcm);
  feed.flush(0);
  EXPECT_EQ(waiting(rx), 0u) << "muted";
  // Unmuted first, so that the switch alone explains why the next tap is refused.
  monitor->set_volume(50);
  monitor->set_enabled(false);
  feed.tap(0, 24000, pcm);
  EXPECT_EQ(waiting(rx), 0u) << "switched off";
  monitor->set_enabled(true);
  feed.flush(0);
  feed.flush(1);
  EXPECT_EQ(waiting(rx), 1u) << "one current flush";
}

// The channel takes kMonitorChannelCapacity chunks without touching the epoch. One more does not
// wait for room: it resets the monitor, which makes all the waiting chunks stale at once.
TEST_F(MonitorFeedTest, AFullChannelResetsTheMonitorAndTheTaskDropsWhatWaited) {
  make_ready();
  auto [feed, rx] = monitor->open_feed();
  const std::uint64_t before = monitor->epoch();
  for (std::size_t i = 0; i < kMonitorChannelCapacity; ++i) {
    feed.tap(0, 48000, std::vector<std::int16_t>(480, 1000));
  }
  EXPECT_EQ(monitor->epoch(), before);
  feed.tap(0, 48000, std::vector<std::int16_t>(480, 1000));
  EXPECT_EQ(monitor->epoch(), before + 2);
  { auto gone = std::move(feed); }
  // The feed is destroyed before the task runs, so the task finds the channel closed behind the
  // waiting messages and can end; with the feed alive, block_on would keep waiting for more. The
  // waiting chunks carry the epoch from before the reset, hence nothing is written.
  auto ran = async::block_on(run_monitor(std::move(rx), monitor));
  ASSERT_TRUE(ran);
  EXPECT_EQ(monitor->playback()->written(), 0u);
}

TEST_F(MonitorFeedTest, TheTaskWritesCurrentAudioAndDrainsOnAMatchingFlush) {
  make_ready();
  speak->store(4);
  auto [feed, rx] = monitor->open_feed();
  feed.tap(4, 24000, std::vector<std::int16_t>(300, 1000));
  feed.tap(4, 24000, std::vector<std::int16_t>(300, 1000));
  feed.flush(5);  // not current: not even sent
  feed.flush(4);
  { auto gone = std::move(feed); }
  ASSERT_TRUE(async::block_on(run_monitor(std::move(rx), monitor)));
  // One clock for both chunks, drained at the flush: exactly twice the input at 48 kHz.
  EXPECT_EQ(monitor->playback()->written(), 1200u);
  // The task records the generation of the audio it wrote, here the 4 stored in the counter.
  EXPECT_EQ(monitor->queued_generation(), 4u);
}

TEST_F(MonitorFeedTest, AudioOfAnOlderEpochIsDroppedByTheTask) {
  make_ready();
  auto [feed, rx] = monitor->open_feed();
  feed.tap(0, 24000, std::vector<std::int16_t>(300, 1000));
  // Leaves the first chunk in the channel under the old epoch, while the speak generation stays 0
  // for both chunks. Only the epoch tells them apart: 300 samples at 24 kHz become 600 at 48 kHz,
  // where both would give 1200.
  monitor->reset();
  monitor->playback()->set_start_thresholds(0);
  feed.tap(0, 24000, std::vector<std::int16_t>(300, 1000));
  feed.flush(0);
  { auto gone = std::move(feed); }
  ASSERT_TRUE(async::block_on(run_monitor(std::move(rx), monitor)));
  // Only the second chunk, drained at the flush.
  EXPECT_EQ(monitor->playback()->written(), 600u);
}

// Stands in for a renderer: fills the buffer with one constant and notes the size of each request.
// The call is recorded before `on_render` runs, so the hook receives a number that counts from 1,
// and it runs while the mix is still inside its read.
struct CountingRenderer : PlaybackRenderer {
  std::function<void(std::size_t)> on_render;
  std::vector<std::size_t> calls;
  float value = 0.5f;
  std::uint64_t render(float* out, std::size_t samples, std::uint16_t) override {
    calls.push_back(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = value;
    if (on_render) on_render(calls.size());
    return samples;
  }
  std::optional<std::uint64_t> queued_ms() override { return 0; }
};

using MonitorBind = MonitorFixture;

// The result has three outcomes: an error when the output's rate is not 48 kHz, a success holding
// nothing when the monitor is inactive or the generation is stale, and a success holding a
// binding. Callers must check both levels before using it.
TEST_F(MonitorBind, BindsOnlyAnActiveCurrentMonitorAt48k) {
  auto renderer = std::make_shared<CountingRenderer>();
  auto none = monitor->bind_renderer(0, renderer);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "output not ready";
  make_ready(44100, 2);
  auto wrong_rate = monitor->bind_renderer(0, renderer);
  ASSERT_FALSE(wrong_rate);
  EXPECT_EQ(wrong_rate.error(), "RTC_MONITOR_REQUIRES_48K");
  make_ready(48000, 2);
  EXPECT_FALSE(*monitor->bind_renderer(1, renderer)) << "stale generation";
  monitor->set_volume(0);
  EXPECT_FALSE(*monitor->bind_renderer(0, renderer)) << "muted";
  monitor->set_volume(30);

  auto bound = monitor->bind_renderer(0, renderer);
  ASSERT_TRUE(bound);
  ASSERT_TRUE(*bound);
  EXPECT_TRUE((*bound)->is_current());
  EXPECT_EQ((*bound)->playback_generation(), monitor->playback()->generation());
  std::vector<float> out(4);
  monitor->playback()->read(out.data(), out.size(), 2);
  EXPECT_EQ(renderer->calls.size(), 1u);
  monitor->reset();
  // The reset alone makes the binding outdated, before it is released. The read further down then
  // shows that the renderer is no longer asked: its count stays at 1.
  EXPECT_FALSE((*bound)->is_current());
  bound->reset();  // the binding's release detaches only what it attached
  monitor->playback()->read(out.data(), out.size(), 2);
  EXPECT_EQ(renderer->calls.size(), 1u);
}

// ---- output mix ----

using MonitorMixTest = MonitorFixture;

TEST_F(MonitorMixTest, LeavesTheOutputAloneWhileOffNotReadyOrMuted) {
  auto mix = monitor->new_mix(48000, 2);
  monitor->configure_output(48000, 2);
  auto playback = monitor->playback();
  const std::vector<float> queued(100, 0.5f);
  std::vector<float> out(200, 0.25f);
  // Each attempt expects exactly 100 queued samples, not a growing total, because the mute, unmute
  // and switch changes between attempts discard what the previous one left in the ring.
  const auto attempt = [&](const char* name) {
    playback->set_start_thresholds(0);
    playback->push(queued, playback->generation());
    mix->mix_into(out.data(), 100);
    EXPECT_EQ(out, std::vector<float>(200, 0.25f)) << name;
    EXPECT_EQ(playback->queued_samples(), 100u) << name << ": the monitor ring was read";
  };
  attempt("output not ready");
  monitor->set_output_ready(true);
  monitor->set_volume(0);
  attempt("muted");
  monitor->set_volume(10);
  monitor->set_enabled(false);
  attempt("switched off");
  EXPECT_FALSE(dynamic_cast<MonitorMix&>(*mix).active());
}

// At 48 kHz ten milliseconds are 480 frames, so the gain rises by 1/480 per frame: still short of
// 1.0 after 479 frames and exactly 1.0 after one more.
TEST_F(MonitorMixTest, RampsTheGainOneFullScalePerTenMilliseconds) {
  make_ready();
  auto mix = MonitorMix::create(monitor, 48000, 2);
  EXPECT_EQ(mix->step(), 1.0f / 480.0f);
  std::vector<float> out(2 * 480);
  mix->mix_into(out.data(), 479);
  EXPECT_LT(mix->gain(), 1.0f);
  mix->mix_into(out.data(), 1);
  EXPECT_EQ(mix->gain(), 1.0f);

  monitor->set_volume(15);  // no epoch change: ramps down from 1.0 towards 0.0225
  // The gain is the square of the volume: 0.15 * 0.15 = 0.0225. A fresh mix climbs from zero, so
  // ten steps give 10/480, about 0.0208, and the eleventh would pass the target and is held at it.
  auto fresh = MonitorMix::create(monitor, 48000, 2);
  fresh->mix_into(out.data(), 10);
  EXPECT_LT(fresh->gain(), 0.0225f);
  fresh->mix_into(out.data(), 1);
  EXPECT_FLOAT_EQ(fresh->gain(), 0.0225f);

  // An epoch change starts again from silence.
  monitor->reset();
  mix->mix_into(out.data(), 1);
  EXPECT_EQ(mix->gain(), 1.0f / 480.0f);
  // At 50 Hz ten milliseconds are half a frame, which would make the step 2.0; it is capped at
  // full scale.
  EXPECT_EQ(MonitorMix::create(monitor, 50, 1)->step(), 1.0f);
}

TEST_F(MonitorMixTest, AddsTheMonitorToEveryChannelAndSkipsUnplayableFrames) {
  make_ready(48000, 3);
  auto mix = MonitorMix::create(monitor, 48000, 3);
  std::vector<float> ramp(480, 0.0f);
  std::vector<float> out(3 * 480);
  // The gain climbs even with nothing queued, so the samples pushed next are added at full
  // strength and the sums below are exact.
  mix->mix_into(out.data(), 480);  // gain now 1.0
  ASSERT_EQ(mix->gain(), 1.0f);
  // One mono sample per frame of three channels. A skipped frame still uses up its sample, which
  // keeps the later samples lined up with their frames.
  const std::vector<float> monitor_samples = {0.5f, 0.5f, kNan, 5e-8f, 0.5f, 0.3f};
  monitor->playback()->push(monitor_samples, monitor->playback()->generation());
  std::vector<float> frames = {0.0f,
                               0.0f,
                               0.0f,
                               0.0f,
                               kNan,
                               0.0f,
                               0.1f,
                               0.1f,
                               0.1f,
                               0.2f,
                               0.2f,
                               0.2f,
                               0.9f,
                               0.0f,
                               0.0f,
                               -1.0f,
                               0.0f,
                               0.0f};
  mix->mix_into(frames.data(), 6);
  EXPECT_EQ(frames[0], 0.5f);
  EXPECT_EQ(frames[2], 0.5f);
  EXPECT_EQ(frames[3], 0.0f) << "a frame with a NaN stays as it was";
  EXPECT_TRUE(std::isnan(frames[4]));
  EXPECT_EQ(frames[6], 0.1f) << "a NaN monitor sample adds nothing";
  EXPECT_EQ(frames[9], 0.2f) << "below 1e-7 adds nothing";
  // 0.5 on a frame whose loudest channel is 0.9: headroom 0.1, limited to 0.1.
  EXPECT_NEAR(frames[12], 1.0f, 1.2e-7f);
  EXPECT_LE(frames[12], std::nextafter(1.0f, 2.0f));
  EXPECT_NEAR(frames[13], 0.1f, 1e-7f);
  // 0.3 on a frame at -1.0: headroom 2.0, added unchanged.
  EXPECT_EQ(frames[15], -0.7f);
  EXPECT_EQ(frames[16], 0.3f);
}

TEST_F(MonitorMixTest, CutsLongCallbacksIntoChunksAndStopsAtAChangeBetweenThem) {
  make_ready(48000, 1);
  auto mix = MonitorMix::create(monitor, 48000, 1);
  auto renderer = std::make_shared<CountingRenderer>();
  auto playback = monitor->playback();
  ASSERT_TRUE(playback->attach_renderer(playback->generation(), renderer));
  std::vector<float> out(2500, 0.0f);
  mix->mix_into(out.data(), 2500);
  // The output is mono, so samples equal frames: 2500 is read as 1024 + 1024 + 452.
  EXPECT_EQ(renderer->calls, (std::vector<std::size_t>{1024, 1024, 452}));

  // A new speak command while the second chunk is read: the first chunk is mixed, the second's
  // samples are dropped, the rest keeps the output's own signal.
  make_ready(48000, 1);
  auto again = std::make_shared<CountingRenderer>();
  // Reconfiguring the output moved the ring's generation, so it is read afresh; attaching takes
  // the current one.
  ASSERT_TRUE(playback->attach_renderer(playback->generation(), again));
  again->on_render = [&](std::size_t call) {
    if (call == 2) speak->store(1);
  };
  std::vector<float> signal(2500, 0.125f);
  auto mix2 = MonitorMix::create(monitor, 48000, 1);
  mix2->mix_into(signal.data(), 2500);
  // The third chunk is not even requested once the change is noticed. Indexes 1023 and 1024 are
  // the last frame of the mixed chunk and the first of the dropped one.
  EXPECT_EQ(again->calls.size(), 2u);
  EXPECT_GT(signal[1023], 0.125f);
  EXPECT_EQ(signal[1024], 0.125f);
  EXPECT_EQ(signal[2499], 0.125f);
}

TEST(SoftLimit, KeepsTheSumWithinFullScale) {
  struct Case {
    std::vector<float> frame;
    float x;
    float expected;
  };
  const Case cases[] = {
      {{0.0f, 0.0f}, 0.5f, 0.5f},  // below the knee
      {{-1.0f}, -0.3f, 0.0f},      // no headroom
      {{-1.0f}, 0.3f, 0.3f},       // headroom 2.0
      {{0.0f, kNan}, 0.3f, 0.0f},  // non-finite frame
      {{0.0f}, kInf, 0.0f},        // non-finite input
      {{0.0f}, kNan, 0.0f},        //
      {{}, 7.0f, 7.0f},            // no channels
      {{1.5f, 0.0f}, 0.2f, 0.0f},  // a channel beyond full scale
  };
  for (const auto& c : cases) {
    EXPECT_EQ(soft_limit(c.frame.data(), c.frame.size(), c.x), c.expected)
        << c.x << " on " << c.frame.size() << " channels";
  }
  const float frame[] = {0.9f, 0.0f, -0.2f};
  const float added = soft_limit(frame, 3, 0.5f);
  // Headroom is 1.0 - 0.9 = 0.1, and the knee sits at 80% of it, 0.08. The excess is squeezed into
  // the remaining 0.02: (0.5 - 0.08) / 0.02 = 21, whose tanh is practically 1, so about 0.1 is
  // added.
  EXPECT_NEAR(added, 0.08f + 0.02f * std::tanh(21.0f), 1e-7f);
  // Anything added stays within one f32 ulp of 1.0.
  for (float x = 0.0f; x < 4.0f; x += 0.01f) {
    for (float s : {0.0f, 0.5f, 0.9f, 0.99f, -0.99f}) {
      // With s and -s in one frame the headroom is 1 - |s| in both directions, so the same frame
      // tests the limit for x and for -x.
      const float f[] = {s, -s};
      const float y = soft_limit(f, 2, x);
      EXPECT_LE(s + y, std::nextafter(1.0f, 2.0f)) << s << " + " << x;
      EXPECT_LE(-s + y, std::nextafter(1.0f, 2.0f)) << s << " + " << x;
      const float z = soft_limit(f, 2, -x);
      EXPECT_GE(s + z, std::nextafter(-1.0f, -2.0f)) << s << " - " << x;
    }
  }
}

}  // namespace
}  // namespace velsor::audio
