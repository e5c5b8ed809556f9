// The measured side of the stream benchmark: the streams the translating program holds, opened
// and fed as the program does it, in a process of its own beside the bare yardstick
// (bare_streams.cpp), which takes the same arguments: "in:DEVICE:CHANNELS:RATE" or
// "out:DEVICE:CHANNELS:RATE" per stream. The engine opens each device at the device's own
// channel count and rate, so the driver names devices whose format is the one given.
//
// Every stream goes through the audio controller: each output plays from its playback ring with
// the delay bound on, fed by one thread with 100 ms pieces of a tone at the pace they play at
// (as the provider's translated speech comes); each input goes through its capture queue into
// one capture feed, drained on an event loop of its own thread by the task the engine's loop
// runs for its captures (drain_feed), which the stream library's thread wakes through the
// feed's descriptor once both inputs have a chunk finished: the feed regroups each input into
// 20 ms chunks on that thread, and the consumer sums the level of what it hears. It writes
// "VELSOR_ENGINE ready" once every stream has been called back; on SIGUSR1 it writes what its
// consumer took and what the capture queues dropped (stream_process.hpp), and it ends on
// SIGTERM.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stream_process.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/capture.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/audio/feed_wait.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/thread.hpp"

namespace {

using velsor::audio::AudioStreamHandle;
using velsor::audio::CaptureChunk;

constexpr double kToneHz = 660.0;  // a whole number of periods in each piece
constexpr float kToneLevel = 0.1F;
constexpr auto kPiece = std::chrono::milliseconds(100);
constexpr std::uint64_t kPlaybackSeconds = 120;
constexpr auto kReadyBound = std::chrono::seconds(30);
constexpr auto kReadyPoll = std::chrono::milliseconds(10);

// What the consumer heard, on its own thread; `taken` is read by the reporting thread.
struct Heard {
  std::atomic<std::uint64_t> taken{0};
  double level = 0.0;
};

struct Output {
  AudioStreamHandle handle;
  std::shared_ptr<velsor::audio::Playback> playback;
  std::vector<float> piece;  // mono at the output's rate
};

std::vector<float> tone_piece(std::uint32_t rate) {
  const auto n = static_cast<std::size_t>(rate * kPiece.count() / 1000);
  std::vector<float> piece(n);
  for (std::size_t i = 0; i < n; ++i) {
    piece[i] =
        kToneLevel *
        static_cast<float>(std::sin(2.0 * std::numbers::pi * kToneHz * double(i) / double(rate)));
  }
  return piece;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<velsor::streams::StreamArgument> wanted;
  for (int i = 1; i < argc; ++i) {
    velsor::streams::StreamArgument w;
    if (!velsor::streams::parse_stream(argv[i], w)) {
      std::fprintf(stderr, "not a stream: %s\n", argv[i]);
      return 2;
    }
    wanted.push_back(std::move(w));
  }
  // Before any thread starts, so that every thread inherits the mask and the signals reach this
  // thread's wait only.
  const sigset_t signals = velsor::streams::blocked_signals();
  auto controller = velsor::audio::AudioController::spawn();
  if (!controller) {
    std::fprintf(stderr, "no audio controller: %s\n", controller.error().text().c_str());
    return 1;
  }
  auto pollable = velsor::audio::CaptureFeed::create_pollable();
  if (!pollable) {
    std::fprintf(stderr, "no capture feed: %s\n", pollable.error().c_str());
    return 1;
  }
  const std::shared_ptr<velsor::audio::CaptureFeed> feed = std::move(*pollable);
  auto heard = std::make_shared<Heard>();
  std::vector<AudioStreamHandle> ins;
  std::vector<Output> outs;
  for (const auto& w : wanted) {
    const auto selector = velsor::audio::DeviceSelector::by_id(w.device);
    if (w.output) {
      // The ring's rate follows the stream's, set when the stream opens.
      auto playback = velsor::audio::Playback::create(48000 * kPlaybackSeconds, 0, 0);
      playback->set_delay_bound(true);
      auto opened = controller->open_output(selector, playback);
      if (!opened) {
        std::fprintf(
            stderr, "could not open %s: %s\n", w.device.c_str(), opened.error().text().c_str());
        return 1;
      }
      const std::uint32_t rate = opened->rate;
      outs.push_back({std::move(*opened), std::move(playback), tone_piece(rate)});
    } else {
      // Called on the consumer's thread, inside its drain.
      auto opened = controller->open_input(
          selector,
          [heard](CaptureChunk chunk) {
            if (!chunk.is_live()) return;
            double sum = 0.0;
            for (const float v : chunk.samples) sum += double(v) * v;
            heard->level = sum;
            heard->taken.fetch_add(chunk.samples.size() / chunk.channels,
                                   std::memory_order_relaxed);
          },
          feed);
      if (!opened) {
        std::fprintf(
            stderr, "could not open %s: %s\n", w.device.c_str(), opened.error().text().c_str());
        return 1;
      }
      ins.push_back(std::move(*opened));
    }
  }
  // The engine's side: what every input hands over, taken as it comes.
  auto [stop, stopped] = velsor::async::watch::channel(false);
  auto consumer = velsor::spawn_named("velsor-consumer", [feed, heard, stopped] {
    auto ended = velsor::async::block_on(velsor::audio::drain_feed(feed, stopped));
    if (!ended || !*ended) {
      std::fprintf(stderr, "consumer failed: %s\n", ended ? ended->error().c_str() : "aborted");
    }
    std::fprintf(stderr, "last level %f\n", heard->level);
  });
  // The provider's side: each output gets a piece at the pace it plays at.
  auto feeding = std::make_shared<std::atomic<bool>>(true);
  auto feeder = velsor::spawn_named("velsor-feeder", [&outs, feeding] {
    auto next = std::chrono::steady_clock::now();
    while (feeding->load(std::memory_order_acquire)) {
      for (auto& o : outs) (void)o.playback->push_current(o.piece);
      next += kPiece;
      std::this_thread::sleep_until(next);
    }
  });
  if (!consumer || !feeder) {
    std::fprintf(stderr, "no thread\n");
    return 1;
  }
  const auto called_back = [&] {
    return std::all_of(ins.begin(),
                       ins.end(),
                       [](const AudioStreamHandle& in) {
                         return in.status->callbacks.load(std::memory_order_relaxed) > 0;
                       }) &&
           std::all_of(outs.begin(), outs.end(), [](const Output& o) {
             return o.handle.status->callbacks.load(std::memory_order_relaxed) > 0;
           });
  };
  const auto ready_by = std::chrono::steady_clock::now() + kReadyBound;
  while (!called_back()) {
    if (std::chrono::steady_clock::now() > ready_by) {
      std::fprintf(stderr, "a stream was never called back\n");
      return 1;
    }
    std::this_thread::sleep_for(kReadyPoll);
  }
  std::printf("VELSOR_ENGINE ready\n");
  std::fflush(stdout);
  while (velsor::streams::wait_for_report(signals)) {
    std::uint64_t lost = 0;
    for (const auto& in : ins) lost += in.capture->dropped_frames.load(std::memory_order_relaxed);
    velsor::streams::report(heard->taken.load(std::memory_order_relaxed), lost);
  }
  feeding->store(false, std::memory_order_release);
  (void)feeder->join();
  stop.send(true);
  (void)consumer->join();
  ins.clear();
  outs.clear();
  return 0;
}
