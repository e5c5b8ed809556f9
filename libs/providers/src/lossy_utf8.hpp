/*
 * Walks the input once, copying well-formed sequences unchanged, so the result is valid UTF-8 but
 * may be longer than the input.
 */
#pragma once
// Bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
#include <string>
#include <string_view>

namespace velsor {

inline std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Bounds for the second byte alone, narrowed below to shut out overlong forms (E0 80),
    // surrogates (ED A0) and values above U+10FFFF (F4 90).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t k = 1;
    while (k < len && i + k < s.size()) {
      const unsigned char b = byte(i + k);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
      ++k;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // Skips just the bytes accepted so far: E2 82 41 gives one U+FFFD for E2 82, then 41 is read
    // afresh as "A".
    i += k;
  }
  return out;
}

}  // namespace velsor
