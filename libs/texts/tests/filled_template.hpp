#pragma once
#include <string>
#include <string_view>

#include "velsor/texts/runtime_text.hpp"

namespace velsor::texts::testing {

// A template with its holes filled with distinct values ("<v1>", "<v2>", ...).
inline std::string filled(std::string_view text) {
  std::string out;
  for (const TemplateSegment& s : parse_template(text))
    out += s.hole ? "<v" + std::to_string(s.number) + ">" : s.literal;
  return out;
}

}  // namespace velsor::texts::testing
