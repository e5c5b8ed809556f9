// What the engine costs over the stream library alone, measured in one run on a private
// PulseAudio daemon: one 48 kHz stereo output and one capture of the same sink's monitor, first
// opened with libcubeb directly (callbacks that copy and return), then through the engine
// (control thread, capture queue and worker regrouping 20 ms chunks).
//
// A stream on a freshly loaded null sink can take seconds before its first callback, so each half
// waits until its capture has delivered audio for a while before it measures, and costs are given
// per second of audio actually captured during the measurement. Reported: process CPU time per
// second of audio for both halves and their ratio; callbacks per second and frames per callback of
// each stream in both halves; how long after the buffer holding its last frame arrived the
// engine hands a chunk over (mean, 99th percentile and worst); the frames the engine's capture
// queue dropped and took from the opening of its stream on. The two halves alternate three
// times; CPU figures and the ratio are medians over the rounds. With VELSOR_BENCH_THREADS set, the
// CPU time and number of wake-ups of every thread of the process are written to stderr for both
// halves. VELSOR_BENCH_HOGS=N runs N threads that spin at normal priority through both halves,
// the load under which a capture hand-off shows whether it loses frames (pin the benchmark with
// taskset to fewer cores than N to make them compete).
#include <benchmark/benchmark.h>
#include <cubeb/cubeb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "busy_threads.hpp"
#include "velsor/audio/capture.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::audio {
namespace {

constexpr auto kRun = std::chrono::seconds(4);
constexpr int kRounds = 3;
// Audio the capture must have delivered before a half is measured.
constexpr auto kSettle = std::chrono::milliseconds(500);
// How long a half may wait for its first audio.
constexpr auto kFlowBound = std::chrono::seconds(15);
constexpr auto kFlowPoll = std::chrono::milliseconds(10);
constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Per thread of this process: its name, CPU nanoseconds and the times it was scheduled in.
struct ThreadSample {
  std::string name;
  std::uint64_t cpu_ns = 0;
  std::uint64_t slices = 0;
};
using ThreadSamples = std::map<std::string, ThreadSample>;

ThreadSamples thread_samples() {
  ThreadSamples out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    ThreadSample sample;
    std::ifstream comm(entry.path() / "comm");
    std::getline(comm, sample.name);
    std::ifstream sched(entry.path() / "schedstat");
    std::uint64_t waited = 0;
    if (!(sched >> sample.cpu_ns >> waited >> sample.slices)) continue;
    out[entry.path().filename().string()] = sample;
  }
  return out;
}

void print_threads(const char* label, const ThreadSamples& before, const ThreadSamples& after) {
  for (const auto& [tid, now] : after) {
    const auto it = before.find(tid);
    const ThreadSample start = it == before.end() ? ThreadSample{} : it->second;
    std::fprintf(stderr,
                 "%s thread=%-16s tid=%s cpu_ms=%.2f wakeups=%llu\n",
                 label,
                 now.name.c_str(),
                 tid.c_str(),
                 double(now.cpu_ns - start.cpu_ns) / 1e6,
                 static_cast<unsigned long long>(now.slices - start.slices));
  }
}

// Callback counters of one stream, read from any thread.
struct StreamCounts {
  std::function<std::uint64_t()> callbacks;
  std::function<std::uint64_t()> frames;
};

struct HalfResult {
  bool flowed = false;
  double cpu_seconds = 0;
  double audio_seconds = 0;  // captured during the measurement
  std::uint64_t in_callbacks = 0;
  std::uint64_t in_frames = 0;
  std::uint64_t out_callbacks = 0;
  std::uint64_t out_frames = 0;

  double cpu_pct() const { return audio_seconds > 0 ? 100.0 * cpu_seconds / audio_seconds : 0; }
  HalfResult& operator+=(const HalfResult& other) {
    cpu_seconds += other.cpu_seconds;
    audio_seconds += other.audio_seconds;
    in_callbacks += other.in_callbacks;
    in_frames += other.in_frames;
    out_callbacks += other.out_callbacks;
    out_frames += other.out_frames;
    return *this;
  }
};

// Waits until both streams have passed kSettle of audio, then measures kRun; `on_start` runs
// when the measurement begins.
HalfResult measure(const char* label, const StreamCounts& in, const StreamCounts& out,
                   const std::function<void()>& on_start = {}) {
  HalfResult result;
  const auto settle_frames = std::uint64_t(kRate) * kSettle.count() / 1000;
  const auto deadline = std::chrono::steady_clock::now() + kFlowBound;
  while (in.frames() < settle_frames || out.frames() < settle_frames) {
    if (std::chrono::steady_clock::now() > deadline) return result;
    std::this_thread::sleep_for(kFlowPoll);
  }
  result.flowed = true;
  if (on_start) on_start();
  const bool show_threads = std::getenv("VELSOR_BENCH_THREADS") != nullptr;
  const ThreadSamples threads_before = show_threads ? thread_samples() : ThreadSamples{};
  const std::uint64_t in_calls = in.callbacks(), in_frames = in.frames();
  const std::uint64_t out_calls = out.callbacks(), out_frames = out.frames();
  const double cpu_before = process_cpu_seconds();
  std::this_thread::sleep_for(kRun);
  result.cpu_seconds = process_cpu_seconds() - cpu_before;
  result.in_callbacks = in.callbacks() - in_calls;
  result.in_frames = in.frames() - in_frames;
  result.out_callbacks = out.callbacks() - out_calls;
  result.out_frames = out.frames() - out_frames;
  result.audio_seconds = double(result.in_frames) / kRate;
  if (show_threads) print_threads(label, threads_before, thread_samples());
  return result;
}

struct BareCounts {
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> frames{0};
  std::vector<float> copy = std::vector<float>(std::size_t(kRate) * kChannels);
};

long bare_data(cubeb_stream*, void* user, const void* in, void* out, long frames) {
  auto* counts = static_cast<BareCounts*>(user);
  const std::size_t samples = std::size_t(std::max(frames, 0L)) * kChannels;
  if (out != nullptr) std::fill_n(static_cast<float*>(out), samples, 0.0f);
  if (in != nullptr) {
    std::copy_n(
        static_cast<const float*>(in), std::min(samples, counts->copy.size()), counts->copy.data());
  }
  counts->callbacks.fetch_add(1, std::memory_order_relaxed);
  counts->frames.fetch_add(std::uint64_t(std::max(frames, 0L)), std::memory_order_relaxed);
  return frames;
}
void bare_state(cubeb_stream*, void*, cubeb_state) {}

StreamCounts counts_of(const BareCounts& counts) {
  return {[&counts] { return counts.callbacks.load(std::memory_order_relaxed); },
          [&counts] { return counts.frames.load(std::memory_order_relaxed); }};
}

StreamCounts counts_of(const AudioStreamHandle& handle) {
  const std::shared_ptr<StreamStatus> status = handle.status;
  return {[status] { return status->callbacks.load(std::memory_order_relaxed); },
          [status] { return status->requested_frames.load(std::memory_order_relaxed); }};
}

// Opens both streams with the stream library alone and measures them.
HalfResult run_bare() {
  cubeb* ctx = nullptr;
  if (cubeb_init(&ctx, "bench", "pulse") != CUBEB_OK) return {};
  cubeb_stream_params params{};
  params.format = CUBEB_SAMPLE_FLOAT32LE;
  params.rate = kRate;
  params.channels = kChannels;
  params.layout = CUBEB_LAYOUT_STEREO;
  std::uint32_t min_latency = 0;
  cubeb_get_min_latency(ctx, &params, &min_latency);
  const std::uint32_t latency = std::max(min_latency, kRate / 100);
  cubeb_stream* out = nullptr;
  cubeb_stream* in = nullptr;
  BareCounts out_counts;
  BareCounts in_counts;
  const bool ok = cubeb_stream_init(ctx,
                                    &out,
                                    "out",
                                    nullptr,
                                    nullptr,
                                    (cubeb_devid) "bench_sink",
                                    &params,
                                    latency,
                                    bare_data,
                                    bare_state,
                                    &out_counts) == CUBEB_OK &&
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
                                    &in_counts) == CUBEB_OK;
  HalfResult result;
  if (ok) {
    cubeb_stream_start(out);
    cubeb_stream_start(in);
    result = measure("bare", counts_of(in_counts), counts_of(out_counts));
    cubeb_stream_stop(in);
    cubeb_stream_stop(out);
  }
  if (in) cubeb_stream_destroy(in);
  if (out) cubeb_stream_destroy(out);
  cubeb_destroy(ctx);
  return result;
}

void report(benchmark::State& state, const char* prefix, const HalfResult& half) {
  const std::string p(prefix);
  const double seconds = std::max(half.audio_seconds, 1e-9);
  state.counters[p + "_in_callbacks_per_s"] = double(half.in_callbacks) / seconds;
  state.counters[p + "_in_frames_per_callback"] =
      half.in_callbacks ? double(half.in_frames) / double(half.in_callbacks) : 0;
  state.counters[p + "_out_callbacks_per_s"] = double(half.out_callbacks) / seconds;
  state.counters[p + "_out_frames_per_callback"] =
      half.out_callbacks ? double(half.out_frames) / double(half.out_callbacks) : 0;
}

// The engine half: a controller with one output and one capture, measured like the bare half;
// also the delivery delay of every chunk handed over while measuring.
struct EngineResult {
  HalfResult half;
  std::uint64_t dropped_frames = 0;
  std::uint64_t accepted_frames = 0;
  std::vector<double> delivery_ms;
  std::uint64_t chunks = 0;
  double late_ms_sum = 0;
  const char* error = nullptr;
};

EngineResult run_engine() {
  EngineResult result;
  auto controller = AudioController::spawn();
  if (!controller) {
    result.error = "no controller";
    return result;
  }
  std::atomic<bool> counting{false};
  std::uint64_t chunks = 0;
  double late_ms_sum = 0;
  // When each chunk was handed over and when its first frame was captured; room for every
  // chunk of the measurement, reserved before the streams start. Written by the capture worker
  // only, read once it has been joined.
  std::vector<std::pair<Instant, Instant>> handovers;
  handovers.reserve(std::size_t(2 * kRun / std::chrono::milliseconds(20)));
  auto playback = Playback::create(kRate, 0, 0);
  auto output = controller->open_output(DeviceSelector::by_id("bench_sink"), playback);
  auto input =
      controller->open_input(DeviceSelector::by_id("bench_sink.monitor"), [&](CaptureChunk chunk) {
        if (!counting.load(std::memory_order_acquire)) return;
        const auto now = std::chrono::steady_clock::now();
        // The chunk's first frame was captured at captured_at; its last one 20 ms later.
        late_ms_sum += std::chrono::duration<double, std::milli>(now - chunk.captured_at -
                                                                 std::chrono::milliseconds(20))
                           .count();
        chunks += 1;
        if (handovers.size() < handovers.capacity()) {
          handovers.emplace_back(now, chunk.captured_at);
        }
      });
  if (!output || !input) {
    result.error = "engine streams did not open";
    return result;
  }
  // Chunks are counted from the moment the measurement begins.
  result.half = measure("engine", counts_of(*input), counts_of(*output), [&] {
    counting.store(true, std::memory_order_release);
  });
  counting.store(false, std::memory_order_release);
  if (input->capture) {
    result.dropped_frames = input->capture->dropped_frames.load(std::memory_order_relaxed);
    result.accepted_frames = input->capture->accepted_frames.load(std::memory_order_relaxed);
  }
  { const AudioStreamHandle closing = std::move(*input); }  // joins the capture worker
  result.chunks = chunks;
  result.late_ms_sum = late_ms_sum;
  // A chunk's first frame usually arrives in the same buffer as the previous chunk's last
  // frame, so the next chunk's capture time is when the buffer that finished this chunk came
  // in: the difference is the delivery delay the engine adds. Pairs where a chunk ended exactly
  // with its buffer have no such mark and are left out.
  for (std::size_t i = 0; i + 1 < handovers.size(); ++i) {
    const auto delay = handovers[i].first - handovers[i + 1].second;
    if (delay < std::chrono::steady_clock::duration::zero()) continue;
    result.delivery_ms.push_back(std::chrono::duration<double, std::milli>(delay).count());
  }
  return result;
}

int hog_count() {
  const char* value = std::getenv("VELSOR_BENCH_HOGS");
  return value == nullptr ? 0 : std::clamp(std::atoi(value), 0, 64);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The halves alternate kRounds times, so that a change in the machine's load during the run
// weighs on both; the figures are medians over the rounds.
void BM_EngineCaptureAndOutputCpu(benchmark::State& state) {
  auto server = velsor::testing::PulseServer::start();
  if (!server || !(*server)->add_null_sink("bench_sink", "Bench_Sink")) {
    state.SkipWithError("no PulseAudio daemon");
    return;
  }
  // The machine's load for both halves.
  const bench::BusyThreads hogs(hog_count());
  for (auto _ : state) {
    std::uint64_t dropped = 0, accepted = 0;
    std::vector<double> bare_pct, engine_pct, ratios, delivery_ms;
    HalfResult bare_total, engine_total;
    std::uint64_t chunks = 0;
    double late_ms_sum = 0;
    for (int round = 0; round < kRounds; ++round) {
      const HalfResult bare = run_bare();
      if (!bare.flowed) {
        state.SkipWithError("stream library streams did not deliver audio");
        return;
      }
      const EngineResult engine = run_engine();
      if (engine.error != nullptr || !engine.half.flowed) {
        state.SkipWithError(engine.error ? engine.error : "engine streams did not deliver audio");
        return;
      }
      bare_pct.push_back(bare.cpu_pct());
      engine_pct.push_back(engine.half.cpu_pct());
      ratios.push_back(engine.half.cpu_pct() / std::max(bare.cpu_pct(), 1e-9));
      bare_total += bare;
      engine_total += engine.half;
      chunks += engine.chunks;
      dropped += engine.dropped_frames;
      accepted += engine.accepted_frames;
      late_ms_sum += engine.late_ms_sum;
      delivery_ms.insert(delivery_ms.end(), engine.delivery_ms.begin(), engine.delivery_ms.end());
    }
    report(state, "bare", bare_total);
    report(state, "engine", engine_total);
    state.counters["bare_cpu_pct"] = median(bare_pct);
    state.counters["engine_cpu_pct"] = median(engine_pct);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_of_totals"] =
        engine_total.cpu_pct() / std::max(bare_total.cpu_pct(), 1e-9);
    state.counters["chunks"] = double(chunks);
    state.counters["engine_dropped_frames"] = double(dropped);
    state.counters["engine_accepted_frames"] = double(accepted);
    state.counters["hogs"] = hog_count();
    state.counters["handover_after_last_frame_ms"] = chunks ? late_ms_sum / double(chunks) : 0;
    std::sort(delivery_ms.begin(), delivery_ms.end());
    if (!delivery_ms.empty()) {
      double sum = 0;
      for (const double d : delivery_ms) sum += d;
      state.counters["delivery_ms_mean"] = sum / double(delivery_ms.size());
      state.counters["delivery_ms_p99"] = delivery_ms[delivery_ms.size() * 99 / 100];
      state.counters["delivery_ms_worst"] = delivery_ms.back();
      state.counters["delivery_samples"] = double(delivery_ms.size());
    }
  }
}
BENCHMARK(BM_EngineCaptureAndOutputCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velsor::audio
