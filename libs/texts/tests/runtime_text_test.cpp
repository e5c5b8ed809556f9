/*
 * Tests the translation of runtime texts between Chinese and English, from the template scan up to
 * whole sentences. Some tests walk the shipped table and compute the expected result from its
 * rows, so they hold for rows added later; others pin single sentences or counts and must change
 * with the table. The tests on a small catalogue build it from one to three rows, so that one
 * matching rule shows without the rest of the table. to_en and to_zh are the shorthand for the
 * shipped table, starting at nesting depth 0.
 */
#include <gtest/gtest.h>

#include <map>

#include <set>
#include <string>
#include <vector>
#include "filled_template.hpp"

#include "velsor/texts/notice.hpp"
#include "velsor/texts/runtime_text.hpp"

namespace velsor::texts {
namespace {

using Seg = TemplateSegment;

// A multiset ignores the order of the holes but keeps repeats: "{0} {1}" equals "{1} {0}", while
// "{0}{0}" differs from "{0}".
std::multiset<std::uint64_t> hole_numbers(std::string_view text) {
  std::multiset<std::uint64_t> numbers;
  for (const Seg& s : parse_template(text))
    if (s.hole) numbers.insert(s.number);
  return numbers;
}

std::string to_en(std::string_view text) {
  return translate_runtime_text(text, true, 0);
}
std::string to_zh(std::string_view text) {
  return translate_runtime_text(text, false, 0);
}

// ---- The table ----

TEST(RuntimeTextTable, HasEveryRowWithTwoTemplatesAndAKnownFlag) {
  auto table = runtime_text_table();
  ASSERT_EQ(table.size(), kRuntimeTextRows);
  EXPECT_EQ(table.front().chinese, "我说待播：检测中");
  EXPECT_EQ(table.front().english, "Speak queued: checking");
  EXPECT_EQ(table.back().chinese.empty(), false);
  std::size_t flagged = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_FALSE(table[i].chinese.empty());
    EXPECT_FALSE(table[i].english.empty());
    EXPECT_LE(table[i].flag, kRowTranslatesValues | kRowRenderedOnly);
    // This adds the masked bit itself, so the sum is a count of rows only as long as that flag has
    // the value 1.
    flagged += table[i].flag & kRowTranslatesValues;
  }
  // A pinned total: flagging or unflagging a row means changing this number too.
  EXPECT_EQ(flagged, 29U);
}

TEST(RuntimeTextTable, PlaceholdersAgreeInBothLanguages) {
  for (const RuntimeTextEntry& row : runtime_text_table()) {
    SCOPED_TRACE(row.chinese);
    EXPECT_EQ(hole_numbers(row.chinese), hole_numbers(row.english));
  }
}

TEST(RuntimeTextTable, KeepsLineBreaksAndTheRowsLeftForOurOwnWording) {
  auto table = runtime_text_table();
  // Indexes count from 0 here, so this is the 861st row, while the loop below names rows from 1
  // and subtracts. A row inserted earlier in the table shifts all of these.
  EXPECT_EQ(table[860].chinese, "让每一种声音，\n都被听见。");
  EXPECT_EQ(table[860].english, "Every voice.\nA shared world.");
  for (std::size_t row : {877U, 879U}) {
    EXPECT_NE(table[row - 1].chinese.find("VB-Audio"), std::string_view::npos);
    EXPECT_NE(table[row - 1].english.find("donationware"), std::string_view::npos);
  }
}

// Every row, filled with distinct values, is recognised and rebuilt in the other language. Of
// rows with the same source template the one tried first wins: in Chinese-to-English the first
// in table order; in English-to-Chinese the one whose Chinese literals weigh most (then the
// first in table order).
using testing::filled;

// The weight is in bytes, not characters, and holes add nothing: "我说：{}" weighs 9, three
// characters of three bytes each.
std::uint64_t chinese_weight(std::string_view text) {
  std::uint64_t weight = 0;
  for (const Seg& s : parse_template(text))
    if (!s.hole) weight += s.literal.size();
  return weight;
}

TEST(RuntimeTextTable, EveryRowTranslatesBothWays) {
  auto table = runtime_text_table();
  // Both maps hold the index of the row expected to win for a source template, one map for each
  // direction.
  std::map<std::string_view, std::size_t> first_by_chinese;
  std::map<std::string_view, std::size_t> winner_by_english;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Rows rendered only from their kind take no part in matching, so they may neither win a
    // template here nor be checked below.
    if ((table[i].flag & kRowRenderedOnly) != 0) continue;
    first_by_chinese.try_emplace(table[i].chinese, i);
    auto [it, fresh] = winner_by_english.try_emplace(table[i].english, i);
    // The strict comparison leaves the earlier row in place when two weigh the same.
    if (!fresh && chinese_weight(table[i].chinese) > chinese_weight(table[it->second].chinese))
      it->second = i;
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    if ((table[i].flag & kRowRenderedOnly) != 0) continue;
    SCOPED_TRACE(i + 1);
    // The expected text comes from the winning row, not always from row i: a later duplicate is
    // translated with the wording of the first.
    EXPECT_EQ(to_en(filled(table[i].chinese)),
              filled(table[first_by_chinese[table[i].chinese]].english));
    EXPECT_EQ(to_zh(filled(table[i].english)),
              filled(table[winner_by_english[table[i].english]].chinese));
  }
}

// ---- Template scan ----

TEST(ParseTemplate, ReadsHolesAndStopsAtBracesThatAreNoHole) {
  // Once a brace turns out to be no hole, all the rest is literal: in "x{x}y{}" even the final
  // "{}" is plain text. The long number has 20 digits and exceeds 64 bits, so it is no hole
  // either.
  const std::map<std::string, std::vector<Seg>> cases = {
      {"", {}},
      {"plain", {Seg::make_literal("plain")}},
      {"{}", {Seg::make_hole(0)}},
      {"a{}b{}c",
       {Seg::make_literal("a"),
        Seg::make_hole(0),
        Seg::make_literal("b"),
        Seg::make_hole(1),
        Seg::make_literal("c")}},
      // Explicit holes do not advance the implicit count.
      {"{3}{}{+1}{}", {Seg::make_hole(3), Seg::make_hole(0), Seg::make_hole(1), Seg::make_hole(1)}},
      {"x{x}y{}", {Seg::make_literal("x{x}y{}")}},
      {"a{}b{-1}c", {Seg::make_literal("a"), Seg::make_hole(0), Seg::make_literal("b{-1}c")}},
      {"a{+}", {Seg::make_literal("a{+}")}},
      {"a{99999999999999999999}", {Seg::make_literal("a{99999999999999999999}")}},
      {"open { only", {Seg::make_literal("open { only")}},
      {"{1} · {0}", {Seg::make_hole(1), Seg::make_literal(" · "), Seg::make_hole(0)}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_template(text), expected) << text;
}

TEST(RuntimeTextCatalog, OrdersByChineseLiteralWeightKeepingTableOrderOnTies) {
  // The literals weigh 2, 4 and 2 bytes, so "abcd" moves to the front and the other two keep their
  // order. The English sides serve only as labels to tell the rows apart.
  const RuntimeTextEntry rows[] = {{"ab{}", "1", 0}, {"abcd", "2", 0}, {"{}cd", "3", 0}};
  auto catalog = RuntimeTextCatalog::build(rows);
  ASSERT_EQ(catalog.entries().size(), 3U);
  EXPECT_EQ(catalog.entries()[0].english, parse_template("2"));
  EXPECT_EQ(catalog.entries()[1].english, parse_template("1"));
  EXPECT_EQ(catalog.entries()[2].english, parse_template("3"));
}

// ---- Translation with the shipped table ----

TEST(RuntimeText, TranslatesBothWaysThroughTheTable) {
  struct Case {
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      {"我说待播：12 秒", "Speak queued: 12 s"},
      {"余额不足，请充值后重试", "Insufficient balance. Recharge and try again."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_en(c.chinese), c.english);
    EXPECT_EQ(to_zh(c.english), c.chinese);
  }
}

TEST(RuntimeText, ReorderedPlaceholdersSurviveARoundTrip) {
  const std::string text = "Velsor 服务 · UTC a — b · c d · 版本 e · 用量单号 f";
  const std::string english = to_en(text);
  // The English form puts d before c. The way back restores the order because values are placed by
  // hole number, not by position.
  EXPECT_EQ(english, "Velsor service · UTC a — b · d c · version e · usage f");
  EXPECT_EQ(to_zh(english), text);
}

TEST(RuntimeText, EmptyTextAndTheDepthLimitReturnTheTextUnchanged) {
  EXPECT_EQ(to_en(""), "");
  EXPECT_EQ(translate_runtime_text("保存", true, kRuntimeTextMaxDepth), "保存");
  // The last depth that still translates is one below the limit.
  EXPECT_EQ(translate_runtime_text("保存", true, kRuntimeTextMaxDepth - 1), "Save");
}

TEST(RuntimeText, NestingStopsAtTheDepthLimit) {
  std::string text;
  // With N as the limit this builds N + 1 prefixes. The calls at depths 0 to N - 1 turn one prefix
  // each, and the call at depth N returns the last prefix and "保存" untouched.
  for (unsigned i = 0; i <= kRuntimeTextMaxDepth; ++i) text += "我说：";
  text += "保存";
  std::string expected;
  for (unsigned i = 0; i < kRuntimeTextMaxDepth; ++i) expected += "Speaking: ";
  expected += "我说：保存";  // the sixth level is left as it was
  EXPECT_EQ(to_en(text), expected);
}

TEST(RuntimeText, ErrorCodePrefixKeepsTheCodeAndTranslatesTheMessage) {
  EXPECT_EQ(to_en("RTC_STATE: 余额不足，请充值后重试"),
            "RTC_STATE: Insufficient balance. Recharge and try again.");
  EXPECT_EQ(to_zh("RTC_STATE: Insufficient balance. Recharge and try again."),
            "RTC_STATE: 余额不足，请充值后重试");
  // Lower case is no code, and nothing else matches the whole text.
  EXPECT_EQ(to_en("rtc_state: 余额不足，请充值后重试"), "rtc_state: 余额不足，请充值后重试");
  // A colon with nothing before it makes no code, so even "保存", which translates on its own,
  // stays.
  EXPECT_EQ(to_en(": 保存"), ": 保存");
}

TEST(RuntimeText, MiddleDotPiecesAreTranslatedOneByOne) {
  EXPECT_EQ(to_en("保存 · 停止"), "Save · Stop");
  // A piece without a translation stays as it is and does not hold back its neighbours.
  EXPECT_EQ(to_en("保存 · 无此文本 · 停止"), "Save · 无此文本 · Stop");
  EXPECT_EQ(to_en(" · "), " · ");
  EXPECT_EQ(to_en(" ·  · "), " ·  · ");
}

TEST(RuntimeText, FlaggedRowsTranslateInsertedValuesAndOthersKeepThem) {
  EXPECT_EQ(to_en("保存设置失败：余额不足，请充值后重试"),
            "Could not save settings: Insufficient balance. Recharge and try again.");
  // "保存" alone would become "Save"; this row is not flagged, so the captured value is inserted
  // unchanged.
  EXPECT_EQ(to_en("价格版本 保存"), "Price version 保存");
}

// A layout of values (a date, a usage line) is a notice of its own and translates no text: its
// templates are holes around a space or a unit, which would take in unrelated words.
TEST(RuntimeText, RowsRenderedOnlyFromTheirKindNeverTranslateAText) {
  EXPECT_EQ(render(Notice(NoticeKind::history_month_day, {1, 5}), false), "1月5日");
  EXPECT_EQ(render(Notice(NoticeKind::history_month_day, {"Jan", "05"}), true), "Jan 05");
  for (const char* text : {"Jan 05", "code sent to 138 0000", "验证码已发送至 138，5 分钟内有效"}) {
    EXPECT_EQ(show_runtime_text(text, false), text);
  }
  // This has the very shape history_month_day renders in Chinese, and still no row takes it as a
  // source text.
  EXPECT_EQ(to_en("3月5日"), "3月5日");
}

TEST(RuntimeText, TheFirstOfDuplicatedTemplatesDecides) {
  EXPECT_EQ(to_en("我说"), "What I say");
  EXPECT_EQ(to_en("翻译服务"), "Translation");
}

TEST(RuntimeText, FullWidthAndAsciiPunctuationDiffer) {
  // Literals must match exactly: the same words with the full-width colon do translate in
  // TranslatesBothWaysThroughTheTable.
  EXPECT_EQ(to_en("我说待播: 12 秒"), "我说待播: 12 秒");
  EXPECT_EQ(to_en("余额不足,请充值后重试"), "余额不足,请充值后重试");
}

// ---- Translation rules with a small catalogue ----

TEST(RuntimeTextCatalog, AdjacentHolesNeverMatch) {
  // No literal stands between the holes to mark where the first value ends, so "ab" has no
  // definite split and the row is passed over.
  const RuntimeTextEntry rows[] = {{"{0}{1}", "<{1}|{0}>", 0}};
  auto catalog = RuntimeTextCatalog::build(rows);
  for (const char* text : {"ab", "", "x"}) EXPECT_EQ(catalog.translate(text, true, 0), text);
}

TEST(RuntimeTextCatalog, AnEntryWhoseTargetNeedsAnUncapturedValueIsSkipped) {
  // Both Chinese sides weigh the same, so the first row is tried first. It captures 7 for hole 0
  // but has nothing for {1}, and the search goes on to the second row.
  const RuntimeTextEntry rows[] = {{"值 {0}", "value {0} {1}", 0}, {"值 {}", "fallback {0}", 0}};
  auto catalog = RuntimeTextCatalog::build(rows);
  EXPECT_EQ(catalog.translate("值 7", true, 0), "fallback 7");
}

TEST(RuntimeTextCatalog, CapturesAreShortestAndALaterHoleOfTheSameNumberWins) {
  const RuntimeTextEntry rows[] = {{"{0}-{1}", "{1}+{0}", 0}, {"<{0}|{0}>", "[{0}]", 0}};
  auto catalog = RuntimeTextCatalog::build(rows);
  // Hole 0 ends at the first "-", giving a, and hole 1 takes the remaining b-c. In the next check
  // hole 0 first holds x and is then overwritten by y.
  EXPECT_EQ(catalog.translate("a-b-c", true, 0), "b-c+a");
  EXPECT_EQ(catalog.translate("<x|y>", true, 0), "[y]");
}

TEST(RuntimeTextCatalog, ATemplateWithNoSegmentsNeverMatches) {
  // An empty source template parses to no segments; it must not count as a match, or "x" would
  // turn into "never".
  const RuntimeTextEntry rows[] = {{"", "never", 0}};
  auto catalog = RuntimeTextCatalog::build(rows);
  EXPECT_EQ(catalog.translate("x", true, 0), "x");
}

}  // namespace
}  // namespace velsor::texts
