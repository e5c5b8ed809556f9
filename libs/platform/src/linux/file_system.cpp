// POSIX implementation of the file layer, and the atomic save built on it.
#include "velsor/platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "velsor/core/log.hpp"

namespace velsor::platform {

// Sorts an errno value into the coarse kinds that callers branch on, and keeps the number itself
// in the error. A rename from a to b that fails with ENOSPC becomes storage_full with the text
// "rename a to b: No space left on device (os error 28)". An empty `to` leaves out the second
// path.
IoError io_error_from_errno(int err, IoOp op, const fs::path& path, const fs::path& to) {
  IoErrorKind kind = IoErrorKind::other;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      kind = IoErrorKind::not_found;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      kind = IoErrorKind::permission_denied;
      break;
    case EEXIST:
      kind = IoErrorKind::already_exists;
      break;
    case ENOSPC:
    case EDQUOT:
      kind = IoErrorKind::storage_full;
      break;
    case EINVAL:
      kind = IoErrorKind::invalid_input;
      break;
    case EIO:
      kind = IoErrorKind::io;
      break;
    default:
      break;
  }
  std::string what = fmt::format("{} {}", op_name(op), path.string());
  if (!to.empty()) what += fmt::format(" to {}", to.string());
  return IoError{
      kind, fmt::format("{}: {} (os error {})", what, system_error_text(err), err), op, path, err};
}

// Finer than the kind for some errors: EROFS is permission_denied above but read_only here. A
// number without a case of its own gives none, which callers must expect.
SystemCause system_error_cause(int err) {
  switch (err) {
    case EROFS:
      return SystemCause::read_only;
    case EMFILE:
    case ENFILE:
      return SystemCause::too_many_open_files;
    case EIO:
      return SystemCause::device_error;
    case ENAMETOOLONG:
      return SystemCause::name_too_long;
    case EISDIR:
      return SystemCause::is_a_folder;
    case EBUSY:
    case ETXTBSY:
      return SystemCause::busy;
    case EFBIG:
      return SystemCause::too_large;
    case ENOMEM:
      return SystemCause::out_of_memory;
    default:
      return SystemCause::none;
  }
}

// EAGAIN is handled here and not in the shared table, because only for a refused thread does it
// mean that a limit was reached.
SystemCause thread_refusal_cause(int err) {
  if (err == EAGAIN) return SystemCause::thread_limit;
  return system_error_cause(err);
}

std::string system_error_text(int err) {
  // The GNU strerror_r: a static text or one written into `buffer`, never shared state.
  constexpr std::size_t kSystemTextBytes = 256;
  char buffer[kSystemTextBytes];
  return std::string(::strerror_r(err, buffer, sizeof buffer));
}

// The switch has no default, so a compiler can warn when an enumerator is added without a name.
// The last return serves a value outside the enumeration.
std::string_view kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::other:
      return "other";
    case IoErrorKind::not_found:
      return "not found";
    case IoErrorKind::permission_denied:
      return "permission denied";
    case IoErrorKind::already_exists:
      return "already exists";
    case IoErrorKind::invalid_data:
      return "invalid data";
    case IoErrorKind::invalid_input:
      return "invalid input";
    case IoErrorKind::storage_full:
      return "storage full";
    case IoErrorKind::io:
      return "io";
    case IoErrorKind::keyring_locked:
      return "keyring locked";
    case IoErrorKind::keyring_unavailable:
      return "keyring unavailable";
  }
  return "other";
}

// These words go in front of the path in error texts, hence "status of".
std::string_view op_name(IoOp op) {
  switch (op) {
    case IoOp::none:
      return "";
    case IoOp::read:
      return "read";
    case IoOp::write:
      return "write";
    case IoOp::sync:
      return "sync";
    case IoOp::rename:
      return "rename";
    case IoOp::create:
      return "create";
    case IoOp::create_folder:
      return "create folder";
    case IoOp::append:
      return "append";
    case IoOp::open:
      return "open";
    case IoOp::remove:
      return "remove";
    case IoOp::list:
      return "list";
    case IoOp::status:
      return "status of";
    case IoOp::lock:
      return "lock";
    case IoOp::set_permissions:
      return "restrict";
    case IoOp::keyring:
      return "Secret Service";
  }
  return "";
}

namespace {

// A symlink can only show up for a mode taken with lstat, as list_directory does; stat has already
// followed the link.
FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

std::int64_t nanoseconds_of(const struct timespec& t) {
  // Widened before the multiplication so that it runs in 64 bits. 1 s and 500,000,000 ns give
  // 1,500,000,000.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Bytes asked of the kernel per read() of read_file.
constexpr std::size_t kReadChunkBytes = 16384;

// Closes the descriptor on each way out of read_file. A copy would close the same number twice, so
// it must stay a single local object.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

std::unexpected<IoError> too_large(const fs::path& path, std::uint64_t max_bytes) {
  return io_fail(IoErrorKind::invalid_data,
                 IoOp::read,
                 path,
                 fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
}

// Owns its descriptor from construction to destruction. The destructor has no way to report a
// failed close, so a caller who must know that the data reached the disk calls sync() first.
class PosixFile final : public WritableFile {
 public:
  PosixFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }

  IoResult<void> write_all(std::string_view bytes) override {
    // write() may take fewer bytes than asked: if 4,096 of 10,000 go out, the loop goes on with
    // the other 5,904. After an interruption by a signal the same bytes are tried again. When an
    // error ends the loop, the earlier part is already in the file.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error_from_errno(errno, IoOp::write, path_));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  IoResult<void> sync() override {
    if (::fsync(fd_) != 0) {
      return std::unexpected(io_error_from_errno(errno, IoOp::sync, path_));
    }
    return {};
  }

 private:
  int fd_;
  fs::path path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  IoResult<void> create_directories(const fs::path& dir, std::uint32_t mode) override {
    // Each missing component in turn, so that every folder made here gets `mode`, not only the
    // last one.
    fs::path so_far;
    // With /a present, a request for /a/b/c makes /a/b and then /a/b/c. The process umask still
    // reduces `mode`, and folders that exist keep the permissions they have.
    for (const auto& part : dir) {
      so_far /= part;
      struct stat st {};
      // stat follows links, so a link to a folder passes as a folder. If stat fails for whatever
      // reason, mkdir below is tried and its error is the one reported.
      if (::stat(so_far.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) continue;
        return io_fail(
            IoErrorKind::already_exists,
            IoOp::create_folder,
            dir,
            fmt::format("create folder {}: {} is not a folder", dir.string(), so_far.string()));
      }
      // EEXIST passes because another process may have made the folder since the stat above.
      if (::mkdir(so_far.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return std::unexpected(io_error_from_errno(errno, IoOp::create_folder, dir));
      }
    }
    return {};
  }

  IoResult<std::unique_ptr<WritableFile>> create_new_file(const fs::path& path,
                                                          std::uint32_t mode) override {
    // O_EXCL refuses a name that is taken, even by a dangling link. The resulting already_exists
    // is what write_atomically looks for to detect a leftover.
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(io_error_from_errno(errno, IoOp::create, path));
    return std::make_unique<PosixFile>(fd, path);
  }

  IoResult<std::unique_ptr<WritableFile>> open_append(const fs::path& path,
                                                      std::uint32_t mode) override {
    // O_APPEND makes the kernel place each write at the current end of the file. O_NOFOLLOW fails
    // on a link in the last component, and `mode` counts only when the file is created here.
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(io_error_from_errno(errno, IoOp::append, path));
    return std::make_unique<PosixFile>(fd, path);
  }

  IoResult<void> rename(const fs::path& from, const fs::path& to) override {
    // An existing target is replaced in one step, so others see the old file or the new one. Both
    // paths must be on the same file system.
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return std::unexpected(io_error_from_errno(errno, IoOp::rename, from, to));
    }
    return {};
  }

  IoResult<void> rename_new(const fs::path& from, const fs::path& to) override {
    // The kernel checks for the target and renames in a single step, so a file that appears at the
    // last moment is not overwritten. A taken name comes back as already_exists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      return std::unexpected(io_error_from_errno(errno, IoOp::rename, from, to));
    }
    return {};
  }

  IoResult<void> sync_directory(const fs::path& dir) override {
    // The parent path of a bare file name is empty and means the current folder, but open() would
    // reject an empty string.
    const fs::path target = dir.empty() ? fs::path(".") : dir;
    int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error_from_errno(errno, IoOp::open, target));
    int rc = ::fsync(fd);
    // Taken before close(), which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(io_error_from_errno(err, IoOp::sync, target));
    return {};
  }

  IoResult<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) override {
    // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error_from_errno(errno, IoOp::open, path));
    FdCloser closer{fd};
    struct stat st {};
    // Asked of the open descriptor and not of the path, so the answer is about the very file that
    // is read below, even if the name is given to another one meanwhile.
    if (::fstat(fd, &st) != 0)
      return std::unexpected(io_error_from_errno(errno, IoOp::status, path));
    if (!S_ISREG(st.st_mode)) {
      return io_fail(IoErrorKind::invalid_input,
                     IoOp::read,
                     path,
                     fmt::format("{} is not a regular file", path.string()));
    }
    // Refuses a large file before any of it is read. A file of exactly max_bytes is accepted.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large(path, max_bytes);
    std::string out;
    char buffer[kReadChunkBytes];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error_from_errno(errno, IoOp::read, path));
      }
      if (n == 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      // The size checked above may have grown since: what was read decides.
      if (out.size() > max_bytes) return too_large(path, max_bytes);
    }
    return out;
  }

  IoResult<void> remove_file(const fs::path& path) override {
    if (::unlink(path.c_str()) != 0) {
      return std::unexpected(io_error_from_errno(errno, IoOp::remove, path));
    }
    return {};
  }

  IoResult<std::vector<DirEntry>> list_directory(const fs::path& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return std::unexpected(io_error_from_errno(errno, IoOp::list, dir));
    std::vector<DirEntry> entries;
    for (;;) {
      // readdir returns null both at the end and on an error, and leaves errno alone at the end.
      // Only a zero set before each call tells the two apart.
      errno = 0;
      dirent* e = ::readdir(d);
      if (e == nullptr) {
        int err = errno;
        ::closedir(d);
        if (err != 0) return std::unexpected(io_error_from_errno(err, IoOp::list, dir));
        break;
      }
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      fs::path p = dir / fs::path(std::string(name));
      struct stat st {};
      FileType type = FileType::other;
      // lstat reports a link as a link, so callers that want regular files skip it. An entry that
      // vanished since readdir stays in the list as `other`.
      if (::lstat(p.c_str(), &st) == 0) type = type_of(st.st_mode);
      entries.push_back(DirEntry{std::move(p), type});
    }
    return entries;
  }

  IoResult<FileStatus> status(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // A missing path is an answer here and not a failure: the caller gets a default FileStatus.
      // Other errors, such as a folder that may not be searched, are passed on.
      if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
      return std::unexpected(io_error_from_errno(errno, IoOp::status, path));
    }
    return FileStatus{type_of(st.st_mode),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::uint32_t>(st.st_uid),
                      static_cast<std::uint32_t>(st.st_mode & 07777),
                      nanoseconds_of(st.st_mtim),
                      nanoseconds_of(st.st_ctim)};
  }
};

}  // namespace

// One object for the whole process, built on first use; it has no members, so threads can share
// it.
FileSystem& real_file_system() {
  static PosixFileSystem fs;
  return fs;
}

// Saves so that a reader finds either the old document or the whole new one. Any failure before
// the rename leaves the old document as it was, though the temporary file may stay behind; the
// next save to that name removes it. Both paths have to be on one file system, or the rename
// fails.
IoResult<void> write_atomically(FileSystem& fs, const fs::path& final_path,
                                const fs::path& temporary, std::string_view bytes,
                                std::uint32_t mode) {
  // A step on the temporary sibling is a step of writing the document: the person is told of the
  // document they know, and of writing it (a flush stays a flush), the log of the step and the
  // file it was on.
  auto of_document = [&final_path](IoError error) {
    error.path = final_path;
    if (error.op != IoOp::sync) error.op = IoOp::write;
    return std::unexpected(std::move(error));
  };
  auto file = fs.create_new_file(temporary, mode);
  if (!file && file.error().kind == IoErrorKind::already_exists) {
    // A leftover of an interrupted save, or a link planted at the name: removing the entry
    // (a link itself, not what it points to) and creating anew never writes through it. When
    // something takes the name again in between, the save fails rather than follow it.
    if (auto removed = fs.remove_file(temporary); !removed) return of_document(removed.error());
    file = fs.create_new_file(temporary, mode);
  }
  if (!file) return of_document(file.error());
  if (auto r = (*file)->write_all(bytes); !r) return of_document(r.error());
  // Flushed before the rename: otherwise a crash could leave the final name on a file whose
  // contents never reached the disk.
  if (auto r = (*file)->sync(); !r) return of_document(r.error());
  // Renamed while still open: the handle is closed only after the new name is in place.
  if (auto r = fs.rename(temporary, final_path); !r) return of_document(r.error());
  file->reset();
  // The new document is in place whatever happens now; reporting a failure here would make a
  // caller roll back what is already on disk.
  if (auto synced = fs.sync_directory(final_path.parent_path()); !synced) {
    log::err("VELSOR_FILES saved {} but could not sync its folder: {}",
             final_path.string(),
             synced.error().message);
  }
  return {};
}

// Accepts just the plain decimal form of a positive id, so "0", "007" and "+5" give nothing.
std::optional<int> parse_process_id(std::string_view digits) {
  // INT32_MAX has 10 digits.
  constexpr std::size_t kMaxDigits = 10;
  if (digits.empty() || digits.size() > kMaxDigits || digits.front() == '0') return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Ten digits can still be too many: "2147483648" passes the length check and is refused here.
  // The 64-bit sum cannot overflow with ten digits.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<int>(value);
}

bool process_is_running(int pid) {
  // 0 and negative ids name process groups to kill(); they are never a writer.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks the target. A refusal with EPERM still proves that
  // the process exists, so only ESRCH counts as not running.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::size_t remove_stale_temporaries(
    FileSystem& fs, const fs::path& dir,
    const std::function<std::optional<int>(std::string_view name)>& writer_of) {
  auto entries = fs.list_directory(dir);
  // A folder that cannot be listed counts as nothing removed.
  if (!entries) return 0;
  return remove_stale_temporaries(fs, *entries, writer_of);
}

// Deletes regular files whose writer, as `writer_of` reads it from the name, has ended. A name
// that yields no id is not a temporary and stays. If an ended writer's id now belongs to another
// process, the file is kept until a later call.
std::size_t remove_stale_temporaries(
    FileSystem& fs, const std::vector<DirEntry>& entries,
    const std::function<std::optional<int>(std::string_view name)>& writer_of) {
  // Our own id is excluded because another thread of this process may be saving at this moment.
  const int self = static_cast<int>(::getpid());
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    if (entry.type != FileType::regular) continue;
    const auto writer = writer_of(entry.path.filename().string());
    if (!writer || *writer == self || process_is_running(*writer)) continue;
    // A file that cannot be removed is left out of the count, and the loop goes on.
    if (fs.remove_file(entry.path)) ++removed;
  }
  return removed;
}

// ---- fault injection ----

namespace {

// Asks its owner for an armed fault before each operation and otherwise passes the call to the
// real file. It holds the owner by reference, so the FaultInjectingFileSystem must outlive the
// files it hands out.
class FaultyFile final : public WritableFile {
 public:
  FaultyFile(std::unique_ptr<WritableFile> inner, FaultInjectingFileSystem& owner, fs::path path)
      : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}

  IoResult<void> write_all(std::string_view bytes) override {
    // A failing write still puts half of the bytes in the file, as an interrupted one might: of 9
    // bytes, 4 are written. Tests thus meet a torn file and not an untouched one.
    if (auto fault = owner_.take_fault(FsStep::write, IoOp::write, path_)) {
      (void)inner_->write_all(bytes.substr(0, bytes.size() / 2));
      return std::unexpected(*fault);
    }
    return inner_->write_all(bytes);
  }
  IoResult<void> sync() override {
    if (auto fault = owner_.take_fault(FsStep::sync, IoOp::sync, path_)) {
      return std::unexpected(*fault);
    }
    return inner_->sync();
  }

 private:
  std::unique_ptr<WritableFile> inner_;
  FaultInjectingFileSystem& owner_;
  fs::path path_;
};

}  // namespace

// Arms one step with an error for the next `times` calls. Arming a step again replaces its earlier
// error and count.
void FaultInjectingFileSystem::fail(FsStep step, IoError error, int times) {
  std::lock_guard lock(mutex_);
  armed_[step] = Armed{std::move(error), times};
}

void FaultInjectingFileSystem::fail_always(FsStep step, IoError error) {
  // A negative count is never decremented, so the fault stays until clear() or a new arming.
  fail(step, std::move(error), -1);
}

// The call counts survive this; only the faults and the status overrides go.
void FaultInjectingFileSystem::clear() {
  std::lock_guard lock(mutex_);
  armed_.clear();
  status_overrides_.clear();
}

// Changes what status() answers for exactly this path. Reading or listing still shows what the
// inner file system holds.
void FaultInjectingFileSystem::override_status(const fs::path& path, FileStatus status) {
  std::lock_guard lock(mutex_);
  status_overrides_[path] = status;
}

int FaultInjectingFileSystem::calls(FsStep step) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(step);
  // A step that was never reached has no entry and counts 0.
  return it == calls_.end() ? 0 : it->second;
}

// Each wrapped operation comes through here first, so a call is counted whether or not it fails.
std::optional<IoError> FaultInjectingFileSystem::take_fault(FsStep step, IoOp op,
                                                            const fs::path& path) {
  std::lock_guard lock(mutex_);
  ++calls_[step];
  auto it = armed_.find(step);
  if (it == armed_.end()) return std::nullopt;
  // Copied before the entry may be erased on the next line. Armed with 2, the first call leaves 1,
  // the second erases the entry, and the third finds no fault.
  IoError error = it->second.error;
  if (it->second.remaining > 0 && --it->second.remaining == 0) armed_.erase(it);
  // An error armed without its step is reported as the real file system would: of the step
  // and the file that failed.
  if (error.op == IoOp::none && error.path.empty()) {
    error.op = op;
    error.path = path;
  }
  return error;
}

IoResult<void> FaultInjectingFileSystem::create_directories(const fs::path& dir,
                                                            std::uint32_t mode) {
  // With a fault armed the inner file system is not called at all, so the disk stays unchanged;
  // the other operations below work the same way.
  if (auto f = take_fault(FsStep::create_dirs, IoOp::create_folder, dir))
    return std::unexpected(*f);
  return inner_.create_directories(dir, mode);
}

IoResult<std::unique_ptr<WritableFile>> FaultInjectingFileSystem::create_new_file(
    const fs::path& path, std::uint32_t mode) {
  // Shares the open_write step with open_append, so a fault or a count for that step covers both
  // ways of opening.
  if (auto f = take_fault(FsStep::open_write, IoOp::create, path)) return std::unexpected(*f);
  auto file = inner_.create_new_file(path, mode);
  if (!file) return std::unexpected(file.error());
  // Wrapped so that the later writes and syncs of this file can fail as well.
  return std::unique_ptr<WritableFile>(std::make_unique<FaultyFile>(std::move(*file), *this, path));
}

IoResult<std::unique_ptr<WritableFile>> FaultInjectingFileSystem::open_append(const fs::path& path,
                                                                              std::uint32_t mode) {
  if (auto f = take_fault(FsStep::open_write, IoOp::append, path)) return std::unexpected(*f);
  auto file = inner_.open_append(path, mode);
  if (!file) return std::unexpected(file.error());
  return std::unique_ptr<WritableFile>(std::make_unique<FaultyFile>(std::move(*file), *this, path));
}

IoResult<void> FaultInjectingFileSystem::rename(const fs::path& from, const fs::path& to) {
  // The fault names the source path only. rename_new uses the same step, so one armed fault hits
  // whichever of the two is called first.
  if (auto f = take_fault(FsStep::rename, IoOp::rename, from)) return std::unexpected(*f);
  return inner_.rename(from, to);
}

IoResult<void> FaultInjectingFileSystem::rename_new(const fs::path& from, const fs::path& to) {
  if (auto f = take_fault(FsStep::rename, IoOp::rename, from)) return std::unexpected(*f);
  return inner_.rename_new(from, to);
}

IoResult<void> FaultInjectingFileSystem::sync_directory(const fs::path& dir) {
  if (auto f = take_fault(FsStep::sync_dir, IoOp::sync, dir)) return std::unexpected(*f);
  return inner_.sync_directory(dir);
}

IoResult<std::string> FaultInjectingFileSystem::read_file(const fs::path& path,
                                                          std::uint64_t max_bytes) {
  if (auto f = take_fault(FsStep::read, IoOp::read, path)) return std::unexpected(*f);
  return inner_.read_file(path, max_bytes);
}

IoResult<void> FaultInjectingFileSystem::remove_file(const fs::path& path) {
  if (auto f = take_fault(FsStep::remove, IoOp::remove, path)) return std::unexpected(*f);
  return inner_.remove_file(path);
}

IoResult<std::vector<DirEntry>> FaultInjectingFileSystem::list_directory(const fs::path& dir) {
  if (auto f = take_fault(FsStep::list, IoOp::list, dir)) return std::unexpected(*f);
  return inner_.list_directory(dir);
}

IoResult<FileStatus> FaultInjectingFileSystem::status(const fs::path& path) {
  // An armed fault comes before an override. It is taken outside the block below because
  // take_fault locks the same mutex.
  if (auto f = take_fault(FsStep::status, IoOp::status, path)) return std::unexpected(*f);
  {
    std::lock_guard lock(mutex_);
    auto it = status_overrides_.find(path);
    if (it != status_overrides_.end()) return it->second;
  }
  // The lock has been released by now, so the real status call does not hold up other threads.
  return inner_.status(path);
}

}  // namespace velsor::platform
