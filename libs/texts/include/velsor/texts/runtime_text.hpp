#pragma once
// The runtime text catalogue: turns a finished Chinese text into English (or back) by
// recognising it as an instance of a bilingual template, lifting the inserted values out and
// rebuilding it from the other language's template. Texts that match nothing pass unchanged.
// A catalogue built with counterparts (platform_texts.hpp) recognises a text written for Windows
// and rebuilds it from its counterpart's templates, in either language.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/texts/platform_texts.hpp"
#include "velsor/texts/runtime_text_table.hpp"

namespace velsor::texts {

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
    // What a Chinese interface shows for a text that matches `chinese`: the counterpart's
    // Chinese template when `replaced`, else `chinese` itself (and this stays empty).
    std::vector<TemplateSegment> shown_chinese;
    bool replaced = false;
    std::uint64_t literal_weight = 0;  // UTF-8 bytes of the Chinese template's literals
    bool translate_values = false;
    // False when a template uses a hole number too large to capture; never tried then.
    bool usable = true;
  };

  // Parses every row and orders the entries by literal weight, largest first; rows of equal
  // weight keep their table order. With `counterparts`, a row whose Chinese template is a
  // counterpart's key takes the counterpart's English template and shows its Chinese one; a key
  // that is no row gets an entry of its own (flag 0), and each counterpart's own Chinese form an
  // entry too (the row's flag), so that a text already in its Linux form translates as well.
  static RuntimeTextCatalog build(std::span<const RuntimeTextEntry> rows,
                                  std::span<const TextCounterpart> counterparts = {});
  static RuntimeTextCatalog build() { return build(runtime_text_table()); }

  // The process-wide catalogue of the shipped table as written, built on first use under a
  // once-only guard and read-only afterwards. Any thread.
  static const RuntimeTextCatalog& shared();
  // The same with the counterparts of the platform this program was built for: what the
  // interface shows. Built on first use like shared(). Any thread.
  static const RuntimeTextCatalog& for_build_platform();

  // `to_english`: the text is Chinese and the result English; false: English to Chinese.
  // Read-only; any thread.
  std::string translate(std::string_view text, bool to_english, unsigned depth) const;

  // A stored text as an interface in `english` shows it: a Chinese text in English, or, in a
  // Chinese interface, a text written for Windows as its counterpart's Chinese (values that are
  // runtime texts too, as their flag says) and an English text in Chinese. Read-only; any thread.
  std::string show(std::string_view text, bool english) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  enum class Direction { to_english, to_chinese, to_shown_chinese };
  std::string translate(std::string_view text, Direction direction, unsigned depth) const;

  std::vector<Entry> entries_;
  bool has_counterparts_ = false;
};

// Translation through the shared catalogue (the table as written). Callers start with depth 0.
// Any thread.
std::string translate_runtime_text(std::string_view text, bool to_english, unsigned depth);

// A stored runtime text as the interface shows it on the platform this program was built for
// (RuntimeTextCatalog::for_build_platform().show). Any thread.
std::string show_runtime_text(std::string_view text, bool english);

namespace runtime_text {
// What application code calls for a text it shows: `english` is the window's english_ui.
inline std::string localize(std::string_view text, bool english) {
  return show_runtime_text(text, english);
}
}  // namespace runtime_text

}  // namespace velsor::texts
