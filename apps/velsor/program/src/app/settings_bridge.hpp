#pragma once
// The program's settings cell (the current settings behind one lock, shared by the window's
// controllers, the timers, the workers and the engine thread) and the view of it that the
// audio set-up reads and writes.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "velsor/app/settings.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/devices/audio_setup.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::ui {
class AppWindow;
}  // namespace velsor::ui

namespace velsor::program {

using SettingsCell = Guarded<app::Settings>;
using SharedSettings = std::shared_ptr<SettingsCell>;

// The program's settings.toml in `settings_dir`: a stored Qwen workspace is read through the
// Qwen workspace normaliser (a bare id with blanks around it, or the workspace's API URL, loads
// as the id itself).
std::shared_ptr<app::SettingsStore> program_settings_store(std::filesystem::path settings_dir);

// Writes a whole settings record to settings.toml; the file's failure. Any thread, holding the
// settings cell's lock. Controllers take one so that tests can hand them a failing store.
using SettingsSaver = std::function<platform::IoResult<void>(const app::Settings&)>;
SettingsSaver settings_saver(std::shared_ptr<const app::SettingsStore> store);

// Saves `settings` with `change` applied to a copy; once written, the copy becomes `settings`,
// otherwise `settings` stays as it was. The caller holds the settings cell's lock.
template <class Change>
platform::IoResult<void> save_changed(app::Settings& settings, const SettingsSaver& save,
                                      Change&& change) {
  app::Settings copy = settings;
  change(copy);
  if (auto saved = save(copy); !saved) return saved;
  settings = std::move(copy);
  return {};
}

// Makes `copy` the settings in force and writes it to settings.toml; the file's failure. For a
// fix that must hold for the run whether or not the file takes it (languages the file names that
// the service cannot translate, the cables a Start prepared): keeping the file's record would
// refuse every Start until the file is writable again. The failure is told with
// show_settings_save; the next save of any control writes the fix with the rest. The caller
// holds the settings cell's lock.
platform::IoResult<void> keep_for_run(app::Settings& settings, app::Settings copy,
                                      const SettingsSaver& save);

// A settings save as the window tells it. A failure shows `failed` with `failure` (the file's
// failure as a person reads it) in the status line, so that a choice that will not outlive the
// run is never shown as made; a save that works takes a notice of that kind down again, since
// settings.toml now holds what the window shows, and tells the window the file was written
// (show_settings_written). UI thread.
void show_save_outcome(ui::AppWindow& window, texts::NoticeKind failed,
                       std::optional<texts::Notice> failure);
// settings.toml was written whole from the settings cell: the notices that a choice is in force
// for this run only go, whichever control's save wrote the file, since it now holds that choice
// too (the status line's "could not save settings" of a direction kept unsaved, the monitor's
// muted but unsaved). Notices of a change that was refused and dropped stay. UI thread.
void show_settings_written(ui::AppWindow& window);
// The same for a whole settings record: its failure, with credentials masked, as
// `settings_save_failed`. UI thread.
void show_settings_save(ui::AppWindow& window, const platform::IoResult<void>& saved);

// The audio set-up's keys of `settings`.
devices::audio_setup::AudioSettings audio_settings_of(const app::Settings& settings);
// Writes the audio set-up's keys into `settings`, leaving every other key as it is.
void merge_audio_settings(app::Settings& settings,
                          const devices::audio_setup::AudioSettings& audio);

// What a save that settings.toml refuses does to the settings in force: `dropped` leaves them as
// they were and fails; `kept` makes the copy current all the same (keep_for_run), answers
// success and keeps the failure for refused_save().
enum class RefusedSave { dropped, kept };

// settings.toml as the audio set-up reaches it: reads come from the cell, a save changes a copy
// of the cell's record, writes the file and, once written (or when refused saves are kept),
// makes the copy current, all under the cell's lock. Any thread; one store serves one thread.
class AudioSettingsStore final : public devices::audio_setup::SettingsStore {
 public:
  AudioSettingsStore(SharedSettings cell, std::shared_ptr<const app::SettingsStore> store,
                     RefusedSave refused = RefusedSave::dropped)
      : cell_(std::move(cell)), store_(std::move(store)), refused_(refused) {}
  devices::audio_setup::AudioSettings load() override;
  platform::IoResult<void> save(const devices::audio_setup::AudioSettings& settings) override;
  // The outcome of the last save as the file met it: a kept save that the file refused is its
  // failure here. None before any save.
  const std::optional<platform::IoResult<void>>& written() const { return written_; }

 private:
  SharedSettings cell_;
  std::shared_ptr<const app::SettingsStore> store_;
  RefusedSave refused_;
  // Set by each save: what settings.toml answered.
  std::optional<platform::IoResult<void>> written_;
};

// A cable detection applied to the settings in force and the route registry with the saves
// settings.toml refuses kept for the run (RefusedSave::kept): what the adoption left of the audio
// keys, the rule the routes break if any, and what the file answered the last save.
struct KeptDetection {
  devices::audio_setup::AudioSettings audio;
  std::expected<void, texts::Notice> applied;
  std::optional<platform::IoResult<void>> written;
};
// Any thread; takes the settings cell's lock for each read and save.
KeptDetection apply_detection_kept(SharedSettings cell,
                                   std::shared_ptr<const app::SettingsStore> store,
                                   const devices::CableDetection& detection,
                                   devices::RouteRegistry& routes);

// What the audio set-up's last save met in settings.toml (a store's written()), told as
// show_settings_save tells a whole record, the refusal also logged as "VELSOR_SETTINGS audio save
// failed: {}": the cables kept in force unsaved are said so until a save writes the file, and a
// save the file took takes that word down. No save tells nothing, since it wrote nothing that
// could mend an earlier refusal. UI thread.
void show_audio_saves(ui::AppWindow& window,
                      const std::optional<platform::IoResult<void>>& written);

}  // namespace velsor::program
