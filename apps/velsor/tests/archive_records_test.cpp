/*
 * Checks the JSON text that holds an archived session: what encode_session writes, what
 * decode_session accepts or refuses, and that a session survives being written and read back.
 * Sessions come mostly from golden_session, whose text is a fixture file, or from kMinimal, a
 * short text into which tests splice extra keys. Written text is compared whole with a fixture or
 * searched for a fragment, so key order, indentation and line breaks are held fixed too. The tests
 * share no changing state and can run in any order. The last one leaves JSON aside and checks the
 * arithmetic of token counts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "velsor/app/archive_records.hpp"
#include "velsor/app/archived_service.hpp"

namespace velsor::app {
namespace {

using testing::fixture;

using testing::at;

// Holds just the keys a session must have. Tests insert text at index 1 or before the last
// character, so it has to start with "{" and end with "}", with no white space around them.
constexpr std::string_view kMinimal =
    R"({"id": "x", "started_at": "2025-03-14T17:15:30.25+08:00", "provider": "p", "direction": "d", "captions": []})";

// Builds the session that session_golden.json spells out, so a value changed here needs the same
// change in that fixture. Other tests lean on its first bill: it is not finalized and it has token
// counts, while the second is finalized and has none.
Session golden_session() {
  Session s;
  s.mode = SessionMode::meeting;
  s.source_code = "zh";
  s.target_code = "en";
  s.listen_source_code = "en";
  s.listen_target_code = "zh";
  s.started_at = at("2025-03-14T09:15:30.250Z");
  // The id is made from the start time, so started_at has to be set first.
  s.id = session_id_for(s.started_at, "0123456789abcdef0123456789abcdef");
  s.ended_at = at("2025-03-14T09:20:00Z");
  s.service = app::read_service_text("千问 Live");
  s.direction = "中文 ⇄ English";
  // The first caption holds characters that JSON must escape: a line break, quotes, a tab, a
  // backslash and the control characters 0x01 and 0x1f. The second pairs empty texts with the
  // largest 64-bit count, 18446744073709551615, which a reader going through double would round up
  // by one.
  s.captions = {{true, "你好\n\"世界\"\t\\", "Hello \x01\x1f", 0}, {false, "", "", UINT64_MAX}};
  provider_wire::TokenUsage t;
  // A whole number, a fraction and a value above 2^53 go through the number writer. The counts not
  // set here stay empty, which is different from zero.
  t.input_tokens = 12;
  t.input_audio_tokens = 12.5;
  t.input_text_tokens = 1e16;
  // The bills as files written before bills named their provider hold them.
  s.bills = {{"b1",
              "speak",
              "qwen3.8-livetranslate-flash-realtime",
              1741943730250,
              0,
              30000,
              t,
              false,
              provider_wire::BillFailure::failed({}, "reset"),
              true,
              "",
              std::nullopt},
             {"b2",
              "listen",
              "Doubao AST 2.0",
              1,
              2,
              1,
              std::nullopt,
              true,
              std::nullopt,
              false,
              "",
              std::nullopt}};
  return s;
}

// Writing and reading are each compared with the fixture and not only with each other, so the same
// mistake made in both still fails.
TEST(ArchiveFile, GoldenFormRoundTrips) {
  const Session s = golden_session();
  // The time 09:15:30.250Z loses its dashes and colons but keeps the milliseconds, then a dash and
  // the 32 given characters follow.
  EXPECT_EQ(s.id, "20250314T091530.250Z-0123456789abcdef0123456789abcdef");
  EXPECT_EQ(encode_session(s), fixture("session_golden.json"));
  auto back = decode_session(fixture("session_golden.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

// A bill made now names its provider, right after its model; one without (as older files hold
// them) is written as those files were.
TEST(ArchiveFile, ABillNamesItsProvider) {
  // A bill as the running program holds it, with enum values for direction and provider.
  // ArchivedBill::from turns the provider into its stored key, here "qwen".
  provider_wire::UsageBill made{"b",
                                Direction::Speak,
                                "m",
                                1,
                                2,
                                3,
                                std::nullopt,
                                true,
                                std::nullopt,
                                provider_wire::ProviderKind::QwenLiveTranslate};
  Session s = golden_session();
  s.bills = {ArchivedBill::from(made, false)};
  EXPECT_EQ(s.bills[0].provider, "qwen");
  const std::string text = encode_session(s);
  // The raw string contains a real line break and the writer's indentation, so it matches only if
  // the two keys are neighbours in this order.
  EXPECT_NE(text.find(R"("model": "m",
      "provider": "qwen",)"),
            std::string::npos)
      << text;
  EXPECT_EQ(decode_session(text).value(), s);
  // Without a provider the archived bill holds an empty text, and the key is left out instead of
  // being written empty. The search includes the empty value because the session has a "provider"
  // key of its own.
  made.provider.reset();
  s.bills = {ArchivedBill::from(made, false)};
  EXPECT_EQ(encode_session(s).find("\"provider\": \"\""), std::string::npos);
  EXPECT_EQ(decode_session(encode_session(s)).value().bills[0].provider, "");
}

// A file an earlier build wrote keeps each failure as one text, which is read once into its
// reason, its code and its words; the bill is written back typed.
TEST(ArchiveFile, AFailureAnEarlierBuildWroteIsReadIntoItsParts) {
  using provider_wire::BillFailure;
  using provider_wire::BillReason;
  const auto read = decode_session(fixture("session_earlier_bill_failures.json"));
  ASSERT_TRUE(read) << read.error();
  // One entry for each bill of the fixture, in file order. A text becomes code and words only when
  // an upper-case name stands before a colon and a space; "RTC_SESSION_LIMIT" alone has no such
  // joint and stays words. The last bill has no failure, which must read as nullopt and not as a
  // failure without words.
  const std::optional<BillFailure> expected[] = {
      BillFailure::of(BillReason::connection_lost),
      BillFailure::of(BillReason::connection_lost),  // the words a lost connection once left
      BillFailure::failed("INSUFFICIENT_BALANCE", "余额不足，请充值后重试"),
      BillFailure::failed({}, "余额不足，请充值后重试"),
      BillFailure::of(BillReason::confirmation_timeout),
      BillFailure::failed({}, "RTC_SESSION_LIMIT"),
      BillFailure::failed({}, "rtc_state: 余额不足，请充值后重试"),  // no code in lower case
      BillFailure::failed("DENIED", "NO_QUOTA: 账户状态不可用"),     // split at the first joint
      std::nullopt,
  };
  // Stops the test on a different count, since the loop below indexes both lists together.
  ASSERT_EQ(read->bills.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(read->bills[i].id);
    EXPECT_EQ(read->bills[i].failure, expected[i]);
  }
  const std::string written = encode_session(*read);
  EXPECT_NE(written.find(R"("failure": "session_failed",
      "failure_code": "INSUFFICIENT_BALANCE",
      "error": "余额不足，请充值后重试",)"),
            std::string::npos)
      << written;
  // Reading the typed form gives the same session as reading the old text did, so a file rewritten
  // once does not change its meaning on later reads.
  EXPECT_EQ(decode_session(written).value(), *read);
}

// A failure is written as its reason's key, its code and its words, and read back as it was:
// words that look like a reason, a lost connection's old words or a code stay words. A failed
// session's other words stand alone in "error", as earlier builds wrote them, which those
// builds and this one read the same way.
TEST(ArchiveFile, AFailureIsWrittenInItsPartsAndReadBackUnchanged) {
  using provider_wire::BillFailure;
  using provider_wire::BillReason;
  struct Case {
    BillFailure failure;
    const char* written;  // the bill's failure in its file, from "finalized" to "personal_api"
  };
  // A bare "error" is read by the older rules, so "NO_QUOTA: x" would be split into a code and
  // words; writing "session_failed" beside it prevents that. "socket: closed" has no upper-case
  // name in front and needs no such mark. A code without words gives a null "error". In a notice,
  // a number is written as text under "value" and an inner notice under "notice". One case uses
  // the delimiter x because its words end in a parenthesis and a quote, which would close a plain
  // raw string early.
  const Case cases[] = {
      {BillFailure::of(BillReason::usage_unavailable),
       R"("failure": "usage_unavailable",
      "error": null,)"},
      {BillFailure::of(BillReason::connection_lost),
       R"("failure": "connection_lost",
      "error": null,)"},
      {BillFailure::failed("INSUFFICIENT_BALANCE", "余额不足"),
       R"("failure": "session_failed",
      "failure_code": "INSUFFICIENT_BALANCE",
      "error": "余额不足",)"},
      {BillFailure::failed("RTC_SESSION_LIMIT", ""),
       R"("failure": "session_failed",
      "failure_code": "RTC_SESSION_LIMIT",
      "error": null,)"},
      {BillFailure::failed("DENIED", "NO_QUOTA: x"),
       R"("failure": "session_failed",
      "failure_code": "DENIED",
      "error": "NO_QUOTA: x",)"},
      // What the window told of a coded failure stands beside its code and words.
      {BillFailure::failed("INSUFFICIENT_BALANCE",
                           "余额不足",
                           texts::Notice(texts::NoticeKind::insufficient_balance_retry)),
       R"("failure": "session_failed",
      "failure_code": "INSUFFICIENT_BALANCE",
      "error": "余额不足",
      "failure_notice": {
        "args": [],
        "kind": "insufficient_balance_retry"
      },)"},
      {BillFailure::failed({}, "NO_QUOTA: x"),
       R"("failure": "session_failed",
      "error": "NO_QUOTA: x",)"},
      {BillFailure::failed({}, "connection_lost"),
       R"("failure": "session_failed",
      "error": "connection_lost",)"},
      {BillFailure::failed({}, "usage_unavailable"),
       R"("failure": "session_failed",
      "error": "usage_unavailable",)"},
      {BillFailure::failed({}, "翻译服务连接已中断"),
       R"("failure": "session_failed",
      "error": "翻译服务连接已中断",)"},
      {BillFailure::failed({}, "socket: closed"), R"("error": "socket: closed",)"},
      {BillFailure::failed({}, "session_failed"), R"("error": "session_failed",)"},
      {BillFailure::failed({}, "reset"), R"("error": "reset",)"},
      // What the window told of a failure without a code stands beside its words, which a build
      // that knows no notice tells instead.
      {BillFailure::failed(
           {}, "network: connect refused", texts::Notice(texts::NoticeKind::generic_network)),
       R"("error": "network: connect refused",
      "failure_notice": {
        "args": [],
        "kind": "generic_network"
      },)"},
      {BillFailure::failed({},
                           "HTTP proxy refused CONNECT (status 407)",
                           texts::Notice(texts::NoticeKind::proxy_refused_status, {407})),
       R"x("error": "HTTP proxy refused CONNECT (status 407)",
      "failure_notice": {
        "args": [
          {
            "value": "407"
          }
        ],
        "kind": "proxy_refused_status"
      },)x"},
      {BillFailure::failed({},
                           "connection_lost",
                           texts::Notice(texts::NoticeKind::speaking_failure,
                                         {texts::Notice(texts::NoticeKind::generic_network)})),
       R"("failure": "session_failed",
      "error": "connection_lost",
      "failure_notice": {
        "args": [
          {
            "notice": {
              "args": [],
              "kind": "generic_network"
            }
          }
        ],
        "kind": "speaking_failure"
      },)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    Session s = golden_session();
    // Only the first bill is changed: the search below starts from "finalized": false, which the
    // second bill does not have.
    s.bills[0].failure = c.failure;
    const std::string text = encode_session(s);
    // The fragment is tied to its neighbours on both sides, so a surplus key fails as well as a
    // missing one. For the words "reset", for example, a "failure" key written before "error"
    // would break the match.
    EXPECT_NE(text.find(std::string("\"finalized\": false,\n      ") + c.written +
                        "\n      \"personal_api\""),
              std::string::npos)
        << text;
    const auto read = decode_session(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->bills[0].failure, c.failure);
  }
}

// Typed fields as a later build may write them: a reason this build does not know is a failure
// of the session told by its code and words; a code without a reason is one too.
TEST(ArchiveFile, AFailureOfALaterBuildReadsAsTheSessionsFailure) {
  using provider_wire::BillFailure;
  // The inside of a bill object without its braces, so that each case can append its own fields
  // before the object is closed.
  const std::string bill =
      R"("id": "b", "direction": "speak", "model": "m", "started_at_ms": 1, "ended_at_ms": 2, "connected_ms": 3, "finalized": false)";
  struct Case {
    const char* fields;
    BillFailure failure;
  };
  // Once a typed field is present, "error" is taken as plain words: "A: b" is not split and
  // "connection_lost" beside a code is no reason. A notice of unknown kind, or one that is not an
  // object, is dropped without refusing the file, and a notice without "args" reads as one with no
  // arguments.
  const Case cases[] = {
      {R"("failure": "quota_paused", "failure_code": "PAUSED", "error": "later")",
       BillFailure::failed("PAUSED", "later")},
      {R"("failure_code": "PAUSED", "error": "connection_lost")",
       BillFailure::failed("PAUSED", "connection_lost")},
      {R"("failure": "session_failed", "error": "A: b")", BillFailure::failed({}, "A: b")},
      // What the window told of it, in a form this build cannot read: its words are told.
      {R"("error": "network: down", "failure_notice": {"kind": "a_later_kind", "args": []})",
       BillFailure::failed({}, "network: down")},
      {R"("error": "network: down", "failure_notice": [1, 2])",
       BillFailure::failed({}, "network: down")},
      {R"("failure": "session_failed", "error": "x", "failure_notice": {"kind": "generic_network"})",
       BillFailure::failed({}, "x", texts::Notice(texts::NoticeKind::generic_network))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    std::string text(kMinimal);
    // Goes in just before the closing brace of kMinimal, giving a session with one bill.
    text.insert(text.size() - 1, ", \"bills\": [{" + bill + ", " + c.fields + "}]");
    const auto read = decode_session(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->bills.at(0).failure, c.failure);
  }
}

// An unfinished session: no end time, no listening languages, no captions and no bills. The
// whole-text comparison fixes how each of these empty values is written. Several target languages
// share one text, "en, ja".
TEST(ArchiveFile, OpenSessionWithoutCaptionsOrBills) {
  Session s;
  s.mode = SessionMode::venue;
  s.source_code = "zh";
  s.target_code = "en, ja";
  s.started_at = at("2025-03-14T09:15:30.250Z");
  s.id = "20250314T091530.250Z-0123456789abcdef0123456789abcdef";
  s.service = app::read_service_text("豆包同声传译");
  s.direction = "zh → en, ja";
  EXPECT_EQ(encode_session(s), fixture("session_empty_golden.json"));
  EXPECT_EQ(decode_session(fixture("session_empty_golden.json")).value(), s);
}

TEST(ArchiveFile, NonFiniteCountIsWrittenNull) {
  Session s = golden_session();
  // JSON has no way to write infinity, so the count must become null or the file could not be read
  // again. The arrow needs the token counts that golden_session gives its first bill.
  s.bills[0].tokens->total_tokens = std::numeric_limits<double>::infinity();
  auto text = encode_session(s);
  EXPECT_NE(text.find("\"total_tokens\": null"), std::string::npos);
}

// The kind of session keeps its stored text: "meeting" and "venue" read and write back as they
// are; no key, an empty text or an unknown one is the unknown kind, written as "".
TEST(ArchiveFile, SessionModeTexts) {
  struct Case {
    const char* stored;  // nullptr: no `mode` key
    SessionMode mode;
    const char* written;
  };
  // Matching is exact, letter case included, so "Venue" is unknown. An unknown text does not make
  // the file unreadable, but the word itself is not kept: "webinar" is written back as "".
  const Case cases[] = {{"meeting", SessionMode::meeting, "meeting"},
                        {"venue", SessionMode::venue, "venue"},
                        {"", SessionMode::unspecified, ""},
                        {nullptr, SessionMode::unspecified, ""},
                        {"Venue", SessionMode::unspecified, ""},
                        {"webinar", SessionMode::unspecified, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(absent)");
    std::string text(kMinimal);
    // Index 1 is just after the opening brace, which is why the inserted text ends with a comma.
    // With nullptr the text stays as it is, without the key.
    if (c.stored) text.insert(1, fmt::format(R"("mode": "{}", )", c.stored));
    auto read = decode_session(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->mode, c.mode);
    EXPECT_NE(encode_session(*read).find(fmt::format(R"("mode": "{}",)", c.written)),
              std::string::npos);
  }
}

TEST(ArchiveFile, ReadingRules) {
  auto old = decode_session(kMinimal);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->mode, SessionMode::unspecified);
  EXPECT_TRUE(old->bills.empty());
  EXPECT_FALSE(old->ended_at);
  // 17:15:30.25 at +08:00 is 09:15:30.25 in UTC. The offset is applied on reading and not kept,
  // and the fraction is printed with three digits.
  EXPECT_EQ(time::format_rfc3339(old->started_at), "2025-03-14T09:15:30.250Z");

  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // Adds keys at the end of the minimal session; the extra text has to bring its own leading
  // comma.
  auto with = [](std::string_view extra) {
    std::string t(kMinimal);
    t.insert(t.size() - 1, extra);
    return t;
  };
  // Leaves out "finalized", which a bill must have, so that cases can show both outcomes.
  const std::string bill_base =
      R"("id": "b", "direction": "speak", "model": "m", "started_at_ms": 1, "ended_at_ms": 2, "connected_ms": 3)";
  // Being optional and accepting null are separate rules: "mode" and "bills" may be absent but not
  // null, while "ended_at" may be either. The duplicate case works because kMinimal already has
  // "provider". Objects may also come as arrays, read by position: the session array ends after
  // its captions, without bills, and the bill array stops at personal_api, without a provider.
  // Counts are strict, so -1, 1.5 and the text "120" are refused where a number of the right kind
  // is due.
  const std::vector<Case> cases = {
      {"trailing white space", std::string(kMinimal) + " \r\n\t", true},
      {"trailing value", std::string(kMinimal) + " {}", false},
      {"trailing character", std::string(kMinimal) + "x", false},
      {"unknown keys everywhere", with(R"(, "future": [1, {"a": null}])"), true},
      {"ended_at null", with(R"(, "ended_at": null)"), true},
      {"mode null", with(R"(, "mode": null)"), false},
      {"bills null", with(R"(, "bills": null)"), false},
      {"duplicate key", with(R"(, "provider": "q")"), false},
      {"no captions",
       R"({"id": "x", "started_at": "2025-03-14T09:15:30Z", "provider": "p", "direction": "d"})",
       false},
      {"no provider",
       R"({"id": "x", "started_at": "2025-03-14T09:15:30Z", "direction": "d", "captions": []})",
       false},
      {"started_at null",
       R"({"id": "x", "started_at": null, "provider": "p", "direction": "d", "captions": []})",
       false},
      {"started_at without offset",
       R"({"id": "x", "started_at": "2025-03-14T10:00:00", "provider": "p", "direction": "d", "captions": []})",
       false},
      {"caption elapsed -1",
       std::string(
           R"({"id": "x", "started_at": "2025-03-14T09:15:30Z", "provider": "p", "direction": "d", "captions": [{"mine": true, "original": "", "translation": "", "elapsed_ms": -1}]})"),
       false},
      {"caption elapsed 1.5",
       std::string(
           R"({"id": "x", "started_at": "2025-03-14T09:15:30Z", "provider": "p", "direction": "d", "captions": [{"mine": true, "original": "", "translation": "", "elapsed_ms": 1.5}]})"),
       false},
      {"caption as array",
       std::string(
           R"({"id": "x", "started_at": "2025-03-14T09:15:30Z", "provider": "p", "direction": "d", "captions": [[true, "a", "b", 5]]})"),
       true},
      {"session as array without bills",
       std::string(
           R"(["meeting", "", "", "", "", "x", "2025-03-14T09:15:30Z", null, "p", "d", []])"),
       true},
      {"bill without personal_api",
       with(", \"bills\": [{" + bill_base + R"(, "finalized": true}])"),
       true},
      {"bill without finalized", with(", \"bills\": [{" + bill_base + "}]"), false},
      {"bill tokens with unknown key",
       with(", \"bills\": [{" + bill_base +
            R"(, "finalized": true, "tokens": {"total_tokens": 120, "x": 1}}])"),
       true},
      {"bill token as string",
       with(", \"bills\": [{" + bill_base +
            R"(, "finalized": true, "tokens": {"total_tokens": "120"}}])"),
       false},
      {"bill as array",
       with(R"(, "bills": [["b", "speak", "m", 1, 2, 3, null, true, null, false]])"),
       false},
  };
  for (const auto& c : cases) {
    auto r = decode_session(c.text);
    // The error is read only when there is no value, because a result that holds a value has no
    // error to give.
    EXPECT_EQ(r.has_value(), c.reads) << c.name << ": " << (r ? "" : r.error()) << "\n" << c.text;
  }
  // Reads an accepted case again to look at its values: the unknown key "x" is passed over, a
  // count that was not given stays empty instead of becoming 0, and an absent personal_api means
  // false.
  auto tokens =
      decode_session(with(", \"bills\": [{" + bill_base +
                          R"(, "finalized": true, "tokens": {"total_tokens": 120, "x": 1}}])"));
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->bills[0].tokens->total_tokens, 120.0);
  EXPECT_FALSE(tokens->bills[0].tokens->input_tokens);
  EXPECT_FALSE(tokens->bills[0].personal_api);
}

TEST(TokenUsage, TotalAndAccumulate) {
  provider_wire::TokenUsage a;
  a.input_tokens = 100;
  // Input alone gives no total: a sum with one side unknown would pass for a complete count. With
  // 20 output tokens added it is 100 + 20 = 120.
  EXPECT_FALSE(a.total());
  a.output_tokens = 20;
  EXPECT_EQ(a.total(), 120.0);
  provider_wire::TokenUsage b;
  b.input_audio_tokens = 80;
  b.output_text_tokens = 5;
  // A side without its own count is summed from its parts, here 80 audio in and 5 text out.
  EXPECT_EQ(b.total(), 85.0);
  b.total_tokens = 1;
  // A total that was reported wins over the sum of the parts, 1 and not 85.
  EXPECT_EQ(b.total(), 1.0);
  // Adds field by field, an empty field taking the other's value: input stays 100 and input audio
  // becomes 80. The total becomes 1, because the 120 worked out earlier was never stored in a
  // field. A count that both lack stays empty.
  a.accumulate(b);
  EXPECT_EQ(a.input_tokens, 100.0);
  EXPECT_EQ(a.total_tokens, 1.0);
  EXPECT_EQ(a.input_audio_tokens, 80.0);
  EXPECT_FALSE(a.input_image_tokens);
}

}  // namespace
}  // namespace velsor::app
