// Token refresh, profile read and sign-out against the scripted service.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net_fixture.hpp"
#include "scripted_account.hpp"
#include "velsor/account/logout.hpp"
#include "velsor/account/profile.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/account/tokens.hpp"

namespace velsor::account {
namespace {

using testing::profile_body;
using testing::token_body;

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

using testing::kLogout;
using testing::kMe;
using testing::kRefresh;

class Session : public testing::NetTest {
 protected:
  Session() : svc_(service()) {}

  // A stored sign-in as a restart finds it: the refresh token in the store only.
  void stored_sign_in(const std::string& refresh = "r-SECRET-0") {
    ASSERT_TRUE(store_.store->save(refresh));
  }
  // A signed-in account with a valid access token.
  void signed_in(const std::string& user = "u1") { testing::sign_in_directly(svc_, user); }
  std::string refresh() {
    auto got = run(refresh_access_token(svc_));
    return got ? *got : failure_text(got.error());
  }
  std::string sign_out() {
    auto got = run(logout(svc_));
    return got ? "ok" : failure_text(got.error());
  }
  std::uint64_t generation() { return svc_.state()->lock()->generation; }
  // A sign-in made while the desktop keyring withholds the store's key (`withheld`), over a
  // sign-in kept from an earlier run: it holds for this run alone.
  void sign_in_for_this_run(platform::IoErrorKind withheld) {
    *svc_.state()->lock() = AccountState::at_start_up();
    store_.protector->withhold_key(std::nullopt);
    stored_sign_in("r-SECRET-0");
    store_.protector->withhold_key(withheld);
    ASSERT_TRUE(run(apply_login_tokens(svc_, {"a-SECRET-9", "r-SECRET-9", 900})));
    ASSERT_TRUE(sign_in_not_kept(svc_));
  }
  // Every exchange answers with the next numbered pair ("a-SECRET-1", "r-SECRET-1", …) of
  // tokens that live `lifetime` seconds.
  void serve_numbered_tokens(std::uint64_t lifetime) {
    auto exchanges = std::make_shared<std::atomic<int>>(0);
    route([exchanges, lifetime](const HttpExchange&) {
      const std::string i = std::to_string(++*exchanges);
      return HttpAnswer::json(200, token_body("a-SECRET-" + i, "r-SECRET-" + i, lifetime));
    });
  }

  // A service whose client gives up a request after kClientLimit and a read of the account, or
  // a token renewal, after 300 ms.
  static constexpr auto kClientLimit = std::chrono::seconds(8);
  AccountService quick_reads_service() {
    HttpClientOptions options;
    options.default_headers = bootstrap_headers();
    options.timeout = kClientLimit;
    options.short_timeout = 300ms;
    return store_.service(client_with(std::move(options)));
  }

  AccountService svc_;
};

// ---- refresh ----------------------------------------------------------------------------------

TEST_F(Session, ConcurrentCallersShareOneExchange) {
  stored_sign_in();
  route([](const HttpExchange& e) {
    HttpAnswer a = HttpAnswer::json(200, token_body("a-SECRET-1", "r-SECRET-1"));
    a.delay = e.path() == kRefresh ? 100ms : 0ms;
    return a;
  });
  constexpr int kCallers = 10;
  auto results = run([this]() -> async::Task<std::vector<std::string>> {
    auto ex = co_await async::asio::this_coro::executor;
    std::vector<async::JoinHandle<AccountResult<std::string>>> handles;
    for (int i = 0; i < kCallers; ++i)
      handles.push_back(async::spawn(ex, refresh_access_token(svc_)));
    std::vector<std::string> out;
    for (auto& h : handles) {
      auto r = co_await h.join();
      out.push_back(r && *r ? **r : "failed");
    }
    co_return out;
  }());
  EXPECT_EQ(results, std::vector<std::string>(kCallers, "a-SECRET-1"));
  const auto exchanges = peer_.requests_for(kRefresh);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].body, R"({"refresh_token":"r-SECRET-0"})");
  EXPECT_EQ(exchanges[0].header("authorization"), std::nullopt);
  EXPECT_EQ(**store_.store->load(), "r-SECRET-1");
}

TEST_F(Session, ARetriedExchangeKeepsItsIdempotencyKey) {
  stored_sign_in();
  std::atomic<int> calls = 0;
  route([&](const HttpExchange&) {
    // Both attempts of the first exchange fail; then the service answers.
    return ++calls <= 2 ? HttpAnswer::dropped()
                        : HttpAnswer::json(200, token_body("a-SECRET-1", "r-SECRET-1", 40));
  });
  EXPECT_EQ(refresh(), "Velsor 服务端不可达");
  EXPECT_EQ(refresh(), "a-SECRET-1");
  store_.clock->advance(10s);  // past the 30 s margin of a 40 s token
  route([](const HttpExchange&) {
    return HttpAnswer::json(200, token_body("a-SECRET-2", "r-SECRET-2"));
  });
  EXPECT_EQ(refresh(), "a-SECRET-2");
  const auto exchanges = peer_.requests_for(kRefresh);
  ASSERT_EQ(exchanges.size(), 4u);
  const auto key = exchanges[0].header("idempotency-key");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 36u);
  EXPECT_EQ(exchanges[1].header("idempotency-key"), key);
  EXPECT_EQ(exchanges[2].header("idempotency-key"), key);
  EXPECT_NE(exchanges[3].header("idempotency-key"), key);
  EXPECT_EQ(exchanges[3].body, R"({"refresh_token":"r-SECRET-1"})");
}

// Every account request may begin with the renewal, and renewals are made one at a time: one
// that a network swallowing its packets leaves unanswered is given up well within the client's
// limit and sent again at once with its key, which redeems the refresh token once whichever
// attempt reached the service.
TEST_F(Session, AnUnansweredRenewalGivesUpSoonAndIsSentAgainWithItsKey) {
  stored_sign_in();
  AccountService svc = quick_reads_service();
  auto exchanges = std::make_shared<std::atomic<int>>(0);
  route([exchanges](const HttpExchange&) {
    return ++*exchanges == 1 ? HttpAnswer::stalled()
                             : HttpAnswer::json(200, token_body("a-SECRET-1", "r-SECRET-1"));
  });
  const auto began = std::chrono::steady_clock::now();
  auto got = run(refresh_access_token(svc));
  EXPECT_LT(std::chrono::steady_clock::now() - began, kClientLimit)
      << "the renewal waited for the client's limit";
  EXPECT_EQ(got ? *got : failure_text(got.error()), "a-SECRET-1");
  const auto sent = peer_.requests_for(kRefresh);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("idempotency-key"), sent[0].header("idempotency-key"));
}

TEST_F(Session, ASignInBetweenFailedExchangesStartsANewKey) {
  stored_sign_in();
  route([](const HttpExchange&) {
    return HttpAnswer::json(503, R"({"code":"BUSY","message":"later"})");
  });
  EXPECT_EQ(refresh(), "BUSY: later");
  ASSERT_TRUE(run(apply_login_tokens(svc_, {"a-SECRET-9", "r-SECRET-9", 0})));
  EXPECT_EQ(refresh(), "BUSY: later");
  const auto exchanges = peer_.requests_for(kRefresh);
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_NE(exchanges[0].header("idempotency-key"), exchanges[1].header("idempotency-key"));
}

// The service refusing the renewal (401 or 403, in its own words) ends the sign-in here: the
// account, its tokens and the store go, as after a sign-out. Any other refusal, and a network's
// own page with that status, keep everything for the next attempt.
TEST_F(Session, ARenewalTheServiceRefusesEndsTheSignIn) {
  HttpAnswer page = HttpAnswer::json(401, "<!DOCTYPE html><html><body>Guest Wi-Fi</body></html>");
  page.headers = {{"content-type", "text/html"}};
  struct Case {
    const char* what;
    HttpAnswer answer;
    std::string result;
    bool ends;
  };
  const Case cases[] = {
      {"unauthorized",
       HttpAnswer::json(401, R"({"code":"UNAUTHORIZED","message":"M"})"),
       "登录已失效，请重新登录",
       true},
      {"revoked",
       HttpAnswer::json(403, R"({"code":"SESSION_REVOKED","message":"M"})"),
       "登录已失效，请重新登录",
       true},
      {"no words", HttpAnswer::json(401, ""), "登录已失效，请重新登录", true},
      {"a portal's page", page, "服务请求失败：401 Unauthorized", false},
      {"the service failing",
       HttpAnswer::json(500, R"({"code":"BUSY","message":"M"})"),
       "BUSY: M",
       false},
      {"a bad request", HttpAnswer::json(400, R"({"code":"BAD","message":"M"})"), "BAD: M", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    signed_in();
    ASSERT_TRUE(svc_.forget_access_token("a-SECRET-0"));
    route([answer = c.answer](const HttpExchange&) { return answer; });
    const auto before = generation();
    EXPECT_EQ(refresh(), c.result);
    EXPECT_EQ(generation(), before + (c.ends ? 1 : 0));
    EXPECT_EQ(svc_.account_view().has_value(), !c.ends);
    EXPECT_EQ(*store_.store->load(),
              c.ends ? std::nullopt : std::optional<std::string>("r-SECRET-0"));
    auto s = svc_.state()->lock();
    EXPECT_EQ(s->refresh_token.has_value(), !c.ends);
    EXPECT_EQ(s->refresh_idempotency_key.has_value(), !c.ends);
    EXPECT_FALSE(s->sign_out_incomplete);
  }
}

// Once the service has ended the sign-in, what finds nobody signed in (a renewal, the account's
// scope, a run's check that its account still holds) says the sign-in expired rather than that
// nobody signed in or that the account changed; a sign-in after it, and a sign-out, say so no
// more.
TEST_F(Session, WhatFindsTheEndedSignInSaysItExpired) {
  const std::string expired = zh(texts::NoticeKind::sign_in_expired);
  signed_in();
  const auto scope = svc_.current_account_scope();
  ASSERT_TRUE(scope);
  ASSERT_TRUE(svc_.forget_access_token("a-SECRET-0"));
  route([](const HttpExchange&) {
    return HttpAnswer::json(401, R"({"code":"UNAUTHORIZED","message":"M"})");
  });
  ASSERT_EQ(refresh(), expired);
  EXPECT_EQ(refresh(), expired);
  EXPECT_EQ(failure_text(svc_.current_account_scope().error()), expired);
  EXPECT_EQ(failure_text(svc_.ensure_same_account(*scope).error()), expired);
  EXPECT_EQ(peer_.requests_for(kRefresh).size(), 1u);

  ASSERT_TRUE(run(apply_login_tokens(svc_, {"a-SECRET-9", "r-SECRET-9", 0})));
  route([](const HttpExchange&) { return HttpAnswer::json(204, ""); });
  ASSERT_EQ(sign_out(), "ok");
  EXPECT_EQ(refresh(), "请先登录 Velsor");
  EXPECT_EQ(failure_text(svc_.ensure_same_account(*scope).error()),
            zh(texts::NoticeKind::binding_account_switched));
}

// Another instance of the program renewed the sign-in while this one's renewal was on its way:
// the service refuses the old token, and the new one in the store stays.
TEST_F(Session, ARefusedRenewalKeepsTheTokenAnotherInstanceStored) {
  signed_in();
  ASSERT_TRUE(svc_.forget_access_token("a-SECRET-0"));
  route([this](const HttpExchange&) {
    EXPECT_TRUE(store_.store->save("r-SECRET-other"));
    return HttpAnswer::json(401, R"({"code":"UNAUTHORIZED","message":"M"})");
  });
  const auto before = generation();
  EXPECT_EQ(refresh(), "UNAUTHORIZED: M");
  EXPECT_EQ(generation(), before);
  EXPECT_EQ(**store_.store->load(), "r-SECRET-other");
  EXPECT_TRUE(svc_.account_view());
}

// Hours with the lid closed move the wall clock alone: the token the service has long let go
// is renewed, not sent.
TEST_F(Session, TokenOutlivedWhileTheMachineSleptIsRenewed) {
  stored_sign_in();
  serve_numbered_tokens(900);
  EXPECT_EQ(refresh(), "a-SECRET-1");
  store_.clock->set_wall(store_.clock->wall_now() + 8h);
  EXPECT_EQ(refresh(), "a-SECRET-2");
  EXPECT_EQ(peer_.requests_for(kRefresh).size(), 2u);
}

TEST_F(Session, ShortLivedTokenIsReturnedOnceThenRefreshedAgain) {
  stored_sign_in();
  serve_numbered_tokens(30);
  EXPECT_EQ(refresh(), "a-SECRET-1");
  EXPECT_EQ(refresh(), "a-SECRET-2");
  EXPECT_EQ(peer_.requests_for(kRefresh).size(), 2u);
}

TEST_F(Session, NoExchangeWithoutAUsableStoredToken) {
  EXPECT_EQ(refresh(), "请先登录 Velsor");  // never signed in
  stored_sign_in("r-SECRET-0");
  ASSERT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 0}));
  ASSERT_TRUE(store_.store->save("r-SECRET-other"));  // another instance redeemed it
  EXPECT_EQ(refresh(), "账户状态不可用");
  svc_.state()->lock()->sign_out_incomplete = true;
  EXPECT_EQ(refresh(), zh(texts::NoticeKind::store_not_cleared));
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(Session, FailedStoreWriteAfterAnExchangeIsRetriedWithoutTheNetwork) {
  stored_sign_in();
  route([](const HttpExchange&) {
    return HttpAnswer::json(200, token_body("a-SECRET-1", "r-SECRET-1"));
  });
  store_.protector->fail_protect(true);
  const std::string first = refresh();
  EXPECT_NE(first, "a-SECRET-1");
  EXPECT_EQ(refresh(), first);  // served from memory
  store_.protector->fail_protect(false);
  EXPECT_EQ(refresh(), first);  // still within the 30 s
  store_.clock->advance(kStoreRetryAfter);
  EXPECT_EQ(refresh(), "a-SECRET-1");
  EXPECT_EQ(peer_.requests_for(kRefresh).size(), 1u);
  EXPECT_EQ(**store_.store->load(), "r-SECRET-1");
}

TEST_F(Session, MalformedTokenReplyChangesNothing) {
  stored_sign_in();
  route([](const HttpExchange&) {
    return HttpAnswer::json(200, R"({"access_token":"a","refresh_token":"r"})");
  });
  EXPECT_EQ(refresh(), "服务返回的数据无效");
  EXPECT_EQ(svc_.state()->lock()->refresh_token, "r-SECRET-0");
}

// A renewal answered with an empty token keeps the stored sign-in: written, the empty token could
// never be renewed, and the next start would find the person signed out.
TEST_F(Session, EmptyTokenInARenewalKeepsTheStoredSignIn) {
  for (const auto& [access, renewal] : {std::pair{"", "r-SECRET-1"}, std::pair{"a-SECRET-1", ""}}) {
    SCOPED_TRACE(std::string("access \"") + access + "\", refresh \"" + renewal + "\"");
    *svc_.state()->lock() = AccountState::at_start_up();
    stored_sign_in("r-SECRET-0");
    route([access, renewal](const HttpExchange&) {
      return HttpAnswer::json(200, token_body(access, renewal));
    });
    EXPECT_EQ(refresh(), "服务返回的数据无效");
    EXPECT_EQ(**store_.store->load(), "r-SECRET-0");
    EXPECT_EQ(svc_.state()->lock()->refresh_token, "r-SECRET-0");
  }
}

// A sign-in made while the desktop keyring withholds the key the store writes under (out of
// reach after a reboot, or locked) holds for this run: it is renewed in memory, says why it is
// not kept, and the sign-in kept from before stays in its file, neither replaced nor emptied.
// Once the keyring gives the key again, the next renewal keeps the newest token.
TEST_F(Session, ASignInTheKeyringKeepsFromTheStoreHoldsForThisRunAlone) {
  const std::pair<platform::IoErrorKind, texts::NoticeKind> cases[] = {
      {platform::IoErrorKind::keyring_unavailable, texts::NoticeKind::keyring_unreachable},
      {platform::IoErrorKind::keyring_locked, texts::NoticeKind::keys_locked},
  };
  for (const auto& [withheld, said] : cases) {
    SCOPED_TRACE(texts::log_text(texts::Notice(said)));
    *svc_.state()->lock() = AccountState::at_start_up();
    store_.protector->withhold_key(std::nullopt);
    stored_sign_in("r-SECRET-0");
    const auto kept_bytes = [this] {
      std::ifstream in(store_.file(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string kept = kept_bytes();
    store_.protector->withhold_key(withheld);
    serve_numbered_tokens(40);

    ASSERT_TRUE(run(apply_login_tokens(svc_, {"a-SECRET-9", "r-SECRET-9", 40})));
    const auto not_kept = sign_in_not_kept(svc_);
    ASSERT_TRUE(not_kept);
    EXPECT_EQ(not_kept->notice().kind(), said);
    EXPECT_EQ(refresh(), "a-SECRET-9");
    store_.clock->advance(20s);  // past the 30 s margin of a 40 s token
    EXPECT_EQ(refresh(), "a-SECRET-1");
    const auto sent = peer_.requests_for(kRefresh);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().body, R"({"refresh_token":"r-SECRET-9"})");
    EXPECT_EQ(kept_bytes(), kept);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(store_.dir.path())) {
      files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{std::string(kSignInStoreFile)});

    // The keyring gives the key (as a press of Try again finds it): the sign-in is kept before
    // its token is handed out again.
    store_.protector->withhold_key(std::nullopt);
    store_opened_again(svc_);
    EXPECT_EQ(refresh(), "a-SECRET-1");
    EXPECT_EQ(**store_.store->load(), "r-SECRET-1");
    EXPECT_EQ(sign_in_not_kept(svc_), std::nullopt);
  }
}

// The service refusing to renew a sign-in that holds for this run alone ends it once, as it ends a
// kept one: the next renewal sends nothing and says the sign-in expired. The sign-in kept from an
// earlier run, which this one never replaced, stays in its file.
TEST_F(Session, ARefusedRenewalEndsASignInHeldForThisRunOnce) {
  for (const auto withheld :
       {platform::IoErrorKind::keyring_unavailable, platform::IoErrorKind::keyring_locked}) {
    SCOPED_TRACE(static_cast<int>(withheld));
    ASSERT_NO_FATAL_FAILURE(sign_in_for_this_run(withheld));
    std::ifstream in(store_.file(), std::ios::binary);
    const std::string kept(std::istreambuf_iterator<char>(in), {});
    ASSERT_TRUE(svc_.forget_access_token("a-SECRET-9"));
    route([](const HttpExchange&) {
      return HttpAnswer::json(401, R"({"code":"UNAUTHORIZED","message":"M"})");
    });
    const auto before = generation();
    const auto sent = peer_.requests_for(kRefresh).size();

    EXPECT_EQ(refresh(), zh(texts::NoticeKind::sign_in_expired));
    EXPECT_EQ(refresh(), zh(texts::NoticeKind::sign_in_expired));
    store_.clock->advance(31s);  // past the store's remembered failure too
    EXPECT_EQ(refresh(), zh(texts::NoticeKind::sign_in_expired));
    EXPECT_EQ(peer_.requests_for(kRefresh).size(), sent + 1);
    EXPECT_EQ(generation(), before + 1);
    EXPECT_FALSE(svc_.account_view());
    EXPECT_EQ(sign_in_not_kept(svc_), std::nullopt);
    std::ifstream after(store_.file(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), kept);
  }
}

// A sign-out of a sign-in held for this run alone, moments after its store step was refused by
// the desktop keyring, is not held back by that refusal: deleting the file takes no key, so the
// sign-out is done, not left half done with nothing handed out.
TEST_F(Session, ASignOutOfASignInHeldForThisRunIsNotHeldBackByTheKeyring) {
  for (const auto withheld :
       {platform::IoErrorKind::keyring_unavailable, platform::IoErrorKind::keyring_locked}) {
    SCOPED_TRACE(static_cast<int>(withheld));
    ASSERT_NO_FATAL_FAILURE(sign_in_for_this_run(withheld));
    route([](const HttpExchange&) { return HttpAnswer::json(204, ""); });
    EXPECT_EQ(sign_out(), "ok");
    EXPECT_FALSE(svc_.state()->lock()->sign_out_incomplete);
    EXPECT_FALSE(std::filesystem::exists(store_.file()));
    EXPECT_FALSE(svc_.account_view());
  }
}

// ---- profile ----------------------------------------------------------------------------------

TEST_F(Session, RecentProfileIsReusedForTwoSeconds) {
  signed_in();
  route([](const HttpExchange&) { return HttpAnswer::json(200, profile_body()); });
  auto fetch = [&] { return run(fetch_profile(svc_, std::nullopt, true)); };
  auto first = fetch();
  ASSERT_TRUE(first) << first.error();
  store_.clock->advance(1500ms);
  EXPECT_EQ(fetch(), first);
  EXPECT_EQ(peer_.requests_for(kMe).size(), 1u);
  store_.clock->advance(1s);
  EXPECT_EQ(fetch(), first);
  EXPECT_EQ(peer_.requests_for(kMe).size(), 2u);
  ASSERT_TRUE(run(fetch_profile(svc_, std::nullopt, false)));
  EXPECT_EQ(peer_.requests_for(kMe).size(), 3u);
  const auto me = peer_.requests_for(kMe).at(0);
  EXPECT_EQ(me.header("authorization"), "Bearer a-SECRET-0");
  EXPECT_EQ(me.header("x-velsor-runtime-protocol"), "1");
}

// A network that swallows packets leaves a read unanswered: the read gives up well within the
// client's limit and asks once more at once, so that a network back after a few seconds is
// read from, and one still silent is told as out of reach without holding the next read for a
// minute. A refused connection is the answer at once.
TEST_F(Session, AnUnansweredReadGivesUpSoonAndAsksOnceMore) {
  enum class Network { back_after_one, silent, refusing };
  struct Case {
    const char* name;
    Network network;
    const char* outcome;  // "profile", or the failure as the window reads it
    std::size_t reads;
  };
  const std::string unreachable = zh(texts::NoticeKind::service_unreachable);
  const std::vector<Case> cases = {
      {"back after the first read", Network::back_after_one, "profile", 2},
      {"silent throughout", Network::silent, unreachable.c_str(), 2},
      {"refusing", Network::refusing, unreachable.c_str(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountService svc = quick_reads_service();
    testing::sign_in_directly(svc, "u1");
    auto reads = std::make_shared<std::atomic<int>>(0);
    route([reads, network = c.network](const HttpExchange&) {
      const int n = ++*reads;
      if (network == Network::refusing) return HttpAnswer::dropped();
      if (network == Network::back_after_one && n > 1) return HttpAnswer::json(200, profile_body());
      return HttpAnswer::stalled();
    });
    const auto began = std::chrono::steady_clock::now();
    auto got = run(refresh_account(svc));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(got ? std::string("profile") : failure_text(got.error()), c.outcome);
    EXPECT_LT(took, kClientLimit) << "the read waited for the client's limit";
    EXPECT_EQ(reads->load(), static_cast<int>(c.reads));
  }
}

TEST_F(Session, RejectedAccessTokenIsRefreshedOnce) {
  signed_in();
  std::atomic<int> gets = 0;
  route([&](const HttpExchange& e) {
    if (e.path() == kRefresh) return HttpAnswer::json(200, token_body("a-SECRET-1", "r-SECRET-1"));
    return ++gets == 1 ? HttpAnswer::json(401, R"({"code":"UNAUTHORIZED","message":"M"})")
                       : HttpAnswer::json(200, profile_body());
  });
  auto got = run(refresh_account(svc_));
  ASSERT_TRUE(got) << got.error();
  const auto me = peer_.requests_for(kMe);
  ASSERT_EQ(me.size(), 2u);
  EXPECT_EQ(me[1].header("authorization"), "Bearer a-SECRET-1");
  EXPECT_EQ(peer_.requests_for(kRefresh).size(), 1u);
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_AUTH"),
            std::vector<std::string>{"VELSOR_AUTH access_rejected retry=refresh path=/v1/me"});
}

TEST_F(Session, SecondRejectionIsTheAnswer) {
  signed_in();
  route([&](const HttpExchange& e) {
    if (e.path() == kRefresh) return HttpAnswer::json(200, token_body("a-SECRET-1", "r-SECRET-1"));
    return HttpAnswer::json(401, R"({"code":"UNAUTHORIZED","message":"M"})");
  });
  EXPECT_EQ(run(refresh_account(svc_)).error(), "UNAUTHORIZED: M");
  EXPECT_EQ(peer_.requests_for(kMe).size(), 2u);
}

TEST_F(Session, RejectionWhoseRefreshFailsDropsTheToken) {
  signed_in();
  route([&](const HttpExchange& e) {
    if (e.path() == kRefresh) return HttpAnswer::json(500, "<html/>");
    return HttpAnswer::json(401, "{}");
  });
  EXPECT_EQ(run(refresh_account(svc_)).error(), "服务请求失败：500 Internal Server Error");
  EXPECT_EQ(svc_.valid_access_token(), std::nullopt);
}

TEST_F(Session, ProfileChecksTable) {
  struct Case {
    HttpAnswer answer;
    std::string result;  // "ok" or the error
    bool events = false;
  };
  auto with_events = [](HttpAnswer a, std::string value) {
    a.headers.emplace_back("x-velsor-client-events", std::move(value));
    return a;
  };
  const std::string incompatible = "客户端版本与 Velsor 服务不兼容，请更新客户端";
  const std::vector<Case> cases = {
      {with_events(HttpAnswer::json(200, profile_body()), "1"), "ok", true},
      {with_events(HttpAnswer::json(200, profile_body()), "true"), "ok", false},
      {HttpAnswer::json(200, profile_body()), "ok", false},
      {HttpAnswer::json(200, profile_body("u1", "0.1.8")), "ok"},
      {HttpAnswer::json(200, profile_body("u1", "0.1.8-beta.1")), "ok"},
      {HttpAnswer::json(200, profile_body("u1", "0.1.9")), incompatible},
      {HttpAnswer::json(200, profile_body("u1", "0.1.0", 2)), incompatible},
      {HttpAnswer::json(200, profile_body("u1", "latest")), "服务版本信息无效"},
      {HttpAnswer::json(200, R"({"user":{}})"), "服务返回的数据无效"},
      {HttpAnswer::json(500, "<html/>"), "服务请求失败：500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    route([&](const HttpExchange&) { return c.answer; });
    svc_ = store_.service(client());
    signed_in();
    auto got = run(refresh_account(svc_));
    EXPECT_EQ(got ? "ok" : failure_text(got.error()), c.result) << c.answer.body;
    if (got) {
      EXPECT_EQ(svc_.state()->lock()->client_events_enabled, c.events) << c.answer.body;
    }
  }
}

TEST_F(Session, UpdateNoticeIsCheckedBeforeTheProfileIsStored) {
  auto with_notice = [](std::string version, std::string id = "n1") {
    std::string body = profile_body();
    return "{" + std::string(R"("client_update":{"id":")") + id + R"(","latest":{"version":")" +
           version +
           R"(","build":1},"title":"T","message":"M",)"
           R"("download_url":"https://cdn.example.org:8443/v.exe","required":true},)" +
           body.substr(1);
  };
  struct Case {
    std::string body;
    std::string outcome;  // "ok", or the error
    std::optional<std::string> download;
  } cases[] = {
      {with_notice("0.1.9"), "ok", "https://api.velsor.app/v.exe"},
      {with_notice("0.1.8"), "ok", std::nullopt},
      {with_notice("0.1.9", "bad/id"), "客户端升级信息无效，请稍后重试", std::nullopt},
  };
  for (const auto& c : cases) {
    route([&](const HttpExchange&) { return HttpAnswer::json(200, c.body); });
    svc_ = store_.service(client());
    signed_in();
    const auto before = svc_.account_view();
    auto got = run(refresh_account(svc_));
    EXPECT_EQ(got ? "ok" : failure_text(got.error()), c.outcome) << c.body;
    if (!got) {
      EXPECT_EQ(svc_.account_view(), before) << c.body;
      continue;
    }
    const auto stored = svc_.account_view();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, *got);
    ASSERT_EQ(stored->client_update.has_value(), c.download.has_value()) << c.body;
    if (c.download) {
      EXPECT_EQ(stored->client_update->download_url.text(), *c.download);
    }
  }
}

TEST_F(Session, SignOutDuringTheReadWins) {
  signed_in();
  // The profile comes only once the sign-out is done, however long that takes.
  auto signed_out = std::make_shared<std::atomic<bool>>(false);
  route([signed_out](const HttpExchange& e) {
    if (e.path() != kMe) return HttpAnswer::json(204, "");
    HttpAnswer a = HttpAnswer::json(200, profile_body());
    a.held = [signed_out] { return !signed_out->load(); };
    return a;
  });
  auto outcome = run([this, signed_out]() -> async::Task<std::pair<std::string, std::string>> {
    auto read = async::spawn(co_await async::asio::this_coro::executor, refresh_account(svc_));
    for (int i = 0; i < 2000 && peer_.requests_for(kMe).empty(); ++i) {
      co_await async::sleep_for(5ms);
    }
    auto out = co_await logout(svc_);
    signed_out->store(true);
    auto got = co_await read.join();
    co_return std::pair{out ? "ok" : failure_text(out.error()),
                        (*got) ? "ok" : failure_text((*got).error())};
  }());
  EXPECT_EQ(outcome.first, "ok");
  EXPECT_EQ(outcome.second, "登录状态已改变");
  EXPECT_EQ(svc_.account_view(), std::nullopt);
}

TEST_F(Session, BindingConfirmation) {
  signed_in("u1");
  const auto scope = *svc_.current_account_scope();
  route([](const HttpExchange&) { return HttpAnswer::json(200, profile_body("u1")); });
  EXPECT_EQ(run(confirm_google_bound(svc_, scope, true)).error(),
            "Google 绑定尚未生效，请刷新账户后确认");
  EXPECT_TRUE(run(confirm_google_bound(svc_, scope, false)));
  route([](const HttpExchange&) {
    return HttpAnswer::json(200, profile_body("u1", "0.1.0", 1, R"(["phone","google"])"));
  });
  EXPECT_TRUE(run(confirm_google_bound(svc_, scope, true)));
  signed_in("u2");
  route([](const HttpExchange&) { return HttpAnswer::json(200, profile_body("u2")); });
  EXPECT_EQ(run(confirm_google_bound(svc_, scope, false)).error(), "账号已切换，绑定结果未生效");
}

// ---- sign-out ---------------------------------------------------------------------------------

TEST_F(Session, ConfirmedRevocationForgetsTheSignIn) {
  for (auto answer : {HttpAnswer::json(204, ""),
                      HttpAnswer::json(401, ""),
                      HttpAnswer::json(200, " {}\n"),
                      HttpAnswer::json(401, R"({"code":"UNAUTHORIZED","message":"x"})")}) {
    signed_in();
    ASSERT_TRUE(store_.store->load().value());
    route([answer](const HttpExchange&) { return answer; });
    const auto before = generation();
    EXPECT_EQ(sign_out(), "ok") << answer.status << " " << answer.body;
    EXPECT_EQ(generation(), before + 1);
    EXPECT_EQ(*store_.store->load(), std::nullopt);
    auto s = svc_.state()->lock();
    EXPECT_FALSE(s->profile || s->access_token || s->refresh_token || s->sign_out_incomplete);
  }
  const auto revocations = peer_.requests_for(kLogout);
  ASSERT_EQ(revocations.size(), 4u);
  EXPECT_EQ(revocations[0].body, R"({"refresh_token":"r-SECRET-0"})");
  EXPECT_EQ(revocations[0].header("content-type"), "application/json");
  EXPECT_EQ(revocations[0].header("idempotency-key")->size(), 36u);
  EXPECT_NE(revocations[0].header("idempotency-key"), revocations[1].header("idempotency-key"));
}

// A network's own sign-in page answering in the service's place (a hotel's, with the status the
// service would confirm by) is no confirmation either.
TEST_F(Session, UnconfirmedRevocationKeepsEverything) {
  HttpAnswer page = HttpAnswer::json(200, "<!DOCTYPE html><html><body>Guest Wi-Fi</body></html>");
  page.headers = {{"content-type", "text/html"}};
  HttpAnswer page_401 = page;
  page_401.status = 401;
  HttpAnswer cut = HttpAnswer::json(200, "{}");
  cut.declared_length = 40;  // the connection ends before the body does
  for (auto answer : {HttpAnswer::json(500, ""), HttpAnswer::dropped(), page, page_401, cut}) {
    signed_in();
    route([answer](const HttpExchange&) { return answer; });
    const auto before = generation();
    EXPECT_EQ(sign_out(), zh(texts::NoticeKind::revocation_unconfirmed));
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(svc_.valid_access_token(), "a-SECRET-0");
    EXPECT_TRUE(svc_.account_view());
    EXPECT_EQ(**store_.store->load(), "r-SECRET-0");
  }
}

TEST_F(Session, SignOutWithoutATokenSendsNothing) {
  const auto before = generation();
  EXPECT_EQ(sign_out(), "ok");
  EXPECT_EQ(sign_out(), "ok");
  EXPECT_EQ(generation(), before + 2);
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(Session, StoreThatCannotBeDeletedLeavesTheSignOutIncomplete) {
  signed_in();
  route([](const HttpExchange&) { return HttpAnswer::json(204, ""); });
  // A folder with content where the file is: it cannot be deleted.
  std::filesystem::remove(store_.file());
  std::filesystem::create_directories(store_.file() / "x");
  EXPECT_EQ(sign_out(), zh(texts::NoticeKind::store_not_cleared));
  EXPECT_EQ(refresh(), zh(texts::NoticeKind::store_not_cleared));
  EXPECT_EQ(svc_.valid_access_token(), std::nullopt);
  route([](const HttpExchange&) { return HttpAnswer::json(401, ""); });
  std::filesystem::remove_all(store_.file());
  EXPECT_EQ(sign_out(), zh(texts::NoticeKind::store_not_cleared));  // remembered, not retried
  EXPECT_EQ(peer_.requests_for(kLogout).size(), 2u);
  store_.clock->advance(kStoreRetryAfter);
  EXPECT_EQ(sign_out(), "ok");
  EXPECT_EQ(svc_.account_view(), std::nullopt);
}

}  // namespace
}  // namespace velsor::account
