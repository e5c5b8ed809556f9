/*
 * Applies a pick of a system voice or of real-time cloning to the settings and reports the outcome
 * in the voice settings notice. A pick must have a valid index, must not arrive during
 * translation, and must differ from what is stored. The change is saved from a copy before the
 * caller's settings take it, so a failed save leaves them as they were. The notice helpers go
 * through show_notice, which keeps kind and text in step.
 */
#include "velsor/pickers/voice_settings.hpp"

#include <array>
#include <string>

#include "velsor/pickers/voice_options.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::pickers::voice_settings {

namespace {

// The system voices in the order of the picker's first six choices.
constexpr std::array<std::string_view, kRealtimeCloneChoice> kSystemVoices = {
    "Tina", "Serena", "Cindy", "Ethan", "Raymond", "Harvey"};

}  // namespace

void show_notice(ui::AppWindow& window, ui::VoiceNotice::Value kind, texts::Notice notice) {
  // Kind first: a binding that follows the text then sees the matching kind.
  window.set_voice_settings_notice_kind(kind);
  window.show_voice_settings_notice(std::move(notice));
}

void show_locked_while_translating(ui::AppWindow& window) {
  show_notice(window,
              ui::VoiceNotice::LockedWhileTranslating,
              texts::Notice(texts::NoticeKind::voice_locked_while_translating));
}

void show_save_failed(ui::AppWindow& window) {
  show_notice(
      window, ui::VoiceNotice::SaveFailed, texts::Notice(texts::NoticeKind::voice_save_failed));
}

void clear_notice(ui::AppWindow& window) {
  show_notice(window, ui::VoiceNotice::Clear, texts::Notice());
}

bool choose_system_voice(ui::AppWindow& window, app::Settings& settings, std::uint32_t index,
                         const app::SettingsStore& store, const VoiceHooks& hooks) {
  if (index > kRealtimeCloneChoice) return false;
  const bool realtime = index == kRealtimeCloneChoice;
  // Real-time cloning has no name in the table, so the stored one is kept: Ethan with index 6
  // stays Ethan and only the flag changes.
  const std::string voice = realtime ? settings.qwen_voice : std::string(kSystemVoices[index]);
  if (window.get_translating()) {
    // The picker moved already: put it back on what is stored.
    voice_options::refresh(window, settings);
    show_locked_while_translating(window);
    return false;
  }
  // The clone selection counts too: with Tina stored and a saved voice selected, picking Tina is
  // still a change, because it deselects the saved voice.
  if (settings.qwen_voice == voice && settings.qwen_realtime_clone == realtime &&
      settings.selected_qwen_clone.empty()) {
    clear_notice(window);
    return false;
  }
  app::Settings changed = settings;
  changed.qwen_voice = voice;
  changed.qwen_realtime_clone = realtime;
  changed.selected_qwen_clone.clear();
  if (!store.save(changed)) {
    voice_options::refresh(window, settings);
    show_save_failed(window);
    return false;
  }
  settings = std::move(changed);
  if (hooks.show_selected_clone_names) hooks.show_selected_clone_names(window, settings);
  clear_notice(window);
  return true;
}

}  // namespace velsor::pickers::voice_settings
