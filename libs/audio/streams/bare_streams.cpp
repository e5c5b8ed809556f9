// The yardstick of the benchmarks that time the program's streams: the stream library alone,
// with the streams the translating program holds, in a process of its own. Each argument names
// one stream as "in:DEVICE:CHANNELS:RATE" or "out:DEVICE:CHANNELS:RATE" (DEVICE is the audio
// server's name of the device); every stream is 32-bit float at the latency the program asks for
// (four of the server's fragments of at least 10 ms). An output's callback writes a tone, an
// input's sums the level of what it hears and returns. It writes "VELSOR_BARE ready" to standard
// output once every stream has been called back; on SIGUSR1 it writes what its inputs took so
// far (stream_process.hpp), and it ends on SIGTERM.
#include <cubeb/cubeb.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "stream_process.hpp"

namespace {

constexpr double kToneHz = 660.0;
constexpr float kToneLevel = 0.1F;
// Four PulseAudio fragments of at least 10 ms, as the program's streams ask.
constexpr std::uint32_t kFragmentsPerLatency = 4;
constexpr std::uint32_t kFragmentsPerSecond = 100;
constexpr auto kReadyBound = std::chrono::seconds(30);
constexpr auto kReadyPoll = std::chrono::milliseconds(10);

struct Stream : velsor::streams::StreamArgument {
  double phase = 0.0;
  double level = 0.0;  // what an input heard, so that its sum is not optimised away
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> frames{0};  // an input's frames taken
  cubeb_stream* handle = nullptr;
};

long data(cubeb_stream*, void* user, const void* in, void* out, long frames) {
  auto* s = static_cast<Stream*>(user);
  if (s->output) {
    auto* samples = static_cast<float*>(out);
    const double step = 2.0 * std::numbers::pi * kToneHz / s->rate;
    for (long i = 0; i < frames; ++i) {
      const auto v = static_cast<float>(kToneLevel * std::sin(s->phase));
      for (std::uint32_t c = 0; c < s->channels; ++c) samples[i * s->channels + c] = v;
      s->phase = std::fmod(s->phase + step, 2.0 * std::numbers::pi);
    }
  } else if (in != nullptr) {
    const auto* samples = static_cast<const float*>(in);
    double sum = 0.0;
    for (long i = 0; i < frames * static_cast<long>(s->channels); ++i) {
      sum += double(samples[i]) * samples[i];
    }
    s->level = sum;
    s->frames.fetch_add(static_cast<std::uint64_t>(frames), std::memory_order_relaxed);
  }
  s->callbacks.fetch_add(1, std::memory_order_relaxed);
  return frames;
}

void state(cubeb_stream*, void*, cubeb_state) {}

bool open(cubeb* context, Stream& s) {
  cubeb_stream_params params{};
  params.format = CUBEB_SAMPLE_FLOAT32LE;
  params.rate = s.rate;
  params.channels = s.channels;
  params.layout = s.channels == 1   ? CUBEB_LAYOUT_MONO
                  : s.channels == 2 ? CUBEB_LAYOUT_STEREO
                                    : CUBEB_LAYOUT_UNDEFINED;
  params.prefs = CUBEB_STREAM_PREF_DISABLE_DEVICE_SWITCHING;
  std::uint32_t min_latency = 0;
  if (cubeb_get_min_latency(context, &params, &min_latency) != CUBEB_OK) {
    min_latency = s.rate / 50;
  }
  const std::uint32_t latency =
      kFragmentsPerLatency * std::max(min_latency, s.rate / kFragmentsPerSecond);
  // On PulseAudio a device handle is the device's server name.
  auto* device = const_cast<char*>(s.device.c_str());
  const int rv = cubeb_stream_init(context,
                                   &s.handle,
                                   "bare stream",
                                   s.output ? nullptr : device,
                                   s.output ? nullptr : &params,
                                   s.output ? device : nullptr,
                                   s.output ? &params : nullptr,
                                   latency,
                                   data,
                                   state,
                                   &s);
  return rv == CUBEB_OK && cubeb_stream_start(s.handle) == CUBEB_OK;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 1; i < argc; ++i) {
    auto s = std::make_unique<Stream>();
    if (!velsor::streams::parse_stream(argv[i], *s)) {
      std::fprintf(stderr, "not a stream: %s\n", argv[i]);
      return 2;
    }
    streams.push_back(std::move(s));
  }
  // Before any thread starts, so that the stream library's threads inherit the mask and the
  // signals reach this thread's wait only.
  const sigset_t signals = velsor::streams::blocked_signals();
  cubeb* context = nullptr;
  if (cubeb_init(&context, "bare streams", "pulse") != CUBEB_OK) {
    std::fprintf(stderr, "no audio server\n");
    return 1;
  }
  for (auto& s : streams) {
    if (!open(context, *s)) {
      std::fprintf(stderr, "could not open %s\n", s->device.c_str());
      return 1;
    }
  }
  const auto ready_by = std::chrono::steady_clock::now() + kReadyBound;
  while (!std::all_of(streams.begin(), streams.end(), [](const auto& s) {
    return s->callbacks.load(std::memory_order_relaxed) > 0;
  })) {
    if (std::chrono::steady_clock::now() > ready_by) {
      std::fprintf(stderr, "a stream was never called back\n");
      return 1;
    }
    std::this_thread::sleep_for(kReadyPoll);
  }
  std::printf("VELSOR_BARE ready\n");
  std::fflush(stdout);
  while (velsor::streams::wait_for_report(signals)) {
    std::uint64_t taken = 0;
    for (const auto& s : streams) taken += s->frames.load(std::memory_order_relaxed);
    velsor::streams::report(taken, 0);
  }
  for (auto& s : streams) {
    cubeb_stream_stop(s->handle);
    cubeb_stream_destroy(s->handle);
  }
  cubeb_destroy(context);
  return 0;
}
