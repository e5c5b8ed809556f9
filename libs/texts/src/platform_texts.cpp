/*
 * Finds the wording that replaces a Chinese and English pair on the platform asked for. The key is
 * the Windows Chinese text, looked up in an index that is built once from the Linux table. Where
 * there is no counterpart, callers keep the pair they already have.
 */
#include "velsor/texts/platform_texts.hpp"

#include <unordered_map>

namespace velsor::texts {
namespace {

using Index = std::unordered_map<std::string_view, const TextCounterpart*>;

Index make_index(std::span<const TextCounterpart> rows) {
  Index index;
  // For a repeated key the first row stays. Keys and pointers refer into `rows`, which must
  // outlive the index.
  for (const TextCounterpart& row : rows) index.emplace(row.windows_chinese, &row);
  return index;
}

}  // namespace

std::span<const TextCounterpart> text_counterparts(platform::BuildPlatform platform) {
  switch (platform) {
    case platform::BuildPlatform::gnu_linux:
      return linux_text_counterparts();
    case platform::BuildPlatform::windows:
      break;
  }
  return {};
}

const TextCounterpart* find_text_counterpart(std::string_view windows_chinese,
                                             platform::BuildPlatform platform) {
  // This test keeps a platform without rows from being answered out of the Linux index below.
  if (text_counterparts(platform).empty()) return nullptr;
  // The Linux table is the only one with rows. Built once under the static-initialisation
  // guard, read-only afterwards.
  static const Index linux_index = make_index(linux_text_counterparts());
  const auto found = linux_index.find(windows_chinese);
  return found == linux_index.end() ? nullptr : found->second;
}

std::string_view window_literal(std::string_view chinese, std::string_view english, bool english_ui,
                                platform::BuildPlatform platform) {
  if (const TextCounterpart* counterpart = find_text_counterpart(chinese, platform))
    return english_ui ? counterpart->english : counterpart->chinese;
  return english_ui ? english : chinese;
}

}  // namespace velsor::texts
