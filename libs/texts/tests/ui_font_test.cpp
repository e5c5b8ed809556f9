#include <gtest/gtest.h>

#include <map>
#include <set>

#include "velsor/texts/ui_font.hpp"

namespace velsor::texts {
namespace {

// A fixed font table: which families are installed with the probe glyphs, and which the
// desktop names as its message font.
class FixedFonts final : public FontSource {
 public:
  std::optional<std::string> face;
  std::set<std::string> with_glyphs;
  std::optional<std::string> fallback;

  std::optional<std::string> message_font_face() override { return face; }
  bool family_covers(std::string_view family, std::string_view) override {
    return with_glyphs.contains(std::string(family));
  }
  std::optional<std::string> family_with_glyphs(std::string_view) override { return fallback; }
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

// On this machine the set-up installs the Noto CJK fonts: the chosen family has the glyphs.
TEST(UiFont, TheMachinesChoiceHasChineseGlyphs) {
  const std::string family = system_ui_font();
  EXPECT_NE(family, kFallbackUiFont);
  EXPECT_TRUE(system_font_source().family_covers(family, kUiFontProbeText)) << family;
  EXPECT_FALSE(system_font_source().family_covers("No Such Family 42", "A"));
  auto cjk = system_font_source().family_with_glyphs("中文");
  ASSERT_TRUE(cjk);
  EXPECT_NE(cjk->find("CJK"), std::string::npos) << *cjk;
}

}  // namespace
}  // namespace velsor::texts
