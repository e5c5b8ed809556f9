// The speak direction's playback feed with the speak monitor on, the meeting's ring and the
// monitor's both at 48 kHz, as when both outputs run at that rate: per 100 ms piece of
// translated 16 kHz speech, the CPU time of the runtime thread that carries it into both rings
// (the feed's conversion and write, and the monitor ring's share), the feed and the monitor task
// running on one runtime thread as on the engine's. The benchmark's thread hands each piece over,
// waits until both rings hold it and reads them empty, as their outputs would.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "velsor/async/runtime.hpp"
#include "velsor/async/task.hpp"
#include "velsor/audio/monitor.hpp"
#include "velsor/audio/worker.hpp"

namespace velsor::audio {
namespace {

constexpr std::uint32_t kSpeechRate = 16000;
constexpr std::uint32_t kOutputRate = 48000;
constexpr std::size_t kPieceSamples = kSpeechRate / 10;  // 100 ms

std::vector<std::int16_t> speech_piece() {
  constexpr double kTwoPi = 2.0 * 3.141592653589793;
  std::vector<std::int16_t> pcm(kPieceSamples);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const double t = double(i) / kSpeechRate;
    pcm[i] = static_cast<std::int16_t>(9000.0 * std::sin(kTwoPi * 220.0 * t) +
                                       3000.0 * std::sin(kTwoPi * 1330.0 * t));
  }
  return pcm;
}

void drain(Playback& ring, std::vector<float>& scratch) {
  scratch.resize(ring.queued_samples());
  ring.read(scratch.data(), scratch.size(), 1);
}

// The CPU time the runtime's thread has used so far, read on that thread.
double runtime_thread_seconds(async::Runtime& runtime) {
  std::promise<double> read;
  auto done = read.get_future();
  runtime.spawn([](std::promise<double>& out) -> async::Task<void> {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    out.set_value(double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9);
    co_return;
  }(read));
  return done.get();
}

void BM_SpeakFeedWithMonitorPerPiece(benchmark::State& state) {
  auto gate = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto meeting = Playback::create(1'000'000, 0, 0);
  meeting->set_format(kOutputRate, 2);
  auto monitor = Monitor::create(gate, true, 100);
  monitor->configure_output(kOutputRate, 2);
  monitor->set_output_ready(true);
  monitor->playback()->set_start_thresholds(0);
  auto runtime = async::Runtime::start("velsor-bench-rt", 1);
  if (!runtime) {
    state.SkipWithError("no runtime");
    return;
  }
  auto [feed, rx] = monitor->open_feed();
  runtime->spawn(run_monitor(std::move(rx), monitor));
  auto input = spawn_playback_feed(runtime->executor(), meeting, gate, 0, std::move(feed));
  const auto piece = speech_piece();
  std::vector<float> scratch;
  const double began = runtime_thread_seconds(*runtime);
  for (auto _ : state) {
    const std::uint64_t before = meeting->written();
    if (input.try_send(PlaybackChunk{kSpeechRate, piece}) != chan::SendStatus::sent) {
      state.SkipWithError("the feed refused a piece");
      break;
    }
    // Both rings hold the piece once the monitor's has caught up with the meeting's.
    while (meeting->written() == before || monitor->playback()->written() != meeting->written()) {
      std::this_thread::yield();
    }
    drain(*meeting, scratch);
    drain(*monitor->playback(), scratch);
  }
  const double used = runtime_thread_seconds(*runtime) - began;
  state.counters["runtime_us_per_piece"] =
      benchmark::Counter(used * 1e6 / double(state.iterations()));
  state.SetLabel("per 100 ms of 16 kHz speech into two 48 kHz rings");
}
BENCHMARK(BM_SpeakFeedWithMonitorPerPiece)->UseRealTime();

}  // namespace
}  // namespace velsor::audio
