// One escaper for the double-quoted strings that JSON and TOML share: the two formats differ
// only in the case of the hex digits and in whether DEL must be escaped.
#pragma once

#include <string>
#include <string_view>

namespace velsor::detail {

struct QuoteStyle {
  bool upper_hex = false;
  bool escape_delete = false;
};

// Appends `raw` as a quoted string; text that is not valid UTF-8 is written lossily.
void append_escaped_quoted(std::string& out, std::string_view raw, QuoteStyle style);

}  // namespace velsor::detail
