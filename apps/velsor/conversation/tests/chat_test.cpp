#include "velsor/conversation/chat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>

#include <string>
#include <vector>

#include "velsor/core/text.hpp"
#include "velsor/test/time_zone.hpp"

namespace velsor::conversation {
namespace {

// A fixed sequence of draws (xorshift), so that a seeded mix is the same in every run.
struct SeededDraws {
  std::uint64_t seed;
  // A draw below `bound`.
  std::uint64_t operator()(std::uint64_t bound) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % bound;
  }
};

using text::char_count;

using velsor::Direction;

ChatEntry entry(std::string original, std::string translation, bool english_source,
                bool final = true) {
  ChatEntry e;
  e.original = std::move(original);
  e.translation = std::move(translation);
  e.time = "10:00:00";
  e.original_final = final;
  e.translation_final = final;
  e.mine = true;
  e.source_is_english = english_source;
  e.source_uses_spaces = english_source;
  e.target_uses_spaces = !english_source;
  return e;
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(ChatRows, SentencesSplitAfterTerminatorsFollowedBySpaceAndAfterWideOnesAlways) {
  // "3.14" does not end a sentence; ". " does; "。" does even without a space. The English side
  // is split and the Chinese side follows its sentence ends.
  const ChatEntry e = entry("Pi is 3.14 today. Yes!", "圆周率今天是3.14。是的！", true);
  const auto rows = rows_from_captions(std::span(&e, 1), false);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].original, "Pi is 3.14 today. Yes!");
  EXPECT_EQ(rows[0].translation, "圆周率今天是3.14。是的！");
}

// What finished sentences wrote of a row's translation, which a screen reader may announce:
// all of it once the translation ended, up to the sentence still being translated before.
TEST(ChatRows, TheDoneTranslationIsWhatFinishedEntriesWrote) {
  const std::vector<ChatEntry> entries{entry("Good morning.", "早上好。", true),
                                       entry("Let us", "我们", true, false)};
  auto rows = rows_from_captions(entries, false);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].translation, "早上好。我们");
  EXPECT_EQ(rows[0].translation_done, "早上好。");
  const ChatEntry alone = entry("Let us", "我们", true, false);
  EXPECT_EQ(rows_from_captions(std::span(&alone, 1), false)[0].translation_done, "");
  auto finished = entries;
  finished[1] = entry("Let us begin.", "我们开始吧。", true);
  rows = rows_from_captions(finished, false);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].translation_done, "早上好。我们开始吧。");
}

TEST(ChatRows, OtherSideIsDistributedInProportionAndJoinedWithoutSpacesInChinese) {
  // Two English sentences of 9 and 5 characters ("Hello you" + " Fine" after the split at the
  // space), a Chinese side of 6 characters with sentence ends after the 3rd and the 6th.
  const ChatEntry e = entry("Hi there. Fine", "你好呀。好的。", true);
  const auto rows = rows_from_captions(std::span(&e, 1), false);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].original, "Hi there. Fine");
  EXPECT_EQ(rows[0].translation, "你好呀。好的。");
}

TEST(ChatRows, ChineseSplitSideWithEnglishOtherSide) {
  // A Chinese speaker: the translation (English) is split, the Chinese original follows it; each
  // side is joined as its language writes.
  ChatEntry e = entry("早上好。再见。", "Good morning. See you.", false);
  const auto rows = rows_from_captions(std::span(&e, 1), false);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].original, "早上好。再见。");
  EXPECT_EQ(rows[0].translation, "Good morning. See you.");
}

TEST(ChatRows, OnlyAnOriginalSoFarGivesRowsWithAnEmptyTranslation) {
  const ChatEntry e = entry("Hello there", "", true, false);
  const auto rows = rows_from_captions(std::span(&e, 1), false);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].original, "Hello there");
  EXPECT_EQ(rows[0].translation, "");
}

TEST(ChatRows, ALongSentenceWithoutTerminatorFillsThreeRows) {
  const ChatEntry e = entry(repeat("a", 1300), repeat("中", 650), true);
  const auto rows = rows_from_captions(std::span(&e, 1), false);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].original.size(), 512U);
  EXPECT_EQ(rows[1].original.size(), 512U);
  EXPECT_EQ(rows[2].original.size(), 276U);
  EXPECT_EQ(char_count(rows[2].translation), 138U);
}

TEST(ChatRows, SameSpeakerEntriesShareARowUntilASideWouldOverflow) {
  const std::vector<ChatEntry> entries{entry("One.", "一。", true), entry("Two.", "二。", true)};
  auto rows = rows_from_captions(entries, false);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].original, "One. Two.");
  EXPECT_EQ(rows[0].translation, "一。二。");
  ChatEntry other = entry("Three.", "三。", true);
  other.mine = false;
  const std::vector<ChatEntry> mixed{entries[0], other};
  EXPECT_EQ(rows_from_captions(mixed, false).size(), 2U);
  const std::vector<ChatEntry> long_ones{entry(repeat("b", 500) + ".", "长。", true),
                                         entry(repeat("c", 20) + ".", "短。", true)};
  EXPECT_EQ(rows_from_captions(long_ones, false).size(), 2U);
}

// Two entries of one speaker share a row, joined as the words at the seam are written: the
// language the session was set to is only the last word (a venue set to Chinese hears English,
// one left to detect its language hears Chinese).
TEST(ChatRows, EntriesJoinAsTheirWordsAreWrittenWhateverTheLanguageSetting) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    bool language_uses_spaces;
    const char* want;
  };
  const Case cases[] = {
      {"English heard by a Chinese setting",
       "Sentence 1 of the day.",
       "Sentence 2 of the day.",
       false,
       "Sentence 1 of the day. Sentence 2 of the day."},
      {"a sentence that opens with a digit",
       "It rained.",
       "3 days later.",
       false,
       "It rained. 3 days later."},
      {"Chinese heard by a setting with spaces",
       "今天的第1句话。",
       "今天的第2句话。",
       true,
       "今天的第1句话。今天的第2句话。"},
      {"Chinese after a digit", "共有3", "个人。", true, "共有3个人。"},
      {"English then Chinese", "Hello.", "你好。", true, "Hello.你好。"},
      {"Chinese then English", "你好。", "Hello.", true, "你好。Hello."},
      {"Japanese", "おはよう。", "ございます。", true, "おはよう。ございます。"},
      {"Korean is written with spaces",
       "안녕하세요.",
       "반갑습니다.",
       false,
       "안녕하세요. 반갑습니다."},
      {"Cyrillic", "Привет.", "Как дела?", false, "Привет. Как дела?"},
      {"digits alone follow the setting with spaces", "1.", "2.", true, "1. 2."},
      {"digits alone follow the setting without", "1.", "2.", false, "1.2."},
  };
  for (const Case& c : cases) {
    std::vector<ChatEntry> entries{entry(c.first, "", false), entry(c.second, "", false)};
    for (ChatEntry& e : entries) e.source_uses_spaces = c.language_uses_spaces;
    const auto rows = rows_from_captions(entries, false);
    ASSERT_EQ(rows.size(), 1U) << c.name;
    EXPECT_EQ(rows[0].original, c.want) << c.name;
  }
}

// A venue set to Chinese into English that hears English: its archive rows, whose first gives
// the History title, hold the sentences as English writes them and their Chinese translations
// without a space.
TEST(ChatRows, AVenueSetToChineseThatHearsEnglishKeepsItsSpaces) {
  ChatTranscript transcript;
  const auto push = [&](std::string text, CaptionSide side) {
    append_venue_fragment(transcript, "zh", "en", {std::move(text), side, CaptionPhase::Final});
  };
  for (int n = 1; n <= 2; ++n) {
    push("Sentence " + std::to_string(n) + " of the day.", CaptionSide::Source);
    push("今天的第" + std::to_string(n) + "句话。", CaptionSide::Translation);
  }
  const auto rows = rows_from_captions(transcript.entries, false);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].original, "Sentence 1 of the day. Sentence 2 of the day.");
  EXPECT_EQ(rows[0].translation, "今天的第1句话。今天的第2句话。");
}

TEST(ChatRows, TheLimitKeepsTheLastTwoHundredRows) {
  std::vector<ChatEntry> entries;
  for (int i = 0; i < 250; ++i) {
    entries.push_back(entry(std::to_string(i) + ".", "", true));
    entries.back().mine = i % 2 == 0;  // alternate speakers: one row each
  }
  const auto all = rows_from_captions(entries, false);
  ASSERT_EQ(all.size(), 250U);
  const auto limited = rows_from_captions(entries, true);
  ASSERT_EQ(limited.size(), 200U);
  EXPECT_EQ(limited.front().original, "50.");
  EXPECT_EQ(limited.back().original, "249.");
}

TEST(ChunkPair, CutsProportionallyToAtMost512ASide) {
  struct Case {
    std::size_t a;
    std::size_t b;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
  };
  for (const auto& c : {Case{512, 512, {{512, 512}}},
                        Case{1300, 650, {{512, 256}, {512, 256}, {276, 138}}},
                        Case{600, 0, {{512, 0}, {88, 0}}},
                        Case{1000, 1, {{512, 1}, {488, 0}}}}) {
    SCOPED_TRACE(testing::Message() << c.a << "/" << c.b);
    const auto pairs = chunk_pair(repeat("x", c.a), repeat("字", c.b));
    ASSERT_EQ(pairs.size(), c.chunks.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(char_count(pairs[i].first), c.chunks[i].first);
      EXPECT_EQ(char_count(pairs[i].second), c.chunks[i].second);
    }
  }
}

TEST(ChatTranscriptFragments, DeltasSnapshotsAndFinalsBuildSegments) {
  ChatTranscript t;
  auto push = [&](CaptionSide side, CaptionPhase phase, std::string text) {
    push_fragment(
        t, Direction::Speak, true, true, false, CaptionFragment{text, side, phase}, "09:15:00");
  };
  push(CaptionSide::Source, CaptionPhase::Delta, "Hel");
  push(CaptionSide::Source, CaptionPhase::Delta, "lo");
  push(CaptionSide::Translation, CaptionPhase::Snapshot, "你");
  push(CaptionSide::Translation, CaptionPhase::Snapshot, "你好");
  push(CaptionSide::Source, CaptionPhase::Final, "Hello.");
  ASSERT_EQ(t.entries.size(), 1U);
  EXPECT_EQ(t.entries[0].original, "Hello.");
  EXPECT_EQ(t.entries[0].translation, "你好");
  EXPECT_EQ(t.entries[0].time, "09:15:00");
  // The next source text opens the next entry; the translation still belongs to the first.
  push(CaptionSide::Source, CaptionPhase::Delta, "Bye");
  push(CaptionSide::Translation, CaptionPhase::Final, "");
  ASSERT_EQ(t.entries.size(), 2U);
  EXPECT_EQ(t.entries[0].translation, "你好") << "an empty final keeps the running text";
  EXPECT_TRUE(t.entries[0].translation_final);
  EXPECT_EQ(t.entries[1].original, "Bye");
  // A translation final of the second segment lands in the entry the source opened.
  push(CaptionSide::Translation, CaptionPhase::Final, "再见");
  EXPECT_EQ(t.entries[1].translation, "再见");
  // Empty non-final fragments are ignored; listen has its own entries.
  push(CaptionSide::Source, CaptionPhase::Delta, "");
  EXPECT_EQ(t.entries.size(), 2U);
  push_fragment(t,
                Direction::Listen,
                false,
                false,
                true,
                CaptionFragment{"他们", CaptionSide::Source, CaptionPhase::Delta},
                "09:15:05");
  ASSERT_EQ(t.entries.size(), 3U);
  EXPECT_FALSE(t.entries[2].mine);
}

// A direction's connection lost and restored in the middle of a sentence: the provider's new
// connection starts from nothing, so its words and its translations make entries of their own.
// Before, the counts went on over the new connection, and every later translation stood beside
// the sentence before its own (or a delta ran on into the half sentence the old one left).
TEST(ChatTranscriptFragments, ANewConnectionStartsItsOwnSegments) {
  struct Step {
    Direction direction;
    CaptionSide side;
    CaptionPhase phase;
    std::string text;
    std::uint32_t connection;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // (original, translation) of each entry, in order.
    std::vector<std::pair<std::string, std::string>> entries;
  };
  constexpr auto S = CaptionSide::Source;
  constexpr auto T = CaptionSide::Translation;
  constexpr auto D = CaptionPhase::Delta;
  constexpr auto F = CaptionPhase::Final;
  constexpr auto speak = Direction::Speak;
  constexpr auto listen = Direction::Listen;
  const std::vector<Case> cases{
      {"a sentence said, its translation lost with the connection",
       {{speak, S, F, "One.", 0},
        {speak, S, F, "Two.", 1},
        {speak, T, F, "二。", 1},
        {speak, S, F, "Three.", 1},
        {speak, T, F, "三。", 1}},
       {{"One.", ""}, {"Two.", "二。"}, {"Three.", "三。"}}},
      {"half a sentence said when the connection went",
       {{speak, S, D, "Hel", 0}, {speak, S, D, "Good day.", 1}, {speak, T, F, "日安。", 1}},
       {{"Hel", ""}, {"Good day.", "日安。"}}},
      {"a translation running ahead of its sentence when the connection went",
       {{speak, T, D, "你", 0}, {speak, S, F, "Yes.", 1}, {speak, T, F, "是。", 1}},
       {{"", "你"}, {"Yes.", "是。"}}},
      {"the other direction's segments go on across it",
       {{listen, S, F, "他们。", 0},
        {speak, S, F, "One.", 0},
        {speak, S, F, "Two.", 1},
        {listen, T, F, "They.", 0},
        {speak, T, F, "二。", 1}},
       {{"他们。", "They."}, {"One.", ""}, {"Two.", "二。"}}},
      {"a later run of the direction, back on its first connection",
       {{speak, S, F, "One.", 1}, {speak, S, F, "Two.", 0}, {speak, T, F, "二。", 0}},
       {{"One.", ""}, {"Two.", "二。"}}},
      {"one connection all along: sentences pair in order",
       {{speak, S, F, "One.", 0},
        {speak, S, F, "Two.", 0},
        {speak, T, F, "一。", 0},
        {speak, T, F, "二。", 0}},
       {{"One.", "一。"}, {"Two.", "二。"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatTranscript t;
    for (const auto& step : c.steps) {
      CaptionFragment fragment{step.text, step.side, step.phase};
      fragment.connection = step.connection;
      push_fragment(t, step.direction, true, true, false, fragment, "09:15:00");
    }
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : t.entries) got.emplace_back(e.original, e.translation);
    EXPECT_EQ(got, c.entries);
  }
}

// One caption of the speaker's direction under Chinese to English, over its connection.
struct Step {
  bool translated;
  provider_wire::CaptionKind kind;
  std::string text;
  std::uint32_t connection;
};

// Appends the steps, the window taking the changes after each; returns the last step's.
engine_loop::CaptionRowChanges speak_steps(LiveConversation& live, const std::vector<Step>& steps) {
  const auto languages = catalog::MeetingLanguages::zh_en();
  engine_loop::CaptionRowChanges changes;
  for (const Step& step : steps) {
    engine::CaptionEntry caption{Direction::Speak, step.text, step.translated, step.kind};
    caption.connection = step.connection;
    live.append(Direction::Speak, languages, caption);
    changes = live.take_changes();
  }
  return changes;
}

// A sentence whose translation never came, or a translation whose sentence never came, stands
// in a row of its own: its end lost on the way (the caption sink hands on an empty end for it)
// or left open by a lost connection. Joined into the row of the pairs around it, the record read
// three sentences beside two translations with no telling which one was missing.
TEST(LiveConversationRows, ASentenceOrATranslationAloneStandsInARowOfItsOwn) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // (original, translation) of each row, in order.
    std::vector<std::pair<std::string, std::string>> rows;
  };
  constexpr auto F = provider_wire::CaptionKind::completed;
  constexpr auto D = provider_wire::CaptionKind::fragment;
  const std::vector<Step> first{{false, F, "第一句。", 0}, {true, F, "One.", 0}};
  const std::vector<Step> third{{false, F, "第三句。", 1}, {true, F, "Three.", 1}};
  auto with = [&](std::vector<Step> middle, std::uint32_t after) {
    std::vector<Step> steps = first;
    steps.insert(steps.end(), middle.begin(), middle.end());
    for (Step step : third) {
      step.connection = after;
      steps.push_back(step);
    }
    return steps;
  };
  const std::vector<Case> cases{
      {"the sentence's end lost on the way",
       with({{false, F, "", 0}, {true, F, "Two.", 0}}, 0),
       {{"第一句。", "One."}, {"", "Two."}, {"第三句。", "Three."}}},
      {"the translation's end lost on the way",
       with({{false, F, "第二句。", 0}, {true, F, "", 0}}, 0),
       {{"第一句。", "One."}, {"第二句。", ""}, {"第三句。", "Three."}}},
      {"the connection lost before the translation",
       with({{false, F, "第二句。", 0}}, 1),
       {{"第一句。", "One."}, {"第二句。", ""}, {"第三句。", "Three."}}},
      {"half a sentence beside half its translation is still a pair",
       with({{false, D, "第二", 0}, {true, D, "Tw", 0}}, 1),
       {{"第一句。第二第三句。", "One. Tw Three."}}},
      {"the connection lost with the translation running ahead",
       with({{true, D, "Two", 0}}, 1),
       {{"第一句。", "One."}, {"", "Two"}, {"第三句。", "Three."}}},
      {"pairs alone share a row",
       with({{false, F, "第二句。", 0}, {true, F, "Two.", 0}}, 0),
       {{"第一句。第二句。第三句。", "One. Two. Three."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveConversation live;
    // The rows as the window keeps them, changed entry by entry.
    (void)speak_steps(live, c.steps);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& row : live.rows(false)) got.emplace_back(row.original, row.translation);
    EXPECT_EQ(got, c.rows);
  }
}

// A row without its translation waits for it only while it can still come: once the sentence's
// translation is lost, the window stops reading the row as being translated, and the change
// reaches it though neither text changed.
TEST(LiveConversationRows, ARowAwaitsItsTranslationOnlyWhileItCanStillCome) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Whether the last step leaves the row of "第二句。" awaiting its translation.
    bool awaiting;
  };
  constexpr auto F = provider_wire::CaptionKind::completed;
  constexpr auto D = provider_wire::CaptionKind::fragment;
  const Step second{false, F, "第二句。", 0};
  const std::vector<Case> cases{
      {"the sentence just ended", {second}, true},
      {"half the sentence heard", {{false, D, "第二句。", 0}}, true},
      {"its translation's end lost on the way", {second, {true, F, "", 0}}, false},
      {"the connection lost before its translation", {second, {false, D, "第三", 1}}, false},
      {"the direction reconnected, nothing said since", {second, {false, D, "", 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveConversation live;
    // What the window learns of the last step.
    const auto changes = speak_steps(live, c.steps);
    const auto row =
        std::ranges::find(changes.rows, std::string("第二句。"), &app::CaptionRow::original);
    ASSERT_NE(row, changes.rows.end());
    EXPECT_EQ(row->translation, "");
    EXPECT_EQ(row->awaiting_translation, c.awaiting);
  }
}

TEST(ChatTranscriptFragments, ProviderCaptionKinds) {
  EXPECT_EQ(fragment_of({Direction::Speak, "a", false, provider_wire::CaptionKind::fragment}).phase,
            CaptionPhase::Delta);
  EXPECT_EQ(fragment_of({Direction::Speak, "a", false, provider_wire::CaptionKind::snapshot}).phase,
            CaptionPhase::Snapshot);
  EXPECT_EQ(fragment_of({Direction::Speak, "a", true, provider_wire::CaptionKind::completed}).phase,
            CaptionPhase::Final);
  EXPECT_EQ(fragment_of({Direction::Speak, "a", true, provider_wire::CaptionKind::completed}).side,
            CaptionSide::Translation);
  engine::CaptionEntry reconnected{
      Direction::Speak, "a", true, provider_wire::CaptionKind::fragment};
  reconnected.connection = 2;
  EXPECT_EQ(fragment_of(reconnected).connection, 2U);
}

// A traveller's computer takes a new zone during a meeting: the rows after it give their times
// in the new zone, as the clock on the wall does.
TEST(LiveConversationRows, ARowAfterTheZoneChangedHasItsTimeInTheNewZone) {
  velsor::test::TimeZoneForTest zone("UTC-14");
  LiveConversation live;
  const auto languages = catalog::MeetingLanguages::zh_en();
  live.append(Direction::Speak,
              languages,
              {Direction::Speak, "你好。", false, provider_wire::CaptionKind::completed});
  zone.travel_to("UTC+12");  // 26 hours west of the zone before
  live.append(Direction::Listen,
              languages,
              {Direction::Listen, "Hello.", false, provider_wire::CaptionKind::completed});
  const auto rows = live.rows(true);
  ASSERT_EQ(rows.size(), 2U);
  ASSERT_TRUE(rows[0].mine);
  const int east = std::stoi(rows[0].time.substr(0, 2));
  const int west = std::stoi(rows[1].time.substr(0, 2));
  // 26 hours back is two on the clock's face, or one when an hour began between the two rows.
  const int back = (east - west + 24) % 24;
  EXPECT_TRUE(back == 2 || back == 1) << rows[0].time << " then " << rows[1].time;
}

TEST(LiveConversationRows, RowsCarryTheirEntrysTimeAndTheFirstTimeIsItsHoursAndMinutes) {
  LiveConversation live;
  EXPECT_EQ(live.first_time(), "") << "no entry has a time yet";
  const auto languages = catalog::MeetingLanguages::zh_en();
  live.append(Direction::Speak,
              languages,
              {Direction::Speak, "你好。", false, provider_wire::CaptionKind::completed});
  live.append(Direction::Speak,
              languages,
              {Direction::Speak, "Hello.", true, provider_wire::CaptionKind::completed});
  const auto rows = live.rows(true);
  ASSERT_EQ(rows.size(), 1U);
  ASSERT_EQ(rows[0].time.size(), 8U) << rows[0].time;  // "HH:MM:SS"
  EXPECT_EQ(rows[0].time[2], ':');
  EXPECT_EQ(live.first_time(), rows[0].time.substr(0, 5));
  live.clear();
  EXPECT_EQ(live.first_time(), "");
}

// A seeded mix of what providers send to both directions: deltas, snapshots and finals of both
// sides, English and Chinese sources, sentence ends, and texts long enough to fill and close
// rows. After every fragment the kept rows equal a rebuild of every row, and a mirror that
// applies only the reported changes (as the archive does) holds the same rows.
TEST(ChatRowCache, KeptRowsEqualARebuildAfterEveryFragment) {
  SeededDraws next{0x2545F4914F6CDD1DULL};
  const std::vector<std::string> english = {
      "Hello there", " and more", ". ", "Yes! ", "Fine", repeat("word ", 60), "3.14 is pi. "};
  const std::vector<std::string> chinese = {"你好", "。", "我们开始吧！", repeat("字", 200), "好"};
  LiveConversation live;
  ChatTranscript reference;
  std::vector<app::CaptionRow> mirror;
  const auto languages = catalog::MeetingLanguages::zh_en();
  for (int i = 0; i < 4000; ++i) {
    const Direction d = next(3) == 0 ? Direction::Listen : Direction::Speak;
    const bool translated = next(2) == 0;
    // zh_en: speak's source is Chinese, listen's is English.
    const bool english_text = (d == Direction::Listen) != translated;
    const auto& pool = english_text ? english : chinese;
    // Kinds: 40 % deltas, 20 % snapshots, 40 % finals.
    const std::uint64_t roll = next(10);
    const provider_wire::CaptionKind kind = roll < 4   ? provider_wire::CaptionKind::fragment
                                            : roll < 6 ? provider_wire::CaptionKind::snapshot
                                                       : provider_wire::CaptionKind::completed;
    engine::CaptionEntry caption{d, pool[next(pool.size())], translated, kind};
    live.append(d, languages, caption);
    append_caption_row(reference, d, languages, fragment_of(caption));
    auto changes = live.take_changes();
    ASSERT_LE(changes.first, mirror.size()) << i;
    mirror.resize(changes.first);
    for (auto& row : changes.rows) mirror.push_back(std::move(row));
    const auto expected = rows_from_captions(reference.entries, false);
    const auto kept = live.rows(false);
    ASSERT_EQ(kept.size(), expected.size()) << i;
    for (std::size_t r = 0; r < kept.size(); ++r) {
      ASSERT_EQ(kept[r].original, expected[r].original) << i << " row " << r;
      ASSERT_EQ(kept[r].translation, expected[r].translation) << i << " row " << r;
      ASSERT_EQ(kept[r].mine, expected[r].mine) << i << " row " << r;
      ASSERT_EQ(mirror.at(r).original, expected[r].original) << i << " mirror row " << r;
      ASSERT_EQ(mirror.at(r).translation, expected[r].translation) << i << " mirror row " << r;
    }
    ASSERT_EQ(mirror.size(), expected.size()) << i;
  }
  EXPECT_GT(live.rows(false).size(), kWindowRows) << "long enough to be cut for the window";
  EXPECT_EQ(live.rows(true).size(), kWindowRows);
  // Nothing new: nothing to report; a clear starts the mirror from nothing.
  EXPECT_TRUE(live.take_changes().rows.empty());
  live.clear();
  EXPECT_EQ(live.take_changes().first, 0U);
}

// A venue's list of entries: texts that close their rows and texts that leave them open for the
// next entry to join, entries still growing, and the oldest forgotten now and then. After every
// step the kept rows are the rows of every entry ever given, without those that held only text
// of entries gone.
TEST(ChatRowCache, KeptRowsEqualARebuildAfterTheOldestEntriesAreForgotten) {
  SeededDraws next{0x9E3779B97F4A7C15ULL};
  const std::vector<std::string> originals = {"你好", "我们开始吧！", repeat("字", 40), "好。", ""};
  const std::vector<std::string> translations = {
      "Hello there", " and more", "Yes! ", repeat("word ", 12), "Fine. ", ""};
  std::vector<ChatEntry> entries;
  std::vector<ChatEntry> ever;  // every entry given, the gone ones too
  ChatRowCache cache(4);
  std::size_t joined_drops = 0;
  for (int i = 0; i < 600; ++i) {
    const std::uint64_t roll = next(10);
    if (roll < 6 || entries.empty()) {
      ChatEntry entry;
      entry.original = originals[next(originals.size())];
      entry.translation = translations[next(translations.size())];
      entry.time = "12:00:00";
      entry.source_uses_spaces = false;
      ever.push_back(entry);
      entries.push_back(std::move(entry));
      cache.refresh(entries, entries.size() - 1);
    } else if (roll < 8) {
      const std::string& more = translations[next(translations.size())];
      entries.back().translation += more;
      ever.back().translation += more;
      cache.refresh(entries, entries.size() - 1);
    } else {
      const std::size_t count = 1 + next(std::min<std::size_t>(entries.size(), 3));
      entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count));
      cache.drop_front(entries, count);
      // With every entry gone nothing is left to join: the next entry begins afresh.
      if (entries.empty()) ever.clear();
    }
    // The rows of the entries gone, and whether an entry left joined the last of them.
    const std::size_t gone = ever.size() - entries.size();
    const auto gone_rows = rows_from_captions(std::span<const ChatEntry>(ever).first(gone), false);
    const auto all = rows_from_captions(ever, false);
    const bool joined = !gone_rows.empty() && all[gone_rows.size() - 1] != gone_rows.back();
    if (joined) ++joined_drops;
    const std::vector<ChatRow> expected(
        all.begin() + static_cast<std::ptrdiff_t>(gone_rows.size() - (joined ? 1 : 0)), all.end());
    ASSERT_EQ(cache.rows(), expected) << i;
  }
  EXPECT_GT(joined_drops, 0U);

  // A change to an entry older than the copies kept makes every row again.
  ChatRowCache short_memory(2);
  entries.clear();
  for (int i = 0; i < 400; ++i) {
    std::size_t changed = entries.size();
    if (entries.empty() || next(3) != 0) {
      ChatEntry entry;
      entry.original = originals[next(originals.size())];
      entry.translation = translations[next(translations.size())];
      entry.source_uses_spaces = false;
      entries.push_back(std::move(entry));
      changed = entries.size() - 1;
    } else {
      changed = entries.size() - 1 - next(std::min<std::size_t>(entries.size(), 6));
      entries[changed].translation += translations[next(translations.size())];
    }
    short_memory.refresh(entries, changed);
    ASSERT_EQ(short_memory.rows(), rows_from_captions(entries, false)) << "change " << i;
  }
}

// The heap this process holds in use, in bytes.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A long meeting's live conversation holds little more than its entries and the rows made of
// them, however its rows join: both sides taking turns (a row an entry) and one side talking on
// (entries joining long open rows). Holding, for every entry, a copy of the row it could join
// grew it by more than half of that again for every caption of the meeting.
TEST(LiveConversationMemory, HoldsLittleMoreThanItsEntriesAndRowsThroughALongMeeting) {
  constexpr int kCaptions = 6000;
  // The most the live conversation may hold, in percent of what the meeting must keep: its
  // vectors grow by doubling, and it keeps its newest entries' copies to go back to.
  constexpr std::size_t kHeldPercentAtMost = 130;
  const auto languages = catalog::MeetingLanguages::zh_en();
  struct Case {
    const char* name;
    bool one_side;
  };
  for (const Case& c : {Case{"both sides in turn", false}, Case{"one side talks on", true}}) {
    SCOPED_TRACE(c.name);
    auto caption = [&](int n, bool translated) {
      const Direction d = c.one_side || n % 2 == 0 ? Direction::Speak : Direction::Listen;
      return engine::CaptionEntry{d,
                                  translated ? fmt::format("今天的第{}句话。", n)
                                             : fmt::format("Sentence {} of the day.", n),
                                  translated,
                                  provider_wire::CaptionKind::completed};
    };
    // What the meeting must keep: its entries and their rows, made once.
    std::size_t must_keep = 0;
    std::size_t rows_made = 0;
    {
      const std::size_t before = heap_in_use();
      ChatTranscript transcript;
      for (int n = 1; n <= kCaptions; ++n) {
        for (const bool translated : {false, true}) {
          const auto given = caption(n, translated);
          append_caption_row(transcript, given.direction, languages, fragment_of(given));
        }
      }
      const auto rows = rows_from_captions(transcript.entries, false);
      must_keep = heap_in_use() - before;
      rows_made = rows.size();
    }
    if (must_keep == 0) GTEST_SKIP() << "the allocator does not report its heap";
    const std::size_t before = heap_in_use();
    LiveConversation live;
    for (int n = 1; n <= kCaptions; ++n) {
      for (const bool translated : {false, true}) {
        const auto given = caption(n, translated);
        live.append(given.direction, languages, given);
      }
      (void)live.take_changes();
    }
    const std::size_t held = heap_in_use() - before;
    EXPECT_LE(held * 100, must_keep * kHeldPercentAtMost)
        << held << " bytes held beside " << must_keep;
    EXPECT_EQ(live.rows(false).size(), rows_made);
  }
}

TEST(MicMeter, LevelAndTextPerWindow) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  struct Case {
    float sample;
    float level;
    const char* text;
  };
  for (const auto& c : {Case{1.0F, 1.0F, "麦克风输入 0 dBFS"},
                        Case{0.001F, 0.0F, "麦克风输入 -60 dBFS"},
                        Case{0.00002F, 0.0F, "等待麦克风输入"},
                        Case{0.0F, 0.0F, "等待麦克风输入"},
                        Case{0.1F, 0.6666667F, "麦克风输入 -20 dBFS"}}) {
    SCOPED_TRACE(c.sample);
    MicMeter meter;
    meter.restart(t0);
    const std::vector<float> block(480, c.sample);
    EXPECT_FALSE(meter.update_at(block, t0 + 249ms).has_value()) << "the window is still open";
    const auto reading = meter.update_at(block, t0 + 250ms);
    ASSERT_TRUE(reading.has_value());
    EXPECT_NEAR(reading->level, c.level, 1e-4);
    EXPECT_EQ(velsor::texts::render(reading->notice, false), c.text);
    EXPECT_FALSE(meter.update_at(block, t0 + 300ms).has_value()) << "a new window began";
  }
}

TEST(SentenceEnd, NearestQualifyingCutEarliestOnTies) {
  const std::string text = "ab.defg.ijk";  // cuts 3 and 8, length 11
  const SentenceCut none{SIZE_MAX, 0};
  EXPECT_EQ(nearest_sentence_end(text, 0, 0, 5, none).position, 3u);
  EXPECT_EQ(nearest_sentence_end(text, 0, 0, 6, none).position, 8u);
  EXPECT_EQ(nearest_sentence_end(text, 0, 3, 5, none).position, 8u);
  // The last character never qualifies.
  EXPECT_EQ(nearest_sentence_end("abc.", 0, 0, 2, none).distance, SIZE_MAX);
  const std::string ties = "1234567.901.3456";  // cuts 8 and 12
  EXPECT_EQ(nearest_sentence_end(ties, 0, 0, 10, none).position, 8u);
  // Characters, not bytes.
  EXPECT_EQ(nearest_sentence_end("你好。世界！再见", 0, 0, 3, none).position, 3u);
  EXPECT_EQ(nearest_sentence_end("你好。世界！再见", 0, 0, 6, none).position, 6u);
}

}  // namespace
}  // namespace velsor::conversation
