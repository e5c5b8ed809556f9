#pragma once
// The bilingual runtime text table, generated at build time from data/runtime_texts.tsv.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velsor::texts {

// One row: the Chinese template, the English template and a flag. Flag bit 0 set means every
// value inserted into the template is itself a runtime text and is translated as well.
struct RuntimeTextEntry {
  std::string_view chinese;
  std::string_view english;
  std::uint64_t flag = 0;
};

// Number of rows of the shipped table.
inline constexpr std::size_t kRuntimeTextRows = 1043;

// The whole table in its order (the order decides among rows of equal weight). Constant data;
// any thread.
std::span<const RuntimeTextEntry> runtime_text_table();

}  // namespace velsor::texts
