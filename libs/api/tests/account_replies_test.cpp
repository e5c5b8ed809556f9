// Account-service replies: the common reading rule, the error body, node lists and probes, the
// profile and update notice, and the sign-in, linking and recharge replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velsor/api/profile.hpp"
#include "velsor/api/service_nodes.hpp"
#include "velsor/api/sign_in.hpp"
#include "wire_fixtures.hpp"

namespace velsor::api {
namespace {

using json::ErrorKind;
using test::Case;
using test::expect_cases;
using test::with;

// ---- The common rule and the error body ----------------------------------------------------

TEST(ServiceReply, ErrorBodyReadingRule) {
  const std::string body = R"({"code":"UNAUTHORIZED","message":"请重新登录"})";
  // An empty second string means that the reply must be accepted; any other is the expected error
  // text. The unknown key `x` may come twice because duplicates are refused only for declared
  // keys, as the two `code` keys show. When several keys are missing, the first declared one is
  // named: `{}` reports `code`, not `message`.
  expect_cases(
      {
          {body, ""},
          {body + "\n", ""},
          {"\t " + body + " \r\n", ""},
          {body + R"({"code":"X","message":"Y"})", "trailing characters"},
          {body + " x", "trailing characters"},
          {body + ",", "trailing characters"},
          {with(body, R"("code")", R"("detail":{"a":[1,{"b":null}]},"code")"), ""},
          {with(body, R"("code")", R"("detail":{"a":[1,}]},"code")"), "syntax error: syntax error"},
          {with(body, R"("code")", R"("x":1,"x":2,"code")"), ""},
          {R"({"code":"X"})", "missing field `message`"},
          {R"({})", "missing field `code`"},
          {R"({"code":null,"message":"m"})", "invalid type: null, expected a string"},
          {R"({"code":"A","code":"A","message":"m"})", "duplicate field `code`"},
          {"", "EOF while parsing a value"},
          {"  \n", "EOF while parsing a value"},
          {R"({"code":"A","message":"m")", "EOF while parsing a value"},
          {R"(["A","m"])", "invalid type: sequence, expected struct ServerError"},
      },
      decode_server_error);
  // Checks the decoded values as well: the non-ASCII message must come through unchanged.
  auto error = decode_server_error(body);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "UNAUTHORIZED");
  EXPECT_EQ(error->message, "请重新登录");
  // The malformed `[1,}]` sits under a key that the record does not declare, yet the read fails,
  // because a skipped value is still parsed. The kind is asserted so that a syntax error stays
  // distinct from a wrong type or a missing field.
  auto skipped_bad = decode_server_error(with(body, R"("code")", R"("x":[1,}],"code")"));
  ASSERT_FALSE(skipped_bad);
  EXPECT_EQ(skipped_bad.error().kind, ErrorKind::syntax);
}

// ---- Service nodes and probes --------------------------------------------------------------

const std::string kNodes =
    R"({"api_version":1,"ttl_seconds":60,"preferred_node":"sg-1","reason":"geoip",)"
    R"("nodes":[{"node_id":"sg-1","origin":"https://sg.example"}],"geoip_attribution":"db",)"
    R"("transport":"rtc"})";

// Makes small edits to kNodes and reads each result. A lifetime of 301 seconds, api_version 2, an
// empty node list and several nodes with one origin all pass: decoding checks the shape and the
// integer width, and leaves it to the caller to judge the values.
TEST(ServiceNodes, NodeListReading) {
  // A transport may be a plain string or an object such as {"wss":null}, which names the same
  // variant. Names match by case, so `RTC` is refused. The u32 limit is met at 4294967296, which
  // is one more than the largest value, 4294967295.
  expect_cases(
      {
          {kNodes, ""},
          {with(with(kNodes, R"("preferred_node":"sg-1",)", ""), R"(,"transport":"rtc")", ""), ""},
          {with(with(kNodes, R"("sg-1",)", "null,"), R"("rtc")", "null"), ""},
          {with(kNodes, R"("rtc")", R"("wss")"), ""},
          {with(kNodes, R"("rtc")", R"({"wss":null})"), ""},
          {with(kNodes, R"("rtc")", R"("quic")"),
           "unknown variant `quic`, expected `rtc` or `wss`"},
          {with(kNodes, R"("rtc")", R"("RTC")"), "unknown variant `RTC`, expected `rtc` or `wss`"},
          {with(kNodes, R"("ttl_seconds":60)", R"("ttl_seconds":301)"), ""},
          {with(kNodes, R"("api_version":1)", R"("api_version":2)"), ""},
          {with(kNodes, R"("api_version":1)", R"("api_version":-1)"),
           "invalid value: integer `-1`, expected u32"},
          {with(kNodes, R"("api_version":1)", R"("api_version":1.5)"),
           "invalid type: floating point `1.5`, expected u32"},
          {with(kNodes, R"("ttl_seconds":60)", R"("ttl_seconds":4294967296)"),
           "invalid value: integer `4294967296`, expected u32"},
          {with(kNodes, R"("reason":"geoip")", R"("reason":null)"),
           "invalid type: null, expected a string"},
          {with(kNodes, R"("geoip_attribution":"db")", R"("geoip_attribution":null)"),
           "invalid type: null, expected a string"},
          {with(kNodes, R"("node_id":"sg-1")", R"("node_id":null)"),
           "invalid type: null, expected a string"},
          {with(kNodes,
                R"("origin":"https://sg.example")",
                R"("origin":"https://sg.example","x":1)"),
           ""},
          {with(kNodes, R"("reason")", R"("extra":{"any":[true]},"reason")"), ""},
          {with(kNodes, R"([{"node_id":"sg-1","origin":"https://sg.example"}])", "[]"), ""},
          {with(kNodes,
                R"([{"node_id":"sg-1","origin":"https://sg.example"}])",
                R"([{"node_id":"a","origin":"o"},{"node_id":"b","origin":"o"},)"
                R"({"node_id":"c","origin":"o"}])"),
           ""},
          {with(kNodes, R"("reason":"geoip",)", ""), "missing field `reason`"},
      },
      decode_service_nodes);
  // The text `"sg-1",` occurs twice in kNodes, first as preferred_node and then as a node_id. Only
  // the first is replaced; were the second changed too, the null node_id would refuse the reply. A
  // new key with this value placed earlier in kNodes would shift the edit.
  auto absent = decode_service_nodes(with(with(kNodes, R"("sg-1",)", "null,"), R"("rtc")", "null"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->preferred_node);
  EXPECT_FALSE(absent->transport);
  auto full = decode_service_nodes(kNodes);
  ASSERT_TRUE(full);
  // An optional equals a plain value only when it holds that value, so these two comparisons also
  // show that both keys were read as present.
  EXPECT_EQ(full->preferred_node, "sg-1");
  EXPECT_EQ(full->transport, NodeTransport::rtc);
  EXPECT_EQ(full->nodes, (std::vector<ServiceNode>{{"sg-1", "https://sg.example"}}));
}

// In the account probe preferred_node is required, whereas the node list lets it be missing or
// null. The same key therefore needs its own case here.
TEST(ServiceNodes, Probes) {
  const std::string account = R"({"api_version":1,"node_id":"sg-1","origin":"https://sg.example",)"
                              R"("preferred_node":"cn-shanghai-1","geoip_attribution":"db"})";
  expect_cases(
      {
          {account, ""},
          {with(account, R"("api_version")", R"("x":[],"api_version")"), ""},
          {with(account, R"("preferred_node":"cn-shanghai-1",)", ""),
           "missing field `preferred_node`"},
          {with(account, R"("origin":"https://sg.example")", R"("origin":null)"),
           "invalid type: null, expected a string"},
      },
      decode_account_node_probe);
  // This body has no `rtc` key and just one closing brace, so replacing "}" appends keys to the
  // object. Adding a nested object to the text would break that.
  const std::string node = R"({"api_version":1,"node_id":"sg-1","provider":"doubao","mode":"rtc"})";
  // The number 1 is refused rather than taken as true: a boolean must be a JSON true or false.
  expect_cases(
      {
          {node, ""},
          {with(node, "}", R"(,"rtc":true,"x":1})"), ""},
          {with(node, "}", R"(,"rtc":null})"), ""},
          {with(node, "}", R"(,"rtc":1})"), "invalid type: integer `1`, expected a boolean"},
          {with(node, R"("mode":"rtc")", R"("mode":null)"),
           "invalid type: null, expected a string"},
      },
      decode_node_probe);
  // The mode is "rtc", yet the answer is false: supports_rtc() looks only at the `rtc` key, which
  // is missing here.
  EXPECT_FALSE(decode_node_probe(node)->supports_rtc());
  // "optional, default false": null is absent, as a missing key is.
  EXPECT_FALSE(decode_node_probe(with(node, "}", R"(,"rtc":null})"))->supports_rtc());
  EXPECT_TRUE(decode_node_probe(with(node, "}", R"(,"rtc":true})"))->supports_rtc());
}

// ---- Profile and update notice -------------------------------------------------------------

const std::string kNotice =
    R"({"id":"n1","latest":{"version":"0.2.0","build":2027010101},"title":"更新",)"
    R"("message":"新版本","download_url":"https://dl.example/velsor.exe","required":false})";

// Used both as the service price and as the entry for each model. The number 50000 occurs once in
// it, so a test can change the price by replacing that text.
const std::string kPrice =
    R"({"currency":"CNY","version":"p1","micro_per_minute_per_stream":50000})";

// The members of a profile without the outer braces, so that profile() can put keys on either
// side. It is built from kPrice, which must stay defined above it: objects at namespace scope in
// one source file are initialised in order of definition, and a later kPrice would be read before
// it exists.
const std::string kProfileTail =
    R"("api_version":1,"minimum_client_version":"0.1.0","reserve_window_ms":60000,)"
    R"("user":{"id":"u1","display_name":"Lin"},"device_session_id":"ds1",)"
    R"("wallet":{"currency":"CNY","balance_micro":10000000,"reserved_micro":0,"debt_micro":0,)"
    R"("available_micro":10000000},"service_price":)" +
    kPrice;

// Adds no commas, so a non-empty head must end with one and a non-empty tail must begin with one.
// For example, a head of `"x":1,` gives {"x":1,"api_version":1,...}, and a tail of `,"x":1` puts
// the key last.
std::string profile(const std::string& head = "", const std::string& tail = "") {
  return "{" + head + kProfileTail + tail + "}";
}

// Shows the difference between an optional key and one with a default. A null client_update passes
// as absent, while a null billing_unit or model_prices is refused, although each of the two may be
// left out.
TEST(Profile, Reading) {
  // The reserved amount is signed and may use the whole i64 range: -9223372036854775808 passes,
  // and 9223372036854775808, one past the maximum, does not. A fraction part makes a number
  // floating point, so 1.0 is no u32. Unknown keys are skipped in the profile, user, wallet, price
  // and notice, but the version record under `latest` refuses them, which is why `channel` fails
  // and `x` beside `id` passes.
  expect_cases(
      {
          {profile(), ""},
          {profile(R"("client_update":null,)"), ""},
          {profile(R"("client_update":)" + kNotice + ","), ""},
          {profile(R"("billing_unit":null,)"), "invalid type: null, expected a string"},
          {profile("", R"(,"model_prices":null)"), "invalid type: null, expected a map"},
          {R"({"minimum_client_version":"0.1.0"})", "missing field `api_version`"},
          {profile(), ""},
          {with(profile(), R"("api_version":1)", R"("api_version":4294967296)"),
           "invalid value: integer `4294967296`, expected u32"},
          {with(profile(), R"("api_version":1)", R"("api_version":-1)"),
           "invalid value: integer `-1`, expected u32"},
          {with(profile(), R"("api_version":1)", R"("api_version":1.0)"),
           "invalid type: floating point `1.0`, expected u32"},
          {profile(R"("session_reserved_micro":-500,)"), ""},
          {profile(R"("session_reserved_micro":9223372036854775808,)"),
           "invalid value: integer `9223372036854775808`, expected i64"},
          {profile(R"("session_reserved_micro":-9223372036854775808,)"), ""},
          {with(profile(), R"("display_name":"Lin")", R"("display_name":null)"),
           "invalid type: null, expected a string"},
          {with(profile(), R"("display_name":"Lin")", R"("display_name":"Lin","email":null)"), ""},
          {with(profile(), R"("balance_micro":10000000)", R"("balance_micro":"100")"),
           R"(invalid type: string "100", expected i64)"},
          {with(profile(), R"("user":{)", R"("user":{"x":1,)"), ""},
          {with(profile(), R"("balance_micro")", R"("x":1,"balance_micro")"), ""},
          {with(profile(), R"("version":"p1")", R"("version":"p1","x":1)"), ""},
          {profile(R"("x":{"y":[]},)"), ""},
          {profile(
               R"("client_update":)" +
               with(kNotice, R"("build":2027010101)", R"("build":2027010101,"channel":"beta")") +
               ","),
           "unknown field `channel`, expected `version` or `build`"},
          {profile(R"("client_update":)" + with(kNotice, R"("id":"n1")", R"("id":"n1","x":1)") +
                   ","),
           ""},
          {with(profile(), R"("wallet":{"currency":"CNY",)", R"("wallet":{)"),
           "missing field `currency`"},
      },
      decode_profile);

  // With nothing added, each key left out must give its default: empty text, 0 or an empty
  // container, and no value for the optional ones.
  auto bare = decode_profile(profile());
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->client_update);
  EXPECT_EQ(bare->billing_unit, "");
  EXPECT_EQ(bare->session_reserved_micro, 0);
  EXPECT_TRUE(bare->model_prices.empty());
  EXPECT_TRUE(bare->user.login_methods.empty());
  EXPECT_FALSE(bare->user.email);

  // Here `qwen` comes twice. Keys of a map are data, so a repeat is not refused as a declared
  // record key would be, and the last value wins: three entries in the text become two in the map,
  // and qwen costs 70000, not 50000.
  auto priced =
      decode_profile(profile(R"("billing_unit":"per_minute","session_reserved_micro":-500,)",
                             R"(,"model_prices":{"qwen":)" + kPrice + R"(,"doubao":)" + kPrice +
                                 R"(,"qwen":)" + with(kPrice, "50000", "70000") + "}"));
  ASSERT_TRUE(priced) << priced.error().message;
  EXPECT_EQ(priced->session_reserved_micro, -500);
  ASSERT_EQ(priced->model_prices.size(), 2u);
  EXPECT_EQ(priced->model_prices.at("qwen").micro_per_minute_per_stream, 70000);
  // A copy is whole and independent.
  Profile copy = *priced;
  // Clearing the original would empty the copy as well if the two shared their map.
  priced->model_prices.clear();
  EXPECT_EQ(copy.model_prices.size(), 2u);
}

// The whole body is an optional notice, so a bare null is a complete reply. A text cut short,
// `nul`, reports the end of input, while `nulL` has a wrong character and reports a syntax error.
// In a notice `build` may be left out, but `required` may not.
TEST(Profile, UpdateNotice) {
  expect_cases(
      {
          {"null", ""},
          {" null\n", ""},
          {kNotice, ""},
          {"{}", "missing field `id`"},
          {"nul", "EOF while parsing a value"},
          {"nulL", "syntax error: syntax error"},
          {with(kNotice, R"(,"build":2027010101)", ""), ""},
          {with(kNotice, R"(,"required":false)", ""), "missing field `required`"},
          {with(kNotice, R"("build":2027010101)", R"("build":2027010101,"x":1)"),
           "unknown field `x`, expected `version` or `build`"},
          {with(kNotice, R"("build":2027010101)", R"("build":-1)"),
           "invalid value: integer `-1`, expected u64"},
          {"null null", "trailing characters"},
      },
      decode_update_notice);
  // The result has two layers: `none` tells whether the read succeeded, `*none` whether there was
  // a notice. Testing the outer one alone would take null for a notice.
  auto none = decode_update_notice("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto notice = decode_update_notice(with(kNotice, R"(,"build":2027010101)", ""));
  // The outer result is tested first, because the optional inside may be looked at only after a
  // successful read. Both must hold before the fields below are reached.
  ASSERT_TRUE(notice && *notice);
  // A missing build reads as 0.
  EXPECT_EQ((*notice)->latest.build, 0u);
  EXPECT_EQ((*notice)->download_url.text(), "https://dl.example/velsor.exe");
}

// ---- Sign-in, linking and recharge ---------------------------------------------------------

TEST(SignIn, Replies) {
  // Both flags default to false, so an empty object passes. The default covers a missing key only:
  // null is refused, and so is the string "true".
  expect_cases(
      {
          {R"({})", ""},
          {R"({"google":true,"sms":false,"wechat":true})", ""},
          {R"({"google":null})", "invalid type: null, expected a boolean"},
          {R"({"google":"true"})", R"(invalid type: string "true", expected a boolean)"},
      },
      decode_auth_capabilities);
  // Giving one flag leaves the other at its default. The expected values follow the declared
  // order, google and then sms.
  EXPECT_EQ(*decode_auth_capabilities("{}"), (AuthCapabilities{false, false}));
  EXPECT_EQ(*decode_auth_capabilities(R"({"sms":true})"), (AuthCapabilities{false, true}));

  // Each edited text below, such as 3600, occurs once in this body, so an edit touches a single
  // field.
  const std::string tokens =
      R"({"access_token":"a","refresh_token":"r","expires_in_seconds":3600})";
  // A missing token and an empty one fail in different ways: the first by the reading rule, the
  // second by require_token, which gives "empty token" for either field. When both tokens are
  // missing, the access token is named because it is declared first.
  expect_cases(
      {
          {tokens, ""},
          {with(tokens, "3600", "-1"), "invalid value: integer `-1`, expected u64"},
          {with(tokens, "3600", "3600.5"), "invalid type: floating point `3600.5`, expected u64"},
          {with(tokens, R"("refresh_token":"r",)", ""), "missing field `refresh_token`"},
          {with(tokens, R"("refresh_token":"r")", R"("refresh_token":"")"), "empty token"},
          {with(tokens, R"("access_token":"a")", R"("access_token":"")"), "empty token"},
          {R"({"expires_in_seconds":1})", "missing field `access_token`"},
          {with(tokens, "}", R"(,"token_type":"Bearer"})"), ""},
      },
      decode_token_response);

  // Only the challenge and the masked number are required. Numbers and text left out become 0 and
  // the empty string, but a null send_state is still refused. The masked number is plain text with
  // no pattern to match, so "1" passes.
  expect_cases(
      {
          {R"({"challenge_id":"c1","phone_masked":"138****0000"})", ""},
          {R"({"challenge_id":"c1","phone_masked":"1","resend_after_seconds":7200,)"
           R"("send_state":"unknown"})",
           ""},
          {R"({"challenge_id":"c1","phone_masked":"1","send_state":null})",
           "invalid type: null, expected a string"},
          {R"({"expires_in_seconds":1})", "missing field `challenge_id`"},
          {R"({"challenge_id":"c1"})", "missing field `phone_masked`"},
      },
      decode_sms_send_response);
  auto sms = decode_sms_send_response(R"({"challenge_id":"c1","phone_masked":"138****0000"})");
  ASSERT_TRUE(sms);
  EXPECT_EQ(*sms, (SmsSendResponse{"c1", "138****0000", 0, 0, ""}));
  // The wait of 7200 seconds is kept as sent, since decoding sets no upper limit on it.
  auto later = decode_sms_send_response(
      R"({"challenge_id":"c1","phone_masked":"1","resend_after_seconds":7200,"send_state":"unknown"})");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->resend_after_seconds, 7200u);
  EXPECT_EQ(later->send_state, "unknown");

  // Unlike the capability flags, `bound` has no default: an empty object is an error and cannot be
  // mistaken for the answer false.
  expect_cases({{R"({"bound":false})", ""}, {"{}", "missing field `bound`"}},
               decode_bound_response);
  EXPECT_FALSE(decode_bound_response(R"({"bound":false})")->bound);

  // The expiry is signed and not compared with the clock, so -5 passes. For the url only the JSON
  // type is checked.
  expect_cases(
      {
          {R"({"url":"https://pay.example/r"})", ""},
          {R"({"url":"https://pay.example/r","expires_at_ms":-5})", ""},
          {R"({"url":7})", "invalid type: integer `7`, expected a string"},
      },
      decode_recharge_intent);
  // "u" is no absolute address, yet the reply is read, because the address is judged only when it
  // is to be opened. The missing expiry becomes 0.
  EXPECT_EQ(decode_recharge_intent(R"({"url":"u"})")->expires_at_ms, 0);
  EXPECT_EQ(decode_recharge_intent(R"({"url":"u","expires_at_ms":-5})")->expires_at_ms, -5);

  // Like the recharge url, this address must be a string and nothing more at this stage.
  expect_cases(
      {
          {R"({"authorization_url":"https://accounts.example/o"})", ""},
          {R"({"authorization_url":5})", "invalid type: integer `5`, expected a string"},
      },
      decode_login_start);
}

// Takes each address along the full path, from the JSON reply through ServiceUrl to for_browser(),
// to show that reading accepts them all and that the refusal comes at the last step.
TEST(SignIn, OnlyHttpsAddressesReachTheBrowser) {
  struct UrlCase {
    const char* text;
    const char* opened;  // nullptr: refused
  };
  // An accepted address comes out normalised: scheme and host in lower case, and "/" added after a
  // bare host, while path and query stay. The refusals cover other schemes, a user name and
  // password, a missing host, a missing scheme and the empty text.
  const UrlCase cases[] = {
      {"https://pay.example/r?order=1", "https://pay.example/r?order=1"},
      {"HTTPS://Pay.Example/r", "https://pay.example/r"},
      {"https://pay.example", "https://pay.example/"},
      {"http://pay.example/r", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"velsor://open", nullptr},
      {"https://user:pw@pay.example/", nullptr},
      {"https:///nohost", nullptr},
      {"//pay.example/r", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // Adds the address to any failure message; without it, failures from different rows would
    // point at the same lines with nothing to tell them apart.
    SCOPED_TRACE(c.text);
    // Every address reads: it is kept as the service sent it.
    auto intent = decode_recharge_intent(std::string(R"({"url":)") +
                                         json::to_json(std::string(c.text)) + "}");
    ASSERT_TRUE(intent) << intent.error().message;
    EXPECT_EQ(intent->url.text(), c.text);
    auto opened = intent->url.for_browser();
    if (c.opened == nullptr) {
      // Must stop the test when the address was accepted, because error() may be read only from a
      // failed result.
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), kNotAnHttpsUrl);
    } else {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(opened->text(), c.opened);
    }
  }
}

}  // namespace
}  // namespace velsor::api
