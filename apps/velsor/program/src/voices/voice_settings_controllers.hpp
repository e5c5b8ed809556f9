#pragma once
// The translated voice's choices on the voice settings page: a saved cloned voice, a built-in
// Doubao voice or a Qwen system voice, each saved at once. A change that cannot be saved leaves
// the settings as they were and says so in `voice_settings_notice`. UI thread.
#include <string>
#include <string_view>

#include "app/settings_bridge.hpp"
#include "app/window_text.hpp"
#include "voices/voices_context.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::program {

// UI thread, once at start-up.
void install_voice_settings(const VoicesContext& c, ui::AppWindow& window, SettingsSaver save);
void install_voice_settings(const VoicesContext& c, ui::AppWindow& window);

// The handlers (tests call them directly).
void choose_saved_voice(const VoicesContext& c, const SettingsSaver& save, ui::AppWindow& window,
                        bool skip, const std::string& voice_id);
void doubao_voice_selected(const VoicesContext& c, const SettingsSaver& save, ui::AppWindow& window,
                           int index);
void qwen_voice_selected(const VoicesContext& c, ui::AppWindow& window, int index);

}  // namespace velsor::program
