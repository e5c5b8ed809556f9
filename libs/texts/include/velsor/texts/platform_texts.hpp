#pragma once
// Texts that state facts of Windows (its audio routes, DPAPI, its microphone privacy switch, its
// driver installer and restarts) and their counterparts on Linux. The window's literals and the
// runtime texts were written for Windows; where the program is built for Linux, such a text is
// shown as its Linux counterpart, in Chinese and in English. A Windows build shows the text as
// written. The counterparts are data (data/linux_counterparts.tsv, turned into code at build time)
// keyed by the Windows text's Chinese form.
#include <span>
#include <string_view>

#include "velsor/core/build_platform.hpp"

namespace velsor::texts {

struct TextCounterpart {
  std::string_view windows_chinese;  // the key: a runtime text template or a window literal
  std::string_view chinese;
  std::string_view english;
};

// The whole Linux table in its order. Constant data; any thread.
std::span<const TextCounterpart> linux_text_counterparts();

// The counterparts in force on `platform`: the Linux table on Linux, none on Windows.
std::span<const TextCounterpart> text_counterparts(
    platform::BuildPlatform platform = platform::kBuildPlatform);

// The counterpart that replaces `windows_chinese` on `platform`, or null. Any thread.
const TextCounterpart* find_text_counterpart(
    std::string_view windows_chinese, platform::BuildPlatform platform = platform::kBuildPlatform);

// A window literal (Lang.t) in the interface language: the counterpart of `chinese` on
// `platform` when it has one, else `english` in an English interface and `chinese` otherwise.
// Any thread.
std::string_view window_literal(std::string_view chinese, std::string_view english, bool english_ui,
                                platform::BuildPlatform platform = platform::kBuildPlatform);

}  // namespace velsor::texts
