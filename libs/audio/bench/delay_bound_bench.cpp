// The delay a listener hears through a playback ring fed at real time, on a simulated clock: the
// feed pushes 10 ms of translated speech (1.2 s of voice, then 0.4 s of pause) every 10 ms; the
// output callback takes 10 ms every 10 ms, except while it stalls (a CPU hog, a server that
// stopped pulling) or while its clock runs slower than the feed's. Reported: the delay before
// the disturbance, at its worst, how long after the disturbance ends the delay is back within
// the bound (normal depth plus kDelaySlack), the delay at the end, and what the rule skipped.
// The yardstick beside each case is the same feed with nothing disturbed: the normal depth. A
// case that does not come back within kRecoveryGoal fails.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "velsor/audio/playback.hpp"

namespace velsor::audio {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kTick = kRate / 100;  // 10 ms
constexpr std::uint64_t kVoiceTicks = 120;
constexpr std::uint64_t kPauseTicks = 40;
constexpr double kRecoveryGoal = 5.0;   // seconds
constexpr double kDriftMargin = 250.0;  // ms

struct Disturbance {
  std::uint64_t stall_from_tick = 0;
  std::uint64_t stall_ticks = 0;
  // The callback takes this many frames a tick instead of kTick (a slower device clock).
  std::uint64_t frames_per_tick = kTick;
  std::uint64_t ticks = 0;
};

struct Outcome {
  double before_ms = 0;
  double peak_ms = 0;
  double bound_ms = 0;
  double recovered_after_s = -1;  // -1: never back within the bound
  double end_ms = 0;
  double silence_trimmed_ms = 0;
  double audio_dropped_ms = 0;
};

Outcome play(const Disturbance& disturbance) {
  auto playback = Playback::with_default_policy(std::uint64_t(kRate) * 60);
  playback->set_format(kRate, 2);
  playback->set_delay_bound(true);
  const std::uint64_t bound = playback->start_threshold() +
                              std::uint64_t(kRate) * std::uint64_t(kDelaySlack.count()) / 1000;
  std::vector<float> voice(kTick);
  for (std::uint64_t i = 0; i < kTick; ++i) {
    voice[i] = 0.3f * float(std::sin(2.0 * 3.14159265358979 * 220.0 * double(i) / kRate));
  }
  const std::vector<float> pause(kTick, 0.0f);
  std::vector<float> out(kTick * 2 * 2);
  Outcome outcome;
  const std::uint64_t stall_end = disturbance.stall_from_tick + disturbance.stall_ticks;
  const std::uint64_t disturbed_from =
      disturbance.stall_ticks > 0 ? disturbance.stall_from_tick : 0;
  const std::uint64_t settled_from = disturbance.stall_ticks > 0 ? stall_end : disturbance.ticks;
  auto ms = [](std::uint64_t frames) { return double(frames) * 1000.0 / kRate; };
  for (std::uint64_t t = 0; t < disturbance.ticks; ++t) {
    const bool voiced = t % (kVoiceTicks + kPauseTicks) < kVoiceTicks;
    (void)playback->push(voiced ? voice : pause, playback->generation());
    const bool stalled = t >= disturbance.stall_from_tick && t < stall_end;
    if (!stalled) {
      (void)playback->read(out.data(), disturbance.frames_per_tick * 2, 2);
    }
    const std::uint64_t queued = playback->queued_samples();
    if (t + 1 == disturbed_from) outcome.before_ms = ms(queued);
    outcome.peak_ms = std::max(outcome.peak_ms, ms(queued));
    if (t >= settled_from && outcome.recovered_after_s < 0 && queued <= bound) {
      outcome.recovered_after_s = double(t - settled_from) / 100.0;
    }
  }
  outcome.bound_ms = ms(bound);
  outcome.end_ms = ms(playback->queued_samples());
  outcome.silence_trimmed_ms = ms(playback->trimmed_silence_frames());
  outcome.audio_dropped_ms = ms(playback->trimmed_audio_frames());
  return outcome;
}

void report(benchmark::State& state, const Outcome& disturbed, const Outcome& yardstick) {
  state.counters["normal_depth_ms"] = yardstick.end_ms;
  state.counters["bound_ms"] = disturbed.bound_ms;
  state.counters["before_ms"] = disturbed.before_ms;
  state.counters["peak_ms"] = disturbed.peak_ms;
  state.counters["recovered_after_s"] = disturbed.recovered_after_s;
  state.counters["end_ms"] = disturbed.end_ms;
  state.counters["silence_trimmed_ms"] = disturbed.silence_trimmed_ms;
  state.counters["audio_dropped_ms"] = disturbed.audio_dropped_ms;
}

void check_recovery(benchmark::State& state, const Outcome& disturbed) {
  if (disturbed.recovered_after_s < 0 || disturbed.recovered_after_s > kRecoveryGoal) {
    state.SkipWithError("the delay did not come back within the bound in time");
  }
}

// A stall of state.range(0) seconds at 10 s, in a minute of translated speech.
void BM_DelayAfterConsumerStall(benchmark::State& state) {
  const std::uint64_t stall_ticks = std::uint64_t(state.range(0)) * 100;
  for (auto _ : state) {
    const Outcome disturbed = play({1000, stall_ticks, kTick, 6000});
    const Outcome yardstick = play({0, 0, kTick, 6000});
    report(state, disturbed, yardstick);
    check_recovery(state, disturbed);
  }
}
BENCHMARK(BM_DelayAfterConsumerStall)->Arg(1)->Arg(3)->Arg(10)->Iterations(1);

// Ten minutes with the output clock state.range(0) tenths of a percent slower than the feed.
void BM_DelayUnderClockDrift(benchmark::State& state) {
  const std::uint64_t frames = kTick - kTick * std::uint64_t(state.range(0)) / 1000;
  for (auto _ : state) {
    const Outcome disturbed = play({0, 0, frames, 60000});
    const Outcome yardstick = play({0, 0, kTick, 60000});
    report(state, disturbed, yardstick);
    // A slower clock never ends: the delay must stay within a voiced stretch's drift of the bound.
    if (disturbed.peak_ms > disturbed.bound_ms + kDriftMargin) {
      state.SkipWithError("the delay grew past the bound under a slow clock");
    }
  }
}
BENCHMARK(BM_DelayUnderClockDrift)->Arg(5)->Arg(20)->Iterations(1);

}  // namespace
}  // namespace velsor::audio
