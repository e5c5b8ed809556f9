#include <gtest/gtest.h>

#include "velsor/catalog/language_pickers.hpp"

namespace velsor::catalog {
namespace {

TEST(LanguagePickers, DoubaoZhEnGivesTwoRows) {
  auto m = single_list_language_models(
      provider_wire::ProviderKind::DoubaoAst, *LanguagePair::make("zh", "en"), false);
  ASSERT_EQ(m.rows.size(), 2U);
  EXPECT_EQ(m.rows[0].code, "zh");
  EXPECT_EQ(m.rows[1].code, "en");
  EXPECT_EQ(m.source_row, 0);
  EXPECT_EQ(m.target_row, 1);
  EXPECT_EQ(m.source_list, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(m.target_list, (std::vector<std::int32_t>{0, 1}));
}

TEST(LanguagePickers, ATargetOutsideTheProvidersListIsAbsent) {
  // yue is catalogued but not an OpenAI language.
  auto m = single_list_language_models(
      provider_wire::ProviderKind::OpenAiTranslate, *LanguagePair::make("en", "yue"), true);
  EXPECT_EQ(m.target_row, -1);
  EXPECT_EQ(m.target_pick, 0);
  EXPECT_EQ(m.source_row, 0);
  // Every OpenAI language pairs with en; nothing pairs with yue, so no row is a source.
  EXPECT_EQ(m.target_list.size(), 13U);
  EXPECT_TRUE(m.source_list.empty());
}

TEST(LanguagePickers, RowsAreUsableAgainstTheOtherSide) {
  const std::string_view codes[] = {"zh", "yue", "ja"};
  auto rows =
      language_option_rows(codes, "zh", "ja", provider_wire::ProviderKind::QwenLiveTranslate);
  // yue -> zh works but zh -> yue does not: not usable on either side.
  EXPECT_EQ(rows[1].source_position, -1);
  EXPECT_EQ(rows[1].target_position, -1);
  EXPECT_EQ(rows[0].target_position, 0);  // the current source itself
  EXPECT_EQ(rows[2].source_position, 2);  // the current target itself
}

TEST(LanguagePickers, ChipPositionsAdvanceByLabel) {
  const std::string_view codes[] = {"en", "zh-Hans", "ja", "ko"};
  auto rows =
      language_option_rows(codes, "en", "ja", provider_wire::ProviderKind::GeminiLiveTranslate);
  // English interface: "English" equals its native name (40); "Chinese (Simplified)" does not.
  EXPECT_EQ(language_chip_positions(rows, true, 0),
            (std::vector<float>{34.0F, 74.0F, 165.0F, 220.0F}));
  EXPECT_EQ(language_chip_positions(rows, true, 1),
            (std::vector<float>{34.0F, 110.0F, 165.0F, 220.0F}));
  EXPECT_EQ(language_chip_positions(rows, false, 3)[0], 34.0F);
}

TEST(QwenPickers, PlacesTheFourRouteCodes) {
  auto m = qwen_language_models(*parse_language_route("ja->ko"));
  ASSERT_EQ(m.source_labels.size(), 60U);
  ASSERT_EQ(m.target_labels.size(), 29U);
  EXPECT_EQ(m.source_labels[0], "中文");
  EXPECT_EQ(m.codes, (std::array<std::string_view, 4>{"ja", "ko", "ko", "ja"}));
  EXPECT_EQ(m.speak_source, 13);
  EXPECT_EQ(m.speak_target, 9);
  EXPECT_FALSE(m.fell_back_to_preset);

  auto per = qwen_language_models(*parse_language_route("yue->zh|en->fa"));
  EXPECT_EQ(per.speak_source, 29);
  EXPECT_EQ(per.listen_target, 28);
}

TEST(QwenPickers, ARouteCodeQwenDoesNotTakeGivesThePresetRoute) {
  // zh-Hant is catalogued (the route parses) but is in neither Qwen list.
  for (const char* text : {"zh-Hant->en", "zh->en|en->yue"}) {
    auto m = qwen_language_models(*parse_language_route(text));
    EXPECT_TRUE(m.fell_back_to_preset) << text;
    EXPECT_EQ(m.codes, (std::array<std::string_view, 4>{"zh", "en", "en", "zh"})) << text;
    EXPECT_EQ(m.speak_source, 0);
    EXPECT_EQ(m.speak_target, 1);
  }
}

TEST(StartupLabels, LogLineAndOfferedProviders) {
  const UiLabels labels = startup_ui_labels();
  EXPECT_EQ(log_ui_labels(labels),
            "VELSOR_UI speak=我说 listen=我听 providers=豆包同声传译 2.0,Gemini 3.5 Live "
            "Translate,OpenAI gpt-realtime-translate,千问 qwen3.8-livetranslate");
  EXPECT_EQ(kOfferedProviders, (std::array<bool, 4>{true, false, false, true}));
}

}  // namespace
}  // namespace velsor::catalog
