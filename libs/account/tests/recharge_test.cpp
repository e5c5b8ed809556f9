// The recharge page address check and the recharge intent against the scripted service.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "net_fixture.hpp"
#include "scripted_account.hpp"
#include "velsor/account/recharge.hpp"
#include "velsor/account/tokens.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using testing::profile_body;
using testing::token_body;

constexpr std::string_view kIntentPath = "/v1/auth/recharge-intent";
constexpr std::string_view kPage = "https://api.velsor.app/account/recharge";
// 22 characters, a well-formed intent id.
constexpr std::string_view kIntent = "rci_ABCDEFGHIJKLmnop12";

std::string page_with(std::string_view query) {
  return std::string(kPage) + std::string(query);
}

// "ok", "invalid" (充值网页地址无效) or "missing" (充值链接缺少账号来源，请重试).
std::string verdict(std::string_view text, bool intent_required) {
  const auto origin = *url::parse("https://api.velsor.app/");
  auto got = validate_recharge_url(text, origin, intent_required);
  if (got) return "ok";
  if (got.error() == zh(texts::NoticeKind::recharge_page_invalid)) return "invalid";
  if (got.error() == zh(texts::NoticeKind::recharge_intent_missing)) return "missing";
  return "unexpected text: " + failure_text(got.error());
}

TEST(RechargeAddress, OnlyTheServicesOwnRechargePageIsAccepted) {
  const std::string intent(kIntent);
  const std::string longest = "rci_" + std::string(124, 'x');
  struct Case {
    std::string text;
    bool intent_required;
    const char* expected;
  };
  const Case cases[] = {
      // The page itself.
      {std::string(kPage), false, "ok"},
      {std::string(kPage), true, "missing"},
      {page_with("?intent=" + intent), true, "ok"},
      {page_with("?intent=" + intent), false, "invalid"},
      {page_with("?"), false, "ok"},
      {"HTTPS://API.VELSOR.APP/account/recharge?intent=" + intent, true, "ok"},
      {"https://api.velsor.app:443/account/recharge", false, "ok"},
      // Another scheme.
      {"http://api.velsor.app/account/recharge", false, "invalid"},
      {"http://127.0.0.1/account/recharge", false, "invalid"},
      {"http://[::1]/account/recharge", false, "invalid"},
      {"wss://api.velsor.app/account/recharge", false, "invalid"},
      {"ftp://api.velsor.app/account/recharge", false, "invalid"},
      {"file:///account/recharge", false, "invalid"},
      {"javascript:alert(1)//api.velsor.app/account/recharge", false, "invalid"},
      // Another host, including look-alikes.
      {"https://evil.example/account/recharge", false, "invalid"},
      {"https://api.velsor.cn/account/recharge", false, "invalid"},
      {"https://api.velsor.app.evil.example/account/recharge", false, "invalid"},
      {"https://xapi.velsor.app/account/recharge", false, "invalid"},
      {"https://api-velsor.app/account/recharge", false, "invalid"},
      {"https://api.velsor.app./account/recharge", false, "invalid"},
      {"https://127.0.0.1/account/recharge", false, "invalid"},
      {"https://[::1]/account/recharge", false, "invalid"},
      {"https://\xd0\xb0pi.velsor.app/account/recharge", false, "invalid"},
      {"https://xn--pi-8cd.velsor.app/account/recharge", false, "invalid"},
      // User information.
      {"https://user@api.velsor.app/account/recharge", false, "invalid"},
      {"https://:pw@api.velsor.app/account/recharge", false, "invalid"},
      {"https://@api.velsor.app/account/recharge", false, "invalid"},
      {"https://api.velsor.app@evil.example/account/recharge", false, "invalid"},
      {"https://api.velsor.app%2F@evil.example/account/recharge", false, "invalid"},
      {"https://evil.example\\@api.velsor.app/account/recharge", false, "invalid"},
      // Another port.
      {"https://api.velsor.app:8443/account/recharge", false, "invalid"},
      {"https://api.velsor.app:80/account/recharge", false, "invalid"},
      {"https://api.velsor.app:0/account/recharge", false, "invalid"},
      {"https://api.velsor.app:65979/account/recharge", false, "invalid"},
      {"https://api.velsor.app:+443/account/recharge", false, "invalid"},
      // Another path, a fragment.
      {page_with("/"), false, "invalid"},
      {"https://api.velsor.app/account/Recharge", false, "invalid"},
      {"https://api.velsor.app//account/recharge", false, "invalid"},
      {"https://api.velsor.app/account/recharge/../recharge", false, "invalid"},
      {"https://api.velsor.app/other/../account/recharge", false, "invalid"},
      {page_with("#top"), false, "invalid"},
      {page_with("#"), false, "invalid"},
      {page_with("?intent=" + intent + "#x"), true, "invalid"},
      // Encoded tricks: an encoded host or path is not the same address; encoded query names
      // and values are read decoded.
      {"https://%61pi.velsor.app/account/recharge", false, "invalid"},
      {"https://api%2Evelsor%2Eapp/account/recharge", false, "invalid"},
      {"https://api.velsor.app/account/%72echarge", false, "invalid"},
      {"https://api.velsor.app/account%2Frecharge", false, "invalid"},
      {page_with("?%69ntent=" + intent), true, "ok"},
      {page_with("?intent=rci_%41BCDEFGHIJKLmnop12"), true, "ok"},
      {page_with("?intent=" + intent + "&%69ntent=" + intent), true, "invalid"},
      {page_with("?intent=rci_ABCDEFGHIJKLmnop1%26x%3D1"), true, "missing"},
      {page_with("?intent=rci_ABC+DEFGHIJKLmnop12"), true, "missing"},
      {page_with("?intent%3D" + intent), true, "invalid"},
      // The query: one intent and nothing else.
      {page_with("?intent=" + intent + "&x=1"), true, "invalid"},
      {page_with("?x=1"), false, "invalid"},
      {page_with("?intent=" + intent + "&intent=" + intent), true, "invalid"},
      {page_with("?intent"), true, "missing"},
      {page_with("?intent="), false, "invalid"},
      {page_with("?&intent=" + intent + "&"), true, "ok"},
      // The intent id itself.
      {page_with("?intent=rci_ABCDEFGHIJKLmno"), true, "missing"},
      {page_with("?intent=xci_ABCDEFGHIJKLmnop12"), true, "missing"},
      {page_with("?intent=RCI_ABCDEFGHIJKLmnop12"), true, "missing"},
      {page_with("?intent=rci_ABCDEFGHIJKLmnop.2"), true, "missing"},
      {page_with("?intent=" + longest), true, "ok"},
      {page_with("?intent=" + longest + "x"), true, "missing"},
      // Not an address.
      {"", false, "invalid"},
      {"/account/recharge", false, "invalid"},
      {"api.velsor.app/account/recharge", false, "invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(c.text, c.intent_required), c.expected)
        << c.text << (c.intent_required ? " (intent required)" : "");
  }
}

TEST(RechargeAddress, IntentIds) {
  EXPECT_TRUE(is_recharge_intent_id("rci_0123456789abcdef"));  // 20
  EXPECT_FALSE(is_recharge_intent_id("rci_0123456789abcde"));  // 19
  EXPECT_TRUE(is_recharge_intent_id("rci_" + std::string(124, '-')));
  EXPECT_FALSE(is_recharge_intent_id("rci_" + std::string(125, '_')));
  EXPECT_FALSE(is_recharge_intent_id("rci-0123456789abcdef"));
  EXPECT_FALSE(is_recharge_intent_id("rci_0123456789abcdé"));
  EXPECT_FALSE(is_recharge_intent_id(std::string("rci_0123456789abcd\0f", 20)));
}

class Recharge : public testing::NetTest {
 protected:
  Recharge() : svc_(service()) {}

  void signed_in(const std::string& user = "u1") { testing::sign_in_directly(svc_, user); }
  // The job's result as one text: the link, its account and expiry, or the failure.
  std::string recharge() {
    auto got = run(recharge_job(svc_));
    if (!got) return failure_text(got.error());
    return got->link + " account=" + got->account +
           " expires=" + std::to_string(got->expires_at_ms);
  }
  static std::string intent_body(std::string_view url, std::int64_t expires) {
    return R"({"url":")" + std::string(url) + R"(","expires_at_ms":)" + std::to_string(expires) +
           "}";
  }

  AccountService svc_;
};

TEST_F(Recharge, SignedOutGetsThePlainPage) {
  EXPECT_EQ(recharge(), "https://api.velsor.app/account/recharge account= expires=0");
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(Recharge, IntentRepliesAndFailures) {
  const std::string good = page_with("?intent=" + std::string(kIntent));
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    HttpAnswer reply;
    std::string expected;
  };
  const Case cases[] = {
      {"link",
       HttpAnswer::json(200, intent_body(good, 1'700'000'900'000)),
       good + " account=u1 expires=1700000900000"},
      // The expiry goes through as the service gave it, whatever its value.
      {"expiry 0", HttpAnswer::json(200, intent_body(good, 0)), good + " account=u1 expires=0"},
      {"negative expiry",
       HttpAnswer::json(200, intent_body(good, -1)),
       good + " account=u1 expires=-1"},
      {"earliest expiry",
       HttpAnswer::json(200, intent_body(good, kMin)),
       good + " account=u1 expires=-9223372036854775808"},
      {"latest expiry",
       HttpAnswer::json(200, intent_body(good, kMax)),
       good + " account=u1 expires=9223372036854775807"},
      {"normalised link",
       HttpAnswer::json(
           200,
           intent_body("HTTPS://API.VELSOR.APP:443/account/recharge?intent=" + std::string(kIntent),
                       5)),
       good + " account=u1 expires=5"},
      {"another host",
       HttpAnswer::json(200,
                        intent_body("https://api.velsor.app.evil.example/account/recharge"
                                    "?intent=" +
                                        std::string(kIntent),
                                    5)),
       "充值网页地址无效"},
      {"plain http",
       HttpAnswer::json(
           200,
           intent_body("http://api.velsor.app/account/recharge?intent=" + std::string(kIntent), 5)),
       "充值网页地址无效"},
      {"another path",
       HttpAnswer::json(
           200,
           intent_body("https://api.velsor.app/account/pay?intent=" + std::string(kIntent), 5)),
       "充值网页地址无效"},
      {"extra parameter",
       HttpAnswer::json(200, intent_body(good + "&next=https://evil", 5)),
       "充值网页地址无效"},
      {"intent twice",
       HttpAnswer::json(200, intent_body(good + "&intent=rci_x", 5)),
       "充值网页地址无效"},
      {"no intent", HttpAnswer::json(200, intent_body(kPage, 5)), "充值链接缺少账号来源，请重试"},
      {"service error",
       HttpAnswer::json(402, R"({"code":"NO_WALLET","message":"无钱包"})"),
       "NO_WALLET: 无钱包"},
      {"refusal without error body",
       HttpAnswer::json(500, ""),
       "服务请求失败：500 Internal Server Error"},
      {"not the record", HttpAnswer::json(200, R"({"url":5})"), "服务返回的数据无效"},
      {"unreachable", HttpAnswer::dropped(), "Velsor 服务端不可达"},
  };
  signed_in("u1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = peer_.requests_for(kIntentPath).size();
    route([reply = c.reply](const HttpExchange&) { return reply; });
    EXPECT_EQ(recharge(), c.expected);
    // Sent once, with the account's token and nothing else of a sign-in request.
    const auto sent = peer_.requests_for(kIntentPath);
    ASSERT_EQ(sent.size() - before, 1u);
    EXPECT_EQ(sent[before].method, "POST");
    EXPECT_EQ(sent[before].header("authorization"), "Bearer a-SECRET-0");
    EXPECT_FALSE(sent[before].header("idempotency-key"));
    EXPECT_EQ(sent[before].body, "");
  }
  // A signed-in user's failure never falls back to the plain page, and nothing was asked of the
  // service but the intent.
  EXPECT_EQ(peer_.requests().size(), std::size(cases));
}

// A network that swallows the request for the link as the person presses Top up: the outage is
// told well within the client's limit, the request sent once, so the person can press again.
TEST_F(Recharge, AnUnansweredIntentIsToldSoon) {
  using namespace std::chrono_literals;
  constexpr auto kClientLimit = 8s;
  auto options = options_with_limit(kClientLimit);
  options.short_timeout = 300ms;
  svc_ = store_.service(client_with(std::move(options)));
  signed_in("u1");
  route([](const HttpExchange&) { return HttpAnswer::stalled(); });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(recharge(), "Velsor 服务端不可达");
  EXPECT_LT(std::chrono::steady_clock::now() - began, kClientLimit)
      << "the request waited for the client's limit";
  EXPECT_EQ(peer_.requests_for(kIntentPath).size(), 1u);
}

TEST_F(Recharge, ASignInWhoseTokenFailsIsToldWhy) {
  signed_in("u1");
  svc_.state()->lock()->access_token.reset();
  route([](const HttpExchange&) {
    return HttpAnswer::json(503, R"({"code":"BUSY","message":"later"})");
  });
  EXPECT_EQ(recharge(), "BUSY: later");
  EXPECT_TRUE(peer_.requests_for(kIntentPath).empty());
}

TEST_F(Recharge, AnAccountChangeDuringTheRequestIsRefused) {
  const std::string good = page_with("?intent=" + std::string(kIntent));
  signed_in("u1");
  for (const char* next : {"", "u2"}) {
    SCOPED_TRACE(*next ? "another account" : "signed out");
    route([this, good, next = std::string(next)](const HttpExchange&) {
      auto s = svc_.state()->lock();
      s->generation += 1;
      if (next.empty()) {
        s->profile.reset();
      } else {
        s->profile = *api::decode_profile(profile_body(next));
      }
      return HttpAnswer::json(200, intent_body(good, 5));
    });
    EXPECT_EQ(recharge(), "账号已切换，请重试");
    signed_in("u1");
  }
}

}  // namespace
}  // namespace velsor::account
