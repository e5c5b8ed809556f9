#pragma once
// Voice settings as the tests of the voice choice write them: a saved Qwen clone, and settings
// that name the system voice, the realtime clone and the selected clone (header only).
#include <optional>
#include <string>
#include <utility>

#include "velsor/app/settings.hpp"

namespace velsor::test {

inline app::SavedQwenVoice saved(std::string name, std::string id,
                                 app::QwenRegion region = app::QwenRegion::beijing,
                                 std::string workspace = "") {
  return {std::move(name),
          {std::move(id),
           "qwen3.8-livetranslate-flash-realtime",
           {region, std::move(workspace)},
           std::nullopt}};
}

inline app::Settings voices(std::string qwen_voice, bool realtime, std::string selected = "") {
  app::Settings s;
  s.qwen_voice = std::move(qwen_voice);
  s.qwen_realtime_clone = realtime;
  s.selected_qwen_clone = std::move(selected);
  return s;
}

}  // namespace velsor::test
