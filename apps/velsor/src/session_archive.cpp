#include "velsor/app/session_archive.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "velsor/core/json_write.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"

namespace velsor::app {
namespace {

// The first line of a caption journal: the size and digest of the session file it continues.
struct CaptionJournalHead {
  std::uint64_t base_bytes = 0;
  std::string base_digest;
};

// One save's changes: the captions from index `from` on, which replace those the session held
// from there.
struct CaptionJournalRecord {
  std::uint64_t from = 0;
  std::vector<Caption> captions;
};

}  // namespace
}  // namespace velsor::app

template <>
struct velsor::RecordInfo<velsor::app::CaptionJournalHead> {
  using T = velsor::app::CaptionJournalHead;
  [[maybe_unused]] static constexpr std::string_view name = "CaptionJournalHead";
  static constexpr auto fields = std::tuple{
      velsor::required("base_bytes", &T::base_bytes),
      velsor::required("base_digest", &T::base_digest),
  };
};

template <>
struct velsor::RecordInfo<velsor::app::CaptionJournalRecord> {
  using T = velsor::app::CaptionJournalRecord;
  static constexpr std::string_view name = "CaptionJournalRecord";
  static constexpr auto fields = std::tuple{
      velsor::required("from", &T::from),
      velsor::required("captions", &T::captions),
  };
};

namespace velsor::app {

using platform::FileType;
using platform::IoErrorKind;

namespace {

// The subtitle timing of a caption that has no successor, and the bounds of every caption's
// display time.
constexpr std::uint64_t kLastCaptionMs = 5000;
constexpr std::uint64_t kMinCaptionMs = 1000;
constexpr std::uint64_t kMaxCaptionMs = 6000;

// How far above the newest listed session a session begun after the clock was set back is
// placed: the least step a file's time keeps whole.
constexpr std::chrono::milliseconds kListStep{1};

Result<std::string> random_uuid_hex() {
  auto uuid = text::Uuid::new_v4();
  if (!uuid) return std::unexpected(uuid.error());
  return uuid->simple();
}

// A caption text as one SubRip cue: valid UTF-8, trimmed, and with its blank lines left out
// (a blank line would end the block early); every line ends in a line feed alone.
std::string srt_caption_text(std::string_view raw) {
  const std::string valid = text::utf8_lossy(raw);
  std::string_view rest = text::trim(valid);
  std::string out;
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      // "\r\n" is one line break, as is "\r" or "\n" alone.
      const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
      rest.remove_prefix(end + (crlf ? 2 : 1));
    }
    if (text::trim(line).empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// An export is "Velsor-{id}.srt" in a folder of the user's.
constexpr std::string_view kExportPrefix = "Velsor-";
constexpr std::string_view kExportExtension = ".srt";
// How many names an export tries ("Velsor-{id}.srt", then "Velsor-{id} (2).srt" …) before it
// says that the folder holds them all.
constexpr int kExportNames = 100;

// The writer's process id in "{prefix}{id}{kind}.{pid}.tmp", a temporary file this program
// names, for one of `kinds`; nothing for any other name.
std::optional<int> temporary_writer(std::string_view name, std::string_view prefix,
                                    std::initializer_list<std::string_view> kinds) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  name.remove_suffix(kSuffix.size());
  for (const std::string_view kind : kinds) {
    const auto at = name.rfind(kind);
    if (at == std::string_view::npos || name.size() <= at + kind.size() ||
        name[at + kind.size()] != '.' || !is_valid_session_id(name.substr(0, at))) {
      continue;
    }
    return platform::parse_process_id(name.substr(at + kind.size() + 1));
  }
  return std::nullopt;
}
// A journal may grow to the size of its session file before the file is written whole again,
// but never has to stop below this.
constexpr std::uint64_t kJournalMinBytes = 64 * 1024;

// FNV-1a over the file: ties a journal to the exact bytes it continues.
std::string file_digest(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

std::string journal_head_line(std::string_view file_bytes) {
  return json::to_json(CaptionJournalHead{file_bytes.size(), file_digest(file_bytes)},
                       json::Style::compact);
}

// Applies the journal `journal` to `session`, read from `file_bytes`: nothing when the journal
// belongs to another version of the file. Stops at the first line that does not read (the end of
// a write cut short). Returns how many records were applied.
std::size_t apply_journal(Session& session, std::string_view file_bytes, std::string_view journal) {
  const auto head_end = journal.find('\n');
  if (head_end == std::string_view::npos) return 0;
  if (journal.substr(0, head_end) != journal_head_line(file_bytes)) return 0;
  journal.remove_prefix(head_end + 1);
  std::size_t applied = 0;
  while (!journal.empty()) {
    const auto end = journal.find('\n');
    if (end == std::string_view::npos) break;  // a line without its end was not written whole
    auto record = json::read<CaptionJournalRecord>(journal.substr(0, end));
    if (!record || record->from > session.captions.size()) break;
    session.captions.resize(static_cast<std::size_t>(record->from));
    for (auto& caption : record->captions) session.captions.push_back(std::move(caption));
    ++applied;
    journal.remove_prefix(end + 1);
  }
  return applied;
}

// Mirrors `rows` into the captions of `s` from row `first` on (a row past the end is stored from
// the end, so the list never has gaps), stamping a new row `elapsed`; the rows after them go.
// Returns where the changed rows begin.
std::size_t mirror_caption_rows(Session& s, std::size_t first, std::span<const CaptionRow> rows,
                                std::uint64_t elapsed) {
  first = std::min(first, s.captions.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const std::size_t i = first + j;
    if (i < s.captions.size()) {
      s.captions[i].mine = rows[j].mine;
      s.captions[i].original = rows[j].original;
      s.captions[i].translation = rows[j].translation;
    } else {
      s.captions.push_back(Caption{rows[j].mine, rows[j].original, rows[j].translation, elapsed});
    }
  }
  if (s.captions.size() > first + rows.size()) s.captions.resize(first + rows.size());
  return first;
}

// Where a session's journal lies in the folder `dir`.
std::filesystem::path journal_path(const std::filesystem::path& dir, std::string_view id) {
  std::string name(id);
  name += kSessionJournalExtension;
  return dir / name;
}

// The temporary file through which `final_path` is written whole, named with `suffix`.
std::filesystem::path temporary_path(const std::filesystem::path& final_path,
                                     std::string_view suffix) {
  auto name = final_path.filename();
  name += suffix;
  return final_path.parent_path() / name;
}

// Reads one session file and applies the journal that a run that did not end left beside it
// (writing the file whole through `temporary` once it took the journal); none for a file that
// does not read, has a bad id, or whose name differs from its id.
std::optional<Session> read_session_file(platform::FileSystem& fs,
                                         const std::filesystem::path& path,
                                         const std::filesystem::path& journal,
                                         const std::filesystem::path& temporary) {
  auto bytes = fs.read_file(path);
  std::optional<Session> session;
  if (bytes) {
    if (auto decoded = decode_session(*bytes)) session = std::move(*decoded);
  }
  const std::string stem = path.stem().string();
  if (!session || !is_valid_session_id(session->id) || !text::is_valid_utf8(stem) ||
      stem != session->id) {
    log::err("VELSOR_ARCHIVE skipped unreadable session {}", path.string());
    return std::nullopt;
  }
  if (auto status = fs.status(journal); status && status->type == FileType::regular) {
    if (auto text = fs.read_file(journal); text) {
      bool whole = true;
      if (apply_journal(*session, *bytes, *text) > 0)
        whole =
            platform::write_atomically(fs, path, temporary, encode_session(*session)).has_value();
      // Kept when the file could not take its changes, so that a later open tries again.
      if (whole) (void)fs.remove_file(journal);
    }
  }
  return session;
}

// The moment of the last thing an unfinished session holds: its last caption, or the end of a
// bill that came later, both counted on the boot clock from the start where the file says
// (a bill of an earlier build counts by the wall clock's end).
time::UtcTime last_held_moment(const Session& s) {
  time::UtcTime last = s.started_at;
  if (!s.captions.empty()) {
    last = std::max(last, s.started_at + std::chrono::milliseconds(s.captions.back().elapsed_ms));
  }
  for (const auto& bill : s.bills) {
    const time::UtcTime end = bill.came_after_ms
                                  ? s.started_at + std::chrono::milliseconds(*bill.came_after_ms)
                                  : time::UtcTime{std::chrono::milliseconds(bill.ended_at_ms)};
    last = std::max(last, end);
  }
  return last;
}

// Gives a session that a run killed before it could finish it left open the end of the last
// thing it holds; whether it was open.
bool end_left_open(Session& s) {
  if (s.ended_at) return false;
  s.ended_at = last_held_moment(s);
  return true;
}

// Removes the file of a session that holds nothing; one already gone counts as removed.
void remove_empty_session_file(platform::FileSystem& fs, const std::filesystem::path& path) {
  if (auto removed = fs.remove_file(path);
      !removed && removed.error().kind != IoErrorKind::not_found) {
    log::err("VELSOR_ARCHIVE could not remove empty session {}: {}",
             path.string(),
             removed.error().message);
  }
}

// The session file `id` at `path` that did not read, as it stands now (all 0 when that cannot
// be told).
SessionArchive::UnreadableFile unreadable_file(platform::FileSystem& fs, std::string id,
                                               const std::filesystem::path& path) {
  auto status = fs.status(path);
  if (!status) return {std::move(id)};
  return {std::move(id), status->size, status->modified_ns, status->changed_ns};
}

void log_removed_empty(std::size_t removed) {
  if (removed > 0) log::out("VELSOR_ARCHIVE removed {} sessions that held nothing", removed);
}

void log_ended_left_open(std::size_t ended) {
  if (ended > 0) log::out("VELSOR_ARCHIVE ended {} sessions an earlier run left open", ended);
}

}  // namespace

platform::IoResult<SessionArchive> SessionArchive::open(std::filesystem::path dir) {
  return open(std::move(dir), Deps{});
}

std::optional<int> archive_temporary_writer(std::string_view name) {
  return temporary_writer(name, {}, {".json", kSessionJournalExtension});
}

std::optional<int> export_temporary_writer(std::string_view name) {
  return temporary_writer(name, kExportPrefix, {kExportExtension});
}

platform::IoResult<SessionArchive> SessionArchive::open(std::filesystem::path dir, Deps deps) {
  if (!deps.random_hex32) deps.random_hex32 = random_uuid_hex;
  if (deps.pid < 0) deps.pid = static_cast<int>(::getpid());
  auto& fs = *deps.fs;
  if (auto r = fs.create_directories(dir, platform::kPrivateFolderMode); !r)
    return std::unexpected(r.error());
  auto entries = fs.list_directory(dir);
  if (!entries) return std::unexpected(entries.error());
  platform::remove_stale_temporaries(fs, *entries, archive_temporary_writer);

  SessionArchive archive;
  // Held so that a write that finds the folder gone can tell where it went.
  archive.folder_ = platform::HeldFolder::hold(dir);
  archive.dir_ = std::move(dir);
  archive.deps_ = std::move(deps);
  for (const auto& entry : *entries) {
    if (entry.type != FileType::regular || entry.path.extension() != ".json") continue;
    const std::string stem = entry.path.stem().string();
    auto session = read_session_file(
        fs, entry.path, archive.journal_for(stem), archive.temporary_for(entry.path));
    if (!session) {
      archive.unreadable_.push_back(unreadable_file(fs, stem, entry.path));
      continue;
    }
    archive.sessions_.push_back(std::move(*session));
  }
  std::stable_sort(
      archive.sessions_.begin(), archive.sessions_.end(), [](const Session& a, const Session& b) {
        return list_moment(a) > list_moment(b);
      });
  archive.last_save_ = archive.deps_.clock->now();
  return archive;
}

std::optional<SessionArchive::FolderLook> SessionArchive::look_at_folder() const {
  // A file written meanwhile, a failed one tried again too, may be missing from the listing.
  if (deps_.writer && !deps_.writer->idle()) return std::nullopt;
  return FolderLook{dir_, deps_.fs, writes_, temporary_suffix(), unreadable_};
}

platform::IoResult<std::vector<std::string>> SessionArchive::list_session_files(
    const FolderLook& look) {
  auto entries = look.fs->list_directory(look.dir);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> ids;
  // Files that come into the folder (the folder moved back) are cleared up as a start clears
  // them: the temporaries of saves that a run no longer running cut short go.
  platform::remove_stale_temporaries(*look.fs, *entries, archive_temporary_writer);
  for (const auto& entry : *entries) {
    if (entry.type == FileType::regular && entry.path.extension() == ".json")
      ids.push_back(entry.path.stem().string());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> SessionArchive::changed_unreadable(const FolderLook& look) {
  std::vector<std::string> changed;
  for (const auto& file : look.unreadable) {
    auto status = look.fs->status(look.dir / (file.id + ".json"));
    if (status && status->type == FileType::regular && !file.same_file_as(*status))
      changed.push_back(file.id);
  }
  return changed;
}

SessionArchive::FolderChange SessionArchive::follow_folder(
    const FolderLook& look, const std::vector<std::string>& present,
    const std::vector<std::string>& changed) {
  FolderChange change;
  if (look.writes != writes_ || look.dir != dir_) return change;
  const auto listed = [&](std::string_view id) {
    return std::binary_search(present.begin(), present.end(), id);
  };
  std::erase_if(sessions_, [&](const Session& s) {
    // A file the writer still owes is the person's, on its way to the disk.
    if ((current_ && *current_ == s.id) || listed(s.id) ||
        (deps_.writer && deps_.writer->owes_file(s.id))) {
      return false;
    }
    change.gone.push_back(s.id);
    return true;
  });
  std::erase_if(unreadable_, [&](const UnreadableFile& file) {
    return !listed(file.id) || std::ranges::find(changed, file.id) != changed.end();
  });
  for (const std::string& id : present) {
    const bool known =
        index_of(id) ||
        std::ranges::find(unreadable_, id, &UnreadableFile::id) != unreadable_.end() ||
        std::ranges::any_of(set_aside_, [&](const Session& s) { return s.id == id; });
    if (!known) change.arrived.push_back(id);
  }
  return change;
}

SessionArchive::FolderSessions SessionArchive::read_session_files(
    const FolderLook& look, const std::vector<std::string>& ids) {
  FolderSessions read;
  std::size_t removed = 0;
  std::size_t ended = 0;
  for (const std::string& id : ids) {
    const auto path = look.dir / (id + ".json");
    // Gone again since the listing: nothing to read and nothing unreadable.
    if (auto status = look.fs->status(path); !status || status->type != FileType::regular) continue;
    const auto temporary = temporary_path(path, look.temporary_suffix);
    auto session = read_session_file(*look.fs, path, journal_path(look.dir, id), temporary);
    if (!session) {
      read.unreadable.push_back(unreadable_file(*look.fs, id, path));
      continue;
    }
    // A folder that comes back holds the same records as at a start: the sessions a run left
    // holding nothing go, and those it left open end at the last thing they hold.
    if (holds_nothing(*session)) {
      remove_empty_session_file(*look.fs, path);
      ++removed;
      continue;
    }
    if (end_left_open(*session)) {
      ++ended;
      if (auto saved =
              platform::write_atomically(*look.fs, path, temporary, encode_session(*session));
          !saved) {
        log::err(
            "VELSOR_ARCHIVE could not end session {} left open: {}", id, saved.error().message);
      }
    }
    read.sessions.push_back(std::move(*session));
  }
  log_removed_empty(removed);
  log_ended_left_open(ended);
  return read;
}

bool SessionArchive::take_in(FolderSessions read) {
  bool came = false;
  for (auto& session : read.sessions) {
    if (index_of(session.id)) continue;
    insert_by_start(std::move(session));
    came = true;
  }
  for (auto& file : read.unreadable) {
    auto known = std::ranges::find(unreadable_, file.id, &UnreadableFile::id);
    if (known == unreadable_.end()) {
      unreadable_.push_back(std::move(file));
    } else {
      *known = std::move(file);
    }
  }
  return came;
}

std::size_t SessionArchive::remove_empty_sessions() {
  const std::size_t before = sessions_.size();
  std::erase_if(sessions_, [this](const Session& s) {
    if (!holds_nothing(s) || (current_ && *current_ == s.id)) return false;
    remove_empty_session_file(*deps_.fs, dir_ / (s.id + ".json"));
    return true;
  });
  const std::size_t removed = before - sessions_.size();
  log_removed_empty(removed);
  return removed;
}

std::size_t SessionArchive::end_sessions_left_open() {
  std::size_t ended = 0;
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    Session& s = sessions_[i];
    if ((current_ && *current_ == s.id) || !end_left_open(s)) continue;
    ++ended;
    // Ended in memory whatever the disk says: a later start tries the file again.
    if (auto saved = save_session(i); !saved) {
      log::err(
          "VELSOR_ARCHIVE could not end session {} left open: {}", s.id, saved.error().message);
    }
  }
  log_ended_left_open(ended);
  return ended;
}

const Session* SessionArchive::find(std::string_view id) const {
  auto i = index_of(id);
  return i ? &sessions_[*i] : nullptr;
}

std::optional<std::size_t> SessionArchive::index_of(std::string_view id) const {
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i].id == id) return i;
  }
  return std::nullopt;
}

platform::IoResult<void> SessionArchive::begin_meeting(ArchivedService service,
                                                       std::string direction,
                                                       std::string source_code,
                                                       std::string target_code) {
  return begin_session(std::move(service),
                       std::move(direction),
                       SessionMode::meeting,
                       std::move(source_code),
                       std::move(target_code),
                       std::nullopt);
}

platform::IoResult<void> SessionArchive::begin_meeting_with_listen(
    ArchivedService service, std::string direction, const QwenMeetingLanguages& languages) {
  return begin_session(std::move(service),
                       std::move(direction),
                       SessionMode::meeting,
                       languages.speak_input,
                       languages.speak_output,
                       std::pair{languages.listen_input, languages.listen_output});
}

platform::IoResult<void> SessionArchive::begin_venue(ArchivedService service, std::string source,
                                                     std::string target) {
  std::string direction = fmt::format("{} \u2192 {}", source, target);
  return begin_session(std::move(service),
                       std::move(direction),
                       SessionMode::venue,
                       std::move(source),
                       std::move(target),
                       std::nullopt);
}

platform::IoResult<void> SessionArchive::begin_session(
    ArchivedService service, std::string direction, SessionMode mode, std::string source_code,
    std::string target_code, std::optional<std::pair<std::string, std::string>> listen) {
  if (auto r = finish_current(); !r) return r;
  auto random = deps_.random_hex32();
  if (!random) return platform::io_fail(IoErrorKind::other, random.error());
  const auto start = time::now(*deps_.clock);
  Session s;
  s.mode = mode;
  s.source_code = std::move(source_code);
  s.target_code = std::move(target_code);
  if (listen) {
    s.listen_source_code = std::move(listen->first);
    s.listen_target_code = std::move(listen->second);
  }
  s.id = session_id_for(start, *random);
  s.started_at = start;
  s.service = std::move(service);
  s.direction = std::move(direction);
  // A start at or below the newest listed one's (the wall clock was set back) would put the new
  // session below older ones at the next start, where the person never saw it.
  if (!sessions_.empty() && list_moment(sessions_.front()) >= start)
    s.listed_at = list_moment(sessions_.front()) + kListStep;
  // Invariant: newest first by list_moment(); the new session is the only current one, and
  // `current_` and `caption_clock_` are set together here and cleared together in finish_current().
  sessions_.insert(sessions_.begin(), std::move(s));
  current_ = sessions_.front().id;
  caption_clock_ = deps_.clock->boot_now();
  last_save_ = deps_.clock->now();
  // When this save fails the session stays open: captions keep arriving and later saves retry.
  return save_session(0);
}

platform::IoResult<void> SessionArchive::update_captions(std::span<const CaptionRow> rows) {
  return update_captions_from(0, rows);
}

platform::IoResult<void> SessionArchive::update_captions_from(std::size_t first,
                                                              std::span<const CaptionRow> rows) {
  if (!current_) return {};
  auto index = index_of(*current_);
  if (!index) return {};
  Session& s = sessions_[*index];
  const auto now = deps_.clock->now();
  std::uint64_t elapsed = 0;
  if (caption_clock_) {
    auto since = deps_.clock->boot_now() - *caption_clock_;
    if (since.count() > 0) {
      elapsed = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
  }
  first = mirror_caption_rows(s, first, rows, elapsed);
  dirty_from_ = std::min(dirty_from_, first);
  return save_caption_changes_when_due(*index, now);
}

platform::IoResult<void> SessionArchive::save_caption_changes_when_due(
    std::size_t index, Clock::Monotonic::time_point now) {
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_save_) < kCaptionSaveInterval)
    return {};
  if (auto r = save_caption_changes(index); !r) return r;
  last_save_ = now;
  return {};
}

platform::IoResult<void> SessionArchive::update_captions_of(std::string_view id, std::size_t first,
                                                            std::span<const CaptionRow> rows) {
  if (current_ && *current_ == id) return update_captions_from(first, rows);
  auto index = index_of(id);
  if (!index && !rows.empty()) index = take_back(id);
  if (!index) return {};
  Session& s = sessions_[*index];
  // A row the session gains after its end is stamped with its end.
  std::uint64_t elapsed = 0;
  if (s.ended_at && *s.ended_at > s.started_at) {
    elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*s.ended_at - s.started_at).count());
  }
  mirror_caption_rows(s, first, rows, elapsed);
  return save_session(*index);
}

platform::IoResult<void> SessionArchive::save_held_captions() {
  if (!current_ || dirty_from_ == std::string::npos) return {};
  auto index = index_of(*current_);
  if (!index) return {};
  return save_caption_changes_when_due(*index, deps_.clock->now());
}

void SessionArchive::write_owed_files() {
  if (!deps_.writer) return;
  deps_.writer->retry_owed();
  // A journal line that failed (a full disk) leaves the open session short on the disk until its
  // next save writes the file whole; a meeting gone quiet makes no save, so the room made
  // meanwhile is taken now. A session file that failed is the writer's own to try again.
  if (!current_ || deps_.writer->owes_file(*current_)) return;
  auto index = index_of(*current_);
  if (!index || !deps_.writer->take_whole_needed(*current_)) return;
  // What the writer reports, not what this save returns, tells how it went.
  (void)save_session(*index);
}

time::UtcTime SessionArchive::end_of(const Session& open) const {
  // The end is the start plus how long the session ran on the boot clock: a wall clock set
  // back or forward while it ran (a time sync, a change by hand) would otherwise give the record
  // a length it never had, or one below zero; and the monotonic clock, which stands still while
  // the machine sleeps, would end a meeting that went on after the lid was opened again before
  // the lid was closed, the hour between missing from its length.
  if (!caption_clock_) return time::now(*deps_.clock);
  const auto ran = deps_.clock->boot_now() - *caption_clock_;
  return open.started_at + std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::max(ran, Clock::Boot::duration::zero()));
}

platform::IoResult<void> SessionArchive::finish_current() {
  if (current_) {
    if (auto index = index_of(*current_)) {
      sessions_[*index].ended_at = end_of(sessions_[*index]);
      auto finished =
          holds_nothing(sessions_[*index]) ? set_aside_open(*index) : save_session(*index);
      if (!finished) return finished;
    }
  }
  // Both cleared together, even when the session was gone from the list.
  current_.reset();
  caption_clock_.reset();
  return {};
}

platform::IoResult<void> SessionArchive::set_aside_open(std::size_t index) {
  const std::string id = sessions_.at(index).id;
  std::vector<ArchiveWrite> removals{{ArchiveWrite::Kind::remove_file, id, dir_ / (id + ".json")}};
  if (journal_started_) removals.push_back({ArchiveWrite::Kind::remove_file, id, journal_for(id)});
  for (auto& removal : removals) {
    // The begin's own save may have failed: a file that was never written is removed already.
    removal.missing_is_removed = true;
    if (auto r = write(std::move(removal)); !r) return std::unexpected(r.error());
  }
  whole_file_saved({});
  set_aside_.push_back(std::move(sessions_[index]));
  sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(index));
  // Invariant: at most kSetAsideSessions, the newest; the oldest is forgotten.
  if (set_aside_.size() > kSetAsideSessions) set_aside_.erase(set_aside_.begin());
  return {};
}

std::optional<std::size_t> SessionArchive::take_back(std::string_view id) {
  auto it = std::find_if(
      set_aside_.begin(), set_aside_.end(), [&](const Session& s) { return s.id == id; });
  if (it == set_aside_.end()) return std::nullopt;
  Session session = std::move(*it);
  set_aside_.erase(it);
  return insert_by_start(std::move(session));
}

std::size_t SessionArchive::insert_by_start(Session session) {
  // Invariant: the list stays newest first.
  auto at = std::find_if(sessions_.begin(), sessions_.end(), [&](const Session& s) {
    return list_moment(s) < list_moment(session);
  });
  at = sessions_.insert(at, std::move(session));
  return static_cast<std::size_t>(at - sessions_.begin());
}

void SessionArchive::restore_deleted(Session session) {
  if (index_of(session.id)) return;
  insert_by_start(std::move(session));
}

platform::IoResult<WriteDone> SessionArchive::write(ArchiveWrite write) {
  ++writes_;
  write.folder = folder_;
  if (!deps_.writer) return perform_archive_write(*deps_.fs, write);
  deps_.writer->submit(std::move(write));
  return WriteDone::written;
}

platform::IoResult<void> SessionArchive::save_session(std::size_t index) {
  const Session& s = sessions_.at(index);
  const bool open_session = current_ && *current_ == s.id;
  ArchiveWrite whole{ArchiveWrite::Kind::whole_file, s.id, dir_ / (s.id + ".json")};
  whole.temporary = temporary_for(whole.path);
  whole.bytes = encode_session(s);
  whole.venue_record = s.mode == SessionMode::venue;
  if (open_session && journal_started_) whole.spent_journal = journal_for(s.id);
  const std::size_t whole_size = whole.bytes.size();
  // The head is taken before the bytes go: it ties the next journal to this file.
  std::string head = open_session ? journal_head_line(whole.bytes) : std::string();
  if (auto r = write(std::move(whole)); !r) return std::unexpected(r.error());
  if (open_session) {
    whole_file_saved(head);
    whole_bytes_ = whole_size;
  }
  return {};
}

void SessionArchive::whole_file_saved(std::string_view head) {
  journal_started_ = false;
  journal_bytes_ = 0;
  journal_head_ = head;
  dirty_from_ = std::string::npos;
}

platform::IoResult<void> SessionArchive::save_caption_changes(std::size_t index) {
  const Session& s = sessions_.at(index);
  if (dirty_from_ == std::string::npos) return {};
  // A journal write that failed on the writer left the journal behind the file.
  if (deps_.writer && deps_.writer->take_whole_needed(s.id)) journal_head_.clear();
  const std::size_t from = std::min(dirty_from_, s.captions.size());
  CaptionJournalRecord record;
  record.from = from;
  record.captions.assign(s.captions.begin() + static_cast<std::ptrdiff_t>(from), s.captions.end());
  std::string line = json::to_json(record, json::Style::compact);
  line += '\n';
  const std::uint64_t limit = std::max(whole_bytes_, kJournalMinBytes);
  if (journal_head_.empty() || journal_bytes_ + line.size() > limit) return save_session(index);
  ArchiveWrite journal{ArchiveWrite::Kind::journal_append, s.id, journal_for(s.id)};
  journal.venue_record = s.mode == SessionMode::venue;
  if (!journal_started_) {
    journal.kind = ArchiveWrite::Kind::journal_start;
    journal.temporary = temporary_for(journal.path);
    journal.bytes = journal_head_ + '\n' + line;
  } else {
    journal.bytes = std::move(line);
    journal.journal_size = journal_bytes_;
  }
  const std::uint64_t grown = journal.kind == ArchiveWrite::Kind::journal_start
                                  ? journal.bytes.size()
                                  : journal_bytes_ + journal.bytes.size();
  auto written = write(std::move(journal));
  if (!written) {
    // A journal that may end in a torn line takes no more lines: the next save writes the whole
    // file.
    journal_head_.clear();
    return std::unexpected(written.error());
  }
  if (*written == WriteDone::journal_diverged) return save_session(index);
  journal_bytes_ = grown;
  journal_started_ = true;
  dirty_from_ = std::string::npos;
  return {};
}

std::filesystem::path SessionArchive::journal_for(std::string_view id) const {
  return journal_path(dir_, id);
}

std::string SessionArchive::temporary_suffix() const {
  // The process id in the name tells a later open whether the writer is still running.
  return fmt::format(".{}.tmp", deps_.pid);
}

std::filesystem::path SessionArchive::temporary_for(const std::filesystem::path& final_path) const {
  return temporary_path(final_path, temporary_suffix());
}

platform::IoResult<void> SessionArchive::record_bill(std::string_view session_id,
                                                     const provider_wire::UsageBill& bill,
                                                     bool personal_api) {
  auto archived = ArchivedBill::from(bill, personal_api);
  if (current_ && *current_ == session_id && caption_clock_) {
    const auto came = std::max(deps_.clock->boot_now() - *caption_clock_, Clock::Boot::duration{});
    archived.came_after_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(came).count());
  }
  auto index = index_of(session_id);
  // A bill that shows no use brings no set-aside session back: it would hold nothing still.
  if (!index && bill_carries_use(archived)) index = take_back(session_id);
  if (!index) return {};
  auto& bills = sessions_[*index].bills;
  auto it = std::find_if(
      bills.begin(), bills.end(), [&](const ArchivedBill& b) { return b.id == bill.id; });
  if (it != bills.end()) {
    *it = std::move(archived);
  } else {
    bills.push_back(std::move(archived));
  }
  return save_session(*index);
}

texts::Notice archive_error_notice(const ArchiveError& error) {
  switch (error.kind) {
    case ArchiveError::Kind::session_open:
      return texts::Notice(texts::NoticeKind::session_open_not_deletable);
    case ArchiveError::Kind::no_such_session:
      return texts::Notice(texts::NoticeKind::session_not_found);
    case ArchiveError::Kind::io:
      break;
  }
  return io_error_notice(error.io);
}

ArchiveResult<SessionArchive::Deletion> SessionArchive::delete_session(std::string_view id) {
  if (current_ && *current_ == id)
    return std::unexpected(ArchiveError{ArchiveError::Kind::session_open});
  auto index = index_of(id);
  if (!index) return std::unexpected(ArchiveError{ArchiveError::Kind::no_such_session});
  ArchiveWrite removal{
      ArchiveWrite::Kind::remove_file, std::string(id), dir_ / (std::string(id) + ".json")};
  // A file that is gone already (a clean-up tool, or the folder removed by hand) is what the
  // person asked for: the next start would not list the record either.
  removal.missing_is_removed = true;
  Deletion deletion;
  // On the writer the file may stay (a read-only folder): the one who deleted it must hear so.
  if (deps_.writer) deletion.removal = removal.outcome = std::make_shared<WriteOutcome>();
  if (auto r = write(std::move(removal)); !r) return std::unexpected(ArchiveError::of(r.error()));
  deletion.session = std::move(sessions_[*index]);
  sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(*index));
  return deletion;
}

ArchiveResult<SrtExport> SessionArchive::srt_export(std::string_view id, bool english) const {
  const Session* s = find(id);
  if (s == nullptr) return std::unexpected(ArchiveError{ArchiveError::Kind::no_such_session});
  return SrtExport{fmt::format("{}{}{}", kExportPrefix, id, kExportExtension),
                   srt_text(*s, english),
                   deps_.fs,
                   temporary_suffix(),
                   srt_text(*s, !english)};
}

ArchiveResult<std::filesystem::path> SessionArchive::export_srt(std::string_view id,
                                                                const std::filesystem::path& folder,
                                                                bool english) {
  auto srt = srt_export(id, english);
  if (!srt) return std::unexpected(srt.error());
  auto written = write_srt_export(*srt, folder);
  if (!written) return std::unexpected(ArchiveError::of(std::move(written.error())));
  return *written;
}

namespace {

// Where the export goes in `folder`: the first of "Velsor-{id}.srt", "Velsor-{id} (2).srt", …
// that is free or holds these subtitles already, in either language. A file at the name that
// holds anything else may be the person's work (an earlier export corrected in an editor):
// replacing it would lose that without a word, so the export takes the next name and the
// notice names the file it wrote.
platform::IoResult<std::filesystem::path> free_export_path(const SrtExport& srt,
                                                           const std::filesystem::path& folder) {
  const std::string_view name = srt.file_name;
  const std::string_view stem =
      name.substr(0, name.size() - std::min(name.size(), kExportExtension.size()));
  for (int n = 1; n <= kExportNames; ++n) {
    auto path = n == 1 ? folder / srt.file_name
                       : folder / fmt::format("{} ({}){}", stem, n, kExportExtension);
    auto status = srt.fs->status(path);
    if (!status) return std::unexpected(status.error());
    if (status->type == platform::FileType::missing) return path;
    // A longer file than either text is another one: read no further.
    auto held = srt.fs->read_file(path, std::max(srt.text.size(), srt.other_language_text.size()));
    if (held && (*held == srt.text || *held == srt.other_language_text)) return path;
  }
  return platform::io_fail(IoErrorKind::already_exists,
                           platform::IoOp::create,
                           folder / srt.file_name,
                           fmt::format("every export name of {} is taken", srt.file_name));
}

}  // namespace

platform::IoResult<std::filesystem::path> write_srt_export(const SrtExport& srt,
                                                           const std::filesystem::path& folder) {
  if (auto r = srt.fs->create_directories(folder, platform::kSharedFolderMode); !r)
    return std::unexpected(r.error());
  // An export cut short by the end of its process (killed, the power gone) left its temporary
  // file in the user's folder, where nothing else would ever clear it. Only names this program
  // makes, of writers no longer running, are removed.
  platform::remove_stale_temporaries(*srt.fs, folder, export_temporary_writer);
  auto path = free_export_path(srt, folder);
  if (!path) return std::unexpected(path.error());
  // Always the first name's sibling, whichever name the export takes: that is the one the
  // clearing of stale temporaries above recognises.
  const auto temporary = folder / (srt.file_name + srt.temporary_suffix);
  if (auto r = platform::write_atomically(
          *srt.fs, *path, temporary, srt.text, platform::kSharedFileMode);
      !r) {
    // No one clears up after an interrupted export in the user's own folder: remove it now.
    (void)srt.fs->remove_file(temporary);
    return std::unexpected(r.error());
  }
  return *path;
}

std::string srt_timestamp(std::uint64_t t) {
  return fmt::format(
      "{:02}:{:02}:{:02},{:03}", t / 3'600'000, (t / 60'000) % 60, (t / 1'000) % 60, t % 1'000);
}

std::string srt_text(const Session& session, bool english) {
  std::string out;
  const bool venue = session.mode == SessionMode::venue;
  using texts::NoticeKind;
  const std::string venue_label = texts::render(texts::Notice(NoticeKind::speaker_venue), english);
  const std::string my_label = texts::render(texts::Notice(NoticeKind::speaker_me), english);
  const std::string their_label = texts::render(texts::Notice(NoticeKind::speaker_them), english);
  const auto& captions = session.captions;
  for (std::size_t i = 0; i < captions.size(); ++i) {
    const std::uint64_t start = captions[i].elapsed_ms;
    // Saturating: a hand-edited elapsed_ms near the top of the range must not wrap round to
    // an end before the start.
    const std::uint64_t next = i + 1 < captions.size()
                                   ? captions[i + 1].elapsed_ms
                                   : text::saturating_add<std::uint64_t>(start, kLastCaptionMs);
    std::uint64_t end = std::max(next, text::saturating_add<std::uint64_t>(start, kMinCaptionMs));
    end = std::min(end, text::saturating_add<std::uint64_t>(start, kMaxCaptionMs));
    const std::string& label = venue ? venue_label : captions[i].mine ? my_label : their_label;
    out += fmt::format("{}\n{} --> {}\n[{}] {}\n{}\n\n",
                       i + 1,
                       srt_timestamp(start),
                       srt_timestamp(end),
                       label,
                       srt_caption_text(captions[i].original),
                       srt_caption_text(captions[i].translation));
  }
  return out;
}

Guarded<SessionArchive>::Guard lock_shared_history(const SharedHistory& shared) {
  auto guard = shared->lock();
  if (guard.was_poisoned()) {
    log::err("VELSOR_ARCHIVE recovering shared history after a worker panic");
    shared->clear_poison();
  }
  return guard;
}

FolderFollowed follow_session_folder(const SharedHistory& shared) {
  FolderFollowed followed;
  std::optional<SessionArchive::FolderLook> look = lock_shared_history(shared)->look_at_folder();
  if (!look) return followed;
  followed.looked = true;
  auto present = SessionArchive::list_session_files(*look);
  if (!present) {
    followed.unreachable = present.error();
    // A folder removed or moved away holds no session; one that cannot be read may still.
    if (present.error().kind != IoErrorKind::not_found) return followed;
    present = std::vector<std::string>{};
  }
  // A file that did not read when it was last looked at (a copy into the folder cut short then)
  // is read again once it has changed.
  const auto changed = SessionArchive::changed_unreadable(*look);
  auto change = lock_shared_history(shared)->follow_folder(*look, *present, changed);
  for (const auto& id : change.gone)
    log::out("VELSOR_ARCHIVE session {} left the list: its file is gone", id);
  followed.gone = std::move(change.gone);
  if (change.arrived.empty()) return followed;
  auto read = SessionArchive::read_session_files(*look, change.arrived);
  followed.arrived = lock_shared_history(shared)->take_in(std::move(read));
  return followed;
}

}  // namespace velsor::app
