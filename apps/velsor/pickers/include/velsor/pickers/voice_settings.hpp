#pragma once
// The Qwen voice choice of the voice settings: one of the six system voices, or real-time
// cloning of the speaker's own voice, saved into the settings unless a translation runs.
#include <cstdint>
#include <functional>
#include <string_view>

#include "velsor/app/settings.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::ui {
class AppWindow;
namespace VoiceNotice {
enum Value : int;
}
}  // namespace velsor::ui

namespace velsor::pickers::voice_settings {

// The choice index of real-time cloning; 0 to 5 are the system voices in picker order.
inline constexpr std::uint32_t kRealtimeCloneChoice = 6;

// Writes the voice settings notice: what it says (shown by the live panel) and its kind (what
// the settings pages decide on). `Clear` with no notice removes it. UI thread.
void show_notice(ui::AppWindow& window, ui::VoiceNotice::Value kind, texts::Notice notice);
// The notices of a choice refused while a translation runs and of a failed save.
void show_locked_while_translating(ui::AppWindow& window);
void show_save_failed(ui::AppWindow& window);
void clear_notice(ui::AppWindow& window);

// Hooks of the window's voice pages that the choice calls once it has changed the settings.
struct VoiceHooks {
  // Refreshes the labels of the selected saved voices (may be empty).
  std::function<void(ui::AppWindow&, const app::Settings&)> show_selected_clone_names;
};

// Applies the choice `index` to `settings` (locked by the caller) and saves them with `store`:
// true when they changed and were saved. Refused while the window is translating, and when the
// save fails, both with a notice in `voice_settings_notice` and the picker put back on the stored
// choice; an index above 6 changes nothing. Choosing a system voice or real-time cloning
// deselects a saved voice. UI thread.
bool choose_system_voice(ui::AppWindow& window, app::Settings& settings, std::uint32_t index,
                         const app::SettingsStore& store, const VoiceHooks& hooks = {});

}  // namespace velsor::pickers::voice_settings
