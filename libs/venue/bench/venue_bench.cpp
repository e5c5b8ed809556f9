// A running venue of 32 outputs: one input captured in real time (20 ms chunks of 48 kHz stereo)
// fanned out to 32 loopback provider peers, whose translated speech comes straight back into each
// output's playback worker and ring, with a caption every second per output.
//  - BM_VenueOf32Outputs: the whole process's CPU time over the wall time of the measured
//    stretch, in percent of one core (counter "cpu_pct_of_core").
//  - BM_VenueWorstOutputLatency: the time from a capture chunk being handed to the venue until
//    its translated speech is queued in an output's ring, for the worst output (counters
//    "worst_output_ms" for the worst marker seen, "worst_output_median_ms" for the worst
//    output's median). The input carries a loud marker chunk every 26 chunks, so the markers
//    fall at every place of the 100 ms provider packets; a watcher thread polls the rings every
//    millisecond, so this run's CPU is not the figure of the other benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velsor/async/runtime.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/resampler.hpp"
#include "velsor/venue/run.hpp"

namespace velsor::venue {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kOutputs = 32;
constexpr auto kChunk = 20ms;

constexpr std::uint32_t kPeerRate = 16000;
constexpr std::uint32_t kSpeakerRate = 48000;
constexpr float kSpeech = 0.1F;
constexpr float kMarker = 0.5F;
// A 16-bit sample above this is marker speech, below it ordinary speech.
constexpr std::int16_t kMarkerThreshold = 9830;  // 0.3 of full scale
constexpr auto kWatchPeriod = 1ms;

using SteadyTime = std::chrono::steady_clock::time_point;

// Where one output's ring will hold the marker the peer last saw, and when that marker was
// handed to the venue. Written by the peer (runtime thread), read by the watcher thread.
struct MarkerProbe {
  std::mutex lock;
  std::optional<std::uint64_t> ring_position;  // ring samples written once the marker is in
  SteadyTime spoken_at;
  std::vector<double> latencies_ms;
};

// The moment the latest marker chunk was handed over (the speaking thread writes it first).
struct MarkerClock {
  std::atomic<std::int64_t> spoken_at_ns{0};
};

// Sends every packet back as translated speech of the same length, and a caption every tenth.
// With a probe it also notes where the ring will hold each marker's first sample.
class LoopbackPeer final : public TranslationProvider {
 public:
  LoopbackPeer(std::shared_ptr<MarkerProbe> probe, std::shared_ptr<MarkerClock> clock)
      : probe_(std::move(probe)), clock_(std::move(clock)) {}
  async::Task<SetupResult> connect(SessionRequest, EventSender events) override {
    events_.emplace(std::move(events));
    co_return SessionInputFormat{100ms, kPeerRate, kPeerRate, false};
  }
  async::Task<SetupResult> reconnect(SessionRequest request, EventSender events) override {
    return connect(std::move(request), std::move(events));
  }
  Result<void, EngineError> push_audio(AudioChunk chunk) override {
    if (events_) {
      if (probe_ && chunk.pcm) note_marker(*chunk.pcm);
      (void)events_->try_send({ProviderEvent::Audio{chunk.pcm, chunk.sample_rate, 1}});
      if (++packets_ % 10 == 0) {
        (void)events_->try_send({ProviderEvent::Caption{"translated sentence", true, 2}});
      }
    }
    return {};
  }
  async::Task<Result<void, EngineError>> send_audio(AudioChunk chunk) override {
    co_return push_audio(std::move(chunk));
  }
  void request_stop() override {
    if (events_) (void)events_->try_send({ProviderEvent::Closed{}});
  }

 private:
  void note_marker(const std::vector<std::uint8_t>& pcm) {
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
      const auto sample = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
      const bool loud = sample > kMarkerThreshold;
      if (loud && !in_marker_) {
        // The speaker's resampler makes three samples of each and delays them by half a kernel.
        const std::uint64_t at =
            kSpeakerRate / kPeerRate * (echoed_ + i / 2 + audio::kSincTaps / 2);
        std::lock_guard guard(probe_->lock);
        probe_->ring_position = at;
        probe_->spoken_at = SteadyTime(
            std::chrono::nanoseconds(clock_->spoken_at_ns.load(std::memory_order_acquire)));
      }
      in_marker_ = loud;
    }
    echoed_ += pcm.size() / 2;
  }

  std::optional<EventSender> events_;
  std::uint64_t packets_ = 0;
  std::shared_ptr<MarkerProbe> probe_;
  std::shared_ptr<MarkerClock> clock_;
  std::uint64_t echoed_ = 0;
  bool in_marker_ = false;
};

class PlainRows final : public CaptionList {
 public:
  void append(const engine::CaptionEntry& caption) override { texts_.push_back(caption.text); }
  std::size_t size() const override { return texts_.size(); }
  void drop_front(std::size_t count) override {
    texts_.erase(texts_.begin(), texts_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  std::vector<TranscriptRow> rows(bool recent) const override {
    std::vector<TranscriptRow> rows;
    const std::size_t from =
        recent && texts_.size() > kRecentRows ? texts_.size() - kRecentRows : 0;
    for (std::size_t i = from; i < texts_.size(); ++i) rows.push_back({"", texts_[i], "", false});
    return rows;
  }

 private:
  std::vector<std::string> texts_;
};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One venue run of kOutputs loopback outputs, its capture driven in real time by the caller.
class VenueBench {
 public:
  // `probes`: one per output to locate markers, or empty.
  explicit VenueBench(std::vector<std::shared_ptr<MarkerProbe>> probes = {})
      : probes_(std::move(probes)) {}
  VenueBench(const VenueBench&) = delete;
  VenueBench& operator=(const VenueBench&) = delete;
  ~VenueBench() {
    if (!runtime_) return;
    stop_tx_->send(true);
    (void)result_.wait_for(10s);
    runtime_->stop();
  }

  // Starts the run and waits until its capture is open; the error text when the runtime fails.
  std::optional<std::string> start() {
    auto capture_ready = std::make_shared<std::promise<void>>();
    VenueRunParts parts;
    parts.check_devices = [](const std::string&, const std::vector<std::string>&) -> Result<void> {
      return {};
    };
    parts.open_audio = [capture = capture_,
                        capture_ready](AudioOpening opening) -> Result<OpenedAudio> {
      auto handle = [](std::string id) {
        return audio::AudioStreamHandle(
            audio::AudioDevice{std::move(id), "", kSpeakerRate, 2, true, false},
            audio::StreamStatus::create(),
            0,
            std::monostate{},
            kSpeakerRate,
            2,
            nullptr);
      };
      OpenedAudio audio{handle("mic"), {}};
      for (const auto& output : *opening.outputs) {
        output.playback->set_format(kSpeakerRate, 2);
        audio.outputs.push_back(handle(output.speaker));
      }
      capture->emplace(std::move(opening.capture_sink));
      capture_ready->set_value();
      return audio;
    };
    parts.caption_list = [](std::size_t, const VenueOutputRequest&) {
      return std::make_unique<PlainRows>();
    };

    const std::uint64_t generation = context_.status->begin_start();
    auto request = std::make_unique<VenueStartRequest>();
    request->capture_device = "uid:mic";
    for (std::size_t i = 0; i < kOutputs; ++i) {
      request->outputs.push_back(VenueOutputRequest{
          "lang" + std::to_string(i),
          "zh",
          false,
          ProviderKind::QwenLiveTranslate,
          "speaker-" + std::to_string(i),
          "L" + std::to_string(i),
          std::make_unique<LoopbackPeer>(probes_.empty() ? nullptr : probes_[i], marker_clock_)});
    }
    auto [stop_tx, stop_rx] = async::watch::channel(false);
    stop_tx_.emplace(std::move(stop_tx));
    auto runtime = async::Runtime::start("velsor-venue-session", 1);
    if (!runtime) return runtime.error();
    runtime_.emplace(std::move(*runtime));
    auto done = std::make_shared<std::promise<VenueRunResult>>();
    result_ = done->get_future();
    auto running = venue_run(std::move(request), generation, stop_rx, context_, parts);
    (void)runtime_->spawn(
        [](async::Task<VenueRunResult> run, std::shared_ptr<std::promise<VenueRunResult>> out)
            -> async::Task<void> { out->set_value(co_await std::move(run)); }(std::move(running),
                                                                              done));
    capture_ready->get_future().wait();
    next_ = std::chrono::steady_clock::now();
    return std::nullopt;
  }

  // Waits for the next chunk's time and hands over 20 ms of 48 kHz stereo at `level`.
  void speak(float level = kSpeech) {
    next_ += kChunk;
    std::this_thread::sleep_until(next_);
    const auto now = std::chrono::steady_clock::now();
    if (level != kSpeech) {
      marker_clock_->spoken_at_ns.store(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
          std::memory_order_release);
    }
    (**capture_)(audio::CaptureChunk{
        std::nullopt, std::vector<float>(1920, level), now, running_flag_, std::nullopt, 48000, 2});
  }

  const VenueContext& context() const { return context_; }
  PlaybackList rings() const {
    PlaybackList all{context_.main_playback};
    auto extras = context_.extra_playbacks->lock();
    all.insert(all.end(), extras->begin(), extras->end());
    return all;
  }

 private:
  std::vector<std::shared_ptr<MarkerProbe>> probes_;
  std::shared_ptr<MarkerClock> marker_clock_ = std::make_shared<MarkerClock>();
  std::shared_ptr<std::optional<audio::ChunkOutput>> capture_ =
      std::make_shared<std::optional<audio::ChunkOutput>>();
  const std::shared_ptr<std::atomic<bool>> running_flag_ =
      std::make_shared<std::atomic<bool>>(true);
  VenueContext context_ = VenueContext::create({});
  std::optional<async::watch::Sender<bool>> stop_tx_;
  std::optional<async::Runtime> runtime_;
  std::future<VenueRunResult> result_;
  SteadyTime next_;
};

// Let every output connect and fill its pipeline before measuring.
constexpr int kWarmUpChunks = 50;
constexpr int kMeasuredChunks = 250;  // 5 s of venue input

void BM_VenueOf32Outputs(benchmark::State& state) {
  VenueBench venue;
  if (auto failed = venue.start()) {
    state.SkipWithError(failed->c_str());
    return;
  }
  for (int i = 0; i < kWarmUpChunks; ++i) venue.speak();

  double cpu = 0.0;
  double wall = 0.0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMeasuredChunks; ++i) venue.speak();
    cpu += process_cpu_seconds() - cpu_start;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  }
  state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
  state.counters["played_rings_samples"] =
      static_cast<double>(venue.context().main_playback->queued_samples());
}
BENCHMARK(BM_VenueOf32Outputs)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

// One marker chunk in this many: not a multiple of the five chunks of a provider packet.
constexpr int kMarkerEvery = 26;

void BM_VenueWorstOutputLatency(benchmark::State& state) {
  std::vector<std::shared_ptr<MarkerProbe>> probes;
  for (std::size_t i = 0; i < kOutputs; ++i) probes.push_back(std::make_shared<MarkerProbe>());
  VenueBench venue(probes);
  if (auto failed = venue.start()) {
    state.SkipWithError(failed->c_str());
    return;
  }
  for (int i = 0; i < kWarmUpChunks; ++i) venue.speak();
  const PlaybackList rings = venue.rings();
  if (rings.size() != kOutputs) {
    state.SkipWithError("the run did not publish every output's ring");
    return;
  }
  for (auto& probe : probes) {
    std::lock_guard guard(probe->lock);
    probe->ring_position.reset();
    probe->latencies_ms.clear();
  }

  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching.load(std::memory_order_relaxed)) {
      const auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < kOutputs; ++i) {
        std::lock_guard guard(probes[i]->lock);
        auto& probe = *probes[i];
        if (!probe.ring_position || rings[i]->written() < *probe.ring_position) continue;
        probe.latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(now - probe.spoken_at).count());
        probe.ring_position.reset();
      }
      std::this_thread::sleep_for(kWatchPeriod);
    }
  });
  for (auto _ : state) {
    for (int i = 0; i < kMeasuredChunks; ++i)
      venue.speak(i % kMarkerEvery == 0 ? kMarker : kSpeech);
  }
  for (int i = 0; i < 10; ++i) venue.speak();  // the last marker's way out
  watching.store(false);
  watcher.join();

  double worst = 0.0;
  double worst_median = 0.0;
  std::size_t fewest = SIZE_MAX;
  for (auto& probe : probes) {
    std::lock_guard guard(probe->lock);
    auto& seen = probe->latencies_ms;
    fewest = std::min(fewest, seen.size());
    if (seen.empty()) continue;
    std::sort(seen.begin(), seen.end());
    worst = std::max(worst, seen.back());
    worst_median = std::max(worst_median, seen[seen.size() / 2]);
  }
  state.counters["worst_output_ms"] = worst;
  state.counters["worst_output_median_ms"] = worst_median;
  state.counters["markers_per_output"] = static_cast<double>(fewest);
}
BENCHMARK(BM_VenueWorstOutputLatency)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace velsor::venue
