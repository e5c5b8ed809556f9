#include <gtest/gtest.h>

#include <cerrno>

#include "net_fixture.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/voice_enrollment.hpp"
#include "velsor/api/sign_in.hpp"
#include "velsor/core/env.hpp"
#include "velsor/peers/proxy_peer.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

class AccountRequests : public testing::NetTest {
 protected:
  HttpRequest get(std::string_view path) {
    HttpRequest r;
    r.url = *service_url(*url::parse(std::string(official_china_origin()) + "/"), path);
    return r;
  }
  AccountResult<HttpReply> send(HttpRequest r) {
    auto c = client();
    return run(send_account_request(*c, std::move(r)));
  }
  AccountResult<api::TokenResponse> tokens(HttpRequest r) {
    auto reply = send(std::move(r));
    if (!reply) return fail(reply.error());
    return read_reply<api::TokenResponse>(
        *reply, [](std::string_view b) { return api::decode_token_response(b); });
  }
};

TEST_F(AccountRequests, ReplyReadingTable) {
  struct Case {
    HttpAnswer answer;
    std::string result;  // the error text, or "ok"
  };
  const std::vector<Case> cases = {
      {HttpAnswer::json(200, R"({"access_token":"a","refresh_token":"r","expires_in_seconds":5})"),
       "ok"},
      {HttpAnswer::json(200, R"({"access_token":"a","refresh_token":"r"})"), "服务返回的数据无效"},
      {HttpAnswer::json(200, "not json"), "服务返回的数据无效"},
      {HttpAnswer::json(500, R"({"code":"INTERNAL","message":"broken"})"), "INTERNAL: broken"},
      {HttpAnswer::json(404, "<html>nope</html>"), "服务请求失败：404 Not Found"},
      {HttpAnswer::json(502, "<html/>"), "服务请求失败：502 Bad Gateway"},
      {HttpAnswer::json(599, ""), "服务请求失败：599 <unknown status code>"},
      {HttpAnswer::json(302, ""), "服务请求失败：302 Found"},
      {HttpAnswer::json(200, std::string(kMaxReplyBody + 1, ' ')), "服务返回的数据无效"},
  };
  for (const auto& c : cases) {
    route([&](const HttpExchange&) { return c.answer; });
    auto got = tokens(get("/v1/auth/refresh"));
    EXPECT_EQ(got ? "ok" : failure_text(got.error()), c.result) << c.answer.status;
  }
  // Every reply above came at the first attempt: no resend.
  EXPECT_EQ(peer_.requests().size(), cases.size());
}

TEST(ReasonPhrase, EveryRegisteredStatusHasItsStandardPhrase) {
  const std::pair<unsigned, std::string_view> cases[] = {
      {100, "Continue"},
      {207, "Multi-Status"},
      {305, "Use Proxy"},
      {407, "Proxy Authentication Required"},
      {414, "URI Too Long"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
      // Unregistered numbers.
      {306, "<unknown status code>"},
      {419, "<unknown status code>"},
      {509, "<unknown status code>"},
      {0, "<unknown status code>"},
      {1000, "<unknown status code>"},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

TEST_F(AccountRequests, RedirectIsNotFollowed) {
  route([](const HttpExchange& e) {
    HttpAnswer a = HttpAnswer::json(e.path() == "/v1/me" ? 302 : 200, "{}");
    a.headers.emplace_back("location", "/elsewhere");
    return a;
  });
  auto reply = send(get("/v1/me"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 302u);
  EXPECT_EQ(peer_.requests().size(), 1u);
}

TEST_F(AccountRequests, IdentityHeadersOnEveryRequest) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, "{}"); });
  ASSERT_TRUE(send(get("/v1/me")));
  const auto seen = peer_.requests().at(0);
  EXPECT_EQ(seen.header("x-velsor-client-version"), "0.1.8");
  EXPECT_EQ(seen.header("x-velsor-client-build"), "2026102801");
  EXPECT_EQ(seen.header("x-velsor-regional-origins"), "cn-v1");
  EXPECT_EQ(seen.header("host"), host(official_china_origin()));
}

TEST_F(AccountRequests, OneImmediateResendAfterATransportFailure) {
  int seen = 0;
  route([&](const HttpExchange&) {
    return ++seen == 1 ? HttpAnswer::dropped() : HttpAnswer::json(204, "");
  });
  HttpRequest r = get("/v1/auth/logout");
  r.method = "POST";
  r.body = R"({"refresh_token":"x"})";
  r.headers.emplace_back("idempotency-key", "k-1");
  auto reply = send(r);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 204u);
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[1].header("idempotency-key"), "k-1");
}

TEST_F(AccountRequests, TwoTransportFailuresMeanUnreachable) {
  route([](const HttpExchange&) { return HttpAnswer::stalled(); });
  HttpRequest r = get("/v1/me");
  r.timeout = 200ms;
  EXPECT_EQ(send(r).error(), zh(texts::NoticeKind::service_unreachable));
  EXPECT_TRUE(peer_.wait_for_requests("/v1/me", 2));
}

// The name lookup is part of the request: its deadline (or the connect bound, where the client
// has one) holds a resolver that does not answer too, and the request fails as timed out
// instead of waiting for the system's own time-outs, or for good. A lookup that answers in time
// or fails goes on as before, the system's own included.
TEST_F(AccountRequests, TheNameLookupIsBoundedByTheRequestsDeadline) {
  // Long enough that a request waiting for the lookup is told apart from one that gave it up.
  constexpr auto kLateAnswer = 10s;
  enum class Lookup { late, answers, fails, system };
  struct Case {
    const char* name;
    Lookup lookup;
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::chrono::milliseconds request_timeout;
    const char* outcome;  // "reply", "timed out" or "failed"
  };
  const std::vector<Case> cases = {
      {"an unanswered lookup, by the deadline", Lookup::late, std::nullopt, 300ms, "timed out"},
      {"an unanswered lookup, by the connect bound", Lookup::late, 300ms, 60s, "timed out"},
      {"a lookup that answers", Lookup::answers, std::nullopt, 60s, "reply"},
      {"a lookup that fails", Lookup::fails, std::nullopt, 60s, "failed"},
      {"the system's lookup of this machine's name", Lookup::system, 300ms, 60s, "reply"},
  };
  route([](const HttpExchange&) { return HttpAnswer::json(204, ""); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientOptions options;
    options.connect_timeout = c.connect_timeout;
    HttpTestSeams seams;
    seams.extra_ca_pem_file = pki_->ca_cert;
    const std::uint16_t port = peer_.port();
    const bool system = c.lookup == Lookup::system;
    seams.resolve = [port, system](std::string_view host, std::uint16_t) {
      return std::optional<std::pair<std::string, std::uint16_t>>(
          {system ? std::string("localhost") : std::string(host), port});
    };
    if (!system) {
      const Lookup lookup = c.lookup;
      seams.name_lookup =
          [lookup, late = kLateAnswer](
              std::string) -> async::Task<Result<std::vector<std::string>, std::string>> {
        if (lookup == Lookup::fails) co_return std::unexpected(std::string("no such name"));
        if (lookup == Lookup::late) co_await async::sleep_for(late);
        co_return std::vector<std::string>{"127.0.0.1"};
      };
    }
    auto made = http_client_for_tests(std::move(options), std::move(seams));
    ASSERT_TRUE(made);
    HttpRequest r = get("/v1/me");
    r.timeout = c.request_timeout;
    const auto began = std::chrono::steady_clock::now();
    auto sent = run((*made)->send(std::move(r)));
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string outcome = sent ? "reply" : sent.error().timeout ? "timed out" : "failed";
    EXPECT_EQ(outcome, c.outcome) << (sent ? "" : sent.error().text);
    if (!sent) {
      EXPECT_TRUE(sent.error().text.starts_with("cannot resolve ")) << sent.error().text;
      EXPECT_FALSE(sent.error().connected);
      EXPECT_LT(took, kLateAnswer) << "the request waited for the lookup";
    }
  }
}

// A name lookup whose thread the system refuses asks nothing of the network, and the request
// says why in the reader's language rather than that the service cannot be reached.
TEST_F(AccountRequests, ALookupWhoseThreadIsRefusedSaysWhy) {
  route([](const HttpExchange&) { return HttpAnswer::json(204, ""); });
  HttpTestSeams seams;
  seams.extra_ca_pem_file = pki_->ca_cert;
  const std::uint16_t port = peer_.port();
  seams.resolve = [port](std::string_view, std::uint16_t) {
    return std::optional<std::pair<std::string, std::uint16_t>>({"localhost", port});
  };
  int asked = 0;
  seams.start_lookup_thread = [&asked](std::move_only_function<void()>) {
    ++asked;
    return Result<void, ThreadRefusal>(
        std::unexpected(ThreadRefusal{EAGAIN, "Resource temporarily unavailable"}));
  };
  auto made = http_client_for_tests({}, std::move(seams));
  ASSERT_TRUE(made);
  auto sent = run(send_account_request(**made, get("/v1/me")));
  ASSERT_FALSE(sent);
  EXPECT_GE(asked, 1);
  EXPECT_TRUE(peer_.requests().empty());
  EXPECT_EQ(texts::render(sent.error().notice(), false),
            "无法启动后台任务：系统允许的线程或进程数已用完，请关闭一些程序后重试");
  EXPECT_EQ(texts::render(sent.error().notice(), true),
            "Could not start a background task: The system's limit on threads and processes has "
            "been reached; close some programs and try again");
}

TEST_F(AccountRequests, StreamedBodyIsRefusedBeforeSending) {
  HttpRequest r = get("/v1/auth/sms/verify");
  r.streamed_body = true;
  EXPECT_EQ(send(r).error(), zh(texts::NoticeKind::request_cannot_resend));
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(AccountRequests, OnlyTheBuiltInRootsAreTrusted) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, "{}"); });
  auto untrusting = client(/*trust_test_ca=*/false);
  auto reply = run(untrusting->send(get("/v1/me")));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(peer_.requests().empty());
}

// Behind an office proxy that lets nothing else out, the account service is reached through the
// proxy's tunnel as the meetings are; TLS still runs to the service itself, whose certificate is
// checked inside the tunnel.
class ProxiedAccountRequests : public AccountRequests {
 protected:
  AccountResult<HttpReply> send_via(const MapEnv& env) {
    auto c = client_via(env);
    return run(send_account_request(*c, get("/v1/me")));
  }
  std::shared_ptr<HttpClient> client_via(const MapEnv& env) {
    HttpClientOptions options;
    options.default_headers = bootstrap_headers();
    HttpTestSeams seams;
    seams.extra_ca_pem_file = pki_->ca_cert;
    const std::uint16_t port = peer_.port();
    seams.resolve = [port](std::string_view, std::uint16_t) {
      return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", port});
    };
    seams.proxy_env = &env;
    return *http_client_for_tests(std::move(options), std::move(seams));
  }
  std::string proxy_url(std::string_view user_info = "") const {
    return "http://" + std::string(user_info) + "127.0.0.1:" + std::to_string(proxy_.port());
  }

  // The proxy joins every tunnel to the service's peer, whatever host was asked for.
  peers::ScriptedProxy proxy_{[this] {
    peers::ProxyScript script;
    script.divert_port = peer_.port();
    return script;
  }()};
};

TEST_F(ProxiedAccountRequests, TheServiceIsReachedThroughTheProxysTunnel) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, "{}"); });
  const MapEnv env{{"HTTPS_PROXY", proxy_url("ann:p%40ss@")}};
  auto reply = send_via(env);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200u);
  const auto asked = proxy_.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(
      asked[0].starts_with("CONNECT " + host(official_china_origin()) + ":443 HTTP/1.1\r\n"))
      << asked[0];
  // "ann:p@ss", percent-decoded, in Basic.
  EXPECT_NE(asked[0].find("Proxy-Authorization: Basic YW5uOnBAc3M=\r\n"), std::string::npos)
      << asked[0];
  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_EQ(peer_.requests()[0].header("host"), host(official_china_origin()));
}

TEST_F(ProxiedAccountRequests, WhatTheSettingsSayDecidesTheRoute) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, "{}"); });
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string reply;  // the proxy's answer to CONNECT; empty: the default 200
    bool reaches_service;
    // CONNECT requests the proxy sees: two attempts when the tunnel fails, one when the proxy
    // refuses the person, whose credential a second attempt would only offer again.
    std::size_t connects;
    // What the proxy answered as a Chinese and an English window show it; empty:
    // service_unreachable.
    std::string refusal;
    std::string refusal_english = "";
  };
  const std::string cn = host(official_china_origin());
  const std::vector<Case> cases = {
      {"no proxy set", {}, "", true, 0, ""},
      {"lower-case variable", {{"https_proxy", proxy_url()}}, "", true, 1, ""},
      {"NO_PROXY names the service",
       {{"HTTPS_PROXY", proxy_url()}, {"NO_PROXY", cn}},
       "",
       true,
       0,
       ""},
      {"credential refused",
       {{"HTTPS_PROXY", proxy_url()}},
       "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
       false,
       1,
       "代理服务器要求登录（407），请在代理地址中填写正确的用户名和密码",
       "The HTTP proxy asks for a sign-in (407); put the right user name and password in the proxy "
       "address"},
      {"target forbidden",
       {{"HTTPS_PROXY", proxy_url()}},
       "HTTP/1.1 403 Forbidden\r\n\r\n",
       false,
       1,
       "代理服务器的规则不允许 Velsor 连接此服务（403），请联系负责网络的同事",
       "The HTTP proxy's rules do not let Velsor through to this service (403); ask whoever runs "
       "the network"},
      {"the proxy cannot reach the service",
       {{"HTTPS_PROXY", proxy_url()}},
       "HTTP/1.1 502 Bad Gateway\r\n\r\n",
       false,
       2,
       "代理服务器拒绝了连接（状态 502），请稍后重试或检查代理地址",
       "The HTTP proxy refused the connection (status 502); try again later, or check the proxy "
       "address"},
      {"a proxy that is no HTTP proxy",
       {{"HTTPS_PROXY", proxy_url()}},
       "SSH-2.0-OpenSSH_9.6\r\n\r\n",
       false,
       2,
       "代理服务器的回应无法识别，请检查代理地址是否指向 HTTP 代理",
       "The proxy's answer could not be read; check that the proxy address names an HTTP proxy"},
      {"a socks proxy", {{"HTTPS_PROXY", "socks5://127.0.0.1:1"}}, "", false, 0, ""},
      {"an unreadable proxy", {{"HTTPS_PROXY", "http://127.0.0.1:99999"}}, "", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::ProxyScript script;
    script.divert_port = peer_.port();
    if (!c.reply.empty()) script.reply = c.reply;
    proxy_.rescript(script);
    const std::size_t connects_before = proxy_.requests().size();
    const std::size_t served_before = peer_.requests().size();
    MapEnv env;
    for (const auto& [name, value] : c.vars) env.set(name, value);
    auto reply = send_via(env);
    EXPECT_EQ(reply.has_value(), c.reaches_service);
    if (!reply) {
      if (c.refusal.empty()) {
        EXPECT_EQ(reply.error(), AccountError(texts::NoticeKind::service_unreachable));
      } else {
        EXPECT_EQ(texts::render(reply.error().notice(), false), c.refusal);
        EXPECT_EQ(texts::render(reply.error().notice(), true), c.refusal_english);
      }
    }
    EXPECT_EQ(proxy_.requests().size() - connects_before, c.connects);
    EXPECT_EQ(peer_.requests().size() - served_before, c.reaches_service ? 1u : 0u);
  }
}

// A voice's creation that the office proxy turns down says what the proxy wants, and that nothing
// reached the voice service, rather than asking the person to check their connection.
TEST_F(ProxiedAccountRequests, AVoiceCreationTheProxyRefusesSaysWhatItWants) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, "{}"); });
  peers::ProxyScript script;
  script.divert_port = peer_.port();
  script.reply = "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n";
  proxy_.rescript(script);
  const MapEnv env{{"HTTPS_PROXY", proxy_url()}};
  auto c = client_via(env);
  auto request =
      json_post(*url::parse(std::string(official_china_origin())), "/api/v1/voice/clone", "{}");
  ASSERT_TRUE(request);
  auto created = run(exchange_enrollment_request(*c, std::move(*request), "key", true));
  ASSERT_FALSE(created);
  EXPECT_FALSE(created.error().result_unknown);
  EXPECT_EQ(texts::render(created.error().notice(), false),
            "代理服务器要求登录（407），请在代理地址中填写正确的用户名和密码");
  EXPECT_EQ(texts::render(created.error().notice(), true),
            "The HTTP proxy asks for a sign-in (407); put the right user name and password in the "
            "proxy address");
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(AccountRequests, IdentityConflictOnPhoneBindingHasItsOwnNoticeAndKeepsTheWords) {
  const api::ServerError conflict{"IDENTITY_CONFLICT", "taken"};
  const AccountError binding = server_refusal("/v1/auth/bind/sms/verify", conflict);
  EXPECT_EQ(binding.notice(), texts::Notice(texts::NoticeKind::phone_taken));
  EXPECT_EQ(binding.code(), "IDENTITY_CONFLICT");
  EXPECT_EQ(binding.words(), "taken");
  const AccountError sign_in = server_refusal("/v1/auth/sms/verify", conflict);
  EXPECT_EQ(sign_in.notice(), texts::reason_notice("taken"));
  EXPECT_EQ(sign_in.code(), "IDENTITY_CONFLICT");
}

}  // namespace
}  // namespace velsor::account
