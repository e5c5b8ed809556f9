// A running venue: one input captured in real time (20 ms chunks of 48 kHz stereo) fanned out to
// loopback provider peers, whose translated speech comes straight back into each output's
// playback worker and ring, with a caption every second per output.
//  - BM_VenueOutputsCpu/N: N outputs, each played by a real stream on its own null sink of a
//    private audio server (no keep-alive loop, as a desktop's devices run), beside the yardstick
//    of N bare stream-library streams on the same sinks whose callbacks only write a tone. Both
//    halves give this process's CPU time over the wall time of the measured stretch and the audio
//    server's (the process that serves the PulseAudio protocol, all its threads), in percent of
//    one core ("venue_cpu_pct", "bare_cpu_pct", "venue_server_pct", "bare_server_pct", and the
//    server with no client, "idle_server_pct"); the venue's share per thread name
//    ("venue:<thread>_pct") says where each point goes. The halves alternate
//    kCpuRounds times and each figure is the median over the rounds, with the rounds' range
//    beside the main ones ("_min", "_max"). Each venue half is measured over
//    VELSOR_VENUE_SECONDS (default 10) once it has played VELSOR_VENUE_SETTLE_SECONDS (default
//    15): a long venue's steady cost, past the first stretch of each new ring, whose memory the
//    system brings in and clears as the writer first reaches it; the bare half over the same
//    span. "played_pct" is the audio
//    the venue's streams took from the rings against the input's length (100 when they drain).
//  - BM_VenueWorstOutputLatency: the time from a capture chunk being handed to the venue until
//    its translated speech is queued in an output's ring, for the worst of 32 outputs (counters
//    "worst_output_ms" for the worst marker seen, "worst_output_median_ms" for the worst
//    output's median). The input carries a loud marker chunk every 26 chunks, so the markers
//    fall at every place of the 100 ms provider packets; a watcher thread polls the rings every
//    millisecond, so this run's CPU is not the figure of the other benchmark.
//  - BM_VenueMemoryOverAnHour: 32 outputs in simulated time (no waiting): every output's ring
//    as the venue makes it, fed 100 ms provider packets and read by 10 ms stereo callbacks, and a
//    caption a second into each output's transcript, for an hour and then on until every output
//    keeps kTranscriptEntryLimit captions and ten minutes beyond. Reported: this process's
//    resident memory and its heap in use after the first minute, after the hour, when the
//    captions reach their limit and at the end, with the complete rows the outputs keep and the
//    heap each kept caption costs, what the rings keep backed, and the yardstick of the rings'
//    full size (what each kept once written round before consumed audio gave its memory back).
//    The heap grows with the captions up to their limit and stays there: "heap_past_limit_mib"
//    is what it grew in the ten minutes after it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cubeb/cubeb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velsor/async/runtime.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/resampler.hpp"
#include "velsor/engine/caption_sink.hpp"
#include "velsor/testing/bench_rounds.hpp"
#include "velsor/testing/pulse_server.hpp"
#include "velsor/venue/audio_open.hpp"
#include "velsor/venue/run.hpp"
#include "velsor/venue/transcript.hpp"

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
// How long a run may take to open its devices on a loaded audio server.
constexpr auto kStartBound = 30s;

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
class LoopbackPeer final : public providers::TranslationProvider {
 public:
  LoopbackPeer(std::shared_ptr<MarkerProbe> probe, std::shared_ptr<MarkerClock> clock)
      : probe_(std::move(probe)), clock_(std::move(clock)) {}
  async::Task<providers::SetupResult> connect(providers::SessionRequest,
                                              providers::EventSender events) override {
    events_.emplace(std::move(events));
    co_return providers::SessionInputFormat{100ms, kPeerRate, kPeerRate, false};
  }
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override {
    return connect(std::move(request), std::move(events));
  }
  Result<void, providers::EngineError> push_audio(providers::AudioChunk chunk) override {
    if (events_) {
      if (probe_ && chunk.pcm) note_marker(*chunk.pcm);
      (void)events_->try_send({providers::ProviderEvent::Audio{chunk.pcm, chunk.sample_rate, 1}});
      if (++packets_ % 10 == 0) {
        (void)events_->try_send({providers::ProviderEvent::Caption{
            "translated sentence", true, provider_wire::CaptionKind::completed}});
      }
    }
    return {};
  }
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override {
    co_return push_audio(std::move(chunk));
  }
  void request_stop() override {
    if (events_) (void)events_->try_send({providers::ProviderEvent::Closed{}});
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

  std::optional<providers::EventSender> events_;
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
  Rows rows(bool recent) const override {
    Rows rows;
    rows.first = recent && texts_.size() > kRecentRows ? texts_.size() - kRecentRows : 0;
    // Sized once, as the program's caption list does: the complete rows are kept as built.
    rows.rows.reserve(texts_.size() - rows.first);
    rows.extras.reserve(texts_.size() - rows.first);
    for (std::size_t i = rows.first; i < texts_.size(); ++i) {
      rows.rows.push_back({"", texts_[i], false});
      rows.extras.emplace_back();
    }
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

// How a bench run's outputs play: streams that nobody reads (the rings only fill), or real
// streams on the audio server's sinks of these names, one per output.
using SpeakerNames = std::optional<std::vector<std::string>>;

// One venue run of loopback outputs, its capture driven in real time by the caller.
class VenueBench {
 public:
  // `probes`: one per output to locate markers, or empty.
  explicit VenueBench(std::size_t outputs, std::vector<std::shared_ptr<MarkerProbe>> probes = {},
                      SpeakerNames speakers = std::nullopt)
      : outputs_(outputs), probes_(std::move(probes)), speakers_(std::move(speakers)) {}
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
    const bool real_speakers = speakers_.has_value();
    parts.open_audio = [capture = capture_, capture_ready, real_speakers](
                           AudioOpening opening) -> VenueResult<OpenedAudio> {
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
      if (real_speakers) {
        auto opened = open_speakers(*opening.outputs, opening.guard);
        if (!opened) return std::unexpected(std::move(opened.error()));
        audio.outputs = std::move(opened->streams);
      } else {
        for (const auto& output : *opening.outputs) {
          output.playback->set_format(kSpeakerRate, 2);
          audio.outputs.push_back(handle(output.speaker));
        }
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
    for (std::size_t i = 0; i < outputs_; ++i) {
      request->outputs.push_back(VenueOutputRequest{
          "lang" + std::to_string(i),
          "zh",
          false,
          provider_wire::ProviderKind::QwenLiveTranslate,
          speakers_ ? (*speakers_)[i] : "speaker-" + std::to_string(i),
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
    auto ready = capture_ready->get_future();
    if (ready.wait_for(kStartBound) != std::future_status::ready) {
      return std::string("the venue did not open its devices");
    }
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
  std::size_t outputs_;
  std::vector<std::shared_ptr<MarkerProbe>> probes_;
  SpeakerNames speakers_;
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

double cpu_seconds_of(const std::filesystem::path& tasks) {
  std::uint64_t ns = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream sched(entry.path() / "schedstat");
    std::uint64_t on_cpu = 0;
    if (sched >> on_cpu) ns += on_cpu;
  }
  return static_cast<double>(ns) * 1e-9;
}

// CPU seconds per thread name of this process (threads of one name summed).
std::map<std::string, double> cpu_by_thread_name() {
  std::map<std::string, double> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name;
    std::ifstream comm(entry.path() / "comm");
    std::getline(comm, name);
    std::ifstream sched(entry.path() / "schedstat");
    std::uint64_t on_cpu = 0;
    if (sched >> on_cpu) out[name] += static_cast<double>(on_cpu) * 1e-9;
  }
  return out;
}

double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// The heap this process holds in use, apart from what the allocator keeps free for later.
double heap_in_use_mib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The CPU this process and the audio server spent over one measured stretch, in percent of one
// core of its wall time.
struct CpuShare {
  double process_pct = 0.0;
  double server_pct = 0.0;
};

class CpuStretch {
 public:
  explicit CpuStretch(pid_t server)
      : server_tasks_("/proc/" + std::to_string(server) + "/task"),
        process_(process_cpu_seconds()),
        server_(cpu_seconds_of(server_tasks_)),
        wall_(std::chrono::steady_clock::now()) {}
  CpuShare end() const {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    return {100.0 * (process_cpu_seconds() - process_) / wall,
            100.0 * (cpu_seconds_of(server_tasks_) - server_) / wall};
  }

 private:
  std::filesystem::path server_tasks_;
  double process_;
  double server_;
  std::chrono::steady_clock::time_point wall_;
};

constexpr int kCpuRounds = 3;
constexpr auto kIdleServerStretch = 2s;
// How long streams on freshly loaded sinks may take to start playing.
constexpr auto kFlowBound = 30s;
constexpr auto kFlowPoll = 10ms;
constexpr int kDefaultVenueSeconds = 10;
constexpr int kDefaultVenueSettleSeconds = 15;

// The venue's measured stretch and its settling, in chunks of venue input.
int measured_venue_chunks() {
  return velsor::testing::env_number("VELSOR_VENUE_SECONDS", kDefaultVenueSeconds) *
         int(1s / kChunk);
}
int settle_venue_chunks() {
  return velsor::testing::env_number("VELSOR_VENUE_SETTLE_SECONDS", kDefaultVenueSettleSeconds) *
         int(1s / kChunk);
}

// The yardstick: `sinks.size()` streams of the stream library alone, 48 kHz stereo at the latency
// the venue's streams ask for, whose callbacks write a tone and return.
struct BareOutputs {
  struct Tone {
    double phase = 0.0;
    std::atomic<std::uint64_t> frames{0};
  };
  cubeb* context = nullptr;
  std::vector<cubeb_stream*> streams;
  std::vector<std::unique_ptr<Tone>> tones;

  static long data(cubeb_stream*, void* user, const void*, void* out, long frames) {
    auto* tone = static_cast<Tone*>(user);
    auto* samples = static_cast<float*>(out);
    constexpr double kStep = 2.0 * std::numbers::pi * 440.0 / kSpeakerRate;
    for (long i = 0; i < frames; ++i) {
      const auto value = static_cast<float>(kSpeech * std::sin(tone->phase));
      samples[2 * i] = value;
      samples[2 * i + 1] = value;
      tone->phase = std::fmod(tone->phase + kStep, 2.0 * std::numbers::pi);
    }
    tone->frames.fetch_add(static_cast<std::uint64_t>(frames), std::memory_order_relaxed);
    return frames;
  }
  static void state(cubeb_stream*, void*, cubeb_state) {}

  bool open(const std::vector<std::string>& sinks) {
    if (cubeb_init(&context, "venue-bench", "pulse") != CUBEB_OK) return false;
    cubeb_stream_params params{};
    params.format = CUBEB_SAMPLE_FLOAT32LE;
    params.rate = kSpeakerRate;
    params.channels = 2;
    params.layout = CUBEB_LAYOUT_STEREO;
    std::uint32_t min_latency = 0;
    if (cubeb_get_min_latency(context, &params, &min_latency) != CUBEB_OK) {
      min_latency = kSpeakerRate / 50;
    }
    // As the venue's streams: at least 10 ms, four PulseAudio fragments of it.
    const std::uint32_t latency = 4 * std::max(min_latency, kSpeakerRate / 100);
    for (const auto& sink : sinks) {
      tones.push_back(std::make_unique<Tone>());
      cubeb_stream* stream = nullptr;
      if (cubeb_stream_init(context,
                            &stream,
                            "bare output",
                            nullptr,
                            nullptr,
                            const_cast<char*>(sink.c_str()),
                            &params,
                            latency,
                            data,
                            BareOutputs::state,
                            tones.back().get()) != CUBEB_OK) {
        return false;
      }
      streams.push_back(stream);
      if (cubeb_stream_start(stream) != CUBEB_OK) return false;
    }
    return true;
  }
  bool all_played(std::uint64_t frames) const {
    return std::all_of(tones.begin(), tones.end(), [&](const auto& tone) {
      return tone->frames.load(std::memory_order_relaxed) >= frames;
    });
  }
  ~BareOutputs() {
    for (cubeb_stream* stream : streams) {
      cubeb_stream_stop(stream);
      cubeb_stream_destroy(stream);
    }
    if (context != nullptr) cubeb_destroy(context);
  }
};

template <class Done>
bool wait_for(const Done& done) {
  const auto deadline = std::chrono::steady_clock::now() + kFlowBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kFlowPoll);
  }
  return true;
}

std::optional<CpuShare> run_bare(const std::vector<std::string>& sinks, pid_t server) {
  BareOutputs bare;
  if (!bare.open(sinks) || !wait_for([&] { return bare.all_played(kSpeakerRate / 2); })) {
    return std::nullopt;
  }
  const CpuStretch stretch(server);
  std::this_thread::sleep_for(kChunk * measured_venue_chunks());
  return stretch.end();
}

struct VenueCpu {
  CpuShare share;
  double played_pct = 0.0;
  double resident_mib = 0.0;
  std::map<std::string, double> thread_pct;
};

std::optional<VenueCpu> run_venue(const std::vector<std::string>& sinks, pid_t server,
                                  std::string& error) {
  VenueBench venue(sinks.size(), {}, sinks);
  if (auto failed = venue.start()) {
    error = *failed;
    return std::nullopt;
  }
  for (int i = 0; i < kWarmUpChunks; ++i) venue.speak();
  const PlaybackList rings = venue.rings();
  // Every output's stream must be playing what its ring holds before the stretch begins.
  auto all_playing = [&] {
    return std::all_of(
        rings.begin(), rings.end(), [](const auto& ring) { return ring->read_samples() > 0; });
  };
  const auto deadline = std::chrono::steady_clock::now() + kFlowBound;
  while (rings.size() == sinks.size() && !all_playing() &&
         std::chrono::steady_clock::now() < deadline) {
    venue.speak();
  }
  if (rings.size() != sinks.size() || !all_playing()) {
    error = "the venue's streams did not play";
    return std::nullopt;
  }
  for (int i = settle_venue_chunks(); i > 0; --i) venue.speak();
  const int measured = measured_venue_chunks();
  std::vector<std::uint64_t> read_before;
  for (const auto& ring : rings) read_before.push_back(ring->read_samples());
  const auto threads_before = cpu_by_thread_name();
  const CpuStretch stretch(server);
  const auto wall_start = std::chrono::steady_clock::now();
  for (int i = 0; i < measured; ++i) venue.speak();
  VenueCpu out;
  out.share = stretch.end();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  for (const auto& [name, seconds] : cpu_by_thread_name()) {
    const auto before = threads_before.find(name);
    const double spent = seconds - (before == threads_before.end() ? 0.0 : before->second);
    out.thread_pct[name] = 100.0 * spent / wall;
  }
  double played = 0.0;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    played += static_cast<double>(rings[i]->read_samples() - read_before[i]);
  }
  const double input = static_cast<double>(measured) * kSpeakerRate *
                       std::chrono::duration<double>(kChunk).count() *
                       static_cast<double>(rings.size());
  out.played_pct = 100.0 * played / input;
  out.resident_mib = resident_mib();
  return out;
}

void BM_VenueOutputsCpu(benchmark::State& state) {
  const auto outputs = static_cast<std::size_t>(state.range(0));
  auto server = velsor::testing::PulseServer::start();
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::vector<std::string> sinks;
  for (std::size_t i = 0; i < outputs; ++i) {
    sinks.push_back("venue_out_" + std::to_string(i));
    if (!(*server)->add_null_sink(sinks.back(),
                                  sinks.back(),
                                  kSpeakerRate,
                                  2,
                                  velsor::testing::PulseServer::KeepAlive::none)) {
      state.SkipWithError("the audio server did not make a sink");
      return;
    }
  }
  const pid_t server_pid = (*server)->pid();
  for (auto _ : state) {
    std::vector<double> idle_server, bare_cpu, bare_server, venue_cpu, venue_server, played, rss;
    std::map<std::string, std::vector<double>> threads;
    for (int round = 0; round < kCpuRounds; ++round) {
      {
        const CpuStretch idle(server_pid);
        std::this_thread::sleep_for(kIdleServerStretch);
        idle_server.push_back(idle.end().server_pct);
      }
      const auto bare = run_bare(sinks, server_pid);
      if (!bare) {
        state.SkipWithError("the stream library's streams did not play");
        return;
      }
      bare_cpu.push_back(bare->process_pct);
      bare_server.push_back(bare->server_pct);
      std::string error;
      const auto venue = run_venue(sinks, server_pid, error);
      if (!venue) {
        state.SkipWithError(error.c_str());
        return;
      }
      venue_cpu.push_back(venue->share.process_pct);
      venue_server.push_back(venue->share.server_pct);
      played.push_back(venue->played_pct);
      rss.push_back(venue->resident_mib);
      for (const auto& [name, pct] : venue->thread_pct) threads[name].push_back(pct);
    }
    // The rounds' range of each figure besides its median.
    const auto spread = [&state](const std::string& name, std::vector<double> values) {
      state.counters[name] = median(values);
      if (values.empty()) return;
      state.counters[name + "_min"] = *std::min_element(values.begin(), values.end());
      state.counters[name + "_max"] = *std::max_element(values.begin(), values.end());
    };
    spread("idle_server_pct", idle_server);
    spread("bare_cpu_pct", bare_cpu);
    spread("bare_server_pct", bare_server);
    spread("venue_cpu_pct", venue_cpu);
    spread("venue_server_pct", venue_server);
    spread("played_pct", played);
    spread("venue_rss_mib", rss);
    for (auto& [name, values] : threads) {
      values.resize(kCpuRounds, 0.0);  // a thread absent from a round spent nothing there
      state.counters["venue:" + name + "_pct"] = median(values);
    }
  }
}
BENCHMARK(BM_VenueOutputsCpu)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One marker chunk in this many: not a multiple of the five chunks of a provider packet.
constexpr int kMarkerEvery = 26;

void BM_VenueWorstOutputLatency(benchmark::State& state) {
  std::vector<std::shared_ptr<MarkerProbe>> probes;
  for (std::size_t i = 0; i < kOutputs; ++i) probes.push_back(std::make_shared<MarkerProbe>());
  VenueBench venue(kOutputs, probes);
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

// The run in simulated time: a provider packet every 100 ms, a stream callback every 10 ms.
constexpr auto kFirstMinute = 60s;
constexpr auto kHour = 3600s;
constexpr auto kCallback = 10ms;
constexpr int kCallbacksPerPacket = 10;
constexpr int kCallbacksPerCaption = 100;
constexpr std::size_t kCallbackFrames = kSpeakerRate / 100;
// Speech of four seconds, then a pause of one, in packets.
constexpr int kSpokenPackets = 40;
constexpr int kPhrasePackets = 50;
// How long the run goes on once every output keeps its most captions.
constexpr auto kPastTheLimit = 600s;

// What this process holds at one moment of the simulated run.
struct MemoryAt {
  double rss_mib = 0.0;
  double heap_mib = 0.0;
  std::size_t rows_kept = 0;
};

// The complete rows are rebuilt at most once a second of real time, which a simulated run
// outpaces: they are published first, as a second of the venue would have.
MemoryAt memory_now(const VenueContext& context,
                    std::vector<std::unique_ptr<TranscriptCollector>>& transcripts) {
  for (auto& transcript : transcripts) transcript->finish();
  MemoryAt at{resident_mib(), heap_in_use_mib(), 0};
  for (const auto& output : context.status->snapshot().output_transcripts)
    at.rows_kept += output.all->size();
  return at;
}

void BM_VenueMemoryOverAnHour(benchmark::State& state) {
  const auto tick_of = [](std::chrono::seconds at) { return static_cast<int>(at / kCallback); };
  // Every output's list is full once the tick of its kTranscriptEntryLimit-th caption has run.
  const int limit_tick = static_cast<int>(kTranscriptEntryLimit - 1) * kCallbacksPerCaption + 1;
  const int ticks = limit_tick + tick_of(kPastTheLimit);
  const std::size_t packet_samples = kCallbackFrames * kCallbacksPerPacket;
  std::vector<float> speech(packet_samples);
  for (std::size_t i = 0; i < speech.size(); ++i) {
    speech[i] = kSpeech * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 *
                                                      static_cast<double>(i) / kSpeakerRate));
  }
  const std::vector<float> pause(packet_samples, 0.0F);
  std::vector<float> out(kCallbackFrames * 2);
  for (auto _ : state) {
    const double before = resident_mib();
    const VenueContext context = VenueContext::create({});
    const std::uint64_t generation = context.status->begin_start();
    PlaybackList rings{context.main_playback};
    for (std::size_t i = 1; i < kOutputs; ++i) rings.push_back(make_output_playback({}));
    (void)context.publish_outputs(generation, rings);
    std::vector<std::unique_ptr<TranscriptCollector>> transcripts;
    for (std::size_t i = 0; i < kOutputs; ++i) {
      rings[i]->set_format(kSpeakerRate, 2);
      transcripts.push_back(std::make_unique<TranscriptCollector>(
          std::make_unique<PlainRows>(),
          TranscriptSlot{context.status, generation, i, kOutputs, "zh"}));
    }
    MemoryAt after_minute;
    MemoryAt after_hour;
    MemoryAt at_limit;
    std::uint64_t dropped = 0;
    for (int tick = 0; tick < ticks; ++tick) {
      if (tick % kCallbacksPerPacket == 0) {
        const int packet = tick / kCallbacksPerPacket;
        const auto& samples = packet % kPhrasePackets < kSpokenPackets ? speech : pause;
        for (auto& ring : rings) dropped += ring->push_current(samples);
      }
      if (tick % kCallbacksPerCaption == 0) {
        for (auto& transcript : transcripts) {
          transcript->take(engine::CaptionEntry{Direction::Speak,
                                                "translated sentence " + std::to_string(tick),
                                                true,
                                                provider_wire::CaptionKind::completed});
        }
      }
      for (auto& ring : rings) benchmark::DoNotOptimize(ring->read(out.data(), out.size(), 2));
      if (tick + 1 == tick_of(kFirstMinute)) after_minute = memory_now(context, transcripts);
      if (tick + 1 == tick_of(kHour)) after_hour = memory_now(context, transcripts);
      if (tick + 1 == limit_tick) at_limit = memory_now(context, transcripts);
    }
    const MemoryAt at_end = memory_now(context, transcripts);
    std::uint64_t rings_resident = 0;
    for (auto& ring : rings) rings_resident += ring->resident_ring_bytes();
    state.counters["rss_before_mib"] = before;
    state.counters["rss_after_minute_mib"] = after_minute.rss_mib;
    state.counters["rss_after_hour_mib"] = after_hour.rss_mib;
    state.counters["rss_at_limit_mib"] = at_limit.rss_mib;
    state.counters["rss_at_end_mib"] = at_end.rss_mib;
    // What the heap holds: the captions every output keeps, as its caption list's entries and as
    // the complete rows its transcript last published, grow up to kTranscriptEntryLimit.
    state.counters["heap_after_minute_mib"] = after_minute.heap_mib;
    state.counters["heap_after_hour_mib"] = after_hour.heap_mib;
    state.counters["heap_at_limit_mib"] = at_limit.heap_mib;
    state.counters["heap_at_end_mib"] = at_end.heap_mib;
    state.counters["heap_past_limit_mib"] = at_end.heap_mib - at_limit.heap_mib;
    state.counters["rows_after_hour"] = static_cast<double>(after_hour.rows_kept);
    state.counters["rows_at_limit"] = static_cast<double>(at_limit.rows_kept);
    state.counters["rows_at_end"] = static_cast<double>(at_end.rows_kept);
    state.counters["heap_bytes_per_row"] = (after_hour.heap_mib - after_minute.heap_mib) *
                                           (1 << 20) /
                                           static_cast<double>(std::max<std::size_t>(
                                               1, after_hour.rows_kept - after_minute.rows_kept));
    state.counters["rings_resident_mib"] = static_cast<double>(rings_resident) / (1 << 20);
    state.counters["rings_full_size_mib"] =
        static_cast<double>(kOutputs * kVenuePlaybackSamples * sizeof(float)) / (1 << 20);
    state.counters["samples_not_queued"] = static_cast<double>(dropped);
  }
}
BENCHMARK(BM_VenueMemoryOverAnHour)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velsor::venue
