#include "velsor/app/archive_writer.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "velsor/core/log.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/provider-wire/redact.hpp"

namespace velsor::app {

using platform::FileType;

namespace {

// Copies into `to` the session files and journals of the folder `from` that `to` lacks, each
// through a temporary named as `write` names its own; a file that does not copy is logged and
// stays where it is. How many were copied.
std::size_t copy_session_files(platform::FileSystem& fs, const std::filesystem::path& from,
                               const std::filesystem::path& to, const ArchiveWrite& write) {
  auto entries = fs.list_directory(from);
  if (!entries) return 0;
  // The temporary's name is the final name and this process's suffix.
  const std::string own = write.path.filename().string();
  const std::string temporary = write.temporary.filename().string();
  const std::string suffix = temporary.starts_with(own) ? temporary.substr(own.size()) : ".tmp";
  std::size_t copied = 0;
  for (const auto& entry : *entries) {
    const auto extension = entry.path.extension();
    if (entry.type != FileType::regular ||
        (extension != ".json" && extension != kSessionJournalExtension)) {
      continue;
    }
    const auto target = to / entry.path.filename();
    if (auto there = fs.status(target); !there || there->type != FileType::missing) continue;
    auto bytes = fs.read_file(entry.path);
    auto name = target.filename();
    name += suffix;
    auto copy = bytes ? platform::write_atomically(fs, target, to / name, *bytes)
                      : platform::IoResult<void>(std::unexpected(bytes.error()));
    if (!copy) {
      (void)fs.remove_file(to / name);
      log::err("VELSOR_ARCHIVE could not copy {} back: {}",
               entry.path.string(),
               provider_wire::redact_credentials(copy.error().message));
      continue;
    }
    ++copied;
  }
  return copied;
}

// The sessions folder went while the program runs: it is made again where it was, or the
// meeting now running would never reach the disk. One that was moved away (by hand, in a file
// manager) still holds the person's sessions: the folder made again gets a copy of each, so that
// the sessions stay whole where the program keeps them, instead of split between a new folder
// holding the meetings since and the old one (which a person moving it back would find nested in
// the new one). The moved folder is left as it stands. One that was removed, also into a trash,
// is made again empty.
bool make_folder_again(platform::FileSystem& fs, const ArchiveWrite& write) {
  const auto dir = write.path.parent_path();
  if (!fs.create_directories(dir, platform::kPrivateFolderMode)) return false;
  if (!write.folder) return true;
  if (auto moved = write.folder->now_at(); moved && *moved != dir) {
    const std::size_t copied = copy_session_files(fs, *moved, dir, write);
    log::out("VELSOR_ARCHIVE made the sessions folder again with {} files of {}",
             copied,
             moved->string());
  }
  // The folder to follow from now on is the one made again.
  write.folder->hold_again();
  return true;
}

}  // namespace

platform::IoResult<WriteDone> perform_archive_write(platform::FileSystem& fs,
                                                    const ArchiveWrite& write) {
  using Kind = ArchiveWrite::Kind;
  switch (write.kind) {
    case Kind::whole_file:
    case Kind::journal_start: {
      auto r = platform::write_atomically(fs, write.path, write.temporary, write.bytes);
      if (!r && r.error().kind == platform::IoErrorKind::not_found && make_folder_again(fs, write))
        r = platform::write_atomically(fs, write.path, write.temporary, write.bytes);
      if (!r) {
        // A temporary cut short would hold the room the next write needs (so that writes on a
        // full disk failed and succeeded by turns); the file it was to replace is untouched.
        (void)fs.remove_file(write.temporary);
        return std::unexpected(r.error());
      }
      // The file holds everything now. A journal left behind (its removal failed) no longer
      // matches the file's digest, so an open ignores it, and the next journal replaces it.
      if (write.spent_journal) (void)fs.remove_file(*write.spent_journal);
      return WriteDone::written;
    }
    case Kind::journal_append: {
      // Appended only to the journal as the archive left it: one removed or changed meanwhile
      // would take lines without the head that ties them to the file.
      auto status = fs.status(write.path);
      if (!status || status->type != FileType::regular || status->size != write.journal_size)
        return WriteDone::journal_diverged;
      auto file = fs.open_append(write.path, platform::kPrivateFileMode);
      if (!file) return std::unexpected(file.error());
      if (auto r = (*file)->write_all(write.bytes); !r) return std::unexpected(r.error());
      if (auto r = (*file)->sync(); !r) return std::unexpected(r.error());
      return WriteDone::written;
    }
    case Kind::remove_file: {
      auto removed = fs.remove_file(write.path);
      if (!removed &&
          !(write.missing_is_removed && removed.error().kind == platform::IoErrorKind::not_found))
        return std::unexpected(removed.error());
      return WriteDone::written;
    }
  }
  return WriteDone::written;
}

bool WriteOutcome::deliver(platform::IoResult<void> outcome) {
  {
    std::lock_guard lock(mutex_);
    if (given_up_) return false;
    outcome_ = std::move(outcome);
  }
  delivered_.notify_all();
  return true;
}

std::optional<platform::IoResult<void>> WriteOutcome::wait(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  if (!delivered_.wait_for(lock, bound, [&] { return outcome_.has_value(); })) {
    given_up_ = true;
    return std::nullopt;
  }
  return outcome_;
}

namespace {

// A failed write as the person is told of it: a journal is the archive's own, so its failure is
// told as writing the session's file, which it continues; a full disk then reads the same for
// the journal's line and the whole file after it.
platform::IoError as_told(const ArchiveWrite& write, platform::IoError error) {
  using Kind = ArchiveWrite::Kind;
  if (write.kind != Kind::journal_start && write.kind != Kind::journal_append) return error;
  error.path = write.path.parent_path() / (write.session_id + ".json");
  if (error.op != platform::IoOp::sync) error.op = platform::IoOp::write;
  return error;
}

}  // namespace

struct ArchiveWriter::State {
  platform::FileSystem* fs = nullptr;
  FailureSink on_failure;
  RecoverySink on_recovered;

  // One item of the queue: a write, or (`retry` set, `write` unused) every whole write that
  // has failed when its turn comes, tried once more; `last_try` marks the try of the end of a
  // run, after which nothing tries again.
  struct Queued {
    ArchiveWrite write;
    bool retry = false;
    bool last_try = false;
  };

  mutable std::mutex mutex;
  std::condition_variable changed;
  // Invariant: `done` counts the items taken off `queue` and finished; `submitted` - `done` is
  // the queue's length plus the one running.
  std::deque<Queued> queue;
  std::uint64_t submitted = 0;
  std::uint64_t done = 0;
  // The retry items among those not done: they are no writes of the archive's own.
  std::uint64_t retries = 0;
  bool stopping = false;
  // A finish() reached its bound with writes still queued.
  bool gave_up = false;
  // Sessions whose journal lines are dropped until their file is written whole again.
  std::set<std::string, std::less<>> broken;
  // Sessions whose next save must write the file whole.
  std::set<std::string, std::less<>> whole_needed;
  // The last whole write of each session that failed, until one of that session succeeds or
  // its file is removed: what the disk lacks of the archive.
  std::map<std::string, ArchiveWrite, std::less<>> failed;
  // A failure was reported and the disk has not held the whole archive since.
  bool failing = false;
  // Owned by the writer's handle, which joins or lets go of it.
  JoinHandle thread;

  // Writer thread.
  void run();
  void write_one(const Queued& item);
  void settled(const ArchiveWrite& write);
  void retry_failed(bool last_try);
  bool retry(const std::string& session_id, bool last_try);
  void tell_if_recovered();
};

// Writer thread, `mutex` held: `write` succeeded.
void ArchiveWriter::State::settled(const ArchiveWrite& write) {
  using Kind = ArchiveWrite::Kind;
  if (write.kind == Kind::whole_file || write.kind == Kind::remove_file) {
    // Written after every write queued before it, or gone: the file on disk is as the archive
    // holds it.
    broken.erase(write.session_id);
    whole_needed.erase(write.session_id);
    failed.erase(write.session_id);
  }
}

void ArchiveWriter::State::tell_if_recovered() {
  {
    std::lock_guard lock(mutex);
    if (!failing || !failed.empty() || !broken.empty()) return;
    failing = false;
  }
  // The spell's first failure was logged; its end is too, and nothing between.
  log::out("VELSOR_ARCHIVE write recovered: every session is on disk again");
  if (on_recovered) on_recovered();
}

// Writes again the last failed whole write of `session_id`, if it still failed. False when it
// failed again.
bool ArchiveWriter::State::retry(const std::string& session_id, bool last_try) {
  ArchiveWrite write;
  {
    std::lock_guard lock(mutex);
    auto it = failed.find(session_id);
    if (it == failed.end()) return true;
    write = it->second;
  }
  auto outcome = perform_archive_write(*fs, write);
  std::lock_guard lock(mutex);
  if (outcome && *outcome == WriteDone::written) {
    settled(write);
    return true;
  }
  // A spell's first failure was logged when it came: the tries since, every few seconds while
  // the disk stays full, would fill the log (on that full disk) without saying anything new.
  // Only the end of a run says what it leaves unwritten.
  if (!outcome && last_try) {
    log::err("VELSOR_ARCHIVE write failed again: {}: {}",
             write.path.string(),
             provider_wire::redact_credentials(outcome.error().message));
  }
  return false;
}

// A write just succeeded: the disk may have room again for what failed before.
void ArchiveWriter::State::retry_failed(bool last_try) {
  std::vector<std::string> sessions;
  {
    std::lock_guard lock(mutex);
    for (const auto& [id, write] : failed) sessions.push_back(id);
  }
  for (const auto& id : sessions) {
    if (!retry(id, last_try)) break;
  }
}

void ArchiveWriter::State::write_one(const Queued& item) {
  if (item.retry) {
    retry_failed(item.last_try);
    tell_if_recovered();
    return;
  }
  const ArchiveWrite& write = item.write;
  using Kind = ArchiveWrite::Kind;
  const bool journal = write.kind == Kind::journal_start || write.kind == Kind::journal_append;
  {
    std::lock_guard lock(mutex);
    if (journal && broken.contains(write.session_id)) return;
  }
  auto outcome = perform_archive_write(*fs, write);
  bool told = false;
  if (write.outcome) {
    told = write.outcome->deliver(outcome ? platform::IoResult<void>{}
                                          : std::unexpected(outcome.error()));
  }
  if (outcome && *outcome == WriteDone::written) {
    {
      std::lock_guard lock(mutex);
      settled(write);
    }
    // A whole file written says the disk has room again (a journal line may fit where no file
    // does).
    if (write.kind == Kind::whole_file) retry_failed(false);
    tell_if_recovered();
    return;
  }
  std::lock_guard lock(mutex);
  if (write.kind != Kind::remove_file) {
    broken.insert(write.session_id);
    whole_needed.insert(write.session_id);
  }
  if (outcome) return;  // a journal that diverged: the next save writes the file whole
  if (write.kind == Kind::whole_file) {
    ArchiveWrite kept = write;
    kept.outcome.reset();
    failed.insert_or_assign(write.session_id, std::move(kept));
  }
  // One failure is told for a spell of them (a full disk fails every save until there is room
  // again): each one told would be heard again. A removal's failure is its own.
  // The log likewise keeps the spell's first failure, not every save that meets the full disk.
  const bool news = !failing || write.kind == Kind::remove_file;
  // A removal leaves no session short on the disk, so it opens no spell: one refused by a
  // read-only folder would otherwise keep the failed saves of the meeting begun after it untold,
  // the disk holding nothing of it while the window said nothing.
  if (write.kind != Kind::remove_file) failing = true;
  if (news) {
    log::err("VELSOR_ARCHIVE write failed: {}: {}",
             write.path.string(),
             provider_wire::redact_credentials(outcome.error().message));
  }
  if (on_failure && !told && news) on_failure(write, as_told(write, outcome.error()));
}

void ArchiveWriter::State::run() {
  for (;;) {
    Queued item;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) return;  // stopping, and nothing left to write
      item = std::move(queue.front());
      queue.pop_front();
    }
    write_one(item);
    {
      std::lock_guard lock(mutex);
      ++done;
      if (item.retry) --retries;
    }
    changed.notify_all();
  }
}

Result<std::shared_ptr<ArchiveWriter>> ArchiveWriter::start(platform::FileSystem& fs,
                                                            FailureSink on_failure,
                                                            RecoverySink on_recovered) {
  auto state = std::make_shared<State>();
  state->fs = &fs;
  state->on_failure = std::move(on_failure);
  state->on_recovered = std::move(on_recovered);
  // The thread holds the state too: one let go past the bound of the end still has it.
  auto thread = spawn_named("velsor-archive", [state] { state->run(); });
  if (!thread) return fail(thread.error().system_text);
  state->thread = std::move(*thread);
  return std::shared_ptr<ArchiveWriter>(new ArchiveWriter(state));
}

ArchiveWriter::~ArchiveWriter() {
  // An end that waited its bound in vain is not waited for again.
  bool gave_up = false;
  {
    std::lock_guard lock(state_->mutex);
    gave_up = state_->gave_up;
  }
  const bool drained = gave_up ? pending() == 0 : finish();
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  // A worker stuck in a write past the bound is let go (dropping its handle detaches it): it
  // holds its own state.
  if (drained) (void)state_->thread.join();
}

void ArchiveWriter::submit(ArchiveWrite write) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(State::Queued{std::move(write)});
    ++state_->submitted;
  }
  state_->changed.notify_all();
}

bool ArchiveWriter::take_whole_needed(std::string_view session_id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->whole_needed.find(session_id);
  if (it == state_->whole_needed.end()) return false;
  state_->whole_needed.erase(it);
  return true;
}

bool ArchiveWriter::owes_file(std::string_view session_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->failed.contains(session_id);
}

void ArchiveWriter::retry_owed() {
  {
    std::lock_guard lock(state_->mutex);
    // One queued try covers every owed file; more would only pile up behind a slow disk.
    if (state_->failed.empty() || state_->retries > 0) return;
    state_->queue.push_back(State::Queued{{}, true});
    ++state_->submitted;
    ++state_->retries;
  }
  state_->changed.notify_all();
}

bool ArchiveWriter::finish(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mutex);
  // What failed is tried once more, behind what is queued: a run that ends with room on the
  // disk again leaves every session whole, also one whose end failed.
  state_->queue.push_back(State::Queued{{}, true, true});
  ++state_->submitted;
  ++state_->retries;
  state_->changed.notify_all();
  const std::uint64_t target = state_->submitted;
  if (state_->changed.wait_for(lock, bound, [&] { return state_->done >= target; })) return true;
  state_->gave_up = true;
  log::err("VELSOR_ARCHIVE {} archive writes still queued after {} ms",
           state_->submitted - state_->done - state_->retries,
           bound.count());
  return false;
}

bool ArchiveWriter::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->submitted == state_->done;
}

std::size_t ArchiveWriter::pending() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(state_->submitted - state_->done - state_->retries);
}

}  // namespace velsor::app
