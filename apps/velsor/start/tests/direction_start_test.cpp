// The start path of a meeting direction, driven through a fake engine loop: which transport a
// Start takes, what it launches, and every reason it refuses to start.
#include "velsor/start/direction_start.hpp"
#include "velsor/start/personal_provider.hpp"
#include "velsor/start/venue_managed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <unistd.h>
#include <deque>
#include <fstream>
#include <functional>
#include <future>

#include "../../../../libs/managed-run/tests/run_node_script.hpp"

#include "velsor/account/account_state.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/account/client_events.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/rtc_voice.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/account/start_gate.hpp"
#include "velsor/account/start_slot.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/time.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/log.hpp"
#include "velsor/engine_loop/engine_loop.hpp"
#include "velsor/peers/doubao_peer.hpp"
#include "velsor/peers/node_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/rtc_stand_in.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/providers/connection_loss.hpp"
#include "velsor/providers/failure_notice.hpp"
#include "velsor/providers/proxy.hpp"
#include "velsor/run_voice/run_voice.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::start {
namespace {

using account::AccountService;
using namespace std::chrono_literals;

// The loop's side of a start: answers the generation checks from a script (then "current") and
// keeps what it is asked to launch.
struct FakeLoop : engine_loop::StartContext {
  boost::asio::io_context io;
  // Where the launched sessions' own tasks run, when a test runs them.
  std::optional<async::Executor> running;
  mutable std::deque<bool> current;
  std::vector<engine_loop::SessionLaunch> launches;
  std::vector<async::watch::Sender<bool>> stops;

  async::Executor executor() const override {
    if (running) return *running;
    return const_cast<boost::asio::io_context&>(io).get_executor();
  }
  bool is_current(Direction, std::uint64_t) const override {
    if (current.empty()) return true;
    const bool answer = current.front();
    current.pop_front();
    return answer;
  }
  async::watch::Receiver<bool> launch(const engine_loop::CommandEnvelope&,
                                      engine_loop::SessionLaunch launch) override {
    launches.push_back(std::move(launch));
    auto [tx, rx] = async::watch::channel<bool>(false);
    stops.push_back(std::move(tx));
    return rx;
  }
};

struct FakeWindow : StartFailureSink, AccountCheckSpawner {
  struct Failure {
    Direction direction;
    std::uint64_t generation;
    std::string text;
    std::string english;  // as an English window reads it
  };
  struct Check {
    bool personal_mode;
    Direction direction;
    std::uint64_t generation;
    async::watch::Receiver<bool> stop;
  };
  std::vector<Failure> failures;
  std::vector<Check> checks;

  // Kept as the Chinese window reads it.
  void post_access_failure(Direction d, std::uint64_t g, texts::Notice notice) override {
    failures.push_back({d, g, texts::render(notice, false), texts::render(notice, true)});
  }
  void spawn_account_check(const engine_loop::StartContext&, const AccountService&,
                           bool personal_mode, Direction d, std::uint64_t g,
                           async::watch::Receiver<bool> stop) override {
    checks.push_back({personal_mode, d, g, std::move(stop)});
  }
};

constexpr std::uint64_t kGeneration = 7;

// A signed-in account with a valid access token, personal mode without keys, default settings.
// Members are public: the failure table arranges them.
class DirectionStart : public ::testing::Test {
 public:
  DirectionStart() {
    sign_in();
    inputs_.account = std::make_shared<AccountService>(service_);
    inputs_.personal_mode = std::make_shared<Guarded<bool>>(true);
    inputs_.credentials = std::make_shared<Guarded<providers::ProviderCredentials>>();
    inputs_.settings = std::make_shared<Guarded<app::Settings>>();
    for (auto& counter : inputs_.generations) {
      counter = std::make_shared<std::atomic<std::uint64_t>>(kGeneration);
    }
    inputs_.failures = window_;
    inputs_.account_checks = window_;
  }

  void sign_in() {
    auto s = service_.state()->lock();
    s->generation = 3;
    s->profile.emplace();
    s->profile->user.id = "u1";
    s->access_token = "token-1";
    s->access_expires_at = clock_->now() + std::chrono::hours(1);
  }
  void sign_out() { service_.state()->lock()->profile.reset(); }
  // A profile read a moment ago, with a price for a managed Doubao run and the funds it
  // reserves.
  void fund_for_managed_runs() {
    auto s = service_.state()->lock();
    api::Price price;
    price.currency = "CNY";
    price.version = "price-7";
    price.micro_per_minute_per_stream = 1000;
    s->profile->model_prices["doubao"] = price;
    s->profile->billing_unit = "per_minute";
    s->profile->wallet.currency = "CNY";
    s->profile->reserve_window_ms = 60'000;
    s->profile->wallet.balance_micro = 1'000'000;
    s->profile->wallet.available_micro = 1'000'000;
    s->profile_generation = s->generation;
    s->profile_fetched_at = clock_->now();
  }
  void poison_account_state() {
    try {
      auto s = service_.state()->lock();
      throw 1;
    } catch (int) {}
  }
  // A saved Qwen voice chosen that no longer exists: the voice cannot be resolved.
  void select_missing_qwen_clone() {
    auto settings = inputs_.settings->lock();
    settings->qwen_realtime_clone = false;
    settings->selected_qwen_clone = "gone";
  }
  void set_personal(bool personal) { *inputs_.personal_mode->lock() = personal; }
  void give_all_keys() {
    auto keys = inputs_.credentials->lock();
    keys->doubao = "doubao-key";
    keys->gemini = "gemini-key";
    keys->openai = "openai-key";
    keys->dashscope = "dashscope-key";
  }
  std::shared_ptr<StartAdmission> admission() {
    const auto scope = *service_.current_account_scope();
    auto events = account::client_events::begin_attempt(service_, scope, "meeting", clock_->now());
    return std::make_shared<StartAdmission>(std::make_shared<account::MeetingStartContext>(
        service_, scope, clock_->now(), std::move(events)));
  }

  engine_loop::CommandEnvelope envelope(Direction d, provider_wire::ProviderKind p,
                                        std::shared_ptr<StartAdmission> start_admission = nullptr) {
    engine_loop::CommandEnvelope e;
    e.command =
        engine_loop::StartCommand{engine_loop::RunConfig{catalog::MeetingLanguages::zh_en(), d, p}};
    e.generation = kGeneration;
    e.start_admission = std::move(start_admission);
    e.directions = {d == Direction::Speak, d == Direction::Listen};
    return e;
  }

  void run(const engine_loop::CommandEnvelope& e) {
    auto starter = make_direction_starter(inputs_);
    auto done = async::block_on(starter->start(loop_, e));
    ASSERT_TRUE(done);
  }

  void use_origin_host(std::string host) {
    auto origin = *url::parse("https://api.velsor.app/");
    origin.host = std::move(host);
    service_ = AccountService(origin, nullptr, store_, clock_);
    sign_in();
    inputs_.account = std::make_shared<AccountService>(service_);
  }

  test::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<account::SignInStore> store_ = std::make_shared<account::SignInStore>(
      dir_.path(), std::make_shared<platform::FakeDataProtector>());
  AccountService service_{*url::parse("https://api.velsor.app/"), nullptr, store_, clock_};
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  StartInputs inputs_;
  FakeLoop loop_;
};

// ---- starts that launch --------------------------------------------------------------------

struct LaunchCase {
  provider_wire::ProviderKind provider;
  Direction direction;
  std::uint32_t input_rate;
  std::size_t packet_bytes;
  std::string target;
  std::string source;
};

void PrintTo(const LaunchCase& c, std::ostream* os) {
  *os << provider_wire::provider_kind_name(c.provider);
}

class PersonalLaunch : public DirectionStart, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(PersonalLaunch, LaunchesTheSessionWithTheProvidersInputFormat) {
  const auto& c = GetParam();
  give_all_keys();
  log::LogCapture capture;
  run(envelope(c.direction, c.provider));

  ASSERT_TRUE(window_->failures.empty()) << window_->failures.front().text;
  ASSERT_EQ(loop_.launches.size(), 1u);
  const auto& launch = loop_.launches.front();
  EXPECT_EQ(launch.provider_kind, c.provider);
  EXPECT_TRUE(launch.personal_mode);
  EXPECT_EQ(launch.input_rate, c.input_rate);
  EXPECT_EQ(launch.packet_bytes, c.packet_bytes);
  EXPECT_EQ(launch.request.target_language, c.target);
  EXPECT_EQ(launch.request.source_language, c.source);
  EXPECT_FALSE(launch.request.bilingual);
  // The session connects through the account phase of the start.
  EXPECT_NE(dynamic_cast<account::AccountGatedProvider*>(launch.provider.get()), nullptr);
  EXPECT_EQ(launch.client_events, nullptr);
  EXPECT_EQ(capture.texts_starting_with("VELSOR_CMD").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    EachProvider, PersonalLaunch,
    ::testing::Values(
        LaunchCase{
            provider_wire::ProviderKind::DoubaoAst, Direction::Speak, 16000, 2560, "en", "zh"},
        // Gemini takes "zh-Hans" for a Chinese target.
        LaunchCase{provider_wire::ProviderKind::GeminiLiveTranslate,
                   Direction::Listen,
                   16000,
                   3200,
                   "zh-Hans",
                   "en"},
        LaunchCase{provider_wire::ProviderKind::OpenAiTranslate,
                   Direction::Speak,
                   24000,
                   9600,
                   "en",
                   "zh"},
        LaunchCase{provider_wire::ProviderKind::QwenLiveTranslate,
                   Direction::Listen,
                   16000,
                   3200,
                   "zh",
                   "en"}));

TEST_F(DirectionStart, AListenStartWithQwenLogsItsCommandLine) {
  give_all_keys();
  log::LogCapture capture;
  run(envelope(Direction::Listen, provider_wire::ProviderKind::QwenLiveTranslate));
  ASSERT_EQ(loop_.launches.size(), 1u);
  const auto lines = capture.lines();
  ASSERT_EQ(capture.texts_starting_with("VELSOR_CMD").size(), 1u);
  for (const auto& line : lines) {
    if (line.text.starts_with("VELSOR_CMD")) {
      EXPECT_EQ(line.text, "VELSOR_CMD Listen QwenLiveTranslate route=Live");
      EXPECT_EQ(line.stream, log::Stream::out);
    }
  }
}

TEST_F(DirectionStart, TheAccountCheckWatchesTheLaunchedSessionsStop) {
  give_all_keys();
  run(envelope(Direction::Speak, provider_wire::ProviderKind::DoubaoAst));
  ASSERT_EQ(window_->checks.size(), 1u);
  auto& check = window_->checks.front();
  EXPECT_TRUE(check.personal_mode);
  EXPECT_EQ(check.direction, Direction::Speak);
  EXPECT_EQ(check.generation, kGeneration);
  EXPECT_FALSE(check.stop.borrow());
  loop_.stops.front().send(true);
  EXPECT_TRUE(check.stop.borrow());
}

TEST_F(DirectionStart, APersonalStartRecordsItsRouteOnTheAttempt) {
  give_all_keys();
  auto start = admission();
  run(envelope(Direction::Listen, provider_wire::ProviderKind::QwenLiveTranslate, start));
  ASSERT_EQ(loop_.launches.size(), 1u);
  EXPECT_NE(loop_.launches.front().client_events, nullptr);
  auto fields = start->client_events()->fields().lock();
  EXPECT_EQ(fields->transport, api::ClientEventTransport::personal_api);
  EXPECT_EQ(fields->provider, provider_wire::ProviderKind::QwenLiveTranslate);
  EXPECT_EQ(fields->target_node, std::nullopt);
}

// A managed WebSocket session reports the task its node created: once per direction of the
// attempt, however often its connect or reconnect is accepted; nothing without an attempt.
TEST_F(DirectionStart, TheCreatedTaskIsReportedOncePerDirectionOfTheAttempt) {
  auto [tx, rx] = async::chan::bounded<account::client_events::QueuedClientEvent>(64);
  {
    auto s = service_.state()->lock();
    s->client_events_enabled = true;
    s->client_event_queue =
        std::make_shared<account::client_events::QueueSlot>(account::client_events::QueueSlot{tx});
  }
  EXPECT_FALSE(task_created_observer(nullptr, Direction::Speak));
  auto start = admission();
  auto speak = task_created_observer(start, Direction::Speak);
  auto listen = task_created_observer(start, Direction::Listen);
  speak();
  speak();
  listen();
  std::vector<std::optional<api::Direction>> created;
  while (auto got = rx.try_recv()) {
    if (got->event.kind == api::ClientEventName::task_created) {
      EXPECT_EQ(got->event.phase, api::ClientEventPhase::creation);
      created.push_back(got->event.direction);
    }
  }
  EXPECT_EQ(
      created,
      (std::vector<std::optional<api::Direction>>{api::Direction::Speak, api::Direction::Listen}));
}

TEST_F(DirectionStart, AManagedStartUsesTheProxyWithoutAPersonalKey) {
  set_personal(false);
  run(envelope(Direction::Speak, provider_wire::ProviderKind::DoubaoAst));
  ASSERT_TRUE(window_->failures.empty()) << window_->failures.front().text;
  ASSERT_EQ(loop_.launches.size(), 1u);
  EXPECT_FALSE(loop_.launches.front().personal_mode);
  ASSERT_EQ(window_->checks.size(), 1u);
  EXPECT_FALSE(window_->checks.front().personal_mode);
}

// ---- starts that are refused ---------------------------------------------------------------

struct RefusalCase {
  std::string name;
  provider_wire::ProviderKind provider;
  std::function<void(DirectionStart&)> arrange;
  // Empty: nothing is posted at all.
  std::string text;
  // Whether the command line was written before the refusal.
  bool logged;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class Refusal : public DirectionStart, public ::testing::WithParamInterface<RefusalCase> {};

void managed(DirectionStart& f) {
  f.set_personal(false);
}

// A start without the service's key names the service, in either language.
TEST_F(DirectionStart, AMissingKeyIsNamedInTheWindowsLanguage) {
  run(envelope(Direction::Listen, provider_wire::ProviderKind::OpenAiTranslate));
  ASSERT_EQ(window_->failures.size(), 1u);
  EXPECT_EQ(window_->failures.front().text, "缺少 OpenAiTranslate 的 API 密钥");
  EXPECT_EQ(window_->failures.front().english, "The API key for OpenAiTranslate is missing");
}

// A saved voice that is gone is named in either language.
TEST_F(DirectionStart, AMissingSavedVoiceIsNamedInTheWindowsLanguage) {
  give_all_keys();
  select_missing_qwen_clone();
  run(envelope(Direction::Listen, provider_wire::ProviderKind::QwenLiveTranslate));
  ASSERT_EQ(window_->failures.size(), 1u);
  EXPECT_EQ(window_->failures.front().english,
            "The saved Qwen cloned voice is missing; choose a voice in audio settings");
}

TEST_P(Refusal, LeavesTheDirectionIdleAndTellsTheWindowWhy) {
  const auto& c = GetParam();
  c.arrange(*this);
  log::LogCapture capture;
  run(envelope(Direction::Listen, c.provider));

  EXPECT_TRUE(loop_.launches.empty());
  EXPECT_TRUE(window_->checks.empty());
  if (c.text.empty()) {
    EXPECT_TRUE(window_->failures.empty());
  } else {
    ASSERT_EQ(window_->failures.size(), 1u);
    EXPECT_EQ(window_->failures.front().text, c.text);
    EXPECT_EQ(window_->failures.front().direction, Direction::Listen);
    EXPECT_EQ(window_->failures.front().generation, kGeneration);
  }
  EXPECT_EQ(capture.texts_starting_with("VELSOR_CMD").size(), c.logged ? 1u : 0u);
}

std::string case_name(const ::testing::TestParamInfo<RefusalCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    FailureTable, Refusal,
    ::testing::Values(
        RefusalCase{"NoAccountService",
                    provider_wire::ProviderKind::DoubaoAst,
                    [](DirectionStart& f) {
                      f.give_all_keys();
                      f.inputs_.account.reset();
                    },
                    "Velsor 服务端尚未配置",
                    false},
        RefusalCase{"VoiceInvalid",
                    provider_wire::ProviderKind::QwenLiveTranslate,
                    [](DirectionStart& f) {
                      f.give_all_keys();
                      f.select_missing_qwen_clone();
                    },
                    "已保存的千问克隆音色不存在，请在音频设置中选择音色",
                    false},
        RefusalCase{"ManagedGemini",
                    provider_wire::ProviderKind::GeminiLiveTranslate,
                    managed,
                    "不支持的供应商",
                    false},
        RefusalCase{"ManagedOpenAi",
                    provider_wire::ProviderKind::OpenAiTranslate,
                    managed,
                    "不支持的供应商",
                    false},
        RefusalCase{"ServiceOriginUnusable",
                    provider_wire::ProviderKind::DoubaoAst,
                    [](DirectionStart& f) {
                      managed(f);
                      f.use_origin_host("bad host");
                    },
                    "服务地址无效",
                    false},
        RefusalCase{"MissingKey",
                    provider_wire::ProviderKind::OpenAiTranslate,
                    [](DirectionStart&) {},
                    "缺少 OpenAiTranslate 的 API 密钥",
                    true},
        RefusalCase{"RtcWithoutAdmission",
                    provider_wire::ProviderKind::DoubaoAst,
                    [](DirectionStart& f) {
                      managed(f);
                      f.inputs_.rtc_meeting_transport = true;
                    },
                    "RTC_START_ADMISSION_MISSING",
                    true},
        RefusalCase{"NotSignedIn",
                    provider_wire::ProviderKind::DoubaoAst,
                    [](DirectionStart& f) {
                      f.give_all_keys();
                      f.sign_out();
                    },
                    "请先登录 Velsor",
                    true},
        RefusalCase{"AccountStateUnusable",
                    provider_wire::ProviderKind::DoubaoAst,
                    [](DirectionStart& f) {
                      f.give_all_keys();
                      f.poison_account_state();
                    },
                    "账户状态不可用",
                    true},
        // A start whose counter has moved says nothing, even of a voice that would fail.
        RefusalCase{"CounterMovedBeforePreparing",
                    provider_wire::ProviderKind::QwenLiveTranslate,
                    [](DirectionStart& f) {
                      f.give_all_keys();
                      f.select_missing_qwen_clone();
                      f.loop_.current = {false};
                    },
                    "",
                    false},
        RefusalCase{"CounterMovedDuringPreparation",
                    provider_wire::ProviderKind::DoubaoAst,
                    [](DirectionStart& f) {
                      f.give_all_keys();
                      f.loop_.current = {true, false};
                    },
                    "",
                    false}),
    case_name);

// With the installation's meeting transport a managed start launches at once: its transport is
// chosen when it connects, once its route's node is known.
TEST_F(DirectionStart, AManagedStartOfferingRtcLaunchesAMeetingThatHoldsTheStartSlot) {
  set_personal(false);
  inputs_.rtc_meeting_transport = true;
  auto start = admission();
  run(envelope(Direction::Speak, provider_wire::ProviderKind::QwenLiveTranslate, start));
  run(envelope(Direction::Listen, provider_wire::ProviderKind::QwenLiveTranslate, start));
  ASSERT_TRUE(window_->failures.empty()) << window_->failures.front().text;
  ASSERT_EQ(loop_.launches.size(), 2u);
  for (const auto& launch : loop_.launches) {
    EXPECT_FALSE(launch.personal_mode);
    EXPECT_EQ(launch.input_rate, 16000u);
    EXPECT_EQ(launch.packet_bytes, 320u);
  }
  // Both directions hold the one start slot of the meeting.
  auto entered = start->enter();
  ASSERT_TRUE(entered.has_value());
  const auto slot = entered->state->rtc_meeting.lock()->slot;
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->active_providers.load(), 2);
  EXPECT_TRUE(slot->rtc);
  loop_.launches.front().provider->request_stop();
  loop_.launches.front().provider->request_stop();
  EXPECT_EQ(slot->active_providers.load(), 1);
  loop_.launches.clear();
  EXPECT_EQ(slot->active_providers.load(), 0);
}

TEST_F(DirectionStart, TheDirectionsOfAMeetingEnterOneAdmissionUntilItStops) {
  set_personal(false);
  inputs_.rtc_meeting_transport = true;
  auto start = admission();
  run(envelope(Direction::Speak, provider_wire::ProviderKind::QwenLiveTranslate, start));
  run(envelope(Direction::Listen, provider_wire::ProviderKind::QwenLiveTranslate, start));
  start->mark_stopped();
  run(envelope(Direction::Speak, provider_wire::ProviderKind::QwenLiveTranslate, start));

  EXPECT_EQ(loop_.launches.size(), 2u);
  ASSERT_EQ(window_->failures.size(), 1u);
  EXPECT_EQ(window_->failures[0].text, "翻译已停止");
  auto entered = start->enter();
  EXPECT_FALSE(entered.has_value());
}

TEST_F(DirectionStart, AdmissionEntriesShareOneStateAndStopForGood) {
  const auto start = admission();
  auto first = start->enter();
  auto second = start->enter();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->state, second->state);
  EXPECT_FALSE(first->created || second->created);
  EXPECT_EQ(first->state->entered_runs.load(), 2u);

  start->mark_stopped();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = start->enter();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(texts::render(start_failure_notice(refused.error()), false), "翻译已停止");
  }
  // A refused entry is not counted.
  EXPECT_EQ(first->state->entered_runs.load(), 2u);
}

// A refused start reads its code as it came and its words through the text table, in the
// window's language; an account failure of the layer's own, or one of the audio path's, reaches
// the window as its notice.
TEST(StartFailureNotice, KeepsACodeApartFromItsWords) {
  struct Case {
    const char* name;
    providers::EngineError error;
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      {"a code with words the table knows",
       providers::EngineError::coded("RATE_LIMITED", "账户状态不可用"),
       "RATE_LIMITED：账户状态不可用",
       "RATE_LIMITED: Account state is unavailable"},
      {"a code in lower case",
       providers::EngineError::coded("limit.exceeded", "账户状态不可用"),
       "limit.exceeded：账户状态不可用",
       "limit.exceeded: Account state is unavailable"},
      {"words that look like a code of their own",
       providers::EngineError::coded("DENIED", "NO_QUOTA: 账户状态不可用"),
       "DENIED：NO_QUOTA: 账户状态不可用",
       "DENIED: NO_QUOTA: Account state is unavailable"},
      {"a run's code without words",
       providers::EngineError::coded("RTC_STATE"),
       "RTC_STATE",
       "RTC_STATE"},
      // A managed RTC run renders no cloned voice of the person's own: the person is told what
      // to choose instead, never the bare code.
      {"a managed RTC run refusing a personal cloned voice",
       rtc_voice_refused(provider_wire::ProviderKind::DoubaoAst,
                         account::RtcVoiceRefusal::personal_voice_requires_local_api),
       "个人克隆音色不能用于 Velsor 托管服务，请改用系统音色或自己的 API key",
       "A personal cloned voice cannot be used with the Velsor managed service; choose a system "
       "voice or use your own API key"},
      // A voice the managed service does not render (a speaker id or voice name kept in the
      // settings that is none of the built-in ones) is named as the provider's, never the code.
      {"a managed RTC run refusing a Doubao voice it does not render",
       rtc_voice_refused(provider_wire::ProviderKind::DoubaoAst,
                         account::RtcVoiceRefusal::voice_unsupported),
       "豆包不支持所选的音色，请重新选择",
       "Doubao does not offer the chosen voice; choose another"},
      {"a managed RTC run refusing a Qwen voice it does not render",
       rtc_voice_refused(provider_wire::ProviderKind::QwenLiveTranslate,
                         account::RtcVoiceRefusal::voice_unsupported),
       "千问不支持所选的音色，请重新选择",
       "Qwen does not offer the chosen voice; choose another"},
      {"the service's refusal through the account layer",
       account::account_run_error(account::AccountError::refused("RATE_LIMITED", "账户状态不可用")),
       "RATE_LIMITED：账户状态不可用",
       "RATE_LIMITED: Account state is unavailable"},
      {"the account layer's own failure",
       account::account_run_error(account::AccountError(texts::NoticeKind::sign_in_first)),
       "请先登录 Velsor",
       "Sign in to Velsor first."},
      {"a connection that could not be made",
       providers::EngineError::network("could not resolve to any address"),
       "无法连接翻译服务，请检查网络后重试",
       "Couldn't reach the translation service. Check the network and try again."},
      // Trying again would send the office proxy the credential it has just refused.
      {"the office proxy refusing the person",
       providers::ws_proxy::proxy_refusal(407),
       "代理服务器要求登录（407），请在代理地址中填写正确的用户名和密码",
       "The HTTP proxy asks for a sign-in (407); put the right user name and password in the proxy "
       "address"},
      {"the office proxy's rules forbidding the service",
       providers::ws_proxy::proxy_refusal(403),
       "代理服务器的规则不允许 Velsor 连接此服务（403），请联系负责网络的同事",
       "The HTTP proxy's rules do not let Velsor through to this service (403); ask whoever runs "
       "the network"},
      // A proxy that cannot reach the provider for now is named, not the network.
      {"the office proxy failing on the way",
       providers::ws_proxy::check_reply("HTTP/1.1 502 Bad Gateway\r\n\r\n").error(),
       "代理服务器拒绝了连接（状态 502），请稍后重试或检查代理地址",
       "The HTTP proxy refused the connection (status 502); try again later, or check the proxy "
       "address"},
      // The start's own failure is told by what the person can do; the log keeps which URL.
      {"a redirect to a peer whose address does not parse",
       redirected_proxy_url(ProviderRedirect{.endpoint = "not an address", .root_bundle = {}},
                            provider_wire::ProviderKind::DoubaoAst,
                            "wss://node.example/v1/proxy/doubao/realtime")
           .error(),
       "翻译服务的地址无法使用，请稍后重试或更新 Velsor",
       "The translation service's address can't be used; try again later or update Velsor"},
      // A provider's own error reply is its message, told as it said it.
      {"a provider's own words",
       providers::EngineError::protocol("voice not found in workspace"),
       "voice not found in workspace",
       "voice not found in workspace"},
      {"a lower layer's words through the account layer",
       account::account_run_error(account::AccountError::reason("socket closed")),
       "socket closed",
       "socket closed"},
      // The audio path's own failures by their kind, never "sample rate 16000 != 48000".
      {"audio at another sample rate",
       providers::EngineError::sample_rate_mismatch(16000, 48000),
       "音频的采样率是 16000 Hz，翻译服务需要 48000 Hz，请重试",
       "The audio's sample rate is 16000 Hz where the translation service needs 48000 Hz; try "
       "again"},
      {"audio that could not be resampled",
       providers::EngineError::resample("ratio 0.5 refused"),
       "无法转换音频的采样率，请重试",
       "The audio's sample rate could not be converted; try again"},
  };
  for (const Case& c : cases) {
    const texts::Notice shown = start_failure_notice(c.error);
    EXPECT_EQ(texts::render(shown, false), c.chinese) << c.name;
    EXPECT_EQ(texts::render(shown, true), c.english) << c.name;
  }
  // The refusal keeps the run's code for the log.
  EXPECT_EQ(rtc_voice_refused(provider_wire::ProviderKind::DoubaoAst,
                              account::RtcVoiceRefusal::personal_voice_requires_local_api)
                .code(),
            "RTC_PERSONAL_VOICE_REQUIRES_LOCAL_API");
  EXPECT_EQ(rtc_voice_refused(provider_wire::ProviderKind::QwenLiveTranslate,
                              account::RtcVoiceRefusal::voice_unsupported)
                .code(),
            "RTC_VOICE_UNSUPPORTED");
  // The layer's own failure is its kind, not its English words read back.
  EXPECT_EQ(start_failure_notice(
                account::account_run_error(account::AccountError(texts::NoticeKind::sign_in_first)))
                .kind(),
            texts::NoticeKind::sign_in_first);
  // A credential in the words stays masked.
  const auto masked = start_failure_notice(
      providers::EngineError::coded("DENIED", "key=sk-live-0123456789abcdef refused"));
  EXPECT_EQ(texts::render(masked, true).find("sk-live-0123456789abcdef"), std::string::npos);
}

TEST_F(DirectionStart, ARefusedStartIsClassifiedOnTheAttempt) {
  set_personal(false);
  auto start = admission();
  run(envelope(Direction::Listen, provider_wire::ProviderKind::GeminiLiveTranslate, start));
  ASSERT_EQ(window_->failures.size(), 1u);
  auto fields = start->client_events()->fields().lock();
  EXPECT_TRUE(fields->sent.contains({api::ClientEventName::start_failed, Direction::Listen}));
}

// ---- a managed RTC meeting through the start path -----------------------------------------

const peers::TestPki& node_pki() {
  static const auto made = peers::make_test_pki({"localhost"}, {"127.0.0.1"});
  return *made;
}

// A managed start whose launched sessions run on a runtime of the test's own, connected there as
// the engine loop would connect them.
class ConnectingStart : public DirectionStart {
 protected:
  ConnectingStart() {
    set_personal(false);
    auto runtime = async::Runtime::start("managed-start-test", 2);
    EXPECT_TRUE(runtime) << runtime.error();
    runtime_.emplace(std::move(*runtime));
    loop_.running = runtime_->executor();
  }
  ~ConnectingStart() override { stop_running(); }
  // Signs in, funded for managed runs, at the account service of `origin` reached with `seams`.
  void sign_in_at(std::string_view origin, account::HttpTestSeams seams) {
    service_ = AccountService(*url::parse(std::string(origin)),
                              *account::http_client_for_tests({}, std::move(seams)),
                              store_,
                              clock_);
    sign_in();
    fund_for_managed_runs();
    inputs_.account = std::make_shared<AccountService>(service_);
  }
  // Ends the sessions and their runtime; a fixture calls it from its own destructor, before its
  // peers and installation go.
  void stop_running() {
    loop_.launches.clear();
    inputs_ = {};
    runtime_.reset();
  }

  // Connects the launched session of each direction; the outcomes come later.
  std::vector<std::future<std::string>> connect_launched() {
    std::vector<std::future<std::string>> outcomes;
    for (auto& launch : loop_.launches) {
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
      engine_events_.push_back(std::move(rx));
      auto promise = std::make_shared<std::promise<std::string>>();
      outcomes.push_back(promise->get_future());
      (void)runtime_->spawn([](providers::TranslationProvider* provider,
                               providers::SessionRequest request,
                               providers::EventSender events,
                               std::shared_ptr<std::promise<std::string>>
                                   out) -> async::Task<void> {
        auto connecting = provider->connect(std::move(request), std::move(events));
        auto connected = co_await std::move(connecting);
        out->set_value(connected ? std::string("ok") : connected.error().to_string());
      }(launch.provider.get(), launch.request, std::move(tx), promise));
    }
    return outcomes;
  }

  std::optional<async::Runtime> runtime_;
  std::vector<async::chan::Receiver<providers::ProviderEvent>> engine_events_;
};

// The program's start path against a local node and the stand-in RTC media library, which an
// installation file names as the program's own file names its library.
class ManagedRtcStart : public ConnectingStart {
 protected:
  ~ManagedRtcStart() override { stop_running(); }
  ManagedRtcStart()
      : node_(node_pki().server_cert, node_pki().server_key, [this](const peers::HttpExchange& e) {
          return script_.answer(e).value_or(peers::HttpAnswer::json(404, "{}"));
        }) {
    install();
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = node_pki().ca_cert;
    sign_in_at("https://api.velsor.app/", std::move(seams));
    inputs_.rtc_meeting_transport = true;
    inputs_.installation = &installation_;
    inputs_.rtc_owner = std::make_shared<RtcRunOwner>();
    inputs_.managed_node = ManagedNodeRedirect{node_.origin(), node_pki().ca_cert};
    for (auto& playback : inputs_.playbacks) {
      playback = audio::Playback::create(48000, 0, 0);
      playback->set_format(48000, 2);
    }
  }

  // The installation file beside a program in the stand-in's folder, loaded the program's way
  // into `cell`; with `library_devices` the library plays and records through its own devices,
  // whose owner the runs' owner starts.
  void install() { install(installation_, false); }
  void install(app::InstallationCell& cell, bool library_devices) {
    const auto folder = lib_.folder();
    std::ofstream(folder / "rtc-sdk.so") << "sdk";
    std::ofstream(folder / "rtc-desktop.json")
        << R"({"app_id": "0123456789abcdef0123456789abcdef", "bridge_library": ")"
        << lib_.path().filename().string()
        << R"(", "sdk_library": "rtc-sdk.so", "meeting_transport": true, "sdk_audio_devices": )"
        << (library_devices ? "true" : "false") << "}";
    app::RtcInstallationDeps deps;
    deps.env = &env_;
    deps.cell = &cell;
    deps.executable_path = [folder]() -> Result<std::filesystem::path> {
      return folder / "velsor";
    };
    deps.start_sdk_audio_owner = [](const app::Installation&) -> Result<void> { return {}; };
    auto loaded = app::load_rtc_installation(deps);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(*loaded);
  }

  // What the connects that ended so far gave, and the node's requests, for a failure's message.
  std::string outcome_texts(std::vector<std::future<std::string>>& outcomes) {
    std::string out;
    for (auto& outcome : outcomes) {
      if (outcome.wait_for(0s) == std::future_status::ready) out += "[" + outcome.get() + "]";
    }
    for (const auto& request : node_.requests()) out += " " + request.target;
    return out;
  }

  // Output 1 of a managed venue started here, on the venue's own start slot.
  VenueManagedStart venue_start(std::optional<ManagedNodeRedirect> node,
                                account::client_events::SharedContext events,
                                const app::InstallationCell* installation = nullptr) {
    auto made =
        make_venue_managed_start(VenueManagedInputs{service_,
                                                    provider_wire::ProviderKind::DoubaoAst,
                                                    {},
                                                    {},
                                                    app::NodePreference::Auto,
                                                    "venue-run-1",
                                                    std::move(events),
                                                    installation ? installation : &installation_,
                                                    inputs_.rtc_owner,
                                                    std::move(node),
                                                    std::nullopt});
    EXPECT_TRUE(made) << made.error().to_string();
    return std::move(*made);
  }
  // The text of output 1's settled route: "rtc", "websocket" or the failure.
  std::string settle(venue::VenueManagedStart& output) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto settled = promise->get_future();
    (void)runtime_->spawn(
        [](venue::VenueManagedStart* output, std::shared_ptr<std::promise<std::string>> out)
            -> async::Task<void> {
          auto settling = output->settle();
          auto result = co_await std::move(settling);
          out->set_value(!result ? result.error().to_string() : *result ? "websocket" : "rtc");
        }(&output, promise));
    if (settled.wait_for(20s) != std::future_status::ready) return "<no result>";
    return settled.get();
  }
  // The venue's live start slot (or a new one when none is live), without keeping a hold on it.
  std::shared_ptr<account::NodeSession> venue_slot() {
    auto slot = account::start_slot::acquire_rtc(service_,
                                                 provider_wire::ProviderKind::DoubaoAst,
                                                 account::kVenueScene,
                                                 account::NodePreference::automatic,
                                                 "venue-run-1");
    EXPECT_TRUE(slot);
    std::atomic<bool> released{false};
    account::give_back_hold(**slot, released);
    return *slot;
  }

  MapEnv env_;
  app::InstallationCell installation_;
  peers::RtcStandIn lib_{VELSOR_RTC_STAND_IN_PATH};
  managed_run::testing::RunNodeScript script_;
  peers::NodePeer node_;
};

TEST_F(ManagedRtcStart, AMeetingStartRunsBothDirectionsOverOneRtcRunUntilStopped) {
  auto start = admission();
  for (auto d : kDirections) {
    auto e = envelope(d, provider_wire::ProviderKind::DoubaoAst, start);
    e.directions = {true, true};
    run(e);
  }
  ASSERT_TRUE(window_->failures.empty()) << window_->failures.front().text;
  ASSERT_EQ(loop_.launches.size(), 2u);

  auto outcomes = connect_launched();
  const auto attach = script_.grant_lease(node_);
  ASSERT_FALSE(attach.starts_with("<")) << attach << " " << outcome_texts(outcomes);
  const auto activated = script_.activate_meeting(node_);
  ASSERT_TRUE(activated.empty()) << activated;
  for (auto& outcome : outcomes) {
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(outcome.get(), "ok");
  }
  // One run was created for the meeting, over RTC, on the node the route settled on.
  const auto creations = node_.requests_for(peers::NodePeer::kCreationPath);
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_NE(creations[0].body.find(R"("provider":"doubao")"), std::string::npos);
  {
    auto known = start->client_events()->fields().lock();
    EXPECT_EQ(known->transport, api::ClientEventTransport::rtc);
    EXPECT_EQ(known->run_id, std::string(managed_run::testing::kScriptRunId));
  }

  // Captured audio goes through the launched session to the RTC library.
  const auto sends_before = lib_.count("send");
  providers::AudioChunk block{std::make_shared<std::vector<std::uint8_t>>(320, 1), 16000, 1};
  ASSERT_TRUE(loop_.launches[0].provider->push_audio(block));
  EXPECT_TRUE(test::wait_until([&] { return lib_.count("send") > sends_before; }, 20s));

  // The user stops: the stop reaches the node and every hold on the start slot goes back.
  for (auto& launch : loop_.launches) launch.provider->request_stop();
  auto control =
      node_.wait_socket(peers::NodePeer::control_path(managed_run::testing::kScriptRunId));
  ASSERT_TRUE(control);
  bool stop_seen = false;
  while (auto frame = control->read()) {
    if (frame->find(R"("type":"stop")") != std::string::npos) {
      stop_seen = true;
      break;
    }
  }
  EXPECT_TRUE(stop_seen) << "the run's stop never reached the node";
  const auto slot = start->enter()->state->rtc_meeting.lock()->slot;
  EXPECT_EQ(slot->active_providers.load(), 0);
}

// How many healthy runs the stop test starts and stops, one after another in this process:
// VELSOR_MANAGED_STOP_RUNS when set (200 to repeat what was seen from outside), else a count
// that keeps the suite's time short.
int managed_stop_runs() {
  constexpr int kDefaultRuns = 40;
  const char* text = std::getenv("VELSOR_MANAGED_STOP_RUNS");
  const int runs = text == nullptr ? 0 : std::atoi(text);
  return runs > 0 ? runs : kDefaultRuns;
}

// A stop the user asked for is never a failure, however the run's end races it: each healthy run
// is stopped by the user, and the node closes the run's channels as soon as the stop reaches it,
// as a node does. No run may log a failure, and no direction's engine may hear of one.
TEST_F(ManagedRtcStart, AUsersStopOfAHealthyRunIsNeverReportedAsAFailure) {
  const int runs = managed_stop_runs();
  log::LogCapture lines;
  std::vector<std::string> failures;
  auto take_failed_events = [&] {
    for (auto& events : engine_events_) {
      while (auto event = events.try_recv()) {
        if (const auto* failed = std::get_if<providers::ProviderEvent::Failed>(&event->value)) {
          failures.push_back("an engine heard: " + failed->text.value_or("(no text)"));
        }
      }
    }
  };
  for (int n = 1; n <= runs; ++n) {
    const auto run_number = static_cast<std::size_t>(n);
    auto start = admission();
    for (auto d : kDirections) {
      auto e = envelope(d, provider_wire::ProviderKind::DoubaoAst, start);
      e.directions = {true, true};
      run(e);
    }
    ASSERT_EQ(loop_.launches.size(), 2u) << "run " << n;
    auto outcomes = connect_launched();
    const auto attach = script_.grant_lease(node_, run_number);
    ASSERT_FALSE(attach.starts_with("<")) << "run " << n << ": " << attach;
    const auto activated = script_.activate_meeting(node_, run_number);
    ASSERT_TRUE(activated.empty()) << "run " << n << ": " << activated;
    for (auto& outcome : outcomes) {
      ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready) << "run " << n;
      ASSERT_EQ(outcome.get(), "ok") << "run " << n;
    }

    for (auto& launch : loop_.launches) launch.provider->request_stop();
    auto control = node_.wait_socket(
        peers::NodePeer::control_path(managed_run::testing::kScriptRunId), run_number);
    ASSERT_TRUE(control) << "run " << n;
    while (auto frame = control->read()) {
      if (frame->find(R"("type":"stop")") != std::string::npos) break;
    }
    auto meeting = node_.wait_socket(
        peers::NodePeer::meeting_path(managed_run::testing::kScriptRunId), run_number);
    ASSERT_TRUE(meeting) << "run " << n;
    meeting->close(1000, "stopped");
    control->close(1000, "stopped");
    // The run has ended once it summed up both directions.
    ASSERT_TRUE(test::wait_until(
        [&] { return lines.texts_starting_with("VELSOR_RTC_SUMMARY").size() >= 2; }, 20s))
        << "run " << n << " did not end";
    for (const char* tag : {"VELSOR_RTC_FAILURE", "VELSOR_RTC_CONTROL_FAILURE"}) {
      for (const auto& line : lines.texts_starting_with(tag)) {
        failures.push_back("run " + std::to_string(n) + " logged: " + line);
      }
    }
    take_failed_events();
    lines.clear();
    // The engine lets go of a stopped direction's session and clears its playback.
    loop_.launches.clear();
    for (auto& playback : inputs_.playbacks) playback->clear();
  }
  take_failed_events();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures in " << runs
                                << " stopped runs; the first: " << failures.front();
}

// The library's own devices, while one venue holds them, are refused to the next as in use: told
// by the RTC owner's notice, never as the network, the refusal's code kept for the log.
TEST_F(ManagedRtcStart, AVenueThatCannotTakeTheLibrarysDevicesSaysTheyAreInUse) {
  app::InstallationCell library_devices;
  install(library_devices, true);
  const auto scope = *service_.current_account_scope();
  auto events = account::client_events::begin_attempt(service_, scope, "venue", clock_->now());
  auto start = venue_start(
      ManagedNodeRedirect{node_.origin(), node_pki().ca_cert}, events, &library_devices);
  auto held = start.output->take_devices();
  ASSERT_TRUE(held) << held.error().text;
  ASSERT_TRUE(*held);
  auto refused = start.output->take_devices();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "RTC_DEVICE_OWNER_BUSY");
  EXPECT_EQ(refused.error().notice, texts::Notice(texts::NoticeKind::rtc_devices_in_use));
  (*held)->give_back();
  start.release();
}

TEST_F(ManagedRtcStart, AVenuesOutput1RunsOverRtcIntoItsOwnRing) {
  const auto scope = *service_.current_account_scope();
  auto events = account::client_events::begin_attempt(service_, scope, "venue", clock_->now());
  // The venue's run has one direction: output 1's.
  script_.directions = {Direction::Speak};
  auto start = venue_start(ManagedNodeRedirect{node_.origin(), node_pki().ca_cert}, events);
  ASSERT_EQ(settle(*start.output), "rtc");
  const auto slot = venue_slot();
  {
    auto known = events->fields().lock();
    EXPECT_EQ(known->transport, api::ClientEventTransport::rtc);
    EXPECT_EQ(known->provider, provider_wire::ProviderKind::DoubaoAst);
    EXPECT_EQ(known->phase, api::ClientEventPhase::node_selection);
  }

  // Output 1's ring is the one its speaker plays; the run renders into it.
  auto ring = audio::Playback::create(48000, 0, 0);
  ring->set_format(48000, 2);
  venue::VenueOutputRequest output;
  output.target_language = "en";
  output.source_language = "zh";
  auto session = start.output->rtc_session(output, ring, runtime_->executor());
  ASSERT_TRUE(session) << session.error().to_string();

  auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
  auto connected = std::make_shared<std::promise<std::string>>();
  auto outcome = connected->get_future();
  (void)runtime_->spawn([](providers::TranslationProvider* provider,
                           providers::EventSender events,
                           std::shared_ptr<std::promise<std::string>>
                               out) -> async::Task<void> {
    auto connecting =
        provider->connect(providers::SessionRequest{"en", "zh", false}, std::move(events));
    auto result = co_await std::move(connecting);
    out->set_value(result ? std::string("ok") : result.error().to_string());
  }(session->get(), std::move(tx), connected));
  const auto attach = script_.grant_lease(node_);
  ASSERT_FALSE(attach.starts_with("<")) << attach;
  const auto activated = script_.activate_meeting(node_);
  ASSERT_TRUE(activated.empty()) << activated;
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "ok");
  const auto creations = node_.requests_for(peers::NodePeer::kCreationPath);
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_NE(creations[0].body.find(R"("provider":"doubao")"), std::string::npos);

  // The venue's input goes through output 1's session to the RTC library.
  const auto sends_before = lib_.count("send");
  providers::AudioChunk block{std::make_shared<std::vector<std::uint8_t>>(320, 1), 16000, 1};
  ASSERT_TRUE((*session)->push_audio(block));
  EXPECT_TRUE(test::wait_until([&] { return lib_.count("send") > sends_before; }, 20s));

  // The venue stops: every hold on its start slot goes back.
  start.release();
  (*session)->request_stop();
  session->reset();
  start.output.reset();
  EXPECT_TRUE(test::wait_until([&] { return slot->active_providers.load() == 0; }, 20s))
      << slot->active_providers.load();
}

TEST_F(ManagedRtcStart, ALibraryTheLoaderRefusesTellsTheWindowWhy) {
  std::filesystem::permissions(
      lib_.path(), std::filesystem::perms::group_write, std::filesystem::perm_options::add);
  auto start = admission();
  run(envelope(Direction::Speak, provider_wire::ProviderKind::DoubaoAst, start));
  ASSERT_EQ(loop_.launches.size(), 1u);
  // The route settles on RTC once the node is known: the library is loaded then, and the
  // session's failure, which the window shows, says why it was refused: the load's code, then
  // what the loader answered.
  auto outcomes = connect_launched();
  ASSERT_EQ(outcomes[0].wait_for(20s), std::future_status::ready);
  const std::string said = outcomes[0].get();
  EXPECT_NE(
      said.find("RTC_BRIDGE_LOAD: -1 (" + lib_.path().string() + " is writable by other users)"),
      std::string::npos)
      << said;
  for (auto& launch : loop_.launches) launch.provider->request_stop();
}

// Speak's run fails on the library and its session ends before the engine reaches Listen's
// Start: every hold on the meeting's start slot is back then. Listen still starts, on a slot of
// its own, and fails with the library's own failure, which the window shows; it is never
// refused as a stopped start.
TEST_F(ManagedRtcStart, ADirectionStartedAfterTheOtherFailedEndsWithItsOwnFailure) {
  std::filesystem::permissions(
      lib_.path(), std::filesystem::perms::group_write, std::filesystem::perm_options::add);
  const std::string library_failure = "RTC_BRIDGE_LOAD: -1";
  auto start = admission();
  const auto start_direction = [&](Direction d) {
    auto e = envelope(d, provider_wire::ProviderKind::DoubaoAst, start);
    e.directions = {true, true};
    run(e);
  };
  start_direction(Direction::Speak);
  ASSERT_EQ(loop_.launches.size(), 1u);
  auto speak = connect_launched();
  ASSERT_EQ(speak[0].wait_for(20s), std::future_status::ready);
  EXPECT_NE(speak[0].get().find(library_failure), std::string::npos);
  // The engine lets go of the failed session: its hold on the slot goes back.
  const auto first_slot = start->enter()->state->rtc_meeting.lock()->slot;
  loop_.launches.clear();
  ASSERT_EQ(first_slot->active_providers.load(), 0);

  start_direction(Direction::Listen);
  ASSERT_TRUE(window_->failures.empty()) << window_->failures.front().text;
  ASSERT_EQ(loop_.launches.size(), 1u);
  const auto second_slot = start->enter()->state->rtc_meeting.lock()->slot;
  EXPECT_NE(second_slot, first_slot);
  EXPECT_EQ(second_slot->active_providers.load(), 1);
  auto listen = connect_launched();
  ASSERT_EQ(listen[0].wait_for(20s), std::future_status::ready);
  EXPECT_NE(listen[0].get().find(library_failure), std::string::npos);
  loop_.launches.clear();
  EXPECT_EQ(second_slot->active_providers.load(), 0);
}

// The run owner hands the library's start failure on as it came, a code the start decides on
// with what the library answered beside it; a library that starts later is started then.
TEST_F(ManagedRtcStart, TheRunOwnerReportsALibraryThatDidNotStartByItsCode) {
  RtcRunOwner owner;
  const app::InstallationCell none;
  EXPECT_EQ(owner.get(none).error(), (rtc::RtcError{"RTC_NOT_CONFIGURED", std::nullopt, {}}));
  lib_.set_result("create", -3);
  EXPECT_EQ(owner.get(installation_).error(), (rtc::RtcError{"RTC_CREATE", -3, {}}));
  lib_.clear_result("create");
  auto started = owner.get(installation_);
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(owner.get(installation_).value(), *started);
}

TEST_F(ManagedRtcStart, AVenuesOutput1StopsAtTheNodeStepWithItsText) {
  struct Case {
    const char* name;
    std::function<void(VenueManagedStart&)> arrange;
    bool redirected;
    std::string text;
  };
  const Case cases[] = {
      {"stopped while starting",
       [](VenueManagedStart& s) { s.release(); },
       true,
       "RTC_START_CANCELLED"},
      {"the route failed before",
       [this](VenueManagedStart&) { venue_slot()->failed.store(true); },
       false,
       texts::log_text(texts::Notice(texts::NoticeKind::session_connect_failed))},
      {"the account changed",
       [this](VenueManagedStart&) { service_.state()->lock()->generation += 1; },
       false,
       texts::log_text(texts::Notice(texts::NoticeKind::binding_account_switched))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in();
    auto start = venue_start(
        c.redirected ? std::optional(ManagedNodeRedirect{node_.origin(), node_pki().ca_cert})
                     : std::nullopt,
        nullptr);
    c.arrange(start);
    EXPECT_EQ(settle(*start.output), c.text);
    start.release();
  }
}

// ---- a managed meeting whose route refuses RTC, through the start path -------------------

// The account service and its translation node on one local peer (the official host names
// resolve to it), whose node list says the route carries no RTC run: the managed start falls
// back to the node's WebSocket proxy, which the peer answers as a Doubao session.
class ManagedWebSocketFallback : public ConnectingStart {
 protected:
  ~ManagedWebSocketFallback() override { stop_running(); }
  static constexpr std::string_view kProxyPath = "/v1/proxy/doubao/realtime";

  ManagedWebSocketFallback()
      : pki_(peers::make_test_pki({std::string(host_of(account::official_international_origin()))},
                                  {"127.0.0.1"})),
        node_(pki_->server_cert, pki_->server_key,
              [](const peers::HttpExchange& e) { return answer(e); }) {
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = pki_->ca_cert;
    seams.resolve = [port = node_.port()](std::string_view, std::uint16_t) {
      return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", port});
    };
    sign_in_at(account::official_international_origin(), std::move(seams));
    // The installation offers RTC, but the node list will say this route does not carry it.
    // The redirect names a path of its own: the sessions keep their node proxy's.
    inputs_.rtc_meeting_transport = true;
    inputs_.redirect =
        ProviderRedirect{fmt::format("wss://127.0.0.1:{}/stand-in", node_.port()), pki_->ca_cert};
  }

  // The `n`-th session on the node's proxy, opened with the account's token, its StartSession
  // answered as Doubao answers it; null (the failure added) when none came.
  std::shared_ptr<peers::NodeSocket> answer_proxy_session(std::size_t n = 1) {
    namespace dp = peers::doubao;
    auto proxy = node_.wait_socket(kProxyPath, n);
    if (!proxy) {
      ADD_FAILURE() << "no session on the node's proxy path";
      return nullptr;
    }
    EXPECT_EQ(proxy->upgrade().header("authorization"), "Bearer token-1");
    auto opening = proxy->read();
    if (!opening) {
      ADD_FAILURE() << "the session sent nothing";
      return nullptr;
    }
    EXPECT_EQ(dp::event_of(*opening), dp::kStartSession);
    proxy->send_binary(dp::event(dp::kSessionStarted));
    return proxy;
  }

  static std::string host_of(std::string_view origin) {
    return std::string(origin.substr(origin.find("://") + 3));
  }

  static peers::HttpAnswer answer(const peers::HttpExchange& e) {
    if (e.path() == "/v1/service-nodes") {
      return peers::HttpAnswer::json(
          200,
          fmt::format(R"({{"api_version":1,"ttl_seconds":60,"reason":"nearest",)"
                      R"("geoip_attribution":"","transport":"wss",)"
                      R"("nodes":[{{"node_id":"sg-1","origin":"{}"}}]}})",
                      account::official_international_origin()));
    }
    if (e.path() == peers::NodePeer::kProbePath) {
      return peers::HttpAnswer::json(
          200, R"({"api_version":1,"node_id":"sg-1","provider":"doubao","mode":"meeting"})");
    }
    return peers::HttpAnswer::json(404, "{}");
  }

  std::unique_ptr<peers::TestPki> pki_;
  peers::NodePeer node_;
};

TEST_F(ManagedWebSocketFallback, ARouteWithoutRtcTranslatesThroughTheNodesWebSocketProxy) {
  namespace dp = peers::doubao;
  auto start = admission();
  run(envelope(Direction::Speak, provider_wire::ProviderKind::DoubaoAst, start));
  ASSERT_TRUE(window_->failures.empty()) << window_->failures.front().text;
  ASSERT_EQ(loop_.launches.size(), 1u);
  auto outcomes = connect_launched();
  auto& outcome = outcomes.front();

  // The session opens on the node's proxy with the account's token and plays Doubao's protocol.
  auto proxy = answer_proxy_session();
  ASSERT_TRUE(proxy);
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "ok");

  // The node list was asked for an RTC-capable route and said WebSocket; no run was created.
  const auto lists = node_.requests_for("/v1/service-nodes");
  ASSERT_FALSE(lists.empty());
  EXPECT_NE(lists[0].target.find("rtc_capable=true"), std::string::npos) << lists[0].target;
  EXPECT_TRUE(node_.requests_for(peers::NodePeer::kCreationPath).empty());
  {
    auto known = start->client_events()->fields().lock();
    EXPECT_EQ(known->transport, api::ClientEventTransport::websocket);
    EXPECT_EQ(known->target_node, std::string("sg-1"));
  }

  // Captured audio goes through the proxy.
  providers::AudioChunk block{std::make_shared<std::vector<std::uint8_t>>(2560, 1), 16000, 1};
  ASSERT_TRUE(loop_.launches[0].provider->push_audio(block));
  EXPECT_TRUE(test::wait_until(
      [&] {
        for (const auto& message : proxy->messages()) {
          if (dp::task_audio(message)) return true;
        }
        return false;
      },
      20s));

  // The user stops: the session finishes and gives its hold on the start slot back.
  loop_.launches[0].provider->request_stop();
  EXPECT_TRUE(test::wait_until(
      [&] {
        for (const auto& message : proxy->messages()) {
          if (dp::event_of(message) == dp::kFinishSession) return true;
        }
        return false;
      },
      20s));
  const auto slot = start->enter()->state->rtc_meeting.lock()->slot;
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(slot->rtc_effective.load());
}

// Output 1 of a managed venue settles its route itself once the run knows its node; under a
// test's redirect its WebSocket session goes where the other outputs' do, to the redirect's peer
// at the node proxy's own path with the account's token, and a name the redirect's lookup does
// not know still fails the connect with the resolver's words.
TEST_F(ManagedWebSocketFallback, AVenuesOutput1UnderARedirectReachesItsPeerOrSaysItsHostIsUnknown) {
  constexpr std::string_view kUnknown = "Host not found (authoritative)";
  struct Case {
    std::string_view name;
    bool name_known;
  };
  // The installation offers the RTC route, which the node list then refuses.
  app::InstallationCell installation;
  installation.set_meeting_transport(true);
  for (const auto& c : {Case{"the name resolves", true}, Case{"the name is unknown", false}}) {
    SCOPED_TRACE(c.name);
    auto redirect = *inputs_.redirect;
    if (!c.name_known) {
      redirect.lookup_failure = [kUnknown](std::string_view) {
        return std::optional<std::string>(kUnknown);
      };
    }
    auto made = make_venue_managed_start(VenueManagedInputs{service_,
                                                            provider_wire::ProviderKind::DoubaoAst,
                                                            {},
                                                            {},
                                                            app::NodePreference::Auto,
                                                            "venue-run-1",
                                                            {},
                                                            &installation,
                                                            inputs_.rtc_owner,
                                                            std::nullopt,
                                                            redirect});
    ASSERT_TRUE(made) << made.error().to_string();
    const auto sockets_before = node_.sockets(kProxyPath).size();

    // Settled and connected as the venue's run does it, on the start's runtime.
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
    auto connected = std::make_shared<std::promise<std::string>>();
    auto outcome = connected->get_future();
    (void)runtime_->spawn([](venue::VenueManagedStart* output,
                             providers::EventSender events,
                             std::shared_ptr<std::promise<std::string>>
                                 out) -> async::Task<void> {
      auto settling = output->settle();
      auto settled = co_await std::move(settling);
      if (!settled || !*settled) {
        out->set_value(!settled ? settled.error().to_string() : "rtc");
        co_return;
      }
      auto connecting = (*settled)->connect({"en", "zh", false}, std::move(events));
      auto session = co_await std::move(connecting);
      out->set_value(session ? std::string("ok") : session.error().to_string());
      (*settled)->request_stop();
    }(made->output.get(), std::move(tx), connected));

    if (c.name_known) {
      ASSERT_TRUE(answer_proxy_session(sockets_before + 1));
    }
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    const auto text = outcome.get();
    if (c.name_known) {
      EXPECT_EQ(text, "ok");
    } else {
      EXPECT_NE(text.find(kUnknown), std::string::npos) << text;
      EXPECT_EQ(node_.sockets(kProxyPath).size(), sockets_before);
    }
    made->release();
  }
}

// A managed start without an RTC installation, under a test's redirect: each provider's session
// goes on the service's own proxy path, with the account's token, to the origin the redirect
// gives that provider, where a whole-program test's peers listen.
class RedirectedManagedProxy : public ConnectingStart {
 protected:
  ~RedirectedManagedProxy() override { stop_running(); }
  RedirectedManagedProxy() {
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = node_pki().ca_cert;
    seams.resolve = [port = doubao_.port()](std::string_view, std::uint16_t) {
      return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", port});
    };
    sign_in_at(account::official_international_origin(), std::move(seams));
    {
      auto s = service_.state()->lock();
      s->profile->model_prices["qwen"] = s->profile->model_prices["doubao"];
    }
    inputs_.redirect = ProviderRedirect{fmt::format("wss://127.0.0.1:{}/ast", doubao_.port()),
                                        node_pki().ca_cert,
                                        fmt::format("wss://127.0.0.1:{}/qwen", qwen_.port())};
  }
  static peers::HttpAnswer refuse(const peers::HttpExchange&) {
    return peers::HttpAnswer::json(404, "{}");
  }
  peers::NodePeer doubao_{node_pki().server_cert, node_pki().server_key, refuse};
  peers::NodePeer qwen_{node_pki().server_cert, node_pki().server_key, refuse};
};

TEST_F(RedirectedManagedProxy, EachProvidersSessionTakesTheProxyPathAtItsOwnPeer) {
  struct Case {
    provider_wire::ProviderKind provider;
    peers::NodePeer* reached;
    peers::NodePeer* other;
    std::string_view path;
  };
  for (const auto& c :
       {Case{provider_wire::ProviderKind::DoubaoAst, &doubao_, &qwen_, "/v1/proxy/doubao/realtime"},
        Case{provider_wire::ProviderKind::QwenLiveTranslate,
             &qwen_,
             &doubao_,
             "/v1/proxy/qwen/realtime"}}) {
    SCOPED_TRACE(provider_wire::provider_kind_name(c.provider));
    loop_.launches.clear();
    run(envelope(Direction::Speak, c.provider, admission()));
    ASSERT_TRUE(window_->failures.empty()) << window_->failures.front().text;
    ASSERT_EQ(loop_.launches.size(), 1u);
    auto outcomes = connect_launched();
    auto proxy = c.reached->wait_socket(c.path);
    ASSERT_TRUE(proxy) << "no session on the proxy path";
    EXPECT_EQ(proxy->upgrade().header("authorization"), "Bearer token-1");
    EXPECT_TRUE(c.other->sockets(c.path).empty());
    loop_.launches.front().provider->request_stop();
  }
}

// A managed start without an RTC installation whose access token has lapsed, as after the
// program stood open longer than a token lasts: the account service and the proxy on one local
// peer, which renews the sign-in with "token-2" or, while `unreachable`, drops every request
// unanswered as a network that is gone.
class LapsedTokenProxy : public ConnectingStart {
 protected:
  ~LapsedTokenProxy() override { stop_running(); }
  static constexpr std::string_view kProxyPath = "/v1/proxy/doubao/realtime";
  LapsedTokenProxy()
      : pki_(peers::make_test_pki({std::string(account::official_international_origin().substr(
                                      account::official_international_origin().find("://") + 3))},
                                  {"127.0.0.1"})),
        peer_(pki_->server_cert, pki_->server_key, [this](const peers::HttpExchange& e) {
          if (unreachable_) return peers::HttpAnswer::dropped();
          if (e.method == "POST" && e.path() == "/v1/auth/refresh") {
            return peers::HttpAnswer::json(
                200,
                R"({"access_token":"token-2","refresh_token":"refresh-2",)"
                R"("expires_in_seconds":3600})");
          }
          return peers::HttpAnswer::json(404, "{}");
        }) {
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = pki_->ca_cert;
    seams.resolve = [port = peer_.port()](std::string_view, std::uint16_t) {
      return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", port});
    };
    sign_in_at(account::official_international_origin(), std::move(seams));
    EXPECT_TRUE(store_->save("refresh-1"));
    service_.state()->lock()->refresh_token = "refresh-1";
    inputs_.redirect =
        ProviderRedirect{fmt::format("wss://127.0.0.1:{}/ast", peer_.port()), pki_->ca_cert};
  }
  // The held token lapses: the profile read a moment ago still serves the start.
  void lapse_token() { service_.state()->lock()->access_expires_at = clock_->now() - 1s; }

  // The `n`-th session on the proxy, answered as Doubao answers its StartSession; what its
  // upgrade's Authorization said, or why there is none.
  std::string answer_session(std::size_t n) {
    namespace dp = peers::doubao;
    auto proxy = peer_.wait_socket(kProxyPath, n);
    if (!proxy) return "<no session on the proxy>";
    if (auto opening = proxy->read(); !opening || dp::event_of(*opening) != dp::kStartSession)
      return "<no StartSession>";
    proxy->send_binary(dp::event(dp::kSessionStarted));
    return proxy->upgrade().header("authorization").value_or("<none>");
  }

  // The launched session's reconnect, run as the engine runs it; its outcome comes later.
  std::future<providers::SetupResult> reconnect_launched() {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
    engine_events_.push_back(std::move(rx));
    auto promise = std::make_shared<std::promise<providers::SetupResult>>();
    auto outcome = promise->get_future();
    (void)runtime_->spawn([](providers::TranslationProvider* provider,
                             providers::SessionRequest request,
                             providers::EventSender events,
                             std::shared_ptr<std::promise<providers::SetupResult>>
                                 out) -> async::Task<void> {
      auto reconnecting = provider->reconnect(std::move(request), std::move(events));
      out->set_value(co_await std::move(reconnecting));
    }(loop_.launches.front().provider.get(),
                                      loop_.launches.front().request,
                                      std::move(tx),
                                      promise));
    return outcome;
  }

  std::atomic<bool> unreachable_{false};
  std::unique_ptr<peers::TestPki> pki_;
  peers::NodePeer peer_;
};

// The session's upgrade carries a token the service honours, renewed as it connects, never the
// empty one of a lapsed token.
TEST_F(LapsedTokenProxy, AStartAfterTheTokenLapsedConnectsWithARenewedToken) {
  lapse_token();
  run(envelope(Direction::Speak, provider_wire::ProviderKind::DoubaoAst, admission()));
  ASSERT_TRUE(window_->failures.empty()) << window_->failures.front().text;
  ASSERT_EQ(loop_.launches.size(), 1u);
  auto outcomes = connect_launched();
  EXPECT_EQ(answer_session(1), "Bearer token-2");
  ASSERT_EQ(outcomes.front().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcomes.front().get(), "ok");
}

// A reconnection after the token lapsed mid-meeting renews it too; one whose renewal finds the
// network gone is a lost connection, which the session tries again within its budget, told as
// the service out of reach.
TEST_F(LapsedTokenProxy, AReconnectionAfterTheTokenLapsedRenewsItOrMeetsTheNetworkGone) {
  run(envelope(Direction::Speak, provider_wire::ProviderKind::DoubaoAst, admission()));
  ASSERT_EQ(loop_.launches.size(), 1u);
  auto outcomes = connect_launched();
  EXPECT_EQ(answer_session(1), "Bearer token-1");
  ASSERT_EQ(outcomes.front().wait_for(20s), std::future_status::ready);
  ASSERT_EQ(outcomes.front().get(), "ok");

  lapse_token();
  unreachable_ = true;
  auto away = reconnect_launched();
  ASSERT_EQ(away.wait_for(30s), std::future_status::ready);
  const auto lost = away.get();
  ASSERT_FALSE(lost);
  EXPECT_TRUE(providers::is_connection_loss(lost.error())) << lost.error().to_string();
  EXPECT_EQ(texts::render(providers::failure_notice(lost.error()), false), "Velsor 服务端不可达");
  EXPECT_EQ(peer_.sockets(kProxyPath).size(), 1u);

  unreachable_ = false;
  auto back = reconnect_launched();
  EXPECT_EQ(answer_session(2), "Bearer token-2");
  ASSERT_EQ(back.wait_for(20s), std::future_status::ready);
  const auto renewed = back.get();
  EXPECT_TRUE(renewed) << renewed.error().to_string();
}

// A personal Doubao start with a saved clone chosen (a postpaid one, its first use confirmed):
// the session's StartSession names the clone's speaker as a cloned voice of the cloning model,
// not the built-in voice that stays saved beside it.
class PersonalDoubaoClone : public ConnectingStart {
 protected:
  ~PersonalDoubaoClone() override { stop_running(); }
  PersonalDoubaoClone() {
    set_personal(true);
    give_all_keys();
    inputs_.redirect =
        ProviderRedirect{fmt::format("wss://127.0.0.1:{}/ast", peer_.port()), node_pki().ca_cert};
    auto settings = inputs_.settings->lock();
    settings->doubao_voice = "zh_female_vv_uranus_bigtts";
    settings->doubao_clones.push_back({"Mine",
                                       {app::DoubaoPostpaidSlot{"MyVoiceSlot01"},
                                        "S_post01",
                                        app::DoubaoVoiceState::Ready,
                                        5,
                                        {}},
                                       true});
    settings->selected_doubao_clone = "S_post01";
  }
  static peers::WsPeerOptions session_peer() {
    peers::WsPeerOptions o;
    o.tls = std::make_pair(node_pki().server_cert, node_pki().server_key);
    o.script = {peers::PeerAction::expect(),
                peers::PeerAction::binary(peers::doubao::event(peers::doubao::kSessionStarted))};
    return o;
  }
  peers::WsPeer peer_{session_peer()};
};

// The start path's own pieces, settings to wire: the voice resolved from the settings, the
// provider options the start builds from it and the personal provider the start makes.
TEST_F(PersonalDoubaoClone, TheSessionStartNamesTheChosenClonesSpeaker) {
  namespace dp = peers::doubao;
  const auto kind = provider_wire::ProviderKind::DoubaoAst;
  auto voice = run_voice::resolve_provider_voice(kind, *inputs_.settings->lock(), std::nullopt);
  ASSERT_TRUE(voice) << voice.error().text();
  auto provider = build_personal_provider(
      kind, *inputs_.credentials->lock(), provider_options_for_voice(*voice), inputs_.redirect);
  ASSERT_TRUE(provider) << provider.error().to_string();
  auto [events, engine_side] = async::chan::bounded<providers::ProviderEvent>(64);
  std::promise<std::string> connected;
  auto outcome = connected.get_future();
  providers::SessionRequest request;
  request.source_language = "zh";
  request.target_language = "en";
  (void)runtime_->spawn([](providers::TranslationProvider* session,
                           providers::SessionRequest r,
                           providers::EventSender sink,
                           std::promise<std::string>* out) -> async::Task<void> {
    // g++ 12 destroys a temporary of a co_await expression twice: the task is made first.
    auto connecting = session->connect(std::move(r), std::move(sink));
    auto result = co_await std::move(connecting);
    out->set_value(result ? std::string("ok") : result.error().to_string());
  }(provider->get(), std::move(request), std::move(events), &connected));
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "ok");
  ASSERT_TRUE(peer_.wait_for_messages(1));
  const auto start = peer_.messages().front();
  EXPECT_EQ(dp::event_of(start), dp::kStartSession);
  EXPECT_EQ(dp::bytes_at(start, {6, 4}), std::optional<std::string>("S_post01"));
  EXPECT_EQ(dp::varint_at(start, {6, 7}), std::optional<std::uint64_t>(1));
  EXPECT_EQ(dp::bytes_at(start, {6, 8}), std::optional<std::string>("seed-icl-2.0"));
  (*provider)->request_stop();
  EXPECT_TRUE(peer_.wait_for_closes(1));
}

// A chosen postpaid clone whose first use was never confirmed (its approval cleared when the
// service moved it to another slot) does not start: no session is opened.
TEST_F(PersonalDoubaoClone, AnUnconfirmedPostpaidCloneDoesNotStart) {
  inputs_.settings->lock()->doubao_clones[0].usage_approved = false;
  run(envelope(Direction::Speak, provider_wire::ProviderKind::DoubaoAst));
  ASSERT_EQ(window_->failures.size(), 1u);
  EXPECT_EQ(window_->failures.front().text, "请确认后付费音色的首次使用费用");
  EXPECT_TRUE(loop_.launches.empty());
  EXPECT_EQ(peer_.accepted(), 0);
}

}  // namespace
}  // namespace velsor::start
