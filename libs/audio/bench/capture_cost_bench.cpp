// What the engine costs over the stream library alone, measured in one run on a private
// PulseAudio daemon: one 48 kHz stereo output and one capture of the same sink's monitor, first
// opened with libcubeb directly (callbacks that copy and return), then through the engine
// (control thread, capture queue and worker regrouping 20 ms chunks). Reported: process CPU
// time per second of audio for both, their ratio, and how long after its last frame was captured
// the engine hands a chunk over.
#include <benchmark/benchmark.h>
#include <cubeb/cubeb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "velsor/audio/controller.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::audio {
namespace {

constexpr auto kRun = std::chrono::seconds(4);
constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr std::uint32_t kRate = 48000;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds the process spends while `body` keeps streams open for kRun.
template <class Body>
double cpu_while(Body&& body) {
  const double before = process_cpu_seconds();
  body();
  return process_cpu_seconds() - before;
}

long bare_data(cubeb_stream*, void*, const void* in, void* out, long frames) {
  if (out != nullptr) std::fill_n(static_cast<float*>(out), frames * 2, 0.0f);
  if (in != nullptr) {
    static thread_local std::vector<float> copy(96000);
    std::copy_n(static_cast<const float*>(in), std::min<long>(frames * 2, 96000), copy.data());
  }
  return frames;
}
void bare_state(cubeb_stream*, void*, cubeb_state) {}

// Opens both streams with the stream library alone and returns the CPU seconds of kRun of
// steady streaming (opening and closing not counted), or a negative value.
double run_bare() {
  cubeb* ctx = nullptr;
  if (cubeb_init(&ctx, "bench", "pulse") != CUBEB_OK) return -1;
  cubeb_stream_params params{};
  params.format = CUBEB_SAMPLE_FLOAT32LE;
  params.rate = kRate;
  params.channels = 2;
  params.layout = CUBEB_LAYOUT_STEREO;
  std::uint32_t min_latency = 0;
  cubeb_get_min_latency(ctx, &params, &min_latency);
  const std::uint32_t latency = std::max(min_latency, kRate / 100);
  cubeb_stream* out = nullptr;
  cubeb_stream* in = nullptr;
  bool ok = cubeb_stream_init(ctx,
                              &out,
                              "out",
                              nullptr,
                              nullptr,
                              (cubeb_devid) "bench_sink",
                              &params,
                              latency,
                              bare_data,
                              bare_state,
                              nullptr) == CUBEB_OK &&
            cubeb_stream_init(ctx,
                              &in,
                              "in",
                              (cubeb_devid) "bench_sink.monitor",
                              &params,
                              nullptr,
                              nullptr,
                              latency,
                              bare_data,
                              bare_state,
                              nullptr) == CUBEB_OK;
  double cpu = -1;
  if (ok) {
    cubeb_stream_start(out);
    cubeb_stream_start(in);
    std::this_thread::sleep_for(kSettle);
    cpu = cpu_while([] { std::this_thread::sleep_for(kRun); });
    cubeb_stream_stop(in);
    cubeb_stream_stop(out);
  }
  if (in) cubeb_stream_destroy(in);
  if (out) cubeb_stream_destroy(out);
  cubeb_destroy(ctx);
  return cpu;
}

void BM_EngineCaptureAndOutputCpu(benchmark::State& state) {
  auto server = velsor::testing::PulseServer::start();
  if (!server || !(*server)->add_null_sink("bench_sink", "Bench_Sink")) {
    state.SkipWithError("no PulseAudio daemon");
    return;
  }
  for (auto _ : state) {
    const double bare = run_bare();
    if (bare < 0) {
      state.SkipWithError("stream library streams did not open");
      return;
    }
    auto controller = AudioController::spawn();
    if (!controller) {
      state.SkipWithError("no controller");
      return;
    }
    std::atomic<std::uint64_t> chunks{0};
    std::atomic<std::int64_t> delay_us_sum{0};
    auto playback = Playback::create(kRate, 0, 0);
    auto output = controller->open_output(DeviceSelector::by_id("bench_sink"), playback);
    auto input = controller->open_input(
        DeviceSelector::by_id("bench_sink.monitor"), [&](CaptureChunk chunk) {
          // The chunk's first frame was captured at captured_at; its last one 20 ms later.
          const auto late =
              std::chrono::steady_clock::now() - chunk.captured_at - std::chrono::milliseconds(20);
          delay_us_sum += std::chrono::duration_cast<std::chrono::microseconds>(late).count();
          chunks += 1;
        });
    if (!output || !input) {
      state.SkipWithError("engine streams did not open");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    chunks = 0;
    delay_us_sum = 0;
    const double engine = cpu_while([] { std::this_thread::sleep_for(kRun); });
    const double seconds = std::chrono::duration<double>(kRun).count();
    state.counters["bare_cpu_pct"] = 100.0 * bare / seconds;
    state.counters["engine_cpu_pct"] = 100.0 * engine / seconds;
    state.counters["ratio"] = bare > 0 ? engine / bare : 0;
    state.counters["chunks"] = double(chunks.load());
    state.counters["handover_after_last_frame_ms"] =
        chunks ? double(delay_us_sum.load()) / double(chunks.load()) / 1000.0 : 0;
  }
}
BENCHMARK(BM_EngineCaptureAndOutputCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velsor::audio
