// The run start end to end: a local node (creation, control and meeting sockets, stop) and the
// stand-in RTC media library, driven through a direction handle as the engine drives it.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <future>
#include <regex>

#include "../../rtc-desktop/tests/stand_in_fixture.hpp"
#include "node_fixture.hpp"
#include "run_node_script.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/audio/monitor.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/core/log.hpp"
#include "velsor/managed-run/input_queue.hpp"
#include "velsor/managed-run/run_start.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::managed_run::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kStartBound{20};
// The bound of a wait that runs out on the run's clock: well under the start's own limits, so
// that a wait measured on the real clock instead fails the test.
constexpr std::chrono::seconds kClockBound{4};
constexpr std::string_view kRunId = kScriptRunId;

// 10 ms of 16 kHz mono PCM.
providers::AudioChunk input_block() {
  auto pcm = std::make_shared<std::vector<std::uint8_t>>(kInputBlockBytes, 1);
  return providers::AudioChunk{pcm, kInputRate, 1};
}

api::Profile priced_profile() {
  api::Profile profile;
  profile.user.id = "u1";
  profile.billing_unit = "per_minute";
  profile.wallet.currency = "CNY";
  api::Price price;
  price.currency = "CNY";
  price.version = "price-7";
  price.micro_per_minute_per_stream = 1000;
  profile.model_prices["doubao"] = price;
  return profile;
}

class RunStartTest : public NodeTest {
 protected:
  RunStartTest() {
    auto runtime = async::Runtime::start("run-start-test", 2);
    EXPECT_TRUE(runtime) << runtime.error();
    runtime_.emplace(std::move(*runtime));
    account_.emplace(*url::parse("https://api.velsor.app"), client(), nullptr);
    {
      auto s = account_->state()->lock();
      s->store_load_pending = false;
      s->profile = priced_profile();
      s->generation = 1;
      s->access_token = "token-u1";
      s->access_expires_at = account_->now() + 1h;
    }
    route([this](const peers::HttpExchange& e) { return answer(e); });
  }
  ~RunStartTest() override {
    handles_.clear();
    meeting_.reset();
    runtime_.reset();
  }

  peers::HttpAnswer answer(const peers::HttpExchange& e) {
    return script_.answer(e).value_or(peers::HttpAnswer::json(404, "{}"));
  }

  // The node's side of the `n`-th control connection until the lease is granted at `epoch`;
  // the attach frame it read.
  std::optional<std::string> grant_lease(std::size_t n = 1, std::uint64_t epoch = 1) {
    auto attach = script_.grant_lease(node_, n, epoch);
    EXPECT_FALSE(attach.starts_with("<")) << attach;
    if (attach.starts_with("<")) return std::nullopt;
    return attach;
  }

  // The node confirms the capability `header` in its upgrade replies on `path`.
  void confirm_on(std::string path, std::string header) {
    on_upgrade([path = std::move(path), header = std::move(header)](const peers::HttpExchange& e) {
      auto answer = peers::UpgradeAnswer::accept();
      if (e.path() == path) answer.headers.emplace_back(header, "1");
      return answer;
    });
  }

  // The node's side of the meeting channel until the run is active.
  void activate_meeting() {
    const auto failed = script_.activate_meeting(node_);
    ASSERT_TRUE(failed.empty()) << failed;
  }

  // The run's timing: the test's own clock, moved only by the test and by the run's pauses,
  // which return at once.
  RunTiming test_timing() const {
    RunTiming t;
    t.clock = clock_;
    t.pause_until = [clock = clock_](Instant at) -> async::Task<void> {
      if (at > clock->now()) clock->advance(at - clock->now());
      co_return;
    };
    return t;
  }

  std::shared_ptr<RtcMeeting> make_meeting(std::vector<Direction> directions) {
    script_.directions = directions;
    auto setup = std::make_shared<RunStartSetup>();
    setup->timing = test_timing();
    setup->choose_node = [this](std::shared_ptr<const std::atomic<bool>>)
        -> async::Task<Result<url::Url, providers::EngineError>> {
      co_return *url::parse(node_.origin());
    };
    setup->installation_app_id = velsor::rtc::testing::kAppId;
    setup->connect.root_bundle = node_pki().ca_cert;
    setup->query_client = [this]() -> account::AccountResult<std::shared_ptr<account::HttpClient>> {
      return client();
    };
    // The owner's thread keeps the real time; it checks the run's lease on the run's clock.
    owner_ = stand_in_.started();
    setup->rtc = rtc_run_ports(
        owner_,
        [this](std::uint8_t d) {
          auto playback = audio::Playback::create(48000, 0, 0);
          playback->set_format(48000, 2);
          outputs_[d] = playback;
          return velsor::rtc::RtcResult<std::shared_ptr<audio::Playback>>(playback);
        },
        clock_);
    setup->rtc.speak_monitor = speak_monitor_port(monitor_);
    setup->executor = runtime_->executor();
    setup->pending_stops = &pending_;
    run_ = make_managed_run(setup, *account_, *account_->current_account_scope());

    RtcMeetingSetup meeting_setup(*account_);
    meeting_setup.provider = provider_wire::ProviderKind::DoubaoAst;
    meeting_setup.rtc_owner =
        [this]() -> velsor::rtc::RtcResult<std::shared_ptr<velsor::rtc::RtcOwner>> {
      return owner_;
    };
    meeting_setup.hooks = managed_run_hooks(run_, [this] { ++live_released_; });
    meeting_setup.clock = clock_.get();
    std::vector<DirectionScope> scopes;
    for (auto d : directions) {
      scopes.push_back({d == Direction::Speak ? "en" : "zh",
                        std::string(d == Direction::Speak ? "zh" : "en"),
                        0,
                        0,
                        static_cast<std::uint8_t>(index_of(d))});
    }
    auto meeting = create_rtc_meeting(std::move(meeting_setup), scopes);
    EXPECT_TRUE(meeting) << (meeting ? std::string() : meeting.error().to_string());
    meeting_ = *meeting;
    trail_ = account::client_events::begin_attempt(
        *account_, *account_->current_account_scope(), "meeting", std::chrono::steady_clock::now());
    *meeting_->client_events.lock() = trail_;
    return meeting_;
  }

  // Connects every direction (or only the first `count`) on the runtime; the futures give each
  // connect's outcome.
  std::vector<std::future<Result<void, providers::EngineError>>> connect_all(
      std::size_t count = 2) {
    std::vector<std::future<Result<void, providers::EngineError>>> outcomes;
    for (const auto& scope : meeting_->scopes) {
      if (outcomes.size() == count) break;
      handles_.push_back(std::make_shared<RtcDirectionHandle>(
          meeting_, scope.direction, [this, d = scope.direction] { ++holds_back_[d]; }));
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
      engine_events_.push_back(std::move(rx));
      auto promise = std::make_shared<std::promise<Result<void, providers::EngineError>>>();
      outcomes.push_back(promise->get_future());
      (void)runtime_->spawn(
          [](std::shared_ptr<RtcDirectionHandle> handle,
             DirectionStartRequest request,
             providers::EventSender events,
             std::shared_ptr<std::promise<Result<void, providers::EngineError>>>
                 out) -> async::Task<void> {
            auto connecting = handle->connect(std::move(request), std::move(events));
            out->set_value(co_await std::move(connecting));
          }(handles_.back(),
                      {scope.first_text, scope.second_text, scope.first_byte, scope.second_byte},
                      std::move(tx),
                      promise));
    }
    return outcomes;
  }

  // The control frames the client sends from now on, until one of `type`; none when none came.
  static std::optional<std::string> read_until(peers::NodeSocket& socket, std::string_view type) {
    const std::string tag = fmt::format(R"("type":"{}")", type);
    for (;;) {
      auto frame = socket.read();
      if (!frame) return std::nullopt;
      if (frame->find(tag) != std::string::npos) return frame;
    }
  }

  // Whether the direction's engine was told that its run failed.
  bool engine_told_failure(std::size_t index) {
    return velsor::test::wait_until(
        [&] {
          for (;;) {
            auto event = engine_events_[index].try_recv();
            if (!event) return false;
            if (event->is<providers::ProviderEvent::Failed>()) return true;
          }
        },
        kStartBound);
  }

  // The outcome of a start that waits on the run's clock, moving the clock on by 100 ms at every
  // look.
  Result<void, providers::EngineError> outcome_as_clock_moves(
      std::future<Result<void, providers::EngineError>>& f) {
    const bool came = velsor::test::wait_until(
        [&] {
          clock_->advance(100ms);
          return f.wait_for(0s) == std::future_status::ready;
        },
        kClockBound);
    if (!came) return std::unexpected(providers::EngineError::protocol("<no outcome>"));
    return f.get();
  }

  // Queues one received 10 ms block on the speak direction's RTC stream.
  void receive_speak_block() {
    velsor::rtc::RtcAudioBlock block{};
    block.sample_rate = velsor::rtc::kRtcBlockRate;
    block.channels = 1;
    block.frames = velsor::rtc::kRtcBlockFrames;
    std::fill_n(block.samples, velsor::rtc::kRtcBlockFrames, std::int16_t{900});
    stand_in_.lib.queue_block(kSpeakStream, block);
  }
  static constexpr std::uint32_t kSpeakStream = 1;  // the speak slot's received stream

  account::client_events::ClientEventContext::Fields trail() const {
    return *trail_->fields().lock();
  }

  static Result<void, providers::EngineError> outcome_of(
      std::future<Result<void, providers::EngineError>>& f) {
    if (f.wait_for(kStartBound) != std::future_status::ready) {
      return std::unexpected(providers::EngineError::protocol("<no outcome>"));
    }
    return f.get();
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<audio::Monitor> monitor_;
  account::client_events::SharedContext trail_;
  velsor::rtc::testing::StandInOwner stand_in_;
  std::optional<async::Runtime> runtime_;
  std::optional<account::AccountService> account_;
  PendingStopCount pending_;
  RunNodeScript script_;
  std::shared_ptr<velsor::rtc::RtcOwner> owner_;
  std::array<std::shared_ptr<audio::Playback>, 2> outputs_;
  std::shared_ptr<ManagedRun> run_;
  std::shared_ptr<RtcMeeting> meeting_;
  std::vector<std::shared_ptr<RtcDirectionHandle>> handles_;
  std::vector<async::chan::Receiver<providers::ProviderEvent>> engine_events_;
  std::atomic<int> live_released_{0};
  // How often each direction's hold outside the run came back.
  std::array<std::atomic<int>, 2> holds_back_{};
};

TEST_F(RunStartTest, ARunStartsCarriesAudioAndIsStopped) {
  make_meeting({Direction::Speak, Direction::Listen});
  auto outcomes = connect_all();
  grant_lease();
  activate_meeting();
  for (auto& outcome : outcomes) {
    auto got = outcome_of(outcome);
    ASSERT_TRUE(got) << got.error().to_string();
  }
  // One creation, with the price and both directions.
  auto creations = node_.requests_for(peers::NodePeer::kCreationPath);
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_NE(creations[0].body.find(R"("price_version":"price-7")"), std::string::npos);
  EXPECT_NE(creations[0].body.find(R"("provider":"doubao")"), std::string::npos);
  // The attempt's client events know the route, the run and how far the start came.
  const auto known = trail();
  EXPECT_EQ(known.phase, api::ClientEventPhase::media);
  EXPECT_EQ(known.transport, api::ClientEventTransport::rtc);
  EXPECT_EQ(known.target_node, "127.0.0.1");
  EXPECT_EQ(known.provider, provider_wire::ProviderKind::DoubaoAst);
  EXPECT_EQ(known.run_id, std::string(kRunId));
  ASSERT_TRUE(known.create_id.has_value());
  EXPECT_NE(creations[0].body.find(fmt::format(R"("create_id":"{}")", *known.create_id)),
            std::string::npos);
  EXPECT_TRUE(known.sent.contains({api::ClientEventName::task_created, std::nullopt}));
  // Captured audio reaches the RTC library, primed first with silence.
  const auto sends_before = stand_in_.lib.count("send");
  ASSERT_TRUE(handles_[0]->push_audio(input_block()));
  ASSERT_TRUE(velsor::test::wait_until([&] { return stand_in_.lib.count("send") > sends_before; },
                                       kStartBound));

  // The stop goes over the control channel; the node confirms it there.
  handles_[0]->request_stop();
  auto control = node_.wait_socket(peers::NodePeer::control_path(kRunId));
  ASSERT_TRUE(control);
  auto stop = read_until(*control, "stop");
  ASSERT_TRUE(stop.has_value()) << "no stop on the control channel";
  std::smatch id;
  ASSERT_TRUE(std::regex_search(*stop, id, std::regex(R"re("stop_id":"([^"]+)")re")));
  control->send_text(fmt::format(
      R"({{"type":"stopped","status":{{"run":{{"run_id":"{}","generation":{}}},"stop_id":"{}","stop_recorded":true,"stop_applied":false,"usage_finalized":false}}}})",
      kRunId,
      kScriptGeneration,
      id[1].str()));
  EXPECT_TRUE(velsor::test::wait_until([&] { return pending_.value() == 0; }, kStartBound))
      << "the stop never released the run's connections";
  EXPECT_TRUE(meeting_->run_stop->load());
}

TEST_F(RunStartTest, ARefusedCreationFailsEveryDirectionAndOpensNoSocket) {
  script_.refuse_creation = true;
  make_meeting({Direction::Speak, Direction::Listen});
  auto outcomes = connect_all();
  for (auto& outcome : outcomes) {
    auto got = outcome_of(outcome);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().to_string(), "<no outcome>");
  }
  EXPECT_TRUE(node_.sockets(peers::NodePeer::control_path(kRunId)).empty());
  // A failure of the creation is reported from the creation phase, with no task.
  const auto known = trail();
  EXPECT_EQ(known.phase, api::ClientEventPhase::creation);
  EXPECT_FALSE(known.run_id.has_value());
  EXPECT_FALSE(known.sent.contains({api::ClientEventName::task_created, std::nullopt}));
}

// The run decides on the RTC library's failure by its code; what the library answered is words
// for the log, never part of the code.
TEST_F(RunStartTest, AJoinTheRtcLibraryRefusesFailsTheStartWithTheJoinsCode) {
  stand_in_.lib.set_result("join", -5);
  make_meeting({Direction::Speak});
  auto outcomes = connect_all(1);
  grant_lease();
  auto got = outcome_of(outcomes[0]);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), "RTC_JOIN");
  EXPECT_EQ(got.error().text(), "-5");
}

TEST_F(RunStartTest, AStopWhileWaitingForReadinessCancelsTheStart) {
  script_.answer_ready = false;
  make_meeting({Direction::Speak});
  auto outcomes = connect_all();
  grant_lease();
  activate_meeting();
  // Cancel: the user stops while the start waits for readiness.
  handles_[0]->request_stop();
  auto got = outcome_of(outcomes[0]);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), kStartCancelled);
}

TEST_F(RunStartTest, ALostMeetingSocketEndsTheRunAndStopsIt) {
  make_meeting({Direction::Speak, Direction::Listen});
  auto outcomes = connect_all();
  grant_lease();
  activate_meeting();
  for (auto& outcome : outcomes) ASSERT_TRUE(outcome_of(outcome));

  // Without meeting recovery negotiated a lost meeting socket is not healed.
  node_.wait_socket(peers::NodePeer::meeting_path(kRunId))->kill();
  EXPECT_TRUE(engine_told_failure(0));
  EXPECT_TRUE(engine_told_failure(1));
  auto control = node_.wait_socket(peers::NodePeer::control_path(kRunId));
  EXPECT_TRUE(read_until(*control, "stop").has_value()) << "the run was not stopped";
  // The ended run gives its start-slot hold back while its direction handles still exist.
  EXPECT_TRUE(velsor::test::wait_until([&] { return live_released_.load() == 1; }, kStartBound));
}

// With meeting recovery confirmed, the meeting socket the network cut is opened again, the run
// resumed on it, and the run goes on: no failure reaches the engine and the speech still
// reaches the library.
TEST_F(RunStartTest, ALostMeetingSocketIsResumedAndTheRunGoesOn) {
  confirm_on(peers::NodePeer::meeting_path(kRunId), "x-velsor-meeting-recovery");
  log::LogCapture lines;
  make_meeting({Direction::Speak});
  auto outcomes = connect_all();
  grant_lease();
  activate_meeting();
  ASSERT_TRUE(outcome_of(outcomes[0]));

  node_.wait_socket(peers::NodePeer::meeting_path(kRunId))->kill();
  auto resumed = node_.wait_socket(peers::NodePeer::meeting_path(kRunId), 2);
  ASSERT_TRUE(resumed) << "the meeting socket was not opened again; the run logged:\n"
                       << fmt::format("{}", fmt::join(lines.texts(), "\n"));
  const auto served = script_.serve_meeting(*resumed);
  ASSERT_TRUE(served.empty()) << served;
  EXPECT_TRUE(velsor::test::wait_until(
      [&] {
        return !lines.texts_starting_with("VELSOR_RTC_MEETING_CONTROL state=recovered").empty();
      },
      kStartBound));
  const auto sends_before = stand_in_.lib.count("send");
  EXPECT_TRUE(velsor::test::wait_until(
      [&] { return handles_[0]->push_audio(input_block()).has_value(); }, kStartBound));
  EXPECT_TRUE(velsor::test::wait_until([&] { return stand_in_.lib.count("send") > sends_before; },
                                       kStartBound));
  EXPECT_FALSE(resumed->ended());
  for (;;) {
    auto event = engine_events_[0].try_recv();
    if (!event) break;
    EXPECT_FALSE(event->is<providers::ProviderEvent::Failed>()) << "the engine heard a failure";
  }
}

TEST_F(RunStartTest, ALostDirectionGivesItsHoldBackOnceWhileTheOtherGoesOn) {
  script_.direction_status = true;
  make_meeting({Direction::Speak, Direction::Listen});
  auto outcomes = connect_all();
  grant_lease();
  activate_meeting();
  for (auto& outcome : outcomes) ASSERT_TRUE(outcome_of(outcome));

  // The service gives the listen direction up; the meeting goes on speaking.
  auto meeting = node_.wait_socket(peers::NodePeer::meeting_path(kRunId));
  ASSERT_TRUE(meeting);
  meeting->send_text(
      R"({"type":"direction_status","direction":"listen","revision":1,"status":{"state":"unavailable"}})");
  ASSERT_TRUE(velsor::test::wait_until([&] { return holds_back_[1].load() == 1; }, kStartBound))
      << "the lost direction kept its hold";
  EXPECT_TRUE(engine_told_failure(1));
  const auto sends_before = stand_in_.lib.count("send");
  ASSERT_TRUE(handles_[0]->push_audio(input_block()));
  EXPECT_TRUE(velsor::test::wait_until([&] { return stand_in_.lib.count("send") > sends_before; },
                                       kStartBound));
  // The engine ends the lost direction: neither its hold nor the run goes a second time.
  handles_[1].reset();
  EXPECT_EQ(holds_back_[0].load(), 0);
  EXPECT_EQ(live_released_.load(), 0);
  EXPECT_FALSE(meeting_->run_stop->load());

  // The user stops: the remaining direction's hold goes back with the run, each hold once.
  handles_[0]->request_stop();
  EXPECT_EQ(holds_back_[0].load(), 1);
  EXPECT_EQ(holds_back_[1].load(), 1);
  EXPECT_EQ(live_released_.load(), 1);
  EXPECT_TRUE(meeting_->run_stop->load());
}

TEST_F(RunStartTest, AKilledControlSocketIsReachedAgainAndTheRunGoesOn) {
  confirm_on(peers::NodePeer::control_path(kRunId), "x-velsor-continuous-control");
  make_meeting({Direction::Speak});
  auto outcomes = connect_all();
  grant_lease();
  activate_meeting();
  ASSERT_TRUE(outcome_of(outcomes[0]));

  node_.wait_socket(peers::NodePeer::control_path(kRunId))->kill();
  // The session attaches again at the epoch it knew; the node binds the next one.
  auto attach = grant_lease(2, 2);
  ASSERT_TRUE(attach.has_value());
  EXPECT_NE(attach->find(R"("expected_control_epoch":1)"), std::string::npos) << *attach;
  const auto sends_before = stand_in_.lib.count("send");
  EXPECT_TRUE(velsor::test::wait_until(
      [&] { return handles_[0]->push_audio(input_block()).has_value(); }, kStartBound));
  EXPECT_TRUE(velsor::test::wait_until([&] { return stand_in_.lib.count("send") > sends_before; },
                                       kStartBound));
}

TEST_F(RunStartTest, AStopDuringTheCreationStopsTheRunTheCreationMade) {
  script_.on_creation = [this] { handles_[0]->request_stop(); };
  make_meeting({Direction::Speak});
  auto outcomes = connect_all();
  auto got = outcome_of(outcomes[0]);
  ASSERT_FALSE(got);
  // The creation's outcome was open when the stop came: the clean-up asks the node whether the
  // run exists and stops it.
  EXPECT_TRUE(node_.wait_for_requests(peers::NodePeer::kCreationQueryPath, 1));
  EXPECT_TRUE(node_.wait_for_requests(peers::NodePeer::stop_path(kRunId), 1));
  EXPECT_TRUE(node_.sockets(peers::NodePeer::control_path(kRunId)).empty());
}

// The start's waits end on the run's clock: no real second passes in these tests.
TEST_F(RunStartTest, TheOtherDirectionIsAwaitedOnTheRunsClock) {
  make_meeting({Direction::Speak, Direction::Listen});
  auto outcomes = connect_all(1);
  auto got = outcome_as_clock_moves(outcomes[0]);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), kOtherDirectionNotReady);
  EXPECT_TRUE(node_.requests_for(peers::NodePeer::kCreationPath).empty());
}

TEST_F(RunStartTest, AnEarlierStopIsAwaitedOnTheRunsClock) {
  pending_.increment();  // an earlier run's stop still holds its connections
  make_meeting({Direction::Speak});
  auto outcomes = connect_all();
  auto got = outcome_as_clock_moves(outcomes[0]);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), kPreviousStopTimeout);
  EXPECT_TRUE(node_.requests_for(peers::NodePeer::kCreationPath).empty());
}

TEST_F(RunStartTest, TheStartWindowCountsFromJustBeforeTheCreation) {
  // The creation takes the whole window on the run's clock: the lease cannot be awaited.
  script_.on_creation = [this] { clock_->advance(kStartWindow); };
  make_meeting({Direction::Speak});
  auto outcomes = connect_all();
  auto got = outcome_of(outcomes[0]);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), kLeaseTimeout);
}

// The speak direction's translated audio reaches the user's monitor while it is on, also when
// it is switched on mid-run.
TEST_F(RunStartTest, TheSpeakMonitorHearsTheRunOnceSwitchedOn) {
  constexpr std::uint64_t kSpeakStart = 3;
  monitor_ =
      audio::Monitor::create(std::make_shared<std::atomic<std::uint64_t>>(kSpeakStart), false, 100);
  monitor_->configure_output(velsor::rtc::kRtcBlockRate, 2);
  monitor_->set_output_ready(true);
  make_meeting({Direction::Speak, Direction::Listen});
  auto outcomes = connect_all();
  grant_lease();
  activate_meeting();
  for (auto& outcome : outcomes) ASSERT_TRUE(outcome_of(outcome));

  // Off: the run plays on and the monitor stays unbound.
  receive_speak_block();
  ASSERT_TRUE(velsor::test::wait_until(
      [&] { return stand_in_.lib.pending_polls(kSpeakStream) == 0; }, kStartBound));
  receive_speak_block();
  ASSERT_TRUE(velsor::test::wait_until(
      [&] { return stand_in_.lib.pending_polls(kSpeakStream) == 0; }, kStartBound));
  EXPECT_EQ(monitor_->queued_generation(), 0u);

  monitor_->set_enabled(true);
  receive_speak_block();
  EXPECT_TRUE(velsor::test::wait_until([&] { return monitor_->queued_generation() == kSpeakStart; },
                                       kStartBound))
      << "the monitor never heard the run";
  EXPECT_FALSE(meeting_->run_stop->load());
}

// A direction status reaches the status watch as the value it is; no notice of a provider, even
// one whose words look like a status, is taken for one.
TEST(DirectionStatusEvent, CarriesEveryStatusAndNothingElse) {
  for (const api::DirectionStatus& status :
       std::vector<api::DirectionStatus>{api::direction_status::Retrying{0, 0},
                                         api::direction_status::Retrying{2, 255},
                                         api::direction_status::Recovered{},
                                         api::direction_status::Unavailable{}}) {
    EXPECT_EQ(direction_status_of(direction_status_event(status)), status) << status.index();
  }
  for (const providers::ProviderNotice notice :
       {providers::ProviderNotice::usage_unavailable, providers::ProviderNotice::go_away}) {
    EXPECT_EQ(
        direction_status_of(providers::ProviderEvent{providers::ProviderEvent::Notice{notice}}),
        std::nullopt)
        << providers::provider_notice_name(notice);
  }
  EXPECT_EQ(direction_status_of(providers::ProviderEvent{providers::ProviderEvent::Closed{}}),
            std::nullopt);
}

}  // namespace
}  // namespace velsor::managed_run::testing
