#pragma once
// The file operations that persistence needs, behind an interface so that tests can make any
// single step fail (CI runs as root, so permissions cannot be relied on to make writes fail).
//
// write_atomically() is the one way a document replaces its file: the new bytes go to a
// temporary sibling that is created new (never through a link or over another file), are
// flushed to disk, the sibling is renamed over the final name, and the folder is synced so that
// the rename itself survives a power cut. A failure at any step leaves either the complete old
// file or the complete new one under the final name.
//
// Threads: every function here, and every member of the file systems below, may be called from
// any thread; none keeps state between calls except the fault injector's armed faults (behind
// its own mutex).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/platform/io_error.hpp"

namespace velsor::platform {

namespace fs = std::filesystem;

// Permission bits of what the program keeps for the user alone (settings, keys, the archive)…
inline constexpr std::uint32_t kPrivateFileMode = 0600;
inline constexpr std::uint32_t kPrivateFolderMode = 0700;
// …and of what it hands to the user to use elsewhere (exports); the umask applies.
inline constexpr std::uint32_t kSharedFileMode = 0666;
inline constexpr std::uint32_t kSharedFolderMode = 0777;

enum class FileType { missing, regular, directory, symlink, other };

struct FileStatus {
  FileType type = FileType::missing;
  std::uint64_t size = 0;
  std::uint32_t owner_uid = 0;
  std::uint32_t mode = 0;  // permission bits (07777)
  // When the file's bytes were last written, and when anything of it last changed (its bytes,
  // its permissions, a file renamed over it), in nanoseconds since 1970; 0 when not told.
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
};

struct DirEntry {
  fs::path path;
  FileType type = FileType::other;  // of the entry itself, links not followed
};

// An open file being written. Closing happens in the destructor. Threads: one caller at a
// time (the thread that opened it, or one it handed the file to).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual IoResult<void> write_all(std::string_view bytes) = 0;
  // Flushes the file's data to the disk (fsync).
  virtual IoResult<void> sync() = 0;
};

// Steps that a test can make fail.
enum class FsStep {
  create_dirs,
  open_write,
  write,
  sync,
  rename,
  sync_dir,
  read,
  remove,
  list,
  status
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates `dir` and every missing parent, each new folder with the permission bits `mode`
  // (the umask applies); folders that exist are left as they are.
  virtual IoResult<void> create_directories(const fs::path& dir, std::uint32_t mode) = 0;
  // Creates `path` as a new, empty file for writing, with the permission bits `mode`. Fails
  // with kind already_exists when anything has that name: an existing file is never truncated
  // and a symbolic link is never followed.
  virtual IoResult<std::unique_ptr<WritableFile>> create_new_file(const fs::path& path,
                                                                  std::uint32_t mode) = 0;
  // Opens `path` for writing at its end, creating it (permission bits `mode`) when missing.
  // A symbolic link at the name is never followed: the open fails instead.
  virtual IoResult<std::unique_ptr<WritableFile>> open_append(const fs::path& path,
                                                              std::uint32_t mode) = 0;
  virtual IoResult<void> rename(const fs::path& from, const fs::path& to) = 0;
  // Renames `from` to `to` only while nothing has that name: fails with kind already_exists
  // instead of replacing what stands there (a step of kind FsStep::rename for the fault
  // injector).
  virtual IoResult<void> rename_new(const fs::path& from, const fs::path& to) = 0;
  virtual IoResult<void> sync_directory(const fs::path& dir) = 0;
  // Reads the whole file, links followed. Only a regular file is read: anything else (a
  // device, a FIFO, a folder) fails with kind invalid_input and is never read from, so that
  // neither an endless device nor a FIFO without a writer can stall or exhaust the caller.
  // Fails with kind invalid_data when the file holds more than `max_bytes` (at most
  // max_bytes + 1 bytes are ever read).
  virtual IoResult<std::string> read_file(const fs::path& path,
                                          std::uint64_t max_bytes = UINT64_MAX) = 0;
  virtual IoResult<void> remove_file(const fs::path& path) = 0;
  virtual IoResult<std::vector<DirEntry>> list_directory(const fs::path& dir) = 0;
  // Status of the file, links followed; a missing file is FileType::missing, not an error.
  virtual IoResult<FileStatus> status(const fs::path& path) = 0;
};

// The real file system of this machine.
FileSystem& real_file_system();

// Writes `bytes` to the new file `temporary` (mode `mode`), syncs it, renames it over
// `final_path` while it is still open, then syncs the folder. Whatever stands at the temporary
// name (a leftover of an interrupted save, or a planted link) is removed first, never written
// through. The temporary file is left behind when a step after its creation and before the
// rename fails. Once the rename is done the save has succeeded: a failed folder sync is logged
// ("VELSOR_FILES saved {} but could not sync its folder: {}") and not reported, so that no
// caller rolls back a document that is in place. A failed step is told as writing the document
// (or flushing it), on the document's path: a person knows it, not its temporary sibling. The
// log's text keeps the step and the file it was on.
IoResult<void> write_atomically(FileSystem& fs, const fs::path& final_path,
                                const fs::path& temporary, std::string_view bytes,
                                std::uint32_t mode = kPrivateFileMode);

// The process id in a temporary file's name: decimal digits without a leading zero, 1 to
// INT32_MAX; nothing for any other text.
std::optional<int> parse_process_id(std::string_view digits);

// Whether a process with this id exists (also one of another user, or a zombie).
bool process_is_running(int pid);

// Removes the regular files in `dir` that `writer_of` recognises as temporary files of this
// program, by returning the id of the process that wrote them, when that process is not this
// one and no longer runs: what interrupted saves left behind. Folders, links and every other
// name are left alone; a file that cannot be removed is skipped. Returns how many were removed
// (0 when the folder cannot be listed).
std::size_t remove_stale_temporaries(
    FileSystem& fs, const fs::path& dir,
    const std::function<std::optional<int>(std::string_view name)>& writer_of);
// The same over entries listed already.
std::size_t remove_stale_temporaries(
    FileSystem& fs, const std::vector<DirEntry>& entries,
    const std::function<std::optional<int>(std::string_view name)>& writer_of);

// A file system that passes through to another one but fails the steps a test arms.
class FaultInjectingFileSystem final : public FileSystem {
 public:
  explicit FaultInjectingFileSystem(FileSystem& inner = real_file_system()) : inner_(inner) {}

  // The next `times` calls of `step` fail with `error`. A failed write first writes the
  // first half of its bytes, as a write cut short by a full disk or a crash would.
  void fail(FsStep step, IoError error, int times = 1);
  // Every later call of `step` fails.
  void fail_always(FsStep step, IoError error);
  void clear();
  // Answer status() of `path` with `status` instead of asking the inner file system.
  void override_status(const fs::path& path, FileStatus status);
  // How many times `step` was attempted.
  int calls(FsStep step) const;

  IoResult<void> create_directories(const fs::path& dir, std::uint32_t mode) override;
  IoResult<std::unique_ptr<WritableFile>> create_new_file(const fs::path& path,
                                                          std::uint32_t mode) override;
  IoResult<std::unique_ptr<WritableFile>> open_append(const fs::path& path,
                                                      std::uint32_t mode) override;
  IoResult<void> rename(const fs::path& from, const fs::path& to) override;
  IoResult<void> rename_new(const fs::path& from, const fs::path& to) override;
  IoResult<void> sync_directory(const fs::path& dir) override;
  IoResult<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) override;
  IoResult<void> remove_file(const fs::path& path) override;
  IoResult<std::vector<DirEntry>> list_directory(const fs::path& dir) override;
  IoResult<FileStatus> status(const fs::path& path) override;

  // Counts an attempt of `step` and returns its armed fault, if any. A fault armed without a
  // step or a path reports `op` on `path`, as the real file system would. Used by the files
  // this file system opens.
  std::optional<IoError> take_fault(FsStep step, IoOp op = IoOp::none, const fs::path& path = {});

 private:
  struct Armed {
    IoError error;
    int remaining;  // < 0: always
  };
  FileSystem& inner_;
  mutable std::mutex mutex_;
  std::map<FsStep, Armed> armed_;
  std::map<FsStep, int> calls_;
  std::map<fs::path, FileStatus> status_overrides_;
};

}  // namespace velsor::platform
