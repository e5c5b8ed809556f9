// The window's account jobs, the route readers and the in-session account check against the
// scripted service, with the jobs' waits on a hand-driven clock.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "hand_timers.hpp"
#include "net_fixture.hpp"
#include "scripted_account.hpp"
#include "velsor/account/account_check.hpp"
#include "velsor/account/account_jobs.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

using testing::kMe;
using testing::kNodes;
// A body that is not JSON, so an answer carrying it gives the client no service code to read.
constexpr std::string_view kHtml = "<html>busy</html>";

using testing::profile_body;

// A JSON refusal with status 403. failure_text joins code and message, so refusal("BUSY") is
// compared as "BUSY: M". The code is spliced in unescaped and must hold no quote or backslash.
HttpAnswer refusal(std::string_view code) {
  return HttpAnswer::json(403, R"({"code":")" + std::string(code) + R"(","message":"M"})");
}

// An answer with a chosen status and a page instead of JSON. With 503 it stands for a failure that
// names no service code, which the account check defers and a route probe counts as a refusing
// node.
HttpAnswer html(unsigned status) {
  HttpAnswer a;
  a.status = status;
  a.headers.emplace_back("content-type", "text/html");
  a.body = std::string(kHtml);
  return a;
}

// The service and the timers share the store's hand-driven clock, so a test decides when both the
// stored data and the waiting jobs grow older.
class AccountJobs : public testing::NetTest {
 protected:
  AccountJobs() : svc_(service()), timers_(store_.clock) {}

  // Signs in without a request: the tokens go in through the service's own path, the profile
  // straight into the state. Each call raises the generation, so calling it twice gives a second
  // sign-in even for the same user.
  void signed_in(const std::string& user = "u1") {
    ASSERT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 3600}));
    // Held to the end of the function, so no reader sees the new generation with the old profile.
    auto s = svc_.state()->lock();
    s->generation += 1;
    s->profile = *api::decode_profile(profile_body(user));
  }

  AccountService svc_;
  testing::HandTimers timers_;
};

// ---- refresh and sign-out jobs ------------------------------------------------------------------

TEST_F(AccountJobs, SyncReportsARefreshedProfileBeforeItReturnsAndNothingOnFailure) {
  signed_in();
  // Captured by reference in the route, so the answer can change between two requests without
  // setting a new route.
  bool fail = false;
  route([&](const HttpExchange&) {
    return fail ? refusal("BUSY") : HttpAnswer::json(200, profile_body());
  });
  std::vector<std::string> posted;
  auto post = [&](const api::Profile& p) { posted.push_back(p.user.id); };

  auto ok = run(account_sync_job(svc_, post));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->user.id, "u1");
  EXPECT_EQ(posted, std::vector<std::string>{"u1"});
  EXPECT_EQ(svc_.account_view()->user.id, "u1");

  // Without the step of the clock below, the second sync could reuse the first profile and never
  // meet the refusal.
  fail = true;
  store_.clock->advance(10s);  // past the profile's reuse window
  auto refused = run(account_sync_job(svc_, post));
  EXPECT_EQ(refused.error(), "BUSY: M");
  EXPECT_EQ(posted.size(), 1u);

  // The clock has not moved since the refused sync, yet the reload asks the service again: one
  // good sync, one refused sync and this reload make the three requests counted below.
  auto reload = run(account_reload_job(svc_));
  EXPECT_EQ(reload.error(), "BUSY: M");
  EXPECT_EQ(peer_.requests_for(kMe).size(), 3u);
}

TEST_F(AccountJobs, RefreshAndSignOutHandBackTheOperationsOwnResults) {
  signed_in();
  route([](const HttpExchange& e) {
    if (e.path() == kMe) return HttpAnswer::json(200, profile_body());
    return HttpAnswer::dropped();  // the sign-out cannot reach the service
  });
  auto profile = run(account_refresh_job(svc_));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->user.id, "u1");
  auto out = run(sign_out_job(svc_));
  ASSERT_FALSE(out);
  // The text says that the service has not yet confirmed the revocation and that signing out
  // should be tried again once online.
  EXPECT_EQ(out.error(), "服务端撤销尚未确认，请联网后重试退出登录");
}

// ---- route probe --------------------------------------------------------------------------------

std::string nodes_reply() {
  // Builds one entry of the node list. Ids and origins go in unescaped, so they must need no JSON
  // escaping.
  auto node = [](std::string_view id, std::string_view origin) {
    return R"({"node_id":")" + std::string(id) + R"(","origin":")" + std::string(origin) + R"("})";
  };
  return R"({"reason":"r","api_version":1,"ttl_seconds":60,"geoip_attribution":"",)"
         R"("transport":null,"preferred_node":null,"nodes":[)" +
         node("sg-1", official_international_origin()) + "," +
         node("cn-shanghai-1", official_china_origin()) + "]}";
}

// The id has to be the one the node list gives for the same origin, since the tests read it back
// as the region of the measured route.
std::string node_probe_reply(std::string_view id) {
  return R"({"api_version":1,"node_id":")" + std::string(id) +
         R"(","provider":"qwen","mode":"venue","rtc":false})";
}

class RouteProbe : public AccountJobs {
 protected:
  // The service lists both nodes; Shanghai answers its probes, Singapore refuses them.
  void serve_nodes() {
    // Requests for both nodes arrive at the one scripted peer, so the Host header is what tells
    // them apart. The list is matched first by its path; whatever is left over gets the 503, which
    // leaves Shanghai as the one node that can be measured.
    route([](const HttpExchange& e) {
      if (e.path() == kNodes) return HttpAnswer::json(200, nodes_reply());
      if (e.header("host") == host(official_china_origin())) {
        return HttpAnswer::json(200, node_probe_reply("cn-shanghai-1"));
      }
      return html(503);
    });
  }

  // Runs the job on its own thread, as a background job does. Its limit runs on the event
  // loop's clock, not the account's: `limit_` stands in for it.
  std::future<AccountResult<void>> start(provider_wire::ProviderKind provider, std::string mode) {
    // The thread uses the fixture through this, so it must end before the fixture does. A future
    // from std::async waits for its thread when it is destroyed, which keeps that order even if an
    // assertion leaves the test early.
    return std::async(std::launch::async, [this, provider, mode] {
      // The outer result is empty when the job ended without giving one. It becomes the text "job
      // ended", so it cannot be mistaken for a failure of the probe itself.
      auto out = async::block_on(route_probe_job(svc_, provider, mode, false, limit_.sleeper()));
      return out ? *out : AccountResult<void>(fail(AccountError::reason("job ended")));
    });
  }

  static std::string text(const AccountResult<void>& r) {
    return r ? "ok" : failure_text(r.error());
  }

  // On a clock of its own, so moving the limit leaves the account's clock still and does not age
  // tokens or routes.
  testing::HandTimers limit_{std::make_shared<ManualClock>()};
};

TEST_F(RouteProbe, AMeasuredRouteIsKnownForItsServiceAndScopeForAMinute) {
  signed_in();
  serve_nodes();
  auto job = start(provider_wire::ProviderKind::QwenLiveTranslate, std::string("venue"));
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(text(job.get()), "ok");

  struct Case {
    provider_wire::ProviderKind service;
    std::string_view scope;
    std::optional<std::string> region;
  };
  // The second row changes just the scope and the third just the service, so a route has to match
  // in both to be known.
  for (const Case& c :
       {Case{provider_wire::ProviderKind::QwenLiveTranslate, "venue", "cn-shanghai-1"},
        Case{provider_wire::ProviderKind::QwenLiveTranslate, "meeting", std::nullopt},
        Case{provider_wire::ProviderKind::DoubaoAst, "venue", std::nullopt}}) {
    EXPECT_EQ(known_route_region(svc_, c.service, c.scope), c.region)
        << provider_wire::provider_key(c.service) << c.scope;
    // Right after the measurement an age exists exactly where a region does; the two part later,
    // once the minute is over.
    EXPECT_EQ(measured_route_age(svc_, c.service, c.scope).has_value(), c.region.has_value());
  }
  EXPECT_EQ(measured_route_age(svc_, provider_wire::ProviderKind::QwenLiveTranslate, "venue"),
            Instant::duration::zero());
  // At 59 s the route is still shown and at exactly 60 s it is gone, so the end of the minute is
  // not part of it.
  store_.clock->advance(59s);
  EXPECT_EQ(known_route_region(svc_, provider_wire::ProviderKind::QwenLiveTranslate, "venue"),
            "cn-shanghai-1");
  store_.clock->advance(1s);
  EXPECT_EQ(known_route_region(svc_, provider_wire::ProviderKind::QwenLiveTranslate, "venue"),
            std::nullopt);
  // The age goes on counting past the minute the route is shown for.
  EXPECT_EQ(measured_route_age(svc_, provider_wire::ProviderKind::QwenLiveTranslate, "venue"),
            Instant::duration(60s));
}

TEST_F(RouteProbe, ARouteOfAnotherSignInIsNotKnown) {
  signed_in();
  serve_nodes();
  // Runs on the test's own thread. Nobody moves timers_ here, so the limit cannot cut the probe
  // short.
  ASSERT_TRUE(run(route_probe_job(
      svc_, provider_wire::ProviderKind::QwenLiveTranslate, "venue", false, timers_.sleeper())));
  ASSERT_EQ(known_route_region(svc_, provider_wire::ProviderKind::QwenLiveTranslate, "venue"),
            "cn-shanghai-1");
  // The generation goes from 1 to 2 while the user id and the clock stay the same, so the new
  // sign-in alone makes the route unknown.
  signed_in();  // the same user signed in again: another sign-in all the same
  EXPECT_EQ(known_route_region(svc_, provider_wire::ProviderKind::QwenLiveTranslate, "venue"),
            std::nullopt);
  // The age is lost as well, unlike after the minute has run out, when it goes on counting.
  EXPECT_EQ(measured_route_age(svc_, provider_wire::ProviderKind::QwenLiveTranslate, "venue"),
            std::nullopt);
}

TEST_F(RouteProbe, AProbeStillRunningAtTheLimitIsDroppedWithTheTimeOutText) {
  signed_in();
  // The peer takes the request and gives no answer, so the limit is what ends the job.
  route([](const HttpExchange&) { return HttpAnswer::stalled(); });
  auto job = start(provider_wire::ProviderKind::DoubaoAst, "meeting");
  // Both waits come before the clock moves. If it moved before the limit's sleep had begun, that
  // sleep could count from the later time and the last nanosecond below would not end it.
  ASSERT_TRUE(limit_.wait_for_sleeps(1));
  ASSERT_TRUE(peer_.wait_for_requests(kNodes, 1));
  limit_.advance(kRouteProbeLimit - 1ns);
  // A short wait in real time, to show that the job is still running one nanosecond before the
  // limit.
  EXPECT_EQ(job.wait_for(50ms), std::future_status::timeout);
  limit_.advance(1ns);
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(text(job.get()), "线路探测超时");
}

TEST_F(RouteProbe, AProbeThatFailsAtOnceGivesItsOwnTextWithoutWaitingForTheLimit) {
  // Signed out: no request, and the clock never moves.
  auto job = start(provider_wire::ProviderKind::DoubaoAst, "meeting");
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  // The text asks the person to sign in to Velsor first.
  EXPECT_EQ(text(job.get()), "请先登录 Velsor");
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(AccountJobs, ProbeAccessGivesTheSignedInAccountOnly) {
  EXPECT_EQ(probe_access(svc_), std::nullopt);  // signed out
  signed_in();
  EXPECT_EQ(probe_access(svc_), (AccountScope{"u1", 1}));
  // The lock is a temporary that is released at the end of the statement, so probe_access can take
  // it on the next line.
  svc_.state()->lock()->sign_out_incomplete = true;
  EXPECT_EQ(probe_access(svc_), std::nullopt);
  // Cleared again so that the poisoned lock is the one reason left for the empty answer below.
  // Poisoning comes last because the lock stays poisoned; the readers then answer as for no
  // account instead of throwing.
  svc_.state()->lock()->sign_out_incomplete = false;
  testing::poison(svc_);
  EXPECT_EQ(probe_access(svc_), std::nullopt);
  EXPECT_EQ(known_route_region(svc_, provider_wire::ProviderKind::DoubaoAst, "meeting"),
            std::nullopt);
}

// ---- in-session account check ------------------------------------------------------------------

TEST(AccessVerdicts, OnlyTheCodesAndNoticesOfALostSignInStopTheSession) {
  using texts::NoticeKind;
  struct Case {
    AccountError failure;
    AccessCheckOutcome verdict;
  };
  // Codes are compared whole: a space before or after UNAUTHORIZED makes it another code, while
  // empty words change nothing. A code placed in the words, as in the BUSY row, does not count. A
  // failure without a code is judged by its notice kind, and client_incompatible is deferred
  // although the code CLIENT_UPDATE_REQUIRED stops the session.
  const Case cases[] = {
      {AccountError::refused("UNAUTHORIZED", "token expired"), AccessCheckOutcome::lost},
      {AccountError::refused("UNAUTHORIZED", ""), AccessCheckOutcome::lost},
      {AccountError::refused("UNAUTHORIZED ", "detail"), AccessCheckOutcome::deferred},
      {AccountError::refused(" UNAUTHORIZED", "detail"), AccessCheckOutcome::deferred},
      {AccountError::refused("USER_DISABLED", "x"), AccessCheckOutcome::lost},
      {AccountError::refused("ACCOUNT_DISABLED", "x"), AccessCheckOutcome::lost},
      {AccountError::refused("SESSION_REVOKED", "x"), AccessCheckOutcome::lost},
      {AccountError::refused("CLIENT_UPDATE_REQUIRED", "x"), AccessCheckOutcome::lost},
      {AccountError::refused("BUSY", "UNAUTHORIZED"), AccessCheckOutcome::deferred},
      {AccountError(NoticeKind::client_incompatible), AccessCheckOutcome::deferred},
      {AccountError(NoticeKind::access_expired_sign_in_again), AccessCheckOutcome::lost},
      {AccountError(NoticeKind::sign_in_expired), AccessCheckOutcome::lost},
      {AccountError(NoticeKind::service_unreachable), AccessCheckOutcome::deferred},
      {AccountError(NoticeKind::service_request_failed, {503, "Service Unavailable"}),
       AccessCheckOutcome::deferred},
      // Words never decide, also when they begin as a lost sign-in's do.
      {AccountError::reason("UNAUTHORIZED: token expired"), AccessCheckOutcome::deferred},
      {AccountError::reason("登录已失效"), AccessCheckOutcome::deferred},
      {AccountError::reason(""), AccessCheckOutcome::deferred},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_access_error(c.failure), c.verdict) << failure_text(c.failure);
  }
}

// Runs the check on a thread of its own. A test can end it by sending true, by changing the
// generation or by letting the service refuse the account; the destructor ends one that is still
// waiting.
class AccountCheckTest : public AccountJobs {
 protected:
  AccountCheckTest() {
    signed_in();
    auto [tx, rx] = async::watch::channel(false);
    // Kept in optionals because the channel is made in the constructor's body, and so that the
    // destructor can drop the sender before the other members go.
    stop_tx_.emplace(std::move(tx));
    stop_rx_.emplace(std::move(rx));
  }
  ~AccountCheckTest() override {
    // Ends a check still waiting, so that nothing outlives the test.
    stop_tx_.reset();
    // Valid just when start() was called. The wait must happen here: mutex_ and reports_ are
    // declared after check_ and so are destroyed before it, while the callback of a running check
    // may still use them.
    if (check_.valid()) {
      EXPECT_EQ(check_.wait_for(20s), std::future_status::ready);
    }
  }

  AccountCheck check() {
    // The 7 is the generation this check belongs to and must equal the first value of generation_,
    // or the check would count as stale from the start.
    AccountCheck c{svc_, *stop_rx_, generation_, 7, {}, timers_.sleeper()};
    // Called on the check's thread while the test reads the reports on its own, hence the mutex.
    c.lost_access = [this](texts::Notice notice) {
      std::lock_guard lock(mutex_);
      reports_.push_back(texts::render(notice, false));
    };
    return c;
  }
  // Runs the check on its own thread until it ends.
  void start() {
    check_ = std::async(std::launch::async, [c = check()]() mutable {
      (void)async::block_on(run_account_check(std::move(c)));
    });
  }
  bool ended() { return check_.wait_for(20s) == std::future_status::ready; }
  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // One more period: waits for the check to be waiting, then moves the clock over it.
  void next_period(std::size_t sleeps) {
    // The argument counts all sleeps since the start, not the new ones: 1 for the first period, 2
    // for the second. A clock moved before the sleep has begun would not wake it.
    ASSERT_TRUE(timers_.wait_for_sleeps(sleeps));
    timers_.advance(kAccountCheckPeriod);
  }

  std::shared_ptr<std::atomic<std::uint64_t>> generation_ =
      std::make_shared<std::atomic<std::uint64_t>>(7);
  std::optional<async::watch::Sender<bool>> stop_tx_;
  std::optional<async::watch::Receiver<bool>> stop_rx_;
  std::future<void> check_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

TEST_F(AccountCheckTest, LostAccessStopsTheSessionThroughItsCallbackOnceAndEnds) {
  route([](const HttpExchange&) { return refusal("USER_DISABLED"); });
  auto runtime = async::Runtime::start("velsor-test", 1);
  ASSERT_TRUE(runtime);
  // Goes through spawn_account_check instead of start(), so check_ stays empty and stopping the
  // runtime is what ends the task.
  spawn_account_check(runtime->executor(), check());
  ASSERT_TRUE(timers_.wait_for_sleeps(1));
  EXPECT_TRUE(peer_.requests().empty());  // nothing is asked before the first period
  timers_.advance(kAccountCheckPeriod);
  ASSERT_TRUE(test::wait_until([&] { return !reports().empty(); }));
  // The callback gets the general notice of a failed check, not the code or words of the refusal.
  EXPECT_EQ(reports(), std::vector<std::string>{zh(texts::NoticeKind::account_check_failed)});
  EXPECT_EQ(peer_.requests_for(kMe).size(), 1u);
  // Ended: it never waits for another period.
  timers_.advance(kAccountCheckPeriod * 3);
  // Stopped before the counts are read, so no task can still add to them. A check that went on
  // would have slept a second time.
  runtime->stop();
  EXPECT_EQ(timers_.sleeps(), 1u);
  EXPECT_EQ(peer_.requests_for(kMe).size(), 1u);
}

TEST_F(AccountCheckTest, OtherFailuresAreDeferredAndTriedAgainOnePeriodLater) {
  route([](const HttpExchange&) { return html(503); });
  start();
  next_period(1);
  // The second sleep begins after the first check is done, so its request and its log line can be
  // counted without a race.
  ASSERT_TRUE(timers_.wait_for_sleeps(2));
  EXPECT_EQ(peer_.requests_for(kMe).size(), 1u);
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_ACCOUNT_CHECK"),
            std::vector<std::string>{std::string(kAccountCheckDeferredLog)});
  timers_.advance(kAccountCheckPeriod);
  ASSERT_TRUE(timers_.wait_for_sleeps(3));
  EXPECT_EQ(peer_.requests_for(kMe).size(), 2u);
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_ACCOUNT_CHECK").size(), 2u);
  // The clock stays still from here on, so the signal itself has to wake the waiting check.
  stop_tx_->send(true);
  EXPECT_TRUE(ended());
  EXPECT_TRUE(reports().empty());
}

TEST_F(AccountCheckTest, AKeptSignInIsCheckedAgainAPeriodAfterTheLastCheck) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, profile_body()); });
  start();
  next_period(1);
  next_period(2);
  ASSERT_TRUE(timers_.wait_for_sleeps(3));
  EXPECT_EQ(peer_.requests_for(kMe).size(), 2u);
  EXPECT_TRUE(reports().empty());
}

TEST_F(AccountCheckTest, ADirectionStoppedWithinItsFirstMinuteEndsItsCheckWithoutARequest) {
  // This refusal would be reported if it were read, so an empty list of reports also shows that
  // the check ended before asking.
  route([](const HttpExchange&) { return refusal("USER_DISABLED"); });
  start();
  ASSERT_TRUE(timers_.wait_for_sleeps(1));
  stop_tx_->send(true);
  EXPECT_TRUE(ended());
  EXPECT_TRUE(peer_.requests().empty());
  EXPECT_TRUE(reports().empty());
}

TEST_F(AccountCheckTest, ADirectionStartedAgainEndsTheOldCheckAtItsNextWakeUp) {
  route([](const HttpExchange&) { return refusal("USER_DISABLED"); });
  start();
  // Nothing wakes the check when the number changes. It compares 8 with its own 7 after its sleep,
  // so the clock must still move one period, and it then ends before the read.
  generation_->store(8);
  next_period(1);
  EXPECT_TRUE(ended());
  EXPECT_TRUE(peer_.requests().empty());
  EXPECT_TRUE(reports().empty());
}

TEST_F(AccountCheckTest, AStaleCheckNeverReportsAfterItsDirectionMovedOnDuringTheRead) {
  route([this](const HttpExchange&) {
    // Stored before the answer leaves, so the check finds itself stale when the refusal arrives.
    // The generation therefore has to be compared again after the read, not just before it.
    generation_->store(8);  // the user pressed Stop and Start while the read was on its way
    return refusal("SESSION_REVOKED");
  });
  start();
  next_period(1);
  EXPECT_TRUE(ended());
  EXPECT_EQ(peer_.requests_for(kMe).size(), 1u);
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace velsor::account
