// The time the drive loop adds per direction, in process: from a captured chunk offered at the
// capture door to its packet handed to the provider session, and from a provider audio event to
// its samples in the playback queue; and, with both directions running, the first figure while
// the other direction works through a burst of translated speech or while the engine loop holds
// its thread, for each way the engine runtime can place its tasks; and the engine thread's
// wake-ups per chunk while audio comes at a steady pace. The provider is an in-process stand-in,
// so socket and peer time are not part of the figures.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/strand.hpp>

#include "velsor/async/runtime.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/audio/worker.hpp"
#include "velsor/engine/drive.hpp"

namespace velsor::engine {
namespace {

using Clock = std::chrono::steady_clock;

class TimingProvider : public providers::TranslationProvider {
 public:
  // The format the provider asks for when it connects.
  providers::SessionInputFormat format{std::chrono::milliseconds(100), 16000, 24000, false};
  std::atomic<std::int64_t> last_send_ns{0};
  std::atomic<std::uint64_t> sends{0};
  std::mutex lock;
  std::optional<providers::EventSender> events;

  async::Task<providers::SetupResult> connect(providers::SessionRequest,
                                              providers::EventSender tx) override {
    std::lock_guard g(lock);
    events.emplace(std::move(tx));
    co_return format;
  }
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest r,
                                                providers::EventSender tx) override {
    co_return co_await connect(std::move(r), std::move(tx));
  }
  Result<void, providers::EngineError> push_audio(providers::AudioChunk) override {
    last_send_ns.store(Clock::now().time_since_epoch().count());
    sends.fetch_add(1);
    return {};
  }
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override {
    co_return push_audio(std::move(chunk));
  }
  void request_stop() override {}
};

// A session of the drive loop on `ex` with a timing provider, started and connected.
struct TimedSession {
  TimingProvider* provider = nullptr;
  std::shared_ptr<CaptureSender> door;
  async::JoinHandle<DriveResult> handle;
};

TimedSession start_timed_session(
    const async::Executor& ex, const async::watch::Sender<bool>& stop,
    std::optional<PlaybackSender> playback,
    std::unique_ptr<TimingProvider> owned = std::make_unique<TimingProvider>()) {
  auto* provider = owned.get();
  auto [door, capture] = CaptureSender::create(64);
  auto [etx, erx] = async::chan::bounded<providers::ProviderEvent>(1);
  DriveInputs in{
      SessionState(Direction::Speak, provider_wire::ProviderKind::QwenLiveTranslate, true),
      providers::SessionRequest{"en", "zh", false},
      std::move(capture),
      std::move(erx),
      stop.subscribe(),
      std::move(owned),
      std::move(playback),
      std::nullopt,
      {}};
  auto handle = async::spawn(ex, run_output_session(std::move(in)));
  while (true) {
    std::lock_guard g(provider->lock);
    if (provider->events) break;
  }
  return TimedSession{provider, std::move(door), std::move(handle)};
}

// Offers one 100 ms packet of 16 kHz audio at the door; the seconds until the provider had it.
double chunk_to_provider_seconds(const TimedSession& session) {
  CaptureChunk chunk;
  chunk.samples.assign(1600, 0.25f);
  chunk.sample_rate = 16000;
  const auto before = session.provider->sends.load();
  const auto start = Clock::now();
  session.door->try_send(std::move(chunk), std::nullopt, std::nullopt);
  while (session.provider->sends.load() == before) std::this_thread::yield();
  const auto end = Clock::time_point(Clock::duration(session.provider->last_send_ns.load()));
  return std::chrono::duration<double>(end - start).count();
}

struct Rig {
  std::optional<async::Runtime> runtime;
  async::watch::Sender<bool> stop = async::watch::channel(false).first;
  std::optional<async::chan::Receiver<audio::PlaybackChunk>> played;
  std::optional<TimedSession> session;
  TimingProvider* provider = nullptr;

  Rig() {
    runtime.emplace(std::move(*async::Runtime::start("velsor-bench-engine", 2)));
    auto [ptx, prx] = async::chan::bounded<audio::PlaybackChunk>(64);
    played.emplace(std::move(prx));
    session.emplace(start_timed_session(runtime->executor(), stop, std::move(ptx)));
    provider = session->provider;
  }
  ~Rig() {
    stop.send(true);
    (void)async::block_on(session->handle.join());
    runtime.reset();
  }
};

// One 100 ms packet of 16 kHz audio per chunk.
void BM_CapturedChunkToProvider(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) state.SetIterationTime(chunk_to_provider_seconds(*rig.session));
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
      (void)rig.provider->events->try_send(
          providers::ProviderEvent{providers::ProviderEvent::Audio{pcm, 24000, 1}});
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

namespace velsor::engine {
namespace {

// Both directions at once, placed on the engine runtime the three ways it could run them: while
// the listen session works through a burst of translated speech (provider events, the playback
// feed, and the worker's resampling into the 48 kHz ring), a captured speak chunk is timed to its
// provider. The listen burst's own time to the ring is the `burst_ms` counter.
enum class Placement : std::int64_t {
  one_thread,   // a single-threaded runtime (the engine thread itself)
  one_strand,   // two worker threads, every task spawned on one strand
  two_workers,  // two worker threads, every task on a strand of its own
};

constexpr int kBurstEvents = 32;  // 6.4 s of translated speech, queued at once
constexpr std::uint32_t kRingRate = 48000;
// What one 200 ms event comes to in the mono 48 kHz ring; the resampler may still hold the tail
// of the last event, so a burst counts as written one event short of the whole.
constexpr std::uint64_t kRingSamplesPerEvent = kRingRate / 5;
constexpr auto kBurstBound = std::chrono::seconds(20);

void each_placement(benchmark::internal::Benchmark* b) {
  b->ArgName("placement")
      ->Arg(static_cast<std::int64_t>(Placement::one_thread))
      ->Arg(static_cast<std::int64_t>(Placement::one_strand))
      ->Arg(static_cast<std::int64_t>(Placement::two_workers))
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

struct TwoDirections {
  std::optional<async::Runtime> runtime;
  async::Executor ex;
  std::shared_ptr<audio::Playback> ring =
      audio::Playback::with_default_policy(kRingSamplesPerEvent * kBurstEvents * 2);
  audio::SharedCounter gate = std::make_shared<std::atomic<std::uint64_t>>(1);
  async::watch::Sender<bool> stop = async::watch::channel(false).first;
  std::optional<TimedSession> speak;
  std::optional<TimedSession> listen;

  explicit TwoDirections(Placement placement) {
    const std::size_t threads = placement == Placement::one_thread ? 1 : 2;
    runtime.emplace(std::move(*async::Runtime::start("velsor-bench-engine", threads)));
    ex = runtime->executor();
    if (placement == Placement::one_strand) ex = boost::asio::make_strand(ex);
    ring->set_format(kRingRate, 1);

    auto feed = audio::spawn_playback_feed(ex, ring, gate, 1, std::nullopt);

    speak.emplace(start_timed_session(ex, stop, std::nullopt));
    listen.emplace(start_timed_session(ex, stop, std::move(feed)));
  }

  ~TwoDirections() {
    stop.send(true);
    (void)async::block_on(speak->handle.join());
    (void)async::block_on(listen->handle.join());
    runtime.reset();
  }
};

void BM_SpeakChunkWhileListenPlays(benchmark::State& state) {
  TwoDirections rig(static_cast<Placement>(state.range(0)));
  const auto pcm = std::make_shared<const std::vector<std::uint8_t>>(9600, 0x10);
  double burst_seconds = 0;
  for (auto _ : state) {
    const auto written_before = rig.ring->written();
    const auto burst_start = Clock::now();
    {
      auto* listen = rig.listen->provider;
      std::lock_guard g(listen->lock);
      for (int i = 0; i < kBurstEvents; ++i) {
        (void)listen->events->try_send(
            providers::ProviderEvent{providers::ProviderEvent::Audio{pcm, 24000, 1}});
      }
    }
    state.SetIterationTime(chunk_to_provider_seconds(*rig.speak));

    const auto burst_written = written_before + kRingSamplesPerEvent * (kBurstEvents - 1);
    const auto bound = Clock::now() + kBurstBound;
    while (rig.ring->written() < burst_written) {
      if (Clock::now() > bound) {
        state.SkipWithError("the listen burst never reached the ring");
        return;
      }
      std::this_thread::yield();
    }
    burst_seconds += std::chrono::duration<double>(Clock::now() - burst_start).count();
    rig.ring->clear();
  }
  state.counters["burst_ms"] =
      benchmark::Counter(burst_seconds * 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SpeakChunkWhileListenPlays)->Apply(each_placement);

// The engine loop does some of its work with its thread held: an archive save after a caption
// writes and syncs a file. A stand-in task on the same runtime holds its thread for
// kLoopHold, and a captured speak chunk offered meanwhile is timed to its provider.
constexpr auto kLoopHold = std::chrono::milliseconds(2);

async::Task<void> loop_stand_in(async::chan::Receiver<int> saves, std::atomic<bool>* holding) {
  for (;;) {
    // Made apart from the co_await: g++ 12 destroys temporaries of a full-expression that holds
    // a co_await twice.
    auto receiving = saves.recv();
    if (!co_await std::move(receiving)) co_return;
    holding->store(true);
    std::this_thread::sleep_for(kLoopHold);
    holding->store(false);
  }
}

void BM_SpeakChunkWhileTheLoopSaves(benchmark::State& state) {
  TwoDirections rig(static_cast<Placement>(state.range(0)));
  auto [saves_tx, saves_rx] = async::chan::bounded<int>(1);
  std::atomic<bool> holding{false};
  auto stand_in = async::spawn(rig.ex, loop_stand_in(std::move(saves_rx), &holding));
  for (auto _ : state) {
    (void)saves_tx.try_send(1);
    while (!holding.load()) std::this_thread::yield();
    state.SetIterationTime(chunk_to_provider_seconds(*rig.speak));
    while (holding.load()) std::this_thread::yield();
  }
  saves_tx = async::chan::bounded<int>(1).first;  // ends the stand-in
  (void)async::block_on(stand_in.join());
}
BENCHMARK(BM_SpeakChunkWhileTheLoopSaves)->Apply(each_placement);

// The wake-ups of the engine threads that run one drive loop while audio comes at a steady pace
// (a chunk every `gap_ms`, as the capture thread hands them over) to a provider with 80 ms
// packets and keep-alive silence, on a runtime of `threads` threads: each chunk wakes a thread
// once, and whatever the loop adds (its idle timer) is the rest of "wakeups_per_chunk". Counted
// from the runtime threads' voluntary context switches over kPacedSpan a repetition.
constexpr auto kPacedSpan = std::chrono::seconds(5);
constexpr auto kPacedPacket = std::chrono::milliseconds(80);
constexpr std::uint32_t kPacedRate = 16000;
// The runtime's name, as the system keeps it (15 bytes) for each of its threads.
constexpr std::string_view kPacedRuntime = "velsor-bench-pa";

// The voluntary context switches so far of this process's threads whose name starts with `name`.
long voluntary_switches_of(std::string_view name) {
  long total = 0;
  constexpr std::string_view kKey = "voluntary_ctxt_switches:";
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (!comm.starts_with(name)) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(kKey)) total += std::stol(line.substr(kKey.size()));
    }
  }
  return total;
}

void BM_DriveLoopWakeupsWhileAudioComes(benchmark::State& state) {
  const auto gap = std::chrono::milliseconds(state.range(0));
  auto runtime = std::move(
      *async::Runtime::start("velsor-bench-paced", static_cast<std::size_t>(state.range(1))));
  async::watch::Sender<bool> stop = async::watch::channel(false).first;
  auto owned = std::make_unique<TimingProvider>();
  owned->format = providers::SessionInputFormat{kPacedPacket, kPacedRate, kPacedRate, true};
  auto session = start_timed_session(runtime.executor(), stop, std::nullopt, std::move(owned));
  const auto samples = static_cast<std::size_t>(kPacedRate * gap.count() / 1000);
  long wakes = 0;
  long chunks = 0;
  for (auto _ : state) {
    const long before = voluntary_switches_of(kPacedRuntime);
    const auto start = Clock::now();
    auto next = start;
    while (next - start < kPacedSpan) {
      CaptureChunk chunk;
      chunk.samples.assign(samples, 0.25f);
      chunk.sample_rate = kPacedRate;
      session.door->try_send(std::move(chunk), std::nullopt, std::nullopt);
      ++chunks;
      next += gap;
      std::this_thread::sleep_until(next);
    }
    wakes += voluntary_switches_of(kPacedRuntime) - before;
  }
  stop.send(true);
  (void)async::block_on(session.handle.join());
  state.counters["wakeups_per_chunk"] = chunks > 0 ? double(wakes) / double(chunks) : 0.0;
  state.counters["wakeups_per_s"] = benchmark::Counter(double(wakes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DriveLoopWakeupsWhileAudioComes)
    ->ArgNames({"gap_ms", "threads"})
    ->ArgsProduct({{20, 30}, {1, 2}})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velsor::engine
