// What the running phase of a managed run adds to the audio's way, and what it costs:
// - a captured 10 ms block from the direction handle to the RTC owner's send;
// - a block the RTC owner received to its samples in the direction's playback ring;
// - a caption page from the meeting channel to the direction's engine loop;
// - the running task's CPU while both directions carry audio in real time.
// The RTC owner is a stand-in that answers at once, so the figures are the client's own share.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "bench_figures.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/core/url.hpp"
#include "velsor/managed-run/media_loop.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::managed_run {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const lease::Identity kLeaseIdentity{{"run-1", 3}, "rt-1", "client-1"};
const lease::Scope kLeaseScope{kLeaseIdentity, 5};

api::OpaqueId opaque(std::string text) {
  return *api::parse_opaque_session_media_id(std::move(text));
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
      .count();
}

// An owner that takes every frame and hands out received blocks as the benchmark makes them
// available, noting when each call happened.
class InstantOwner final : public MediaOwner {
 public:
  Result<bool> send(std::uint32_t, std::vector<std::int16_t> samples, std::uint32_t, std::uint64_t,
                    const rtc::LeaseView&) override {
    benchmark::DoNotOptimize(samples.data());
    last_send_ns.store(now_ns(), std::memory_order_release);
    sends.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  Result<std::optional<rtc::RtcAudioBlock>> take_received(std::uint32_t slot) override {
    auto& waiting = available[slot];
    if (waiting.load(std::memory_order_acquire) == 0) return std::optional<rtc::RtcAudioBlock>();
    waiting.fetch_sub(1, std::memory_order_acq_rel);
    return std::optional<rtc::RtcAudioBlock>(block);
  }
  Result<void> renew(std::uint32_t, const std::string&, const rtc::LeaseView&) override {
    return {};
  }

  InstantOwner() {
    block.sample_rate = rtc::kRtcBlockRate;
    block.channels = 1;
    block.frames = rtc::kRtcBlockFrames;
    std::fill(std::begin(block.samples), std::end(block.samples), std::int16_t{1000});
  }

  rtc::RtcAudioBlock block{};
  std::array<std::atomic<int>, 2> available{};
  std::atomic<std::int64_t> last_send_ns{0};
  std::atomic<std::uint64_t> sends{0};
};

// A running phase of both directions on a one-thread runtime, with a signed-in account, a
// granted lease (renewed as the benchmark goes on) and a direction handle per direction.
struct Harness {
  Harness()
      : account(*url::parse("https://api.velsor.app"), nullptr, nullptr),
        control(std::make_shared<providers::RtcControl>(
            kLeaseIdentity, false,
            providers::RtcControlLinks{
                [](providers::StopCommand&&) { return chan::SendStatus::sent; },
                [](std::uint8_t) {},
                [] {}})) {
    {
      auto s = account.state()->lock();
      s->store_load_pending = false;
      s->profile = api::Profile{};
      s->profile->user.id = "u1";
      s->generation = 1;
      s->access_token = "token-u1";
      s->access_expires_at = SteadyClock::now() + 1h;
    }
    grant();
    const auto scope = *account.current_account_scope();
    meeting = std::make_shared<RtcMeeting>(
        account,
        scope,
        std::vector<DirectionScope>{{"en", "zh", 3, 0, kSpeak}, {"zh", "en", 3, 0, kListen}},
        RtcMeetingHooks{},
        system_clock());
    meeting->connections->lock()->control = control;
    auto [input_tx, input_rx] = make_input_queue(2);
    publish_input_queue(*meeting, std::move(input_tx));
    auto [events_tx, events_rx] = async::chan::bounded<MeetingEvent>(kMeetingEventsCapacity);
    events.emplace(std::move(events_tx));

    MediaLoopInputs inputs(std::move(input_rx), std::move(events_rx), account, scope);
    auto cell = *control->lease_cell();
    auto lease = *lease::ClientLease::acquire(cell, SteadyClock::now());
    for (std::uint32_t d : {kSpeak, kListen}) {
      outputs[d] = audio::Playback::create(48000, 0, 0);
      outputs[d]->set_format(48000, 2);
      playbacks[d] = *rtc::RtcPlayback::create(lease);
      auto attachment = *rtc::RtcOutput::open(playbacks[d], outputs[d]);
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
      engine[d].emplace(std::move(rx));
      inputs.entries.push_back(RunningEntry{
          d,
          DirectionOutput{
              std::make_unique<rtc::RtcOutput>(
                  "run-1", 3, d == kSpeak ? Direction::Speak : Direction::Listen, playbacks[d]),
              attachment},
          std::move(tx)});
      handles[d] = std::make_unique<RtcDirectionHandle>(meeting, static_cast<std::uint8_t>(d));
    }
    inputs.targets = {"en", "zh"};
    inputs.session_deadline = SteadyClock::now() + 1h;
    inputs.stop = stop;
    inputs.connections = meeting->connections;
    inputs.token_slot = std::make_shared<Guarded<std::string>>();
    inputs.lease = cell;
    inputs.unavailable = meeting->unavailable;
    inputs.owner = owner;
    inputs.output_cursor = cursor;
    inputs.identity = api::Identity{{opaque("run-1"), 3}, opaque("rt-1"), opaque("client-1")};
    inputs.pages_enabled = true;
    inputs.first_failure = std::make_shared<SetOnceFailure>();
    loop.emplace(runtime.spawn(media_loop(std::move(inputs))));
  }

  ~Harness() {
    stop->store(true);
    (void)async::block_on(loop->join());
  }

  void grant() {
    const auto now = SteadyClock::now();
    auto state = control->state().lock();
    lease::ClientLease& l = **state;
    token = l.attach(now, 4)->token;
    (void)l.on_bound(
        now, token, lease::BoundFrame{1, kLeaseScope, lease::LeasePhase::active, 6000});
    renew_locked(l, now);
    auto id = l.observe(now);
    (void)l.activate(now, *id);
  }
  void renew_locked(lease::ClientLease& l, SteadyClock::time_point now) {
    ++challenge;
    (void)l.on_challenge(now, token, lease::ChallengeFrame{kLeaseScope, challenge});
    (void)l.on_renewed(now, token, lease::RenewedFrame{kLeaseScope, challenge, 6000});
    renewed_at = now;
  }
  // Keeps the lease alive the way the control channel would.
  void keep_lease() {
    const auto now = SteadyClock::now();
    if (now - renewed_at < 2s) return;
    auto state = control->state().lock();
    renew_locked(**state, now);
  }

  // One 10 ms block at 16 kHz.
  static providers::AudioChunk block() {
    static const providers::PcmChunk pcm =
        std::make_shared<const std::vector<std::uint8_t>>(320, 0x11);
    return providers::AudioChunk{pcm, kInputRate, 1};
  }

  // Plays what the direction's ring holds, as the output device would.
  void drain_ring(std::uint32_t d) {
    std::array<float, 960> out{};
    while (playbacks[d]->render(out.data(), out.size(), 2) > 0) out.fill(0.0f);
  }

  account::AccountService account;
  std::shared_ptr<providers::RtcControl> control;
  lease::AttachToken token;
  std::uint64_t challenge = 0;
  SteadyClock::time_point renewed_at;
  std::shared_ptr<RtcMeeting> meeting;
  std::shared_ptr<InstantOwner> owner = std::make_shared<InstantOwner>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> cursor =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<MeetingEventSender> events;
  std::array<std::shared_ptr<audio::Playback>, 2> outputs;
  std::array<std::shared_ptr<rtc::RtcPlayback>, 2> playbacks;
  std::array<std::optional<async::chan::Receiver<providers::ProviderEvent>>, 2> engine;
  std::array<std::unique_ptr<RtcDirectionHandle>, 2> handles;
  async::Runtime runtime = std::move(*async::Runtime::start("media-bench", 1));
  std::optional<async::JoinHandle<std::optional<providers::EngineError>>> loop;
};

void spin_until(const std::function<bool()>& done) {
  const auto give_up = SteadyClock::now() + 1s;
  while (!done() && SteadyClock::now() < give_up) {}
}

// A captured block from the direction handle to the RTC owner's send.
void BM_CapturedBlockToRtcInput(benchmark::State& state) {
  Harness h;
  bench::Latencies latencies;
  for (auto _ : state) {
    h.keep_lease();
    const auto before = h.owner->sends.load(std::memory_order_acquire);
    const std::int64_t t0 = now_ns();
    auto pushed = h.handles[kSpeak]->push_audio(Harness::block());
    if (!pushed) {
      state.SkipWithError(pushed.error().to_string().c_str());
      break;
    }
    spin_until([&] { return h.owner->sends.load(std::memory_order_acquire) != before; });
    const std::int64_t ns = h.owner->last_send_ns.load(std::memory_order_acquire) - t0;
    latencies.add(std::chrono::nanoseconds(ns));
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
  }
  latencies.report(state);
}
BENCHMARK(BM_CapturedBlockToRtcInput)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// A block the RTC owner has received to its samples in the direction's playback ring. The pulse
// of 5 ms is part of it: a block waits for the next pulse.
void BM_ReceivedBlockToPlaybackRing(benchmark::State& state) {
  Harness h;
  bench::Latencies latencies;
  std::minstd_rand random(7);
  for (auto _ : state) {
    h.keep_lease();
    // Blocks arrive at any moment of the pulse, not just after one.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    state.ResumeTiming();
    const auto before = h.playbacks[kListen]->stats()->enqueued_samples;
    const std::int64_t t0 = now_ns();
    h.owner->available[kListen].fetch_add(1, std::memory_order_acq_rel);
    spin_until([&] { return h.playbacks[kListen]->stats()->enqueued_samples != before; });
    const std::int64_t ns = now_ns() - t0;
    latencies.add(std::chrono::nanoseconds(ns));
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
    h.drain_ring(kListen);
  }
  latencies.report(state);
}
BENCHMARK(BM_ReceivedBlockToPlaybackRing)
    ->UseManualTime()
    ->Iterations(600)
    ->Unit(benchmark::kMicrosecond);

// A caption page from the meeting channel to the direction's engine loop.
void BM_OutputPageToCaption(benchmark::State& state) {
  Harness h;
  bench::Latencies latencies;
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    h.keep_lease();
    api::OutputCaption caption;
    caption.source_id = opaque("src");
    caption.segment_id = opaque("seg");
    caption.turn = 1;
    caption.side = api::CaptionSide::translation;
    caption.phase = api::CaptionPhase::delta;
    caption.text = "a caption of ordinary length for one short sentence";
    api::OutputEventPage page;
    page.identity = api::Identity{{opaque("run-1"), 3}, opaque("rt-1"), opaque("client-1")};
    page.after_sequence = sequence;
    page.through = ++sequence;
    page.events.push_back(
        api::OutputEvent{Direction::Listen, api::output_control::Caption{std::move(caption)}});
    const std::int64_t t0 = now_ns();
    (void)h.events->try_send(MeetingEvent(api::Server(api::server::OutputPage{std::move(page)})));
    std::optional<providers::ProviderEvent> got;
    spin_until([&] {
      auto e = h.engine[kListen]->try_recv();
      if (e) got.emplace(std::move(*e));
      return got.has_value();
    });
    const std::int64_t ns = now_ns() - t0;
    latencies.add(std::chrono::nanoseconds(ns));
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
  }
  latencies.report(state);
}
BENCHMARK(BM_OutputPageToCaption)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Both directions in real time for five seconds: every 10 ms one captured block each way in and
// one received block each way out, played from the rings as a device would. With argument 0 the
// run carries no audio: the cost of the pulse alone.
void BM_MediaLoopCpuBothDirections(benchmark::State& state) {
  const bool traffic = state.range(0) != 0;
  constexpr auto kRun = 5s;
  for (auto _ : state) {
    Harness h;
    const auto cpu_before = bench::runtime_thread_cpu(h.runtime);
    const auto start = SteadyClock::now();
    auto next = start;
    while (SteadyClock::now() - start < kRun) {
      next += 10ms;
      std::this_thread::sleep_until(next);
      h.keep_lease();
      for (std::uint32_t d : {kSpeak, kListen}) {
        if (!traffic) continue;
        (void)h.handles[d]->push_audio(Harness::block());
        h.owner->available[d].fetch_add(1, std::memory_order_acq_rel);
        h.drain_ring(d);
      }
    }
    const auto wall = SteadyClock::now() - start;
    const auto cpu = bench::runtime_thread_cpu(h.runtime) - cpu_before;
    state.counters["cpu_percent_of_core"] = 100.0 * std::chrono::duration<double>(cpu).count() /
                                            std::chrono::duration<double>(wall).count();
    state.counters["frames_sent"] = static_cast<double>(h.owner->sends.load());
  }
}
BENCHMARK(BM_MediaLoopCpuBothDirections)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The yardstick for the figure above: a plain thread that only wakes every 5 ms for five seconds.
// On a loaded virtual machine a timer wake-up alone costs tens of microseconds of CPU.
void BM_PlainThreadWakingEvery5ms(benchmark::State& state) {
  for (auto _ : state) {
    double percent = 0.0;
    std::thread sleeper([&] {
      timespec a{};
      timespec b{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
      auto next = SteadyClock::now();
      const auto end = next + 5s;
      while (next < end) {
        next += kMediaPulse;
        std::this_thread::sleep_until(next);
      }
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
      const double ns = static_cast<double>(b.tv_sec - a.tv_sec) * 1e9 +
                        static_cast<double>(b.tv_nsec - a.tv_nsec);
      percent = 100.0 * ns / 5e9;
    });
    sleeper.join();
    state.counters["cpu_percent_of_core"] = percent;
  }
}
BENCHMARK(BM_PlainThreadWakingEvery5ms)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velsor::managed_run
