// A managed direction over the service's proxy, against the scripted service: the node, the
// token and the proxy address that reach the real provider, and the refusals around them.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

#include "net_fixture.hpp"
#include "velsor/account/client_events.hpp"
#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/providers/connection_loss.hpp"
#include "velsor/providers/managed_replies.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

using testing::kNodes;
constexpr std::string_view kNoNodes =
    R"({"reason":"r","api_version":1,"ttl_seconds":60,"geoip_attribution":"","nodes":[]})";

class RealProvider final : public providers::TranslationProvider {
 public:
  std::atomic<int> connects{0}, stops{0}, audio{0};
  // Set: the connect meets the network gone.
  bool unreachable = false;
  // Set: the proxy refuses the token this provider was built with.
  bool token_refused = false;
  // What the service reporting its task calls during the connect.
  CreationObserver observer;
  bool task_created = false;

  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override {
    (void)request;
    (void)events;
    ++connects;
    if (unreachable) co_return std::unexpected(providers::EngineError::network("unreachable"));
    if (token_refused) {
      co_return std::unexpected(providers::rejection_message_for_code(
          true, {401, R"({"code":"UNAUTHORIZED","message":"m"})", "401"}, std::nullopt));
    }
    if (task_created && observer) observer();
    co_return providers::SessionInputFormat{100ms, 16000, 24000, false};
  }
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override {
    co_return co_await connect(std::move(request), std::move(events));
  }
  Result<void, providers::EngineError> push_audio(providers::AudioChunk chunk) override {
    (void)chunk;
    ++audio;
    return {};
  }
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override {
    co_return push_audio(std::move(chunk));
  }
  void request_stop() override { ++stops; }
};

class ManagedNode : public testing::NetTest {
 protected:
  ManagedNode() : svc_(service()) {
    EXPECT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 3600}));
    auto s = svc_.state()->lock();
    s->generation = 1;
    s->profile.emplace();
    s->profile->user.id = "u1";
  }

  std::shared_ptr<NodeSession> session(NodePreference preference = NodePreference::singapore) {
    auto made = *make_node_session(
        {"u1", 1}, "meeting", provider_wire::ProviderKind::QwenLiveTranslate, preference, false);
    made->active_providers = 2;
    return made;
  }

  std::unique_ptr<ManagedNodeProvider> provider(std::shared_ptr<NodeSession> s,
                                                Direction direction = Direction::Speak,
                                                client_events::SharedContext events = nullptr) {
    return std::make_unique<ManagedNodeProvider>(
        svc_,
        std::move(s),
        ManagedPreferences{"", "", std::nullopt, "meeting", direction},
        [this](provider_wire::ProviderKind kind,
               const ManagedPreferences& prefs,
               CreationObserver observer)
            -> Result<std::shared_ptr<providers::TranslationProvider>, providers::EngineError> {
          built_kind_ = kind;
          built_with_ = prefs;
          real_ = std::make_shared<RealProvider>();
          real_->observer = std::move(observer);
          real_->task_created = real_task_created_;
          real_->unreachable = real_unreachable_;
          real_->token_refused = refused_tokens_.contains(prefs.access_token);
          built_.push_back(real_);
          return real_;
        },
        std::move(events));
  }

  static std::string text(const providers::SetupResult& r) {
    return r ? "ok" : failure_text(r.error());
  }

  std::string connect(ManagedNodeProvider& p) {
    return text(run([&]() -> async::Task<providers::SetupResult> {
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
      providers::SessionRequest request{"en", "zh", false};
      auto connecting = p.connect(std::move(request), std::move(tx));
      co_return co_await std::move(connecting);
    }()));
  }

  static providers::SetupResult reconnect(ManagedNodeProvider& p) {
    return run([&]() -> async::Task<providers::SetupResult> {
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
      providers::SessionRequest request{"en", "zh", false};
      auto again = p.reconnect(std::move(request), std::move(tx));
      co_return co_await std::move(again);
    }());
  }

  static std::string audio(ManagedNodeProvider& p) {
    auto pushed = p.push_audio(providers::AudioChunk{});
    auto sent = run(p.send_audio(providers::AudioChunk{}));
    EXPECT_EQ(pushed.has_value(), sent.has_value());
    return pushed ? "ok" : failure_text(pushed.error());
  }

  AccountService svc_;
  bool real_task_created_ = false;  // the next real provider reports its task while connecting
  bool real_unreachable_ = false;   // the next real provider meets the network gone
  std::set<std::string> refused_tokens_;              // the proxy refuses a provider built with one
  std::vector<std::shared_ptr<RealProvider>> built_;  // every real provider, in build order
  std::shared_ptr<RealProvider> real_;
  std::optional<provider_wire::ProviderKind> built_kind_;
  ManagedPreferences built_with_;
};

TEST(ManagedProxyEndpoint, PathAndScheme) {
  struct Case {
    std::string origin, provider, endpoint;
  } cases[] = {
      {"https://api.velsor.app", "qwen", "wss://api.velsor.app/v1/proxy/qwen/realtime"},
      {"http://127.0.0.1:8080", "doubao", "ws://127.0.0.1:8080/v1/proxy/doubao/realtime"},
      // The origin's own path, query and fragment are replaced.
      {"https://svc.velsor.cn/base/path?x=1#f",
       "gemini",
       "wss://svc.velsor.cn/v1/proxy/gemini/realtime"},
      {"https://svc.velsor.cn:8443/",
       "openai",
       "wss://svc.velsor.cn:8443/v1/proxy/openai/realtime"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        *managed_proxy_endpoint(*url::parse(c.origin), *provider_wire::provider_of_key(c.provider)),
        c.endpoint)
        << c.origin;
  }
}

TEST_F(ManagedNode, ConnectFillsThePreferencesAndConnectsOnce) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, std::string(kNoNodes)); });
  auto shared = session();
  auto p = provider(shared, Direction::Listen);
  EXPECT_EQ(audio(*p), zh(texts::NoticeKind::translation_not_started));
  EXPECT_EQ(connect(*p), "ok");
  EXPECT_EQ(built_kind_, provider_wire::ProviderKind::QwenLiveTranslate);
  EXPECT_EQ(
      built_with_.endpoint,
      std::string("wss://") + host(official_international_origin()) + "/v1/proxy/qwen/realtime");
  EXPECT_EQ(built_with_.access_token, "a-SECRET-0");
  EXPECT_EQ(built_with_.session_run, shared->session_id);
  EXPECT_EQ(built_with_.mode, "meeting");
  EXPECT_EQ(built_with_.direction, Direction::Listen);
  EXPECT_EQ(real_->connects, 1);
  EXPECT_EQ(audio(*p), "ok");
  EXPECT_EQ(real_->audio, 2);
  // A second connect leaves the connection alone.
  EXPECT_EQ(connect(*p), zh(texts::NoticeKind::session_closed_or_started));
  EXPECT_EQ(real_->connects, 1);
  EXPECT_EQ(real_->stops, 0);
  EXPECT_EQ(peer_.requests_for(kNodes).size(), 1u);
}

TEST_F(ManagedNode, StopIsCountedOnceAndRefusesAudio) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, std::string(kNoNodes)); });
  auto shared = session();
  auto p = provider(shared);
  ASSERT_EQ(connect(*p), "ok");
  p->request_stop();
  p->request_stop();
  EXPECT_EQ(shared->active_providers, 1);
  EXPECT_EQ(real_->stops, 2);
  EXPECT_EQ(audio(*p), zh(texts::NoticeKind::session_stopped_retry));
  EXPECT_EQ(p->push_audio(providers::AudioChunk{}).error().reason(),
            providers::FailureReason::stopped);
  EXPECT_EQ(connect(*p), zh(texts::NoticeKind::session_closed_or_started));
  EXPECT_EQ(text(run([&]() -> async::Task<providers::SetupResult> {
              auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
              providers::SessionRequest request{"en", "zh", false};
              auto again = p->reconnect(std::move(request), std::move(tx));
              co_return co_await std::move(again);
            }())),
            zh(texts::NoticeKind::session_stopped_retry));
}

TEST_F(ManagedNode, FailedNodeEndsBothDirectionsAndForgetsTheMeasurements) {
  route([](const HttpExchange&) { return HttpAnswer::json(500, ""); });
  {
    auto s = svc_.state()->lock();
    s->node_probe_cache.emplace();
  }
  auto shared = session(NodePreference::automatic);
  auto speak = provider(shared, Direction::Speak);
  auto listen = provider(shared, Direction::Listen);
  EXPECT_EQ(connect(*speak), "翻译链路配置暂不可用，请稍后重试");
  EXPECT_EQ(connect(*listen), "本场翻译连接失败，请停止后重试");
  EXPECT_FALSE(built_kind_);
  EXPECT_EQ(shared->active_providers, 0);
  EXPECT_FALSE(svc_.state()->lock()->node_probe_cache);
  EXPECT_EQ(peer_.requests_for(kNodes).size(), 1u);
  EXPECT_EQ(audio(*speak), zh(texts::NoticeKind::session_stopped_retry));
}

TEST_F(ManagedNode, AccountSwitchBeforeTheTokenStopsTheConnect) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, std::string(kNoNodes)); });
  auto shared = session();
  {
    auto s = svc_.state()->lock();
    s->generation = 2;  // another sign-in since the session was made
  }
  auto p = provider(shared);
  EXPECT_EQ(connect(*p), zh(texts::NoticeKind::binding_account_switched));
  EXPECT_FALSE(built_kind_);
  EXPECT_EQ(shared->active_providers, 1);
}

// A direction at a node's proxy whose token the proxy refuses, though the program still counts
// it valid, renews it once and connects with the new one; a second refusal ends the connect as
// the sign-in gone. The refused attempt's provider is stopped.
TEST_F(ManagedNode, ATokenTheProxyRefusesIsRenewedOnce) {
  route([](const HttpExchange& e) {
    if (e.path() == testing::kRefresh) {
      return HttpAnswer::json(
          200,
          R"({"access_token":"a-SECRET-1","refresh_token":"r-SECRET-1","expires_in_seconds":3600})");
    }
    return HttpAnswer::json(200, std::string(kNoNodes));
  });
  struct Case {
    std::set<std::string> refused;
    std::string outcome;
  } cases[] = {
      {{"a-SECRET-0"}, "ok"},
      {{"a-SECRET-0", "a-SECRET-1"}, zh(texts::NoticeKind::sign_in_expired)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    EXPECT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 3600}));
    const auto renewals_before = peer_.requests_for(testing::kRefresh).size();
    refused_tokens_ = c.refused;
    built_.clear();
    auto p = provider(session());
    EXPECT_EQ(connect(*p), c.outcome);
    ASSERT_EQ(built_.size(), 2U);
    EXPECT_EQ(built_with_.access_token, "a-SECRET-1");
    EXPECT_GE(built_[0]->stops, 1);
    EXPECT_EQ(peer_.requests_for(testing::kRefresh).size() - renewals_before, 1U);
    EXPECT_EQ(svc_.state()->lock()->refresh_token, "r-SECRET-1");
  }
}

// The network gone while a running direction reconnects, at the proxy or at the renewal of the
// access token: each attempt fails as a lost connection, which the session tries again within
// its budget, and the direction keeps its hold on the run, so that the attempt after the
// network's return connects; the hold goes back at the direction's stop.
TEST_F(ManagedNode, ReconnectionsThatMeetTheNetworkGoneLeaveTheNextOneItsTry) {
  bool account_away = false;
  route([&account_away](const HttpExchange& e) {
    if (e.path() == testing::kRefresh) {
      if (account_away) return HttpAnswer::dropped();
      return HttpAnswer::json(
          200,
          R"({"access_token":"a-SECRET-1","refresh_token":"r-SECRET-1","expires_in_seconds":3600})");
    }
    return HttpAnswer::json(200, std::string(kNoNodes));
  });
  auto shared = session();
  auto p = provider(shared);
  ASSERT_EQ(connect(*p), "ok");

  real_unreachable_ = true;
  auto at_proxy = reconnect(*p);
  ASSERT_FALSE(at_proxy);
  EXPECT_TRUE(providers::is_connection_loss(at_proxy.error()));

  // The access token has run out meanwhile, and the account service is out of reach too.
  account_away = true;
  {
    auto s = svc_.state()->lock();
    s->access_token.reset();
  }
  auto at_renewal = reconnect(*p);
  ASSERT_FALSE(at_renewal);
  EXPECT_TRUE(providers::is_connection_loss(at_renewal.error()));
  EXPECT_EQ(failure_text(at_renewal.error()), zh(texts::NoticeKind::service_unreachable));
  EXPECT_EQ(shared->active_providers, 2);

  account_away = false;
  real_unreachable_ = false;
  EXPECT_EQ(text(reconnect(*p)), "ok");
  EXPECT_EQ(built_with_.access_token, "a-SECRET-1");
  EXPECT_EQ(audio(*p), "ok");
  p->request_stop();
  EXPECT_EQ(shared->active_providers, 1);
}

// A reconnection goes to the node the run already has: with the network gone the node list is
// out of reach too, and asking for it again would end the direction as a failed node lookup
// instead of leaving the next attempt its try.
TEST_F(ManagedNode, AReconnectionKeepsTheRunsNodeWhileTheNodeListIsOutOfReach) {
  bool network_away = false;
  route([&network_away](const HttpExchange&) {
    if (network_away) return HttpAnswer::dropped();
    return HttpAnswer::json(200, std::string(kNoNodes));
  });
  auto shared = session();
  auto p = provider(shared);
  ASSERT_EQ(connect(*p), "ok");

  network_away = true;
  real_unreachable_ = true;
  auto away = reconnect(*p);
  ASSERT_FALSE(away);
  EXPECT_TRUE(providers::is_connection_loss(away.error())) << failure_text(away.error());
  EXPECT_EQ(shared->active_providers, 2);

  network_away = false;
  real_unreachable_ = false;
  EXPECT_EQ(text(reconnect(*p)), "ok");
  EXPECT_EQ(audio(*p), "ok");
  EXPECT_EQ(peer_.requests_for(kNodes).size(), 1u);
}

// The trail of the start attempt: a connect records the phases, the route and the session, and
// the service's report of the task becomes task_created for the direction.
TEST_F(ManagedNode, ConnectRecordsTheAttemptsRouteAndTheCreatedTask) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, std::string(kNoNodes)); });
  auto [tx, rx] = async::chan::bounded<client_events::QueuedClientEvent>(64);
  {
    auto s = svc_.state()->lock();
    s->client_events_enabled = true;
    s->client_event_queue =
        std::make_shared<client_events::QueueSlot>(client_events::QueueSlot{tx});
  }
  auto events = client_events::begin_attempt(svc_, {"u1", 1}, "meeting", svc_.now());
  auto shared = session(NodePreference::singapore);
  auto p = provider(shared, Direction::Listen, events);
  real_task_created_ = true;
  ASSERT_EQ(connect(*p), "ok");
  std::vector<api::ClientEvent> queued;
  while (auto got = rx.try_recv()) queued.push_back(got->event);
  ASSERT_EQ(queued.size(), 2u);
  const auto& created = queued[1];
  EXPECT_EQ(created.kind, api::ClientEventName::task_created);
  EXPECT_EQ(created.phase, api::ClientEventPhase::creation);
  EXPECT_EQ(created.direction, api::Direction::Listen);
  EXPECT_EQ(created.target_node, "sg-1");
  EXPECT_EQ(created.provider, provider_wire::ProviderKind::QwenLiveTranslate);
  EXPECT_EQ(created.transport, api::ClientEventTransport::websocket);
  EXPECT_EQ(created.run_id, shared->session_id);

  // A connect that fails at the node keeps the phase and the preference it had reached.
  route([](const HttpExchange&) { return HttpAnswer::json(500, ""); });
  auto failing = client_events::begin_attempt(svc_, {"u1", 1}, "meeting", svc_.now());
  auto other = provider(session(NodePreference::automatic), Direction::Speak, failing);
  EXPECT_NE(connect(*other), "ok");
  auto fields = failing->fields().lock();
  EXPECT_EQ(fields->phase, api::ClientEventPhase::node_selection);
  EXPECT_EQ(fields->target_node, std::nullopt);
  EXPECT_EQ(fields->provider, provider_wire::ProviderKind::QwenLiveTranslate);
  EXPECT_EQ(fields->transport, std::nullopt);
}

// The program's builder hands the managed route and the creation observer to the provider
// sessions' own factory: the session upgrades at the proxy address with the account's headers.
TEST(SessionFactoryBuilder, ConnectsThroughTheManagedRoute) {
  peers::WsPeerOptions options;
  options.reply_headers = {{"x-velsor-usage-session-id", "us_1"}};
  peers::WsPeer peer(options);
  providers::SessionEnvironment environment;
  environment.timings.setup_reply = 100ms;  // the peer never answers the set-up
  auto build = session_factory_builder({}, {}, environment);
  const ManagedPreferences prefs{
      fmt::format("ws://127.0.0.1:{}/v1/proxy/gemini/realtime", peer.port()),
      "tok-SECRET",
      "run-7",
      "meeting",
      Direction::Listen};
  std::atomic<int> created = 0;
  auto built = build(provider_wire::ProviderKind::GeminiLiveTranslate, prefs, [&] { ++created; });
  ASSERT_TRUE(built);
  auto outcome = async::block_on([&]() -> async::Task<providers::SetupResult> {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
    providers::SessionRequest request{"en", "zh", false};
    auto connecting = (*built)->connect(std::move(request), std::move(tx));
    co_return co_await std::move(connecting);
  }());
  ASSERT_TRUE(outcome);  // whatever the set-up's outcome, the upgrade has been recorded
  (*built)->request_stop();
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string upgrade = peer.requests()[0];
  std::string lower = upgrade;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(upgrade.substr(0, upgrade.find_first_of(" \r\n", 4)), "GET /v1/proxy/gemini/realtime")
      << upgrade;
  EXPECT_NE(lower.find("authorization: bearer tok-secret\r\n"), std::string::npos) << upgrade;
  EXPECT_NE(lower.find("x-velsor-direction: listen\r\n"), std::string::npos) << upgrade;
  EXPECT_NE(lower.find("x-velsor-mode: meeting\r\n"), std::string::npos) << upgrade;
  EXPECT_NE(lower.find("x-velsor-session-run: run-7\r\n"), std::string::npos) << upgrade;
  EXPECT_EQ(created, 1);

  const auto mapped =
      managed_provider_options({}, {"wss://n/x", "t", std::nullopt, "venue", Direction::Speak});
  ASSERT_TRUE(mapped.managed);
  EXPECT_EQ(mapped.managed->url, "wss://n/x");
  EXPECT_EQ(mapped.managed->direction, api::Direction::Speak);
  EXPECT_EQ(mapped.managed->session_run, std::nullopt);
  EXPECT_EQ(mapped.managed->mode, "venue");
}

}  // namespace
}  // namespace velsor::account
