// URL parts, origins, WebSocket schemes, joins, form encoding and the bare-origin check.
#include <gtest/gtest.h>

#include "velsor/core/url.hpp"

namespace {

using namespace velsor;

// A port is dropped only when it is the default of its own scheme: 443 goes from https, but 80
// stays on https. Scheme and host are lowered in case, and the brackets of an IPv6 host are kept.
TEST(Url, OriginDropsDefaultPortsAndNormalises) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://Example.COM", "https://example.com"},
      {"https://example.com:443/a?b#c", "https://example.com"},
      {"HTTP://example.com:80/", "http://example.com"},
      {"http://example.com:8080", "http://example.com:8080"},
      {"https://example.com:80", "https://example.com:80"},
      {"wss://h:443/x", "wss://h"},
      {"http://127.0.0.1:9000/p", "http://127.0.0.1:9000"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
  };
  for (const auto& [in, origin] : cases) {
    auto u = url::parse(in);
    ASSERT_TRUE(u) << in << ": " << u.error();
    EXPECT_EQ(u->origin(), origin) << in;
  }
  EXPECT_EQ(url::parse("https://example.com")->path, "/");
  EXPECT_EQ(url::parse("https://example.com:443")->effective_port(), 443);
  EXPECT_EQ(url::parse("https://example.com")->serialize(), "https://example.com/");
  for (std::string_view bad : {"",
                               "example.com",
                               "/path",
                               "https://",
                               "mailto:a@b",
                               "https://h:99999/",
                               "https://h:+1/"}) {
    EXPECT_FALSE(url::parse(bad)) << bad;
  }
}

// The scheme is mapped from https to wss and from http to ws, and default ports still vanish, so
// http on port 80 gives a bare ws origin. A scheme with no such mapping is an error.
TEST(Url, WebSocketOrigin) {
  EXPECT_EQ(url::websocket_origin("https://api.example.com/").value(), "wss://api.example.com");
  EXPECT_EQ(url::websocket_origin("https://api.example.com:443").value(), "wss://api.example.com");
  EXPECT_EQ(url::websocket_origin("http://127.0.0.1:8080").value(), "ws://127.0.0.1:8080");
  EXPECT_EQ(url::websocket_origin("http://localhost:80").value(), "ws://localhost");
  EXPECT_FALSE(url::websocket_origin("ftp://example.com"));
}

// The slash may come from the path, the base or both; the result has one in each case.
TEST(Url, JoinUsesExactlyOneSlash) {
  EXPECT_EQ(url::join("https://h", "/v1/proxy/qwen/realtime"), "https://h/v1/proxy/qwen/realtime");
  EXPECT_EQ(url::join("https://h/", "v1/x"), "https://h/v1/x");
  EXPECT_EQ(url::join("https://h/", "/v1/x"), "https://h/v1/x");
}

// A space becomes "+", and é becomes its two UTF-8 bytes, %C3%A9. Of the marks at the end only "~"
// is escaped.
TEST(Url, FormEncoding) {
  EXPECT_EQ(url::form_encode({{"lang", "en"}, {"q", "a b&c=d/é*-._~"}}),
            "lang=en&q=a+b%26c%3Dd%2F%C3%A9*-._%7E");
  EXPECT_EQ(url::form_encode({}), "");
}

// An empty query, fragment or user part still counts as present, so a lone "?", "#" or "@" is
// enough to fail. A default port and a single "/" are allowed.
TEST(Url, BareOrigin) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://api.example.com", true},
      {"https://api.example.com/", true},
      {"https://api.example.com:443/", true},
      {"https://user@api.example.com/", false},
      {"https://@api.example.com/", false},
      {"https://u:p@api.example.com/", false},
      {"https://api.example.com/?", false},
      {"https://api.example.com/?a=1", false},
      {"https://api.example.com/#", false},
      {"https://api.example.com/v1", false},
      {"https://api.example.com//", false},
  };
  for (const auto& [in, bare] : cases) {
    auto u = url::parse(in);
    // Every input must parse, so that a false answer comes from is_bare_origin and not from the
    // parser.
    ASSERT_TRUE(u) << in;
    EXPECT_EQ(url::is_bare_origin(*u), bare) << in;
  }
}

}  // namespace
