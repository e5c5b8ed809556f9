#pragma once
// The bilingual runtime text table, generated at build time from data/runtime_texts.tsv.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "velsor/texts/notice_kinds.hpp"

namespace velsor::texts {

// One row: the Chinese template, the English template, a flag, the row's number and, for a row
// the program shows as a typed notice, the notice's name (empty otherwise). Flag bit 0
// set means every value inserted into the template is itself a runtime text and is translated
// as well; flag bit 1 marks the row of a notice that is only ever rendered from its kind (a
// layout of values such as a date or a usage line), which is never matched against a finished
// text: its templates are mostly holes and would take in unrelated words. Numbers rise through
// the table and may skip ahead.
inline constexpr std::uint64_t kRowTranslatesValues = 1;
inline constexpr std::uint64_t kRowRenderedOnly = 2;

struct RuntimeTextEntry {
  std::string_view chinese;
  std::string_view english;
  std::uint64_t flag = 0;
  std::uint32_t number = 0;
  std::string_view name = {};
};

// The number of rows of the shipped table, kRuntimeTextRows, is generated with the notice kinds.

// The whole table in its order (the order decides among rows of equal weight). Constant data;
// any thread.
std::span<const RuntimeTextEntry> runtime_text_table();

// The row numbered `number` (a named row's number is its notice kind), or null where the table
// has no such row. Any thread.
const RuntimeTextEntry* runtime_text_row(std::size_t number);

}  // namespace velsor::texts
