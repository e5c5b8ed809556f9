// The time the client adds per direction against the local Doubao peer over wss on 127.0.0.1:
// - up: from the captured chunk that completes a packet, handed to the capture door, to that
//   packet received by the peer (drive loop, input stage, session writer, TLS and WebSocket
//   framing, loopback);
// - down: from the peer writing a translated-speech frame to its samples in the playback ring
//   (TLS and WebSocket reading, decoding, the drive loop, the playback feed and the worker's
//   conversion to the ring's 48 kHz stereo).
// Each figure is one packet's or one frame's way; waiting for a packet to fill (at most one
// packet duration by construction) comes on top of the up figure. The goal is a packet's
// duration plus 5 ms, so the up and down figures are each held against the 5 ms.
//
// The peer's instants are seen from the benchmark's thread when the peer records a client
// message (a condition variable wakes it), so the up figure includes that wake-up and the down
// figure starts at it.
//
// Each way runs on an engine of one thread, as the program runs its engine for a provider over
// a WebSocket ("/threads:1"), and of two, as it runs it beside the meeting's RTC transport
// ("/threads:2"): there a task's hand-over to the next (the connection's reader, the drive loop,
// the playback feed and its worker) may wake the other thread.
//
// Each figure is taken over 500 packets or frames, so that the 99th percentile is the fifth
// worst rather than the worst of a hundred. Its yardstick in the same run, BM_ThreadWakeUp, is
// the machine's own: the time a thread asleep for a packet's spacing takes to run after it is
// woken. Each way hands its packet or frame from thread to thread a few times, so its tail is
// a few of these wake-ups under the machine's load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "velsor/async/runtime.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/audio/worker.hpp"
#include "velsor/engine/drive.hpp"
#include "velsor/peers/doubao_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/providers/doubao_session.hpp"
#include "velsor/providers/session_pumps.hpp"

namespace velsor::engine {
namespace {

using Clock = std::chrono::steady_clock;
namespace dp = peers::doubao;

constexpr std::uint32_t kRate = 16000;  // the Doubao session's input and output rate
// A capture callback's worth: 10 ms; eight of them fill one 80 ms Doubao packet.
constexpr std::size_t kChunkSamples = kRate / 100;
constexpr int kChunksPerPacket = 8;
constexpr int kIterations = 500;
// Frames the peer sends in the downward benchmark (more than its iterations and warm-up).
// An iteration takes a frame again when the one it waited for came before its thread woke, as
// happens often on a loaded machine: the peer has two frames for every iteration.
constexpr int kReplyFrames = 2 * kIterations + 40;
// The ring holds every frame the peer sends (80 ms each) with room to spare: nothing reads it.
constexpr std::uint64_t kRingSamples = 48000 * 2 * 180;
// How long a wait for the peer or the ring may take before the benchmark gives up.
constexpr auto kGenerous = std::chrono::seconds(20);
// Lets the loop take up the chunks before the timed one, so that the timed chunk does not
// queue behind them: the real capture feeds a chunk every 10 ms.
constexpr auto kCaptureSpacing = std::chrono::milliseconds(10);
// The peer of the upward figure answers no speech, which a session takes for a lost provider
// after a quarter of a minute; the figure's 500 packets take longer than that.
const DriveTimings kUnansweredSpeechAllowed{.silent_notice = std::chrono::minutes(10),
                                            .silent_lost = std::chrono::minutes(10)};

const peers::TestPki& pki() {
  static const auto made = peers::make_test_pki({"localhost"}, {"127.0.0.1", "::ffff:127.0.0.1"});
  return *made;
}

std::string reply_frame_pcm() {
  // 80 ms of a 600 Hz tone, 16-bit little-endian.
  std::string out(kRate / 1000 * 80 * 2, '\0');
  for (std::size_t i = 0; i < out.size() / 2; ++i) {
    const auto v = static_cast<std::int16_t>(
        16000.0 * std::sin(2 * std::numbers::pi * 600.0 * double(i) / double(kRate)));
    out[2 * i] = static_cast<char>(static_cast<std::uint16_t>(v) & 0xff);
    out[2 * i + 1] = static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
  }
  return out;
}

// A loud packet: one the capture produced, not a keep-alive of silence.
bool carries_tone(const std::string& message) {
  const auto pcm = dp::task_audio(message);
  if (!pcm) return false;
  for (std::size_t i = 0; i + 1 < pcm->size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<std::uint8_t>((*pcm)[i]) | (static_cast<std::uint8_t>((*pcm)[i + 1]) << 8)));
    if (std::abs(static_cast<int>(v)) > 1000) return true;
  }
  return false;
}

// The median, the 99th percentile and the largest of the iterations' figures, in microseconds,
// as counters beside the mean that the benchmark reports.
void report_spread(benchmark::State& state, std::vector<double> seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  const auto at = [&](double q) {
    return seconds[std::min(seconds.size() - 1,
                            static_cast<std::size_t>(q * double(seconds.size())))] *
           1e6;
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = seconds.back() * 1e6;
}

// Waits until the ring's written count has stood still for a moment (a frame is written in a
// few pieces) and gives it.
std::uint64_t wait_until_quiet(const audio::Playback& ring) {
  constexpr auto kQuiet = std::chrono::milliseconds(2);
  const auto until = Clock::now() + kGenerous;
  auto last = ring.written();
  for (;;) {
    std::this_thread::sleep_for(kQuiet);
    const auto now_written = ring.written();
    if (now_written == last || Clock::now() > until) return now_written;
    last = now_written;
  }
}

struct Rig {
  std::unique_ptr<peers::WsPeer> peer;
  std::optional<async::Runtime> runtime;
  std::shared_ptr<CaptureSender> door;
  std::shared_ptr<audio::Playback> ring = audio::Playback::create(kRingSamples, 0, 0);
  async::watch::Sender<bool> stop = async::watch::channel(false).first;
  std::optional<async::JoinHandle<DriveResult>> session;
  std::optional<async::chan::Receiver<CaptionEntry>> captions;
  double phase = 0;

  Rig(std::vector<peers::PeerAction> script, std::size_t threads) {
    peers::WsPeerOptions options;
    options.tls = std::make_pair(pki().server_cert, pki().server_key);
    options.script = std::move(script);
    peer = std::make_unique<peers::WsPeer>(std::move(options));
    runtime.emplace(std::move(*async::Runtime::start("velsor-bench-engine", threads)));

    // The output device's side of the ring: its format, without a device reading it (the ring
    // holds a minute, more than the benchmark writes).
    ring->set_format(48000, 2);
    auto gate = std::make_shared<std::atomic<std::uint64_t>>(1);
    auto playback = audio::spawn_playback_feed(runtime->executor(), ring, gate, 1, std::nullopt);

    auto provider = std::make_unique<providers::DoubaoProvider>(
        std::string("doubao-bench"),
        "wss://127.0.0.1:" + std::to_string(peer->port()) + "/api/v4/ast/v2/translate");
    providers::SessionEnvironment environment;
    environment.context.root_bundle = pki().ca_cert;
    provider->set_environment(std::move(environment));

    auto [d, capture] = CaptureSender::create(64);
    door = d;
    auto [caption_tx, caption_rx] = async::chan::bounded<CaptionEntry>(16);
    captions.emplace(std::move(caption_rx));
    auto [etx, erx] = async::chan::bounded<providers::ProviderEvent>(1);
    DriveInputs in{SessionState(Direction::Speak, provider_wire::ProviderKind::DoubaoAst, true),
                   providers::SessionRequest{"en", "zh", false},
                   std::move(capture),
                   std::move(erx),
                   stop.subscribe(),
                   std::move(provider),
                   std::move(playback),
                   std::move(caption_tx),
                   kUnansweredSpeechAllowed};
    session.emplace(runtime->spawn(run_output_session(std::move(in))));
  }
  ~Rig() {
    stop.send(true);
    (void)async::block_on(session->join());
    runtime.reset();
    peer.reset();
  }

  // One 10 ms chunk of a continuous 440 Hz tone, as the capture door takes it.
  void capture_chunk() {
    CaptureChunk chunk;
    chunk.samples.resize(kChunkSamples);
    for (auto& s : chunk.samples) {
      s = static_cast<float>(0.5 * std::sin(phase));
      phase += 2 * std::numbers::pi * 440.0 / kRate;
    }
    chunk.sample_rate = kRate;
    (void)door->try_send(std::move(chunk), Clock::now(), std::nullopt);
  }
};

void BM_CapturedChunkToPacketAtThePeer(benchmark::State& state) {
  Rig rig({peers::PeerAction::expect(), dp::send_event(dp::kSessionStarted)},
          static_cast<std::size_t>(state.range(0)));
  if (!rig.peer->wait_for_messages(1, kGenerous)) {
    state.SkipWithError("the session did not start");
    return;
  }
  std::vector<double> figures;
  for (auto _ : state) {
    for (int i = 0; i + 1 < kChunksPerPacket; ++i) {
      rig.capture_chunk();
      std::this_thread::sleep_for(kCaptureSpacing);
    }
    std::size_t seen = rig.peer->messages().size();
    const auto start = Clock::now();
    rig.capture_chunk();
    std::optional<Clock::time_point> arrived;
    while (!arrived) {
      if (!rig.peer->wait_for_messages(seen + 1, kGenerous)) break;
      const auto now = Clock::now();
      const auto messages = rig.peer->messages();
      for (; seen < messages.size(); ++seen) {
        if (carries_tone(messages[seen])) arrived = now;
      }
    }
    if (!arrived) {
      state.SkipWithError("the packet did not reach the peer");
      return;
    }
    figures.push_back(std::chrono::duration<double>(*arrived - start).count());
    state.SetIterationTime(figures.back());
  }
  report_spread(state, std::move(figures));
}
BENCHMARK(BM_CapturedChunkToPacketAtThePeer)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

void BM_PeerFrameToPlaybackRing(benchmark::State& state) {
  // The peer answers each client message (the session's keep-alive packets every 80 ms) with one
  // frame of translated speech.
  std::vector<peers::PeerAction> script{peers::PeerAction::expect(),
                                        dp::send_event(dp::kSessionStarted)};
  const std::string frame = dp::tts_audio(reply_frame_pcm());
  for (int i = 0; i < kReplyFrames; ++i) {
    script.push_back(peers::PeerAction::expect());
    script.push_back(peers::PeerAction::binary(frame));
  }
  Rig rig(std::move(script), static_cast<std::size_t>(state.range(0)));
  // The session has started once the peer has its first audio message (after StartSession).
  if (!rig.peer->wait_for_messages(2, kGenerous)) {
    state.SkipWithError("the session did not start");
    return;
  }
  std::vector<double> figures;
  for (auto _ : state) {
    std::optional<double> figure;
    while (!figure) {
      // The ring is quiet: the frames answered so far are all written.
      const auto settled = wait_until_quiet(*rig.ring);
      const std::size_t seen = rig.peer->messages().size();
      // The peer writes the next frame as soon as it has recorded the next message.
      if (!rig.peer->wait_for_messages(seen + 1, kGenerous)) {
        state.SkipWithError("the peer got no message");
        return;
      }
      const auto start = Clock::now();
      // A frame that reached the ring before this thread woke up belongs to an earlier
      // message: the measurement would start late, so it is taken again.
      if (rig.ring->written() != settled) continue;
      const auto until = start + kGenerous;
      while (rig.ring->written() == settled && Clock::now() < until) std::this_thread::yield();
      const auto end = Clock::now();
      if (rig.ring->written() == settled) {
        state.SkipWithError("the frame did not reach the ring");
        return;
      }
      figure = std::chrono::duration<double>(end - start).count();
    }
    figures.push_back(*figure);
    state.SetIterationTime(*figure);
  }
  report_spread(state, std::move(figures));
}
BENCHMARK(BM_PeerFrameToPlaybackRing)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

// The yardstick: a thread waits on a condition variable, as the engine's threads and the
// peer's wait for their next message, and is woken after kCaptureSpacing of sleep; the figure
// is the time from the notification to the woken thread running.
void BM_ThreadWakeUp(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable woken;
  std::optional<Clock::time_point> notified;
  std::optional<Clock::time_point> ran;
  bool done = false;
  std::thread sleeper([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      woken.wait(lock, [&] { return done || (notified && !ran); });
      if (done) return;
      ran = Clock::now();
      woken.notify_all();
    }
  });
  std::vector<double> figures;
  for (auto _ : state) {
    std::this_thread::sleep_for(kCaptureSpacing);
    std::unique_lock lock(mutex);
    ran.reset();
    notified = Clock::now();
    woken.notify_all();
    if (!woken.wait_for(lock, kGenerous, [&] { return ran.has_value(); })) {
      state.SkipWithError("the thread did not wake");
      break;
    }
    figures.push_back(std::chrono::duration<double>(*ran - *notified).count());
    notified.reset();
    state.SetIterationTime(figures.back());
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  woken.notify_all();
  sleeper.join();
  report_spread(state, std::move(figures));
}
BENCHMARK(BM_ThreadWakeUp)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velsor::engine
