// The account side of a managed start: the start's shared profile read, the prefetch, and the
// gate in front of a direction's provider, against the scripted service and a hand-driven clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>

#include "net_fixture.hpp"
#include "velsor/account/start_gate.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/time.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/test/wait_async.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

using testing::kMe;
using velsor::test::kGenerous;

// Builds the profile JSON that the scripted service returns and that signed_in decodes. Both
// arguments go in unescaped, and update lands right after the opening brace, so it must be empty
// or a whole member with its trailing comma. The result has to stay decodable by
// api::decode_profile, because signed_in dereferences what that returns.
std::string gate_profile(std::string user = "u1", std::string update = "") {
  return "{" + update + R"("api_version":1,"minimum_client_version":"0.1.0",)" +
         R"("reserve_window_ms":60000,"device_session_id":"d","user":{"id":")" + user +
         R"(","display_name":"U","login_methods":[]},"wallet":{"currency":"USD",)" +
         R"("balance_micro":1,"reserved_micro":0,"debt_micro":0,"available_micro":1},)" +
         R"("service_price":{"currency":"USD","version":"v","micro_per_minute_per_stream":5}})";
}

// Keeps its trailing comma because gate_profile puts "api_version" straight after it; without the
// comma the document would not parse.
std::string required_update() {
  return R"("client_update":{"id":"n1","latest":{"version":"9.0.0","build":1},"title":"T",)"
         R"("message":"M","download_url":"https://api.velsor.app/d","required":true},)";
}

// A provider that records what reaches it; its connect can be made to wait until cancelled.
class FakeProvider final : public providers::TranslationProvider {
 public:
  // The counters tell a test whether a call got through the gate or was refused in front of it.
  std::atomic<int> connects{0}, reconnects{0}, stops{0};
  std::atomic<bool> hang{false};

  // The count goes up before the wait, so inner_connect_begun can see a connect that is still
  // hanging.
  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override {
    (void)request;
    ++connects;
    if (hang) {
      // Holds the events sender until the connect is dropped.
      co_await async::sleep_for(kGenerous);
      // Reached only when the whole wait runs out uncancelled. The event would then sit in the
      // channel, and a test that expects a closed, empty channel would fail.
      events.try_send(providers::ProviderEvent{providers::ProviderEvent::Closed{}});
    }
    co_return providers::SessionInputFormat{100ms, 16000, 24000, false};
  }
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override {
    (void)request;
    (void)events;
    ++reconnects;
    co_return providers::SessionInputFormat{100ms, 16000, 24000, false};
  }
  Result<void, providers::EngineError> push_audio(providers::AudioChunk) override { return {}; }
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override {
    (void)chunk;
    co_return Result<void, providers::EngineError>{};
  }
  void request_stop() override { ++stops; }
};

// Each test starts from a service that answers with a plain good profile; a test that needs
// another answer calls route again.
class StartGate : public testing::NetTest {
 protected:
  StartGate() : svc_(service()) {
    route([](const HttpExchange&) { return HttpAnswer::json(200, gate_profile()); });
  }

  // Puts an account in place through the service's state, without a profile request: tokens first,
  // then generation and profile together under one lock. Calling it again with another user is how
  // the tests switch accounts under a live gate. It must keep returning void, since ASSERT_TRUE
  // expands to a plain return; a failure there leaves this helper, not the calling test.
  void signed_in(const std::string& user = "u1") {
    ASSERT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 3600}));
    auto s = svc_.state()->lock();
    s->generation += 1;
    s->profile = *api::decode_profile(gate_profile(user));
  }

  // Fixes the moment from which the 30 s sharing window and the 60 s start deadline are counted.
  // Needs signed_in first, because the current scope is dereferenced.
  std::shared_ptr<MeetingStartContext> click() {
    return std::make_shared<MeetingStartContext>(svc_, *svc_.current_account_scope(), svc_.now());
  }

  // Personal mode with a key unless told otherwise: admitted whatever the wallet holds.
  std::unique_ptr<AccountGatedProvider> gate(
      std::shared_ptr<MeetingStartContext> context,
      AdmissionInputs admission = {true, provider_wire::ProviderKind::QwenLiveTranslate, true}) {
    // The scope is taken here, when the gate is built, so a later signed_in("u2") leaves the gate
    // bound to the earlier account. The gate also gets the inner_ of this moment, so a test that
    // replaces inner_ must do so before calling this.
    return std::make_unique<AccountGatedProvider>(
        svc_, *svc_.current_account_scope(), inner_, std::move(context), admission);
  }

  // The outcome of a connect: "ok", or the error's text.
  static std::string text(const providers::SetupResult& r) {
    return r ? "ok" : failure_text(r.error());
  }
  // The words with the reason behind them: "{reason number}:{text}".
  static std::string reasoned(const providers::SetupResult& r) {
    // The reason number separates failures that a check on the words alone would treat as equal.
    return r ? "ok" : fmt::format("{}:{}", static_cast<int>(r.error().reason()), text(r));
  }

  // The request is a named value: g++ 12 destroys a temporary handed to a coroutine inside a
  // co_await expression twice.
  async::Task<providers::SetupResult> connect(AccountGatedProvider& g) {
    // rx is never read here, but it lives in this frame until the connect has finished, so the
    // receiving end stays open all that time.
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
    providers::SessionRequest request{"en", "zh", false};
    auto connecting = g.connect(std::move(request), std::move(tx));
    co_return co_await std::move(connecting);
  }

  // Waits (without asserting on time) until the inner provider's connect has begun.
  async::Task<void> inner_connect_begun() {
    // A wait that runs out is not reported here; the result is dropped and the caller's own
    // expectations decide.
    auto begun =
        velsor::test::wait_until_async([this] { return inner_->connects != 0; }, kGenerous);
    (void)co_await std::move(begun);
  }

  AccountService svc_;
  std::shared_ptr<FakeProvider> inner_ = std::make_shared<FakeProvider>();
};

TEST_F(StartGate, PrefetchAndAccountPhaseShareOneProfileRead) {
  signed_in();
  route([](const HttpExchange&) {
    HttpAnswer a = HttpAnswer::json(200, gate_profile());
    // The delay keeps the first read unanswered while the second caller arrives, so the two share
    // a read in flight and not just a finished one.
    a.delay = 200ms;
    return a;
  });
  auto context = click();
  auto g = gate(context);
  auto outcome = run([&]() -> async::Task<std::pair<std::string, std::string>> {
    auto ex = co_await async::asio::this_coro::executor;
    auto prefetch =
        async::spawn(ex,
                     prefetch_session_route(
                         svc_, context, false, provider_wire::ProviderKind::DoubaoAst, false));
    // The connect is awaited before the prefetch is joined, so both are under way at the same
    // time.
    auto connected = co_await connect(*g);
    auto prefetched = co_await prefetch.join();
    co_return std::pair{text(connected),
                        (*prefetched) ? "ok" : failure_text((*prefetched).error())};
  }());
  EXPECT_EQ(outcome, (std::pair<std::string, std::string>{"ok", "ok"}));
  // One request serves both callers. It is still one and not zero: the profile that signed_in
  // stored does not stand in for the start's own read.
  EXPECT_EQ(peer_.requests_for(kMe).size(), 1u);
  EXPECT_EQ(inner_->connects, 1);
  // Sharing the read does not merge the log: the prefetch and the account phase each write their
  // own line.
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_START phase=prefetch elapsed_ms=").size(), 1u);
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_START phase=account elapsed_ms=").size(), 1u);
}

TEST_F(StartGate, AFailedReadIsSharedWithinThirtySecondsOfTheClick) {
  signed_in();
  // Only the first request fails. A caller that made a second request would therefore succeed,
  // which makes a failed sharing visible in the result as well as in the request count.
  std::atomic<int> reads = 0;
  route([&](const HttpExchange&) {
    HttpAnswer a = ++reads == 1 ? HttpAnswer::json(503, R"({"code":"BUSY","message":"later"})")
                                : HttpAnswer::json(200, gate_profile());
    a.delay = 200ms;
    return a;
  });
  auto context = click();
  // Two readers at once (the prefetch and a direction): the one read's failure for both.
  auto both = run([&]() -> async::Task<std::pair<std::string, std::string>> {
    auto ex = co_await async::asio::this_coro::executor;
    auto other = async::spawn(ex, profile_for_start(context));
    auto mine = co_await profile_for_start(context);
    auto theirs = co_await other.join();
    co_return std::pair{mine ? "ok" : failure_text(mine.error()),
                        (*theirs) ? "ok" : failure_text((*theirs).error())};
  }());
  EXPECT_EQ(both, (std::pair<std::string, std::string>{"BUSY: later", "BUSY: later"}));
  auto first = run(profile_for_start(context));
  // The edge is exact: at 29 s the kept failure is still returned, while at 29 + 1 = 30 s the next
  // call makes a second request and gets the good profile.
  store_.clock->advance(29s);
  auto second = run(profile_for_start(context));
  EXPECT_EQ(first.error(), "BUSY: later");
  EXPECT_EQ(second.error(), "BUSY: later");
  EXPECT_EQ(peer_.requests_for(kMe).size(), 1u);
  store_.clock->advance(1s);  // 30 s after the click: read afresh
  EXPECT_TRUE(run(profile_for_start(context)));
  EXPECT_EQ(peer_.requests_for(kMe).size(), 2u);
}

// The read itself succeeds with a 200 here; the refusal comes from the profile's content. The
// prefetch and the connect share the context, so both refuse on the strength of one request.
TEST_F(StartGate, RequiredUpdateStopsPrefetchAndStart) {
  signed_in();
  route([](const HttpExchange&) {
    return HttpAnswer::json(200, gate_profile("u1", required_update()));
  });
  auto context = click();
  EXPECT_EQ(run(prefetch_session_route(
                    svc_, context, false, provider_wire::ProviderKind::DoubaoAst, false))
                .error(),
            zh(texts::NoticeKind::upgrade_required));
  EXPECT_TRUE(capture_.texts_starting_with("VELSOR_START phase=prefetch").empty());
  // The gate is a temporary that lives to the end of the full expression, so it outlasts the
  // connect that uses it by reference.
  EXPECT_EQ(text(run(connect(*gate(context)))), zh(texts::NoticeKind::upgrade_required));
  EXPECT_EQ(inner_->connects, 0);
  EXPECT_EQ(peer_.requests_for(kMe).size(), 1u);
}

TEST_F(StartGate, AccountPhaseOutcomes) {
  const AdmissionInputs kPersonal{true, provider_wire::ProviderKind::QwenLiveTranslate, true};
  // Rows are filled by position, and trailing fields left out take their defaults: a row without
  // the last value expects that the provider is not asked. A new field belongs at the end, or the
  // existing rows shift.
  struct Case {
    std::string what;
    AdmissionInputs admission;
    bool stop_first = false;
    std::chrono::seconds after_click{0};
    bool with_context = true;
    std::string outcome;
    bool inner_connected = false;
  } cases[] = {
      {"admitted", kPersonal, false, 0s, true, "ok", true},
      {"admitted without a start context", kPersonal, false, 0s, false, "ok", true},
      {"no personal key",
       {true, provider_wire::ProviderKind::DoubaoAst, false},
       false,
       0s,
       true,
       "请配置个人密钥",
       false},
      // The profile's wallet holds 1 micro and no model prices.
      {"managed without a price",
       {false, provider_wire::ProviderKind::QwenLiveTranslate, false},
       false,
       0s,
       true,
       "所选模型价格暂不可用"},
      {"stopped before admission", kPersonal, true, 0s, true, "翻译已停止", false},
      {"59 s after the click", kPersonal, false, 59s, true, "ok", true},
      {"60 s after the click", kPersonal, false, 60s, true, "provider connection timed out"},
      // Without a start context the deadline runs from the connect itself.
      {"60 s later, no context", kPersonal, false, 60s, false, "ok", true},
  };
  for (const auto& c : cases) {
    signed_in();
    // A new provider for each row lets connects count that row alone, as 0 or 1. It has to be in
    // place before gate is called.
    inner_ = std::make_shared<FakeProvider>();
    // The peer's request log grows over the rows, so the timeout check compares with the count
    // before this row.
    const auto requests_before = peer_.requests_for(kMe).size();
    auto context = click();
    auto g = gate(c.with_context ? context : nullptr, c.admission);
    if (c.stop_first) g->request_stop();
    // The clock moves between the click and the connect. With a context, 59 s is still inside the
    // deadline and 60 s is already past it; without one, the same 60 s costs nothing.
    store_.clock->advance(c.after_click);
    auto got = run(connect(*g));
    EXPECT_EQ(text(got), c.outcome) << c.what;
    EXPECT_EQ(inner_->connects, c.inner_connected ? 1 : 0) << c.what;
    // A start whose deadline has passed counts as a network failure and ends without even a
    // profile request; the other refusals in the table are protocol errors.
    if (!got && c.outcome == kProviderConnectTimedOut) {
      EXPECT_TRUE(got.error().is_network()) << c.what;
      EXPECT_EQ(peer_.requests_for(kMe).size(), requests_before) << c.what;
    } else if (!got) {
      EXPECT_TRUE(got.error().is_protocol()) << c.what;
      // A refusal is the account service's own, told apart from a stop.
      EXPECT_EQ(got.error().reason(),
                c.stop_first ? providers::FailureReason::stopped
                             : providers::FailureReason::account_refused)
          << c.what;
    }
  }
}

// The account service out of reach while the translation service is fine: the start ends
// before the provider is asked, with a reason that says the Velsor service was not reached,
// also when the access token has lapsed and its renewal is what meets the outage.
TEST_F(StartGate, AnUnreachableAccountServiceStopsTheStartAsItsOwn) {
  for (const bool lapsed : {false, true}) {
    signed_in();
    if (lapsed) {
      // Replaces the tokens of signed_in with a pair whose lifetime is 0 instead of 3600, leaving
      // account and profile as they were.
      ASSERT_TRUE(apply_token_response(svc_, {"a-SECRET-9", "r-SECRET-9", 0}));
    }
    route([](const HttpExchange&) { return HttpAnswer::dropped(); });
    EXPECT_EQ(reasoned(run(connect(*gate(click())))),
              fmt::format("{}:{}",
                          static_cast<int>(providers::FailureReason::node_connect_failed),
                          zh(texts::NoticeKind::service_unreachable)))
        << lapsed;
    // inner_ is not renewed between the rounds, so zero here covers both of them.
    EXPECT_EQ(inner_->connects, 0);
  }
}

TEST_F(StartGate, AccountSwitchWhileWaitingEndsTheConnectAndReleasesTheEvents) {
  signed_in();
  inner_->hang = true;
  auto g = gate(click());
  auto outcome = run([&]() -> async::Task<std::pair<std::string, bool>> {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
    auto ex = co_await async::asio::this_coro::executor;
    providers::SessionRequest request{"en", "zh", false};
    // Spawned rather than awaited, so this coroutine can switch the account while the connect
    // waits. tx is moved in, which leaves no sending end behind in the test.
    auto connecting = async::spawn(ex, g->connect(std::move(request), std::move(tx)));
    // The switch must come after the provider's connect has begun; made earlier, it could be
    // caught by a check before the provider and the wait would go untested.
    co_await inner_connect_begun();
    signed_in("u2");
    auto got = co_await connecting.join();
    // Every sending end is gone once the gate has given up: the channel reads as closed.
    auto event =
        co_await async::timeout_at(std::chrono::steady_clock::now() + kGenerous, rx.recv());
    if (!got) co_return std::pair{"join failed: " + got.error().message, false};
    // Two layers: event is set when recv ended before the time limit, and *event is empty when the
    // channel closed without delivering anything. A sender still held would run into the limit and
    // give false.
    co_return std::pair{text(*got), event && !*event};
  }());
  EXPECT_EQ(outcome.first, zh(texts::NoticeKind::binding_account_switched));
  EXPECT_TRUE(outcome.second);
}

// The provider's own wait is a plain sleep_for, so what ends the connect is the gate noticing that
// the injected clock has reached the deadline.
TEST_F(StartGate, DeadlineOnTheInjectedClockEndsAWaitingConnect) {
  signed_in();
  inner_->hang = true;
  auto context = click();
  auto g = gate(context);
  auto got = run([&]() -> async::Task<std::string> {
    auto ex = co_await async::asio::this_coro::executor;
    auto connecting = async::spawn(ex, connect(*g));
    co_await inner_connect_begun();
    // The clock has not moved since the click, so this step lands exactly on the deadline. Taken
    // before the provider was reached, it would repeat the 60 s row of the table instead.
    store_.clock->advance(kStartDeadline);
    auto r = co_await connecting.join();
    if (!r) co_return "join failed: " + r.error().message;
    co_return reasoned(*r);
  }());
  EXPECT_EQ(got,
            fmt::format("{}:{}",
                        static_cast<int>(providers::FailureReason::connect_timed_out),
                        kProviderConnectTimedOut));
}

TEST_F(StartGate, ReconnectRechecksTheAccountAndTheStop) {
  signed_in();
  auto g = gate(click());
  // Captures g by reference, so after g is replaced below the same lambda drives the new gate.
  auto reconnect = [&] {
    return reasoned(run([&]() -> async::Task<providers::SetupResult> {
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
      providers::SessionRequest request{"en", "zh", false};
      auto reconnecting = g->reconnect(std::move(request), std::move(tx));
      co_return co_await std::move(reconnecting);
    }()));
  };
  EXPECT_EQ(reconnect(), "ok");
  EXPECT_EQ(inner_->reconnects, 1);
  g->request_stop();
  // The gate passes the stop on to the provider and also remembers it: the next reconnect is
  // refused.
  EXPECT_EQ(inner_->stops, 1);
  EXPECT_EQ(reconnect(),
            fmt::format("{}:{}",
                        static_cast<int>(providers::FailureReason::stopped),
                        zh(texts::NoticeKind::translation_stopped)));
  // A new gate is needed because the old one is stopped and would keep answering with that. It is
  // built before the switch so that it is bound to u1 when u2 signs in.
  auto other = gate(click());
  signed_in("u2");
  g = std::move(other);
  EXPECT_EQ(reconnect(),
            fmt::format("{}:{}",
                        static_cast<int>(providers::FailureReason::unclassified),
                        zh(texts::NoticeKind::binding_account_switched)));
  // Still the one from the first call: neither the stopped nor the switched reconnect reached the
  // provider.
  EXPECT_EQ(inner_->reconnects, 1);
  // Reconnects are judged without reading the profile, even the one that is let through.
  EXPECT_EQ(peer_.requests_for(kMe).size(), 0u);
}

}  // namespace
}  // namespace velsor::account
