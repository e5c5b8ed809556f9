/*
 * Chooses the font families of the user interface with the help of fontconfig: one family that
 * covers the Chinese probe text, and a Latin one to pair with it. The choosing functions see only
 * the FontSource interface, and the system variants hand them the one shared fontconfig source.
 * Each choice starts from the face fontconfig matches for a language and accepts it only after a
 * coverage check. Failing that, it walks the sorted families whose glyphs suffice. The Latin
 * choice needs the Chinese one first, since the two are compared and then put into two lists of
 * opposite order.
 */
#include "velsor/texts/ui_font.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "velsor/core/text.hpp"

namespace velsor::texts {
namespace {

// The generic family whose first match stands for the desktop's message font.
constexpr const char* kMessageFontPattern = "sans-serif";
// The language of the window's Chinese texts (Simplified Chinese), which the CJK face is sought
// for: the CJK fonts come first, in their Simplified Chinese design.
constexpr std::string_view kChineseLanguage = "zh-cn";

// The language the Latin face is sought for.
constexpr std::string_view kLatinLanguage = "en";

// A name of nothing but whitespace counts as no name, so callers may dereference the face once
// this returns false.
bool is_blank(const std::optional<std::string>& face) {
  return !face || text::trim(*face).empty();
}

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct CharSetDeleter {
  void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// Collects the distinct characters of a UTF-8 text. Empty text gives an empty set, which is a
// subset of any font's coverage.
std::unique_ptr<FcCharSet, CharSetDeleter> charset_of(std::string_view text) {
  std::unique_ptr<FcCharSet, CharSetDeleter> set(FcCharSetCreate());
  const auto* bytes = reinterpret_cast<const FcChar8*>(text.data());
  int left = static_cast<int>(text.size());
  while (left > 0) {
    FcChar32 c = 0;
    const int used = FcUtf8ToUcs4(bytes, &c, left);
    // A malformed or cut-off sequence ends the scan: the characters read so far stay in the set
    // and the rest is ignored.
    if (used <= 0) break;
    FcCharSetAddChar(set.get(), c);
    bytes += used;
    left -= used;
  }
  return set;
}

// Reads only the first family name of a font, which may carry several, for example in different
// languages.
std::optional<std::string> family_of(FcPattern* pattern) {
  FcChar8* family = nullptr;
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) != FcResultMatch || family == nullptr)
    return std::nullopt;
  // The string belongs to the pattern, so it is copied: message_font_face destroys its match on
  // return.
  return std::string(reinterpret_cast<const char*>(family));
}

// True if the font has every character of `wanted`; a font without a character set covers nothing.
// `has` stays owned by the pattern and must not be destroyed here.
bool pattern_covers(FcPattern* pattern, const FcCharSet* wanted) {
  FcCharSet* has = nullptr;
  if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &has) != FcResultMatch) return false;
  return FcCharSetIsSubset(wanted, has) != FcFalse;
}

// Matches `pattern` (configured and defaulted) and gives the sorted candidates.
std::unique_ptr<FcFontSet, FontSetDeleter> sorted_fonts(FcPattern* pattern) {
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Trimming is off (FcFalse). With it on, fontconfig would leave out fonts that add no new
  // characters to earlier ones, and the family being looked for could be among them.
  return std::unique_ptr<FcFontSet, FontSetDeleter>(
      FcFontSort(nullptr, pattern, FcFalse, nullptr, &result));
}

class Fontconfig final : public FontSource {
 public:
  std::optional<std::string> message_font_face(std::string_view language) override {
    if (!ready()) return std::nullopt;
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(kMessageFontPattern)));
    if (!pattern) return std::nullopt;
    // Set before the defaults, which would otherwise put the locale's language in.
    const std::string lang(language);
    // fontconfig reads up to a terminating zero, which a string_view does not promise, hence the
    // std::string.
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match) return std::nullopt;
    return family_of(match.get());
  }

  // One face of the family with all the characters is enough. The name is compared exactly, case
  // included, with the first family name of each font.
  bool family_covers(std::string_view family, std::string_view text) override {
    if (!ready()) return false;
    Pattern pattern(FcPatternCreate());
    const std::string name(family);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    auto wanted = charset_of(text);
    auto fonts = sorted_fonts(pattern.get());
    if (!fonts) return false;
    // Only fonts of that very family count: a sorted list goes on with substitutes.
    for (int i = 0; i < fonts->nfont; ++i) {
      auto found = family_of(fonts->fonts[i]);
      if (found && *found == name && pattern_covers(fonts->fonts[i], wanted.get())) return true;
    }
    return false;
  }

  std::optional<std::string> family_with_glyphs(std::string_view text) override {
    auto families = families_with_glyphs(text, kChineseLanguage);
    if (families.empty()) return std::nullopt;
    return families.front();
  }

  std::vector<std::string> families_with_glyphs(std::string_view text,
                                                std::string_view language) override {
    std::vector<std::string> families;
    if (!ready()) return families;
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(kMessageFontPattern)));
    if (!pattern) return families;
    const std::string lang(language);
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
    auto wanted = charset_of(text);
    // The character set only influences the sorting and filters nothing out, so each font is still
    // checked in the loop.
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    auto fonts = sorted_fonts(pattern.get());
    if (!fonts) return families;
    for (int i = 0; i < fonts->nfont; ++i) {
      if (!pattern_covers(fonts->fonts[i], wanted.get())) continue;
      auto family = family_of(fonts->fonts[i]);
      // Regular and bold faces share a family name. Fonts sorted as A, A, B give the families A,
      // B, with the best match still in front.
      if (family && std::find(families.begin(), families.end(), *family) == families.end())
        families.push_back(std::move(*family));
    }
    return families;
  }

 private:
  static bool ready() {
    // The static runs FcInit once, even with several threads calling; a failure is remembered and
    // not tried again.
    static const bool initialised = FcInit() != FcFalse;
    return initialised;
  }
};

}  // namespace

FontSource& system_font_source() {
  static Fontconfig source;
  return source;
}

std::string choose_ui_font(FontSource& source) {
  if (auto face = source.message_font_face(kChineseLanguage);
      !is_blank(face) && source.family_covers(*face, kUiFontProbeText))
    return *face;
  if (auto family = source.family_with_glyphs(kUiFontProbeText)) return *family;
  return std::string(kFallbackUiFont);
}

std::string system_ui_font() {
  return choose_ui_font(system_font_source());
}

UiFontFamilies choose_ui_font_families(FontSource& source) {
  const std::string cjk = choose_ui_font(source);
  // A CJK font usually has Latin letters too, so covering them is not enough: a face that also has
  // the Han probe text is turned down.
  const auto is_latin_face = [&source](const std::string& family) {
    return source.family_covers(family, kLatinProbeText) &&
           !source.family_covers(family, kHanProbeText);
  };
  std::optional<std::string> latin;
  if (auto face = source.message_font_face(kLatinLanguage);
      !is_blank(face) && is_latin_face(*face)) {
    latin = std::move(face);
  } else {
    for (auto& family : source.families_with_glyphs(kLatinProbeText, kLatinLanguage)) {
      if (is_latin_face(family)) {
        latin = std::move(family);
        break;
      }
    }
  }
  // Without a separate Latin face both lists hold the same single family, and no list names a
  // family twice.
  if (!latin || *latin == cjk) return {{cjk}, {cjk}};
  // With Latin face L and Chinese face C the lists are {L, C} and {C, L}: each has the other face
  // to fall back on.
  return {{*latin, cjk}, {cjk, *latin}};
}

UiFontFamilies system_ui_font_families() {
  return choose_ui_font_families(system_font_source());
}

}  // namespace velsor::texts
