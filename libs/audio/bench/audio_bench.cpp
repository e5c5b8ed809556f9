// Cost of the capture and playback paths per 10 ms of 48 kHz stereo audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/playback.hpp"

namespace velsor::audio {
namespace {

constexpr std::size_t kFrames = 480;  // 10 ms at 48 kHz
constexpr std::size_t kChannels = 2;

std::vector<float> tone(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.5f * std::sin(0.0576f * static_cast<float>(i));
  return v;
}

// The input callback's share: one push of a 10 ms buffer.
void BM_CaptureSinkPush(benchmark::State& state) {
  auto ends = CaptureQueue::create(kChannels, 48000, kCaptureSlots);
  const auto buffer = tone(kFrames * kChannels);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ends->sink.push(buffer));
    while (ends->reader.pop([](const CaptureSlot&) {})) {}
  }
  state.SetLabel("per 10 ms of 48 kHz stereo");
}
BENCHMARK(BM_CaptureSinkPush);

// The whole capture road for 10 ms: the callback's push, then the worker's pop, regrouping into
// 20 ms chunks and hand-over of every finished chunk to its output.
void BM_CaptureWorkerPerTenMs(benchmark::State& state) {
  auto ends = CaptureQueue::create(kChannels, 48000, kCaptureSlots);
  CaptureAccumulator accumulator(kChannels, 48000, ends->sink.running());
  std::size_t chunks = 0;
  ChunkOutput output = [&chunks](CaptureChunk chunk) {
    benchmark::DoNotOptimize(chunk.samples.data());
    ++chunks;
  };
  const auto buffer = tone(kFrames * kChannels);
  for (auto _ : state) {
    ends->sink.push(buffer);
    while (ends->reader.pop([&](const CaptureSlot& slot) { accumulator.take(slot, output); })) {}
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.SetLabel("per 10 ms of 48 kHz stereo");
}
BENCHMARK(BM_CaptureWorkerPerTenMs);

// The playback ring for 10 ms: a producer's write of 480 mono samples and the output callback's
// read of 480 stereo frames.
void BM_PlaybackRingPerTenMs(benchmark::State& state) {
  auto playback = Playback::create(5'760'000, 0, 0);
  playback->set_format(48000, kChannels);
  const auto samples = tone(kFrames);
  std::vector<float> out(kFrames * kChannels);
  const auto generation = playback->generation();
  for (auto _ : state) {
    playback->push(samples, generation);
    benchmark::DoNotOptimize(playback->read(out.data(), out.size(), kChannels));
  }
  state.SetLabel("per 10 ms of 48 kHz stereo");
}
BENCHMARK(BM_PlaybackRingPerTenMs);

// The output callback's share alone.
void BM_PlaybackReadPerTenMs(benchmark::State& state) {
  auto playback = Playback::create(5'760'000, 0, 0);
  playback->set_format(48000, kChannels);
  const auto samples = tone(kFrames);
  std::vector<float> out(kFrames * kChannels);
  const auto generation = playback->generation();
  std::size_t queued = 0;
  for (auto _ : state) {
    if (queued == 0) {
      state.PauseTiming();
      for (int i = 0; i < 1000; ++i) playback->push(samples, generation);
      queued = 1000;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(playback->read(out.data(), out.size(), kChannels));
    --queued;
  }
  state.SetLabel("per 10 ms of 48 kHz stereo");
}
BENCHMARK(BM_PlaybackReadPerTenMs);

// A discard of a full direction ring (allocation made before the ring locks).
void BM_PlaybackClearFullRing(benchmark::State& state) {
  auto playback = Playback::create(5'760'000, 0, 0);
  playback->set_format(48000, kChannels);
  const auto samples = tone(kFrames);
  for (auto _ : state) {
    state.PauseTiming();
    playback->push(samples, playback->generation());
    state.ResumeTiming();
    playback->clear();
  }
}
BENCHMARK(BM_PlaybackClearFullRing);

// The memory 32 venue outputs keep in their rings once each writer has gone round its ring
// twice (two minutes of audio an output, fed and played 10 ms at a time, 100 ms queued): from
// then on a ring's use no longer grows with the session's length. The yardstick beside it is
// the rings' full size, which is what they kept before consumed audio gave its memory back.
void BM_VenueRingMemoryAfterGoingRound(benchmark::State& state) {
  constexpr int kOutputs = 32;
  constexpr std::uint64_t kRingSamples = 5'760'000;
  const auto chunk = tone(kFrames);
  std::vector<float> out(kFrames);
  for (auto _ : state) {
    std::vector<std::shared_ptr<Playback>> outputs;
    for (int i = 0; i < kOutputs; ++i) {
      outputs.push_back(Playback::create(kRingSamples, 100, 100));
      outputs.back()->set_format(48000, 1);
    }
    for (std::uint64_t done = 0; done < 2 * kRingSamples; done += kFrames) {
      for (auto& playback : outputs) {
        playback->push(chunk, playback->generation());
        benchmark::DoNotOptimize(playback->read(out.data(), out.size(), 1));
      }
    }
    std::uint64_t resident = 0;
    for (auto& playback : outputs) resident += playback->resident_ring_bytes();
    state.counters["rings_resident_mib"] = double(resident) / double(1 << 20);
    state.counters["rings_full_size_mib"] =
        double(kOutputs) * double(kRingSamples * sizeof(float)) / double(1 << 20);
  }
}
BENCHMARK(BM_VenueRingMemoryAfterGoingRound)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velsor::audio
