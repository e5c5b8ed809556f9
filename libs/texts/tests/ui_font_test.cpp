#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "velsor/texts/ui_font.hpp"

namespace velsor::texts {
namespace {

// A fixed font table: which families are installed with the Chinese probe glyphs and which
// with the Latin ones, the installed order for English, and which the desktop names as its
// message font.
class FixedFonts final : public FontSource {
 public:
  std::optional<std::string> face;
  std::set<std::string> with_glyphs;
  std::set<std::string> with_latin;
  std::optional<std::string> fallback;
  std::vector<std::string> for_english;

  std::optional<std::string> message_font_face() override { return face; }
  bool family_covers(std::string_view family, std::string_view text) override {
    const auto& set = text == kLatinProbeText ? with_latin : with_glyphs;
    return set.contains(std::string(family));
  }
  std::optional<std::string> family_with_glyphs(std::string_view) override { return fallback; }
  std::vector<std::string> families_with_glyphs(std::string_view text,
                                                std::string_view language) override {
    EXPECT_EQ(text, kLatinProbeText);
    EXPECT_EQ(language, "en");
    return for_english;
  }
};

TEST(UiFont, TakesTheMessageFontOnlyWhenItCanShowTheTexts) {
  struct Case {
    const char* name;
    std::optional<std::string> face;
    std::optional<std::string> fallback;
    std::string chosen;
  } cases[] = {
      {"face with glyphs, kept untrimmed",
       " Noto Sans CJK SC",
       "Fallback CJK",
       " Noto Sans CJK SC"},
      {"face without Chinese glyphs", "DejaVu Sans", "Noto Sans CJK SC", "Noto Sans CJK SC"},
      {"blank face", "   ", "Noto Sans CJK SC", "Noto Sans CJK SC"},
      {"no face", std::nullopt, "Noto Sans CJK SC", "Noto Sans CJK SC"},
      {"nothing installed has the glyphs", "DejaVu Sans", std::nullopt, "Segoe UI"},
      {"empty face and no fonts", "", std::nullopt, "Segoe UI"},
  };
  for (const Case& c : cases) {
    FixedFonts fonts;
    fonts.face = c.face;
    fonts.fallback = c.fallback;
    fonts.with_glyphs = {" Noto Sans CJK SC", "Noto Sans CJK SC", "   "};
    EXPECT_EQ(choose_ui_font(fonts), c.chosen) << c.name;
  }
}

// English draws with a Latin face first, Chinese with the CJK face first; a CJK face is never
// taken for the Latin one, whoever names it.
TEST(UiFont, EachLanguageListsItsOwnScriptsFaceFirst) {
  const std::string cjk = "Noto Sans CJK SC";
  const std::string latin = "DejaVu Sans";
  struct Case {
    const char* name;
    std::optional<std::string> face;
    std::vector<std::string> for_english;
    UiFontFamilies lists;
  } cases[] = {
      {"message font Latin", latin, {"Liberation Sans"}, {{latin, cjk}, {cjk, latin}}},
      {"message font CJK", cjk, {cjk, latin}, {{latin, cjk}, {cjk, latin}}},
      {"no message font", std::nullopt, {latin}, {{latin, cjk}, {cjk, latin}}},
      {"blank message font", "  ", {"Noto Serif CJK SC", latin}, {{latin, cjk}, {cjk, latin}}},
      {"message font lacks the quotes", "Old Latin", {latin}, {{latin, cjk}, {cjk, latin}}},
      {"no Latin face installed", cjk, {cjk, "Noto Serif CJK SC"}, {{cjk}, {cjk}}},
  };
  for (const Case& c : cases) {
    FixedFonts fonts;
    fonts.face = c.face;
    fonts.fallback = cjk;
    fonts.with_glyphs = {cjk, "Noto Serif CJK SC"};
    fonts.with_latin = {cjk, "Noto Serif CJK SC", latin, "Liberation Sans"};
    fonts.for_english = c.for_english;
    EXPECT_EQ(choose_ui_font_families(fonts), c.lists) << c.name;
  }
}

// On this machine the set-up installs the Noto CJK fonts: the chosen family has the glyphs.
TEST(UiFont, TheMachinesChoiceHasChineseGlyphs) {
  const std::string family = system_ui_font();
  EXPECT_NE(family, kFallbackUiFont);
  EXPECT_TRUE(system_font_source().family_covers(family, kUiFontProbeText)) << family;
  EXPECT_FALSE(system_font_source().family_covers("No Such Family 42", "A"));
  auto cjk = system_font_source().family_with_glyphs("中文");
  ASSERT_TRUE(cjk);
  EXPECT_NE(cjk->find("CJK"), std::string::npos) << *cjk;
  // And a Latin face beside it, which each language's list holds.
  const UiFontFamilies lists = system_ui_font_families();
  ASSERT_EQ(lists.english.size(), 2u);
  EXPECT_EQ(lists.english[1], family);
  EXPECT_EQ(lists.chinese, (std::vector<std::string>{family, lists.english[0]}));
  EXPECT_FALSE(system_font_source().family_covers(lists.english[0], kHanProbeText));
}

}  // namespace
}  // namespace velsor::texts
