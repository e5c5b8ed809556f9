// The picker models and start-up labels as the window receives them.
#include "velsor/pickers/window_models.hpp"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <string>
#include <vector>

#include "velsor/ui/app_window.hpp"

namespace velsor::pickers {
namespace {

// Gives GoogleTest a vector whose elements it can print when a comparison fails. QVariant::toInt
// yields 0 for an entry that is no number, so a wrongly typed entry shows up as position 0 and not
// as an error.
std::vector<int> ints(const QVariantList& list) {
  std::vector<int> out;
  for (const QVariant& v : list) out.push_back(v.toInt());
  return out;
}

std::vector<double> reals(const QVariantList& list) {
  std::vector<double> out;
  for (const QVariant& v : list) out.push_back(v.toDouble());
  return out;
}

std::vector<bool> bools(const QVariantList& list) {
  std::vector<bool> out;
  for (const QVariant& v : list) out.push_back(v.toBool());
  return out;
}

// A row without a "code" entry becomes an empty string and is not dropped, so the result keeps one
// code per row and its indices still match the rows.
std::vector<std::string> codes_of(const QVariantList& rows) {
  std::vector<std::string> out;
  for (const QVariant& v : rows) out.push_back(v.toMap().value("code").toString().toStdString());
  return out;
}

catalog::LanguagePair pair(std::string_view source, std::string_view target) {
  auto made = catalog::LanguagePair::make(source, target);
  EXPECT_TRUE(made.has_value()) << source << "->" << target;
  return *made;
}

// One provider and language pair with what the window should hold after the build. A row number
// counts in the full list of rows, while a pick counts in that side's own list. The two need
// separate expectations because a missing language gives -1 for the row but 0 for the pick.
struct SingleListCase {
  const char* name;
  provider_wire::ProviderKind provider;
  const char* source;
  const char* target;
  bool english;
  std::vector<std::string> row_codes;  // the first rows, or all of them when short
  int source_row;
  int target_row;
  int source_pick;
  int target_pick;
  // Compared as a prefix of the chip positions. When it is empty, the case checks only that there
  // is one chip per row.
  std::vector<double> first_chips;
};

class SingleList : public ::testing::TestWithParam<SingleListCase> {};

TEST_P(SingleList, ReachesTheWindow) {
  const SingleListCase& c = GetParam();
  ui::AppWindow window;
  // Set before the build because the expected chip positions depend on the language: with Doubao
  // the second chip lies at 34 + 40 = 74 in the Chinese interface and at 34 + 55 = 89 in the
  // English one.
  window.set_english_ui(c.english);
  // Starts from the opposite state, so that the check for false below proves the build cleared the
  // flag and did not merely find it unset.
  window.set_meeting_picker_qwen_lists(true);
  build_language_models(window, c.provider, false, pair(c.source, c.target));

  EXPECT_TRUE(window.get_meeting_picker_single_list());
  EXPECT_FALSE(window.get_meeting_picker_qwen_lists());
  const auto rows = codes_of(window.get_meeting_picker_source_rows());
  // Stops the test when there are too few rows, since the next line takes a range of
  // row_codes.size() elements that would otherwise run past the end.
  ASSERT_GE(rows.size(), c.row_codes.size());
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + c.row_codes.size()), c.row_codes);
  // Both sides get the same rows. What tells them apart is the usable flags and the lists of
  // positions checked further down.
  EXPECT_EQ(window.get_meeting_picker_target_rows(), window.get_meeting_picker_source_rows());
  EXPECT_EQ(window.get_meeting_picker_source_row(), c.source_row);
  EXPECT_EQ(window.get_meeting_picker_target_row(), c.target_row);
  // The language slot follows the target's row, including -1 when the provider does not list the
  // target.
  EXPECT_EQ(window.get_meeting_language_slot(), c.target_row);
  EXPECT_EQ(window.get_meeting_picker_source_pick(), c.source_pick);
  EXPECT_EQ(window.get_meeting_picker_target_pick(), c.target_pick);
  // The codes are kept as they were asked for, even when no row matches: DoubaoTargetMissing
  // expects the target code "ja" beside a target row of -1.
  EXPECT_EQ(window.get_meeting_picker_source_code().toStdString(), c.source);
  EXPECT_EQ(window.get_meeting_picker_target_code().toStdString(), c.target);
  const auto chips = reals(window.get_meeting_picker_chip_positions());
  // There is one chip per row. The assertion also keeps the prefix taken on the next line inside
  // the list.
  ASSERT_EQ(chips.size(), rows.size());
  EXPECT_EQ(std::vector<double>(chips.begin(), chips.begin() + c.first_chips.size()),
            c.first_chips);

  // Each side's list holds exactly the rows its usable flags mark, in row order, and every
  // row records the same positions.
  const auto source_usable = bools(window.get_meeting_picker_source_usable());
  const auto target_usable = bools(window.get_meeting_picker_target_usable());
  // The loop below reads a flag for each row by index, so a list of another length has to end the
  // test here.
  ASSERT_EQ(source_usable.size(), rows.size());
  std::vector<int> expected_sources;
  std::vector<int> expected_targets;
  const QVariantList full = window.get_meeting_picker_source_rows();
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const QVariantMap row = full.at(i).toMap();
    // The recorded position is the row's index in the full list, not its place among the usable
    // ones. With flags true, false, true the rows record 0, -1, 2, and the side's list is {0, 2}.
    EXPECT_EQ(row.value("source_position").toInt(), source_usable[i] ? i : -1) << rows[i];
    EXPECT_EQ(row.value("target_position").toInt(), target_usable[i] ? i : -1) << rows[i];
    if (source_usable[i]) expected_sources.push_back(i);
    if (target_usable[i]) expected_targets.push_back(i);
  }
  EXPECT_EQ(ints(window.get_meeting_picker_source_list()), expected_sources);
  EXPECT_EQ(ints(window.get_meeting_picker_target_list()), expected_targets);
}

// The closing lambda puts each case's name into the test's name, as in
// Providers/SingleList.ReachesTheWindow/DoubaoEnZh. GoogleTest therefore needs the names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Providers, SingleList,
    ::testing::Values(
        // 中文 equals its native name in the Chinese interface (+40), not in English (+55).
        SingleListCase{"DoubaoZhEnChinese",
                       provider_wire::ProviderKind::DoubaoAst,
                       "zh",
                       "en",
                       false,
                       {"zh", "en"},
                       0,
                       1,
                       0,
                       1,
                       {34.0, 74.0}},
        SingleListCase{"DoubaoZhEnEnglish",
                       provider_wire::ProviderKind::DoubaoAst,
                       "zh",
                       "en",
                       true,
                       {"zh", "en"},
                       0,
                       1,
                       0,
                       1,
                       {34.0, 89.0}},
        SingleListCase{"DoubaoEnZh",
                       provider_wire::ProviderKind::DoubaoAst,
                       "en",
                       "zh",
                       false,
                       {"zh", "en"},
                       1,
                       0,
                       1,
                       0,
                       {34.0, 74.0}},
        // A target outside the provider's list: -1 for its row, 0 for its place in the list.
        SingleListCase{"DoubaoTargetMissing",
                       provider_wire::ProviderKind::DoubaoAst,
                       "zh",
                       "ja",
                       false,
                       {"zh", "en"},
                       0,
                       -1,
                       0,
                       0,
                       {}},
        SingleListCase{"OpenAiEnJa",
                       provider_wire::ProviderKind::OpenAiTranslate,
                       "en",
                       "ja",
                       true,
                       {"en", "zh", "es", "pt", "fr", "ja"},
                       0,
                       5,
                       0,
                       5,
                       {}},
        SingleListCase{"GeminiThirdChipPushed",
                       provider_wire::ProviderKind::GeminiLiveTranslate,
                       "en",
                       "zh-Hans",
                       true,
                       {"en", "zh-Hans", "zh-Hant"},
                       0,
                       1,
                       0,
                       1,
                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the exact position of the third chip, which the GeminiThirdChipPushed case leaves open
// because its list of expected chips is empty.
TEST(SingleList, ThirdChipIsPushedFurther) {
  ui::AppWindow window;
  window.set_english_ui(true);
  build_language_models(
      window, provider_wire::ProviderKind::GeminiLiveTranslate, false, pair("en", "ja"));
  const auto chips = reals(window.get_meeting_picker_chip_positions());
  ASSERT_GE(chips.size(), 3U);
  // "English" is its own native name (+40); the third chip is pushed 36 further.
  EXPECT_EQ(chips[0], 34.0);
  // Comparing doubles exactly works here because the positions are sums of small whole numbers,
  // which a double holds without rounding.
  EXPECT_EQ(chips[1], 74.0);
  // The second chip's name differs from its native name in the English interface, so it takes 55:
  // 74 + 55 = 129, and the extra 36 puts the third chip at 165.
  EXPECT_EQ(chips[2], 74.0 + 55.0 + 36.0);
}

// The codes run in the order speak source, speak target, listen source, listen target. The four
// numbers give the same languages as places in the label lists, sources in the source labels and
// targets in the target labels.
struct QwenCase {
  const char* name;
  catalog::MeetingLanguages route;
  std::vector<std::string> codes;
  int speak_source;
  int speak_target;
  int listen_source;
  int listen_target;
};

class QwenLists : public ::testing::TestWithParam<QwenCase> {};

TEST_P(QwenLists, ReachTheWindow) {
  const QwenCase& c = GetParam();
  ui::AppWindow window;
  // These three values are the reverse of what the checks expect, so a build that left any of them
  // alone would fail. The highlight goes from 4 to -1, which clears a choice left by an earlier
  // list.
  window.set_meeting_picker_single_list(true);
  window.set_meeting_picker_per_route(true);
  window.set_meeting_picker_highlight(4);
  build_qwen_language_models(window, c.route);

  EXPECT_TRUE(window.get_meeting_picker_qwen_lists());
  EXPECT_FALSE(window.get_meeting_picker_single_list());
  EXPECT_FALSE(window.get_meeting_picker_per_route());
  EXPECT_EQ(window.get_meeting_picker_highlight(), -1);
  const QVariantList sources = window.get_qwen_source_labels();
  const QVariantList targets = window.get_qwen_target_labels();
  // The two lists differ in length, so a language can be offered as a source and still have no
  // place among the targets. The assertions also guard the fixed indices read below.
  ASSERT_EQ(sources.size(), 60);
  ASSERT_EQ(targets.size(), 29);
  EXPECT_EQ(sources.at(0).toString(), QStringLiteral("中文"));
  EXPECT_EQ(sources.at(1).toString(), QStringLiteral("English"));
  // Ties the numbers in the cases to real labels: JaKoBothWays expects 13 for its Japanese
  // listening target.
  EXPECT_EQ(targets.at(13).toString(), QStringLiteral("日本語"));
  std::vector<std::string> codes;
  for (const QVariant& v : window.get_qwen_route_codes())
    codes.push_back(v.toString().toStdString());
  EXPECT_EQ(codes, c.codes);
  EXPECT_EQ(window.get_qwen_speak_source(), c.speak_source);
  EXPECT_EQ(window.get_qwen_speak_target(), c.speak_target);
  EXPECT_EQ(window.get_qwen_listen_source(), c.listen_source);
  EXPECT_EQ(window.get_qwen_listen_target(), c.listen_target);
}

// A single custom pair serves both directions, reversed for listening: ja to ko becomes ko to ja.
// In the last case only the speaking target is outside the list, yet all four codes are replaced,
// so one unusable target gives up the whole route and not just its own direction.
INSTANTIATE_TEST_SUITE_P(
    Routes, QwenLists,
    ::testing::Values(
        QwenCase{"ZhEn", catalog::MeetingLanguages::zh_en(), {"zh", "en", "en", "zh"}, 0, 1, 1, 0},
        QwenCase{"EnZh", catalog::MeetingLanguages::en_zh(), {"en", "zh", "zh", "en"}, 1, 0, 0, 1},
        QwenCase{"JaKoBothWays",
                 catalog::MeetingLanguages::custom(*catalog::LanguagePair::make("ja", "ko")),
                 {"ja", "ko", "ko", "ja"},
                 13,
                 9,
                 9,
                 13},
        QwenCase{"PerDirection",
                 catalog::MeetingLanguages::per_direction({"de", "fr"}, {"es", "zh"}),
                 {"de", "fr", "es", "zh"},
                 3,
                 4,
                 5,
                 0},
        // A code Qwen cannot translate into (from an edited settings file): the preset route.
        QwenCase{"TargetOutsideQwenList",
                 catalog::MeetingLanguages::per_direction({"zh", "uk"}, {"uk", "zh"}),
                 {"zh", "en", "en", "zh"},
                 0,
                 1,
                 1,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the choice made inside build_language_models: for Qwen it fills the Qwen lists and route,
// and for another provider the single list. The pair en to zh appears as 1 and 0, the places of
// English and 中文 in the labels.
TEST(LanguageModels, QwenProviderTakesTheQwenListsAndOthersLeaveThem) {
  ui::AppWindow window;
  build_language_models(
      window, provider_wire::ProviderKind::QwenLiveTranslate, true, pair("en", "zh"));
  EXPECT_TRUE(window.get_meeting_picker_qwen_lists());
  EXPECT_FALSE(window.get_meeting_picker_single_list());
  EXPECT_EQ(window.get_qwen_speak_source(), 1);
  EXPECT_EQ(window.get_qwen_speak_target(), 0);

  // Uses the same window on purpose: changing provider must undo the flag the Qwen build has just
  // set, which a fresh window would not show.
  build_language_models(window, provider_wire::ProviderKind::DoubaoAst, true, pair("en", "zh"));
  EXPECT_FALSE(window.get_meeting_picker_qwen_lists());
  EXPECT_TRUE(window.get_meeting_picker_single_list());
}

// The start-up labels reach the window in its language: the texts of libs/texts, never a
// Chinese text of the catalogue shown as it is in an English window.
TEST(UiLabels, StartUpLabelsReachTheWindowInItsLanguage) {
  struct Case {
    bool english;
    // The order must match the array of getters below, since the two are compared by index.
    // Neighbouring literals with no comma between them join into one text, so a lost comma would
    // shift every later entry.
    std::array<const char*, 10> texts;
  };
  // The Gemini and OpenAI names are the same in both languages, while the Doubao and Qwen names
  // change with the interface.
  const Case cases[] = {
      {false,
       {"我说",
        "我听",
        "豆包同声传译 2.0",
        "Gemini 3.5 Live Translate",
        "OpenAI gpt-realtime-translate",
        "千问 qwen3.8-livetranslate",
        "请在腾讯会议把麦克风选为 VelsorVirtualMic，扬声器选为 VelsorMeetingBus。不要把扬声器选成"
        "耳机，也不要选成 VelsorVirtualMic。",
        "腾讯会议的扬声器应选 VelsorMeetingBus。耳机里只有译语。",
        "这个进程的全部声音都会送给所选供应商，不只是当前标签。会议原文若仍从耳机播出，会和译语叠"
        "在一起。",
        "本机正在播放的所有应用，都会送给所选供应商。"}},
      {true,
       {"I speak",
        "I hear",
        "Doubao Simultaneous Interpretation 2.0",
        "Gemini 3.5 Live Translate",
        "OpenAI gpt-realtime-translate",
        "Qwen qwen3.8-livetranslate",
        "In Tencent Meeting, choose VelsorVirtualMic as the microphone and VelsorMeetingBus as the "
        "speaker. Don't choose your headphones or VelsorVirtualMic as the speaker.",
        "Choose VelsorMeetingBus as Tencent Meeting's speaker. Your headphones carry only the "
        "translation.",
        "All sound of this process goes to the selected provider, not only the current tab. If the "
        "meeting's own audio still plays in your headphones, it overlaps the translation.",
        "Every app playing on this computer is sent to the selected provider."}},
  };
  for (const Case& c : cases) {
    // Adds the language flag to each failure message, as both languages run through the same
    // checks.
    SCOPED_TRACE(c.english);
    ui::AppWindow window;
    // The language comes first because the labels are applied to the window as texts of its
    // current language.
    window.set_english_ui(c.english);
    apply_ui_labels(window, catalog::startup_ui_labels());
    // Which providers are offered does not depend on the language, so one expectation serves both
    // cases.
    EXPECT_EQ(bools(window.get_offered_providers()), (std::vector<bool>{true, false, false, true}));
    // Listed in the order of Case::texts. A failure prints the index, which leads to the getter at
    // that place here.
    const QString shown[] = {window.get_speak_direction_label(),
                             window.get_listen_direction_label(),
                             window.get_doubao_display_name(),
                             window.get_gemini_display_name(),
                             window.get_openai_display_name(),
                             window.get_qwen_display_name(),
                             window.get_setup_hint_meeting_devices(),
                             window.get_setup_hint_meeting_speaker(),
                             window.get_setup_hint_process_capture(),
                             window.get_setup_hint_system_capture()};
    for (std::size_t i = 0; i < c.texts.size(); ++i)
      EXPECT_EQ(shown[i].toStdString(), c.texts[i]) << i;
  }
}

}  // namespace
}  // namespace velsor::pickers
