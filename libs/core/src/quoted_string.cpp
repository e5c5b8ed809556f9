/*
 * Escapes text for double quotes: runs of plain bytes are copied whole, and only the bytes that
 * needs_escape picks are rewritten. Multi-byte UTF-8 characters pass unchanged, as their bytes are
 * all 0x80 or more.
 */
#include "quoted_string.hpp"

#include "velsor/core/text.hpp"

namespace velsor::detail {

namespace {

bool needs_escape(unsigned char c, QuoteStyle style) {
  return c < 0x20 || c == '"' || c == '\\' || (style.escape_delete && c == 0x7F);
}

}  // namespace

void append_escaped_quoted(std::string& out, std::string_view raw, QuoteStyle style) {
  std::string lossy;
  std::string_view s = raw;
  if (!text::is_valid_utf8(raw)) {
    lossy = text::utf8_lossy(raw);
    s = lossy;
  }
  const char* hex = style.upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c, style)) continue;
    // Copies the plain bytes since the last escape; the next run starts after c.
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

}  // namespace velsor::detail
