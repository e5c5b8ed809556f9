#pragma once
// settings.toml on disk: loading with fallback, clamps and migrations, and the atomic save.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/app/settings.hpp"
#include "velsor/platform/file_system.hpp"

namespace velsor::app {

// Turns a configured Qwen workspace text into the bare workspace id, or nothing when it does
// not recognise the text (which is then kept as it is).
using WorkspaceNormalizer = std::function<std::optional<std::string>(std::string_view)>;

// A settings file larger than this is refused unread, like any file that does not read: far
// above any real document (a full receipt list and voice library take well under 1 MiB).
inline constexpr std::uint64_t kMaxSettingsFileBytes = 16u << 20;
// How many lines that do not parse a load leaves out before it gives the file up: a hand edit
// spoils a line or two, and every attempt parses the whole file again.
inline constexpr std::size_t kMaxLinesLeftOut = 16;
// A list longer than this that does not read is set aside whole rather than element by element,
// since each element tried reads the record again.
inline constexpr std::size_t kMaxElementsTried = 512;

// What a load found: the record in use, and whether it is the defaults in place of a file that
// exists and did not load.
struct LoadedSettings {
  Settings settings;
  // The file exists and did not load: `settings` are the defaults.
  bool unreadable = false;
  // Where the file that did not load, or that loaded without some of its values, is kept (its
  // copy, or the file moved there); empty when it could be neither copied nor moved.
  std::filesystem::path kept_as;
  // The values of a file that loaded only in part (a value of the wrong kind or unknown to this
  // build, a line that does not parse), in file order: each is at its default
  // and named here by its path in the file ("speaker_volume", "venue.input", "qwen_clones[2]"), and
  // every other value is the file's. Empty when the file loaded whole or did not load
  // (`unreadable`).
  std::vector<std::string> set_aside;
  // The keys of such a file given more than once in one table, by their paths as above: the
  // later values are left out, and the first is in use unless it did not read either (the key
  // is then in `set_aside` too, at its default).
  std::vector<std::string> repeated;
  // The tables of such a file opened by more than one header ("[venue]" twice), by their paths:
  // the values under each header are read as one table, a key set under more than one of them
  // named in `repeated`.
  std::vector<std::string> joined;
};

class SettingsStore {
 public:
  // `settings_dir` is the application's settings folder; `pid` names the temporary files.
  SettingsStore(std::filesystem::path settings_dir,
                platform::FileSystem& fs = platform::real_file_system(),
                WorkspaceNormalizer normalize_workspace = {}, int pid = -1);

  // Never fails. A missing file gives Settings{} silently. A file whose record does not read
  // whole loads without the values that keep it from reading (LoadedSettings::set_aside): up to
  // kMaxLinesLeftOut lines that do not parse are left out, then each value, down into tables
  // and lists, that does not read with those kept before it, and each key given again
  // (LoadedSettings::repeated); the values under a header that opens a table again are read
  // into that table (LoadedSettings::joined). A file that exists but does
  // not read even so (not a regular file, larger than kMaxSettingsFileBytes, not UTF-8, nothing
  // of it readable) gives the defaults. Either way the file is kept as "settings.toml.bad" and
  // reported in one log line, so that the next save cannot silently destroy what was set aside
  // (the user's cloned voices and creation receipts among it); the copy kept before it becomes
  // "settings.toml.bad.1", and older ones go. First removes the temporary files that saves of
  // processes no longer running left in the folder. Threads: start-up, before any other thread uses
  // the settings; later only the virtual-device installation job, which reads while the window
  // thread may save.
  Settings load() const { return load_reporting().settings; }
  // The same load, telling whether the defaults stand in for a file that did not load and where
  // that file is kept, so that the window can say so. Same threads as load().
  LoadedSettings load_reporting() const;

  // Writes the whole record through "settings.{pid}.tmp": written, flushed, renamed over the
  // file, folder synced. The folder is made private to the user (0700) when it is created,
  // the file is 0600.
  // Threads: any, holding the settings cell's lock (the store takes none of its own), so that
  // the one temporary name of the process is never in use twice.
  platform::IoResult<void> save(const Settings& settings) const;

  const std::filesystem::path& file() const { return file_; }
  // The copy of the last file that failed to load, and the one before it.
  std::filesystem::path bad_copy() const;
  std::filesystem::path older_bad_copy() const;
  std::filesystem::path temporary() const;

 private:
  // Makes room for a new bad copy: the current one becomes the older one.
  void rotate_bad_copies() const;
  // Keeps the file's text as the bad copy (or moves the file there) and logs `why`; where it
  // went, empty when neither worked.
  std::filesystem::path keep_bad_copy(std::string_view text, std::string_view why,
                                      std::string_view outcome) const;

  std::filesystem::path dir_;
  std::filesystem::path file_;
  platform::FileSystem& fs_;
  WorkspaceNormalizer normalize_workspace_;
  int pid_;
};

// The writing process of a temporary file that a settings save makes ("settings.{pid}.tmp",
// "settings.toml.bad.{pid}.tmp"), or nothing for any other name.
std::optional<int> settings_temporary_writer(std::string_view file_name);

// The clamps and key-presence migrations applied to a freshly read record; `text` is the
// document it was read from. Fails only when the second parse of the text fails.
Result<Settings> migrate_loaded_settings(Settings settings, std::string_view text,
                                         const WorkspaceNormalizer& normalize_workspace);
// The same with the document's top-level keys already known.
Settings migrate_loaded_settings(Settings settings, const std::set<std::string>& keys,
                                 const WorkspaceNormalizer& normalize_workspace);

// A record read from what of `text` reads, and what it left out (LoadedSettings::set_aside);
// none when nothing of it reads.
struct PartialSettings {
  Settings settings;
  std::vector<std::string> set_aside;
  std::vector<std::string> repeated;  // LoadedSettings::repeated
  std::vector<std::string> joined;    // LoadedSettings::joined
};
std::optional<PartialSettings> read_settings_in_part(
    std::string_view text, const WorkspaceNormalizer& normalize_workspace);

}  // namespace velsor::app
