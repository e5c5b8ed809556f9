#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/core/text.hpp"
#include "velsor/test/temp_dir.hpp"

#include "velsor/app/archive_listing.hpp"

namespace velsor::app {
namespace {

using testing::at;

// Local time is UTC+8 in these tests.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // An archive opened over files holding these sessions (ids must be file-name safe).
  SessionArchive archive_of(const std::vector<Session>& sessions) {
    for (const auto& s : sessions)
      std::ofstream(tmp / (s.id + ".json"), std::ios::binary) << encode_session(s);
    SessionArchive::Deps deps;
    deps.clock = &clock;
    return SessionArchive::open(tmp.path(), deps).value();
  }
  std::optional<std::string> saved_;
  test::TempDir tmp;
  // 2025-03-14 10:00 local.
  ManualClock clock{std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      at("2025-03-14T02:00:00Z"))};
};

Session session(const char* start, std::optional<const char*> end = std::nullopt) {
  Session s;
  s.id = start;
  s.started_at = at(start);
  if (end) s.ended_at = at(*end);
  s.service = app::read_service_text("千问 Live");
  s.direction = "中文 ⇄ English";
  return s;
}

TEST(SessionTitle, FirstNonBlankOriginalCutAt36Characters) {
  Session s = session("2025-03-14T01:00:00Z");
  EXPECT_EQ(session_title(s, true), "Untitled session");
  EXPECT_EQ(session_title(s, false), "未命名会话");
  s.mode = SessionMode::venue;
  EXPECT_EQ(session_title(s, true), "Venue interpretation · Untitled session");
  EXPECT_EQ(session_title(s, false), "会场口译 · 未命名会话");
  s.mode = SessionMode::meeting;
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "字";
  s.captions = {{true, " \u3000\n", "x", 0}, {true, "  \n" + fifty, "y", 0}};
  std::string first36;
  for (int i = 0; i < 36; ++i) first36 += "字";
  EXPECT_EQ(session_title(s, true), first36);
}

// A title is the first 36 characters whatever they cut, words of a text written with spaces
// too, and never more.
TEST(SessionTitle, IsTheFirst36CharactersWhateverTheyCut) {
  struct Case {
    const char* original;
    const char* title;
  };
  const Case cases[] = {
      {"Please share the quarterly roadmap slides now", "Please share the quarterly roadmap s"},
      {"Good morning everyone, let us begin the meeting.", "Good morning everyone, let us begin "},
      {"Exactly thirty-six characters here!!", "Exactly thirty-six characters here!!"},
      {"Short one", "Short one"},
      {"Pneumonoultramicroscopicsilicovolcanoconiosis", "Pneumonoultramicroscopicsilicovolcan"},
      {"我们来讨论一下新项目的排期和每个阶段的负责人，以及下周评审会需要准备的材料和演示内容",
       "我们来讨论一下新项目的排期和每个阶段的负责人，以及下周评审会需要准备的材"},
  };
  for (const Case& c : cases) {
    Session s = session("2025-03-14T01:00:00Z");
    s.captions = {{true, c.original, "x", 0}};
    EXPECT_EQ(session_title(s, true), c.title) << c.original;
  }
}

TEST_F(LocalZone, DateLabelsFollowLocalCalendarDates) {
  struct Case {
    const char* start;
    const char* en;
    const char* zh;
  };
  for (const auto& c : std::vector<Case>{
           {"2025-03-13T16:00:00Z", "Today", "今天"},      // 00:00 local today
           {"2025-03-13T15:30:00Z", "Yesterday", "昨天"},  // 23:30 local yesterday, under 24 h ago
           {"2025-03-12T15:59:59Z", "Mar 12", "3月12日"},
           {"2025-01-04T16:00:00Z", "Jan 05", "1月5日"},
       }) {
    Session s = session(c.start);
    EXPECT_EQ(date_label(s, true, clock), c.en) << c.start;
    EXPECT_EQ(date_label(s, false, clock), c.zh) << c.start;
  }
}

// A duration reads as a person reads one: the seconds under a minute ("<1 s" under one), else the
// nearest minute, so that 3 min 55 s never reads as less than 1 min 30 s does.
TEST_F(LocalZone, SummaryLineDurationProviderAndDirection) {
  struct Case {
    const char* start;
    std::optional<const char*> end;
    const char* en;
    const char* zh;
  };
  for (const auto& c : std::vector<Case>{
           {"2025-03-14T01:00:00Z", "2025-03-14T01:00:06Z", "6 s", "6 秒"},
           {"2025-03-14T01:00:00Z", "2025-03-14T01:00:40Z", "40 s", "40 秒"},
           {"2025-03-14T01:00:00Z", "2025-03-14T01:00:59.900Z", "59 s", "59 秒"},
           {"2025-03-14T01:00:00Z", "2025-03-14T01:01:00Z", "1 min", "1 分钟"},
           {"2025-03-14T01:00:00Z", "2025-03-14T01:01:29Z", "1 min", "1 分钟"},
           {"2025-03-14T01:00:00Z", "2025-03-14T01:01:30Z", "2 min", "2 分钟"},
           {"2025-03-14T01:00:00Z", "2025-03-14T01:03:55Z", "4 min", "4 分钟"},
           // Under a second reads as less than a second, never as zero.
           {"2025-03-14T01:00:00Z", "2025-03-14T01:00:00Z", "<1 s", "<1 秒"},
           {"2025-03-14T01:00:00Z", "2025-03-14T01:00:00.999Z", "<1 s", "<1 秒"},
           {"2025-03-14T01:00:00Z", "2025-03-14T01:00:01Z", "1 s", "1 秒"},
           {"2025-03-14T01:00:00Z", "2025-03-14T01:00:01.900Z", "1 s", "1 秒"},
           {"2025-03-14T01:00:00Z", "2025-03-14T00:59:00Z", "<1 s", "<1 秒"},  // clock turned back
           {"2025-03-14T01:00:00Z", std::nullopt, "60 min", "60 分钟"},        // open: up to now
       }) {
    Session s = session(c.start, c.end);
    EXPECT_EQ(summary_line(s, true, false, clock), fmt::format("09:00 · {} · Qwen Live", c.en));
    EXPECT_EQ(summary_line(s, false, false, clock), fmt::format("09:00 · {} · 千问 Live", c.zh));
  }
  // A venue that ran under a second reads as a meeting of that length does.
  Session venue = session("2025-03-14T01:00:00Z", "2025-03-14T01:00:00.300Z");
  venue.mode = SessionMode::venue;
  EXPECT_EQ(summary_line(venue, true, false, clock), "09:00 · <1 s · Qwen Live");
  EXPECT_EQ(summary_line(venue, false, false, clock), "09:00 · <1 秒 · 千问 Live");
  Session s = session("2025-03-14T01:00:00Z", "2025-03-14T01:05:00Z");
  EXPECT_EQ(summary_line(s, false, true, clock),
            "今天 09:00 · 5 分钟 · 千问 Live · 中文 ↔ English");
  s.service = app::read_service_text("豆包同声传译");
  EXPECT_EQ(summary_line(s, true, false, clock), "09:00 · 5 min · Doubao Interpreter");
  s.service = app::read_service_text("个人 API · Doubao AST 2.0");
  EXPECT_EQ(summary_line(s, true, false, clock),
            "09:00 · 5 min · Doubao Interpreter · Your own API");
  EXPECT_EQ(summary_line(s, false, false, clock), "09:00 · 5 分钟 · 豆包同声传译 · 个人 API");
}

// A meeting that kept both directions' languages (Qwen's four) names them in the interface
// language of the moment, whichever language the window that started it had; one that kept only
// its stored text shows that text, as the other tests here read it.
TEST_F(LocalZone, SummaryLineNamesBothDirectionsInTheReadersLanguage) {
  Session s = session("2025-03-14T01:00:00Z", "2025-03-14T01:05:00Z");
  s.mode = SessionMode::meeting;
  s.source_code = "zh";
  s.target_code = "en";
  s.listen_source_code = "ja";
  s.listen_target_code = "zh";
  for (const char* stored :
       {"中文 → 英语 / 日语 → 中文", "Chinese → English / Japanese → Chinese"}) {
    s.direction = stored;
    EXPECT_EQ(summary_line(s, true, true, clock),
              "Today 09:00 · 5 min · Qwen Live · Chinese → English / Japanese → Chinese");
    EXPECT_EQ(summary_line(s, false, true, clock),
              "今天 09:00 · 5 分钟 · 千问 Live · 中文 → 英语 / 日语 → 中文");
  }
  // One direction's codes alone, or a venue's, leave the stored text as it was written.
  s.listen_target_code.clear();
  EXPECT_EQ(summary_line(s, true, true, clock),
            "Today 09:00 · 5 min · Qwen Live · Chinese → English / Japanese → Chinese");
  s.listen_target_code = "zh";
  s.mode = SessionMode::venue;
  s.direction = "zh → en / ja";
  EXPECT_EQ(summary_line(s, true, true, clock), "Today 09:00 · 5 min · Qwen Live · zh → en / ja");
}

TEST_F(LocalZone, SearchFiltersAndMarksFirstOfDay) {
  Session today2 = session("2025-03-14T01:30:00Z");
  today2.captions = {{false, "Bonjour", "HELLO there", 0}};
  Session today1 = session("2025-03-14T01:00:00Z");
  // A bill of a connection that was used lists the session even without a caption.
  ArchivedBill used;
  used.connected_ms = 60000;
  today1.bills = {used};
  Session empty = session("2025-03-14T00:30:00Z");
  Session yesterday = session("2025-03-13T01:00:00Z");
  yesterday.captions = {{true, "hello", "你好", 0}};
  today2.id = "s4";
  today1.id = "s3";
  empty.id = "s2";
  yesterday.id = "s1";
  auto archive = archive_of({today2, today1, empty, yesterday});
  auto all = search(archive, "  ", true);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, today2.id);
  EXPECT_TRUE(all[0].first_of_day);
  EXPECT_FALSE(all[1].first_of_day);
  EXPECT_EQ(all[1].title, "Untitled session");
  EXPECT_TRUE(all[2].first_of_day);
  EXPECT_EQ(all[2].day_label, "Yesterday");
  EXPECT_EQ(all[0].summary, "09:30 · 30 min · Qwen Live");

  auto hello = search(archive, "HELLO", true);
  ASSERT_EQ(hello.size(), 2u);
  EXPECT_EQ(hello[0].id, today2.id);     // by its translation
  EXPECT_EQ(hello[1].id, yesterday.id);  // by its title
  EXPECT_TRUE(search(archive, "untitled", true).size() == 1u);
  EXPECT_TRUE(search(archive, "untitled", false).empty());
}

// A search finds a caption whatever the case of its letters, in plain ASCII text as in text
// with other letters, and never finds what a caption only resembles.
TEST(MatchesQuery, FindsACaptionWhateverTheCaseOfItsLetters) {
  struct Case {
    const char* caption;
    const char* typed;
    bool found;
  };
  const Case cases[] = {
      {"Say HELLO there", "hello", true},
      {"Say HELLO there", "HeLLo", true},
      {"Say HELLO there", "hellp", false},
      {"Budget item 42", "m 42", true},
      {"Budget item 4", "item 42", false},
      {"It", "item", false},
      {"ÉCOLE NORMALE", "école", true},
      {"Ünter den Linden, IN BERLIN", "in berlin", true},
      {"cafe", "café", false},
      {"我们讨论 BUDGET", "budget", true},
      {"[] ^_` @", "@", true},
      {"[] ^_` @", "{", false},
  };
  for (const auto& c : cases) {
    Session s = session("2025-03-14T01:00:00Z");
    s.captions = {{false, "首句", c.caption, 0}};
    const std::string typed = text::to_lower(c.typed);
    EXPECT_EQ(matches_query(s, typed, true), c.found) << c.caption << " / " << c.typed;
    s.captions = {{false, c.caption, "first", 0}};
    EXPECT_EQ(matches_query(s, typed, true), c.found) << c.caption << " / " << c.typed;
  }
}

// A word typed in an input method's full-width mode finds the caption that holds it in plain
// ASCII, and the other way round; the full-width forms count as the letters they stand for in
// either case, and the ideographic space as a space, also at the ends of what was typed.
TEST_F(LocalZone, ASearchFindsACaptionWhateverTheWidthOfItsLetters) {
  struct Case {
    const char* caption;
    const char* typed;
    bool found;
  };
  const Case cases[] = {
      {"Sentence 2 of the day.", "ｏｆ　ｔｈｅ　ｄａｙ", true},
      {"Sentence 2 of the day.", "ＳＥＮＴＥＮＣＥ　２", true},
      {"Sentence 2 of the day.", "　Ｓｅｎｔｅｎｃｅ 2　", true},
      {"Sentence 2 of the day.", "ｓｅｎｔｅｎｃｅ　３", false},
      {"预算 ＡＩ 项目，第２期", "ai 项目", true},
      {"预算 ＡＩ 项目，第２期", "，第2期", true},
      {"预算 ＡＩ 项目，第２期", ",第2期", true},
      {"预算 ＡＩ 项目，第２期", "ai项目", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.caption) + " / " + c.typed);
    Session s = session("2025-03-14T01:00:00Z");
    s.id = "s1";
    s.captions = {{false, c.caption, "first", 0}};
    auto archive = archive_of({s});
    EXPECT_EQ(search(archive, c.typed, true).size(), c.found ? 1u : 0u);
  }
}

// The session that runs is listed from its start, untitled until its first sentence names it;
// a search finds it only by its words, and once it ended without any it is gone from the list.
TEST_F(LocalZone, TheRunningSessionIsListedFromItsStart) {
  auto archive = archive_of({});
  ASSERT_TRUE(
      archive.begin_meeting(app::read_service_text("千问 Live"), "中文 ⇄ English", "zh", "en"));
  const std::string id = *archive.current();
  auto listed = search(archive, "", true);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, id);
  EXPECT_EQ(listed[0].title, "Untitled session");
  EXPECT_EQ(listed[0].summary, "10:00 · <1 s · Qwen Live");
  EXPECT_TRUE(search(archive, "untitled", true).empty());
  const std::vector<CaptionRow> first{{.original = "Good morning everyone.", .translation = ""}};
  ASSERT_TRUE(archive.update_captions(first));
  listed = search(archive, "", true);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, "Good morning everyone.");
  ASSERT_TRUE(archive.update_captions({}));
  ASSERT_TRUE(archive.finish_current());
  EXPECT_TRUE(search(archive, "", true).empty());
}

ArchivedBill bill(std::string direction, std::string model, std::uint64_t connected,
                  std::optional<provider_wire::TokenUsage> tokens, bool finalized = true,
                  bool personal = true) {
  ArchivedBill b;
  b.id = direction + model + std::to_string(connected);
  b.direction = std::move(direction);
  b.model = std::move(model);
  b.connected_ms = connected;
  b.tokens = std::move(tokens);
  b.finalized = finalized;
  b.personal_api = personal;
  return b;
}

provider_wire::TokenUsage total(double t) {
  provider_wire::TokenUsage u;
  u.total_tokens = t;
  return u;
}

TEST_F(LocalZone, UsageRowTexts) {
  Session s = session("2025-03-14T01:00:00Z");
  provider_wire::TokenUsage detailed;
  detailed.total_tokens = 1234;
  detailed.input_tokens = 12.5;
  detailed.input_audio_tokens = 10;
  auto b1 = bill("speak", "qwen3.8-livetranslate-flash-realtime", 30000, detailed);
  auto b2 = bill("speak", "qwen3.8-livetranslate-flash-realtime", 45000, total(6));
  UsageRow row = usage_row(s, {&b1, &b2}, true);
  EXPECT_EQ(row.title, "Qwen · 1.25 minutes · Provider confirmed");
  EXPECT_EQ(row.time, "2025-03-14 09:00:00 · Speak");
  EXPECT_EQ(row.tokens, "1240 Token");
  EXPECT_EQ(
      row.detail,
      "qwen3.8-livetranslate-flash-realtime · 1.25 minutes · Provider confirmed · 2 connections\n"
      "Input: 12.5 · Output: Not reported\n"
      "Input audio: 10 / text: Not reported · Output audio: Not reported / text: Not reported");

  auto none = bill("listen", "Doubao AST 2.0", 60000, std::nullopt);
  row = usage_row(s, {&none}, false);
  EXPECT_EQ(row.title, "豆包 · 1.00 分钟 · 服务商未返回 Token 用量");
  EXPECT_EQ(row.tokens, "未返回 Token");
  EXPECT_EQ(usage_row(s, {&none}, true).tokens, "Not reported");
  EXPECT_EQ(row.time, "2025-03-14 09:00:00 · 我听");
  EXPECT_EQ(row.detail, "Doubao AST 2.0 · 1.00 分钟 · 服务商未返回 Token 用量");

  struct StatusCase {
    std::vector<ArchivedBill> bills;
    const char* status;
  };
  provider_wire::TokenUsage only_input;
  only_input.input_tokens = 100;
  for (const auto& c : std::vector<StatusCase>{
           {{bill("speak", "m", 1, total(1)), bill("speak", "m", 2, std::nullopt)},
            "Partial usage; final confirmation unavailable"},
           {{bill("speak", "m", 1, total(1), false)},
            "Partial usage; final confirmation unavailable"},
           {{bill("speak", "m", 1, only_input)}, "Provider did not return token usage"},
           {{bill("speak", "m", 1, total(1)), bill("speak", "m", 2, total(2))},
            "Provider confirmed"},
       }) {
    std::vector<const ArchivedBill*> g;
    for (const auto& b : c.bills) g.push_back(&b);
    EXPECT_EQ(usage_row(s, g, true).title, std::string("m · 0.00 minutes · ") + c.status);
  }
  auto errored = bill("speak", "m", 1, total(1));
  errored.failure = provider_wire::BillFailure::failed({}, "boom");
  EXPECT_NE(usage_row(s, {&errored}, true).title.find("Partial usage"), std::string::npos);
}

// A bill names its provider by its key; only a bill of an older file, which names none, is read
// by the name its model holds.
TEST_F(LocalZone, AUsageRowNamesTheProviderTheBillNames) {
  Session s = session("2025-03-14T01:00:00Z");
  struct Case {
    const char* provider;
    const char* model;
    const char* title_start;
  };
  for (const auto& c : std::vector<Case>{
           {"doubao", "qwen-compatible", "Doubao · "},
           {"qwen", "doubao-bridge", "Qwen · "},
           {"gemini", "gemini-doubao-live", "gemini-doubao-live · "},
           {"future", "qwen-next", "qwen-next · "},
           {"", "Qwen3.8-LiveTranslate", "Qwen · "},
           {"", "Doubao AST 2.0", "Doubao · "},
           {"", "gpt-realtime-translate", "gpt-realtime-translate · "},
       }) {
    auto b = bill("speak", c.model, 60000, total(1));
    b.provider = c.provider;
    EXPECT_TRUE(usage_row(s, {&b}, true).title.starts_with(c.title_start))
        << c.provider << " " << c.model << ": " << usage_row(s, {&b}, true).title;
  }
}

// The line after a usage row's first, where the reason of an incomplete bill stands; empty
// when the row has none (a bill without tokens has no line after it).
std::string reason_line(const UsageRow& row) {
  const auto first_end = row.detail.find('\n');
  if (first_end == std::string::npos) return {};
  return row.detail.substr(first_end + 1, row.detail.find('\n', first_end + 1) - first_end - 1);
}

// A bill left incomplete by a lost connection says so in the reader's language, from its kind;
// a failed session is told as the window told it, with or without a code, where the bill kept
// that; else a code stands beside its words, which are shown through the text table, and a
// failure without a code is told by its words; a reason the status already says adds nothing. Each
// bill is written to its file and read back first, so that words which look like a reason or a code
// stay words.
TEST_F(LocalZone, AnIncompleteBillSaysWhyInTheReadersLanguage) {
  using provider_wire::BillFailure;
  using provider_wire::BillReason;
  const std::string insufficient_en = "Insufficient balance. Recharge and try again.";
  const std::string insufficient_zh = "余额不足，请充值后重试";
  struct Case {
    const char* name;
    BillFailure failure;
    std::string english;  // empty: no reason line
    std::string chinese;
  };
  const Case cases[] = {
      {"lost",
       BillFailure::of(BillReason::connection_lost),
       "The connection to the translation service was interrupted",
       "翻译服务连接已中断"},
      {"a failure's words",
       BillFailure::failed({}, insufficient_zh),
       insufficient_en,
       insufficient_zh},
      {"a code told as the window told it",
       BillFailure::failed("INSUFFICIENT_BALANCE",
                           insufficient_zh,
                           texts::Notice(texts::NoticeKind::insufficient_balance_retry)),
       insufficient_en,
       insufficient_zh},
      {"a code without words told as the window told it",
       BillFailure::failed(
           "RTC_SESSION_LIMIT", "", texts::Notice(texts::NoticeKind::session_limit)),
       "This session reached its duration limit. Please start again.",
       "本次翻译已达到时长上限，请重新开始"},
      {"a code the window told as the general failure",
       BillFailure::failed(
           "DENIED", "访问被拒绝", texts::Notice(texts::NoticeKind::generic_network)),
       "Network conditions are poor or the connection was interrupted. Please try again.",
       "网络不佳或连接暂时异常，请重试"},
      {"a code beside its words",
       BillFailure::failed("INSUFFICIENT_BALANCE", insufficient_zh),
       "INSUFFICIENT_BALANCE: " + insufficient_en,
       "INSUFFICIENT_BALANCE: " + insufficient_zh},
      {"a code without words",
       BillFailure::failed("RTC_SESSION_LIMIT", ""),
       "RTC_SESSION_LIMIT",
       "RTC_SESSION_LIMIT"},
      {"a code in lower case",
       BillFailure::failed("limit.exceeded", insufficient_zh),
       "limit.exceeded: " + insufficient_en,
       "limit.exceeded: " + insufficient_zh},
      {"words that name a reason",
       BillFailure::failed({}, "connection_lost"),
       "connection_lost",
       "connection_lost"},
      {"words that name a reason the status says",
       BillFailure::failed({}, "usage_confirmation_timeout"),
       "usage_confirmation_timeout",
       "usage_confirmation_timeout"},
      {"words with a colon",
       BillFailure::failed({}, "socket: closed"),
       "socket: closed",
       "socket: closed"},
      {"a failure told as the window told it",
       BillFailure::failed(
           {}, "network: connect refused", texts::Notice(texts::NoticeKind::generic_network)),
       "Network conditions are poor or the connection was interrupted. Please try again.",
       "网络不佳或连接暂时异常，请重试"},
      {"a failure told with a value",
       BillFailure::failed({},
                           "HTTP proxy refused CONNECT (status 407)",
                           texts::Notice(texts::NoticeKind::proxy_refused_status, {407})),
       "The HTTP proxy refused the connection (status 407); try again later, or check the proxy "
       "address",
       "代理服务器拒绝了连接（状态 407），请稍后重试或检查代理地址"},
      {"the last usage did not come", BillFailure::of(BillReason::confirmation_timeout), "", ""},
      {"the session ended first", BillFailure::of(BillReason::session_interrupted), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = session("2025-03-14T01:00:00Z");
    s.bills = {bill("speak", "m", 1, std::nullopt, false)};
    s.bills[0].failure = c.failure;
    const auto read = decode_session(encode_session(s));
    ASSERT_TRUE(read) << read.error();
    const ArchivedBill& b = read->bills.at(0);
    EXPECT_EQ(reason_line(usage_row(*read, {&b}, true)), c.english);
    EXPECT_EQ(reason_line(usage_row(*read, {&b}, false)), c.chinese);
  }
}

// A file an earlier build wrote kept each failure as one text: its bills show the reasons they
// showed then, in either language.
TEST_F(LocalZone, ABillOfAnEarlierBuildShowsTheReasonItShowedThen) {
  const auto read = decode_session(testing::fixture("session_earlier_bill_failures.json"));
  ASSERT_TRUE(read) << read.error();
  struct Shown {
    std::string english;
    std::string chinese;
  };
  const Shown expected[] = {
      {"The connection to the translation service was interrupted", "翻译服务连接已中断"},
      {"The connection to the translation service was interrupted", "翻译服务连接已中断"},
      {"INSUFFICIENT_BALANCE: Insufficient balance. Recharge and try again.",
       "INSUFFICIENT_BALANCE: 余额不足，请充值后重试"},
      {"Insufficient balance. Recharge and try again.", "余额不足，请充值后重试"},
      {"", ""},
      {"RTC_SESSION_LIMIT", "RTC_SESSION_LIMIT"},
      {"rtc_state: 余额不足，请充值后重试", "rtc_state: 余额不足，请充值后重试"},
      {"DENIED: NO_QUOTA: Account state is unavailable", "DENIED: NO_QUOTA: 账户状态不可用"},
      {"", ""},
  };
  ASSERT_EQ(read->bills.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const ArchivedBill& b = read->bills[i];
    SCOPED_TRACE(b.id);
    EXPECT_EQ(reason_line(usage_row(*read, {&b}, true)), expected[i].english);
    EXPECT_EQ(reason_line(usage_row(*read, {&b}, false)), expected[i].chinese);
  }
}

TEST(UsageMinutes, ExactFromNothingToTheLargestCount) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  for (const Case& c : {
           Case{0, "0.00"},
           Case{299, "0.00"},
           Case{300, "0.01"},  // half a hundredth rounds up
           Case{900, "0.02"},
           Case{90'000, "1.50"},
           Case{210'000, "3.50"},
           Case{59'999'700, "1000.00"},
           // The largest signed count: a double would show ...94.
           Case{9'223'372'036'854'775'807ULL, "153722867280912.93"},
           Case{kMax, "307445734561825.86"},  // a double: ...88
       }) {
    EXPECT_EQ(minutes_text(c.ms), c.text) << c.ms;
  }
  // A group's sum stops at the largest count instead of wrapping.
  Session s = session("2025-03-14T01:00:00Z");
  auto a = bill("speak", "m", kMax - 1, total(1));
  auto b = bill("speak", "m", 5, total(1));
  EXPECT_EQ(usage_row(s, {&a, &b}, true).title,
            "m · 307445734561825.86 minutes · Provider confirmed");
}

TEST_F(LocalZone, PersonalUsageRowsGroupAndLimit) {
  Session a = session("2025-03-14T01:00:00Z");
  a.bills = {bill("speak", "qwen-x", 1, total(1)),
             bill("listen", "qwen-x", 2, total(2)),
             bill("speak", "qwen-x", 3, total(3)),
             bill("speak", "managed", 4, total(4), true, false)};
  Session managed_only = session("2025-03-13T01:00:00Z");
  managed_only.bills = {bill("speak", "m", 1, total(1), true, false)};
  a.id = "a";
  managed_only.id = "b";
  auto rows = personal_usage_rows(archive_of({a, managed_only}), true, 100);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].detail.find("· 2 connections\n"), std::string::npos);
  EXPECT_EQ(rows[0].tokens, "4 Token");
  EXPECT_NE(rows[1].time.find("Listen"), std::string::npos);
  // Each record is named by its session and place, the same in either language.
  EXPECT_EQ(rows[0].key, "a/0");
  EXPECT_EQ(rows[1].key, "a/1");
  const auto chinese = personal_usage_rows(archive_of({a, managed_only}), false, 100);
  ASSERT_EQ(chinese.size(), 2u);
  EXPECT_NE(chinese[1].time, rows[1].time);
  EXPECT_EQ(chinese[1].key, rows[1].key);

  std::vector<Session> many;
  for (int i = 0; i < 75; ++i) {
    Session s = session("2025-03-14T01:00:00Z");
    s.started_at += std::chrono::seconds(i);
    s.id = "m" + std::to_string(i);
    s.bills = {bill("speak", "m", 1, total(i)), bill("listen", "m", 1, total(i))};
    many.push_back(s);
  }
  rows = personal_usage_rows(archive_of(many), true, 100);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[0].tokens, "74 Token");  // the newest session first
  EXPECT_EQ(rows[99].tokens, "25 Token");
}

}  // namespace
}  // namespace velsor::app
