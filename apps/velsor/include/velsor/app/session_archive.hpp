#pragma once
// The session archive: every archived session in memory, the one that is open, and the
// operations that keep the files of the "sessions" folder in step with them.
//
// Shared by the window thread, the engine thread, the venue worker and the bill recorder as a
// SharedHistory (one mutex). Threads: every member except open(), remove_empty_sessions() and
// end_sessions_left_open() may be called from any of those threads, always with the
// SharedHistory lock held; those run once, at start-up, before the archive is shared.
//
// A session is kept only when it holds something a person made: a caption or a bill that shows
// use (holds_nothing). A start that never reached its provider (stopped while it connected, or
// its connect failed and billed only the error) holds neither, so its end removes it; the
// history, which lists no empty session, then lists every session the archive holds. A
// connection that answered always bills, if only after the Stop: its session comes back with the
// bill.
//
// Under the lock a change is made in memory, where every reader (the History page, its search,
// an export) finds it at once, and what it writes is copied out as an ArchiveWrite. With a
// writer (Deps::writer, as the program runs it) the writes happen after, on the writer's own
// thread, in the order they were made, so that no holder of the lock waits for the disk; a
// failed write is reported by the writer, and the calls here fail only for what they refuse.
// Without one they happen on the calling thread, under the lock, and their failures are
// returned. Either way each write replaces a whole file or appends a line to a journal that an
// open reads up to its last whole line, so a kill at any moment leaves whole files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/app/archive_records.hpp"
#include "velsor/app/archive_writer.hpp"
#include "velsor/app/io_notice.hpp"
#include "velsor/app/settings.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/platform/file_system.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::app {

// Why the archive did not delete or export a session: what it refuses (the open session, a
// session it does not hold), or the file system's own failure.
struct ArchiveError {
  enum class Kind : std::uint8_t { io, session_open, no_such_session };
  Kind kind = Kind::io;
  platform::IoError io = {};  // Kind::io only

  static ArchiveError of(platform::IoError error) { return {Kind::io, std::move(error)}; }
  bool operator==(const ArchiveError&) const = default;
};
template <class T>
using ArchiveResult = Result<T, ArchiveError>;

// The failure as a person reads it: a refusal as its notice, a file failure as io_error_notice
// tells it. Any thread.
texts::Notice archive_error_notice(const ArchiveError& error);

// One row of the live caption list that the window shows.
struct CaptionRow {
  std::string original;
  std::string translation;
  bool mine = false;
  // The local time ("%H:%M:%S") of the row's entry; empty before its first text. The live
  // conversation shows it; the archive keeps its own clock.
  std::string time = {};
  // The start of `translation` that finished sentences wrote (the live conversation's rows; the
  // archive keeps none).
  std::string translation_done = {};
  // No translation yet and one still to come (the live conversation's rows; nothing in the
  // archive awaits a translation).
  bool awaiting_translation = false;
};

// A session's subtitles copied out of the archive, so that the file is written with the
// archive's lock released.
struct SrtExport {
  std::string file_name;  // "Velsor-{id}.srt"
  std::string text;
  platform::FileSystem* fs = nullptr;
  // The suffix of the temporary sibling the file is written to first (".{pid}.tmp").
  std::string temporary_suffix;
  // The same subtitles with the speakers named in the window's other language: an earlier
  // export made there, which the export may replace.
  std::string other_language_text = {};
};

// Writes the export into `folder` and returns its path: "Velsor-{id}.srt", or, where a file of
// other content has that name, the first of "Velsor-{id} (2).srt", "(3)" … that is free or holds
// these subtitles (in either language); a file that holds anything else is never replaced. The file
// is replaced at once (written to a temporary sibling that is removed again if the export fails),
// never written through a link at its name. First removes the temporary files that exports of
// processes no longer running left in `folder`. Any thread; no lock needed.
platform::IoResult<std::filesystem::path> write_srt_export(const SrtExport& srt,
                                                           const std::filesystem::path& folder);

class SessionArchive {
 public:
  struct Deps {
    platform::FileSystem* fs = &platform::real_file_system();
    const Clock* clock = &system_clock();
    // 32 lower-case hex digits of a fresh random UUID; the default draws a version 4 UUID.
    std::function<Result<std::string>()> random_hex32;
    // Names this process's temporary files; -1: the real process id.
    int pid = -1;
    // Where the files are written; none: on the calling thread, under the lock.
    std::shared_ptr<ArchiveWriter> writer = {};
  };

  // Captions are written at most this often while a session runs.
  static constexpr std::chrono::seconds kCaptionSaveInterval{2};
  // The sessions finish_current() removed for holding nothing that are still kept in memory, for
  // a bill or a caption of theirs that comes after their end (the newest ones).
  static constexpr std::size_t kSetAsideSessions = 8;

  // Creates `dir` when missing (0700) and reads every session file in it. A file that does not
  // read, has a bad id, or whose name differs from its id is skipped with the line
  // "VELSOR_ARCHIVE skipped unreadable session {path}" and left on disk. First removes the
  // temporary files that saves of processes no longer running left in the folder.
  static platform::IoResult<SessionArchive> open(std::filesystem::path dir, Deps deps);
  static platform::IoResult<SessionArchive> open(std::filesystem::path dir);
  // Removes the sessions that hold no caption and no bill, which earlier builds kept for a start
  // that never connected, and which a run that ended before it could finish one leaves: their
  // files go, and they leave the list (also when a file cannot be removed, which is logged).
  // Returns how many left. Start-up only, after open(), while no session is open.
  std::size_t remove_empty_sessions();
  // Ends the sessions that a run killed before it could finish them left open (a crash, the
  // power gone): each is given the end of the last thing it holds, its last caption or the
  // end of its last bill, and saved, so that its length stays what the meeting lasted instead of
  // growing to the present. Returns how many. Start-up only, after open(), while no session is
  // open (single instance: no other run writes them then).
  std::size_t end_sessions_left_open();

  SessionArchive() = default;

  platform::IoResult<void> begin_meeting(ArchivedService service, std::string direction,
                                         std::string source_code, std::string target_code);
  platform::IoResult<void> begin_meeting_with_listen(ArchivedService service, std::string direction,
                                                     const QwenMeetingLanguages& languages);
  // A venue session; its direction reads "{source} → {target}".
  platform::IoResult<void> begin_venue(ArchivedService service, std::string source,
                                       std::string target);
  platform::IoResult<void> begin_session(ArchivedService service, std::string direction,
                                         SessionMode mode, std::string source_code,
                                         std::string target_code,
                                         std::optional<std::pair<std::string, std::string>> listen);

  // Mirrors the live caption list into the open session; writes it at most once every two
  // seconds.
  platform::IoResult<void> update_captions(std::span<const CaptionRow> rows);
  // The same for the rows from row `first` on (the rows before it are unchanged): the list now
  // has first + rows.size() rows. A row keeps the time it was first stored at. What a periodic
  // write costs follows what changed since the last one, not the length of the session: the
  // changed rows are appended to the session's caption journal ("{id}.journal", one JSON line
  // each), and the whole file is written again only once the journal has grown as large as it
  // (and when the session ends or records a bill). Opening the archive applies a journal left by
  // a run that did not end to the file it belongs to.
  platform::IoResult<void> update_captions_from(std::size_t first,
                                                std::span<const CaptionRow> rows);
  // The same for the session with that id, also one already finished (the last words of a
  // stopped meeting often come after its stop): a finished session is written whole at once,
  // the open one as update_captions_from() writes it; a session its end removed for holding
  // nothing comes back with the rows; nothing for an unknown id.
  platform::IoResult<void> update_captions_of(std::string_view id, std::size_t first,
                                              std::span<const CaptionRow> rows);
  // Writes the open session's captions that came within kCaptionSaveInterval of its last write
  // and so wait unwritten, once that interval has passed; nothing when none waits. Called
  // periodically while the program runs: captions wait for the next caption otherwise, and a
  // meeting's last ones reached the disk only at its end, lost if the run was killed first.
  platform::IoResult<void> save_held_captions();
  // Tries again, on the writer, the session files whose write failed (ArchiveWriter::
  // retry_owed()), and writes the open session whole when a write of its caption journal failed;
  // nothing without a writer, whose writes are told to their callers at once. Called
  // periodically while the program runs.
  void write_owed_files();
  // Stamps the open session's end, saves it and closes it; nothing when no session is open. A
  // session that holds no caption and no bill that shows use is not kept: its file is removed
  // and it leaves the list, set aside in memory (kSetAsideSessions), from where a late bill that
  // shows use or a late caption brings it back.
  platform::IoResult<void> finish_current();
  // The end the open session `open` is given if it ends now.
  time::UtcTime end_of(const Session& open) const;
  platform::IoResult<void> save_session(std::size_t index);
  // Stores a connection's usage in the session with that id (replacing a bill with the same
  // id), also in a session its end removed for holding nothing, which comes back with a bill
  // that shows use; an unknown session id, or a removed one and a bill showing no use, discards
  // the bill.
  platform::IoResult<void> record_bill(std::string_view session_id,
                                       const provider_wire::UsageBill& bill, bool personal_api);
  // A session delete_session() took out of the list.
  struct Deletion {
    Session session;
    // The removal of its file on the writer, whose outcome the caller waits for with the lock
    // released; none when the file was removed on the calling thread.
    std::shared_ptr<WriteOutcome> removal;
  };
  // Takes the session out of the list and removes its file: on the calling thread, where a
  // failure keeps it listed, or on the writer, after the session's earlier writes (Deletion). A
  // file that is not there any more counts as removed.
  ArchiveResult<Deletion> delete_session(std::string_view id);
  // Lists again, in its place, a deleted session whose file could not be removed.
  void restore_deleted(Session session);
  // The subtitles of the session with that id, their speakers named in English or Chinese (the
  // language the user exports in), to be written after the archive's lock is released.
  ArchiveResult<SrtExport> srt_export(std::string_view id, bool english) const;
  // srt_export() and write_srt_export() at once.
  ArchiveResult<std::filesystem::path> export_srt(std::string_view id,
                                                  const std::filesystem::path& folder,
                                                  bool english);

  // A look at the folder while the program runs, so that the list holds what the folder holds:
  // a session file someone else took away (the folder removed or moved away, a clean-up tool)
  // takes its finished session off the list, and one that comes into the folder (the folder
  // moved back) puts its session on it. The open session stays whatever the folder holds: its
  // next save writes it again. The look is made in steps so that no holder of the lock waits
  // for the disk: look_at_folder() under the lock, list_session_files() without it,
  // follow_folder() under it, read_session_files() without it and take_in() under it.
  // A session file found unreadable, and how it stood then: a file that changed since is read
  // again, as when a copy into the folder that was cut short when it was read has ended, or
  // when a file was mended in place at its own size (a backup copied over a file that a crash
  // left full of zeros, a broken character put right).
  struct UnreadableFile {
    std::string id;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool same_file_as(const platform::FileStatus& now) const {
      return now.size == size && now.modified_ns == modified_ns && now.changed_ns == changed_ns;
    }
  };
  struct FolderLook {
    std::filesystem::path dir;
    platform::FileSystem* fs = nullptr;
    // The writes the archive had made when the look began.
    std::uint64_t writes = 0;
    // Names the temporary file of a session file that takes its journal.
    std::string temporary_suffix;
    // The files the archive had found unreadable when the look began.
    std::vector<UnreadableFile> unreadable = {};
  };
  // None while a write is still queued: the folder is then behind the archive.
  std::optional<FolderLook> look_at_folder() const;
  // The ids of the session files the folder holds, or why the folder could not be listed
  // (IoErrorKind::not_found: it is gone, and holds no session). Removes the temporary files that
  // saves of processes no longer running left there, as open() does. Any thread; no lock.
  static platform::IoResult<std::vector<std::string>> list_session_files(const FolderLook& look);
  // The ids of the look's unreadable files whose size is no longer the one they were found
  // unreadable at: a copy into the folder ended since, or a file mended. Any thread; no lock.
  static std::vector<std::string> changed_unreadable(const FolderLook& look);
  // Takes off the list the finished sessions that `present` (sorted) does not name, and returns
  // the ids it names that the archive does not hold and has not found unreadable, or found so
  // at another size (`changed`, from changed_unreadable()). Nothing changes when the archive
  // wrote since the look began (its files may not be listed yet).
  struct FolderChange {
    std::vector<std::string> gone;
    std::vector<std::string> arrived;
  };
  FolderChange follow_folder(const FolderLook& look, const std::vector<std::string>& present,
                             const std::vector<std::string>& changed = {});
  // Reads the sessions of `ids` as open() reads them; a file that does not read is left out
  // and named in `unreadable`. Settles them as a start does (remove_empty_sessions() and
  // end_sessions_left_open()): one that holds nothing is left out and its file removed, and
  // one left open is ended and written so. Any thread; no lock.
  struct FolderSessions {
    std::vector<Session> sessions;
    std::vector<UnreadableFile> unreadable;
  };
  static FolderSessions read_session_files(const FolderLook& look,
                                           const std::vector<std::string>& ids);
  // Lists the sessions read that the archive still does not hold; whether any came in.
  bool take_in(FolderSessions read);

  const std::vector<Session>& sessions() const { return sessions_; }
  // How many session files of the folder do not read (they are left on disk and not listed).
  std::size_t unreadable_sessions() const { return unreadable_.size(); }
  const std::optional<std::string>& current() const { return current_; }
  const std::filesystem::path& dir() const { return dir_; }
  const Session* find(std::string_view id) const;
  const Clock& clock() const { return *deps_.clock; }
  // The writer the files go through (none: they are written on the calling thread).
  const std::shared_ptr<ArchiveWriter>& writer() const { return deps_.writer; }

 private:
  std::optional<std::size_t> index_of(std::string_view id) const;
  // Removes the open session at `index`, which holds nothing, from the list and the disk, into
  // `set_aside_`.
  platform::IoResult<void> set_aside_open(std::size_t index);
  // Puts the set-aside session with that id back into the list; its index there.
  std::optional<std::size_t> take_back(std::string_view id);
  // Puts `session` into the list at its place by start; its index there.
  std::size_t insert_by_start(Session session);
  std::string temporary_suffix() const;
  std::filesystem::path temporary_for(const std::filesystem::path& final_path) const;
  std::filesystem::path journal_for(std::string_view id) const;
  // Hands the write to the writer, or runs it here when there is none.
  platform::IoResult<WriteDone> write(ArchiveWrite write);
  // After the open session's file was written (or queued) whole: the journal is spent.
  void whole_file_saved(std::string_view bytes);
  // Writes the captions changed since the last save of the open session.
  platform::IoResult<void> save_caption_changes(std::size_t index);
  // The same once kCaptionSaveInterval has passed since the last save at `now`; only a save
  // that succeeded restarts the interval, so after a failure the next call retries.
  platform::IoResult<void> save_caption_changes_when_due(std::size_t index,
                                                         Clock::Monotonic::time_point now);

  std::filesystem::path dir_;
  // The folder as open() found it (none when it could not be held), which every write carries.
  std::shared_ptr<platform::HeldFolder> folder_;
  Deps deps_;
  std::vector<Session> sessions_;
  // The session files found unreadable, which a look at the folder reads again only once their
  // size has changed.
  std::vector<UnreadableFile> unreadable_;
  // How many writes the archive has made (handed to the writer or run here).
  std::uint64_t writes_ = 0;
  // Finished sessions that held nothing, oldest first, at most kSetAsideSessions; none of them
  // is in `sessions_` or on disk.
  std::vector<Session> set_aside_;
  std::optional<std::string> current_;
  Clock::Monotonic::time_point last_save_{};
  // When the open session began on the boot clock, which counts a sleep of the machine too.
  std::optional<Clock::Boot::time_point> caption_clock_;
  // The open session's captions from this index on changed since its last save (none: npos).
  std::size_t dirty_from_ = std::string::npos;
  // The open session's journal as the writes made so far leave it: the first line that ties it
  // to the file as last written whole (empty when the next save must write the whole file, as
  // after a failed journal write), the bytes it holds, whether it exists yet, and the size of
  // that whole file.
  std::string journal_head_;
  std::uint64_t journal_bytes_ = 0;
  bool journal_started_ = false;
  std::uint64_t whole_bytes_ = 0;
};

// The SubRip text of a session: one block per caption, its speaker named in brackets in English
// or Chinese. Caption texts are written as valid UTF-8 (each invalid sequence becomes U+FFFD) and
// their blank lines are left out, since an empty line ends a block.
std::string srt_text(const Session& session, bool english);
// "HH:MM:SS,mmm"; the hours are not wrapped at 24.
std::string srt_timestamp(std::uint64_t ms);

// The writing process of an archive temporary file ("{id}.json.{pid}.tmp" or
// "{id}.journal.{pid}.tmp"), or nothing for any other name.
std::optional<int> archive_temporary_writer(std::string_view file_name);
// The writing process of an export's temporary file ("Velsor-{id}.srt.{pid}.tmp"), or nothing
// for any other name.
std::optional<int> export_temporary_writer(std::string_view file_name);

using SharedHistory = std::shared_ptr<Guarded<SessionArchive>>;

// Takes the archive's lock. After a holder failed in mid-update the lock is poisoned: this
// writes "VELSOR_ARCHIVE recovering shared history after a worker panic", clears the mark and
// goes on with the archive as it was left.
Guarded<SessionArchive>::Guard lock_shared_history(const SharedHistory& shared);

// What one look at the folder changed: the sessions that left the list, and whether any came.
struct FolderFollowed {
  std::vector<std::string> gone;
  bool arrived = false;
  // Whether the folder was listed at all (not while a write was still queued), and why it could
  // not be (gone, or unreadable): the History then tells the person where it was.
  bool looked = false;
  std::optional<platform::IoError> unreachable;
  bool changed() const { return arrived || !gone.empty(); }
};
// One look at the folder (SessionArchive::look_at_folder()), the lock taken for its steps in
// the archive only. Any thread but the archive writer's.
FolderFollowed follow_session_folder(const SharedHistory& shared);

}  // namespace velsor::app
