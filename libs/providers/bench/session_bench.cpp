// CPU per 100 ms of audio in a running Qwen session: the writer's work for one packet (cut
// from the pending PCM, encoded as one append message) and the reader's work for one frame of
// translated speech (classified and turned into the engine's event). The socket's own cost
// (TLS, framing) is not included.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "velsor/core/text.hpp"
#include "velsor/provider-wire/qwen.hpp"
#include "velsor/providers/gemini_session.hpp"
#include "velsor/providers/qwen_session.hpp"

namespace {

using namespace velsor;
using namespace velsor::providers;

constexpr std::size_t kInputPacket = 3200;   // 100 ms at 16 kHz, 16-bit mono
constexpr std::size_t kOutputPacket = 4800;  // 100 ms at 24 kHz, 16-bit mono

void BM_QwenWriterPer100ms(benchmark::State& state) {
  const std::vector<std::uint8_t> chunk(kInputPacket, 0x5A);
  std::vector<std::uint8_t> pending;
  for (auto _ : state) {
    pending.insert(pending.end(), chunk.begin(), chunk.end());
    std::string message =
        provider_wire::qwen::append_audio_json(std::span(pending.data(), kInputPacket));
    pending.erase(pending.begin(), pending.begin() + kInputPacket);
    benchmark::DoNotOptimize(message.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputPacket));
}
BENCHMARK(BM_QwenWriterPer100ms);

void BM_QwenReaderPer100ms(benchmark::State& state) {
  const std::vector<std::uint8_t> pcm(kOutputPacket, 0x33);
  const std::string frame = R"({"type":"response.audio.delta","delta":")" +
                            text::base64_encode(pcm) + R"(","item_id":"item_1"})";
  for (auto _ : state) {
    ServerEvent event = qwen::parse_server_event(frame);
    auto audio = std::make_shared<const std::vector<std::uint8_t>>(
        std::move(std::get<ServerEvent::Audio>(event.value).pcm));
    benchmark::DoNotOptimize(audio->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputPacket));
}
BENCHMARK(BM_QwenReaderPer100ms);

void BM_GeminiReaderFrameWithTranscriptsAndAudio(benchmark::State& state) {
  const std::vector<std::uint8_t> pcm(kOutputPacket, 0x33);
  const std::string frame =
      R"({"serverContent":{"inputTranscription":{"text":"guten Morgen"},)"
      R"("outputTranscription":{"text":"good morning"},"modelTurn":{"parts":[{"inlineData":)"
      R"({"mimeType":"audio/pcm;rate=24000","data":")" +
      text::base64_encode(pcm) + R"("}}]}}})";
  for (auto _ : state) {
    auto events = gemini::parse_server_message(frame);
    benchmark::DoNotOptimize(events.data());
  }
}
BENCHMARK(BM_GeminiReaderFrameWithTranscriptsAndAudio);

}  // namespace
