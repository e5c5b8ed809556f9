// Our resampler against speexdsp (quality 10) and libsoxr ("HQ") on the same 10 ms blocks of
// 48 kHz mono going to 24 kHz, ours alone from 16 to 48 kHz, and the cost of the speak monitor's
// output mix.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <vector>

#include "velsor/audio/monitor.hpp"
#include "velsor/audio/resampler.hpp"

namespace velsor::audio {
namespace {

constexpr std::uint32_t kIn = 48000;
constexpr std::uint32_t kOut = 24000;
constexpr std::size_t kBlock = kIn / 100;  // 10 ms

std::vector<float> speech_like(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / kIn;
    v[i] = float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 3100 * t) +
                 0.1 * std::sin(2 * M_PI * 17000 * t));
  }
  return v;
}

// One 10 ms block of mono speech converted by our resampler, per iteration.
void resample_ours(benchmark::State& state, std::uint32_t in, std::uint32_t out_rate,
                   const char* label) {
  auto resampler = Resampler::create(in, out_rate, 1);
  const auto block = speech_like(in / 100);
  std::vector<float> out;
  out.reserve(1024);
  for (auto _ : state) {
    out.clear();
    (void)resampler->process_block_into(block, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(label);
}

void BM_Resample48to24_Ours(benchmark::State& state) {
  resample_ours(state, kIn, kOut, "per 10 ms block, 48 -> 24 kHz mono");
}
BENCHMARK(BM_Resample48to24_Ours);

// The venue's playback direction: each output's 16 kHz translated speech to its 48 kHz speaker.
void BM_Resample16to48_Ours(benchmark::State& state) {
  resample_ours(state, 16000, kIn, "per 10 ms block, 16 -> 48 kHz mono");
}
BENCHMARK(BM_Resample16to48_Ours);

void BM_Resample48to24_SpeexQ10(benchmark::State& state) {
  int err = 0;
  SpeexResamplerState* st = speex_resampler_init(1, kIn, kOut, 10, &err);
  const auto block = speech_like(kBlock);
  std::vector<float> out(1024);
  for (auto _ : state) {
    spx_uint32_t in_len = kBlock;
    spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_float(st, 0, block.data(), &in_len, out.data(), &out_len);
    benchmark::DoNotOptimize(out.data());
  }
  speex_resampler_destroy(st);
  state.SetLabel("per 10 ms block, 48 -> 24 kHz mono");
}
BENCHMARK(BM_Resample48to24_SpeexQ10);

void BM_Resample48to24_SoxrHQ(benchmark::State& state) {
  soxr_error_t err = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t soxr = soxr_create(kIn, kOut, 1, &err, &io, &quality, nullptr);
  const auto block = speech_like(kBlock);
  std::vector<float> out(1024);
  for (auto _ : state) {
    std::size_t done_in = 0, done_out = 0;
    soxr_process(soxr, block.data(), kBlock, &done_in, out.data(), out.size(), &done_out);
    benchmark::DoNotOptimize(out.data());
  }
  soxr_delete(soxr);
  state.SetLabel("per 10 ms block, 48 -> 24 kHz mono");
}
BENCHMARK(BM_Resample48to24_SoxrHQ);

// The listen output's callback share for the monitor: 10 ms of 48 kHz stereo mixed with a
// running monitor (ring read, gain, limiter).
void BM_OutputMixPerTenMs(benchmark::State& state) {
  auto speak = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto monitor = Monitor::create(speak, true, 80);
  monitor->configure_output(48000, 2);
  monitor->set_output_ready(true);
  monitor->playback()->set_start_thresholds(0);
  auto mix = monitor->new_mix(48000, 2);
  const auto voice = speech_like(kBlock);
  std::vector<float> output(2 * kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    monitor->playback()->push(voice, monitor->playback()->generation());
    for (std::size_t i = 0; i < output.size(); ++i) output[i] = voice[i / 2] * 1.5f;
    state.ResumeTiming();
    mix->mix_into(output.data(), kBlock);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetLabel("per 10 ms of 48 kHz stereo");
}
BENCHMARK(BM_OutputMixPerTenMs);

}  // namespace
}  // namespace velsor::audio
