#pragma once
// Checks of a text a person reads: whether it holds Chinese (what an English window must never
// show) or an internal code (a failure code such as "RTC_STATE", a failure key such as
// "meeting:7:5"), which no window may show.
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

namespace velsor::test {

// True when `text` holds a Han character or a full-width or CJK punctuation mark (the Chinese
// comma, colon and brackets). Invalid UTF-8 counts as no character.
inline bool has_chinese(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) return false;
    std::uint32_t point = lead;
    if (length > 1) {
      point = lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k)
        point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    const bool han = (point >= 0x4E00 && point <= 0x9FFF) || (point >= 0x3400 && point <= 0x4DBF);
    const bool punctuation =
        (point >= 0x3000 && point <= 0x303F) || (point >= 0xFF00 && point <= 0xFF65);
    if (han || punctuation) return true;
    i += length;
  }
  return false;
}

// True when `text` holds a run of three or more Latin words in a row ("cannot be used"): what a
// Chinese text must never show of the program's own English. Names such as "Velsor", "API key"
// or "OpenAI" stay shorter.
inline bool has_english_sentence(std::string_view text) {
  static const std::regex run(R"([A-Za-z]+[,']?( [A-Za-z]+[,']?){2,})");
  return std::regex_search(std::string(text), run);
}

// True when `text` holds an upper-case code with an underscore ("RTC_STATE", "CONTROL_CLOSED";
// the environment variable that a text names for the user, VELSOR_SERVER_URL, is no code) or a
// failure key ("meeting:7:5", "venue:3").
inline bool has_raw_code(std::string_view text) {
  static const std::regex code(R"(\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b)");
  static const std::regex key(R"((meeting:[0-9]+:[0-9]+)|(venue:[0-9]+))");
  const std::string copy(text);
  for (auto it = std::sregex_iterator(copy.begin(), copy.end(), code); it != std::sregex_iterator();
       ++it) {
    if (it->str() != "VELSOR_SERVER_URL") return true;
  }
  return std::regex_search(copy, key);
}

}  // namespace velsor::test
