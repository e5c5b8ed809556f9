#include "velsor/provider-wire/redact.hpp"

#include <array>
#include <cstddef>

#include "velsor/core/text.hpp"

namespace velsor {
namespace {

constexpr std::string_view kRedacted = "<redacted>";

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view lower_marker) {
  if (text.size() - at < lower_marker.size()) return false;
  for (std::size_t i = 0; i < lower_marker.size(); ++i) {
    if (ascii_lower(text[at + i]) != lower_marker[i]) return false;
  }
  return true;
}

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

// Markers after which a credential value follows. Matched ignoring ASCII case; optional spaces
// or tabs after a marker stay in the text, the value after them is masked.
constexpr std::array<std::string_view, 6> kPlainMarkers = {
    "authorization: bearer ",
    "authorization:bearer ",
    "x-api-key:",
    "x-goog-api-key:",
    "key=",
    "token=",
};

// JSON members whose string value is a credential: `"name"`, optional white space, `:`,
// optional white space, `"`.
constexpr std::array<std::string_view, 3> kJsonMembers = {
    "\"api_key\"", "\"access_token\"", "\"refresh_token\""};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Length of the marker that starts at `at` (0 when none does).
std::size_t marker_at(std::string_view text, std::size_t at) {
  for (auto m : kPlainMarkers) {
    if (starts_with_ci(text, at, m)) return m.size();
  }
  for (auto m : kJsonMembers) {
    if (!starts_with_ci(text, at, m)) continue;
    std::size_t i = at + m.size();
    while (i < text.size() && is_json_space(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && is_json_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '"') continue;
    return i + 1 - at;
  }
  return 0;
}

// Unicode white space as UTF-8, for the end of a value: ASCII controls 0x09–0x0D, space, and
// the multi-byte spaces (U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Gives the byte length of the space at `at`, or 0.
std::size_t white_space_at(std::string_view t, std::size_t at) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[at + k]); };
  const std::size_t left = t.size() - at;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left >= 3) {
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (c == 0xE2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
      return 3;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  }
  return 0;
}

bool ends_value(std::string_view t, std::size_t at) {
  const char c = t[at];
  return c == '"' || c == '\'' || c == '&' || white_space_at(t, at) != 0;
}

}  // namespace

std::string redact_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = marker_at(text, i);
    if (len == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
    while (i < text.size() && is_space(text[i])) out.push_back(text[i++]);
    out.append(kRedacted);
    while (i < text.size() && !ends_value(text, i)) ++i;
  }
  return out;
}

std::string mask_secret(std::string_view text, std::string_view secret) {
  return text::replace_all(text, secret, kRedacted);
}

}  // namespace velsor
