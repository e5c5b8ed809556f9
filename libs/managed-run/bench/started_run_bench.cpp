// The same three figures on a run that the run start brought up the ordinary way: creation,
// control channel, lease, meeting channel, joins, priming and readiness, against the local node
// peer over TLS and the stand-in RTC media library loaded as the program loads its library.
// - a captured 10 ms block from the direction handle to the library's send (the input frame the
//   service receives);
// - a block the library received to its samples in the direction's playback ring;
// - the CPU of the runtime thread that runs the run's tasks (running task, control session and
//   meeting task) while both directions carry audio in real time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "bench_figures.hpp"
#include "run_node_script.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/url.hpp"
#include "velsor/managed-run/input_queue.hpp"
#include "velsor/managed-run/run_start.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/rtc_stand_in.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::managed_run {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::RunNodeScript;

constexpr const char* kStandInAppId = "0123456789abcdef0123456789abcdef";
// The node renews the lease this often; a grant lasts 6 s.
constexpr auto kLeaseRenewal = 2s;
// A direction's output never holds more than this many device reads of 10 ms.
constexpr int kMostReads = 100;

const peers::TestPki& started_run_pki() {
  static const auto made = peers::make_test_pki({"localhost"}, {"127.0.0.1"});
  return *made;
}

// A run of both directions started through start_rtc_run, with the node and the library.
class StartedRun {
 public:
  StartedRun()
      : node_(started_run_pki().server_cert, started_run_pki().server_key,
              [this](const peers::HttpExchange& e) {
                return script_.answer(e).value_or(peers::HttpAnswer::json(404, "{}"));
              }),
        lib_(VELSOR_RTC_STAND_IN_PATH) {}

  ~StartedRun() {
    for (auto& handle : handles) handle.reset();
    meeting_.reset();
    runtime.reset();
  }

  // Empty once both directions run, else why not.
  std::string start() {
    auto runtime_started = async::Runtime::start("started-run-bench", 1);
    if (!runtime_started) return runtime_started.error();
    runtime.emplace(std::move(*runtime_started));
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = started_run_pki().ca_cert;
    auto client = account::http_client_for_tests({}, std::move(seams));
    if (!client) return "no HTTP client";
    account_.emplace(*url::parse("https://api.velsor.app"), *client, nullptr);
    {
      auto s = account_->state()->lock();
      s->store_load_pending = false;
      s->profile = api::Profile{};
      s->profile->user.id = "u1";
      s->profile->billing_unit = "per_minute";
      s->profile->wallet.currency = "CNY";
      api::Price price;
      price.currency = "CNY";
      price.version = "price-7";
      price.micro_per_minute_per_stream = 1000;
      s->profile->model_prices["doubao"] = price;
      s->generation = 1;
      s->access_token = "token-u1";
      s->access_expires_at = account_->now() + 1h;
    }
    const auto sdk = lib_.folder() / "rtc-sdk.so";
    std::ofstream(sdk) << "sdk";
    auto owner = rtc::RtcOwner::start(lib_.path(), sdk, kStandInAppId);
    if (!owner) return owner.error().text();

    auto setup = std::make_shared<RunStartSetup>();
    const std::string origin = node_.origin();
    setup->choose_node = [origin](std::shared_ptr<const std::atomic<bool>>) {
      return local_node(origin);
    };
    setup->installation_app_id = kStandInAppId;
    setup->connect.root_bundle = started_run_pki().ca_cert;
    setup->query_client =
        [client = *client]() -> account::AccountResult<std::shared_ptr<account::HttpClient>> {
      return client;
    };
    setup->rtc = rtc_run_ports(*owner, [this](std::uint8_t d) {
      auto playback = audio::Playback::create(48000, 0, 0);
      playback->set_format(48000, 2);
      outputs[d] = playback;
      return rtc::RtcResult<std::shared_ptr<audio::Playback>>(playback);
    });
    setup->executor = runtime->executor();
    auto run = make_managed_run(setup, *account_, *account_->current_account_scope());

    RtcMeetingSetup meeting_setup(*account_);
    meeting_setup.provider = provider_wire::ProviderKind::DoubaoAst;
    meeting_setup.rtc_owner = [owner = *owner]() -> rtc::RtcResult<std::shared_ptr<rtc::RtcOwner>> {
      return owner;
    };
    meeting_setup.hooks = managed_run_hooks(run);
    auto meeting =
        create_rtc_meeting(std::move(meeting_setup),
                           {{"en", "zh", 0, 0, kSpeak}, {"zh", std::string("en"), 0, 0, kListen}});
    if (!meeting) return meeting.error().to_string();
    meeting_ = *meeting;

    std::vector<std::future<Result<void, providers::EngineError>>> outcomes;
    for (const auto& scope : meeting_->scopes) {
      handles[scope.direction] = std::make_shared<RtcDirectionHandle>(meeting_, scope.direction);
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(256);
      engine[scope.direction].emplace(std::move(rx));
      auto promise = std::make_shared<std::promise<Result<void, providers::EngineError>>>();
      outcomes.push_back(promise->get_future());
      (void)runtime->spawn(connect_direction(
          handles[scope.direction],
          {scope.first_text, scope.second_text, scope.first_byte, scope.second_byte},
          std::move(tx),
          promise));
    }
    if (auto granted = script_.grant_lease(node_); granted.starts_with("<")) return granted;
    renewed_at_ = SteadyClock::now();
    if (auto failed = script_.activate_meeting(node_); !failed.empty()) return failed;
    for (auto& outcome : outcomes) {
      if (outcome.wait_for(20s) != std::future_status::ready) return "no start outcome";
      if (auto got = outcome.get(); !got) return got.error().to_string();
    }
    return {};
  }

  // Keeps the lease alive the way the node does.
  void keep_lease() {
    if (SteadyClock::now() - renewed_at_ < kLeaseRenewal) return;
    (void)script_.renew_lease(node_, ++challenge_);
    renewed_at_ = SteadyClock::now();
  }

  // Drops what the direction's engine was told (captions, status), as the engine loop would.
  void drain_engine(std::uint32_t d) {
    while (engine[d]->try_recv()) {}
  }

  // Plays what the direction's output holds, as the output device would (10 ms at a time).
  void play_out(std::uint32_t d) {
    std::array<float, 960> out{};
    for (int reads = 0; reads < kMostReads && outputs[d]->queued_ms().value_or(0) > 0; ++reads) {
      (void)outputs[d]->read(out.data(), out.size(), 2);
    }
  }

  // One 10 ms block the library hands the direction's slot at its next poll.
  void receive_block(std::uint32_t d) {
    rtc::RtcAudioBlock block{};
    block.sample_rate = rtc::kRtcBlockRate;
    block.channels = 1;
    block.frames = rtc::kRtcBlockFrames;
    std::fill_n(block.samples, rtc::kRtcBlockFrames, std::int16_t{900});
    lib_.queue_block(d + 1, block);  // a slot's received stream is its number plus one
  }

  std::uint64_t library_sends() const { return lib_.count("send"); }

  static providers::AudioChunk block() {
    static const providers::PcmChunk pcm =
        std::make_shared<const std::vector<std::uint8_t>>(320, 0x11);
    return providers::AudioChunk{pcm, kInputRate, 1};
  }

  std::array<std::shared_ptr<RtcDirectionHandle>, 2> handles;
  std::array<std::shared_ptr<audio::Playback>, 2> outputs;
  std::array<std::optional<async::chan::Receiver<providers::ProviderEvent>>, 2> engine;
  std::optional<async::Runtime> runtime;

 private:
  static async::Task<Result<url::Url, providers::EngineError>> local_node(std::string origin) {
    co_return *url::parse(origin);
  }
  static async::Task<void> connect_direction(
      std::shared_ptr<RtcDirectionHandle> handle, DirectionStartRequest request,
      providers::EventSender events,
      std::shared_ptr<std::promise<Result<void, providers::EngineError>>> out) {
    auto connecting = handle->connect(std::move(request), std::move(events));
    out->set_value(co_await std::move(connecting));
  }

  RunNodeScript script_;
  peers::NodePeer node_;
  peers::RtcStandIn lib_;
  std::optional<account::AccountService> account_;
  std::shared_ptr<RtcMeeting> meeting_;
  std::uint64_t challenge_ = 1;
  SteadyClock::time_point renewed_at_;
};

bool wait_briefly(const std::function<bool()>& done) {
  const auto give_up = SteadyClock::now() + 1s;
  while (!done()) {
    if (SteadyClock::now() >= give_up) return false;
  }
  return true;
}

// A captured block from the direction handle to the library's send on the RTC owner thread.
void BM_StartedRunCapturedBlockToLibrarySend(benchmark::State& state) {
  StartedRun run;
  if (auto failed = run.start(); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  bench::Latencies latencies;
  for (auto _ : state) {
    run.keep_lease();
    const auto before = run.library_sends();
    const auto t0 = SteadyClock::now();
    if (auto pushed = run.handles[kSpeak]->push_audio(StartedRun::block()); !pushed) {
      state.SkipWithError(pushed.error().to_string().c_str());
      break;
    }
    if (!wait_briefly([&] { return run.library_sends() != before; })) {
      state.SkipWithError("the block never reached the library");
      break;
    }
    const auto ns = SteadyClock::now() - t0;
    latencies.add(ns);
    state.SetIterationTime(std::chrono::duration<double>(ns).count());
    // The next block comes one packet later, as capture delivers them.
    state.PauseTiming();
    std::this_thread::sleep_for(10ms);
    state.ResumeTiming();
  }
  latencies.report(state);
}
BENCHMARK(BM_StartedRunCapturedBlockToLibrarySend)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

// A block the library received to its samples in the direction's playback ring: the owner's
// 10 ms pump and the running task's 5 ms pulse are part of it, as a block may arrive at any
// moment of either.
void BM_StartedRunReceivedBlockToPlaybackRing(benchmark::State& state) {
  StartedRun run;
  if (auto failed = run.start(); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  bench::Latencies latencies;
  std::minstd_rand random(7);
  for (auto _ : state) {
    run.keep_lease();
    state.PauseTiming();
    run.play_out(kListen);
    run.drain_engine(kListen);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 10000));
    state.ResumeTiming();
    const auto t0 = SteadyClock::now();
    run.receive_block(kListen);
    if (!wait_briefly([&] { return run.outputs[kListen]->queued_ms().value_or(0) > 0; })) {
      state.SkipWithError("the block never reached the playback ring");
      break;
    }
    const auto ns = SteadyClock::now() - t0;
    latencies.add(ns);
    state.SetIterationTime(std::chrono::duration<double>(ns).count());
  }
  latencies.report(state);
}
BENCHMARK(BM_StartedRunReceivedBlockToPlaybackRing)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

// Both directions in real time for five seconds: every 10 ms one captured block each way in and
// one received block each way out, played from the outputs as a device would.
void BM_StartedRunCpuBothDirections(benchmark::State& state) {
  constexpr auto kRun = 5s;
  for (auto _ : state) {
    StartedRun run;
    if (auto failed = run.start(); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    const auto sends_before = run.library_sends();
    const auto cpu_before = bench::runtime_thread_cpu(*run.runtime);
    const auto start = SteadyClock::now();
    auto next = start;
    while (SteadyClock::now() - start < kRun) {
      next += 10ms;
      std::this_thread::sleep_until(next);
      run.keep_lease();
      for (std::uint32_t d : {kSpeak, kListen}) {
        run.receive_block(d);
        (void)run.handles[d]->push_audio(StartedRun::block());
        run.play_out(d);
        run.drain_engine(d);
      }
    }
    const auto wall = SteadyClock::now() - start;
    const auto cpu = bench::runtime_thread_cpu(*run.runtime) - cpu_before;
    state.counters["cpu_percent_of_core"] = 100.0 * std::chrono::duration<double>(cpu).count() /
                                            std::chrono::duration<double>(wall).count();
    state.counters["frames_sent"] = static_cast<double>(run.library_sends() - sends_before);
  }
}
BENCHMARK(BM_StartedRunCpuBothDirections)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velsor::managed_run
