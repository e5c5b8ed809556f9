#pragma once
// settings.toml on disk: loading with fallback, clamps and migrations, and the atomic save.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/app/settings.hpp"
#include "velsor/platform/file_system.hpp"

namespace velsor::app {

// Turns a configured Qwen workspace text into the bare workspace id, or nothing when it does
// not recognise the text (which is then kept as it is).
using WorkspaceNormalizer = std::function<std::optional<std::string>(std::string_view)>;

class SettingsStore {
 public:
  // `settings_dir` is the application's settings folder; `pid` names the temporary file.
  SettingsStore(std::filesystem::path settings_dir,
                platform::FileSystem& fs = platform::real_file_system(),
                WorkspaceNormalizer normalize_workspace = {}, int pid = -1);

  // Never fails. A missing file gives Settings{} silently. A file that exists but does not
  // read is kept as "settings.toml.bad" (replacing an older copy) and reported in one log
  // line before the defaults are used, so that the next save cannot silently destroy the
  // user's cloned voices and creation receipts.
  Settings load() const;

  // Writes the whole record through "settings.{pid}.tmp": written, flushed, renamed over the
  // file, folder synced. Takes no lock of its own: callers hold the settings cell's lock.
  platform::IoResult<void> save(const Settings& settings) const;

  const std::filesystem::path& file() const { return file_; }
  std::filesystem::path bad_copy() const;
  std::filesystem::path temporary() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path file_;
  platform::FileSystem& fs_;
  WorkspaceNormalizer normalize_workspace_;
  int pid_;
};

// The clamps and key-presence migrations applied to a freshly read record; `text` is the
// document it was read from. Fails only when the second parse of the text fails.
Result<Settings> migrate_loaded_settings(Settings settings, std::string_view text,
                                         const WorkspaceNormalizer& normalize_workspace);

}  // namespace velsor::app
