// The time the drive loop adds per direction, in process: from a captured chunk offered at the
// capture door to its packet handed to the provider session, and from a provider audio event to
// its samples in the playback queue. The provider is an in-process stand-in, so socket and
// peer time are not part of the figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "velsor/core/async/runtime.hpp"
#include "velsor/engine/drive.hpp"

namespace velsor::engine {
namespace {

using Clock = std::chrono::steady_clock;

class TimingProvider : public TranslationProvider {
 public:
  std::atomic<std::int64_t> last_send_ns{0};
  std::atomic<std::uint64_t> sends{0};
  std::mutex lock;
  std::optional<EventSender> events;

  async::Task<SetupResult> connect(SessionRequest, EventSender tx) override {
    std::lock_guard g(lock);
    events.emplace(std::move(tx));
    co_return SessionInputFormat{std::chrono::milliseconds(100), 16000, 24000, false};
  }
  async::Task<SetupResult> reconnect(SessionRequest r, EventSender tx) override {
    co_return co_await connect(std::move(r), std::move(tx));
  }
  Result<void, EngineError> push_audio(AudioChunk) override {
    last_send_ns.store(Clock::now().time_since_epoch().count());
    sends.fetch_add(1);
    return {};
  }
  async::Task<Result<void, EngineError>> send_audio(AudioChunk chunk) override {
    co_return push_audio(std::move(chunk));
  }
  void request_stop() override {}
};

struct Rig {
  std::optional<async::Runtime> runtime;
  TimingProvider* provider = nullptr;
  std::shared_ptr<CaptureSender> door;
  async::watch::Sender<bool> stop = async::watch::channel(false).first;
  std::optional<async::chan::Receiver<audio::PlaybackChunk>> played;
  std::optional<async::JoinHandle<DriveResult>> session;

  Rig() {
    runtime.emplace(std::move(*async::Runtime::start("velsor-bench-engine", 2)));
    auto owned = std::make_unique<TimingProvider>();
    provider = owned.get();
    auto [d, capture] = CaptureSender::create(64);
    door = d;
    auto [ptx, prx] = async::chan::bounded<audio::PlaybackChunk>(64);
    played.emplace(std::move(prx));
    auto [etx, erx] = async::chan::bounded<ProviderEvent>(1);
    DriveInputs in{SessionState(0, ProviderKind::QwenLiveTranslate, true),
                   SessionRequest{"en", "zh", false},
                   std::move(capture),
                   std::move(erx),
                   stop.subscribe(),
                   std::move(owned),
                   std::move(ptx),
                   std::nullopt,
                   {}};
    session.emplace(runtime->spawn(run_output_session(std::move(in))));
    while (true) {
      std::lock_guard g(provider->lock);
      if (provider->events) break;
    }
  }
  ~Rig() {
    stop.send(true);
    (void)async::block_on(session->join());
    runtime.reset();
  }
};

// One 100 ms packet of 16 kHz audio per chunk.
void BM_CapturedChunkToProvider(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    CaptureChunk chunk;
    chunk.samples.assign(1600, 0.25f);
    chunk.sample_rate = 16000;
    const auto before = rig.provider->sends.load();
    const auto start = Clock::now();
    rig.door->try_send(std::move(chunk), std::nullopt, std::nullopt);
    while (rig.provider->sends.load() == before) std::this_thread::yield();
    const auto end = Clock::time_point(Clock::duration(rig.provider->last_send_ns.load()));
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_CapturedChunkToProvider)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 200 ms of 24 kHz translated speech per event.
void BM_ProviderAudioToPlaybackQueue(benchmark::State& state) {
  Rig rig;
  const auto pcm = std::make_shared<const std::vector<std::uint8_t>>(9600, 0x10);
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      std::lock_guard g(rig.provider->lock);
      (void)rig.provider->events->try_send(ProviderEvent{ProviderEvent::Audio{pcm, 24000, 1}});
    }
    for (;;) {
      auto got = rig.played->try_recv();
      if (got) break;
      std::this_thread::yield();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_ProviderAudioToPlaybackQueue)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velsor::engine
