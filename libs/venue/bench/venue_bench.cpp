// CPU of a running venue of 32 outputs: one input captured in real time (20 ms chunks of 48 kHz
// stereo) fanned out to 32 loopback provider peers, whose translated speech comes straight back
// into each output's playback worker and ring, with a caption every second per output. The figure
// is the whole process's CPU time over the wall time of the measured stretch, in percent of one
// core (counter "cpu_pct_of_core").
#include <benchmark/benchmark.h>

#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velsor/async/runtime.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/venue/run.hpp"

namespace velsor::venue {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kOutputs = 32;
constexpr auto kChunk = 20ms;

// Sends every packet back as translated speech of the same length, and a caption every tenth.
class LoopbackPeer final : public TranslationProvider {
 public:
  async::Task<SetupResult> connect(SessionRequest, EventSender events) override {
    events_.emplace(std::move(events));
    co_return SessionInputFormat{100ms, 16000, 16000, false};
  }
  async::Task<SetupResult> reconnect(SessionRequest request, EventSender events) override {
    return connect(std::move(request), std::move(events));
  }
  Result<void, EngineError> push_audio(AudioChunk chunk) override {
    if (events_) {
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
  std::optional<EventSender> events_;
  std::uint64_t packets_ = 0;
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

void BM_VenueOf32Outputs(benchmark::State& state) {
  auto capture = std::make_shared<std::optional<audio::ChunkOutput>>();
  auto capture_ready = std::make_shared<std::promise<void>>();
  VenueRunParts parts;
  parts.check_devices = [](const std::string&, const std::vector<std::string>&) -> Result<void> {
    return {};
  };
  parts.open_audio = [capture, capture_ready](AudioOpening opening) -> Result<OpenedAudio> {
    auto handle = [](std::string id) {
      return audio::AudioStreamHandle(audio::AudioDevice{std::move(id), "", 48000, 2, true, false},
                                      audio::StreamStatus::create(),
                                      0,
                                      std::monostate{},
                                      48000,
                                      2,
                                      nullptr);
    };
    OpenedAudio audio{handle("mic"), {}};
    for (const auto& output : *opening.outputs) {
      output.playback->set_format(48000, 2);
      audio.outputs.push_back(handle(output.speaker));
    }
    capture->emplace(std::move(opening.capture_sink));
    capture_ready->set_value();
    return audio;
  };
  parts.caption_list = [](std::size_t, const VenueOutputRequest&) {
    return std::make_unique<PlainRows>();
  };

  VenueContext context = VenueContext::create({});
  const std::uint64_t generation = context.status->begin_start();
  auto request = std::make_unique<VenueStartRequest>();
  request->capture_device = "uid:mic";
  for (std::size_t i = 0; i < kOutputs; ++i) {
    request->outputs.push_back(VenueOutputRequest{"lang" + std::to_string(i),
                                                  "zh",
                                                  false,
                                                  ProviderKind::QwenLiveTranslate,
                                                  "speaker-" + std::to_string(i),
                                                  "L" + std::to_string(i),
                                                  std::make_unique<LoopbackPeer>()});
  }
  auto [stop_tx, stop_rx] = async::watch::channel(false);
  auto runtime = async::Runtime::start("velsor-venue-session", 1);
  if (!runtime) {
    state.SkipWithError(runtime.error().c_str());
    return;
  }
  auto done = std::make_shared<std::promise<VenueRunResult>>();
  auto result = done->get_future();
  auto running = venue_run(std::move(request), generation, stop_rx, context, parts);
  (void)runtime->spawn(
      [](async::Task<VenueRunResult> run, std::shared_ptr<std::promise<VenueRunResult>> out)
          -> async::Task<void> { out->set_value(co_await std::move(run)); }(std::move(running),
                                                                            done));
  capture_ready->get_future().wait();

  const auto running_flag = std::make_shared<std::atomic<bool>>(true);
  auto next = std::chrono::steady_clock::now();
  auto speak = [&] {
    next += kChunk;
    std::this_thread::sleep_until(next);
    (**capture)(audio::CaptureChunk{std::nullopt,
                                    std::vector<float>(1920, 0.1F),
                                    std::chrono::steady_clock::now(),
                                    running_flag,
                                    std::nullopt,
                                    48000,
                                    2});
  };
  // Let every output connect and fill its pipeline before measuring.
  for (int i = 0; i < 50; ++i) speak();

  double cpu = 0.0;
  double wall = 0.0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    for (int i = 0; i < 250; ++i) speak();  // 5 s of venue input
    cpu += process_cpu_seconds() - cpu_start;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  }
  state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
  state.counters["played_rings_samples"] =
      static_cast<double>(context.main_playback->queued_samples());
  stop_tx.send(true);
  (void)result.wait_for(10s);
  runtime->stop();
}
BENCHMARK(BM_VenueOf32Outputs)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace velsor::venue
