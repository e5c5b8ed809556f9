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

// What follows a marker, before the value that is masked.
enum class Lead {
  // Optional spaces or tabs, kept.
  spaces,
  // An HTTP credential header: optional spaces or tabs, the scheme "Bearer" or "Basic" (any
  // case) and at least one space or tab, all kept. Without one of these schemes the marker
  // masks nothing.
  auth_scheme,
  // A JSON member name: optional JSON white space, ':', optional white space and the opening
  // '"' of a string value, all kept.
  json_string,
};

struct Marker {
  std::string_view text;  // lower case; matched ignoring ASCII case, also inside longer words
  Lead lead;
};

// The one table of credential markers. "proxy-authorization:" comes before "authorization:" so
// that the longer header name is the one kept in front of the mask.
constexpr std::array<Marker, 11> kMarkers = {{
    {"proxy-authorization:", Lead::auth_scheme},
    {"authorization:", Lead::auth_scheme},
    {"x-api-key:", Lead::spaces},
    {"x-goog-api-key:", Lead::spaces},
    {"key=", Lead::spaces},
    {"token=", Lead::spaces},
    {"password=", Lead::spaces},
    {"secret=", Lead::spaces},
    {"\"api_key\"", Lead::json_string},
    {"\"access_token\"", Lead::json_string},
    {"\"refresh_token\"", Lead::json_string},
}};

constexpr std::array<std::string_view, 2> kAuthSchemes = {"bearer", "basic"};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Length of what is kept in front of the value when a marker starts at `at`: the marker and
// its lead (0 when no marker applies there).
std::size_t marker_at(std::string_view text, std::size_t at) {
  for (const auto& m : kMarkers) {
    if (!starts_with_ci(text, at, m.text)) continue;
    std::size_t i = at + m.text.size();
    switch (m.lead) {
      case Lead::spaces:
        while (i < text.size() && is_space(text[i])) ++i;
        return i - at;
      case Lead::auth_scheme: {
        while (i < text.size() && is_space(text[i])) ++i;
        for (auto scheme : kAuthSchemes) {
          const std::size_t after = i + scheme.size();
          if (starts_with_ci(text, i, scheme) && after < text.size() && is_space(text[after])) {
            i = after;
            while (i < text.size() && is_space(text[i])) ++i;
            return i - at;
          }
        }
        continue;
      }
      case Lead::json_string:
        while (i < text.size() && is_json_space(text[i])) ++i;
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && is_json_space(text[i])) ++i;
        if (i >= text.size() || text[i] != '"') continue;
        return i + 1 - at;
    }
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
    out.append(kRedacted);
    while (i < text.size() && !ends_value(text, i)) ++i;
  }
  return out;
}

std::string mask_secret(std::string_view text, std::string_view secret) {
  return text::replace_all(text, secret, kRedacted);
}

}  // namespace velsor
