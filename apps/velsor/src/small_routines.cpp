/*
 * Appends a query as JSON or bytes as hex to a caller's string, finds the sentence end nearest a
 * target position, and tests text for bytes outside a small ASCII set. The routines share no
 * state, and both writers keep what out already holds.
 */
#include "velsor/app/small_routines.hpp"

#include "velsor/core/json_write.hpp"

namespace velsor::app {

void write_google_start_query(const GoogleStartQuery& query, std::string& out) {
  out += json::to_json(query);
}

namespace chat {

namespace {

// Decodes one scalar value of valid UTF-8 at `i`, advancing `i`.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // Strips the length bits from the lead byte; each continuation byte then adds six bits. E3 80 82
  // gives 3, then 0xC0, then 0x3002.
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len && i + static_cast<std::size_t>(k) < s.size(); ++k) {
    v = (v << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return v;
}

bool is_terminator(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

}  // namespace

// Positions and distances count decoded characters, not bytes. Without a qualifying terminator,
// best comes back unchanged.
SentenceCut nearest_sentence_end(std::string_view text, std::size_t start, std::size_t lower_bound,
                                 std::size_t target, SentenceCut best) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) chars.push_back(next_char(text, i));
  const std::size_t length = chars.size();
  for (std::size_t index = start; index < length; ++index) {
    if (!is_terminator(chars[index])) continue;
    const std::size_t cut = index + 1;
    // A cut at length is refused, so text always remains after it.
    if (!(lower_bound < cut && cut < length)) continue;
    const std::size_t d = cut > target ? cut - target : target - cut;
    // Strict comparison keeps the earlier cut on a tie: with target 10, a cut at 8 is not replaced
    // by one at 12.
    if (d < best.distance) best.position = cut;
    best.distance = std::min(best.distance, d);
  }
  return best;
}

}  // namespace chat

void append_lower_hex(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
}

// Empty text gives false; any non-ASCII byte gives true.
bool has_non_token_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
             c == '_' || c == '-');
  });
}

}  // namespace velsor::app
