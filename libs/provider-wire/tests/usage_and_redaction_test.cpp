/*
 * Checks two ways of hiding secrets and the arithmetic of token counts. redact_credentials finds a
 * secret by the label in front of it, while mask_secret is given the secret and looks for it, also
 * when spelled with JSON escapes. The token tests use make to set chosen counters only, so that an
 * absent counter can be told from a zero one.
 */
#include <gtest/gtest.h>

#include "velsor/provider-wire/redact.hpp"
#include "velsor/provider-wire/token_usage.hpp"

namespace velsor::provider_wire {
namespace {

TEST(Redaction, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Labels match in either letter case and inside longer words, as monkey=banana shows. The comma
  // in "k1," is taken as part of the value, while a space, an ampersand or a quote ends it. An
  // empty value after = still gets the marker, but a Bearer with nothing after it stays as it is.
  const Case cases[] = {
      {"no secrets here", "no secrets here"},
      {"", ""},
      {"X-Api-Key: abc123 then later ?key=zzz&x=1",
       "X-Api-Key: <redacted> then later ?key=<redacted>&x=1"},
      {"ends with key=", "ends with key=<redacted>"},
      {"monkey=banana", "monkey=<redacted>"},
      {"Authorization: Bearer tok.en-1 rest", "Authorization: Bearer <redacted> rest"},
      {"authorization: Bearer t1\nauthorization: bearer t2",
       "authorization: Bearer <redacted>\nauthorization: bearer <redacted>"},
      {"Authorization:Bearer t3", "Authorization:Bearer <redacted>"},
      {"x-api-key: k1, X-API-KEY:k2", "x-api-key: <redacted> X-API-KEY:<redacted>"},
      {"x-goog-api-key: AIza123 ok", "x-goog-api-key: <redacted> ok"},
      {"x-goog-api-key:AIza123", "x-goog-api-key:<redacted>"},
      {R"({"api_key":"s3cr3t","x":1})", R"({"api_key":"<redacted>","x":1})"},
      {R"({"access_token" : "a.b.c", "refresh_token":"r-1"})",
       R"({"access_token" : "<redacted>", "refresh_token":"<redacted>"})"},
      {"url?access_token=abc&token=def", "url?access_token=<redacted>&token=<redacted>"},
      {"'key=abc' done", "'key=<redacted>' done"},
      {"key=abc\u3000rest", "key=<redacted>\u3000rest"},  // ideographic space ends the value
      {"key=\u4f60\u597d rest", "key=<redacted> rest"},
      {"an invalid bearer token", "an invalid bearer token"},
      // Header forms: any spacing around the scheme, Basic as well as Bearer, and the proxy's
      // own header.
      {"Authorization: Bearer\tt4 x", "Authorization: Bearer\t<redacted> x"},
      {"Authorization:   Bearer     t5", "Authorization:   Bearer     <redacted>"},
      {"authorization:\tbearer t6", "authorization:\tbearer <redacted>"},
      {"Authorization: Basic dXNlcjpwQHNz\r\nHost: h",
       "Authorization: Basic <redacted>\r\nHost: h"},
      {"Proxy-Authorization: Basic dXNlcjpwQHNz", "Proxy-Authorization: Basic <redacted>"},
      {"proxy-authorization:Bearer t7", "proxy-authorization:Bearer <redacted>"},
      {"Authorization: failed for this user", "Authorization: failed for this user"},
      {"Authorization: Bearer", "Authorization: Bearer"},
      {"Authorization: Basicx y", "Authorization: Basicx y"},
      {"user=a&password=hunter2&x=1", "user=a&password=<redacted>&x=1"},
      {"PASSWORD= p w", "PASSWORD= <redacted> w"},
      {"client_secret=cs-1 next", "client_secret=<redacted> next"},
      {"secret=", "secret=<redacted>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_credentials(c.in), c.out) << c.in;
}

TEST(Redaction, MaskSecret) {
  EXPECT_EQ(mask_secret("a sk sk b", "sk"), "a <redacted> <redacted> b");
  // Matches do not overlap: the scan goes on after the masked part, so aaaa holds two.
  EXPECT_EQ(mask_secret("aaaa", "aa"), "<redacted><redacted>");
  // An empty string occurs at every position, so an empty secret must mask nothing.
  EXPECT_EQ(mask_secret("unchanged", ""), "unchanged");
  EXPECT_EQ(mask_secret("", "x"), "");
}

// A peer's JSON may write any character of a secret as an escape: the same secret once decoded.
TEST(Redaction, MaskSecretWrittenWithJsonEscapes) {
  struct Case {
    std::string_view text;
    std::string_view secret;
    std::string_view masked;
  };
  const Case cases[] = {
      {R"({"message":"bad key \u0073k-abc"})", "sk-abc", R"({"message":"bad key <redacted>"})"},
      {R"(\u0073\u006B\u002d\u0061\u0062\u0063!)", "sk-abc", "<redacted>!"},
      {R"(key sk\/abc and sk/abc)", "sk/abc", "key <redacted> and <redacted>"},
      {R"(a\\b)", R"(a\b)", "<redacted>"},
      {R"(\"q\" and "q")", R"("q")", "<redacted> and <redacted>"},
      // Outside the Basic Multilingual Plane: a surrogate pair stands for one character.
      {R"(k\ud83d\ude00y)", "k\xF0\x9F\x98\x80y", "<redacted>"},
      {R"(k\u00e9y)", "k\xC3\xA9y", "<redacted>"},
      // A backslash meant literally still matches literally.
      {R"(C:\new\key)", R"(C:\new\key)", "<redacted>"},
      // Escapes of other characters, broken escapes and a lone surrogate are no match.
      {R"(\u0074k-abc)", "sk-abc", R"(\u0074k-abc)"},
      {R"(\u00zzk-abc)", "sk-abc", R"(\u00zzk-abc)"},
      {R"(\ud83dy)", "\xF0\x9F\x98\x80y", R"(\ud83dy)"},
      {R"(sk-ab)", "sk-abc", "sk-ab"},
      {R"(sk-a\u0062)", "sk-abc", R"(sk-a\u0062)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret(c.text, c.secret), c.masked) << c.text;
}

// The member pointers reach only optional<double> counters, so response_id and cumulative have to
// be set separately by the tests.
TokenUsage make(std::initializer_list<std::pair<std::optional<double> TokenUsage::*, double>> v) {
  TokenUsage u;
  for (const auto& [member, value] : v) u.*member = value;
  return u;
}

TEST(TokenTotals, Total) {
  using U = TokenUsage;
  struct Case {
    TokenUsage usage;
    std::optional<double> total;
  };
  // A stated total wins: 100, not 10 + 20. Next comes input plus output, which needs both. Failing
  // that, the audio and text counts are summed, so input 10 with input audio 7 gives 7. A zero is
  // still a count and gives 0, not nothing.
  const Case cases[] = {
      {make({{&U::total_tokens, 100}, {&U::input_tokens, 10}, {&U::output_tokens, 20}}), 100},
      {make({{&U::input_tokens, 10}, {&U::output_tokens, 20}}), 30},
      {make({{&U::input_tokens, 10}}), std::nullopt},
      {make({{&U::input_tokens, 10}, {&U::input_audio_tokens, 7}}), 7},
      {make({}), std::nullopt},
      {make({{&U::output_text_tokens, 0}}), 0},
      {make({{&U::input_text_tokens, 1.5}, {&U::output_audio_tokens, 2}}), 3.5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.usage.total(), c.total);
    // A usage is present only if a total can be formed, so input_tokens alone is not enough.
    EXPECT_EQ(c.usage.is_present(), c.total.has_value());
  }
}

TEST(TokenTotals, Accumulate) {
  using U = TokenUsage;
  TokenUsage running;
  running.response_id = "keep";
  // Unset plus 5 is 5, and running keeps its own response_id.
  running.accumulate(make({{&U::input_tokens, 5}}));
  TokenUsage expected = make({{&U::input_tokens, 5}});
  expected.response_id = "keep";
  EXPECT_EQ(running, expected);

  TokenUsage r2 = make({{&U::input_tokens, 10}, {&U::total_tokens, 50}});
  TokenUsage added = make({{&U::input_tokens, 5}, {&U::output_tokens, 1}});
  added.cumulative = true;
  // Sums are per counter: 10 + 5 = 15 and unset + 1 = 1. total_tokens stays 50 and is not rebuilt
  // from 15 + 1.
  r2.accumulate(added);
  EXPECT_EQ(r2, make({{&U::input_tokens, 15}, {&U::output_tokens, 1}, {&U::total_tokens, 50}}));
}

}  // namespace
}  // namespace velsor::provider_wire
