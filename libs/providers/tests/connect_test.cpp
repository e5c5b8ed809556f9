// The connect routine against local peers: every route with its exact stage lines, TLS checks,
// the proxy tunnel, and the managed node's rejection and close tables.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>

#include <regex>
#include <thread>

#include "engine_error_print.hpp"
#include "run_task.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/proxy_peer.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/provider-wire/doubao.hpp"
#include "velsor/providers/connect_stage.hpp"
#include "velsor/providers/websocket.hpp"

namespace velsor::providers {
namespace {

using peers::PeerAction;
using peers::ProxyScript;
using peers::ScriptedProxy;
using peers::WsPeer;
using peers::WsPeerOptions;

using Connected = Result<NodeConnection, EngineError>;

// "stage outcome" pairs of the VELSOR_CONNECT lines, checking that each carries `connection`.
std::vector<std::string> stages(const log::LogCapture& capture, std::uint64_t connection) {
  static const std::regex line(
      R"(VELSOR_CONNECT connection=(\d+) stage=(\w+) elapsed_us=(\d+) outcome=(\w+))");
  std::vector<std::string> out;
  for (const auto& text : capture.texts_starting_with("VELSOR_CONNECT ")) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, line)) << text;
    EXPECT_EQ(m[1].str(), std::to_string(connection)) << text;
    out.push_back(m[2].str() + " " + m[4].str());
  }
  return out;
}

using Lines = std::vector<std::string>;

// A shared PKI: one CA with a server certificate for the names the tests use. Its keys are RSA:
// the suites of the TLS 1.2 profile that a server can be held to here are the ECDHE-RSA ones and
// the RSA key exchanges the profile refuses.
const peers::TestPki& pki() {
  static const auto made = peers::make_test_pki(
      {"localhost"}, {"127.0.0.1", "::ffff:127.0.0.1"}, {}, peers::TestKeyKind::rsa_2048);
  return *made;
}

WsPeerOptions tls_options() {
  WsPeerOptions o;
  o.tls = std::make_pair(pki().server_cert, pki().server_key);
  return o;
}

class ConnectTest : public ::testing::Test {
 protected:
  Connected connect(std::string url, HeaderList headers = {},
                    std::optional<TlsClientConfig> tls = {}, ConnectContext context = {}) {
    context.connection = connection;
    if (context.root_bundle.empty()) context.root_bundle = pki().ca_cert;
    if (context.env == &system_env()) context.env = &env;
    return rt.run(connect_provider_websocket(
        std::move(context), std::move(tls), std::nullopt, std::move(url), std::move(headers)));
  }

  std::string read_text(NodeConnection& c) {
    return rt.run([&]() -> Task<std::string> {
      auto r = co_await c.stream.read();
      co_return r.data;
    }());
  }

  test::Runtime rt;
  MapEnv env;
  log::LogCapture capture;
  std::uint64_t connection = next_connection_number();
};

TEST_F(ConnectTest, DirectWsSendsTheUpgradeWithTheCallersHeaders) {
  WsPeerOptions o;
  o.script = {PeerAction::text("hello"), PeerAction::expect()};
  WsPeer peer(o);
  auto c = connect(fmt::format("ws://LocalHost:{}/v1/realtime?model=m", peer.port()),
                   {{"X-Tabbed", "a\tb"},
                    {"X-Twice", "1"},
                    {"x-twice", "2"},
                    {"Host", "override:1"},
                    {"X-Utf8", "caf\xc3\xa9"}});
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(stages(capture, connection), (Lines{"dns_tcp ok", "websocket_upgrade ok"}));
  EXPECT_EQ(read_text(*c), "hello");
  EXPECT_FALSE(c->billing_group_id);

  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string req = peer.requests()[0];
  EXPECT_NE(req.find("GET /v1/realtime?model=m\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("X-Tabbed: a\tb\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("X-Utf8: caf\xc3\xa9\r\n"), std::string::npos) << req;  // bytes >= 0x80 pass
  EXPECT_NE(req.find("x-twice: 2\r\n"), std::string::npos) << req;
  EXPECT_EQ(req.find(": 1\r\n"), std::string::npos) << req;  // the first X-Twice is gone
  EXPECT_NE(req.find("Host: override:1\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos) << req;

  rt.run([&]() -> Task<bool> { co_return (co_await c->stream.write_text("hi")).has_value(); }());
  EXPECT_TRUE(peer.wait_for_messages(1));
  EXPECT_EQ(peer.messages()[0], "hi");
}

// Text, binary and the closing handshake, over each kind of stream.
TEST_F(ConnectTest, WritesAndCloseOverPlainAndTlsStreams) {
  for (bool secure : {false, true}) {
    WsPeer peer(secure ? tls_options() : WsPeerOptions{});
    auto c = connect(fmt::format("{}://localhost:{}/", secure ? "wss" : "ws", peer.port()));
    ASSERT_TRUE(c) << c.error().to_string();
    const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0xFF};
    const auto done = rt.run([&]() -> Task<std::string> {
      if (auto r = co_await c->stream.write_text("t"); !r) co_return "text: " + r.error();
      if (auto r = co_await c->stream.write_binary(bytes); !r) co_return "binary: " + r.error();
      if (auto r = co_await c->stream.close(4001, "bye"); !r) co_return "close: " + r.error();
      co_return "";
    }());
    EXPECT_EQ(done, "") << "secure: " << secure;
    ASSERT_TRUE(peer.wait_for_closes(1));
    EXPECT_EQ(peer.messages(), (std::vector<std::string>{"t", std::string("\0\1\xff", 3)}));
    EXPECT_EQ(peer.closes(), (std::vector<std::string>{"4001 bye"}));
  }
}

TEST_F(ConnectTest, DirectWssCombinedRoute) {
  auto o = tls_options();
  o.script = {PeerAction::binary(std::string("\x10\x96\x01", 3))};
  WsPeer peer(o);
  auto c = connect(fmt::format("wss://localhost:{}/", peer.port()));
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(stages(capture, connection), (Lines{"dns_tcp ok", "tls_websocket_combined ok"}));
  auto started = rt.run(doubao::wait_session_started(
      c->stream, "k", std::chrono::steady_clock::now() + std::chrono::seconds(20)));
  EXPECT_TRUE(started);
}

TEST_F(ConnectTest, DirectWssSeparateTlsRoute) {
  WsPeer peer(tls_options());
  auto tls = TlsClientConfig::from_pem_file(pki().ca_cert);
  ASSERT_TRUE(tls) << tls.error();
  auto c = connect(fmt::format("wss://127.0.0.1:{}/", peer.port()), {}, *tls);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(stages(capture, connection), (Lines{"dns_tcp ok", "tls ok", "websocket_upgrade ok"}));
}

TEST_F(ConnectTest, WrongHostNameAndUntrustedRootAreRefused) {
  const auto localhost_only = peers::make_test_pki({"localhost"}, {});
  WsPeerOptions o;
  o.tls = std::make_pair(localhost_only->server_cert, localhost_only->server_key);
  WsPeer peer(o);
  const auto other_ca = peers::make_test_pki({"localhost"}, {});

  struct Case {
    std::string host;
    std::string roots;
    bool separate;
  };
  const Case cases[] = {
      {"127.0.0.1", localhost_only->ca_cert, false},  // name mismatch
      {"127.0.0.1", localhost_only->ca_cert, true},
      {"localhost", other_ca->ca_cert, false},  // untrusted root
      {"localhost", other_ca->ca_cert, true},
  };
  for (const auto& c : cases) {
    capture.clear();
    ConnectContext context;
    context.root_bundle = c.roots;
    std::optional<TlsClientConfig> tls;
    if (c.separate) tls = *TlsClientConfig::from_pem_file(c.roots);
    auto r = connect(fmt::format("wss://{}:{}/", c.host, peer.port()), {}, tls, context);
    ASSERT_FALSE(r) << c.host;
    EXPECT_TRUE(r.error().is_network());
    if (c.separate) {
      EXPECT_EQ(r.error().text(), "TLS handshake failed");
      EXPECT_EQ(stages(capture, connection), (Lines{"dns_tcp ok", "tls failed"}));
    } else {
      EXPECT_NE(r.error().text().find("certificate verify failed"), std::string::npos)
          << r.error().text();
      EXPECT_EQ(stages(capture, connection),
                (Lines{"dns_tcp ok", "tls_websocket_combined failed"}));
    }
  }
  // With the right name and root the same peer is accepted.
  ConnectContext good;
  good.root_bundle = localhost_only->ca_cert;
  EXPECT_TRUE(connect(fmt::format("wss://localhost:{}/", peer.port()), {}, {}, good));
}

TEST_F(ConnectTest, CommonNameAloneDoesNotNameTheHost) {
  // The certificate names "localhost" in its subject only, with no alternative names.
  const auto common_name_only = peers::make_test_pki({}, {}, "localhost");
  WsPeerOptions o;
  o.tls = std::make_pair(common_name_only->server_cert, common_name_only->server_key);
  WsPeer peer(o);
  for (bool separate : {false, true}) {
    capture.clear();
    ConnectContext context;
    context.root_bundle = common_name_only->ca_cert;
    std::optional<TlsClientConfig> tls;
    if (separate) tls = *TlsClientConfig::from_pem_file(common_name_only->ca_cert);
    auto r = connect(fmt::format("wss://localhost:{}/", peer.port()), {}, tls, context);
    ASSERT_FALSE(r) << "separate TLS: " << separate;
    if (separate) {
      EXPECT_EQ(r.error(), EngineError::network("TLS handshake failed"));
      EXPECT_EQ(stages(capture, connection), (Lines{"dns_tcp ok", "tls failed"}));
    } else {
      EXPECT_NE(r.error().text().find("certificate verify failed"), std::string::npos)
          << r.error().text();
    }
  }
}

TEST_F(ConnectTest, OnlyTheProfilesCipherSuitesAreAccepted) {
  struct Case {
    const char* server_suites;
    bool accepted;
  };
  const Case cases[] = {
      {"ECDHE-RSA-AES128-GCM-SHA256", true},
      {"AES128-SHA", false},
      {"ECDHE-RSA-AES128-SHA", false},
      {"AES256-GCM-SHA384", false},  // no forward secrecy
  };
  for (const auto& c : cases) {
    auto o = tls_options();
    o.tls12_only_ciphers = c.server_suites;
    WsPeer peer(o);
    auto r = connect(fmt::format("wss://localhost:{}/", peer.port()));
    EXPECT_EQ(r.has_value(), c.accepted) << c.server_suites;
  }
}

// The name lookup a connect uses: the given addresses for "peer.test", a failure for any other
// name; or, with `hang`, a lookup that never answers and ignores cancellation, as a system
// lookup blocked in the resolver does.
ConnectContext::NameLookup scripted_lookup(std::vector<std::string> addresses, bool hang = false) {
  return [addresses, hang](std::string host) -> Task<Result<std::vector<std::string>>> {
    if (hang) {
      co_await boost::asio::this_coro::reset_cancellation_state(
          boost::asio::disable_cancellation());
      co_await async::sleep_for(std::chrono::hours(1));
    }
    if (host != "peer.test") co_return fail("no such host");
    co_return addresses;
  };
}

TEST_F(ConnectTest, NameLookupFeedsTheDirectConnect) {
  WsPeer peer(WsPeerOptions{});
  struct Case {
    std::string host;
    std::vector<std::string> addresses;
    std::optional<std::string> error;  // nullopt: connects
  };
  const std::vector<Case> cases = {
      {"peer.test", {"127.0.0.1"}, std::nullopt},
      {"other.test", {"127.0.0.1"}, "no such host"},
      {"peer.test", {}, "could not resolve to any address"},
      {"peer.test", {"not-an-address"}, "name lookup gave an invalid address"},
  };
  for (const auto& c : cases) {
    ConnectContext context;
    context.name_lookup = scripted_lookup(c.addresses);
    auto r = connect(fmt::format("ws://{}:{}/", c.host, peer.port()), {}, {}, context);
    if (!c.error) {
      EXPECT_TRUE(r) << c.host << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.host;
      EXPECT_EQ(r.error(), EngineError::network(*c.error));
    }
  }
}

TEST_F(ConnectTest, HangingNameLookupEndsAtTheConnectLimit) {
  ConnectContext context;
  context.env = &env;
  context.name_lookup = scripted_lookup({"127.0.0.1"}, true);
  auto r = rt.run(with_connection_scope(
                      connection, "ws://peer.test:1/", {}, context, std::chrono::milliseconds(200)),
                  std::chrono::seconds(30));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      EngineError::network("provider connection timed out", FailureReason::connect_timed_out));
  EXPECT_EQ(stages(capture, connection), (Lines{"dns_tcp incomplete"}));
}

// A write's task holds its own bytes: what the caller does with its buffer after asking for the
// write, before the write runs, changes nothing of what is sent.
TEST_F(ConnectTest, WritesOwnTheBytesTheySend) {
  WsPeerOptions o;
  o.script = {PeerAction::expect(), PeerAction::expect()};
  WsPeer peer(o);
  auto c = connect(fmt::format("ws://localhost:{}/", peer.port()));
  ASSERT_TRUE(c) << c.error().to_string();
  std::string text(64, 't');
  std::vector<std::uint8_t> bytes(64, 0x01);
  auto text_write = c->stream.write_text(text);
  auto binary_write = c->stream.write_binary(bytes);
  text.assign(text.size(), 'X');
  std::fill(bytes.begin(), bytes.end(), 0x02);
  const auto done =
      rt.run([](Task<Result<void>> first, Task<Result<void>> second) -> Task<std::string> {
        if (auto r = co_await std::move(first); !r) co_return "text: " + r.error();
        if (auto r = co_await std::move(second); !r) co_return "binary: " + r.error();
        co_return "";
      }(std::move(text_write), std::move(binary_write)));
  EXPECT_EQ(done, "");
  ASSERT_TRUE(peer.wait_for_messages(2));
  EXPECT_EQ(peer.messages(),
            (std::vector<std::string>{std::string(64, 't'), std::string(64, '\x01')}));
}

TEST_F(ConnectTest, StalledTlsHandshakeIsLoggedIncompleteOnTimeOut) {
  auto o = tls_options();
  o.stall = true;
  WsPeer peer(o);
  ConnectContext context;
  context.root_bundle = pki().ca_cert;
  context.env = &env;
  auto r = rt.run(with_connection_scope(connection,
                                        fmt::format("wss://localhost:{}/", peer.port()),
                                        {},
                                        context,
                                        std::chrono::seconds(1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      EngineError::network("provider connection timed out", FailureReason::connect_timed_out));
  EXPECT_EQ(stages(capture, connection),
            (Lines{"dns_tcp ok", "tls_websocket_combined incomplete"}));
}

TEST_F(ConnectTest, LoopbackTargetsNeverUseTheProxy) {
  WsPeer peer(WsPeerOptions{});
  ScriptedProxy proxy(ProxyScript{});
  env.set("HTTP_PROXY", fmt::format("http://127.0.0.1:{}", proxy.port()));
  env.set("ALL_PROXY", fmt::format("http://127.0.0.1:{}", proxy.port()));
  // The peer listens on 127.0.0.1 only: the other two hosts are refused, but directly.
  for (auto host : {"LocalHost", "127.5.6.7", "[::1]"}) {
    capture.clear();
    auto r = connect(fmt::format("ws://{}:{}/", host, peer.port()));
    const auto lines = stages(capture, connection);
    ASSERT_FALSE(lines.empty()) << host;
    EXPECT_TRUE(lines[0].starts_with("dns_tcp ")) << host << ": " << lines[0];
    if (std::string_view(host) == "LocalHost") {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(lines, (Lines{"dns_tcp ok", "websocket_upgrade ok"}));
    }
  }
  EXPECT_TRUE(proxy.requests().empty());
}

// [::ffff:127.0.0.1] is not "this machine" for the route choice, so it follows the proxy
// settings, yet its traffic stays on the loopback interface.
constexpr const char* kMappedHost = "[::ffff:127.0.0.1]";

TEST_F(ConnectTest, WssThroughTheScriptedProxyWithExactConnectBytes) {
  WsPeer peer(tls_options());
  ScriptedProxy proxy(ProxyScript{});
  env.set("HTTPS_PROXY", fmt::format("http://us%65r:p%40ss@127.0.0.1:{}", proxy.port()));
  auto r = connect(fmt::format("wss://{}:{}/x", kMappedHost, peer.port()));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(stages(capture, connection),
            (Lines{"proxy_tcp ok", "proxy_connect ok", "tls_websocket_combined ok"}));
  ASSERT_EQ(proxy.requests().size(), 1u);
  const std::string authority = fmt::format("[::ffff:127.0.0.1]:{}", peer.port());
  EXPECT_EQ(proxy.requests()[0],
            "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                "\r\nProxy-Authorization: Basic dXNlcjpwQHNz\r\n\r\n");
}

TEST_F(ConnectTest, OnlyHttpsProxySetTunnelsWssButNotWs) {
  WsPeer plain(WsPeerOptions{});
  WsPeer secure(tls_options());
  ScriptedProxy proxy(ProxyScript{});
  env.set("HTTPS_PROXY", fmt::format("127.0.0.1:{}", proxy.port()));

  auto ws = connect(fmt::format("ws://{}:{}/", kMappedHost, plain.port()));
  ASSERT_TRUE(ws) << ws.error().to_string();
  EXPECT_EQ(stages(capture, connection), (Lines{"dns_tcp ok", "websocket_upgrade ok"}));
  EXPECT_TRUE(proxy.requests().empty());

  capture.clear();
  auto wss = connect(fmt::format("wss://{}:{}/", kMappedHost, secure.port()));
  ASSERT_TRUE(wss) << wss.error().to_string();
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].find("Proxy-Authorization"), std::string::npos);

  // NO_PROXY takes the host out of the proxy's hands.
  capture.clear();
  env.set("NO_PROXY", "example.com, ::ffff:127.0.0.1");
  auto direct = connect(fmt::format("wss://{}:{}/", kMappedHost, secure.port()));
  ASSERT_TRUE(direct) << direct.error().to_string();
  EXPECT_EQ(stages(capture, connection), (Lines{"dns_tcp ok", "tls_websocket_combined ok"}));
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(ConnectTest, ThroughARealTinyproxy) {
  peers::Tinyproxy tinyproxy;
  ASSERT_TRUE(tinyproxy.running());
  auto o = tls_options();
  o.script = {PeerAction::text("via tinyproxy")};
  WsPeer peer(o);
  env.set("https_proxy", fmt::format("http://127.0.0.1:{}/", tinyproxy.port()));
  auto r = connect(fmt::format("wss://{}:{}/", kMappedHost, peer.port()));
  ASSERT_TRUE(r) << r.error().to_string() << "\n" << tinyproxy.log();
  EXPECT_EQ(stages(capture, connection),
            (Lines{"proxy_tcp ok", "proxy_connect ok", "tls_websocket_combined ok"}));
  EXPECT_EQ(read_text(*r), "via tinyproxy");
}

TEST_F(ConnectTest, ProxyRepliesAndTheirStageLines) {
  struct Case {
    std::string reply;
    bool close_after;
    std::string error;  // empty: accepted
    FailureReason reason = FailureReason::unclassified;
    texts::NoticeKind notice = texts::NoticeKind::none;
  };
  std::string at_cap = "HTTP/1.1 200 OK\r\nX-Pad: ";
  at_cap += std::string(16384 - at_cap.size() - 4, 'a') + "\r\n\r\n";
  std::string over_cap = "HTTP/1.1 200 OK\r\nX-Pad: ";
  over_cap += std::string(16385 - over_cap.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(at_cap.size(), 16384u);
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", true, ""},
      {"HTTP/1.0 204 No Content\r\n\r\n", true, ""},
      {"HTTP/1.1 200\r\n\r\n", true, ""},
      {at_cap, true, ""},
      {over_cap, false, "HTTP proxy response headers too large"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
       false,
       "HTTP proxy refused CONNECT (status 407)",
       FailureReason::proxy_refused,
       texts::NoticeKind::proxy_asks_sign_in},
      {"HTTP/2.0 200 OK\r\n\r\n",
       false,
       "HTTP proxy refused CONNECT (status 200)",
       FailureReason::unclassified,
       texts::NoticeKind::proxy_answer_unreadable},
      {"HTTP/1.1 200 OK\r\nPartial", true, "HTTP proxy CONNECT response failed: early eof"},
  };
  for (const auto& c : cases) {
    capture.clear();
    ProxyScript script;
    script.mode = ProxyScript::Mode::reply_only;
    script.reply = c.reply;
    script.close_after_reply = c.close_after;
    ScriptedProxy proxy(script);
    env.set("HTTP_PROXY", fmt::format("http://127.0.0.1:{}", proxy.port()));
    ConnectContext context;
    context.env = &env;
    // An accepted reply is followed by the upgrade, which fails: this proxy closes the tunnel
    // right after its reply.
    auto r = rt.run(with_connection_scope(connection, "ws://[::ffff:127.0.0.1]:9/", {}, context));
    ASSERT_FALSE(r);
    if (c.error.empty()) {
      EXPECT_TRUE(r.error().is_network()) << c.reply.substr(0, 40);
      EXPECT_EQ(stages(capture, connection),
                (Lines{"proxy_tcp ok", "proxy_connect ok", "websocket_upgrade failed"}))
          << c.reply.substr(0, 40);
    } else {
      EXPECT_TRUE(r.error().is_network()) << c.reply.substr(0, 40);
      EXPECT_EQ(r.error().text(), c.error) << c.reply.substr(0, 40);
      EXPECT_EQ(r.error().reason(), c.reason) << c.reply.substr(0, 40);
      // The proxy's answer reaches the caller with the notice a person reads.
      EXPECT_EQ(r.error().notice().kind(), c.notice) << c.reply.substr(0, 40);
      EXPECT_EQ(stages(capture, connection), (Lines{"proxy_tcp ok", "proxy_connect incomplete"}));
    }
  }
}

TEST_F(ConnectTest, StalledProxyTimesOut) {
  ProxyScript script;
  script.mode = ProxyScript::Mode::stall;
  ScriptedProxy proxy(script);
  env.set("HTTP_PROXY", fmt::format("http://127.0.0.1:{}", proxy.port()));

  ConnectContext context;
  context.env = &env;
  auto whole = rt.run(with_connection_scope(
      connection, "ws://[::ffff:127.0.0.1]:9/", {}, context, std::chrono::seconds(1)));
  EXPECT_EQ(
      whole.error(),
      EngineError::network("provider connection timed out", FailureReason::connect_timed_out));
  EXPECT_EQ(stages(capture, connection), (Lines{"proxy_tcp ok", "proxy_connect incomplete"}));

  capture.clear();
  context.proxy_timeout = std::chrono::seconds(1);
  auto tunnel = rt.run(with_connection_scope(
      connection, "ws://[::ffff:127.0.0.1]:9/", {}, context, std::chrono::seconds(30)));
  EXPECT_EQ(
      tunnel.error(),
      EngineError::network("WebSocket proxy connection timed out", FailureReason::proxy_timed_out));
  EXPECT_EQ(stages(capture, connection), (Lines{"proxy_tcp ok", "proxy_connect incomplete"}));
}

TEST_F(ConnectTest, FailuresBeforeAnyNetworkActivity) {
  struct Case {
    std::string url;
    HeaderList headers;
    std::string env_proxy;
    EngineError error;
  };
  // A header the request cannot carry is made of a key or a setting the person saved.
  const auto unusable = [](std::string words) {
    return EngineError::protocol(std::move(words))
        .with_notice(texts::Notice(texts::NoticeKind::request_header_unusable));
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9/", {{"X-Bad", "a\nb"}}, "", unusable("failed to parse header value")},
      {"ws://127.0.0.1:9/",
       {{"X-Ok", "fine"},
        {"X-Del",
         "a\x7f"
         "b"}},
       "",
       unusable("failed to parse header value")},
      {"ws://127.0.0.1:9/",
       {{"X-Nul", std::string("a\0b", 3)}},
       "",
       unusable("failed to parse header value")},
      {"ws://127.0.0.1:9/", {{"Bad Name", "v"}}, "", unusable("invalid HTTP header name")},
      {"wss://example.com/",
       {},
       "socks5://127.0.0.1:1080",
       EngineError::network(
           "WebSocket requires an HTTP CONNECT proxy; configure the VPN HTTP/HTTPS proxy")},
      {"wss://example.com/",
       {},
       "https://127.0.0.1:1080",
       EngineError::network(
           "WebSocket requires an HTTP CONNECT proxy; configure the VPN HTTP/HTTPS proxy")},
      {"wss://example.com/", {}, "http://:8080", EngineError::network("HTTP proxy has no host")},
      // An unreadable proxy setting is never bypassed by going direct.
      {"wss://example.com/",
       {},
       "http://127.0.0.1:99999",
       EngineError::network("invalid proxy URL in ALL_PROXY")},
  };
  for (const auto& c : cases) {
    capture.clear();
    MapEnv local;
    if (!c.env_proxy.empty()) local.set("ALL_PROXY", c.env_proxy);
    ConnectContext context;
    context.env = &local;
    auto r = connect(c.url, c.headers, {}, context);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url << " → " << r.error().to_string();
    EXPECT_TRUE(stages(capture, connection).empty()) << c.url;
  }
  EXPECT_EQ(connect("ws://example.com/", {{"Bad Name", "v"}}).error().text(),
            "invalid HTTP header name");
}

// A URL the connect cannot use fails before any network activity; a person reads what it means
// in the window's language, the log keeps which part of the URL failed.
TEST_F(ConnectTest, AnAddressItCannotUseIsToldInBothLanguagesBeforeAnyNetworkActivity) {
  const std::string unusable_zh = "翻译服务的地址无法使用，请稍后重试或更新 Velsor";
  const std::string unusable_en =
      "The translation service's address can't be used; try again later or update Velsor";
  const std::string unencrypted_zh =
      "翻译服务的地址未加密，为保护你的密钥和登录信息，Velsor 没有连接，请稍后重试或更新 Velsor";
  const std::string unencrypted_en =
      "The translation service's address is not encrypted, so Velsor did not connect and kept "
      "your key and sign-in private; try again later or update Velsor";
  struct Case {
    std::string url;
    HeaderList headers;
    std::string words;  // the log's; empty where the URL parser's own words follow the prefix
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      {"http://example.com/", {}, "unsupported WebSocket scheme", unusable_zh, unusable_en},
      {"WS://example.com/", {}, "unsupported WebSocket scheme", unusable_zh, unusable_en},
      {"ws:relative", {}, "URL error: No host name in the URL", unusable_zh, unusable_en},
      {"ws:///path", {}, "URL error: URL contains empty host name", unusable_zh, unusable_en},
      {"ws://exa mple.com/", {}, "", unusable_zh, unusable_en},
      // A port outside 1 to 65535 is malformed: it never wraps around to another port.
      {"ws://127.0.0.1:65616/", {}, "HTTP format error: invalid port", unusable_zh, unusable_en},
      {"wss://127.0.0.1:83979/x", {}, "HTTP format error: invalid port", unusable_zh, unusable_en},
      {"ws://127.0.0.1:65536/", {}, "HTTP format error: invalid port", unusable_zh, unusable_en},
      {"ws://127.0.0.1:0/", {}, "HTTP format error: invalid port", unusable_zh, unusable_en},
      // A credential over plain ws:// goes only to this machine.
      {"ws://example.com/",
       {{"Authorization", "Bearer t"}},
       "refusing to send credentials over ws:// to a remote host",
       unencrypted_zh,
       unencrypted_en},
      {"ws://example.com/?key=k",
       {},
       "refusing to send credentials over ws:// to a remote host",
       unencrypted_zh,
       unencrypted_en},
  };
  for (const auto& c : cases) {
    capture.clear();
    auto r = connect(c.url, c.headers);
    ASSERT_FALSE(r) << c.url;
    EXPECT_TRUE(r.error().is_protocol()) << c.url;
    if (c.words.empty()) {
      EXPECT_TRUE(r.error().text().starts_with("HTTP format error: ")) << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.words) << c.url;
    }
    EXPECT_EQ(texts::render(r.error().notice(), false), c.chinese) << c.url;
    EXPECT_EQ(texts::render(r.error().notice(), true), c.english) << c.url;
    EXPECT_TRUE(stages(capture, connection).empty()) << c.url;
  }
}

TEST_F(ConnectTest, ProxyThatRefusesTheConnection) {
  std::uint16_t port;
  {
    ScriptedProxy gone(ProxyScript{});
    port = gone.port();
  }
  env.set("HTTPS_PROXY", fmt::format("http://127.0.0.1:{}", port));
  auto r = connect("wss://[::ffff:127.0.0.1]:9/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::network("HTTP proxy connection failed: Connection refused"));
  EXPECT_EQ(stages(capture, connection), (Lines{"proxy_tcp failed"}));
}

TEST_F(ConnectTest, CredentialsOverPlainWsToLoopbackAreAllowed) {
  WsPeer peer(WsPeerOptions{});
  auto r = connect(fmt::format("ws://127.0.0.1:{}/?key=k", peer.port()),
                   {{"Authorization", "Bearer t"}});
  EXPECT_TRUE(r) << r.error().to_string();
}

TEST_F(ConnectTest, ManagedRejectionsAgainstThePeer) {
  struct Case {
    unsigned status;
    std::string body;
    bool managed;
    EngineError error;
  };
  const std::string prefix = R"({"code":"UNAUTHORIZED","pad":")";
  const std::string big = prefix + std::string(8193 - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.size(), 8193u);
  const Case cases[] = {
      {401, R"({"code":"UNAUTHORIZED"})", true, EngineError::protocol("登录已失效，请重新登录")},
      {401,
       R"({"code":"UNAUTHORIZED"})",
       false,
       EngineError::network("The WebSocket handshake was declined by the remote peer")},
      {402,
       R"({"code":"INSUFFICIENT_BALANCE"})",
       true,
       EngineError::protocol("余额不足，请充值后重试")},
      {503, "", true, EngineError::network("翻译节点拒绝连接（HTTP 503）")},
      {401, big, true, EngineError::network("翻译节点拒绝连接（HTTP 401）")},
      {401, R"({"code":401})", true, EngineError::network("翻译节点拒绝连接（HTTP 401）")},
      {409,
       R"({"code":"unauthorized"})",
       true,
       EngineError::network("翻译节点拒绝连接（HTTP 409）")},
  };
  for (const auto& c : cases) {
    capture.clear();
    WsPeerOptions o;
    o.reject = std::make_pair(c.status, c.body);
    WsPeer peer(o);
    HeaderList headers;
    if (c.managed) headers.push_back({"X-VELSOR-MODE", "translate"});
    ConnectContext context;
    context.key_service = provider_wire::ProviderKind::QwenLiveTranslate;
    auto r = connect(fmt::format("ws://127.0.0.1:{}/", peer.port()), headers, {}, context);
    ASSERT_FALSE(r);
    // Kind and words; a managed node's refusal carries its notice, which a Chinese window reads
    // as the case says, and its words are that notice in English; a personal key refused is told
    // as such, naming the service whose key it was, its words the client's.
    EXPECT_EQ(r.error().kind(), c.error.kind()) << r.error().to_string();
    if (c.managed) {
      EXPECT_EQ(texts::render(r.error().notice(), false), c.error.text());
      EXPECT_EQ(r.error().text(), texts::render(r.error().notice(), true));
    } else {
      EXPECT_EQ(texts::render(r.error().notice(), false),
                "千问 Live 拒绝了这个 API 密钥（HTTP 401），请在设置中确认密钥属于 千问 Live "
                "并已完整粘贴");
      EXPECT_EQ(r.error().text(), c.error.text());
    }
    EXPECT_EQ(stages(capture, connection), (Lines{"dns_tcp ok", "websocket_upgrade failed"}));
  }
}

TEST_F(ConnectTest, ManagedReplyFactsAndUsageSession) {
  WsPeerOptions o;
  o.reply_headers = {{"X-Velsor-Usage-Session-Id", "us_123-abc"},
                     {"x-velsor-billing-group-id", "grp_0f8fad5b-d9cb-469f-a165-70867728950e"},
                     {"x-velsor-continuous-control", "1"},
                     {"x-velsor-meeting-recovery", "true"}};
  WsPeer peer(o);
  for (bool managed : {true, false}) {
    int observed = 0;
    ConnectContext context;
    context.creation_observer = [&] { ++observed; };
    HeaderList headers;
    if (managed) headers.push_back({"x-velsor-mode", "1"});
    auto r = connect(fmt::format("ws://127.0.0.1:{}/", peer.port()), headers, {}, context);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->billing_group_id, "grp_0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_TRUE(r->continuous_control);
    EXPECT_FALSE(r->meeting_recovery);
    EXPECT_EQ(observed, managed ? 1 : 0);
  }
}

TEST_F(ConnectTest, CloseFramesAndStreamEndsInTheSetupReaders) {
  struct Case {
    std::vector<PeerAction> script;
    Result<std::string, EngineError> reply;
  };
  const Case cases[] = {
      {{PeerAction::binary("bin\xFF")}, std::string("bin\xEF\xBF\xBD")},
      // The words of a close are its notice as the log reads it.
      {{PeerAction::close_with(1008, "INSUFFICIENT_BALANCE")},
       std::unexpected(EngineError::network(
           "Insufficient balance; translation stopped. Top up and try again."))},
      {{PeerAction::close_with(1008, "unauthorized")},
       std::unexpected(
           EngineError::network("The translation service closed the connection (code 1008)"))},
      {{PeerAction::close_with(1000, "")},
       std::unexpected(
           EngineError::network("The translation service closed the connection (code 1000)"))},
      {{PeerAction::drop_connection()}, std::unexpected(EngineError::network("socket closed"))},
  };
  for (const auto& c : cases) {
    WsPeerOptions o;
    o.script = c.script;
    WsPeer peer(o);
    auto r = connect(fmt::format("ws://127.0.0.1:{}/", peer.port()));
    ASSERT_TRUE(r);
    auto reply = rt.run(wait_for_setup_reply(r->stream));
    EXPECT_EQ(reply, c.reply);
  }
}

TEST_F(ConnectTest, DoubaoSessionStartSkipsEarlyEventsAndReportsFailures) {
  const std::string usage = "\x10\x9a\x01";                                         // event 154
  const std::string started = "\x10\x96\x01";                                       // event 150
  const std::string failed = std::string("\x0a\x07\x22\x05key=x\x10\x99\x01", 12);  // 153
  struct Case {
    std::vector<PeerAction> script;
    std::optional<EngineError> error;
    std::chrono::milliseconds deadline = std::chrono::seconds(20);
  };
  const Case cases[] = {
      {{PeerAction::binary(usage), PeerAction::binary(started)}, std::nullopt},
      {{PeerAction::binary(failed)},
       EngineError::protocol("doubao session failed (0): key=<redacted>")},
      {{PeerAction::close_with(1000, "")},
       EngineError::network("The translation service closed the connection (code 1000)")},
      {{PeerAction::drop_connection()}, EngineError::network("closed before SessionStarted")},
      {{PeerAction::binary(usage)},
       EngineError::network("doubao session setup timed out"),
       std::chrono::milliseconds(400)},
  };
  for (const auto& c : cases) {
    WsPeerOptions o;
    o.script = c.script;
    WsPeer peer(o);
    auto r = connect(fmt::format("ws://127.0.0.1:{}/", peer.port()));
    ASSERT_TRUE(r);
    auto done = rt.run(doubao::wait_session_started(
        r->stream, "secret", std::chrono::steady_clock::now() + c.deadline));
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), *c.error) << done.error().to_string();
    } else {
      EXPECT_TRUE(done);
    }
  }
}

TEST_F(ConnectTest, DoubaoSessionStartKeepsItsOwnCopyOfTheSecret) {
  // The wait may be created in one place and awaited later, after the caller's text is gone.
  const std::string secret = "sk-" + std::string(45, 'q');
  const std::string message = "bad " + secret;
  std::string meta = "\x22" + std::string(1, static_cast<char>(message.size())) + message;
  const std::string failed = "\x0a" + std::string(1, static_cast<char>(meta.size())) + meta +
                             std::string("\x10\x99\x01", 3);
  WsPeerOptions o;
  o.script = {PeerAction::binary(failed)};
  WsPeer peer(o);
  auto c = connect(fmt::format("ws://127.0.0.1:{}/", peer.port()));
  ASSERT_TRUE(c);
  std::optional<Task<Result<void, EngineError>>> wait;
  {
    std::string caller_copy = secret;
    wait.emplace(doubao::wait_session_started(
        c->stream, caller_copy, std::chrono::steady_clock::now() + std::chrono::seconds(20)));
  }
  const std::string reused(secret.size(), 'z');  // likely takes the freed copy's memory
  auto done = rt.run(std::move(*wait));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is_protocol());
  EXPECT_EQ(done.error().text(), "doubao session failed (0): bad <redacted>") << reused.size();
}

TEST_F(ConnectTest, RefusedTcpConnectIsANetworkErrorWithTheSystemText) {
  // A port nothing listens on, and that stays so: bound, never listening. A port freed by a
  // peer that is gone could be taken by a test running beside this one.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  auto r = connect(fmt::format("ws://127.0.0.1:{}/", port));
  ::close(held);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::network("Connection refused"));
  EXPECT_EQ(stages(capture, connection), (Lines{"dns_tcp failed"}));
}

// Whether a TCP connection to 127.0.0.1:`port` is accepted (false: refused).
bool tcp_accepted(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

// Polls `pred` every few milliseconds until it holds or `bound` has passed.
template <class Pred>
bool within(std::chrono::milliseconds bound, Pred pred) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a poll's pace
  }
  return true;
}

// A peer that goes away drops its open connection, refuses new ones while it is away, and then
// serves its script again on the same port.
TEST_F(ConnectTest, APeerThatGoesAwayRefusesUntilItComesBackOnTheSamePort) {
  using namespace std::chrono_literals;
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    WsPeerOptions o = secure ? tls_options() : WsPeerOptions{};
    o.script = {PeerAction::text("hello")};
    WsPeer peer(o);
    const std::string url = fmt::format("{}://localhost:{}/", secure ? "wss" : "ws", peer.port());
    auto first = connect(url);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(read_text(*first), "hello");

    const auto away_at = std::chrono::steady_clock::now();
    constexpr auto kOutage = 600ms;
    peer.go_away(kOutage);
    ASSERT_TRUE(peer.wait_for_ended(1)) << "the open connection is dropped";
    const auto dropped = rt.run([&]() -> Task<bool> {
      auto r = co_await first->stream.read();
      co_return r.kind == SocketRead::Kind::error || r.kind == SocketRead::Kind::end_of_stream;
    }());
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(tcp_accepted(peer.port())) << "nothing listens while the peer is away";
    auto refused = connect(url);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EngineError::network("Connection refused"));

    ASSERT_TRUE(within(5s, [&] { return tcp_accepted(peer.port()); }));
    EXPECT_GE(std::chrono::steady_clock::now() - away_at, kOutage);
    auto again = connect(url);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(read_text(*again), "hello");
  }
}

// A message pushed to each started session once the client has read its session's start reaches
// that session, however late the peer's own loop comes back from writing the start: a client
// that shares one CPU with the peer reads the start and pushes as soon as it is sent, before the
// peer has had its turn again.
TEST_F(ConnectTest, AMessagePushedToEachOnceItsStartIsReadReachesTheSession) {
  using namespace std::chrono_literals;
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  struct AffinityBack {
    cpu_set_t set;
    ~AffinityBack() { (void)sched_setaffinity(0, sizeof set, &set); }
  } back{before};
  WsPeerOptions o;
  o.script = {PeerAction::text("started"), PeerAction::pushed()};
  // Its thread, made here, runs on the test thread's CPU.
  WsPeer peer(o);
  constexpr int kSessions = 40;
  for (int i = 0; i < kSessions; ++i) {
    SCOPED_TRACE(fmt::format("session {}", i));
    auto c = connect(fmt::format("ws://localhost:{}/", peer.port()));
    ASSERT_TRUE(c) << c.error().to_string();
    ASSERT_EQ(read_text(*c), "started");
    const std::string caption = fmt::format("caption {}", i);
    peer.push_to_each(caption);
    const auto next = rt.run([&]() -> Task<std::string> {
      auto read = co_await async::timeout(5s, c->stream.read());
      const bool message =
          read && (read->kind == SocketRead::Kind::text || read->kind == SocketRead::Kind::binary);
      co_return message ? read->data : std::string("no message within 5 s");
    }());
    ASSERT_EQ(next, caption);
  }
}

// The peer counts a connection as on its way to its answer from its accept until the message
// before its pushed messages is written, except while it waits at the shut gate; one that ends
// first stops counting. A test pushing to each serving connection waits for none to be on its
// way, so that its messages reach the same sessions however quickly the connections came.
TEST_F(ConnectTest, APeerCountsTheConnectionsOnTheirWayToTheirAnswer) {
  using namespace std::chrono_literals;
  WsPeerOptions o;
  o.script = {
      PeerAction::expect(), PeerAction::gate(), PeerAction::text("started"), PeerAction::pushed()};
  WsPeer peer(o);
  EXPECT_EQ(peer.unanswered(), 0);
  auto first = connect(fmt::format("ws://localhost:{}/", peer.port()));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(peer.wait_for_unanswered(1)) << "waiting for the client's first message";
  peer.shut_gate();
  rt.run([&]() -> Task<bool> {
    co_return (co_await first->stream.write_text("start")).has_value();
  }());
  ASSERT_TRUE(peer.wait_at_gate(1));
  EXPECT_EQ(peer.unanswered(), 0) << "held at the gate";

  {
    auto second = connect(fmt::format("ws://localhost:{}/", peer.port()));
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_TRUE(peer.wait_for_unanswered(1)) << "the second on its way, the first held";
  }  // the second client goes before its answer
  EXPECT_TRUE(peer.wait_for_ended(1));
  EXPECT_TRUE(peer.wait_for_unanswered(0)) << "the second gone";

  peer.open_gate();
  ASSERT_EQ(read_text(*first), "started");
  EXPECT_TRUE(peer.wait_for_unanswered(0)) << "the first answered";
  EXPECT_TRUE(peer.wait_for_pushing(1));
  peer.push_to_each("caption");
  const auto next = rt.run([&]() -> Task<std::string> {
    auto read = co_await async::timeout(5s, first->stream.read());
    co_return read ? read->data : std::string("no message within 5 s");
  }());
  EXPECT_EQ(next, "caption");
}

// A peer that goes away right after its last frames: the frames written before it went reach
// the client, in order, before the reading ends.
TEST_F(ConnectTest, FramesWrittenBeforeAPeerGoesAwayAreStillRead) {
  using namespace std::chrono_literals;
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    WsPeerOptions o = secure ? tls_options() : WsPeerOptions{};
    o.script = {PeerAction::pushed()};
    WsPeer peer(o);
    auto c = connect(fmt::format("{}://localhost:{}/", secure ? "wss" : "ws", peer.port()));
    ASSERT_TRUE(c) << c.error().to_string();
    ASSERT_TRUE(peer.wait_for_pushing(1));
    peer.push("first");
    peer.push("last");
    ASSERT_TRUE(peer.wait_for_pushed(2));
    peer.go_away(600ms);
    ASSERT_TRUE(peer.wait_for_ended(1));
    const auto seen = rt.run([&]() -> Task<Lines> {
      Lines out;
      for (;;) {
        auto r = co_await c->stream.read();
        if (r.kind != SocketRead::Kind::binary && r.kind != SocketRead::Kind::text) {
          const bool ended =
              r.kind == SocketRead::Kind::error || r.kind == SocketRead::Kind::end_of_stream;
          out.push_back(ended ? "reading ended" : "a close frame");
          co_return out;
        }
        out.push_back(r.data);
      }
    }());
    EXPECT_EQ(seen, (Lines{"first", "last", "reading ended"}));
  }
}

// A peer that resets the connection just after its last frames, as a provider that crashes or
// loses its network does: a write that meets the reset fails, and the frames that arrived
// before the reset are still read, in order, before the reading ends too.
TEST_F(ConnectTest, FramesReceivedBeforeAResetAreStillReadAfterAFailedWrite) {
  // Writes until one meets the reset: the first may still go out while the reset is on its way.
  constexpr int kWrites = 3;
  struct Case {
    const char* name;
    bool secure;
    // Whether the reset is asked for only once the peer has written the frames, or at once
    // (the peer writes what it was handed before it resets).
    bool reset_once_written;
  };
  const Case cases[] = {{"ws, reset once written", false, true},
                        {"wss, reset once written", true, true},
                        {"ws, reset at once", false, false},
                        {"wss, reset at once", true, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WsPeerOptions o = k.secure ? tls_options() : WsPeerOptions{};
    o.script = {PeerAction::pushed()};
    WsPeer peer(o);
    auto c = connect(fmt::format("{}://localhost:{}/", k.secure ? "wss" : "ws", peer.port()));
    ASSERT_TRUE(c) << c.error().to_string();
    ASSERT_TRUE(peer.wait_for_pushing(1));
    peer.push("first");
    peer.push("last");
    if (k.reset_once_written) {
      ASSERT_TRUE(peer.wait_for_pushed(2));
    }
    peer.reset_pushing();
    ASSERT_TRUE(peer.wait_for_ended(1));

    const std::vector<std::uint8_t> audio(640, 0);
    const auto seen = rt.run([&]() -> Task<Lines> {
      Lines out;
      bool failed = false;
      for (int i = 0; i < kWrites && !failed; ++i) {
        failed = !(co_await c->stream.write_binary(audio)).has_value();
      }
      out.push_back(failed ? "write failed" : "every write went out");
      for (;;) {
        auto r = co_await c->stream.read();
        if (r.kind != SocketRead::Kind::binary) {
          // The reset itself: a failed read, or the end of the stream once the failed write
          // has taken the socket's error.
          const bool ended =
              r.kind == SocketRead::Kind::error || r.kind == SocketRead::Kind::end_of_stream;
          out.push_back(ended ? "reading ended" : "a close frame");
          co_return out;
        }
        out.push_back(r.data);
      }
    }());
    EXPECT_EQ(seen, (Lines{"write failed", "first", "last", "reading ended"}));
  }
}

}  // namespace
}  // namespace velsor::providers
