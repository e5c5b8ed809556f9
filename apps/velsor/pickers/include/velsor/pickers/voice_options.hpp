#pragma once
// The voice pickers of Qwen and Doubao, over the voice part of a run (run_voice.hpp).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/app/settings.hpp"
#include "velsor/run_voice/run_voice.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::pickers {

// Position of a Qwen system voice: Tina 0, Serena 1, Cindy 2, Ethan 3, Raymond 4, Harvey 5; any
// other name shows the voice a run speaks with in its place (`run_voice::qwen_system_voice`).
int qwen_voice_index(std::string_view name);

struct VoiceOptions {
  std::vector<std::string> qwen_labels;
  std::vector<std::string> qwen_values;
  std::int32_t qwen_index = -1;  // -1: the selected saved voice no longer exists
  bool qwen_realtime = false;
  std::vector<std::string> doubao_labels;
  std::vector<std::string> doubao_values;
  std::int32_t doubao_index = 0;  // -1: the chosen saved clone no longer exists
  bool doubao_service_default = true;
};

namespace voice_options {
// Both pickers' lists and selections in the interface language. Never fails.
VoiceOptions build(const app::Settings& settings, bool english);
// Writes the pickers into the window (UI thread), after a voice choice is saved.
void refresh(ui::AppWindow& window, const app::Settings& settings);
// Writes the pickers' rows again in the window's language (UI thread), leaving the selections
// and the pickers' state as they are: after the interface language changed.
void show_labels(ui::AppWindow& window, const app::Settings& settings);
}  // namespace voice_options

}  // namespace velsor::pickers
