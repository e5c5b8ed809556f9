#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "velsor/texts/ui_font.hpp"

namespace velsor::texts {
namespace {

// A fixed font table: which families are installed with the Chinese probe glyphs and which
// with the Latin ones, the installed order for English, and which the desktop names as its
// message font (for a language of `face_for`, else `face`).
class FixedFonts final : public FontSource {
 public:
  std::optional<std::string> face;
  std::map<std::string, std::string, std::less<>> face_for;
  std::set<std::string> with_glyphs;
  std::set<std::string> with_latin;
  std::optional<std::string> fallback;
  std::vector<std::string> for_english;

  std::optional<std::string> message_font_face(std::string_view language) override {
    if (auto found = face_for.find(language); found != face_for.end()) return found->second;
    return face;
  }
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

// The window's Chinese is Simplified Chinese whatever the system's language: on a desktop whose
// message font for its own language is a Traditional Chinese or a Japanese face, the face the
// desktop gives Simplified Chinese draws the Chinese texts, and English keeps its Latin face.
TEST(UiFont, DrawsTheChineseTextsInTheDesktopsFaceForSimplifiedChinese) {
  FixedFonts fonts;
  fonts.face = "Noto Sans CJK TC";  // what a zh_TW desktop names for its own language
  fonts.face_for = {{"zh-cn", "Noto Sans CJK SC"}, {"en", "DejaVu Sans"}};
  fonts.fallback = "Noto Sans CJK JP";
  fonts.with_glyphs = {"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK JP"};
  fonts.with_latin = {"Noto Sans CJK SC", "Noto Sans CJK TC", "DejaVu Sans"};
  fonts.for_english = {"Noto Sans CJK TC", "Liberation Sans"};
  EXPECT_EQ(choose_ui_font(fonts), "Noto Sans CJK SC");
  EXPECT_EQ(
      choose_ui_font_families(fonts),
      (UiFontFamilies{{"DejaVu Sans", "Noto Sans CJK SC"}, {"Noto Sans CJK SC", "DejaVu Sans"}}));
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

// The machine's message font is asked for the language given, not the locale's: the Noto CJK
// collection answers each Chinese with its own design, and English with a face without Han.
TEST(UiFont, TheMachinesMessageFontFollowsTheLanguageAskedFor) {
  auto& fonts = system_font_source();
  const auto simplified = fonts.message_font_face("zh-cn");
  const auto traditional = fonts.message_font_face("zh-tw");
  ASSERT_TRUE(simplified && traditional);
  EXPECT_TRUE(fonts.family_covers(*simplified, kUiFontProbeText)) << *simplified;
  EXPECT_TRUE(fonts.family_covers(*traditional, kHanProbeText)) << *traditional;
  EXPECT_NE(*simplified, *traditional);
  const auto english = fonts.message_font_face("en");
  ASSERT_TRUE(english);
  EXPECT_FALSE(fonts.family_covers(*english, kHanProbeText)) << *english;
}

}  // namespace
}  // namespace velsor::texts
