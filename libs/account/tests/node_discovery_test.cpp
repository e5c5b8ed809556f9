/*
 * Asks the account service for its list of nodes and checks the request sent, the text each bad
 * reply turns into and the marks left on the session. The fixture signs the service in as one user
 * at one generation and builds a session with the same pair, which the request compares before and
 * after it goes out. A test sets the peer's answer with route(), calls fetch() or outcome(), then
 * reads the recorded requests, the captured log lines and the session's atomics. Recorded requests
 * and log lines pile up over a test, so checks inside a loop see those of earlier cases too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "net_fixture.hpp"
#include "velsor/account/logout.hpp"
#include "velsor/account/node_discovery.hpp"
#include "velsor/account/tokens.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

using testing::kNodes;

// The values are pasted in without JSON escaping, so neither may hold a quote or a backslash.
std::string node(std::string_view id, std::string_view origin) {
  return R"({"node_id":")" + std::string(id) + R"(","origin":")" + std::string(origin) + R"("})";
}

// `nodes` is the inside of the array, elements already joined by commas; an empty string gives an
// empty list. The default version and lifetime are ones the client accepts.
std::string nodes_body(std::string nodes, int api_version = 1, int ttl = 60) {
  return R"({"reason":"r","transport":"wss","api_version":)" + std::to_string(api_version) +
         R"(,"ttl_seconds":)" + std::to_string(ttl) +
         R"(,"preferred_node":"sg-1","geoip_attribution":"x","nodes":[)" + nodes + "]}";
}

class NodeDiscovery : public testing::NetTest {
 protected:
  NodeDiscovery() : svc_(service()) {
    // 600 is the access token's lifetime, long enough for fetch() to go straight to the list; a
    // lifetime of 0 brings in a renewal first.
    EXPECT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 600}));
    auto s = svc_.state()->lock();
    s->generation = 3;
    s->profile.emplace();
    s->profile->user.id = "u1";
    // The id and generation must equal those just set in the state, or the request is refused
    // before it is sent.
    session_ = *make_node_session({"u1", 3},
                                  "meeting",
                                  provider_wire::ProviderKind::QwenLiveTranslate,
                                  NodePreference::automatic,
                                  true);
  }
  AccountResult<api::ServiceNodes> fetch() { return run(fetch_service_nodes(svc_, session_)); }
  // "ok" says only that a list was accepted, not what it holds.
  std::string outcome() {
    auto got = fetch();
    return got ? "ok" : failure_text(got.error());
  }

  AccountService svc_;
  std::shared_ptr<NodeSession> session_;
};

TEST_F(NodeDiscovery, RequestCarriesTheSessionsQuery) {
  const std::string intl(official_international_origin());
  route([&](const HttpExchange&) { return HttpAnswer::json(200, nodes_body(node("sg-1", intl))); });
  auto got = fetch();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->nodes.at(0).origin, intl);
  const auto seen = peer_.requests_for(kNodes).at(0);
  // `qwen` follows from the session's provider kind, and `rtc_capable=true` from the last argument
  // of make_node_session.
  EXPECT_EQ(seen.target, "/v1/service-nodes?provider=qwen&mode=meeting&rtc_capable=true");
  EXPECT_EQ(seen.header("authorization"), "Bearer a-SECRET-0");
  EXPECT_EQ(seen.header("cache-control"), "no-cache, no-store");
}

// The rows run in order against one session. The 500 and the dropped connection stand last in that
// order because the log lines and the stored failure reason checked after the loop depend on it.
TEST_F(NodeDiscovery, StrictReplyChecks) {
  const std::string intl(official_international_origin());
  const std::string china(official_china_origin());
  struct Case {
    HttpAnswer answer;
    std::string result;
  };
  // A body padded with white space to an exact size.
  auto padded = [](std::string body, std::size_t size) {
    // `size` must not be below the body's length: the subtraction is unsigned and would wrap to a
    // huge count.
    body.append(size - body.size(), ' ');
    return body;
  };
  // The rows sit on both sides of each limit: a lifetime of 300 passes and 301 does not, and a
  // body of exactly kMaxNodesReply bytes passes while one more is too large. Three nodes are
  // refused as a protocol mismatch, before their unknown id or their repetition is reported. An id
  // given twice is a duplicate even when one origin spells out port 443, and a known id with the
  // other region's origin is not on the allowed list.
  const std::vector<Case> cases = {
      {HttpAnswer::json(200, nodes_body("")), "ok"},
      {HttpAnswer::json(200, nodes_body(node("sg-1", intl) + "," + node("cn-shanghai-1", china))),
       "ok"},
      {HttpAnswer::json(200, nodes_body(node("sg-1", intl), 1, 300)), "ok"},
      {HttpAnswer::json(200, nodes_body(node("sg-1", intl), 1, 301)),
       "翻译节点协议不兼容，请更新客户端"},
      {HttpAnswer::json(200, nodes_body(node("sg-1", intl), 2)),
       "翻译节点协议不兼容，请更新客户端"},
      {HttpAnswer::json(200,
                        nodes_body(node("x", "y") + "," + node("x", "y") + "," + node("x", "y"))),
       "翻译节点协议不兼容，请更新客户端"},
      {HttpAnswer::json(200, nodes_body(node("sg-1", intl) + "," + node("sg-1", intl + ":443"))),
       "翻译节点响应重复"},
      {HttpAnswer::json(200, nodes_body(node("sg-1", intl) + "," + node("cn-shanghai-1", intl))),
       "翻译节点不在官方允许列表中"},
      {HttpAnswer::json(200, nodes_body(node("eu-1", intl))), "未知翻译节点"},
      {HttpAnswer::json(200, "{}"), "翻译节点响应无效"},
      {HttpAnswer::json(200, padded(nodes_body(""), kMaxNodesReply)), "ok"},
      {HttpAnswer::json(200, padded(nodes_body(""), kMaxNodesReply + 1)), "翻译节点响应过大"},
      {HttpAnswer::json(401, ""), "登录或节点使用授权已失效，请刷新账户后重试"},
      {HttpAnswer::json(403, ""), "登录或节点使用授权已失效，请刷新账户后重试"},
      {HttpAnswer::json(500, ""), "翻译链路配置暂不可用，请稍后重试"},
      {HttpAnswer::dropped(), "翻译链路配置连接失败，请稍后重试"},
  };
  for (const auto& c : cases) {
    route([&](const HttpExchange&) { return c.answer; });
    EXPECT_EQ(outcome(), c.result) << c.answer.status << " " << c.answer.body.substr(0, 200);
  }
  // Exact and in order: only the 500 and the dropped connection leave a line. The 401, the 403 and
  // the 200 replies with a refused body leave none.
  EXPECT_EQ(
      capture_.texts_starting_with("VELSOR_NODE_DISCOVERY"),
      (std::vector<std::string>{"VELSOR_NODE_DISCOVERY outcome=http_error status=500 elapsed_ms=0",
                                "VELSOR_NODE_DISCOVERY outcome=network_error elapsed_ms=0"}));
  EXPECT_FALSE(session_->legacy_discovery.load());
  // The dropped request's reason stays with the session for the start that asked.
  EXPECT_EQ(session_->discovery_failure.load(), providers::FailureReason::node_connect_failed);
}

// With a lifetime of 0 the renewal comes first, and its failure must reach the caller and the
// session as it is, not as a failure of the list.
TEST_F(NodeDiscovery, ARenewalBeforeTheListKeepsWhyItFailed) {
  // An access token that has lapsed: the list is asked for only after a renewal.
  ASSERT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 0}));
  struct Case {
    const char* name;
    HttpAnswer renewal;
    std::string result;
    providers::FailureReason reason;
  };
  const std::vector<Case> cases = {
      {"out of reach",
       HttpAnswer::dropped(),
       "Velsor 服务端不可达",
       providers::FailureReason::node_connect_failed},
      {"a server error",
       HttpAnswer::json(500, ""),
       "服务请求失败：500 Internal Server Error",
       providers::FailureReason::account_refused},
      {"the sign-in refused",
       HttpAnswer::json(401, R"({"code":"REFRESH_REVOKED","message":"revoked"})"),
       "登录已失效，请重新登录",
       providers::FailureReason::account_refused},
  };
  for (const auto& c : cases) {
    // The session is shared by the rows. Without the reset, the account_refused left by the second
    // row would let the third pass even if nothing were stored.
    session_->discovery_failure.store(providers::FailureReason::unclassified);
    route([&](const HttpExchange& e) {
      // Its text differs from the expected ones, so a list request sent in spite of the failed
      // renewal would show in the outcome as well.
      return e.path() == testing::kRefresh ? c.renewal : HttpAnswer::json(500, "");
    });
    EXPECT_EQ(outcome(), c.result) << c.name;
    EXPECT_EQ(session_->discovery_failure.load(), c.reason) << c.name;
    EXPECT_TRUE(peer_.requests_for(kNodes).empty()) << c.name;
  }
}

// A 404 is taken as a service that has no such endpoint. The body is not JSON and does not matter:
// the reply is a made-up list with one node, the international origin, and the session is marked
// as legacy. Unlike a 500, it leaves no discovery line in the log.
TEST_F(NodeDiscovery, UnknownEndpointGivesTheServiceItself) {
  route([](const HttpExchange&) { return HttpAnswer::json(404, "<html/>"); });
  auto got = fetch();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->reason, "legacy_account_node");
  EXPECT_EQ(got->preferred_node, "sg-1");
  ASSERT_EQ(got->nodes.size(), 1u);
  EXPECT_EQ(got->nodes[0].node_id, "sg-1");
  EXPECT_EQ(got->nodes[0].origin, official_international_origin());
  EXPECT_TRUE(session_->legacy_discovery.load());
  EXPECT_TRUE(capture_.texts_starting_with("VELSOR_NODE_DISCOVERY").empty());
}

TEST_F(NodeDiscovery, AccountChangeWinsOverTheRequestsOutcome) {
  // The request's outcome comes only once the account has changed, however long the logout takes.
  auto logged_out = std::make_shared<std::atomic<bool>>(false);
  route([logged_out](const HttpExchange& e) {
    if (e.path() != kNodes) return HttpAnswer::json(204, "");
    HttpAnswer a = HttpAnswer::dropped();
    a.held = [logged_out] { return !logged_out->load(); };
    return a;
  });
  // The captures live in the lambda object, not in the coroutine. They stay valid because run()
  // blocks until the task is done, within the same expression.
  auto outcome = run([this, logged_out]() -> async::Task<std::string> {
    auto call = async::spawn(co_await async::asio::this_coro::executor,
                             fetch_service_nodes(svc_, session_));
    // Waits up to 2000 times 5 ms, 10 s, for the list request to reach the peer. A logout before
    // that would have the fetch refused without sending, as with a stale session, and the case of
    // a request under way would go untested.
    for (int i = 0; i < 2000 && peer_.requests_for(kNodes).empty(); ++i) {
      co_await async::sleep_for(5ms);
    }
    EXPECT_TRUE(co_await logout(svc_));
    logged_out->store(true);
    auto got = co_await call.join();
    co_return (*got) ? "ok" : failure_text((*got).error());
  }());
  // The dropped connection alone would give the connection text; the account is compared again
  // after the request and takes precedence.
  EXPECT_EQ(outcome, zh(texts::NoticeKind::binding_account_switched));
}

// The state stays at generation 3 while the session says 2, so the mismatch is found before any
// request, a token renewal included.
TEST_F(NodeDiscovery, StaleSessionSendsNothing) {
  session_->scope.generation = 2;
  EXPECT_EQ(outcome(), zh(texts::NoticeKind::binding_account_switched));
  EXPECT_TRUE(peer_.requests().empty());
}

TEST(NodeSession, FreshSession) {
  auto a = *make_node_session(
      {"u", 1}, "meeting", provider_wire::ProviderKind::DoubaoAst, NodePreference::automatic, true);
  auto b = *make_node_session({"u", 1},
                              "meeting",
                              provider_wire::ProviderKind::GeminiLiveTranslate,
                              NodePreference::automatic,
                              true);
  EXPECT_TRUE(a->rtc);
  EXPECT_TRUE(a->rtc_effective.load());
  EXPECT_FALSE(b->rtc);  // gemini never uses RTC
  EXPECT_FALSE(a->failed.load() || a->legacy_discovery.load() || a->node);
  // The ids differ although the user, generation and mode are the same.
  EXPECT_NE(a->session_id, b->session_id);
}

}  // namespace
}  // namespace velsor::account
