#pragma once
// The interface font: the desktop's message font when it can show the interface's texts,
// otherwise an installed font that has their glyphs, so Chinese never shows as boxes.
#include <optional>
#include <string>
#include <string_view>

namespace velsor::texts {

// Family used when nothing better is known.
inline constexpr std::string_view kFallbackUiFont = "Segoe UI";
// Characters the interface font must have: Chinese and Latin letters of the two languages.
inline constexpr std::string_view kUiFontProbeText = "中文简体设置翻译Aa";

// Where the font facts come from: the real font configuration, or a fixed table in tests.
class FontSource {
 public:
  virtual ~FontSource() = default;
  // The desktop's message font face name, or nothing when it cannot be read.
  virtual std::optional<std::string> message_font_face() = 0;
  // Whether the installed family `family` has a glyph for every character of `text`.
  virtual bool family_covers(std::string_view family, std::string_view text) = 0;
  // The preferred installed family that has every glyph of `text`, if any.
  virtual std::optional<std::string> family_with_glyphs(std::string_view text) = 0;
};

// The font configuration of this machine (fontconfig). Its calls are thread-safe.
FontSource& system_font_source();

// The face name unchanged when it is not blank and has the probe glyphs; else the first
// installed family with them; else kFallbackUiFont.
std::string choose_ui_font(FontSource& source);

// choose_ui_font over the machine's font configuration. Start-up calls it once.
std::string system_ui_font();

}  // namespace velsor::texts
