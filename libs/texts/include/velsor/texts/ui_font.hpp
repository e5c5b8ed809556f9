#pragma once
// The interface font: the desktop's message font when it can show the interface's texts,
// otherwise an installed font that has their glyphs, so Chinese never shows as boxes; and the
// font lists of the two interface languages, each with its own script's face first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velsor::texts {

// Family used when nothing better is known.
inline constexpr std::string_view kFallbackUiFont = "Segoe UI";
// Characters the interface font must have: Chinese and Latin letters of the two languages.
inline constexpr std::string_view kUiFontProbeText = "中文简体设置翻译Aa";
// What an English window's first face must draw in its own design: Latin letters and the
// typographic punctuation of English texts (quotes, dashes, the ellipsis). A CJK face has these
// too, but draws the punctuation full-width.
inline constexpr std::string_view kLatinProbeText = "Aa’‘“”–—…";
// A face that has these is a CJK face, never the Latin face of a list.
inline constexpr std::string_view kHanProbeText = "中文简体设置翻译";

// Where the font facts come from: the real font configuration, or a fixed table in tests.
class FontSource {
 public:
  virtual ~FontSource() = default;
  // The desktop's message font face name for texts in `language` (an RFC 3066 tag such as
  // "zh-cn"), or nothing when it cannot be read. The language is asked for, not taken from the
  // system's locale: the window's texts are Simplified Chinese and English whatever the locale,
  // and a face chosen for the locale's language (a Traditional Chinese or Japanese face under
  // zh_TW or ja_JP) draws the shared Han characters in that language's forms.
  virtual std::optional<std::string> message_font_face(std::string_view language) = 0;
  // Whether the installed family `family` has a glyph for every character of `text`.
  virtual bool family_covers(std::string_view family, std::string_view text) = 0;
  // The preferred installed family that has every glyph of `text`, if any.
  virtual std::optional<std::string> family_with_glyphs(std::string_view text) = 0;
  // The installed families that have every glyph of `text`, best first for texts in
  // `language` (an RFC 3066 tag such as "en").
  virtual std::vector<std::string> families_with_glyphs(std::string_view text,
                                                        std::string_view language) = 0;
};

// The font configuration of this machine (fontconfig). Its calls are thread-safe.
FontSource& system_font_source();

// The face name unchanged when it is not blank and has the probe glyphs; else the first
// installed family with them; else kFallbackUiFont.
std::string choose_ui_font(FontSource& source);

// choose_ui_font over the machine's font configuration. Start-up calls it once.
std::string system_ui_font();

// The window's font list for each interface language: the first family draws the texts, the
// next ones what it lacks. English puts the Latin face first, Chinese the CJK face
// (choose_ui_font); each has the other after it. A list holds no family twice.
struct UiFontFamilies {
  std::vector<std::string> english;
  std::vector<std::string> chinese;
  bool operator==(const UiFontFamilies&) const = default;
};

// The Latin face is the message font when it is a Latin face (it has kLatinProbeText and lacks
// kHanProbeText), else the best installed family for English that is one; without any, both
// lists hold the CJK face alone.
UiFontFamilies choose_ui_font_families(FontSource& source);

// choose_ui_font_families over the machine's font configuration. Start-up calls it once.
UiFontFamilies system_ui_font_families();

}  // namespace velsor::texts
