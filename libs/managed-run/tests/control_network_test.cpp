// The control queries, the node probe check and the control channel's recovery against local
// HTTPS and WebSocket peers with a test CA.
#include <gtest/gtest.h>

#include <atomic>

#include "control_fixture.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/managed-run/control_queries.hpp"
#include "velsor/managed-run/preparation.hpp"
#include "velsor/peers/https_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/test/yardstick.hpp"

namespace velsor::managed_run::testing {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

// The least time a query's deadline leaves on the fastest machine.
constexpr std::chrono::milliseconds kLeastQueryTime{300};
// How long an answered query or probe may take here: these cases check what each answer means,
// not how fast this machine is. The program's own 2 s for a status query (5 s for a creation
// query) count on a machine that runs a meeting; a loaded test machine took longer for a whole
// query, its new client and handshake included, and the answered cases failed as timed out.
constexpr std::chrono::seconds kAnsweredWithin{30};

peers::TestPki& pki() {
  static auto made = peers::make_test_pki({"localhost"}, {"127.0.0.1"});
  return *made;
}

// The failure code of an outcome, or "<ok>".
template <class R>
std::string_view code_of(const R& outcome) {
  // The view returned must outlive `outcome`, which is often a temporary in these tests. That
  // holds because the error is itself a string_view of a code constant; with an owning string as
  // the error it would dangle.
  if (outcome) return "<ok>";
  return outcome.error();
}

// Builds the run status record. `local_control` is raw JSON, and empty leaves the whole field out.
// The template has no comma after the identity because the second argument brings it: an empty
// `local_control` gives `{"identity":I,"stop_recorded":false,...`, while `X` gives
// `{"identity":I,"local_control":X,"stop_recorded":false,...`.
std::string status_json(std::string_view identity, std::string_view local_control,
                        bool stop_recorded = false) {
  return fmt::format(
      R"({{"identity":{}{}"stop_recorded":{},"stop_applied":false,"usage_finalized":false}})",
      identity,
      local_control.empty() ? "," : fmt::format(R"(,"local_control":{},)", local_control),
      stop_recorded);
}

// The value for `local_control` in status_json: the node's view of the lease. Just the epoch
// varies, as that is what a recovery takes from it.
std::string lease_view_json(std::uint64_t epoch) {
  return fmt::format(
      R"({{"control_epoch":{},"phase":"active","connected":true,"remaining_ms":100}})", epoch);
}

// Gives each test its own HTTPS peer on the loopback address, whose answer the test can change
// between requests, and clients that trust the peer's certificate. Until answer() is called every
// request gets a 404 with an empty record.
class ControlNetwork : public ::testing::Test {
 protected:
  ControlNetwork()
      : peer_(pki().server_cert, pki().server_key, [this](const HttpExchange& e) {
          // The handler runs with the mutex held, so it must not call answer() itself: the mutex
          // is not recursive. In return, once answer() has come back, the handler it replaced is
          // no longer running and what that one referred to may go.
          std::lock_guard lock(mutex_);
          return handler_ ? handler_(e) : HttpAnswer::json(404, "{}");
        }) {}

  void answer(std::function<HttpAnswer(const HttpExchange&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Makes a new client on each call, so no connection is carried over from an earlier query. The
  // test CA goes in through the seams; without it the handshake with the peer would fail on an
  // unknown issuer.
  std::shared_ptr<account::HttpClient> client() {
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = pki().ca_cert;
    return *account::http_client_for_tests(account::HttpClientOptions{}, std::move(seams));
  }

  // The factory keeps `this`, so it must not be used after the fixture is gone.
  QueryClientFactory factory() {
    return [this]() -> account::AccountResult<std::shared_ptr<account::HttpClient>> {
      return client();
    };
  }

  std::string base() const { return fmt::format("https://127.0.0.1:{}", peer_.port()); }
  // The run in the path is the one run_identity() names, so the URL and the posted identity agree.
  std::string query_url() const { return base() + "/v1/rtc/runs/run-1/query"; }

  // Runs one status query to its end and returns its outcome. Two limits apply: `within` sets the
  // caller's deadline, and the last argument replaces the query's own shorter limit, so that a
  // slow machine does not end an answered case. A negative `within` gives a deadline that has
  // already passed.
  QueryResult<api::QueryStatus> status(std::chrono::milliseconds within = kAnsweredWithin,
                                       std::string credential = "tok") {
    return run_task(query_run_status(query_url(),
                                     std::move(credential),
                                     run_identity(),
                                     std::chrono::steady_clock::now() + within,
                                     factory(),
                                     kAnsweredWithin));
  }

  // The context points at `env_` rather than owning a copy, so it is valid just as long as the
  // fixture.
  providers::ConnectContext connect_context() {
    providers::ConnectContext context;
    context.root_bundle = pki().ca_cert;
    context.env = &env_;
    return context;
  }

  MapEnv env_;
  std::mutex mutex_;
  std::function<HttpAnswer(const HttpExchange&)> handler_;
  // Declared last on purpose of order: its callback uses `mutex_` and `handler_`, which must exist
  // before the peer can take a request and must still exist while it is being destroyed.
  peers::HttpsPeer peer_;
};

TEST(ControlQueryRules, EndpointsAuthorizationAndQueryUrls) {
  struct EndpointCase {
    std::string url;
    bool strict;
    bool accepted;
  };
  const std::vector<EndpointCase> endpoints = {
      {"https://node.example/v1/q", true, true},
      {"http://LocalHost:9000/v1/q", true, true},
      {"http://127.5.6.7/v1/q", true, true},
      {"http://[::1]:8080/v1/q", true, true},
      {"http://10.0.0.1/v1/q", true, false},
      {"http://node.example/v1/q", true, false},
      {"http://127.0.0.1.example/v1/q", true, false},
      {"ftp://127.0.0.1/v1/q", true, false},
      {"https://user:pw@node.example/v1/q", true, false},
      {"https://@node.example/v1/q", true, false},
      {"https://node.example/v1/q?x=1", true, false},
      {"https://node.example/v1/q#f", true, false},
      {"https://node.example/v1/q?x=1", false, true},
      {"not a url", false, false},
  };
  for (const auto& c : endpoints) {
    SCOPED_TRACE(c.url);
    auto checked = check_query_endpoint(c.url, c.strict);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(code_of(checked), kQueryEndpoint);
    }
  }

  // 4096 characters is the longest credential accepted and 4097 the first refused. An empty one is
  // refused too, as are line breaks and the DEL character, which have no place in a header value.
  EXPECT_EQ(query_authorization(std::string(4096, 'a')),
            QueryResult<std::string>("Bearer " + std::string(4096, 'a')));
  for (const std::string& bad : {std::string(4097, 'a'),
                                 std::string(),
                                 std::string("a\nb"),
                                 std::string("a\rb"),
                                 std::string("a\x7f")}) {
    EXPECT_EQ(query_authorization(bad), QueryResult<std::string>(std::unexpected(kQueryAuth)));
  }

  struct UrlCase {
    std::string control;
    std::string query;  // empty: CONTROL_ENDPOINT
  };
  // The scheme maps ws to http and wss to https, and the last path segment changes from `control`
  // to `query`. The segment must match as a whole: `controlx` and an empty one are both refused.
  const std::vector<UrlCase> urls = {
      {"ws://127.0.0.1:9000/v1/rtc/runs/R/control", "http://127.0.0.1:9000/v1/rtc/runs/R/query"},
      {"wss://node.example/v1/rtc/runs/R/control", "https://node.example/v1/rtc/runs/R/query"},
      {"wss://node.example/v1/rtc/runs/R/controlx", ""},
      {"wss://node.example/v1/rtc/runs/R/", ""},
      {"::", ""},
  };
  for (const auto& c : urls) {
    SCOPED_TRACE(c.control);
    auto mapped = control_query_url(c.control);
    if (c.query.empty()) {
      EXPECT_EQ(code_of(mapped), kControlEndpoint);
    } else {
      EXPECT_EQ(*mapped, c.query);
    }
  }
}

TEST_F(ControlNetwork, TheStatusQueryPostsTheIdentityAndReadsTheRunsStatus) {
  answer([](const HttpExchange&) {
    return HttpAnswer::json(200, status_json(identity_json(), lease_view_json(7)));
  });
  auto got = status(kAnsweredWithin, "tok-1");
  ASSERT_TRUE(got.has_value()) << got.error();
  // The epoch is read through an optional, since a status without a local control is also a good
  // answer.
  ASSERT_TRUE(got->local_control.has_value());
  EXPECT_EQ(got->local_control->control_epoch, 7u);

  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/v1/rtc/runs/run-1/query");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // Compared with the encoder's own output, so this checks that the identity is what gets posted,
  // not how the encoder spells it.
  EXPECT_EQ(requests[0].body,
            api::encode_status_query(api::StatusQuery{.identity = run_identity()}));
}

TEST_F(ControlNetwork, EachStatusReplyProblemHasItsCode) {
  const std::string ok = status_json(identity_json(), "");
  // Trailing spaces are legal JSON white space, so the record keeps its meaning while the body
  // grows to an exact size. `size` must be at least the record's length, or the unsigned
  // subtraction wraps to a huge count.
  const auto padded = [&](std::size_t size) { return ok + std::string(size - ok.size(), ' '); };
  struct Case {
    std::string name;
    HttpAnswer answer;
    std::string_view code;  // empty: accepted
  };
  HttpAnswer chunked = HttpAnswer::json(200, padded(8193));
  // A chunked body announces no length, so the limit has to be noticed while reading; the case
  // before it can be refused on the announced length.
  chunked.chunked = true;
  // The 500 carries a good record, to show that the HTTP status decides before the body is read as
  // an answer. The other runtime is a well-formed record too, but for an identity that was not
  // asked about, so it gets the scope code and not the response code.
  std::vector<Case> cases = {
      {"exactly the limit", HttpAnswer::json(200, padded(8192)), {}},
      {"one byte over, announced", HttpAnswer::json(200, padded(8193)), kQuerySize},
      {"one byte over, chunked", chunked, kQuerySize},
      {"401", HttpAnswer::json(401, "{}"), kQueryUnauthorized},
      {"204", HttpAnswer::json(204, ""), kQueryHttp},
      {"500", HttpAnswer::json(500, ok), kQueryHttp},
      {"another runtime",
       HttpAnswer::json(200, status_json(identity_json("rt-9"), "")),
       kQueryScope},
      {"not the record", HttpAnswer::json(200, R"({"identity":1})"), kQueryResponse},
      {"dropped", HttpAnswer::dropped(), kQueryFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler refers to `c` without copying it; that works because status() blocks until the
    // query has ended, within this round of the loop.
    answer([&](const HttpExchange&) { return c.answer; });
    auto got = status();
    if (c.code.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error();
    } else {
      EXPECT_EQ(code_of(got), c.code);
    }
  }
}

// The deadline leaves time for the connection and the request, as long as this machine takes
// for a whole answered query: the peer must get the request before the deadline ends the wait.
TEST_F(ControlNetwork, TheStatusQueryIsBoundedByTheCallersDeadline) {
  answer([](const HttpExchange&) {
    return HttpAnswer::json(200, status_json(identity_json(), lease_view_json(7)));
  });
  const auto query = velsor::test::yardstick([&] { (void)status(); });
  // Taken after the yardstick, so the count covers however many queries it made. From here the
  // stalled query adds one request and the one with a passed deadline adds none, hence `answered +
  // 1` at the end.
  const auto answered = peer_.requests().size();
  answer([](const HttpExchange&) { return HttpAnswer::stalled(); });
  EXPECT_EQ(code_of(status(velsor::test::bound_from(query, kLeastQueryTime))), kQueryTimeout);
  // A deadline already passed sends nothing.
  EXPECT_EQ(code_of(status(std::chrono::milliseconds(-1))), kQueryTimeout);
  EXPECT_EQ(peer_.requests().size(), answered + 1);
}

// Without a test's limit a status query gives up after its own 2 s, however far the caller's
// deadline lies: a node that never answers holds a recovery no longer than that.
TEST_F(ControlNetwork, TheStatusQueryEndsAfterItsOwnLimit) {
  answer([](const HttpExchange&) { return HttpAnswer::stalled(); });
  const auto began = std::chrono::steady_clock::now();
  const auto callers = began + kAnsweredWithin;
  // The last argument is left out, so the query's default limit applies.
  auto got = run_task(query_run_status(query_url(), "tok", run_identity(), callers, factory()));
  EXPECT_EQ(code_of(got), kQueryTimeout);
  const auto ended = std::chrono::steady_clock::now();
  // Both limits end in the same timeout code, so only the time tells them apart: at least the
  // query's own limit must have passed, and the caller's 30 s must not have.
  EXPECT_GE(ended - began, kStatusQueryTime);
  EXPECT_LT(ended, callers) << "the caller's deadline ended the query, not its own limit";
}

TEST_F(ControlNetwork, TheCreationQueryRefusesOtherVersionsAndReadsTheStatus) {
  answer([](const HttpExchange&) {
    return HttpAnswer::json(200,
                            fmt::format(R"({{"protocol_version":1,"create_id":"c-1","run":{}}})",
                                        status_json(identity_json(), "")));
  });
  // One deadline serves both queries of this test; the second is refused for its version and does
  // not wait on the peer.
  const auto deadline = std::chrono::steady_clock::now() + kAnsweredWithin;
  api::CreationQuery query{.create_id = opaque("c-1"), .client_instance_id = opaque("cl-1")};
  auto got = run_task(query_creation(
      client(), base() + "/v1/rtc/creations/query", "tok", query, deadline, kAnsweredWithin));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->run.has_value());
  EXPECT_EQ(peer_.requests().at(0).body, api::encode_creation_query(query));

  // The version is checked before anything is sent: the peer's count stays at the one request of
  // the accepted query.
  query.protocol_version = 2;
  EXPECT_EQ(code_of(run_task(query_creation(
                client(), base() + "/v1/rtc/creations/query", "tok", query, deadline))),
            kQueryVersion);
  EXPECT_EQ(peer_.requests().size(), 1u);
}

TEST_F(ControlNetwork, TheNodeProbeAnswersOnlyWhatTheStartAsks) {
  // Builds the node's probe record; the mode is fixed to the one the check asks for, so a case
  // differs by version, node, provider or rtc.
  const auto probe =
      [](std::string_view provider, std::string_view node, bool rtc, int version = 1) {
        return fmt::format(
            R"({{"api_version":{},"node_id":"{}","provider":"{}","mode":"meeting","rtc":{}}})",
            version,
            node,
            provider,
            rtc);
      };
  struct Case {
    std::string name;
    HttpAnswer answer;
    bool text_check;
    bool rtc_required;
    bool expected;
  };
  // The probe answers yes or no, without a code for the reason. The text check trims white space
  // but minds the letter case. When rtc is required as well, the record is read in place of the
  // text, as the case with both flags shows. A matching record sent with a 503 still counts as no.
  const std::vector<Case> cases = {
      {"text ok with white space", HttpAnswer::json(200, " ok\n"), true, false, true},
      {"text OK in capitals", HttpAnswer::json(200, "OK"), true, false, false},
      {"record matching", HttpAnswer::json(200, probe("qwen", "sg-1", true)), false, true, true},
      {"record without rtc",
       HttpAnswer::json(200, probe("qwen", "sg-1", false)),
       false,
       true,
       false},
      {"rtc not required", HttpAnswer::json(200, probe("qwen", "sg-1", false)), false, false, true},
      {"record while the text check asks rtc",
       HttpAnswer::json(200, probe("qwen", "sg-1", true)),
       true,
       true,
       true},
      {"api version 2", HttpAnswer::json(200, probe("qwen", "sg-1", true, 2)), false, true, false},
      {"other provider", HttpAnswer::json(200, probe("doubao", "sg-1", true)), false, true, false},
      {"other node",
       HttpAnswer::json(200, probe("qwen", "cn-shanghai-1", true)),
       false,
       true,
       false},
      {"service error", HttpAnswer::json(503, probe("qwen", "sg-1", true)), false, true, false},
      {"not a record", HttpAnswer::json(200, "ok"), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer([&](const HttpExchange&) { return c.answer; });
    const NodeProbeCheck check{.node_id = "sg-1",
                               .provider = provider_wire::ProviderKind::QwenLiveTranslate,
                               .mode = "meeting",
                               .rtc_required = c.rtc_required,
                               .text_check = c.text_check};
    // The exchange ends inside this expression, so the client made for it and the URL built for it
    // live long enough.
    EXPECT_EQ(run_task(node_probe_exchange(client(),
                                           base() + "/v1/rtc/node-probe",
                                           check,
                                           std::chrono::steady_clock::now() + kAnsweredWithin)),
              c.expected);
  }
  // The probe sends no headers of its own.
  EXPECT_FALSE(peer_.requests().back().header("authorization").has_value());
}

TEST_F(ControlNetwork, ARefusedMeetingSocketHasOneFailureText) {
  peers::WsPeerOptions options;
  options.tls = std::make_pair(pki().server_cert, pki().server_key);
  // The peer turns the WebSocket upgrade down with a status and a code of its own; neither may
  // show in the failure, which has to be the one connect code.
  options.reject = std::make_pair(403u, std::string(R"({"code":"RUN_NOT_FOUND"})"));
  peers::WsPeer refusing(std::move(options));
  // The coroutine uses its lambda's captures, and the lambda is a temporary. It lives until the
  // end of this statement, and run_task blocks within it; starting the task here and awaiting it
  // later would leave the captures dangling.
  auto got = run_task([&]() -> async::Task<std::string> {
    auto connecting = connect_meeting_socket(
        connect_context(),
        fmt::format("wss://127.0.0.1:{}/v1/rtc/runs/run-1/meeting", refusing.port()),
        {{"authorization", "Bearer tok"}});
    auto connected = co_await std::move(connecting);
    co_return connected ? std::string("<open>") : connected.error().code();
  }());
  EXPECT_EQ(got, kMediaConnect);
}

TEST_F(ControlNetwork, TheSessionRunsOverARealControlSocket) {
  peers::WsPeerOptions options;
  options.tls = std::make_pair(pki().server_cert, pki().server_key);
  // The node waits for the first message, which must be the attach, and then answers with an error
  // frame. That frame is what ends the session; no stop is requested.
  options.script = {peers::PeerAction::expect(), peers::PeerAction::text(error_json("RUN_GONE"))};
  peers::WsPeer node(std::move(options));
  // Has to exist before the session starts, so that the failure line is captured.
  log::LogCapture capture;
  ControlRig rig;
  run_bounded([&]() -> async::Task<void> {
    auto connect = control_reconnector(connect_context());
    auto connecting =
        connect(fmt::format("wss://127.0.0.1:{}/v1/rtc/runs/run-1/control", node.port()), {});
    auto connected = co_await std::move(connecting);
    // EXPECT and a co_return rather than ASSERT: the ASSERT macros contain a plain return, which a
    // coroutine may not have.
    EXPECT_TRUE(connected.has_value());
    if (!connected) co_return;
    const async::Executor strand = co_await boost::asio::this_coro::executor;
    // The sender is never used, but it stays in scope until the session has ended, so the
    // receiver's channel keeps a sender throughout.
    auto [stop_tx, stop_rx] = async::chan::bounded<ControlStopRequest>(1);
    ControlSessionInputs inputs{
        .channel = control_channel_over(std::move(connected->stream), strand),
        .attach = ControlAttachParams{.identity = run_identity(), .expected_control_epoch = 2},
        .binding = rig.attach(2),
        .control = rig.control,
        .publish_signal = rig.publisher(),
        .stop_requests = std::move(stop_rx),
    };
    auto session = control_session_loop(std::move(inputs));
    co_await std::move(session);
  }());
  // Waits for the node's side of the connection to finish before its messages are read; the
  // session's end on this side does not prove that the peer is done.
  ASSERT_TRUE(node.wait_for_ended(1));
  ASSERT_FALSE(node.messages().empty());
  EXPECT_EQ(node.messages()[0],
            api::encode_control_attach(
                api::ControlAttach{.identity = run_identity(), .expected_control_epoch = 2}));
  // Exactly one line, with the client's own code; the node's `RUN_GONE` does not appear in it.
  EXPECT_EQ(capture.texts_starting_with("VELSOR_RTC_CONTROL_FAILURE"),
            std::vector<std::string>{"VELSOR_RTC_CONTROL_FAILURE code=CONTROL_REMOTE_ENDED"});
  // The whole list is compared: the closed signal is published once, and no other signal comes
  // before or after it.
  EXPECT_EQ(rig.published(), std::vector<std::uint8_t>{kControlSignalClosed});
}

// ---- Recovery ----

class ControlRecoveryNetwork : public ControlNetwork {
 protected:
  // A WebSocket node that confirms continuous control unless told otherwise.
  std::unique_ptr<peers::WsPeer> node(bool continuous = true) {
    peers::WsPeerOptions options;
    options.tls = std::make_pair(pki().server_cert, pki().server_key);
    // Recovery accepts a node only if its upgrade reply carries this header; without it the
    // outcome is kControlRecoveryUnsupported.
    if (continuous) options.reply_headers.emplace_back("x-velsor-continuous-control", "1");
    return std::make_unique<peers::WsPeer>(std::move(options));
  }

  // Parameters whose control URL lies on the HTTPS peer (for the status query); the connect
  // goes to `ws` instead, after `refusals` refused attempts.
  ControlRecoveryParams params(peers::WsPeer& ws, int refusals = 0) {
    ControlRecoveryParams p;
    p.control_url = fmt::format("wss://127.0.0.1:{}/v1/rtc/runs/run-1/control", peer_.port());
    // The old credential stands second on purpose of the check: it must be found by name and
    // replaced, with the other header kept.
    p.headers = {{"x-velsor-client", "test"}, {"authorization", "Bearer old"}};
    p.identity = run_identity();
    p.make_query_client = factory();
    const std::string target =
        fmt::format("wss://127.0.0.1:{}/v1/rtc/runs/run-1/control", ws.port());
    auto reconnect = control_reconnector(connect_context());
    // The URL handed in is ignored in favour of `target`. The coroutine reads its captures from
    // the closure stored in `p.connect`, so the parameters must outlive the recovery.
    p.connect = [this, target, reconnect, refusals](std::string, providers::HeaderList headers)
        -> async::Task<Result<providers::NodeConnection, providers::EngineError>> {
      const int attempt = attempts_++;
      // Recorded before the credential changes below, so attempt 0 shows the credential the
      // recovery started with and attempt 1 is the first that can show the new one.
      sent_headers_.push_back(headers);
      if (attempt == 0) (void)rig_.control->set_credential("renewed");
      // With `refusals` at 2, attempts 0 and 1 are refused and attempt 2 connects, which makes
      // three attempts in all.
      if (attempt < refusals) co_return std::unexpected(providers::EngineError::network("refused"));
      auto connecting = reconnect(target, std::move(headers));
      co_return co_await std::move(connecting);
    };
    return p;
  }

  // Runs one recovery and keeps just the epoch the new attach would expect, or the failure code;
  // the connection itself is dropped when the task ends. No `epoch` makes the recovery ask the
  // status query for it. `p` is held by reference, which is enough for a temporary since the call
  // blocks.
  Result<std::uint64_t, std::string_view> recover(
      const ControlRecoveryParams& p, std::optional<std::uint64_t> epoch,
      std::chrono::steady_clock::duration left = std::chrono::seconds(10)) {
    return run_task([&]() -> async::Task<Result<std::uint64_t, std::string_view>> {
      auto recovering =
          recover_control_channel(p, *rig_.control, epoch, std::chrono::steady_clock::now() + left);
      auto got = co_await std::move(recovering);
      if (!got) co_return std::unexpected(got.error());
      co_return got->attach.expected_control_epoch;
    }());
  }

  ControlRig rig_;
  // Also decides when the credential is renewed (attempt 0), so a test that recovers several times
  // and counts must set it back to 0.
  int attempts_ = 0;
  std::vector<providers::HeaderList> sent_headers_;
};

// Returns the first value under the name, compared without regard to letter case, or nothing when
// the header is absent.
std::optional<std::string> header_of(const providers::HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

TEST_F(ControlRecoveryNetwork, AKnownEpochConnectsAtOnceWithTheCurrentCredential) {
  ASSERT_TRUE(rig_.control->set_credential("current").has_value());
  // The lease is attached expecting epoch 5 and bound at 5 + 1, so 6 is the epoch a recovery knows
  // here.
  rig_.bind(5, true);
  auto ws = node();
  auto got = recover(params(*ws), 6);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, 6u);
  // No status query was made: the epoch was known.
  EXPECT_TRUE(peer_.requests().empty());
  ASSERT_EQ(sent_headers_.size(), 1u);
  // Replaced by name, wherever it stands; the other headers stay.
  EXPECT_EQ(sent_headers_[0].size(), 2u);
  EXPECT_EQ(header_of(sent_headers_[0], "authorization"), "Bearer current");
  ASSERT_EQ(ws->requests().size(), 1u);
  // Looks in the request the node received, so the credential is checked on the wire and not just
  // in the list given to the connect.
  EXPECT_NE(ws->requests()[0].find("Bearer current"), std::string::npos);
}

TEST_F(ControlRecoveryNetwork, WithoutAnEpochTheStatusQueryGivesIt) {
  ASSERT_TRUE(rig_.control->set_credential("cred").has_value());
  rig_.bind(5, true);
  struct Case {
    std::string name;
    std::string reply;
    std::variant<std::uint64_t, std::string_view> outcome;
  };
  const std::vector<Case> cases = {
      {"epoch", status_json(identity_json(), lease_view_json(11)), std::uint64_t{11}},
      {"no local control", status_json(identity_json(), ""), kControlEpochMissing},
      {"query refused", "{}", kQueryResponse},
      // Last: a stopped run ends the lease for good.
      {"stopped run", status_json(identity_json(), lease_view_json(11), true), kControlEnded},
  };
  auto ws = node();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again in each round, because a round that reaches the connect changes the credential to
    // `renewed` there, and the next query would then carry that one.
    ASSERT_TRUE(rig_.control->set_credential("cred").has_value());
    answer([&](const HttpExchange&) { return HttpAnswer::json(200, c.reply); });
    auto got = recover(params(*ws), std::nullopt);
    if (const auto* epoch = std::get_if<std::uint64_t>(&c.outcome)) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *epoch);
    } else {
      EXPECT_EQ(code_of(got), std::get<std::string_view>(c.outcome));
    }
    EXPECT_EQ(peer_.requests().back().path(), "/v1/rtc/runs/run-1/query");
    EXPECT_EQ(peer_.requests().back().header("authorization"), "Bearer cred");
  }
}

// A network that is gone refuses each attempt at once; the attempts go on, a pause apart, for
// as long as the deadline (the lease's expiry) leaves room for another.
TEST_F(ControlRecoveryNetwork, AttemptsGoOnUntilTheDeadlineWithTheRenewedCredential) {
  auto ws = node();
  struct Case {
    int refusals;
    std::chrono::seconds left;
    bool connects;
  };
  // The last row has far more refusals than fit into its one second, so the deadline ends it; the
  // others have time for all their attempts.
  for (const Case& c :
       {Case{0, 10s, true}, Case{2, 10s, true}, Case{4, 10s, true}, Case{1000, 1s, false}}) {
    SCOPED_TRACE(c.refusals);
    ControlRig fresh;
    // Each round needs a control state that has not been attached yet, as bind() makes the first
    // attach. The swap leaves the previous round's state to `fresh`, which drops it at the end of
    // the round.
    std::swap(rig_.control, fresh.control);
    ASSERT_TRUE(rig_.control->set_credential("first").has_value());
    rig_.bind(5, true);
    attempts_ = 0;
    sent_headers_.clear();
    auto got = recover(params(*ws, c.refusals), 6, c.left);
    EXPECT_EQ(got.has_value(), c.connects);
    if (c.connects) {
      EXPECT_EQ(attempts_, c.refusals + 1);
    } else {
      EXPECT_EQ(code_of(got), kControlConnectFailed);
    }
    // Reading the front is valid even for the row that runs out of time: at least one attempt is
    // expected in every row.
    EXPECT_EQ(header_of(sent_headers_.front(), "authorization"), "Bearer first");
    // The credential renewed during the first attempt is sent by the next one.
    if (sent_headers_.size() > 1) {
      EXPECT_EQ(header_of(sent_headers_.back(), "authorization"), "Bearer renewed");
    }
  }
}

TEST_F(ControlRecoveryNetwork, TheNodeMustKeepControlAndTheLeaseMustBeCurrent) {
  ASSERT_TRUE(rig_.control->set_credential("cred").has_value());
  auto plain = node(false);
  rig_.bind(5, false);
  // Not yet valid (never confirmed by the run start): nothing to recover.
  using Outcome = Result<std::uint64_t, std::string_view>;
  // Refused before any connection is tried, as the attempt count shows. The same call after
  // activate() gets as far as the node and fails on its missing header instead.
  EXPECT_EQ(recover(params(*plain), 6), Outcome(std::unexpected(kControlEnded)));
  EXPECT_EQ(attempts_, 0);
  rig_.activate();
  EXPECT_EQ(recover(params(*plain), 6), Outcome(std::unexpected(kControlRecoveryUnsupported)));
}

}  // namespace
}  // namespace velsor::managed_run::testing
