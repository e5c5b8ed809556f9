/*
 * Carries settings between the shared locked record, settings.toml and the window's notices. The
 * audio set-up sees a narrower record: its keys are copied out on load and merged back into a full
 * copy on save, so a write always holds the whole record. Whether a refused write still changes
 * the record in memory depends on the store's RefusedSave mode. The file's answer travels
 * separately from the answer given to the audio set-up, and ends in the functions that raise or
 * clear notices.
 */
#include "app/settings_bridge.hpp"

#include "velsor/app/io_notice.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/record.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/qwen_session.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

std::shared_ptr<app::SettingsStore> program_settings_store(std::filesystem::path settings_dir) {
  return std::make_shared<app::SettingsStore>(
      std::move(settings_dir), platform::real_file_system(), &providers::qwen::parse_workspace_id);
}

platform::IoResult<void> keep_for_run(app::Settings& settings, app::Settings copy,
                                      const SettingsSaver& save) {
  // The write comes first because the next line empties `copy`; its result is not tested, so the
  // assignment happens on failure too.
  auto saved = save(copy);
  settings = std::move(copy);
  return saved;
}

void show_save_outcome(ui::AppWindow& window, texts::NoticeKind failed,
                       std::optional<texts::Notice> failure) {
  if (failure) {
    window.show_status_notice(texts::Notice(failed, {std::move(*failure)}));
    return;
  }
  // Only a notice of the same kind is cleared, so an unrelated message in the status line survives
  // a successful save.
  if (window.shown_status_notice().kind() == failed) window.show_status_notice({});
  show_settings_written(window);
}

void show_settings_written(ui::AppWindow& window) {
  if (window.shown_status_notice().kind() == texts::NoticeKind::settings_save_failed) {
    window.show_status_notice({});
  }
  if (window.shown_monitor_notice().kind() == texts::NoticeKind::monitor_muted_unsaved) {
    window.show_monitor_notice({});
  }
}

void show_settings_save(ui::AppWindow& window, const platform::IoResult<void>& saved) {
  std::optional<texts::Notice> failure;
  if (!saved) failure = app::io_error_notice(saved.error());
  show_save_outcome(window, texts::NoticeKind::settings_save_failed, std::move(failure));
}

devices::audio_setup::AudioSettings audio_settings_of(const app::Settings& s) {
  devices::audio_setup::AudioSettings audio;
  audio.windows_audio = devices::WindowsAudioRoutes{s.windows_audio.speak_render_id,
                                                    s.windows_audio.speak_capture_id,
                                                    s.windows_audio.listen_render_id,
                                                    s.windows_audio.listen_capture_id};
  audio.windows_audio_auto = s.windows_audio_auto;
  audio.listen_source = s.listen_source;
  audio.mic_source = s.mic_source;
  audio.listen_output = s.listen_output;
  audio.provider = s.provider;
  audio.access_mode = s.access_mode;
  // The node crosses as its enum name in text, and merge_audio_settings turns that text back into
  // the enum.
  audio.translation_node = std::string(enum_name(s.translation_node));
  audio.windows_cables_verified = s.windows_cables_verified;
  audio.windows_hifi_default_applied = s.windows_hifi_default_applied;
  audio.windows_meeting_speaker_default_applied = s.windows_meeting_speaker_default_applied;
  audio.hifi_recommendation_dismissed = s.hifi_recommendation_dismissed;
  return audio;
}

// Mirrors audio_settings_of field for field. A key copied out but not merged back would lose the
// audio set-up's change on save; one merged but not copied out would overwrite the stored value
// with a default.
void merge_audio_settings(app::Settings& s, const devices::audio_setup::AudioSettings& audio) {
  s.windows_audio = app::WindowsAudioRoutes{audio.windows_audio.speak_render_id,
                                            audio.windows_audio.speak_capture_id,
                                            audio.windows_audio.listen_render_id,
                                            audio.windows_audio.listen_capture_id};
  s.windows_audio_auto = audio.windows_audio_auto;
  s.listen_source = audio.listen_source;
  s.mic_source = audio.mic_source;
  s.listen_output = audio.listen_output;
  s.provider = audio.provider;
  s.access_mode = audio.access_mode;
  // A text that matches no enum name becomes Auto instead of failing the merge.
  s.translation_node = enum_from_name<app::NodePreference>(audio.translation_node)
                           .value_or(app::NodePreference::Auto);
  s.windows_cables_verified = audio.windows_cables_verified;
  s.windows_hifi_default_applied = audio.windows_hifi_default_applied;
  s.windows_meeting_speaker_default_applied = audio.windows_meeting_speaker_default_applied;
  s.hifi_recommendation_dismissed = audio.hifi_recommendation_dismissed;
}

SettingsSaver settings_saver(std::shared_ptr<const app::SettingsStore> store) {
  // The lambda shares ownership of the store, so the saver stays usable after the caller drops its
  // own pointer.
  return
      [store = std::move(store)](const app::Settings& settings) { return store->save(settings); };
}

devices::audio_setup::AudioSettings AudioSettingsStore::load() {
  auto guard = cell_->lock();
  return audio_settings_of(*guard);
}

platform::IoResult<void> AudioSettingsStore::save(
    const devices::audio_setup::AudioSettings& settings) {
  // One lock spans the copy, the write and the assignment, so no other holder's change can fall
  // between them and be lost. It does not reach back to an earlier load(): audio keys changed
  // since then are overwritten by `settings`, while the other keys come fresh from the cell.
  auto guard = cell_->lock();
  app::Settings copy = *guard;
  merge_audio_settings(copy, settings);
  if (refused_ == RefusedSave::kept) {
    written_ = keep_for_run(*guard, std::move(copy), [this](const app::Settings& record) {
      return store_->save(record);
    });
    // Success is returned even when the file refused; the refusal stays in written_.
    return {};
  }
  written_ = store_->save(copy);
  // The first star opens the optional, and the negation then tests the save's result. Returning
  // here leaves the cell untouched.
  if (!*written_) return *written_;
  *guard = std::move(copy);
  return {};
}

KeptDetection apply_detection_kept(SharedSettings cell,
                                   std::shared_ptr<const app::SettingsStore> store,
                                   const devices::CableDetection& detection,
                                   devices::RouteRegistry& routes) {
  AudioSettingsStore audio_store(std::move(cell), std::move(store), RefusedSave::kept);
  KeptDetection kept{audio_store.load(), {}, std::nullopt};
  kept.applied = devices::audio_setup::apply_detection(kept.audio, detection, audio_store, routes);
  // Read after apply_detection, since its saves set this value: it stays empty if none was made,
  // and holds the last answer if there were several.
  kept.written = audio_store.written();
  return kept;
}

void show_audio_saves(ui::AppWindow& window,
                      const std::optional<platform::IoResult<void>>& written) {
  if (!written) return;
  // The optional is known to be filled here, so this separates a refused write from an accepted
  // one. Both go on to the window, but only a refusal is logged, with its message redacted first.
  if (!*written) {
    log::err("VELSOR_SETTINGS audio save failed: {}",
             provider_wire::redact_credentials(written->error().message));
  }
  show_settings_save(window, *written);
}

}  // namespace velsor::program
