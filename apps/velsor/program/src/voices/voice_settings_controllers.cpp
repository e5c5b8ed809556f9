/*
 * Turns a choice on the voice settings page into a changed settings record, a redrawn picker and a
 * notice. install_voice_settings registers window callbacks that pass a choice to one of three
 * handlers. The saved-voice and Doubao handlers hold the settings lock from their checks to the
 * redraw and write through the given SettingsSaver. The Qwen handler writes through the settings
 * store instead and, once a change is made, stops both meeting directions after releasing the
 * lock.
 */
#include "voices/voice_settings_controllers.hpp"

#include <array>

#include "meeting/meeting_stop.hpp"
#include "velsor/app/voice_data.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "velsor/pickers/voice_settings.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/voices/library.hpp"
#include "voices/voice_manager_controllers.hpp"

namespace velsor::program {

namespace {

// The built-in Doubao voices by picker row; row 0 is the service's default voice.
constexpr std::array<std::string_view, 3> kDoubaoRows = {
    "", run_voice::kDoubaoVoiceVv, run_voice::kDoubaoVoiceJingqiang};

// The notice kind of a saved voice's refusal.
ui::VoiceNotice::Value notice_of(voices::CloneRefusal refusal) {
  switch (refusal) {
    case voices::CloneRefusal::Translating:
      return ui::VoiceNotice::LockedWhileTranslating;
    case voices::CloneRefusal::SaveFailed:
      return ui::VoiceNotice::SaveFailed;
    // These three share the general VoiceUnavailable kind; the notice text is still made from the
    // exact refusal by choose_saved_voice.
    case voices::CloneRefusal::Unavailable:
    case voices::CloneRefusal::ScopeMismatch:
    case voices::CloneRefusal::NeedsConfirmation:
      break;
  }
  return ui::VoiceNotice::VoiceUnavailable;
}

}  // namespace

void choose_saved_voice(const VoicesContext& c, const SettingsSaver& save, ui::AppWindow& window,
                        bool skip, const std::string& voice_id) {
  if (skip) return;
  auto settings = c.settings->lock();
  // Copies the credentials and lets go of their lock at the end of this statement. A null cell
  // gives empty credentials.
  const auto keys = c.effective_keys ? *c.effective_keys->lock() : providers::ProviderCredentials{};
  auto data = app::voice_data(*settings);
  // The page's own list offers saved Qwen voices; a Doubao clone is chosen in the voice library.
  auto chosen = voices::select_saved_clone(data,
                                           keys,
                                           voices::CloneChoice{voice_id, false, false},
                                           window.get_translating(),
                                           app::voice_data_saver(*settings, save));
  if (chosen) {
    pickers::voice_settings::clear_notice(window);
    show_selected_clone_names(window, *settings);
  } else {
    pickers::voice_settings::show_notice(
        window, notice_of(chosen.error()), voices::refusal_notice(chosen.error()));
  }
  // Runs after a refusal too, so the picker is drawn from the settings and not from the row just
  // pressed.
  pickers::voice_options::refresh(window, *settings);
}

void doubao_voice_selected(const VoicesContext& c, const SettingsSaver& save, ui::AppWindow& window,
                           int index) {
  // The negative check comes before the cast, which would turn -1 into a huge row. With three
  // rows, 0 to 2 pass and 3 returns without a notice.
  if (index < 0 || static_cast<std::size_t>(index) >= kDoubaoRows.size()) return;
  const std::string voice(kDoubaoRows[static_cast<std::size_t>(index)]);
  auto settings = c.settings->lock();
  if (window.get_translating()) {
    pickers::voice_options::refresh(window, *settings);
    pickers::voice_settings::show_locked_while_translating(window);
    return;
  }
  // Both conditions are needed: pressing the stored built-in voice while a clone is selected must
  // still go on to the save, which clears the clone.
  if (settings->doubao_voice == voice && settings->selected_doubao_clone.empty()) {
    pickers::voice_options::refresh(window, *settings);
    pickers::voice_settings::clear_notice(window);
    return;
  }
  auto saved = save_changed(*settings, save, [&](app::Settings& s) {
    s.doubao_voice = voice;
    s.selected_doubao_clone.clear();
  });
  if (!saved) {
    pickers::voice_options::refresh(window, *settings);
    pickers::voice_settings::show_save_failed(window);
    return;
  }
  show_selected_clone_names(window, *settings);
  pickers::voice_settings::clear_notice(window);
  // The whole record was written: an earlier refusal's word on the status line no longer holds.
  show_settings_written(window);
}

void qwen_voice_selected(const VoicesContext& c, ui::AppWindow& window, int index) {
  if (index < 0 || !c.settings_store) return;
  bool changed = false;
  {
    // The lock ends with this block, so the meeting is stopped and the window updated without
    // holding the settings; only `changed` leaves it.
    auto settings = c.settings->lock();
    pickers::voice_settings::VoiceHooks hooks;
    hooks.show_selected_clone_names = [](ui::AppWindow& w, const app::Settings& s) {
      show_selected_clone_names(w, s);
    };
    changed = pickers::voice_settings::choose_system_voice(
        window, *settings, static_cast<std::uint32_t>(index), *c.settings_store, hooks);
  }
  if (!changed) return;
  // A running meeting keeps the voice it started with: both directions stop.
  stop_meeting_directions(c.meeting);
  window.set_translating(false);
  window.show_status_notice({});
  window.show_session_status_text(Notice(NoticeKind::voice_changed_restart));
}

void install_voice_settings(const VoicesContext& c, ui::AppWindow& window, SettingsSaver save) {
  // Each callback upgrades the weak reference when it runs, so a choice that arrives after the
  // window is gone does nothing. Capturing `c` by value copies its references, not the settings
  // behind them.
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_select_voice([c, save, weak](const QString& id, bool skip) {
    if (auto* w = weak.upgrade()) choose_saved_voice(c, save, *w, skip, id.toStdString());
  });
  // The same choice by the voice's id alone.
  window.on_voice_selected([c, save, weak](const QString& id) {
    if (auto* w = weak.upgrade()) choose_saved_voice(c, save, *w, false, id.toStdString());
  });
  window.on_voice_settings_idle([weak] { (void)weak.upgrade(); });
  window.on_voice_option_selected([c, save, weak](int row) {
    if (auto* w = weak.upgrade()) doubao_voice_selected(c, save, *w, row);
  });
  window.on_voice_mode_selected([c, weak](int row) {
    if (auto* w = weak.upgrade()) qwen_voice_selected(c, *w, row);
  });
}

void install_voice_settings(const VoicesContext& c, ui::AppWindow& window) {
  install_voice_settings(c, window, settings_saver(c.settings_store));
}

}  // namespace velsor::program
