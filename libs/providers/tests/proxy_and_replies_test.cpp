#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "engine_error_print.hpp"

#include "velsor/providers/managed_replies.hpp"
#include "velsor/providers/proxy.hpp"
#include "velsor/providers/websocket.hpp"
#include "velsor/test/readable_text.hpp"

namespace velsor::providers {
namespace {

using namespace ws_proxy;

TEST(ProxyExchange, ConnectRequestBytes) {
  EXPECT_EQ(*connect_request("H:443", std::nullopt),
            "CONNECT H:443 HTTP/1.1\r\nHost: H:443\r\n\r\n");
  EXPECT_EQ(
      *connect_request("[::1]:8443", std::string("Basic dTpw")),
      "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
  EXPECT_TRUE(connect_request("H:443", std::string("Basic\ta")));
  for (const char* bad : {"Basic a\r\nX: y", "Basic \x7f", "Basic \xc3\xa9"}) {
    EXPECT_EQ(connect_request("H:443", std::string(bad)).error(),
              EngineError::network("invalid HTTP proxy authorization"));
  }
}

// A proxy that turns the person down (407 for the credential, 403 for its rules) says so in the
// reason, so that a lost meeting does not ask it again and again with the same credential; any
// other refusal is an ordinary failure on the way. Each is told in the window's language by what
// the proxy answered, the exchange's words kept for the log.
TEST(ProxyExchange, StatusLines) {
  struct Case {
    const char* reply;
    int status;  // -1: accepted
    const char* chinese = "";
    const char* english = "";
    FailureReason reason = FailureReason::unclassified;
  };
  const char* const sign_in[] = {
      "代理服务器要求登录（407），请在代理地址中填写正确的用户名和密码",
      "The HTTP proxy asks for a sign-in (407); put the right user name and password in the proxy "
      "address"};
  const char* const forbids[] = {
      "代理服务器的规则不允许 Velsor 连接此服务（403），请联系负责网络的同事",
      "The HTTP proxy's rules do not let Velsor through to this service (403); ask whoever runs "
      "the network"};
  const char* const unreadable[] = {
      "代理服务器的回应无法识别，请检查代理地址是否指向 HTTP 代理",
      "The proxy's answer could not be read; check that the proxy address names an HTTP proxy"};
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", -1},
      {"HTTP/1.0 204 No Content\r\n\r\n", -1},
      {"HTTP/1.1 200\r\n\r\n", -1},
      {"HTTP/1.1 +200 OK\r\n\r\n", -1},
      {"HTTP/1.1 299 Whatever\r\n\r\n", -1},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
       407,
       sign_in[0],
       sign_in[1],
       FailureReason::proxy_refused},
      {"HTTP/1.0 403 Forbidden\r\n\r\n", 403, forbids[0], forbids[1], FailureReason::proxy_refused},
      {"HTTP/1.1 502 Bad Gateway\r\n\r\n",
       502,
       "代理服务器拒绝了连接（状态 502），请稍后重试或检查代理地址",
       "The HTTP proxy refused the connection (status 502); try again later, or check the proxy "
       "address"},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n",
       503,
       "代理服务器拒绝了连接（状态 503），请稍后重试或检查代理地址",
       "The HTTP proxy refused the connection (status 503); try again later, or check the proxy "
       "address"},
      {"HTTP/1.1 300 Multiple\r\n\r\n",
       300,
       "代理服务器拒绝了连接（状态 300），请稍后重试或检查代理地址",
       "The HTTP proxy refused the connection (status 300); try again later, or check the proxy "
       "address"},
      {"HTTP/1.1 199 Early\r\n\r\n",
       199,
       "代理服务器拒绝了连接（状态 199），请稍后重试或检查代理地址",
       "The HTTP proxy refused the connection (status 199); try again later, or check the proxy "
       "address"},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n",
       401,
       "代理服务器拒绝了连接（状态 401），请稍后重试或检查代理地址",
       "The HTTP proxy refused the connection (status 401); try again later, or check the proxy "
       "address"},
      // Another version's status is not read as an HTTP/1 proxy's.
      {"HTTP/2.0 200 OK\r\n\r\n", 200, unreadable[0], unreadable[1]},
      {"http/1.1 200 OK\r\n\r\n", 200, unreadable[0], unreadable[1]},
      {"SSH-2.0-OpenSSH_9.6\r\n\r\n", 0, unreadable[0], unreadable[1]},
      {"HTTP/1.1\r\n\r\n", 0, unreadable[0], unreadable[1]},
      {"HTTP/1.1 abc OK\r\n\r\n", 0, unreadable[0], unreadable[1]},
      {"HTTP/1.1 70000 OK\r\n\r\n", 0, unreadable[0], unreadable[1]},
      {"HTTP/1.1  200 OK\r\n\r\n", 0, unreadable[0], unreadable[1]},
  };
  for (const auto& c : cases) {
    auto r = check_reply(c.reply);
    if (c.status < 0) {
      EXPECT_TRUE(r) << c.reply;
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error().text(), fmt::format("HTTP proxy refused CONNECT (status {})", c.status))
          << c.reply;
      EXPECT_TRUE(r.error().is_network()) << c.reply;
      EXPECT_EQ(r.error().reason(), c.reason) << c.reply;
      EXPECT_EQ(texts::render(r.error().notice(), false), c.chinese) << c.reply;
      EXPECT_EQ(texts::render(r.error().notice(), true), c.english) << c.reply;
    }
  }
  EXPECT_TRUE(reply_complete("HTTP/1.1 200 OK\r\n\r\n"));
  EXPECT_FALSE(reply_complete("HTTP/1.1 200 OK\r\n\n"));
}

TEST(ProxySettings, EnvironmentLookup) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    const char* scheme;
    const char* host;
    std::optional<std::string> proxy_host;  // nullopt: no proxy
  };
  const Case cases[] = {
      {{{"HTTPS_PROXY", "http://p1:3128"}}, "https", "api.example.com", "p1"},
      {{{"HTTPS_PROXY", "http://p1:3128"}}, "http", "api.example.com", std::nullopt},
      {{{"https_proxy", "http://p2:3128"}}, "https", "api.example.com", "p2"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://p2"}}, "https", "h", "p2"},
      {{{"HTTP_PROXY", "http://p3"}}, "http", "h", "p3"},
      {{{"ALL_PROXY", "http://p4"}}, "https", "h", "p4"},
      {{{"all_proxy", "http://p4"}, {"HTTPS_PROXY", "http://p5"}}, "https", "h", "p5"},
      {{{"ALL_PROXY", "http://p4"}, {"REQUEST_METHOD", "GET"}}, "https", "h", std::nullopt},
      {{{"ALL_PROXY", "http://p4"}, {"REQUEST_METHOD", ""}}, "https", "h", "p4"},
      {{{"ALL_PROXY", "http://p4"}, {"NO_PROXY", "*"}}, "https", "h", std::nullopt},
      {{{"ALL_PROXY", "http://p4"}, {"NO_PROXY", "example.com"}},
       "https",
       "api.example.com",
       std::nullopt},
      {{{"ALL_PROXY", "http://p4"}, {"no_proxy", ".example.com"}},
       "https",
       "example.com",
       std::nullopt},
      {{{"ALL_PROXY", "http://p4"}, {"NO_PROXY", "example.com"}}, "https", "notexample.com", "p4"},
      {{{"ALL_PROXY", "http://p4"}, {"NO_PROXY", "10.0.0.0/8, 192.168.1.1"}},
       "https",
       "10.2.3.4",
       std::nullopt},
      {{{"ALL_PROXY", "http://p4"}, {"NO_PROXY", "10.0.0.0/8"}}, "https", "11.2.3.4", "p4"},
      {{{"ALL_PROXY", "http://p4"}, {"NO_PROXY", "::1, fd00::/8"}},
       "https",
       "[fd00::5]",
       std::nullopt},
      {{{"ALL_PROXY", "http://p4"}, {"NO_PROXY", "API.EXAMPLE.COM"}},
       "https",
       "api.example.com",
       std::nullopt},
  };
  for (const auto& c : cases) {
    MapEnv env;
    for (const auto& [k, v] : c.vars) env.set(k, v);
    auto lookup = system_proxy_for(env, c.scheme, c.host);
    ASSERT_TRUE(lookup) << c.host << ": " << lookup.error().to_string();
    const auto& answer = *lookup;
    ASSERT_EQ(answer.has_value(), c.proxy_host.has_value()) << c.host;
    if (answer) {
      EXPECT_EQ(answer->host, *c.proxy_host);
    }
  }
}

// Each NO_PROXY form against a few hosts: true when the host goes direct.
TEST(ProxySettings, NoProxyEntries) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"*", "api.example.com", true},
      {"*", "10.1.2.3", true},
      {"*", "[fd00::5]", true},
      {"other.org, *", "h", true},
      {".example.com", "api.example.com", true},
      {".example.com", "a.b.example.com", true},
      {".example.com", "example.com", true},
      {".example.com", "badexample.com", false},
      {"*.example.com", "api.example.com", true},
      {"*.example.com", "a.b.example.com", true},
      {"*.example.com", "example.com", true},
      {"*.example.com", "badexample.com", false},
      {"*.example.com", "example.com.evil.org", false},
      {"example.com", "api.example.com", true},
      {"*example.com", "api.example.com", false},  // only "*." is a wildcard prefix
      {"*.", "api.example.com", false},
      {".", "api.example.com", false},
  };
  for (const auto& c : cases) {
    MapEnv env;
    env.set("ALL_PROXY", "http://p4");
    env.set("NO_PROXY", c.no_proxy);
    const auto lookup = system_proxy_for(env, "https", c.host);
    ASSERT_TRUE(lookup) << c.no_proxy;
    EXPECT_EQ(!lookup->has_value(), c.direct) << c.no_proxy << " / " << c.host;
  }
}

// A proxy setting that is not a usable URL fails the lookup, naming the variable it was read
// from and never its value.
TEST(ProxySettings, UnreadableSettingsAreErrors) {
  struct Case {
    const char* variable;
    const char* value;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", "http://127.0.0.1:99999"},
      {"https_proxy", "http://127.0.0.1:83979"},
      {"HTTPS_PROXY", "http://user:s3cret@127.0.0.1:0"},
      {"ALL_PROXY", "http://p:+80"},
      {"all_proxy", "http://p:8o"},
      {"HTTPS_PROXY", "http://exa mple:80"},
      {"HTTPS_PROXY", "http://user:s3cret%zz@p:80"},
  };
  for (const auto& c : cases) {
    MapEnv env;
    env.set(c.variable, c.value);
    const auto lookup = system_proxy_for(env, "https", "api.example.com");
    ASSERT_FALSE(lookup) << c.value;
    EXPECT_EQ(lookup.error(),
              EngineError::network(fmt::format("invalid proxy URL in {}", c.variable)));
    EXPECT_EQ(lookup.error().text().find("s3cret"), std::string::npos);
    // A host that NO_PROXY sends direct never reads the setting.
    env.set("NO_PROXY", "example.com");
    EXPECT_EQ(system_proxy_for(env, "https", "api.example.com"), std::nullopt) << c.value;
  }
  MapEnv env;
  env.set("HTTP_PROXY", "http://p:65535");
  EXPECT_EQ((*system_proxy_for(env, "http", "h"))->port, 65535);
  env.set("HTTP_PROXY", "http://p:");  // an empty port is no port
  EXPECT_EQ((*system_proxy_for(env, "http", "h"))->port, std::nullopt);
}

TEST(ProxySettings, ProxyUrlForms) {
  MapEnv env;
  env.set("HTTPS_PROXY", "http://al%20ice:s%3Acret@[fd00::1]:8080");
  auto a = *system_proxy_for(env, "https", "h");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "http");
  EXPECT_EQ(a->host, "fd00::1");
  EXPECT_EQ(a->port, 8080);
  EXPECT_EQ(a->authorization, "Basic YWwgaWNlOnM6Y3JldA==");  // "al ice:s:cret"

  env.set("HTTPS_PROXY", "proxy.local");
  a = *system_proxy_for(env, "https", "h");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "http");
  EXPECT_FALSE(a->port);
  EXPECT_FALSE(a->authorization);

  env.set("HTTPS_PROXY", "SOCKS5://p:1080");
  EXPECT_EQ((*system_proxy_for(env, "https", "h"))->scheme, "socks5");
}

TEST(ProxySettings, LocalHosts) {
  for (auto h : {"localhost", "LocalHost", "127.0.0.1", "127.5.6.7", "::1"}) {
    EXPECT_TRUE(is_local_host(h)) << h;
  }
  for (auto h :
       {"api.localhost", "::ffff:127.0.0.1", "128.0.0.1", "0:0:0:0:0:0:0:2", "example.com", ""}) {
    EXPECT_FALSE(is_local_host(h)) << h;
  }
}

TEST(WebSocketTargets, FromUri) {
  struct Case {
    const char* url;
    const char* authority;
    const char* uri;
  };
  const Case cases[] = {
      {"ws://H/x", "H:80", "http://H:80/"},
      {"wss://H/x?y=1", "H:443", "https://H:443/"},
      {"wss://H:8443", "H:8443", "https://H:8443/"},
      {"wss://H:65535", "H:65535", "https://H:65535/"},
      {"wss://[::1]:9/", "[::1]:9", "https://[::1]:9/"},
  };
  for (const auto& c : cases) {
    auto t = WebSocketTarget::from_uri(c.url);
    ASSERT_TRUE(t) << c.url;
    EXPECT_EQ(t->authority, c.authority);
    EXPECT_EQ(t->uri, c.uri);
  }
  // Each is read by a person as an address that cannot be used; the log keeps which part failed.
  const auto unusable = [](std::string words) {
    return EngineError::protocol(std::move(words))
        .with_notice(texts::Notice(texts::NoticeKind::translation_address_unusable));
  };
  EXPECT_EQ(WebSocketTarget::from_uri("http://H/").error(),
            unusable("unsupported WebSocket scheme"));
  EXPECT_EQ(WebSocketTarget::from_uri("ws:x").error(), unusable("missing WebSocket host"));
  for (const char* bad : {"wss://H:65536/", "wss://H:83979/", "ws://H:0/", "ws://H:+80/"}) {
    EXPECT_EQ(WebSocketTarget::from_uri(bad).error(), unusable("invalid WebSocket host")) << bad;
  }
}

// The service's codes and the exact user texts they must give; every other code falls back.
using TextRow = std::pair<const char*, const char*>;

constexpr TextRow kRejectionRows[] = {
    {"UNAUTHORIZED", "登录已失效，请重新登录"},
    {"SESSION_REVOKED", "登录已失效，请重新登录"},
    {"NODE_CAPACITY", "所选翻译节点暂不可用，请稍后重试或选择其他节点"},
    {"NODE_DRAINING", "所选翻译节点暂不可用，请稍后重试或选择其他节点"},
    {"NODE_NOT_READY", "所选翻译节点暂不可用，请稍后重试或选择其他节点"},
    {"NODE_NOT_ENABLED", "此账号尚未开放上海节点，请选择自动或新加坡"},
    {"INSUFFICIENT_BALANCE", "余额不足，请充值后重试"},
    {"SESSION_RUN_CONFLICT", "上一场翻译仍在结算，请稍后重新开始"},
    {"SESSION_NODE_CONFLICT", "上一场翻译仍在结算，请稍后重新开始"},
    {"MOBILE_NOT_ENABLED", "此账号暂未开放面对面翻译"},
    {"MOBILE_PRICE_CHANGED", "手机翻译报价已变更，请重新选择模型"},
    {"MOBILE_PRICE_NOT_CONFIGURED", "手机翻译报价已变更，请重新选择模型"},
    {"MOBILE_UPDATE_REQUIRED", "请更新手机应用后重试"},
};

constexpr TextRow kCloseRows[] = {
    {"UNAUTHORIZED", "登录或使用授权已失效，请重新登录后重试"},
    {"SESSION_REVOKED", "登录或使用授权已失效，请重新登录后重试"},
    {"NODE_OWNER_FENCED", "翻译节点已停止服务，请重新开始翻译"},
    {"NODE_LEASE_EXPIRED", "翻译节点已停止服务，请重新开始翻译"},
    {"USAGE_OWNER_MISMATCH", "翻译节点已停止服务，请重新开始翻译"},
    {"INSUFFICIENT_BALANCE", "余额不足，翻译已停止，请充值后重试"},
    {"USAGE_JOURNAL_FAILED", "计费服务异常，翻译已停止，请稍后重试"},
    {"RECONCILIATION_FAILED", "计费服务异常，翻译已停止，请稍后重试"},
    {"BILLING_UNAVAILABLE", "计费服务暂不可用，翻译连接已中断，请稍后重试"},
    {"DATABASE_TRANSIENT", "计费服务暂不可用，翻译连接已中断，请稍后重试"},
};

// Codes that look like table codes but are not in `rows`: the other table's codes, and each
// row's code in lower case (the match is exact).
std::vector<std::string> codes_outside(std::span<const TextRow> rows,
                                       std::span<const TextRow> other) {
  auto listed = [&](std::string_view code) {
    return std::ranges::any_of(rows, [&](const TextRow& r) { return code == r.first; });
  };
  std::vector<std::string> out;
  for (const auto& [code, text] : other) {
    if (!listed(code)) out.emplace_back(code);
  }
  for (const auto& [code, text] : rows) {
    std::string lower(code);
    std::ranges::transform(lower, lower.begin(), [](char ch) {
      return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    });
    out.push_back(std::move(lower));
  }
  return out;
}

// A failure made from a node's reply: a Chinese interface reads its notice as `text`, and its
// words are the notice as the log reads it, in English.
void expect_noticed(const EngineError& error, EngineError::Kind kind, std::string_view text) {
  EXPECT_EQ(error.kind(), kind);
  ASSERT_FALSE(error.notice().empty());
  EXPECT_EQ(texts::render(error.notice(), false), text);
  EXPECT_EQ(error.text(), texts::render(error.notice(), true));
  EXPECT_FALSE(test::has_chinese(error.text()));
}

TEST(ManagedReplies, RejectionTable) {
  for (const auto& [code, text] : kRejectionRows) {
    SCOPED_TRACE(code);
    UpgradeFailure f{403, fmt::format(R"({{"code":"{}"}})", code), "declined"};
    expect_noticed(
        rejection_message_for_code(true, f, std::nullopt), EngineError::Kind::Protocol, text);
  }
  for (const auto& code : codes_outside(kRejectionRows, kCloseRows)) {
    SCOPED_TRACE(code);
    UpgradeFailure f{403, fmt::format(R"({{"code":"{}"}})", code), "declined"};
    expect_noticed(rejection_message_for_code(true, f, std::nullopt),
                   EngineError::Kind::Network,
                   "翻译节点拒绝连接（HTTP 403）");
  }
  EXPECT_EQ(
      rejection_message_for_code(true, UpgradeFailure{std::nullopt, "", "tls error"}, std::nullopt),
      EngineError::network("tls error"));
  expect_noticed(
      rejection_message_for_code(true, UpgradeFailure{400, "not json", "x"}, std::nullopt),
      EngineError::Kind::Network,
      "翻译节点拒绝连接（HTTP 400）");
  std::string at_bound = R"({"code":"UNAUTHORIZED","p":")";
  at_bound += std::string(8192 - at_bound.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_bound.size(), 8192u);
  expect_noticed(rejection_message_for_code(true, UpgradeFailure{401, at_bound, "x"}, std::nullopt),
                 EngineError::Kind::Protocol,
                 "登录已失效，请重新登录");
}

// A provider that refuses a personal key refuses the upgrade: the person is told to look at the
// key of the service that refused it, named in the window's language, the log keeps the
// client's words, and what is no refusal of the key stays a network failure.
TEST(ManagedReplies, PersonalKeyRefusedByTheProvider) {
  using provider_wire::ProviderKind;
  struct Case {
    std::optional<std::uint16_t> status;
    std::optional<ProviderKind> service;
    std::string chinese;  // empty: no notice of its own
    std::string english;
  };
  for (const Case& c : {
           Case{401,
                ProviderKind::DoubaoAst,
                "豆包同声传译 拒绝了这个 API 密钥（HTTP 401），请在设置中确认密钥属于 豆包同声传译 "
                "并已完整粘贴",
                "Doubao Interpreter refused the API key (HTTP 401); in Settings, check that the "
                "key belongs to Doubao Interpreter and was pasted whole"},
           Case{403,
                ProviderKind::QwenLiveTranslate,
                "千问 Live 拒绝了这个 API 密钥（HTTP 403），请在设置中确认密钥属于 千问 Live "
                "并已完整粘贴",
                "Qwen Live refused the API key (HTTP 403); in Settings, check that the key "
                "belongs to Qwen Live and was pasted whole"},
           Case{401,
                ProviderKind::GeminiLiveTranslate,
                "Gemini Live 拒绝了这个 API 密钥（HTTP 401），请在设置中确认密钥属于 Gemini Live "
                "并已完整粘贴",
                "Gemini Live refused the API key (HTTP 401); in Settings, check that the key "
                "belongs to Gemini Live and was pasted whole"},
           Case{401, std::nullopt, "", ""},
           Case{429, ProviderKind::DoubaoAst, "", ""},
           Case{500, ProviderKind::DoubaoAst, "", ""},
           Case{std::nullopt, ProviderKind::DoubaoAst, "", ""},
       }) {
    SCOPED_TRACE(c.status.value_or(0));
    const EngineError error = rejection_message_for_code(
        false,
        UpgradeFailure{
            c.status, R"({"code":"UNAUTHORIZED"})", "The WebSocket handshake was declined"},
        c.service);
    EXPECT_EQ(error.kind(), EngineError::Kind::Network);
    EXPECT_EQ(error.text(), "The WebSocket handshake was declined");
    EXPECT_EQ(texts::render(error.notice(), false), c.chinese);
    EXPECT_EQ(texts::render(error.notice(), true), c.english);
  }
}

TEST(ManagedReplies, CloseTable) {
  // The failure's words are what the log reads: the notice in English.
  EXPECT_EQ(close_frame_message(CloseFrame{4001, "x"}),
            texts::render(close_frame_notice(CloseFrame{4001, "x"}), true));
  for (const auto& [reason, text] : kCloseRows) {
    EXPECT_EQ(texts::render(close_frame_notice(CloseFrame{4001, reason}), false), text) << reason;
    EXPECT_FALSE(
        test::has_chinese(texts::render(close_frame_notice(CloseFrame{4001, reason}), true)));
  }
  for (const auto& reason : codes_outside(kCloseRows, kRejectionRows)) {
    EXPECT_EQ(texts::render(close_frame_notice(CloseFrame{4001, reason}), false),
              "翻译服务连接已关闭（代码 4001）")
        << reason;
  }
  EXPECT_EQ(texts::render(close_frame_notice(std::nullopt), false), "翻译服务连接已中断");
  EXPECT_EQ(texts::render(close_frame_notice(std::nullopt), true),
            "The connection to the translation service was interrupted");
  EXPECT_EQ(texts::render(close_frame_notice(CloseFrame{1008, "unauthorized"}), false),
            "翻译服务连接已关闭（代码 1008）");
  EXPECT_EQ(texts::render(close_frame_notice(CloseFrame{1000, ""}), false),
            "翻译服务连接已关闭（代码 1000）");
  EXPECT_EQ(texts::render(close_frame_notice(CloseFrame{1000, ""}), true),
            "The translation service closed the connection (code 1000)");
}

// A closing frame is a lost connection when there is none, or when its code says the service
// failed or went away and its reason is none of the service's own codes.
TEST(ManagedReplies, WhichClosesAreALostConnection) {
  struct Case {
    std::optional<CloseFrame> frame;
    bool lost;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {CloseFrame{1011, "internal error"}, true},
      {CloseFrame{1001, ""}, true},
      {CloseFrame{1006, ""}, true},
      {CloseFrame{1012, "restart"}, true},
      {CloseFrame{1013, ""}, true},
      {CloseFrame{1014, ""}, true},
      {CloseFrame{1011, "INSUFFICIENT_BALANCE"}, false},
      {CloseFrame{1000, ""}, false},
      {CloseFrame{1008, "unauthorized"}, false},
      {CloseFrame{4001, "whatever"}, false},
  };
  for (const auto& c : cases) {
    const std::string name =
        c.frame ? fmt::format("{} {}", c.frame->code, c.frame->reason) : "none";
    EXPECT_EQ(close_frame_reason(c.frame) == FailureReason::connection_lost, c.lost) << name;
  }
}

TEST(ManagedReplies, HeaderFacts) {
  const std::string hyphenated = "grp_0F8FAD5B-d9cb-469f-a165-70867728950e";
  struct Case {
    HeaderList headers;
    NodeFacts facts;
  };
  const Case cases[] = {
      {{{"X-Velsor-Billing-Group-Id", hyphenated}}, {hyphenated, false, false}},
      {{{"x-velsor-billing-group-id", "grp_0f8fad5bd9cb469fa16570867728950e"}}, {}},
      {{{"x-velsor-billing-group-id", "grp_0f8fad5b-d9cb-469f-a165-70867728950g"}}, {}},
      {{{"x-velsor-continuous-control", "1"}, {"x-velsor-continuous-control", "0"}},
       {std::nullopt, true, false}},
      {{{"x-velsor-continuous-control", "0"}, {"x-velsor-continuous-control", "1"}}, {}},
      {{{"x-velsor-continuous-control", "true"}, {"x-velsor-meeting-recovery", "1 "}}, {}},
      {{{"x-velsor-meeting-recovery", "1"}}, {std::nullopt, false, true}},
  };
  for (const auto& c : cases) {
    const NodeFacts f = read_node_facts(c.headers);
    EXPECT_EQ(f.billing_group_id, c.facts.billing_group_id);
    EXPECT_EQ(f.continuous_control, c.facts.continuous_control);
    EXPECT_EQ(f.meeting_recovery, c.facts.meeting_recovery);
  }

  struct UsageCase {
    std::string value;
    bool managed;
    bool observed;
  };
  const UsageCase usage[] = {
      {"abc_DEF-123", true, true},
      {std::string(128, 'a'), true, true},
      {std::string(129, 'a'), true, false},
      {"a.b", true, false},
      {"", true, false},
      {"abc", false, false},
  };
  for (const auto& u : usage) {
    int calls = 0;
    report_usage_session(u.managed, {{"X-Velsor-Usage-Session-Id", u.value}}, [&] { ++calls; });
    EXPECT_EQ(calls, u.observed ? 1 : 0) << u.value;
  }
  report_usage_session(true, {{"x-velsor-usage-session-id", "ok"}}, nullptr);  // no observer
}

}  // namespace
}  // namespace velsor::providers
