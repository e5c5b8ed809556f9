#include "velsor/app/settings_store.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "velsor/app/settings_toml.hpp"
#include "velsor/core/log.hpp"

namespace velsor::app {

using platform::IoErrorKind;

namespace {
// Volumes are percentages; a stored volume above this is clamped when loaded.
constexpr unsigned kMaxVolumePercent = 100;
}  // namespace

SettingsStore::SettingsStore(std::filesystem::path settings_dir, platform::FileSystem& fs,
                             WorkspaceNormalizer normalize_workspace, int pid)
    : dir_(std::move(settings_dir)),
      file_(dir_ / "settings.toml"),
      fs_(fs),
      normalize_workspace_(std::move(normalize_workspace)),
      pid_(pid < 0 ? static_cast<int>(::getpid()) : pid) {}

std::filesystem::path SettingsStore::bad_copy() const {
  return dir_ / "settings.toml.bad";
}

std::filesystem::path SettingsStore::older_bad_copy() const {
  return dir_ / "settings.toml.bad.1";
}

std::filesystem::path SettingsStore::temporary() const {
  return dir_ / fmt::format("settings.{}.tmp", pid_);
}

std::optional<int> settings_temporary_writer(std::string_view name) {
  if (!name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(std::string_view(".tmp").size());
  for (std::string_view prefix : {"settings.toml.bad.", "settings."}) {
    if (name.starts_with(prefix)) return platform::parse_process_id(name.substr(prefix.size()));
  }
  return std::nullopt;
}

Result<Settings> migrate_loaded_settings(Settings s, std::string_view text,
                                         const WorkspaceNormalizer& normalize_workspace) {
  if (s.speak_monitor_volume > kMaxVolumePercent) s.speak_monitor_volume = kMaxVolumePercent;
  mark_pending_receipts_unknown(s.voice_creations);
  limit_creation_receipts(s.voice_creations);
  auto keys = settings_toml_keys(text);
  if (!keys) return std::unexpected(keys.error());
  auto has = [&](const char* key) { return keys->contains(key); };
  if (s.speaker_volume > kMaxVolumePercent) s.speaker_volume = kMaxVolumePercent;
  if (!has("listen_source_user_selected")) s.listen_source_user_selected = has("listen_source");
  if (!has("onboarding_complete")) s.onboarding_complete = true;
  if (!has("configuration_coach_complete")) s.configuration_coach_complete = s.onboarding_complete;
  if (!has("qwen_realtime_clone") && (has("qwen_voice") || !s.selected_qwen_clone.empty())) {
    s.qwen_realtime_clone = false;
  }
  if (normalize_workspace) {
    if (auto id = normalize_workspace(s.qwen_workspace_id)) s.qwen_workspace_id = std::move(*id);
  }
  return s;
}

void SettingsStore::rotate_bad_copies() const {
  auto st = fs_.status(bad_copy());
  if (!st || st->type == platform::FileType::missing) return;
  // Replaces the older copy: never more than two are kept. When this fails the new copy
  // replaces the current one, as the newest failure is the one the user most likely wants.
  (void)fs_.rename(bad_copy(), older_bad_copy());
}

LoadedSettings SettingsStore::load_reporting() const {
  platform::remove_stale_temporaries(fs_, dir_, settings_temporary_writer);
  auto text = fs_.read_file(file_, kMaxSettingsFileBytes);
  if (!text) {
    if (text.error().kind == IoErrorKind::not_found) return {};
    // The defaults are about to be saved over a file we could not even read: move it aside
    // first, so that what the user had (voices, receipts) survives the next save.
    rotate_bad_copies();
    auto moved = fs_.rename(file_, bad_copy());
    if (moved) {
      log::err("VELSOR_SETTINGS settings file unreadable ({}); moved it to {}; using defaults",
               text.error().message,
               bad_copy().string());
      return {Settings{}, true, bad_copy()};
    }
    log::err("VELSOR_SETTINGS settings file unreadable ({}); move to {} failed: {}; using defaults",
             text.error().message,
             bad_copy().string(),
             moved.error().message);
    return {Settings{}, true, {}};
  }
  auto read = read_settings_toml(*text);
  Result<Settings> migrated =
      read ? migrate_loaded_settings(std::move(*read), *text, normalize_workspace_)
           : Result<Settings>(std::unexpected(read.error()));
  if (migrated) return {std::move(*migrated), false, {}};

  const auto bad = bad_copy();
  // The same file loaded again (the installation job reloads it; a start that ended before
  // any save): its copy is already kept, and copying again would push out the older one.
  auto kept = fs_.read_file(bad, kMaxSettingsFileBytes);
  if (kept && *kept == *text) {
    log::err("VELSOR_SETTINGS settings file unreadable ({}); a copy is kept as {}; using defaults",
             migrated.error(),
             bad.string());
    return {Settings{}, true, bad};
  }
  rotate_bad_copies();
  auto copied = platform::write_atomically(
      fs_, bad, dir_ / fmt::format("settings.toml.bad.{}.tmp", pid_), *text);
  if (copied) {
    log::err("VELSOR_SETTINGS settings file unreadable ({}); kept a copy as {}; using defaults",
             migrated.error(),
             bad.string());
    return {Settings{}, true, bad};
  }
  if (fs_.rename(file_, bad)) {
    // No room for a copy (a full disk, say): moving the file aside needs none.
    log::err(
        "VELSOR_SETTINGS settings file unreadable ({}); copy to {} failed: {}; moved it there "
        "instead; "
        "using defaults",
        migrated.error(),
        bad.string(),
        copied.error().message);
    return {Settings{}, true, bad};
  }
  log::err("VELSOR_SETTINGS settings file unreadable ({}); copy to {} failed: {}; using defaults",
           migrated.error(),
           bad.string(),
           copied.error().message);
  return {Settings{}, true, {}};
}

platform::IoResult<void> SettingsStore::save(const Settings& settings) const {
  if (!file_.has_parent_path()) return platform::io_fail(IoErrorKind::other, "settings parent");
  if (auto r = fs_.create_directories(dir_, platform::kPrivateFolderMode); !r) return r;
  auto text = write_settings_toml(settings);
  if (!text) return platform::io_fail(IoErrorKind::other, text.error());
  return platform::write_atomically(fs_, file_, temporary(), *text);
}

}  // namespace velsor::app
