// Google sign-in and linking end to end: the scripted service, the real loopback listener, and a
// browser opener that performs the browser's redirect itself. Also the sign-in capabilities.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "net_fixture.hpp"
#include "raw_client.hpp"
#include "scripted_account.hpp"
#include "velsor/account/callback_listener.hpp"
#include "velsor/account/google_sign_in.hpp"
#include "velsor/account/sign_in_capabilities.hpp"
#include "velsor/account/tokens.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using testing::profile_body;
using testing::RawClient;
using testing::token_body;
using namespace std::chrono_literals;

constexpr std::string_view kStart = "/v1/auth/google/start";
constexpr std::string_view kExchange = "/v1/auth/exchange";
constexpr std::string_view kConfirm = "/v1/auth/bind/google/confirm";
using testing::kLogout;
using testing::kMe;
constexpr std::string_view kGooglePage = "https://accounts.google.com/o/oauth2/v2/auth?client_id=v";
const std::string kHandoffCode =
    std::string(40, 'h') + "-_0";  // 43 characters of the code alphabet

// The profile of `user` with its sign-in methods.
std::string profile_with(const std::string& user, const std::string& methods) {
  return testing::profile_body(user, "0.1.0", 1, methods);
}

// A string member of a flat JSON object that the flows wrote (no escapes in these values).
std::string member(const std::string& body, const std::string& name) {
  // The key includes the closing quote of the name and the opening quote of the value, so a name
  // matches whole and a number or boolean member is not found and gives "". In {"state":"ab"} the
  // nine-character key is found at 1, the value starts at 10, the next quote is at 12, and the two
  // characters "ab" come back.
  const std::string key = "\"" + name + "\":\"";
  const auto at = body.find(key);
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  return body.substr(from, body.find('"', from) - from);
}

bool is_code_text(const std::string& text) {
  // regex_match must cover the whole string, so 42 or 44 characters fail just as a padding "=" or
  // a "+" does.
  return std::regex_match(text, std::regex("[A-Za-z0-9_-]{43}"));
}

// Folds both outcomes into one string, so a table can compare any job's result with a single
// EXPECT_EQ; an unexpected success shows up as "ok" beside the expected failure text.
template <class T>
std::string text_of(const AccountResult<T>& result) {
  return result ? "ok" : failure_text(result.error());
}

// Runs the sign-in and linking jobs against the scripted peer. A test calls route(), sets
// redirect_, on_open_ or open_failure_, runs sign_in() or link(), and then reads opened_,
// page_title() and the account state. These fields keep their values from run to run within a
// test, so a test with several runs resets what it compares.
class GoogleFlows : public testing::NetTest {
 protected:
  GoogleFlows() : svc_(service()) {}

  // The browser: records what it was asked to open and, when told to, follows the redirect to
  // the loopback address the flow registered, with `query` ("{state}" stands for the flow's).
  BrowserOpener browser() {
    // The job calls this once the start reply is accepted. The order matters: on_open_ runs before
    // the redirect is sent, so whatever it does (cancel, switch account) has already happened when
    // the callback arrives. The lambda holds this, so the fixture must outlive the job.
    return [this](const api::HttpsUrl& url) -> AccountResult<void> {
      opened_.push_back(url.text());
      if (on_open_) on_open_();
      if (open_failure_) return fail(AccountError::reason(*open_failure_));
      if (!redirect_) return AccountResult<void>{};
      // The peer keeps earlier runs' requests too, so the last start is the one that belongs to
      // the run now opening its page.
      const std::string body = peer_.requests_for(kStart).back().body;
      const std::string loopback = member(body, "loopback_uri");
      const std::string prefix = "http://127.0.0.1:";
      EXPECT_TRUE(loopback.starts_with(prefix) && loopback.ends_with("/velsor/callback"));
      // stoi stops at the first character that is not a digit, so "5000/velsor/callback" gives
      // 5000.
      port_ = static_cast<std::uint16_t>(std::stoi(loopback.substr(prefix.size())));
      // The state is new for each run, so the query can only be completed here, from the start
      // request just received. Leaving "{state}" out of redirect_ would send the query unchanged.
      const std::string query =
          std::regex_replace(*redirect_, std::regex("\\{state\\}"), member(body, "state"));
      // The reply is not awaited here: the flow answers the callback only after this opener has
      // returned, so joining at this point would block both sides. page_title() joins later.
      browser_ = std::make_unique<RawClient>(
          port_, "GET /velsor/callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      return AccountResult<void>{};
    };
  }
  // What the browser was shown: the page's title, "" when closed unanswered.
  std::string page_title() {
    // Three outcomes are kept apart: "(no browser)" when no redirect was made, "" when the
    // connection ended without an h1 heading, and otherwise the heading itself, which must come
    // with status 200. The join comes first because the answer is complete only when the client
    // has finished.
    if (!browser_) return "(no browser)";
    browser_->join();
    std::smatch m;
    if (!std::regex_search(browser_->answer, m, std::regex("<h1>(.*)</h1>"))) return "";
    EXPECT_TRUE(browser_->answer.starts_with("HTTP/1.1 200 OK\r\n"));
    return m[1];
  }

  // A signed-in account with a valid access token.
  void signed_in(const std::string& user = "u1") {
    // A failed ASSERT in a helper returns from the helper only; the calling test runs on, already
    // marked as failed.
    ASSERT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 600}));
    // The state is locked only after apply_token_response has returned. Raising the generation
    // makes this count as a new sign-in, so a job that began under the previous one can tell that
    // the account changed.
    auto s = svc_.state()->lock();
    s->generation += 1;
    s->profile = *api::decode_profile(profile_body(user));
  }
  // The lock guard is a temporary, so the state is unlocked again as soon as the value has been
  // copied out.
  std::uint64_t generation() { return svc_.state()->lock()->generation; }
  std::optional<std::string> access_token() { return svc_.state()->lock()->access_token; }

  AccountResult<GoogleSignIn> sign_in(SignInCancel cancel) {
    return run(google_sign_in_job(svc_, std::move(cancel), browser()));
  }
  AccountResult<api::Profile> link(SignInCancel cancel) {
    return run(google_bind_job(svc_, std::move(cancel), browser()));
  }

  AccountService svc_;
  std::vector<std::string> opened_;
  std::function<void()> on_open_;
  // When set, the opener fails with this text and makes no redirect, though the page is still
  // recorded in opened_.
  std::optional<std::string> open_failure_;
  // With nullopt the person never comes back from the page, and the job waits until something else
  // ends it.
  std::optional<std::string> redirect_ = "state={state}&handoff_code=" + kHandoffCode;
  std::unique_ptr<RawClient> browser_;
  // Stays 0 until a redirect is made, then holds the port of the latest run's listener.
  std::uint16_t port_ = 0;
};

// The default script, in which every step of a sign-in succeeds. Other handlers override single
// paths and fall back to it; a path it does not know gets 404, so an unexpected request does not
// pass as a success.
HttpAnswer service_for_sign_in(const HttpExchange& e) {
  if (e.path() == kStart) {
    return HttpAnswer::json(200, R"({"authorization_url":")" + std::string(kGooglePage) + "\"}");
  }
  // These tokens end in 1 while signed_in() stores tokens ending in 0, so an assertion can tell
  // which sign-in a token came from.
  if (e.path() == kExchange) return HttpAnswer::json(200, token_body("a-SECRET-1", "r-SECRET-1"));
  if (e.path() == kMe) return HttpAnswer::json(200, profile_body("u1"));
  if (e.path() == kLogout) return HttpAnswer::json(200, "{}");
  return HttpAnswer::json(404, "{}");
}

// ---- proof key
// -----------------------------------------------------------------------------------

TEST(Pkce, ChallengeOfTheStandardsExampleAndFreshSecrets) {
  // A known pair from the PKCE standard checks the function against an outside value; the loop
  // below only checks that make_pkce() agrees with the same function.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto a = *make_pkce(), b = *make_pkce();
  for (const auto* p : {&a, &b}) {
    EXPECT_TRUE(is_code_text(p->state) && is_code_text(p->verifier) && is_code_text(p->challenge));
    EXPECT_EQ(p->challenge, pkce_challenge(p->verifier));
  }
  EXPECT_NE(a.state, b.state);
  EXPECT_NE(a.verifier, b.verifier);
  // The state travels in the start request and the browser's address, while the verifier is first
  // sent with the exchange. If they were equal, the verifier would be known before then.
  EXPECT_NE(a.state, a.verifier);
}

TEST(GoogleStartQuery, MembersInOrderAndAnIntentOnlyWhenSet) {
  // The quote inside the state must come out escaped, and an intent that is not set is left out
  // altogether rather than written as null.
  EXPECT_EQ(write_google_start_query({"s\"1", "c", "http://127.0.0.1:5000/cb", std::nullopt}),
            R"({"state":"s\"1","code_challenge":"c","loopback_uri":"http://127.0.0.1:5000/cb"})");
  EXPECT_EQ(write_google_start_query({"s", "c", "u", "bind_confirm"}),
            R"({"state":"s","code_challenge":"c","loopback_uri":"u","intent":"bind_confirm"})");
}

TEST(AuthorizationPage, OnlyHttpsOnTheServiceOrGooglesSignInHost) {
  const auto origin = *url::parse("https://api.velsor.app/");
  // The host must match as a whole: the third address merely begins with Google's host name, the
  // fifth has the right host on another port, and the last is a different host from the origin's.
  // All of them are https because HttpsUrl must parse them first.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(kGooglePage), true},
      {"https://api.velsor.app/auth/google", true},
      {"https://accounts.google.com.evil.example/x", false},
      {"https://evil.example/x", false},
      {"https://accounts.google.com:8443/x", false},
      {"https://api.velsor.cn/auth/google", false},
  };
  for (const auto& [text, allowed] : cases) {
    auto url = api::HttpsUrl::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(authorization_url_allowed(*url, origin), allowed) << text;
  }
}

// ---- sign-in
// ---------------------------------------------------------------------------------------

TEST_F(GoogleFlows, SignInEndToEnd) {
  route(service_for_sign_in);
  auto [cancel_tx, cancel_rx] = make_sign_in_cancel();
  auto got = sign_in(std::move(cancel_rx));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->profile.user.id, "u1");
  // The result carries the generation its tokens were stored under, so a caller can later check
  // whether that sign-in is still the current one.
  EXPECT_EQ(got->generation, generation());
  EXPECT_EQ(access_token(), "a-SECRET-1");
  EXPECT_EQ(svc_.current_account_scope()->user_id, "u1");
  EXPECT_EQ(opened_, std::vector<std::string>{std::string(kGooglePage)});
  EXPECT_EQ(page_title(), "You're signed in to Velsor");

  const auto start = peer_.requests_for(kStart).at(0);
  const auto exchange = peer_.requests_for(kExchange).at(0);
  const std::string state = member(start.body, "state"),
                    challenge = member(start.body, "code_challenge"),
                    verifier = member(exchange.body, "code_verifier");
  EXPECT_TRUE(is_code_text(state) && is_code_text(challenge) && is_code_text(verifier));
  // Comparing the full text fixes the member order and also shows that a plain sign-in sends no
  // intent. port_ is the port the browser really reached, so the registered address and the
  // listener agree.
  EXPECT_EQ(start.body,
            R"({"state":")" + state + R"(","code_challenge":")" + challenge +
                R"(","loopback_uri":"http://127.0.0.1:)" + std::to_string(port_) +
                R"(/velsor/callback"})");
  // The challenge went out with the start and the verifier only with the exchange; this relation
  // is what lets the service tie the two requests to one client.
  EXPECT_EQ(challenge, pkce_challenge(verifier));
  EXPECT_EQ(exchange.body,
            R"({"code_verifier":")" + verifier + R"(","handoff_code":")" + kHandoffCode + "\"}");
  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto start_key = start.header("idempotency-key").value_or("");
  const auto exchange_key = exchange.header("idempotency-key").value_or("");
  EXPECT_TRUE(std::regex_match(start_key, uuid) && std::regex_match(exchange_key, uuid));
  // Start and exchange are separate operations, so a shared key could make the service take the
  // second for a repeat of the first.
  EXPECT_NE(start_key, exchange_key);
  // Both headers must be absent: the operands are optionals, and either one holding a value makes
  // the condition true.
  EXPECT_FALSE(start.header("authorization") || exchange.header("authorization"));
  EXPECT_EQ(peer_.requests_for(kMe).at(0).header("authorization"), "Bearer a-SECRET-1");

  // A second run has its own listener and secrets; the first run's state is refused there.
  std::unique_ptr<RawClient> stale;
  auto [tx2, rx2] = make_sign_in_cancel();
  // This run has its own opener instead of browser(), because it must send the first run's state
  // to the second run's port. port_ therefore still holds the first port for the comparison
  // inside.
  auto job =
      google_sign_in_job(svc_, std::move(rx2), [&](const api::HttpsUrl&) -> AccountResult<void> {
        const std::string body = peer_.requests_for(kStart).back().body;
        EXPECT_NE(member(body, "state"), state);
        const std::string loopback = member(body, "loopback_uri");
        const auto port = static_cast<std::uint16_t>(std::stoi(loopback.substr(17)));
        EXPECT_NE(port, port_);
        stale =
            std::make_unique<RawClient>(port,
                                        "GET /velsor/callback?state=" + state +
                                            "&handoff_code=" + kHandoffCode + " HTTP/1.1\r\n\r\n");
        // The stale callback's refusal is awaited by the test below, then the user cancels.
        return AccountResult<void>{};
      });
  // The job has to keep running while the test watches the stale client, so it is spawned beside
  // this coroutine. The closure is a temporary that the coroutine reads through; it lives long
  // enough because run() finishes within the same full expression.
  auto second = run([&]() -> async::Task<AccountResult<GoogleSignIn>> {
    auto ex = co_await async::asio::this_coro::executor;
    auto running = async::spawn(ex, std::move(job));
    // Waits at most 4000 times 5 ms, about 20 seconds, so a callback that is never answered fails
    // the test instead of hanging it.
    for (int i = 0; i < 4000 && !(stale && stale->done); ++i) co_await async::sleep_for(5ms);
    // A callback with the wrong state gets its refusal but must not end the flow, which goes on
    // waiting for the right one until tx2 cancels it.
    EXPECT_FALSE(running.is_finished());
    tx2.send(true);
    auto joined = co_await running.join();
    co_return joined ? std::move(*joined) : fail(AccountError::reason("join failed"));
  }());
  EXPECT_EQ(text_of(second), "登录已取消");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->answer, kBadRequestReply);
}

TEST_F(GoogleFlows, SignInFailures) {
  // One run per entry. Left empty, service means the default script and open_failure means the
  // browser opens; page is compared even where no redirect is expected.
  struct Case {
    std::string name;
    std::function<std::optional<HttpAnswer>(const HttpExchange&)> service;  // none: the default
    std::optional<std::string> redirect;
    std::optional<std::string> open_failure;
    std::string result;
    std::string page;  // the title the browser saw; "(no browser)" when it was not redirected
    // True only where the failure comes after the exchange: the tokens are stored before the
    // profile is read, and a failed read does not remove them.
    bool stays_signed_in = false;
  };
  // An empty optional passes the request on to the default script, so an entry changes one path
  // and leaves the rest of the flow working. Keeping path as a view is fine for the constants used
  // here, which live for the whole program.
  const auto reply_to = [](std::string_view path, HttpAnswer answer) {
    return [path, answer](const HttpExchange& e) -> std::optional<HttpAnswer> {
      if (e.path() == path) return answer;
      return std::nullopt;
    };
  };
  const std::string with_code = "state={state}&handoff_code=" + kHandoffCode;
  const std::vector<Case> cases = {
      {"cancelled on Google's page",
       {},
       "state={state}&error=cancelled",
       {},
       "登录已取消",
       "Sign-in cancelled"},
      {"refused by Google",
       {},
       "state={state}&error=access_denied",
       {},
       "Google 授权失败",
       "Unable to finish sign-in"},
      {"exchange refused",
       reply_to(kExchange, HttpAnswer::json(400, R"({"code":"INVALID_GRANT","message":"bad"})")),
       with_code,
       {},
       "INVALID_GRANT: bad",
       "Unable to finish sign-in"},
      {"profile read fails after the tokens are stored",
       reply_to(kMe, HttpAnswer::json(503, "")),
       with_code,
       {},
       "服务请求失败：503 Service Unavailable",
       "Unable to finish sign-in",
       true},
      {"start refused",
       reply_to(kStart, HttpAnswer::json(503, R"({"code":"DOWN","message":"m"})")),
       with_code,
       {},
       "DOWN: m",
       "(no browser)"},
      {"plain http page",
       reply_to(kStart,
                HttpAnswer::json(200, R"({"authorization_url":"http://accounts.google.com/"})")),
       with_code,
       {},
       "服务返回的数据无效",
       "(no browser)"},
      {"page on a foreign host",
       reply_to(kStart, HttpAnswer::json(200, R"({"authorization_url":"https://evil.example/"})")),
       with_code,
       {},
       "服务返回的数据无效",
       "(no browser)"},
      {"browser does not open",
       {},
       with_code,
       "无法打开系统浏览器",
       "无法打开系统浏览器",
       "(no browser)"},
      // The network goes as the person presses Sign in, or while they are on Google's page: the
      // service cannot be reached, and the browser comes back to a page that says the sign-in
      // did not finish rather than to one that never loads.
      {"network gone at the start",
       reply_to(kStart, HttpAnswer::dropped()),
       with_code,
       {},
       "Velsor 服务端不可达",
       "(no browser)"},
      {"network gone as the browser comes back",
       reply_to(kExchange, HttpAnswer::dropped()),
       with_code,
       {},
       "Velsor 服务端不可达",
       "Unable to finish sign-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // An earlier entry may have left tokens behind, which would spoil the access token check.
      // The block releases the lock before the job needs the state.
      auto s = svc_.state()->lock();
      *s = AccountState::fresh();
    }
    route([service = c.service](const HttpExchange& e) {
      if (service) {
        if (auto answer = service(e)) return *answer;
      }
      return service_for_sign_in(e);
    });
    redirect_ = c.redirect;
    open_failure_ = c.open_failure;
    // Without this, an entry that expects "(no browser)" would read the page of the entry before
    // it.
    browser_.reset();
    opened_.clear();
    auto [cancel_tx, cancel_rx] = make_sign_in_cancel();
    EXPECT_EQ(text_of(sign_in(std::move(cancel_rx))), c.result);
    EXPECT_EQ(page_title(), c.page);
    EXPECT_EQ(access_token().has_value(), c.stays_signed_in);
    // Both entries with this result have a start reply whose page address is not acceptable. The
    // address must be rejected before the opener is called, not after.
    if (c.result == "服务返回的数据无效") {
      EXPECT_TRUE(opened_.empty());
    }
  }
}

// A network that swallows the start and then the exchange, once each, as the person signs in:
// each is given up well within the client's limit and sent again at once with its key, so the
// sign-in goes on as soon as the network answers, and the service takes each pair for one
// request.
TEST_F(GoogleFlows, UnansweredStartAndExchangeGiveUpSoonAndAreSentAgainWithTheirKeys) {
  // The two limits are far apart on purpose: two abandoned requests cost about 2 × 300 ms, so a
  // run that takes 8 seconds must have waited for the client's own limit.
  constexpr auto kClientLimit = 8s;
  auto options = options_with_limit(kClientLimit);
  options.short_timeout = 300ms;
  svc_ = store_.service(client_with(std::move(options)));
  // Held by shared pointer so that copies of the handler count together.
  auto swallowed = std::make_shared<std::map<std::string, int>>();
  route([swallowed](const HttpExchange& e) {
    // The path test comes first, so only these two paths are counted. The first request to a path
    // raises its count to 1 and stalls; the second makes it 2 and is answered.
    if ((e.path() == kStart || e.path() == kExchange) &&
        ++(*swallowed)[std::string(e.path())] == 1) {
      return HttpAnswer::stalled();
    }
    return service_for_sign_in(e);
  });
  auto [cancel_tx, cancel_rx] = make_sign_in_cancel();
  const auto began = std::chrono::steady_clock::now();
  auto got = sign_in(std::move(cancel_rx));
  EXPECT_LT(std::chrono::steady_clock::now() - began, kClientLimit)
      << "a request waited for the client's limit";
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(page_title(), "You're signed in to Velsor");
  for (const auto path : {kStart, kExchange}) {
    SCOPED_TRACE(path);
    const auto sent = peer_.requests_for(path);
    // Exactly two: the request that was given up and one repeat. The same key and body mean the
    // state, challenge and verifier are kept for the repeat, not made anew.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("idempotency-key"), sent[0].header("idempotency-key"));
    EXPECT_EQ(sent[1].body, sent[0].body);
  }
}

// ---- cancelling a sign-in
// ------------------------------------------------------------------------

TEST_F(GoogleFlows, CancelBeforeTheStartMakesNoRequest) {
  route(service_for_sign_in);
  auto [cancel_tx, cancel_rx] = make_sign_in_cancel();
  // Sent before the job exists, so the job has to look at the current value and not only wait for
  // a change.
  cancel_tx.send(true);
  EXPECT_EQ(text_of(sign_in(std::move(cancel_rx))), "登录已取消");
  EXPECT_TRUE(peer_.requests().empty());
  EXPECT_TRUE(opened_.empty());
}

TEST_F(GoogleFlows, CancelDuringTheWaitClosesTheListenerAndSignsNothingOut) {
  route(service_for_sign_in);
  // Losing the sender counts as a cancellation too; otherwise a job whose owner has gone would
  // wait on with nobody able to stop it.
  for (const bool drop_sender : {false, true}) {
    SCOPED_TRACE(drop_sender ? "sender dropped" : "set true");
    signed_in("earlier");  // an earlier sign-in that the cancelled run must not touch
    auto [cancel_tx, cancel_rx] = make_sign_in_cancel();
    // The optional lets the callback destroy the sender at a chosen moment, which a plain local
    // could not do.
    std::optional<SignInCancelSender> tx(std::move(cancel_tx));
    redirect_.reset();
    std::uint16_t port = 0;
    // Runs inside the opener, when the start request has arrived and the listener is already
    // bound, so the cancellation falls before any callback.
    on_open_ = [&] {
      const std::string loopback = member(peer_.requests_for(kStart).back().body, "loopback_uri");
      port = static_cast<std::uint16_t>(std::stoi(loopback.substr(17)));
      if (drop_sender) {
        tx.reset();
      } else {
        tx->send(true);
      }
    };
    EXPECT_EQ(text_of(sign_in(std::move(cancel_rx))), "登录已取消");
    // A zero would mean the opener never ran, and the refused connection below would then prove
    // nothing.
    ASSERT_NE(port, 0);
    // The connection is made after the job has returned, so a refusal shows that the port was
    // already closed by then.
    RawClient late(port, "GET /velsor/callback HTTP/1.1\r\n\r\n");
    late.join();
    EXPECT_TRUE(late.refused);
    EXPECT_TRUE(peer_.requests_for(kLogout).empty());
    EXPECT_TRUE(peer_.requests_for(kExchange).empty());
    EXPECT_EQ(svc_.current_account_scope()->user_id, "earlier");
  }
}

TEST_F(GoogleFlows, CancelAfterTheTokensAreStoredUndoesThatSignInOnly) {
  for (const bool newer_sign_in : {false, true}) {
    SCOPED_TRACE(newer_sign_in ? "a newer sign-in came first" : "no newer sign-in");
    {
      auto s = svc_.state()->lock();
      *s = AccountState::fresh();
    }
    auto [cancel_tx, cancel_rx] = make_sign_in_cancel();
    // The peer's record spans both passes of the loop, so logouts are compared with the count from
    // before this run.
    const std::size_t logouts = peer_.requests_for(kLogout).size();
    route([&](const HttpExchange& e) {
      if (e.path() != kMe) return service_for_sign_in(e);
      // The profile read of the run: the user cancels while it is in flight, after another
      // sign-in (say by SMS) has finished when `newer_sign_in`.
      if (newer_sign_in) {
        EXPECT_TRUE(
            async::block_on(apply_login_tokens(svc_, {"a-SECRET-newer", "r-SECRET-newer", 600})));
      }
      cancel_tx.send(true);
      // The profile read gets no answer, so it is the cancellation that ends the run.
      return HttpAnswer::stalled();
    });
    const std::uint64_t before = generation();
    EXPECT_EQ(text_of(sign_in(std::move(cancel_rx))), "登录已取消");
    if (newer_sign_in) {
      EXPECT_EQ(peer_.requests_for(kLogout).size(), logouts);
      EXPECT_EQ(access_token(), "a-SECRET-newer");
      // The run's own tokens add one and the newer sign-in adds another, giving before + 2.
      // Anything higher would mean that the cancelled run had also touched the newer session.
      EXPECT_EQ(generation(), before + 2);
    } else {
      ASSERT_EQ(peer_.requests_for(kLogout).size(), logouts + 1);
      // The logout must name the refresh token this run obtained, even though the local state is
      // being cleared.
      EXPECT_EQ(peer_.requests_for(kLogout).back().body, R"({"refresh_token":"r-SECRET-1"})");
      EXPECT_EQ(access_token(), std::nullopt);
      // Storing the tokens gives before + 1, and undoing the sign-in must move the generation on
      // again, so that work begun under those tokens is seen to be out of date.
      EXPECT_GT(generation(), before + 1);
    }
    EXPECT_EQ(page_title(), "");  // the browser is left without a page
  }
}

// ---- linking
// -----------------------------------------------------------------------------------------

HttpAnswer service_for_linking(const HttpExchange& e) {
  // Overrides the confirmation and the profile, which now lists Google; the start comes from the
  // sign-in script.
  if (e.path() == kConfirm) return HttpAnswer::json(200, R"({"bound":true})");
  if (e.path() == kMe) return HttpAnswer::json(200, profile_with("u1", R"(["phone","google"])"));
  return service_for_sign_in(e);
}

TEST_F(GoogleFlows, LinkingEndToEnd) {
  signed_in("u1");
  route(service_for_linking);
  // In a linking redirect the code is called binding_code, yet the confirmation request passes it
  // on as handoff_code, as the body check below shows.
  redirect_ = "state={state}&binding_code=" + kHandoffCode;
  auto [cancel_tx, cancel_rx] = make_sign_in_cancel();
  auto got = link(std::move(cancel_rx));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->user.login_methods, (std::vector<std::string>{"phone", "google"}));
  EXPECT_EQ(page_title(), "Google account linked");
  const auto start = peer_.requests_for(kStart).at(0);
  const auto confirm = peer_.requests_for(kConfirm).at(0);
  const std::string verifier = member(confirm.body, "code_verifier");
  EXPECT_TRUE(start.body.ends_with(R"(/velsor/callback","intent":"bind_confirm"})")) << start.body;
  EXPECT_EQ(member(start.body, "code_challenge"), pkce_challenge(verifier));
  EXPECT_EQ(confirm.body,
            R"({"code_verifier":")" + verifier + R"(","handoff_code":")" + kHandoffCode + "\"}");
  // Unlike a sign-in, linking acts on an existing account, so the start and the confirmation both
  // carry its access token.
  EXPECT_EQ(start.header("authorization"), "Bearer a-SECRET-0");
  EXPECT_EQ(confirm.header("authorization"), "Bearer a-SECRET-0");
  EXPECT_NE(start.header("idempotency-key"), confirm.header("idempotency-key"));
  // Needed beside the line above, which would also hold if one of the two keys were missing.
  EXPECT_TRUE(start.header("idempotency-key") && confirm.header("idempotency-key"));
  EXPECT_EQ(svc_.account_view()->user.login_methods.size(), 2u);
}

TEST_F(GoogleFlows, LinkingFailures) {
  struct Case {
    std::string name;
    std::string redirect;
    std::optional<HttpAnswer> confirm;  // none: confirmed
    std::string result;
    std::string page;  // "" when the browser is closed unanswered
    // False for the entries whose redirect carries an error: without a code there is nothing to
    // confirm, and the flow must stop before that request.
    bool confirm_sent = false;
  };
  const std::string code = "state={state}&binding_code=" + kHandoffCode;
  // An error in the redirect is answered with a page at once. Once a code has arrived, the browser
  // is held until the confirmation is settled, and a failure there closes it unanswered, hence the
  // empty titles. Only an explicit true counts as bound: false and a missing member both give the
  // unconfirmed result.
  const std::vector<Case> cases = {
      {"identity conflict",
       "state={state}&error=identity_conflict",
       {},
       "该 Google 账号已绑定到其他 Velsor 账号，当前账号未改动",
       "Unable to finish sign-in"},
      {"sign in again",
       "state={state}&error=reauthentication_required",
       {},
       "请重新登录 Velsor 后再绑定新的登录方式",
       "Unable to finish sign-in"},
      {"cancelled on Google's page",
       "state={state}&error=cancelled",
       {},
       "绑定已取消",
       "Sign-in cancelled"},
      {"refused by Google",
       "state={state}&error=denied",
       {},
       "Google 授权失败，账号未绑定",
       "Unable to finish sign-in"},
      {"bound false", code, HttpAnswer::json(200, R"({"bound":false})"), "绑定未确认", "", true},
      {"bound missing", code, HttpAnswer::json(200, "{}"), "绑定未确认", "", true},
      {"not JSON", code, HttpAnswer::json(200, "bound"), "服务返回的数据无效", "", true},
      {"refused without a service error",
       code,
       HttpAnswer::json(400, "<html></html>"),
       "服务请求失败：400 Bad Request",
       "",
       true},
      {"refused with a service error",
       code,
       HttpAnswer::json(409, R"({"code":"CONFLICT","message":"m"})"),
       "CONFLICT: m",
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs in afresh for each entry, so the access token and profile do not depend on how the
    // previous one ended.
    signed_in("u1");
    route([confirm = c.confirm](const HttpExchange& e) {
      if (e.path() == kConfirm && confirm) return *confirm;
      return service_for_linking(e);
    });
    redirect_ = c.redirect;
    browser_.reset();
    const std::size_t confirms = peer_.requests_for(kConfirm).size();
    auto [cancel_tx, cancel_rx] = make_sign_in_cancel();
    EXPECT_EQ(text_of(link(std::move(cancel_rx))), c.result);
    EXPECT_EQ(page_title(), c.page);
    EXPECT_EQ(peer_.requests_for(kConfirm).size(), confirms + (c.confirm_sent ? 1 : 0));
  }
  // Confirmed, but the profile does not list Google yet: the fresh profile is stored anyway.
  signed_in("u1");
  route([](const HttpExchange& e) {
    if (e.path() == kMe) return HttpAnswer::json(200, profile_with("u1", R"(["phone","sms"])"));
    return service_for_linking(e);
  });
  redirect_ = code;
  auto [cancel_tx, cancel_rx] = make_sign_in_cancel();
  EXPECT_EQ(text_of(link(std::move(cancel_rx))), "Google 绑定尚未生效，请刷新账户后确认");
  // The last method is "sms", which only the reply above contains, so the stored profile is the
  // fresh one even though the job reported a failure.
  EXPECT_EQ(svc_.account_view()->user.login_methods.back(), "sms");
}

TEST_F(GoogleFlows, LinkingStopsForCancellationAndForAnotherAccount) {
  route(service_for_linking);
  {
    auto [tx, rx] = make_sign_in_cancel();
    // Nobody is signed in yet, so this run stops at once. It has to come before signed_in(); the
    // request check below covers both this run and the cancelled one.
    EXPECT_EQ(text_of(link(std::move(rx))), "请先登录 Velsor");
    auto [tx2, rx2] = make_sign_in_cancel();
    tx2.send(true);
    signed_in("u1");
    EXPECT_EQ(text_of(link(std::move(rx2))), "绑定已取消");
    EXPECT_TRUE(peer_.requests().empty());
    EXPECT_TRUE(opened_.empty());
  }
  // The user cancels while the browser is open, or while the confirmation is in flight.
  for (const bool during_confirm : {false, true}) {
    SCOPED_TRACE(during_confirm ? "during the confirmation" : "while the browser is open");
    auto [tx, rx] = make_sign_in_cancel();
    // Without a redirect the first pass can end only through the cancellation in on_open_; the
    // second needs the code to reach the confirmation at all.
    redirect_ =
        during_confirm ? std::optional("state={state}&binding_code=" + kHandoffCode) : std::nullopt;
    on_open_ = [&, during_confirm] {
      if (!during_confirm) tx.send(true);
    };
    route([&](const HttpExchange& e) {
      if (e.path() != kConfirm) return service_for_linking(e);
      tx.send(true);
      return HttpAnswer::stalled();
    });
    EXPECT_EQ(text_of(link(std::move(rx))), "绑定已取消");
    EXPECT_EQ(peer_.requests_for(kConfirm).size(), during_confirm ? 1u : 0u);
  }
  // Another account signs in while the browser page is open: nothing is confirmed.
  on_open_ = [&] { signed_in("u2"); };
  redirect_ = "state={state}&binding_code=" + kHandoffCode;
  route(service_for_linking);
  auto [tx, rx] = make_sign_in_cancel();
  // The account changes to u2 inside the opener, before the redirect is sent. The code therefore
  // arrives for a flow begun by u1, and confirming it now could link Google to the wrong account.
  EXPECT_EQ(text_of(link(std::move(rx))), "账号已切换，绑定已停止");
  EXPECT_EQ(peer_.requests_for(kConfirm).size(), 1u);  // only the one of the loop above
  EXPECT_EQ(page_title(), "");
}

// ---- capabilities
// ----------------------------------------------------------------------------------

TEST_F(GoogleFlows, CapabilitiesReplies) {
  struct Case {
    HttpAnswer answer;
    std::string result;
  };
  // A null member is invalid data, not a "no". A 503 with a service error shows its code and
  // message, while one with an empty body falls back to the status line.
  const std::vector<Case> cases = {
      {HttpAnswer::json(200, R"({"google":true,"sms":true})"), "google=1 sms=1"},
      {HttpAnswer::json(200, R"({"google":true,"sms":false})"), "google=1 sms=0"},
      {HttpAnswer::json(200, "not json"), "服务返回的数据无效"},
      {HttpAnswer::json(200, R"({"google":null})"), "服务返回的数据无效"},
      {HttpAnswer::json(503, R"({"code":"MAINTENANCE","message":"later"})"), "MAINTENANCE: later"},
      {HttpAnswer::json(503, ""), "服务请求失败：503 Service Unavailable"},
      {HttpAnswer::dropped(), "Velsor 服务端不可达"},
  };
  for (const auto& c : cases) {
    route([&](const HttpExchange&) { return c.answer; });
    // Compared below to make sure that back() is a request from this entry and not one left from
    // the previous entry.
    const std::size_t before = peer_.requests().size();
    auto got = run(auth_capabilities_job(svc_));
    // to_string takes the bool as an int, so true prints as 1 and false as 0.
    EXPECT_EQ(got ? "google=" + std::to_string(got->google) + " sms=" + std::to_string(got->sms)
                  : failure_text(got.error()),
              c.result);
    const auto requests = peer_.requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().target, "/v1/auth/capabilities");
    EXPECT_FALSE(requests.back().header("authorization"));
  }
}

}  // namespace
}  // namespace velsor::account
