#pragma once
// The runtime text catalogue: turns a finished Chinese text into English (or back) by
// recognising it as an instance of a bilingual template, lifting the inserted values out and
// rebuilding it from the other language's template. Texts that match nothing pass unchanged.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/catalog/runtime_text_table.hpp"

namespace velsor::catalog {

// A parsed piece of a template: literal text, or a hole with its number.
struct TemplateSegment {
  bool hole = false;
  std::string literal;       // when !hole
  std::uint64_t number = 0;  // when hole

  static TemplateSegment make_literal(std::string text) { return {false, std::move(text), 0}; }
  static TemplateSegment make_hole(std::uint64_t n) { return {true, {}, n}; }
  bool operator==(const TemplateSegment&) const = default;
};

// Scans a template: "{}" is an implicit hole (numbered 0, 1, … in order), "{N}" or "{+N}" an
// explicit one. Braces that hold anything else end the scan: the rest becomes one literal.
std::vector<TemplateSegment> parse_template(std::string_view text);

// Depth at which nested translation stops and returns the remaining text unchanged.
inline constexpr unsigned kRuntimeTextMaxDepth = 5;

class RuntimeTextCatalog {
 public:
  struct Entry {
    std::vector<TemplateSegment> chinese;
    std::vector<TemplateSegment> english;
    std::uint64_t literal_weight = 0;  // UTF-8 bytes of the Chinese template's literals
    bool translate_values = false;
    // False when a template uses a hole number too large to capture; never tried then.
    bool usable = true;
  };

  // Parses every row and orders the entries by literal weight, largest first; rows of equal
  // weight keep their table order.
  static RuntimeTextCatalog build(std::span<const RuntimeTextEntry> rows);
  static RuntimeTextCatalog build() { return build(runtime_text_table()); }

  // The process-wide catalogue of the shipped table, built on first use under a once-only
  // guard and read-only afterwards. Any thread.
  static const RuntimeTextCatalog& shared();

  // `to_english`: the text is Chinese and the result English; false: English to Chinese.
  // Read-only; any thread.
  std::string translate(std::string_view text, bool to_english, unsigned depth) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Translation through the shared catalogue. Callers start with depth 0. Any thread.
std::string translate_runtime_text(std::string_view text, bool to_english, unsigned depth);

namespace runtime_text {
// What application code calls for a text it shows: `english` is the window's english_ui.
inline std::string localize(std::string_view text, bool english) {
  return translate_runtime_text(text, english, 0);
}
}  // namespace runtime_text

}  // namespace velsor::catalog
