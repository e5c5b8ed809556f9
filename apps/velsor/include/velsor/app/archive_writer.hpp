#pragma once
// The archive's file writes, taken off the threads that change the archive.
//
// The session archive decides under its lock what a change writes (a session file whole, a line
// for its caption journal, a removal) and hands that as an ArchiveWrite, with every byte already
// copied out, to its writer. The writer runs the writes one after another, in the order they
// were handed over, on a worker thread of its own: a slow disk holds up neither the window nor
// the engine's captions. Each write leaves whole files whenever the process is killed, as
// write_atomically() and a journal that ends in a torn line do.
//
// A write that fails is logged ("VELSOR_ARCHIVE write failed: {path}: {reason}") and reported
// through the failure callback, or to the one who waits for its outcome; of a spell of failures
// (a full disk fails every save until there is room) only the first is, and the spell's end is
// logged ("VELSOR_ARCHIVE write recovered: every session is on disk again"). A failed write of a
// session or its journal also makes the writer drop the session's later journal lines (they
// continue a file that is not on disk) until its file is written whole again, which the archive
// does at its next save (take_whole_needed()).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/core/result.hpp"
#include "velsor/platform/file_system.hpp"
#include "velsor/platform/held_folder.hpp"

namespace velsor::app {

// What a session's caption journal's name ends in ("{id}.journal").
inline constexpr std::string_view kSessionJournalExtension = ".journal";

// The outcome of one write that its maker waits for (a deletion the person asked for, which the
// window answers), handed over from the writer's thread.
class WriteOutcome {
 public:
  // Writer thread: hands the outcome over. False when the waiter gave up first: the writer then
  // reports a failure as it reports any other.
  bool deliver(platform::IoResult<void> outcome);
  // Any thread but the writer's: the outcome, or none when `bound` passed first, and then the
  // waiter has given up.
  std::optional<platform::IoResult<void>> wait(std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;
  std::condition_variable delivered_;
  std::optional<platform::IoResult<void>> outcome_;
  bool given_up_ = false;
};

struct ArchiveWrite {
  enum class Kind {
    // `bytes` replace the file at `path` (through `temporary`); then `spent_journal`, when set,
    // is removed.
    whole_file,
    // `bytes` become the journal at `path` (through `temporary`), its head line included.
    journal_start,
    // `bytes` (one line) are appended to the journal at `path`, which must hold `journal_size`
    // bytes, the size the archive left it at.
    journal_append,
    // The file at `path` is removed (one that is not there counts as removed when
    // `missing_is_removed`).
    remove_file,
  };
  Kind kind = Kind::whole_file;
  std::string session_id;
  std::filesystem::path path;
  std::filesystem::path temporary = {};
  std::string bytes = {};
  std::uint64_t journal_size = 0;
  std::optional<std::filesystem::path> spent_journal = {};
  bool missing_is_removed = false;
  // The sessions folder as the archive holds it, so that a write that finds it gone can tell
  // where it went (none: it is not held).
  std::shared_ptr<platform::HeldFolder> folder = {};
  // Told how the write went; its failure then reaches the failure callback only when no one
  // waits for it any more.
  std::shared_ptr<WriteOutcome> outcome = {};
  // The write is of a venue's record, whose failure the window tells in the venue's words.
  bool venue_record = false;
};

// What a write came to when it did not fail.
enum class WriteDone {
  written,
  // The journal is not as the archive left it (removed or changed by someone else): nothing was
  // appended, and the session's file must be written whole.
  journal_diverged,
};

// Runs one write on the calling thread. Any thread.
platform::IoResult<WriteDone> perform_archive_write(platform::FileSystem& fs,
                                                    const ArchiveWrite& write);

class ArchiveWriter {
 public:
  // Writer thread. The failed write and why it failed.
  using FailureSink = std::function<void(const ArchiveWrite&, const platform::IoError&)>;
  // Writer thread. Every session file whose write failed is written again: the disk holds all
  // the archive holds, as before the first failure.
  using RecoverySink = std::function<void()>;

  // How long the end of a run waits for the writes still queued.
  static constexpr std::chrono::seconds kFinishBound{20};

  // Starts the worker ("velsor-archive"). Any thread; `fs` outlives the writer. A session file
  // whose write failed (a full disk) is written again after the next write that succeeds, and
  // at finish(), unless a later write of that session replaced or removed it first.
  static Result<std::shared_ptr<ArchiveWriter>> start(platform::FileSystem& fs,
                                                      FailureSink on_failure = {},
                                                      RecoverySink on_recovered = {});

  // Finishes every queued write (within the bound of finish(), unless a finish() reached its
  // bound already), then ends the worker; a worker stuck past that is let run on.
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Any thread: queues the write behind those queued before it.
  void submit(ArchiveWrite write);
  // Any thread: whether a write of the session failed since its file was last written whole,
  // so that its next save must write it whole; the mark is taken.
  bool take_whole_needed(std::string_view session_id);
  // Any thread: whether the session's file is still to be written again after a write of it
  // failed (the disk lacks it, the archive does not).
  bool owes_file(std::string_view session_id) const;
  // Any thread: queues one more try of the session files whose write failed behind what is
  // queued, and returns at once; nothing when none failed or such a try is queued already.
  // Called periodically, so that room made on the disk while the archive writes nothing else
  // (a meeting ended on a full disk) takes the file there without waiting for the next write.
  void retry_owed();
  // Any thread but the worker: queues again the session files whose write failed, then waits
  // until every write queued before the call is done, at most `bound`. A file that still does
  // not go is logged ("VELSOR_ARCHIVE write failed again: {path}: {reason}"), as the periodic
  // tries are not. False when the bound was reached first; then it logs
  // "VELSOR_ARCHIVE {n} archive writes still queued after {bound} ms".
  bool finish(std::chrono::milliseconds bound = kFinishBound);
  // Any thread: the writes queued or running now.
  std::size_t pending() const;
  // Any thread: nothing queued or running, the tries of failed files included.
  bool idle() const;

  struct State;

 private:
  explicit ArchiveWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace velsor::app
