#include "velsor/app/settings_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velsor/app/settings_toml.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/toml.hpp"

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

Settings migrate_loaded_settings(Settings s, const std::set<std::string>& keys,
                                 const WorkspaceNormalizer& normalize_workspace) {
  if (s.speak_monitor_volume > kMaxVolumePercent) s.speak_monitor_volume = kMaxVolumePercent;
  mark_pending_receipts_unknown(s.voice_creations);
  limit_creation_receipts(s.voice_creations);
  auto has = [&](const char* key) { return keys.contains(key); };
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

Result<Settings> migrate_loaded_settings(Settings s, std::string_view text,
                                         const WorkspaceNormalizer& normalize_workspace) {
  auto keys = settings_toml_keys(text);
  if (!keys) return std::unexpected(keys.error());
  return migrate_loaded_settings(std::move(s), *keys, normalize_workspace);
}

namespace {

// The longest name a left-out line is given in what a load set aside.
constexpr std::size_t kLineNameChars = 40;

// The dotted key `text` ("venue . input", "\"speaker_volume\"") as a path of bare parts
// ("venue.input"); none when a part is empty or holds what a bare or simply quoted key cannot.
std::optional<std::string> key_path(std::string_view text) {
  std::string path;
  for (;;) {
    const std::size_t dot = text.find('.');
    std::string_view part = text::trim(text.substr(0, dot));
    if (part.size() >= 2 && (part.front() == '"' || part.front() == '\'') &&
        part.back() == part.front()) {
      part = part.substr(1, part.size() - 2);
    }
    const bool bare = !part.empty() && std::ranges::all_of(part, [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    if (!bare) return std::nullopt;
    if (!path.empty()) path += '.';
    path += part;
    if (dot == std::string_view::npos) return path;
    text.remove_prefix(dot + 1);
  }
}

// A table header line ("[venue]", "[[qwen_clones]]", a comment after it allowed): the table's
// path, and whether it opens a new element of a list of tables.
struct Header {
  std::string path;
  bool list = false;
};
std::optional<Header> header_of_line(std::string_view line) {
  line = text::trim(line);
  const bool list = line.starts_with("[[");
  const std::string_view open = list ? "[[" : "[";
  const std::string_view close = list ? "]]" : "]";
  if (!line.starts_with(open)) return std::nullopt;
  const std::size_t end = line.find(close, open.size());
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view after = text::trim(line.substr(end + close.size()));
  if (!after.empty() && !after.starts_with('#')) return std::nullopt;
  auto path = key_path(line.substr(open.size(), end - open.size()));
  if (!path) return std::nullopt;
  return Header{std::move(*path), list};
}

// The lines of `document` before `end`, each without its line break.
template <typename Visit>
void each_line_before(std::string_view document, std::size_t end, Visit visit) {
  for (std::size_t begin = 0; begin < end;) {
    const std::size_t stop = std::min(document.find('\n', begin), end);
    visit(document.substr(begin, stop - begin));
    begin = stop + 1;
  }
}

// The path of the table that the line at `at` sits in ("" for the root, "venue",
// "qwen_clones[1]"): the last header before it.
std::string table_of_line(std::string_view document, std::size_t at) {
  std::string table;
  std::vector<std::pair<std::string, std::size_t>> list_lengths;
  each_line_before(document, at, [&](std::string_view line) {
    auto header = header_of_line(line);
    if (!header) return;
    table = header->path;
    if (!header->list) return;
    auto it =
        std::ranges::find(list_lengths, header->path, &std::pair<std::string, std::size_t>::first);
    if (it == list_lengths.end()) it = list_lengths.insert(it, {header->path, 0});
    table += fmt::format("[{}]", it->second++);
  });
  return table;
}

// The name of a line that does not parse: the path of the key it sets, within its table
// ("venue.input"), else the line itself, shortened.
std::string name_of_line(std::string_view document, std::size_t at, std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals != std::string_view::npos) {
    if (auto key = key_path(line.substr(0, equals))) {
      const std::string table = table_of_line(document, at);
      return table.empty() ? *key : fmt::format("{}.{}", table, *key);
    }
  }
  std::string_view name = text::trim(line.substr(0, equals));
  if (name.empty()) name = text::trim(line);
  return text::utf8_lossy(name.substr(0, kLineNameChars));
}

// What a parse left out of a document to read the rest.
struct LeftOut {
  // The lines that did not parse, by name_of_line.
  std::vector<std::string> lines;
  // Each header that opens a table the document opened before ("[venue]" twice), with the
  // lines under it up to the next header: read on their own and then joined to that table.
  struct Section {
    std::string table;  // the header's path
    std::string text;
  };
  std::vector<Section> sections;
};

// The document with up to kMaxLinesLeftOut lines that do not parse, or sections under a header
// that opens a table again, left out (each kept in `left_out`), parsed; none when it does not
// parse even so. `whole_section` is the text of a section left out before, where a fault on
// its header means nothing of it reads.
std::optional<toml::Node> parse_leaving_out_lines(std::string_view text, LeftOut& left_out,
                                                  bool whole_section = false) {
  std::string document(text);
  for (std::size_t tries = 0;; ++tries) {
    auto root = toml::parse_locating(document);
    if (root) return std::move(*root);
    const std::uint32_t line = root.error().line;
    if (tries == kMaxLinesLeftOut || line == 0 || (whole_section && line == 1)) {
      return std::nullopt;
    }
    std::size_t begin = 0;
    for (std::uint32_t n = 1; n < line && begin != std::string::npos; ++n) {
      begin = document.find('\n', begin);
      if (begin != std::string::npos) ++begin;
    }
    if (begin == std::string::npos) return std::nullopt;
    std::size_t end = std::min(document.find('\n', begin), document.size());
    const std::string_view content(document.data() + begin, end - begin);
    // A fault the parser finds on an empty line lies before it: nothing here can be left out.
    if (text::trim(content).empty()) return std::nullopt;
    if (auto header = header_of_line(content); header && !header->list && !whole_section) {
      // The parser stops at the header itself: the lines under it would otherwise be read into
      // whichever table came before.
      while (end < document.size()) {
        const std::size_t next = std::min(document.find('\n', end + 1), document.size());
        if (header_of_line(std::string_view(document).substr(end + 1, next - end - 1))) break;
        end = next;
      }
      left_out.sections.push_back({std::move(header->path), document.substr(begin, end - begin)});
    } else {
      left_out.lines.push_back(name_of_line(document, begin, content));
    }
    // The line breaks stay, so that the lines after them keep their numbers.
    const std::string breaks(static_cast<std::size_t>(std::count(
                                 document.begin() + begin, document.begin() + end, '\n')),
                             '\n');
    document.replace(begin, end - begin, breaks);
  }
}

// The value at `path` in `root` ("venue.input", "qwen_clones[1].name"), or null.
const toml::Node* find_path(const toml::Node& root, std::string_view path) {
  const toml::Node* node = &root;
  while (node != nullptr) {
    const std::size_t dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    std::optional<std::size_t> index;
    if (const std::size_t open = part.find('['); open != std::string_view::npos) {
      std::size_t n = 0;
      const std::string_view digits = part.substr(open + 1, part.size() - open - 2);
      if (!part.ends_with(']') ||
          std::from_chars(digits.data(), digits.data() + digits.size(), n).ptr !=
              digits.data() + digits.size()) {
        return nullptr;
      }
      index = n;
      part = part.substr(0, open);
    }
    node = node->kind == toml::Node::Kind::table ? node->find(part) : nullptr;
    if (node != nullptr && index) {
      node = node->kind == toml::Node::Kind::array && *index < node->items.size()
                 ? &node->items[*index]
                 : nullptr;
    }
    if (dot == std::string_view::npos) return node;
    path.remove_prefix(dot + 1);
  }
  return nullptr;
}

// Adds to the table `into` each entry of the table `from` that it lacks, a table that both hold
// joined in turn; any other key that both set keeps `into`'s value and is named in `repeated` by
// its path.
void join_table(toml::Node& into, const toml::Node& from, const std::string& path,
                std::vector<std::string>& repeated) {
  for (const toml::Entry& entry : from.entries) {
    const std::string inner = path.empty() ? entry.key : fmt::format("{}.{}", path, entry.key);
    auto mine = std::ranges::find(into.entries, entry.key, &toml::Entry::key);
    if (mine == into.entries.end()) {
      into.entries.push_back(entry);
    } else if (mine->value.kind == toml::Node::Kind::table &&
               entry.value.kind == toml::Node::Kind::table) {
      join_table(mine->value, entry.value, inner, repeated);
    } else {
      repeated.push_back(inner);
    }
  }
}

// `names` without the later of any name given twice.
void drop_repeated_names(std::vector<std::string>& names) {
  std::set<std::string> seen;
  std::erase_if(names, [&](const std::string& name) { return !seen.insert(name).second; });
}

bool reads(const toml::Node& root) {
  return toml::read_node<Settings>(root).has_value();
}

void keep_members(const toml::Node& whole, toml::Node& into, const toml::Node& from,
                  const std::string& path, std::vector<std::string>& set_aside);

// Adds `value` to `slot` (a new table entry or list element, already in `whole`) in full when
// `whole` reads so, else member by member: a table's values and a list's elements are each tried
// with those kept before them, and each that does not read is named in `set_aside` by its path
// ("venue.input", "qwen_clones[2]"). `slot` is taken back, and `path` named, when not even an
// empty table or list reads there.
bool keep_value(const toml::Node& whole, toml::Node& slot, const toml::Node& value,
                const std::string& path, std::vector<std::string>& set_aside) {
  slot = value;
  if (reads(whole)) return true;
  const bool table = value.kind == toml::Node::Kind::table;
  const bool list = value.kind == toml::Node::Kind::array && !value.items.empty() &&
                    value.items.size() <= kMaxElementsTried;
  if (table || list) {
    slot = toml::Node{};
    slot.kind = value.kind;
    slot.inline_table = value.inline_table;
    if (reads(whole)) {
      keep_members(whole, slot, value, path, set_aside);
      return true;
    }
  }
  set_aside.push_back(path);
  return false;
}

// Keeps in `into` (empty, inside `whole`) what of `from` reads; see keep_value.
void keep_members(const toml::Node& whole, toml::Node& into, const toml::Node& from,
                  const std::string& path, std::vector<std::string>& set_aside) {
  if (from.kind == toml::Node::Kind::array) {
    for (std::size_t i = 0; i < from.items.size(); ++i) {
      into.items.emplace_back();
      if (!keep_value(
              whole, into.items.back(), from.items[i], fmt::format("{}[{}]", path, i), set_aside)) {
        into.items.pop_back();
      }
    }
    return;
  }
  for (const toml::Entry& entry : from.entries) {
    into.entries.push_back({entry.key, {}});
    const std::string inner = path.empty() ? entry.key : fmt::format("{}.{}", path, entry.key);
    if (!keep_value(whole, into.entries.back().value, entry.value, inner, set_aside)) {
      into.entries.pop_back();
    }
  }
}

}  // namespace

std::optional<PartialSettings> read_settings_in_part(
    std::string_view text, const WorkspaceNormalizer& normalize_workspace) {
  LeftOut left_out;
  auto root = parse_leaving_out_lines(text, left_out);
  if (!root) return std::nullopt;
  std::vector<std::string> set_aside;
  std::vector<std::string> repeated;
  std::vector<std::string> joined;
  for (const LeftOut::Section& section : left_out.sections) {
    // Its lines that do not parse join the document's own.
    auto values = parse_leaving_out_lines(section.text, left_out, true);
    if (!values) {
      repeated.push_back(section.table);
      continue;
    }
    join_table(*root, *values, "", repeated);
    joined.push_back(section.table);
  }
  // A line left out whose key the rest of the file sets is a key given again: the parser stops at
  // the later one, and the first is in use.
  for (std::string& name : left_out.lines) {
    (find_path(*root, name) != nullptr ? repeated : set_aside).push_back(std::move(name));
  }
  drop_repeated_names(repeated);
  drop_repeated_names(joined);
  // The values of `root`, in file order, that read with those kept before them.
  toml::Node kept;
  keep_members(kept, kept, *root, "", set_aside);
  if (kept.entries.empty()) return std::nullopt;
  auto settings = toml::read_node<Settings>(kept);
  // Each value was kept only once the record read with it.
  if (!settings) return std::nullopt;
  std::set<std::string> keys;
  for (const auto& entry : kept.entries) keys.insert(entry.key);
  return PartialSettings{migrate_loaded_settings(std::move(*settings), keys, normalize_workspace),
                         std::move(set_aside),
                         std::move(repeated),
                         std::move(joined)};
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
      return {Settings{}, true, bad_copy(), {}, {}, {}};
    }
    log::err("VELSOR_SETTINGS settings file unreadable ({}); move to {} failed: {}; using defaults",
             text.error().message,
             bad_copy().string(),
             moved.error().message);
    return {Settings{}, true, {}, {}, {}, {}};
  }
  auto read = read_settings_toml(*text);
  Result<Settings> migrated =
      read ? migrate_loaded_settings(std::move(*read), *text, normalize_workspace_)
           : Result<Settings>(std::unexpected(read.error()));
  if (migrated) return {std::move(*migrated), false, {}, {}, {}, {}};

  if (auto partial = read_settings_in_part(*text, normalize_workspace_)) {
    std::string why = fmt::format("settings file read in part ({})", migrated.error());
    if (!partial->set_aside.empty()) {
      why += fmt::format("; set aside {}", fmt::join(partial->set_aside, ", "));
    }
    if (!partial->repeated.empty()) {
      why += fmt::format("; left out the repeats of {}", fmt::join(partial->repeated, ", "));
    }
    if (!partial->joined.empty()) {
      why += fmt::format("; read as one table each of {}", fmt::join(partial->joined, ", "));
    }
    auto kept = keep_bad_copy(*text, why, "using the rest");
    return {std::move(partial->settings),
            false,
            std::move(kept),
            std::move(partial->set_aside),
            std::move(partial->repeated),
            std::move(partial->joined)};
  }
  auto kept = keep_bad_copy(
      *text, fmt::format("settings file unreadable ({})", migrated.error()), "using defaults");
  return {Settings{}, true, std::move(kept), {}, {}, {}};
}

std::filesystem::path SettingsStore::keep_bad_copy(std::string_view text, std::string_view why,
                                                   std::string_view outcome) const {
  const auto bad = bad_copy();
  // The same file loaded again (the installation job reloads it; a start that ended before
  // any save): its copy is already kept, and copying again would push out the older one.
  auto kept = fs_.read_file(bad, kMaxSettingsFileBytes);
  if (kept && *kept == text) {
    log::err("VELSOR_SETTINGS {}; a copy is kept as {}; {}", why, bad.string(), outcome);
    return bad;
  }
  rotate_bad_copies();
  auto copied = platform::write_atomically(
      fs_, bad, dir_ / fmt::format("settings.toml.bad.{}.tmp", pid_), text);
  if (copied) {
    log::err("VELSOR_SETTINGS {}; kept a copy as {}; {}", why, bad.string(), outcome);
    return bad;
  }
  if (fs_.rename(file_, bad)) {
    // No room for a copy (a full disk, say): moving the file aside needs none.
    log::err("VELSOR_SETTINGS {}; copy to {} failed: {}; moved it there instead; {}",
             why,
             bad.string(),
             copied.error().message,
             outcome);
    return bad;
  }
  log::err("VELSOR_SETTINGS {}; copy to {} failed: {}; {}",
           why,
           bad.string(),
           copied.error().message,
           outcome);
  return {};
}

platform::IoResult<void> SettingsStore::save(const Settings& settings) const {
  if (!file_.has_parent_path()) return platform::io_fail(IoErrorKind::other, "settings parent");
  if (auto r = fs_.create_directories(dir_, platform::kPrivateFolderMode); !r) return r;
  auto text = write_settings_toml(settings);
  if (!text) return platform::io_fail(IoErrorKind::other, text.error());
  return platform::write_atomically(fs_, file_, temporary(), *text);
}

}  // namespace velsor::app
