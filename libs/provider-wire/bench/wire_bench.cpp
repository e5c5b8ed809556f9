// Cost of the per-packet work of a Doubao session: writing one 100 ms audio request and
// reading one subtitle event.
#include <benchmark/benchmark.h>

#include "velsor/provider-wire/doubao.hpp"

namespace {

using namespace velsor::provider_wire::doubao_wire;

void BM_WriteAudioRequest100ms(benchmark::State& state) {
  const Bytes pcm(3200, 0x5A);  // 100 ms of 16 kHz mono 16-bit
  Bytes out;
  for (auto _ : state) {
    write_task_request(pcm, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3200);
}
BENCHMARK(BM_WriteAudioRequest100ms);

void BM_WriteAudioRequest100msFresh(benchmark::State& state) {
  const Bytes pcm(3200, 0x5A);
  for (auto _ : state) {
    Bytes out = task_request(pcm);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteAudioRequest100msFresh);

void BM_ReadAudioRequest100ms(benchmark::State& state) {
  const Bytes msg = task_request(Bytes(3200, 0x5A));
  for (auto _ : state) {
    auto format = find_field(msg, 4);
    auto data = find_field(*format, 14);
    benchmark::DoNotOptimize(data->data());
  }
}
BENCHMARK(BM_ReadAudioRequest100ms);

Bytes subtitle_event() {
  // {2: 654, 4: "…"} with a typical sentence of translated text.
  const std::string text = "The quick brown fox jumps over the lazy dog, and then it rests.";
  Bytes out = {0x10, 0x8E, 0x05, 0x22, static_cast<std::uint8_t>(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

void BM_ReadSubtitleEvent(benchmark::State& state) {
  const Bytes msg = subtitle_event();
  for (auto _ : state) {
    auto s = subtitle(msg);
    benchmark::DoNotOptimize(s->text.data());
  }
}
BENCHMARK(BM_ReadSubtitleEvent);

}  // namespace
