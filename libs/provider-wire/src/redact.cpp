#include "velsor/provider-wire/redact.hpp"

#include <array>
#include <cstddef>

#include "velsor/core/text.hpp"

namespace velsor::provider_wire {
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

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of a "\uXXXX" escape at `at`, or -1.
long utf16_escape_at(std::string_view t, std::size_t at) {
  if (t.size() - at < 6 || t[at] != '\\' || t[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int d = hex_digit(t[k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One character of `t` at `at` as JSON would read it inside a string: a JSON escape ("\uXXXX",
// a surrogate pair of them, or one of the short escapes) decoded, or else the byte itself.
// Gives the decoded bytes and how many bytes of `t` they took.
std::size_t decoded_at(std::string_view t, std::size_t at, std::string& bytes) {
  bytes.clear();
  if (t[at] == '\\' && at + 1 < t.size()) {
    constexpr std::string_view kShort = "\"\\/bfnrt";
    constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = kShort.find(t[at + 1]); k != std::string_view::npos) {
      bytes += kMeant[k];
      return 2;
    }
    const long unit = utf16_escape_at(t, at);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = utf16_escape_at(t, at + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(bytes,
                    0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                        (static_cast<char32_t>(low) - 0xDC00));
        return 12;
      }
    } else if (unit >= 0 && (unit < 0xDC00 || unit > 0xDFFF)) {
      append_utf8(bytes, static_cast<char32_t>(unit));
      return 6;
    }
  }
  bytes += t[at];
  return 1;
}

// The end of an occurrence of `secret` that starts at `at`, each of its characters written as
// itself or as a JSON escape, or npos.
std::size_t secret_ends(std::string_view t, std::size_t at, std::string_view secret,
                        std::string& scratch) {
  std::size_t i = at;
  std::size_t matched = 0;
  while (matched < secret.size()) {
    if (i >= t.size()) return std::string_view::npos;
    const std::size_t used = decoded_at(t, i, scratch);
    if (secret.substr(matched, scratch.size()) == scratch) {
      matched += scratch.size();
      i += used;
      continue;
    }
    // What reads as an escape may be meant literally (a secret that holds a backslash, in a
    // text that is not JSON).
    if (used == 1 || t[i] != secret[matched]) return std::string_view::npos;
    ++matched;
    ++i;
  }
  return i;
}

}  // namespace

std::string mask_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::string scratch;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = secret_ends(text, i, secret, scratch);
    if (end == std::string_view::npos) {
      out += text[i];
      ++i;
      continue;
    }
    out.append(kRedacted);
    i = end;
  }
  return out;
}

}  // namespace velsor::provider_wire
