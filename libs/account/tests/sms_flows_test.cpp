// Sign-in by SMS code, the local-first sign-out and phone binding against the scripted service.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>

#include "net_fixture.hpp"
#include "scripted_account.hpp"
#include "velsor/account/phone_binding.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/account/sign_out.hpp"
#include "velsor/account/sms_sign_in.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using testing::profile_body;
using testing::token_body;
using namespace std::chrono_literals;

// These paths are both the keys of the answer() scripts and the arguments of requests_for(), so a
// spelling that differs from the one a job uses ends in the 404 fallback.
constexpr std::string_view kSend = "/v1/auth/sms/send";
constexpr std::string_view kVerify = "/v1/auth/sms/verify";
constexpr std::string_view kBindSend = "/v1/auth/bind/sms/send";
constexpr std::string_view kBindVerify = "/v1/auth/bind/sms/verify";
using testing::kLogout;
using testing::kMe;
using testing::kRefresh;

// This reply serves the sign-in and the linking code request alike. outcome() turns its
// challenge_id into "ok ch-1", the text the successful cases compare with.
constexpr std::string_view kSentBody =
    R"({"challenge_id":"ch-1","phone_masked":"+86 138****0000","expires_in_seconds":300,)"
    R"("resend_after_seconds":60,"send_state":"sent"})";

// A protector that calls `on_protect` each time the sign-in store writes a token: the moment a
// sign-in's tokens are being applied.
class HookedProtector final : public platform::DataProtector {
 public:
  // An unset hook is skipped, so a store can be built on this protector before the test has
  // anything to hook in.
  std::function<void()> on_protect;
  platform::IoResult<std::string> protect(std::string_view plain) override {
    // The hook runs before the inner protector, so whatever it changes is already in effect while
    // the token is still on its way to the store.
    if (on_protect) on_protect();
    return inner_.protect(plain);
  }
  platform::IoResult<std::string> unprotect(std::string_view blob) override {
    return inner_.unprotect(blob);
  }

 private:
  // Both directions go through the same inner protector, so a token written with the hook in place
  // can still be read back.
  platform::FakeDataProtector inner_;
};

// Renders a job's result as one text: "ok" plus what matters of the value, or the failure.
std::string outcome(const AccountResult<api::SmsSendResponse>& r) {
  // The overloads reduce a success to the one value that tells the cases apart and a failure to
  // its shown text, so a table can hold either kind of result as a plain string.
  return r ? "ok " + r->challenge_id : failure_text(r.error());
}
std::string outcome(const AccountResult<SignedIn>& r) {
  return r ? "ok " + r->profile.user.id : failure_text(r.error());
}
std::string outcome(const AccountResult<api::Profile>& r) {
  return r ? "ok " + r->user.id : failure_text(r.error());
}
std::string outcome(const AccountResult<void>& r) {
  return r ? "ok" : failure_text(r.error());
}

// Drops the value but keeps the error. The two binding jobs return different types, and this gives
// both arms of a conditional expression one common type.
template <class T>
AccountResult<void> as_void(const AccountResult<T>& r) {
  if (!r) return fail(r.error());
  return {};
}

// GoogleTest builds a new fixture for each test, so the service starts at generation 0 every time.
// Within one test the scripted peer keeps its request log, which is why looping tests compare
// counts before and after a round.
class SmsFlows : public testing::NetTest {
 protected:
  SmsFlows() : svc_(service()) {}

  // Answers by path; anything unscripted is a 404.
  void answer(std::map<std::string, std::function<HttpAnswer(const HttpExchange&)>> by_path) {
    // The map moves into the handler, which may be called long after this function has returned.
    // Looping tests call answer() once per case and count on the newest script replacing the one
    // before.
    route([by_path = std::move(by_path)](const HttpExchange& e) {
      auto it = by_path.find(e.path());
      return it == by_path.end() ? HttpAnswer::json(404, "{}") : it->second(e);
    });
  }
  static std::function<HttpAnswer(const HttpExchange&)> json(unsigned status,
                                                             std::string_view body) {
    // The body is copied into the closure because the view may point into a temporary, such as the
    // string token_body() returns at the call site.
    return [status, body = std::string(body)](const HttpExchange&) {
      return HttpAnswer::json(status, body);
    };
  }
  static std::function<HttpAnswer(const HttpExchange&)> raw(HttpAnswer a) {
    // The closure hands out a copy on every call, so a dropped or stalled answer meets the resend
    // just as it met the first try.
    return [a](const HttpExchange&) { return a; };
  }

  // A signed-in account with a valid access token, as a finished sign-in leaves it.
  void signed_in(const std::string& user = "u1") { testing::sign_in_directly(svc_, user); }
  // The state is locked for this one expression only, so the number is a snapshot and nothing
  // stays locked while a job runs afterwards.
  std::uint64_t generation() { return svc_.state()->lock()->generation; }
  // The load result is dereferenced without a check, so this is for stores that can be read. An
  // empty optional means no sign-in is stored; the test with a damaged file calls load() itself.
  std::optional<std::string> stored() { return *store_.store->load(); }

  // A job on a thread of its own, as the background-job runner starts it.
  template <class T>
  static std::future<T> start(async::Task<T> task) {
    // The task is moved into the closure and out again, hence the mutable lambda. The future of
    // std::async waits for its thread when destroyed, so a test that leaves early still waits for
    // its job.
    return std::async(std::launch::async, [task = std::move(task)]() mutable {
      auto out = async::block_on(std::move(task));
      EXPECT_TRUE(out.has_value());
      return std::move(*out);
    });
  }
  // An upper bound, not a delay: wait_for() returns as soon as the job is ready, and a job that
  // ignores its cancel fails the assertion after 20 seconds.
  static constexpr auto kBound = std::chrono::seconds(20);

  // The window's cancel: the flag set, or the sender dropped (a newer step replaced it).
  static void cancel(SignInCancelSender& tx, bool drop) {
    // Moving the sender into a local destroys it at the end of this block, which closes the signal
    // while the job still holds the receiver. The caller's tx is moved-from afterwards.
    if (drop) {
      auto gone = std::move(tx);
    } else {
      tx.send(true);
    }
  }

  AccountService svc_;
};

// ---- SMS sign-in: the code request --------------------------------------------------------------

TEST_F(SmsFlows, CodeRequestRepliesAndFailures) {
  // Built by hand because the reply must carry an HTML content type, showing that a page from
  // something in between is reported by its status and not by its text.
  HttpAnswer html;
  html.status = 502;
  html.headers.emplace_back("content-type", "text/html");
  html.body = "<html>bad gateway</html>";
  struct Case {
    const char* name;
    std::function<HttpAnswer(const HttpExchange&)> reply;
    std::string expected;
    // Counts the resend as well: 1 for any reply that arrives, even a refusal, and 2 when the
    // connection is dropped.
    std::size_t requests;
  };
  // The expected texts follow one order. A readable error body gives "CODE: message", another
  // refusal gives the status with its standard phrase, and a 200 that does not parse as the record
  // is reported as invalid data. 599 has no standard phrase, so a fixed placeholder stands there.
  const Case cases[] = {
      {"sent", json(200, kSentBody), "ok ch-1", 1},
      {"not json", json(200, "<p>"), "服务返回的数据无效", 1},
      {"not the record", json(200, R"({"challenge_id":7})"), "服务返回的数据无效", 1},
      {"service error",
       json(429, R"({"code":"RATE_LIMITED","message":"slow down"})"),
       "RATE_LIMITED: slow down",
       1},
      {"html refusal", raw(html), "服务请求失败：502 Bad Gateway", 1},
      {"status without phrase", json(599, ""), "服务请求失败：599 <unknown status code>", 1},
      {"unreachable", raw(HttpAnswer::dropped()), "Velsor 服务端不可达", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer's log grows over all cases, so the old count is both the base for the difference
    // and the index of this case's first request.
    const std::size_t before = peer_.requests_for(kSend).size();
    answer({{std::string(kSend), c.reply}});
    // Both ends must stay in scope during the run. A dropped sender counts as a cancel, so
    // discarding tx here would change the outcome to the cancelled one.
    auto [tx, rx] = make_sign_in_cancel();
    // The leading space and the inner spaces are there on purpose: trimming or normalising the
    // number anywhere on the way would change the body compared below.
    EXPECT_EQ(outcome(run(sms_send_job(svc_, " +86 138 0000 0000", std::move(rx)))), c.expected);
    const auto sent = peer_.requests_for(kSend);
    // This has to be an ASSERT, since sent[before] does not exist when nothing was sent.
    ASSERT_EQ(sent.size() - before, c.requests);
    const auto& first = sent[before];
    // The number goes out exactly as given, without any account credential.
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.body, R"({"phone":" +86 138 0000 0000"})");
    EXPECT_EQ(first.header("content-type"), "application/json");
    EXPECT_FALSE(first.header("authorization"));
    const auto key = first.header("idempotency-key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 36u);
    // Comparing the key with its own lowercase form rejects a key that contains an uppercase
    // letter.
    EXPECT_EQ(*key, text::to_lower_ascii(*key));
    // The one resend after a transport failure is the same request.
    if (c.requests == 2) {
      EXPECT_EQ(sent[before + 1].header("idempotency-key"), key);
    }
  }
  // Nothing of an account came or went.
  EXPECT_EQ(generation(), 0u);
  EXPECT_FALSE(svc_.state()->lock()->access_token);
}

TEST_F(SmsFlows, EveryCodeRequestHasItsOwnKey) {
  answer({{std::string(kSend), json(200, kSentBody)}});
  for (int i = 0; i < 2; ++i) {
    auto [tx, rx] = make_sign_in_cancel();
    ASSERT_EQ(outcome(run(sms_send_job(svc_, "+8613800000000", std::move(rx)))), "ok ch-1");
  }
  const auto sent = peer_.requests_for(kSend);
  ASSERT_EQ(sent.size(), 2u);
  // The two requests are otherwise identical. With a shared key the service would take a second
  // press for a repeat of the first and send no new code.
  EXPECT_NE(sent[0].header("idempotency-key"), sent[1].header("idempotency-key"));
}

// A network that swallows a sign-in or linking request: each carries its own key, which its
// one resend keeps, so the request is given up well within the client's limit and sent again at
// once; the service takes both for one request (one code sent, one code redeemed). Silent
// twice, the outage is told, again well within the client's limit, so the person can press once
// more.
TEST_F(SmsFlows, AnUnansweredKeyedRequestGivesUpSoonAndIsSentAgainWithItsKey) {
  constexpr auto kClientLimit = 8s;
  struct Case {
    const char* name;
    std::string_view path;
    // Each job renders its own result, so four jobs with three different result types fit in one
    // table. The sender lives in the lambda until the run is over, which keeps the signal open.
    std::function<std::string(AccountService&)> job;
  };
  const Case cases[] = {
      {"code request",
       kSend,
       [](AccountService& svc) {
         auto [tx, rx] = make_sign_in_cancel();
         return outcome(run(sms_send_job(svc, "+8613800000000", std::move(rx))));
       }},
      {"code check",
       kVerify,
       [](AccountService& svc) {
         auto [tx, rx] = make_sign_in_cancel();
         return outcome(run(sms_verify_job(svc, "ch-1", "012345", std::move(rx))));
       }},
      {"linking code request",
       kBindSend,
       [](AccountService& svc) {
         auto [tx, rx] = make_sign_in_cancel();
         return outcome(run(bind_sms_send_job(svc, "+8613800000000", std::move(rx))));
       }},
      {"linking code check",
       kBindVerify,
       [](AccountService& svc) {
         auto [tx, rx] = make_sign_in_cancel();
         return outcome(run(bind_sms_verify_job(svc, "ch-1", "654321", std::move(rx))));
       }},
  };
  // The reply for the second try, by path. It must be a valid record for that step, or the "ok"
  // expected after one silent try would turn into a data failure.
  const std::map<std::string_view, std::string> answers = {
      {kSend, std::string(kSentBody)},
      {kVerify, token_body("a-SECRET-1", "r-SECRET-1")},
      {kBindSend, std::string(kSentBody)},
      {kBindVerify, R"({"bound":true})"},
  };
  for (const auto& c : cases) {
    // With true the first try stalls and the second is answered; with false both stall and the
    // outage has to be reported.
    for (const bool back_after_one : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (back_after_one ? ", back after one" : ", silent"));
      auto options = options_with_limit(kClientLimit);
      // Two silent tries at 300 ms take about 0.6 s, far below the 8 s limit, so the time check
      // below can tell which of the two timeouts ended the request.
      options.short_timeout = 300ms;
      // The timeouts belong to the client, so each round builds a service with a client of its own
      // instead of using svc_. The store behind it is still the fixture's.
      AccountService svc = store_.service(client_with(std::move(options)));
      // Linking is for the signed-in account.
      if (c.path.starts_with("/v1/auth/bind/")) testing::sign_in_directly(svc, "u1");
      const std::size_t before = peer_.requests_for(c.path).size();
      // The counter is shared by pointer because the handler stays installed after this round's
      // locals are gone, until the next route() call replaces it.
      auto tries = std::make_shared<std::atomic<int>>(0);
      route([&, tries, back_after_one](const HttpExchange& e) {
        if (e.path() == kMe) return HttpAnswer::json(200, profile_body("u1"));
        if (e.path() != c.path) return HttpAnswer::json(404, "{}");
        // The count is raised before the comparison: try 1 gives 1 and stalls, try 2 gives 2 and
        // is answered if the network came back. Without the return every try stalls.
        if (++*tries == 1 || !back_after_one) return HttpAnswer::stalled();
        return HttpAnswer::json(200, answers.at(c.path));
      });
      const auto began = std::chrono::steady_clock::now();
      const std::string got = c.job(svc);
      // A try that waited for the client's own limit would alone use up the 8 seconds, so staying
      // below it shows that the short timeout was applied.
      EXPECT_LT(std::chrono::steady_clock::now() - began, kClientLimit)
          << "the request waited for the client's limit";
      EXPECT_EQ(got.starts_with("ok"), back_after_one) << got;
      if (!back_after_one) {
        EXPECT_EQ(got, "Velsor 服务端不可达");
      }
      const auto sent = peer_.requests_for(c.path);
      // Exactly one resend in both variants: a second silence is not followed by a third try.
      ASSERT_EQ(sent.size() - before, 2u);
      EXPECT_EQ(sent[before + 1].header("idempotency-key"), sent[before].header("idempotency-key"));
    }
  }
}

// What the window shows after a code request, and its resend countdown on a hand-driven clock.
TEST_F(SmsFlows, CodeNoticeAndResendCountdown) {
  struct Case {
    const char* name;
    // Both are in seconds, as the service sends them. They are 64-bit so that the largest possible
    // values can be put through the parser and the arithmetic.
    std::uint64_t expires, resend;
    std::string state;
    SmsCodePurpose purpose;
    std::string message;
    std::uint64_t countdown;  // seconds at the start
  };
  // Minutes are rounded down with a minimum of one: 300 s gives 5, while 30 s and 0 s give 1.
  // UINT64_MAX is 307445734561825860 minutes and 15 s, so rounding up would show a different last
  // digit. The countdown stops at 3600 s, yet the unknown-state message still names the service's
  // own 7200.
  const Case cases[] = {
      {"sign-in",
       300,
       60,
       "sent",
       SmsCodePurpose::sign_in,
       "验证码已发送至 +86 138****0000，5 分钟内有效",
       60},
      {"binding",
       600,
       60,
       "sent",
       SmsCodePurpose::binding,
       "绑定验证码已发送至 +86 138****0000，10 分钟内有效",
       60},
      {"short validity shows one minute",
       30,
       0,
       "sent",
       SmsCodePurpose::sign_in,
       "验证码已发送至 +86 138****0000，1 分钟内有效",
       0},
      {"no validity shows one minute",
       0,
       5,
       "queued",
       SmsCodePurpose::binding,
       "绑定验证码已发送至 +86 138****0000，1 分钟内有效",
       5},
      {"unknown state names the service's wait",
       300,
       7200,
       "unknown",
       SmsCodePurpose::sign_in,
       "发送状态未知；若已收到验证码可直接输入，否则 7200 秒后重试",
       3600},
      {"largest wait",
       300,
       UINT64_MAX,
       "sent",
       SmsCodePurpose::sign_in,
       "验证码已发送至 +86 138****0000，5 分钟内有效",
       3600},
      {"largest validity",
       UINT64_MAX,
       60,
       "sent",
       SmsCodePurpose::sign_in,
       "验证码已发送至 +86 138****0000，307445734561825860 分钟内有效",
       60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is put together as text so that the numbers reach the parser digit for digit,
    // including UINT64_MAX.
    const std::string body = R"({"challenge_id":"ch-2","phone_masked":"+86 138****0000",)"
                             R"("expires_in_seconds":)" +
                             std::to_string(c.expires) + R"(,"resend_after_seconds":)" +
                             std::to_string(c.resend) + R"(,"send_state":")" + c.state + "\"}";
    answer({{std::string(kSend), json(200, body)}});
    auto [tx, rx] = make_sign_in_cancel();
    auto sent = run(sms_send_job(svc_, "+8613800000000", std::move(rx)));
    ASSERT_TRUE(sent) << sent.error();
    const auto notice = sms_code_notice(*sent, c.purpose);
    EXPECT_EQ(texts::render(notice.message, false), c.message);

    // The countdown keeps its start and its wait and is asked with the present time, so moving the
    // fake clock is enough and the test never sleeps.
    const SmsResendCountdown countdown(store_.clock->boot_now(), notice.resend_wait);
    EXPECT_EQ(countdown.seconds_left(store_.clock->boot_now()), c.countdown);
    // With no wait there is nothing to step through, and c.countdown - 1 below would wrap around
    // in unsigned arithmetic.
    if (c.countdown == 0) continue;
    store_.clock->advance(1ms);  // a part of a second still counts as a whole one
    EXPECT_EQ(countdown.seconds_left(store_.clock->boot_now()), c.countdown);
    // Together with the 1 ms above this makes exactly countdown - 1 seconds. For 60 that is 1 ms +
    // 58.999 s = 59 s, which leaves 1.
    store_.clock->advance(std::chrono::seconds(c.countdown - 1) - 1ms);
    EXPECT_EQ(countdown.seconds_left(store_.clock->boot_now()), 1u);
    store_.clock->advance(1s);
    EXPECT_EQ(countdown.seconds_left(store_.clock->boot_now()), 0u);
    // Far past the end the value has to stay at 0; an unsigned subtraction without a floor would
    // give a huge number here.
    store_.clock->advance(1h);
    EXPECT_EQ(countdown.seconds_left(store_.clock->boot_now()), 0u);
  }
  // A default-made countdown, as before any code was requested, has nothing left to wait for.
  EXPECT_EQ(SmsResendCountdown().seconds_left(store_.clock->boot_now()), 0u);
}

// ---- SMS sign-in: the code check
// -----------------------------------------------------------------

TEST_F(SmsFlows, CodeCheckSignsInAndReadsTheProfile) {
  answer({{std::string(kVerify), json(200, token_body("a-SECRET-1", "r-SECRET-1"))},
          {std::string(kMe), json(200, profile_body("u7"))}});
  // The number before the job is the base: one sign-in raises the generation by exactly one, and
  // the sign-in handed back carries the new number.
  const std::uint64_t before = generation();
  auto [tx, rx] = make_sign_in_cancel();
  auto got = run(sms_verify_job(svc_, "ch-1", "012345", std::move(rx)));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->profile.user.id, "u7");
  EXPECT_EQ(got->sign_in.generation, before + 1);
  EXPECT_EQ(generation(), before + 1);
  // The scope pairs the user with the generation, so two sign-ins of the same user can still be
  // told apart.
  EXPECT_EQ(svc_.current_account_scope(), (AccountScope{"u7", before + 1}));
  EXPECT_EQ(svc_.valid_access_token(), "a-SECRET-1");
  // The store holds the refresh token; the short-lived access token was seen only in the service's
  // memory above.
  EXPECT_EQ(stored(), "r-SECRET-1");

  const auto checks = peer_.requests_for(kVerify);
  ASSERT_EQ(checks.size(), 1u);
  // The code travels as a string. Sent as a number, "012345" would lose its leading zero.
  EXPECT_EQ(checks[0].body, R"({"challenge_id":"ch-1","code":"012345"})");
  EXPECT_FALSE(checks[0].header("authorization"));
  EXPECT_EQ(checks[0].header("idempotency-key")->size(), 36u);
  const auto reads = peer_.requests_for(kMe);
  ASSERT_EQ(reads.size(), 1u);
  // The profile is read with the token just issued, while the check itself went out without a
  // credential. The order is therefore fixed: check, apply the tokens, read the profile.
  EXPECT_EQ(reads[0].header("authorization"), "Bearer a-SECRET-1");
}

TEST_F(SmsFlows, CodeCheckFailures) {
  struct Case {
    const char* name;
    std::function<HttpAnswer(const HttpExchange&)> check, me;
    std::string expected;
    bool stored;  // the sign-in's tokens were kept
  };
  const auto tokens = json(200, token_body("a-SECRET-1", "r-SECRET-1"));
  // The last case must stay last. It leaves a sign-in stored, and the cases before it expect an
  // empty store and no access token.
  const Case cases[] = {
      {"wrong code",
       json(400, R"({"code":"INVALID_CODE","message":"wrong code"})"),
       json(200, profile_body()),
       "INVALID_CODE: wrong code",
       false},
      {"refusal without error body",
       json(500, ""),
       json(200, profile_body()),
       "服务请求失败：500 Internal Server Error",
       false},
      {"not the token record",
       json(200, R"({"access_token":"a-SECRET-1"})"),
       json(200, profile_body()),
       "服务返回的数据无效",
       false},
      {"unreachable",
       raw(HttpAnswer::dropped()),
       json(200, profile_body()),
       "Velsor 服务端不可达",
       false},
      {"profile read fails after the sign-in",
       tokens,
       json(503, R"({"code":"BUSY","message":"later"})"),
       "BUSY: later",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = generation();
    answer({{std::string(kVerify), c.check}, {std::string(kMe), c.me}});
    auto [tx, rx] = make_sign_in_cancel();
    EXPECT_EQ(outcome(run(sms_verify_job(svc_, "ch-1", "123456", std::move(rx)))), c.expected);
    // Only applied tokens raise the generation, so the first four cases leave it alone. The
    // profile failure raises it by one although the job reports an error.
    EXPECT_EQ(generation(), before + (c.stored ? 1 : 0));
    EXPECT_EQ(svc_.valid_access_token().has_value(), c.stored);
    EXPECT_EQ(stored().has_value(), c.stored);
    // A failed sign-in is never undone by a sign-out.
    EXPECT_TRUE(peer_.requests_for(kLogout).empty());
  }
}

// ---- SMS sign-in: cancellation
// -------------------------------------------------------------------

TEST_F(SmsFlows, CancelBeforeAJobStartsSendsNothing) {
  // Both paths would answer with success, so a job that ignored the cancel would show up in its
  // outcome as well as in the request log.
  answer({{std::string(kSend), json(200, kSentBody)},
          {std::string(kVerify), json(200, token_body("a-SECRET-1", "r-SECRET-1"))}});
  for (const bool drop_sender : {false, true}) {
    SCOPED_TRACE(drop_sender ? "sender gone" : "cancelled");
    {
      auto [tx, rx] = make_sign_in_cancel();
      cancel(tx, drop_sender);
      EXPECT_EQ(outcome(run(sms_send_job(svc_, "+8613800000000", std::move(rx)))), "登录已取消");
    }
    {
      auto [tx, rx] = make_sign_in_cancel();
      cancel(tx, drop_sender);
      EXPECT_EQ(outcome(run(sms_verify_job(svc_, "ch-1", "123456", std::move(rx)))), "登录已取消");
    }
  }
  EXPECT_TRUE(peer_.requests().empty());
  EXPECT_EQ(generation(), 0u);
}

TEST_F(SmsFlows, CancelWhileARequestIsInFlightAbandonsIt) {
  // A stalled answer keeps the request open, so the cancel is sure to arrive while the job is
  // waiting for the service.
  answer({{std::string(kSend), raw(HttpAnswer::stalled())},
          {std::string(kVerify), raw(HttpAnswer::stalled())}});
  {
    auto [tx, rx] = make_sign_in_cancel();
    auto job = start(sms_send_job(svc_, "+8613800000000", std::move(rx)));
    // The cancel must wait until the request has reached the peer. Sent earlier, it could stop the
    // job before its start, which is the case of the test above.
    ASSERT_TRUE(peer_.wait_for_requests(kSend, 1));
    tx.send(true);
    ASSERT_EQ(job.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(outcome(job.get()), "登录已取消");
  }
  {
    auto [tx, rx] = make_sign_in_cancel();
    auto job = start(sms_verify_job(svc_, "ch-1", "123456", std::move(rx)));
    ASSERT_TRUE(peer_.wait_for_requests(kVerify, 1));
    tx.send(true);
    ASSERT_EQ(job.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(outcome(job.get()), "登录已取消");
  }
  // Abandoned at once: no resend, nothing stored, nothing to sign out.
  EXPECT_EQ(peer_.requests_for(kSend).size(), 1u);
  EXPECT_EQ(peer_.requests_for(kVerify).size(), 1u);
  EXPECT_TRUE(peer_.requests_for(kLogout).empty());
  EXPECT_EQ(generation(), 0u);
  EXPECT_FALSE(stored());
}

TEST_F(SmsFlows, CancelWhileTheTokensAreAppliedSignsThatSignInOut) {
  auto protector = std::make_shared<HookedProtector>();
  auto store = std::make_shared<SignInStore>(store_.dir.path(), protector);
  // This service shares the fixture's origin, client and clock but has its own store, since the
  // hook must sit in the protector that store writes through. The generation() and stored()
  // helpers look at the fixture's service and store, so they are not used here.
  AccountService svc(svc_.origin(), svc_.client(), store, store_.clock);
  answer({{std::string(kVerify), json(200, token_body("a-SECRET-1", "r-SECRET-1"))},
          {std::string(kLogout), raw(HttpAnswer::json(204, ""))},
          {std::string(kMe), json(200, profile_body())}});
  auto [tx, rx] = make_sign_in_cancel();
  // The hook sets the cancel from inside the job's own run: the code is already redeemed and the
  // refresh token is being written. The signal is captured by reference, so tx has to outlive the
  // run.
  protector->on_protect = [&tx] { tx.send(true); };
  const std::uint64_t before = svc.state()->lock()->generation;
  auto got = run(sms_verify_job(svc, "ch-1", "123456", std::move(rx)));
  EXPECT_EQ(outcome(got), "登录已取消");
  // The stored sign-in was revoked and forgotten again; the profile was never read.
  const auto revoked = peer_.requests_for(kLogout);
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].body, R"({"refresh_token":"r-SECRET-1"})");
  EXPECT_TRUE(peer_.requests_for(kMe).empty());
  auto s = svc.state()->lock();
  // One step for the sign-in that was applied and one for the sign-out that undid it, for example
  // 0 to 1 to 2. A cancel noticed before the tokens were applied would have left the number as it
  // was.
  EXPECT_EQ(s->generation, before + 2);
  EXPECT_FALSE(s->access_token);
  EXPECT_FALSE(s->refresh_token);
  EXPECT_FALSE(*store->load());
}

// ---- sign-out: local first
// -----------------------------------------------------------------------

TEST_F(SmsFlows, SignOutForgetsTheSignInWhateverTheServiceAnswers) {
  struct Case {
    const char* name;
    HttpAnswer reply;
    // A refusal is an answer and is not repeated; only the dropped connection leads to a second
    // request.
    std::size_t attempts;
  };
  const Case cases[] = {
      {"revoked", HttpAnswer::json(204, ""), 1},
      {"already invalid", HttpAnswer::json(401, "{}"), 1},
      {"refused", HttpAnswer::json(500, "{}"), 1},
      {"unreachable", HttpAnswer::dropped(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round ends with a sign-out, so the next one needs a sign-in of its own.
    signed_in();
    const std::size_t before = peer_.requests_for(kLogout).size();
    answer({{std::string(kLogout), raw(c.reply)}});
    // The target is taken before the sign-out and names one particular sign-in. The job compares
    // by it, so it has to be read while that sign-in is current.
    const auto target = current_sign_in(svc_);
    ASSERT_TRUE(target);
    EXPECT_EQ(outcome(run(sign_out_job(svc_, *target))), "ok");
    // Gone here, whatever the service said.
    EXPECT_EQ(generation(), target->generation + 1);
    EXPECT_EQ(svc_.current_account_scope().error(), "请先登录 Velsor");
    EXPECT_FALSE(svc_.valid_access_token());
    EXPECT_FALSE(svc_.state()->lock()->refresh_token);
    EXPECT_FALSE(stored());
    // A refresh would bring the sign-in back if a refresh token were left in memory or in the
    // store, so its failure shows that both are empty.
    EXPECT_EQ(run(refresh_access_token(svc_)).error(), "请先登录 Velsor");
    // The revocation was still asked for, with the token of that sign-in.
    const auto revoked = peer_.requests_for(kLogout);
    ASSERT_EQ(revoked.size() - before, c.attempts);
    EXPECT_EQ(revoked[before].body, R"({"refresh_token":"r-SECRET-0"})");
  }
}

TEST_F(SmsFlows, SignOutRevokesASignInStillOnlyOnDisk) {
  // Only the store is filled: the service has loaded nothing yet, as after a restart of the
  // program.
  ASSERT_TRUE(store_.store->save("r-SECRET-5"));
  answer({{std::string(kLogout), raw(HttpAnswer::dropped())}});
  // A stored token counts as a sign-in even before it was used, so there is a target to sign out.
  const auto target = current_sign_in(svc_);
  ASSERT_TRUE(target);
  EXPECT_EQ(outcome(run(sign_out_job(svc_, *target))), "ok");
  EXPECT_FALSE(stored());
  ASSERT_EQ(peer_.requests_for(kLogout).size(), 2u);
  // The token can only have come from the store, so the job must read it before deleting it. In
  // the other order there would be nothing left to revoke.
  EXPECT_EQ(peer_.requests_for(kLogout)[0].body, R"({"refresh_token":"r-SECRET-5"})");
  EXPECT_EQ(run(refresh_access_token(svc_)).error(), "请先登录 Velsor");
}

// A store that cannot be read is deleted all the same; one that cannot be deleted is reported,
// and the sign-in is gone from this process either way.
TEST_F(SmsFlows, SignOutAndAStoreThatFails) {
  answer({{std::string(kLogout), raw(HttpAnswer::json(204, ""))}});
  store_.write_raw("damaged");
  // An unreadable store makes load() itself fail, unlike a missing sign-in, where load() succeeds
  // with an empty optional.
  ASSERT_FALSE(store_.store->load());
  auto target = current_sign_in(svc_);
  ASSERT_TRUE(target);
  EXPECT_EQ(outcome(run(sign_out_job(svc_, *target))), "ok");
  EXPECT_FALSE(std::filesystem::exists(store_.file()));
  // No token could be read from the damaged file, so there was nothing to ask the service to
  // revoke.
  EXPECT_TRUE(peer_.requests_for(kLogout).empty());

  signed_in();
  std::filesystem::remove(store_.file());
  // A directory with something in it takes the place of the file. Removing a single path fails on
  // a directory that is not empty, which makes the deletion fail without touching permissions.
  std::filesystem::create_directories(store_.file() / "busy");
  target = current_sign_in(svc_);
  ASSERT_TRUE(target);
  // The message says that the stored sign-in could not be cleared and that the sign-out should be
  // tried again. The checks after it show that memory was cleared all the same.
  EXPECT_EQ(outcome(run(sign_out_job(svc_, *target))),
            "无法清除安全存储中的登录状态，请重试退出登录");
  EXPECT_EQ(generation(), target->generation + 1);
  EXPECT_FALSE(svc_.valid_access_token());
  EXPECT_EQ(svc_.current_account_scope().error(), "请先登录 Velsor");
  // The one request belongs to the second half, where the token was still in memory. The damaged
  // store added none.
  EXPECT_EQ(peer_.requests_for(kLogout).size(), 1u);
  std::filesystem::remove_all(store_.file());
}

// An undo that arrives after a newer sign-in leaves the newer one alone: nothing is forgotten
// and its token is not revoked.
TEST_F(SmsFlows, AStaleSignOutNeverEndsANewerSignIn) {
  std::atomic<int> signed_ins{0};
  answer({{std::string(kVerify),
           [&](const HttpExchange&) {
             // Each check issues a numbered pair, so the first sign-in holds r-SECRET-1 and the
             // second r-SECRET-2, and a revocation shows which of them it was meant for.
             const std::string n = std::to_string(++signed_ins);
             return HttpAnswer::json(200, token_body("a-SECRET-" + n, "r-SECRET-" + n));
           }},
          {std::string(kMe), json(200, profile_body("u1"))},
          {std::string(kLogout), raw(HttpAnswer::json(204, ""))}});
  auto [tx1, rx1] = make_sign_in_cancel();
  auto first = run(sms_verify_job(svc_, "ch-1", "111111", std::move(rx1)));
  ASSERT_TRUE(first) << first.error();
  auto [tx2, rx2] = make_sign_in_cancel();
  auto second = run(sms_verify_job(svc_, "ch-2", "222222", std::move(rx2)));
  ASSERT_TRUE(second) << second.error();
  // Both sign-ins are of the same user, so only the generation separates them. If they compared
  // equal, the rest of the test would prove nothing.
  ASSERT_NE(first->sign_in, second->sign_in);

  // The undo of the first, and a second sign-out of a sign-in already ended.
  EXPECT_EQ(outcome(run(sign_out_job(svc_, first->sign_in))), "ok");
  EXPECT_TRUE(peer_.requests_for(kLogout).empty());
  EXPECT_EQ(svc_.current_account_scope(), (AccountScope{"u1", second->sign_in.generation}));
  EXPECT_EQ(svc_.valid_access_token(), "a-SECRET-2");
  EXPECT_EQ(stored(), "r-SECRET-2");

  // The undo of the second ends it.
  EXPECT_EQ(outcome(run(sign_out_job(svc_, second->sign_in))), "ok");
  ASSERT_EQ(peer_.requests_for(kLogout).size(), 1u);
  EXPECT_EQ(peer_.requests_for(kLogout)[0].body, R"({"refresh_token":"r-SECRET-2"})");
  EXPECT_FALSE(svc_.valid_access_token());
  EXPECT_FALSE(stored());
  // Ending a sign-in that is already gone is a success without effect: the request count stays at
  // 1.
  EXPECT_EQ(outcome(run(sign_out_job(svc_, second->sign_in))), "ok");
  EXPECT_EQ(peer_.requests_for(kLogout).size(), 1u);
}

// ---- phone binding
// -------------------------------------------------------------------------------

TEST_F(SmsFlows, PhoneBindingEndToEnd) {
  signed_in("u1");
  answer({{std::string(kBindSend), json(200, kSentBody)},
          {std::string(kBindVerify), json(200, R"({"bound":true})")},
          {std::string(kMe), json(200, profile_body("u1", "0.1.0", 1, R"(["google","sms"])"))}});
  // Linking a number changes the account's profile but is not a sign-in, so this number has to be
  // the same at the end.
  const std::uint64_t before = generation();
  {
    auto [tx, rx] = make_sign_in_cancel();
    EXPECT_EQ(outcome(run(bind_sms_send_job(svc_, "+8613800000000", std::move(rx)))), "ok ch-1");
  }
  auto [tx, rx] = make_sign_in_cancel();
  auto got = run(bind_sms_verify_job(svc_, "ch-1", "654321", std::move(rx)));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->user.login_methods, (std::vector<std::string>{"google", "sms"}));
  // The fresh profile is the account's now; the account itself is the same.
  EXPECT_EQ(svc_.account_view()->user.login_methods, got->user.login_methods);
  EXPECT_EQ(generation(), before);

  const auto sends = peer_.requests_for(kBindSend);
  const auto checks = peer_.requests_for(kBindVerify);
  ASSERT_EQ(sends.size(), 1u);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(sends[0].body, R"({"phone":"+8613800000000"})");
  EXPECT_EQ(checks[0].body, R"({"challenge_id":"ch-1","code":"654321"})");
  for (const auto& e : {sends[0], checks[0]}) {
    // Unlike the sign-in steps, both linking steps carry the signed-in account's token, because
    // the service must know whose number it is.
    EXPECT_EQ(e.header("authorization"), "Bearer a-SECRET-0");
    EXPECT_EQ(e.header("content-type"), "application/json");
    EXPECT_EQ(e.header("idempotency-key")->size(), 36u);
  }
  EXPECT_NE(sends[0].header("idempotency-key"), checks[0].header("idempotency-key"));
  // The single read belongs to the confirmed check. The code request changes nothing in the
  // profile and reads none.
  EXPECT_EQ(peer_.requests_for(kMe).size(), 1u);
}

TEST_F(SmsFlows, PhoneBindingFailures) {
  HttpAnswer html;
  html.status = 502;
  html.headers.emplace_back("content-type", "text/html");
  html.body = "<html>bad gateway</html>";
  const auto conflict = json(409, R"({"code":"IDENTITY_CONFLICT","message":"taken"})");
  const auto other = json(400, R"({"code":"CODE_EXPIRED","message":"请重新获取"})");
  struct Case {
    const char* name;
    bool verify;  // the code check, else the code request
    std::function<HttpAnswer(const HttpExchange&)> reply;
    std::function<HttpAnswer(const HttpExchange&)> me;
    std::string expected;
    // Requests to the step's own path, with the resend counted; the profile reads are counted
    // apart.
    std::size_t requests;
    std::size_t profile_reads;
  };
  const auto me = json(200, profile_body());
  // The "not the record (request)" case is valid JSON, but in the shape of the other step's reply.
  // A 200 with "bound":false is a failure too and must not lead to a profile read. In the last
  // case the number is linked, yet the job fails because the fresh profile could not be read.
  const Case cases[] = {
      // The service's words stay with the failure; the window reads the phone_taken notice.
      {"number taken (request)", false, conflict, me, "IDENTITY_CONFLICT: taken", 1, 0},
      {"number taken (check)", true, conflict, me, "IDENTITY_CONFLICT: taken", 1, 0},
      {"other service error (request)", false, other, me, "CODE_EXPIRED: 请重新获取", 1, 0},
      {"other service error (check)", true, other, me, "CODE_EXPIRED: 请重新获取", 1, 0},
      {"html refusal", true, raw(html), me, "服务请求失败：502 Bad Gateway", 1, 0},
      {"not the record (request)",
       false,
       json(200, R"({"bound":true})"),
       me,
       "服务返回的数据无效",
       1,
       0},
      {"not the record (check)", true, json(200, "bound"), me, "服务返回的数据无效", 1, 0},
      {"unreachable", false, raw(HttpAnswer::dropped()), me, "Velsor 服务端不可达", 2, 0},
      {"not bound", true, json(200, R"({"bound":false})"), me, "绑定未确认，请重试", 1, 0},
      {"bound, profile read fails",
       true,
       json(200, R"({"bound":true})"),
       json(503, R"({"code":"BUSY","message":"later"})"),
       "BUSY: later",
       1,
       1},
  };
  // One sign-in serves all the cases, as none of these failures may end it or raise its
  // generation. The scope check at the end of each round holds them to that.
  signed_in("u1");
  const std::uint64_t before = generation();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view path = c.verify ? kBindVerify : kBindSend;
    const std::size_t sent = peer_.requests_for(path).size();
    const std::size_t read = peer_.requests_for(kMe).size();
    answer({{std::string(path), c.reply}, {std::string(kMe), c.me}});
    auto [tx, rx] = make_sign_in_cancel();
    const AccountResult<void> result =
        c.verify ? as_void(run(bind_sms_verify_job(svc_, "ch-1", "123456", std::move(rx))))
                 : as_void(run(bind_sms_send_job(svc_, "+8613800000000", std::move(rx))));
    EXPECT_EQ(outcome(result), c.expected);
    // The left side is true only for a failure whose notice is phone_taken, and the && keeps
    // error() from being asked on a success. Comparing both sides also proves that the other
    // failures do not get this notice.
    EXPECT_EQ(!result && result.error().notice().kind() == texts::NoticeKind::phone_taken,
              c.expected.starts_with("IDENTITY_CONFLICT"));
    EXPECT_EQ(peer_.requests_for(path).size() - sent, c.requests);
    EXPECT_EQ(peer_.requests_for(kMe).size() - read, c.profile_reads);
    // The account stays as it was.
    EXPECT_EQ(svc_.current_account_scope(), (AccountScope{"u1", before}));
  }
}

TEST_F(SmsFlows, PhoneBindingNeedsTheAccountItStartedFor) {
  answer({{std::string(kBindSend), json(200, kSentBody)},
          {std::string(kBindVerify), json(200, R"({"bound":true})")}});
  auto [tx0, rx0] = make_sign_in_cancel();
  // Without a sign-in the job stops before sending anything. The request log is checked at the end
  // of the test, where it covers this call as well.
  EXPECT_EQ(outcome(run(bind_sms_send_job(svc_, "+8613800000000", std::move(rx0)))),
            "请先登录 Velsor");

  // The account is signed out (another task's sign-out) while the job obtains its token.
  signed_in("u1");
  {
    // Dropping only the access token forces the job to refresh first, which opens the gap the test
    // needs. The inner block releases the lock before the job runs.
    auto s = svc_.state()->lock();
    s->access_token.reset();
  }
  answer({{std::string(kRefresh),
           [this](const HttpExchange&) {
             // The handler plays the other task while the refresh is in flight. It takes the state
             // lock, so the job must not hold that lock while it waits for the service, or both
             // would wait for each other.
             auto s = svc_.state()->lock();
             // The raised generation is what makes the account a different one. The refresh still
             // answers with a good token, so the job cannot rely on having a token and must
             // compare the account again before it sends the check.
             s->generation += 1;
             s->profile.reset();
             return HttpAnswer::json(200, token_body("a-SECRET-1", "r-SECRET-1"));
           }},
          {std::string(kBindVerify), json(200, R"({"bound":true})")}});
  auto [tx1, rx1] = make_sign_in_cancel();
  EXPECT_EQ(outcome(run(bind_sms_verify_job(svc_, "ch-1", "123456", std::move(rx1)))),
            "账号已切换，绑定已停止");
  // Neither half of the test may reach the linking paths: the first had no account, and the second
  // lost its account before the request.
  EXPECT_TRUE(peer_.requests_for(kBindSend).empty());
  EXPECT_TRUE(peer_.requests_for(kBindVerify).empty());
}

TEST_F(SmsFlows, PhoneBindingCancel) {
  signed_in("u1");
  answer({{std::string(kBindSend), raw(HttpAnswer::stalled())},
          {std::string(kBindVerify), raw(HttpAnswer::stalled())}});
  {
    auto [tx, rx] = make_sign_in_cancel();
    // Set before the job starts, so the signed-in account and its valid token make no difference
    // and the log stays empty.
    tx.send(true);
    EXPECT_EQ(outcome(run(bind_sms_send_job(svc_, "+8613800000000", std::move(rx)))), "绑定已取消");
    EXPECT_TRUE(peer_.requests().empty());
  }
  // Closing the signal counts as a cancel as well as setting it.
  {
    auto [tx, rx] = make_sign_in_cancel();
    auto job = start(bind_sms_send_job(svc_, "+8613800000000", std::move(rx)));
    // Waiting for the request first makes sure that the cancel meets a request in flight and not a
    // job that has yet to begin.
    ASSERT_TRUE(peer_.wait_for_requests(kBindSend, 1));
    cancel(tx, false);
    ASSERT_EQ(job.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(outcome(job.get()), "绑定已取消");
  }
  {
    auto [tx, rx] = make_sign_in_cancel();
    auto job = start(bind_sms_verify_job(svc_, "ch-1", "123456", std::move(rx)));
    ASSERT_TRUE(peer_.wait_for_requests(kBindVerify, 1));
    // Here the sender is destroyed without setting the flag, as when a newer step replaces it, and
    // the outcome must be the same cancelled text.
    cancel(tx, true);
    ASSERT_EQ(job.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(outcome(job.get()), "绑定已取消");
  }
  // Abandoned where it stood: no resend.
  EXPECT_EQ(peer_.requests_for(kBindSend).size(), 1u);
  EXPECT_EQ(peer_.requests_for(kBindVerify).size(), 1u);
  // The check was given up before any confirmation arrived, so the profile must not have been
  // read.
  EXPECT_TRUE(peer_.requests_for(kMe).empty());
}

}  // namespace
}  // namespace velsor::account
