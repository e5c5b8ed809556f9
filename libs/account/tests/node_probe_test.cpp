/*
 * Checks how a node is chosen: the list is fetched, its candidates are sampled by timed requests,
 * and the fastest wins, or the preferred or first listed one if none could be measured. One peer
 * plays the account service and both nodes, told apart by path and Host header. The tests enter at
 * several depths: sampling one candidate, choosing a node for a session, resolving a session's
 * node once for its callers, and recording a route for the account. Delays in the answers pass in
 * real time, while the age of cached measurements is moved by the fixture's clock.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "net_fixture.hpp"
#include "velsor/account/node_probe.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/tokens.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

using testing::kNodes;

std::string node_json(std::string_view id, std::string_view origin) {
  return R"({"node_id":")" + std::string(id) + R"(","origin":")" + std::string(origin) + R"("})";
}

// A sample counts only if the reply names the node that was asked, so a handler must pick the id
// by the host it answers for. The provider and mode match those of session().
std::string probe_json(std::string_view node_id, bool rtc = false) {
  return R"({"api_version":1,"node_id":")" + std::string(node_id) +
         R"(","provider":"qwen","mode":"meeting","rtc":)" + (rtc ? "true" : "false") + "}";
}

class NodeProbe : public testing::NetTest {
 protected:
  // User u1 and generation 1 are repeated in session(); the two places must change together.
  NodeProbe() : svc_(service()) {
    EXPECT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 3600}));
    auto s = svc_.state()->lock();
    s->generation = 1;
    s->profile.emplace();
    s->profile->user.id = "u1";
  }

  std::shared_ptr<NodeSession> session(NodePreference preference = NodePreference::automatic,
                                       bool rtc = false) {
    return *make_node_session(
        {"u1", 1}, "meeting", provider_wire::ProviderKind::QwenLiveTranslate, preference, rtc);
  }

  // The account service lists both nodes; each node answers its probes as `answer` says.
  void serve(std::string nodes_reply, std::function<HttpAnswer(const HttpExchange&)> node) {
    // Captures by value, since the handler outlives this call. Whatever is not the list request
    // goes to `node`, for both hosts.
    route([nodes_reply, node](const HttpExchange& e) {
      if (e.path() == kNodes) return HttpAnswer::json(200, nodes_reply);
      return node(e);
    });
  }

  // Both arguments are raw JSON: either null or a string with its quotes, such as R"("wss")". sg-1
  // comes first in the list, which decides the choice when there is neither a measurement nor a
  // preferred node.
  static std::string two_nodes(std::string preferred = "null", std::string transport = "null") {
    return R"({"reason":"r","api_version":1,"ttl_seconds":60,"geoip_attribution":"","transport":)" +
           transport + R"(,"preferred_node":)" + preferred + R"(,"nodes":[)" +
           node_json("sg-1", official_international_origin()) + "," +
           node_json("cn-shanghai-1", official_china_origin()) + "]}";
  }

  // Both origins lead to the same peer, so the Host header is the one thing that tells the nodes
  // apart.
  static bool for_china(const HttpExchange& e) {
    return e.header("host") == host(official_china_origin());
  }

  // Gives the chosen region or the failure's text, so one comparison covers both. The slot starts
  // empty on each call and must end up holding the same origin that is returned.
  std::string probe(const std::shared_ptr<NodeSession>& s) {
    std::optional<RegionOrigin> slot;
    auto got = run(probe_account_node(svc_, s, slot, std::chrono::steady_clock::now()));
    if (!got) return failure_text(got.error());
    EXPECT_EQ(slot, *got);
    return got->region;
  }

  // Counts whatever is not a list request, which equals the probes as long as the test causes no
  // other call, such as a token renewal.
  std::size_t node_probes() { return peer_.requests().size() - peer_.requests_for(kNodes).size(); }

  AccountService svc_;
};

// One candidate sampled twice in a row: the mean after every success, and the result.
TEST_F(NodeProbe, SamplingReportsTheRunningMeanOfTheSuccessfulExchanges) {
  using regional::NodeSample;
  struct Case {
    const char* name;
    // How the node answers its first and second probe.
    std::array<HttpAnswer, 2> answers;
    // The number of exchanges that succeed: the callback runs once for each, and the log line must
    // give the same count.
    std::size_t updates;
  };
  // The delay sets the lower bounds below: 300 ms for the first exchange alone, and at least 300 /
  // 2 = 150 ms for the mean of both. If the fast one took 10 ms, the updates would read 300 and
  // 155.
  HttpAnswer slow = HttpAnswer::json(200, probe_json("sg-1", true));
  slow.delay = 300ms;
  const HttpAnswer fast = HttpAnswer::json(200, probe_json("sg-1", true));
  // A good reply with the wrong id: it fails as a sample, but the second exchange is still made.
  const HttpAnswer other_node = HttpAnswer::json(200, probe_json("cn-shanghai-1", true));
  const HttpAnswer refused = HttpAnswer::json(500, "");
  const Case cases[] = {
      {"both answer", {slow, fast}, 2},
      {"the first answers for another node", {other_node, fast}, 1},
      {"neither answers", {refused, refused}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture lines;
    std::atomic<std::size_t> seen{0};
    // The index stops at 1, so an unexpected third request gets an answer instead of reading past
    // the array, and the check on `seen` then reports it.
    route([&](const HttpExchange&) { return c.answers[std::min<std::size_t>(seen++, 1)]; });
    regional::ProbeTarget target{
        *service_url(*url::parse(official_international_origin()), "/v1/rtc/node-probe"),
        "sg-1",
        std::string(official_international_origin()),
        false,
        true,
        provider_wire::ProviderKind::QwenLiveTranslate,
        "meeting"};
    std::vector<NodeSample> updates;
    auto got = run(regional::sample_node(
        client(), target, [&](const NodeSample& s) { updates.push_back(s); }));
    ASSERT_EQ(updates.size(), c.updates);
    EXPECT_EQ(seen.load(), 2u) << "a success does not end the sampling early";
    EXPECT_EQ(lines
                  .texts_starting_with("VELSOR_PROBE node=sg-1 successful_samples=" +
                                       std::to_string(c.updates))
                  .size(),
              1u);
    if (c.updates == 0) {
      // No success gives an empty result, not a sample with a mean of zero, which would look like
      // the fastest node.
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, updates.back());
    EXPECT_EQ(got->node_id, "sg-1");
    if (c.updates == 2) {
      // The slow first exchange alone, then its mean with the fast one.
      EXPECT_GE(updates[0].mean, 300ms);
      EXPECT_GE(updates[1].mean, 150ms);
      EXPECT_LT(updates[1].mean, updates[0].mean);
    }
  }
}

// sg-1 answers at once and the china node after 2 s. The cache ends up with sg-1 alone, which
// shows that the slower node was not waited for.
TEST_F(NodeProbe, FastestNodeWinsAndTheWindowClosesAfterTheFirst) {
  serve(two_nodes(), [](const HttpExchange& e) {
    HttpAnswer a = HttpAnswer::json(200, probe_json(for_china(e) ? "cn-shanghai-1" : "sg-1"));
    a.delay = for_china(e) ? 2000ms : 0ms;
    return a;
  });
  EXPECT_EQ(probe(session()), "sg-1");
  // The space at the end of the prefix keeps VELSOR_NODE_DISCOVERY lines out of the comparison.
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_NODE "),
            std::vector<std::string>{"VELSOR_NODE sg-1 reason=r"});
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_START phase=node cached=false").size(), 1u);
  const auto seen = peer_.requests();
  // The list request is recorded before the probes, so it has to be skipped. Which node's probe
  // comes first does not matter, as the target carries no host.
  const auto first_probe = std::find_if(
      seen.begin(), seen.end(), [](const HttpExchange& e) { return e.path() != kNodes; });
  ASSERT_NE(first_probe, seen.end());
  EXPECT_EQ(first_probe->target, "/v1/node-probe?provider=qwen&mode=meeting");
  auto s = svc_.state()->lock();
  ASSERT_TRUE(s->node_probe_cache);
  ASSERT_EQ(s->node_probe_cache->measurements.size(), 1u);
  EXPECT_EQ(s->node_probe_cache->measurements[0].node_id, "sg-1");
}

// Measured at 0 s, reused at 10 s, measured again at 30 s. An age of exactly 30 s is already too
// old, and the reuse at 10 s does not start the time anew.
TEST_F(NodeProbe, MeasurementsAreReusedFor30Seconds) {
  serve(two_nodes(), [](const HttpExchange& e) {
    HttpAnswer a = HttpAnswer::json(200, probe_json(for_china(e) ? "cn-shanghai-1" : "sg-1"));
    a.delay = for_china(e) ? 2000ms : 0ms;
    return a;
  });
  const auto first = probe(session());
  const auto measured = node_probes();
  store_.clock->advance(10s);
  EXPECT_EQ(probe(session()), first);
  EXPECT_EQ(node_probes(), measured);
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_START phase=node cached=true").size(), 1u);
  store_.clock->advance(20s);
  EXPECT_EQ(probe(session()), first);
  // Asks only for more probes than before, not for a fixed number.
  EXPECT_GT(node_probes(), measured);
}

// With every probe failing, the first round takes the preferred node although it is listed second;
// the second round has no preferred node and takes the first listed.
TEST_F(NodeProbe, WithoutMeasurementsThePreferredOrFirstListedNodeIsChosen) {
  auto failing = [](const HttpExchange&) { return HttpAnswer::json(503, ""); };
  serve(two_nodes(R"("cn-shanghai-1")"), failing);
  EXPECT_EQ(probe(session()), "cn-shanghai-1");
  // The cache entry is written even when nothing was measured, so code that reads it must expect
  // an empty list.
  EXPECT_TRUE(svc_.state()->lock()->node_probe_cache->measurements.empty());
  serve(two_nodes(), failing);
  EXPECT_EQ(probe(session()), "sg-1");  // the empty cache selects nothing: measured again
  // One line from each round, which proves that the second one sampled again.
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_PROBE node=sg-1 successful_samples=0").size(), 2u);
}

TEST_F(NodeProbe, RtcRequirement) {
  // The node says it has no RTC: a failed sample when RTC is required.
  serve(two_nodes(R"("cn-shanghai-1")"), [](const HttpExchange& e) {
    HttpAnswer a = HttpAnswer::json(200,
                                    probe_json(for_china(e) ? "cn-shanghai-1" : "sg-1",
                                               /*rtc=*/!for_china(e)));
    // The china node is both preferred and 300 ms quicker here, so sg-1 can win only because a
    // reply without RTC is refused.
    a.delay = for_china(e) ? 0ms : 300ms;
    return a;
  });
  auto rtc_session = session(NodePreference::automatic, true);
  EXPECT_EQ(probe(rtc_session), "sg-1");
  EXPECT_TRUE(rtc_session->rtc_effective.load());
  // Either node may have sent the last request; with RTC required both are probed at the same
  // path.
  const auto rtc_probe = peer_.requests().back();
  EXPECT_EQ(rtc_probe.path(), "/v1/rtc/node-probe");

  // A wss transport turns RTC off: the plain probe path, and the china node's answer counts.
  serve(two_nodes("null", R"("wss")"), [](const HttpExchange& e) {
    HttpAnswer a = HttpAnswer::json(200, probe_json(for_china(e) ? "cn-shanghai-1" : "sg-1"));
    a.delay = for_china(e) ? 0ms : 2000ms;
    return a;
  });
  // A new session, because rtc_effective is kept on the session. The clock has not moved since the
  // first probe, yet the china node wins: the measurement of sg-1 made with RTC is not reused for
  // a choice without it.
  auto wss_session = session(NodePreference::automatic, true);
  EXPECT_EQ(probe(wss_session), "cn-shanghai-1");
  EXPECT_FALSE(wss_session->rtc_effective.load());
}

// The 404 leaves the service itself as the only candidate. Its health page replies with plain
// text, so here a 200 is enough and no node id is compared. Being alone does not spare it the two
// samples.
TEST_F(NodeProbe, LegacyServiceIsProbedAtItsHealthPage) {
  route([](const HttpExchange& e) {
    if (e.path() == kNodes) return HttpAnswer::json(404, "");
    return HttpAnswer::json(200, "ok\n");
  });
  EXPECT_EQ(probe(session()), "sg-1");
  EXPECT_EQ(peer_.requests().back().target, "/health/ready");
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_PROBE node=sg-1 successful_samples=2").size(), 1u);
}

// The list is empty and a probe would get a 500, so sg-1 can come only from the preference. The
// prefix has no space at its end and thus rules out discovery lines as well.
TEST_F(NodeProbe, FixedRegionNeedsNoMeasurement) {
  serve(R"({"reason":"r","api_version":1,"ttl_seconds":60,"geoip_attribution":"","nodes":[]})",
        [](const HttpExchange&) { return HttpAnswer::json(500, ""); });
  EXPECT_EQ(probe(session(NodePreference::singapore)), "sg-1");
  EXPECT_EQ(node_probes(), 0u);
  EXPECT_TRUE(capture_.texts_starting_with("VELSOR_NODE").empty());
}

}  // namespace
}  // namespace velsor::account

namespace velsor::account {
namespace {

// Both resolvers are started before either is joined, so the second finds the first still at work
// and must share its result. A second list request would mean that it ran a probe of its own.
TEST_F(NodeProbe, OneSessionIsProbedOnceEvenByTwoResolvers) {
  serve(two_nodes(), [](const HttpExchange& e) {
    HttpAnswer a = HttpAnswer::json(200, probe_json(for_china(e) ? "cn-shanghai-1" : "sg-1"));
    a.delay = for_china(e) ? 2000ms : 0ms;
    return a;
  });
  auto shared = session();
  auto both = run([&]() -> async::Task<std::pair<std::string, std::string>> {
    auto ex = co_await async::asio::this_coro::executor;
    auto a = async::spawn(ex, resolve_session_node(svc_, shared));
    auto b = async::spawn(ex, resolve_session_node(svc_, shared));
    auto ra = co_await a.join();
    auto rb = co_await b.join();
    co_return std::pair{(*ra)->region, (*rb)->region};
  }());
  EXPECT_EQ(both.first, "sg-1");
  EXPECT_EQ(both.second, "sg-1");
  EXPECT_EQ(peer_.requests_for(kNodes).size(), 1u);
}

TEST_F(NodeProbe, ANodeThatCannotBeHadSaysWhy) {
  // What the window titles the start's failure by: the Velsor service out of reach, or its
  // answer stopping the start; the translation service was never asked either way.
  using Reason = providers::FailureReason;
  struct Case {
    const char* name;
    HttpAnswer list;
    // `unclassified` doubles as the mark of the one row in which a node is had: nothing failed, so
    // the session keeps its starting value.
    Reason reason;
  };
  const std::vector<Case> cases = {
      {"out of reach", HttpAnswer::dropped(), Reason::node_connect_failed},
      {"a server error", HttpAnswer::json(500, ""), Reason::account_refused},
      {"the sign-in refused", HttpAnswer::json(401, ""), Reason::account_refused},
      {"the account refused", HttpAnswer::json(403, ""), Reason::account_refused},
      {"a reply that cannot be read", HttpAnswer::json(200, "{}"), Reason::account_refused},
      {"a node listed", HttpAnswer::json(200, two_nodes()), Reason::unclassified},
  };
  for (const auto& c : cases) {
    route([&](const HttpExchange& e) {
      // Probes are answered as sg-1 for both hosts, so in the last row the china node's samples
      // fail and sg-1 is left.
      return e.path() == kNodes ? c.list : HttpAnswer::json(200, probe_json("sg-1"));
    });
    // Made anew for each row, since a session that has failed once does not ask again.
    auto shared = session();
    const bool had = run(resolve_session_node(svc_, shared)).has_value();
    EXPECT_EQ(had, c.reason == Reason::unclassified) << c.name;
    EXPECT_EQ(shared->discovery_failure.load(), c.reason) << c.name;
  }
}

// The first call gives the real cause and marks the session as failed; the second gives a general
// text without sending anything, so the count stays at 1. Another try needs a new session.
TEST_F(NodeProbe, FailedSessionFailsFast) {
  route([](const HttpExchange&) { return HttpAnswer::json(500, ""); });
  auto shared = session();
  EXPECT_EQ(run(resolve_session_node(svc_, shared)).error(), "翻译链路配置暂不可用，请稍后重试");
  EXPECT_EQ(run(resolve_session_node(svc_, shared)).error(), "本场翻译连接失败，请停止后重试");
  EXPECT_EQ(peer_.requests_for(kNodes).size(), 1u);
}

TEST_F(NodeProbe, RouteProbeRecordsOrClearsTheMeasuredRoute) {
  serve(two_nodes(), [](const HttpExchange& e) {
    HttpAnswer a = HttpAnswer::json(200, probe_json(for_china(e) ? "cn-shanghai-1" : "sg-1"));
    a.delay = for_china(e) ? 2000ms : 0ms;
    return a;
  });
  ASSERT_TRUE(run(probe_translation_route(
      svc_, provider_wire::ProviderKind::QwenLiveTranslate, "meeting", false)));
  {
    // The inner block lets go of the state before the next probe, which has to clear the route in
    // that same state.
    auto s = svc_.state()->lock();
    ASSERT_TRUE(s->measured_route);
    EXPECT_EQ(s->measured_route->node_id, "sg-1");
    EXPECT_EQ(s->measured_route->user_id, "u1");
  }
  // The measurements are still fresh, but they do not replace the list, which is asked for again.
  // Its failure clears the route, so that no route from an earlier success is left standing.
  route([](const HttpExchange&) { return HttpAnswer::json(500, ""); });
  EXPECT_FALSE(run(probe_translation_route(
      svc_, provider_wire::ProviderKind::QwenLiveTranslate, "meeting", false)));
  EXPECT_FALSE(svc_.state()->lock()->measured_route);
}

TEST_F(NodeProbe, RouteProbeWhileSignedOutSendsNothing) {
  // Only the profile goes; the tokens stay. A missing profile is thus enough to count as signed
  // out. The lock is a temporary and ends with this statement, before the probe runs.
  svc_.state()->lock()->profile.reset();
  EXPECT_EQ(run(probe_translation_route(
                    svc_, provider_wire::ProviderKind::QwenLiveTranslate, "meeting", false))
                .error(),
            zh(texts::NoticeKind::sign_in_first));
  EXPECT_TRUE(peer_.requests().empty());
}

}  // namespace
}  // namespace velsor::account
