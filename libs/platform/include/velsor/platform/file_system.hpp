#pragma once
// The file operations that persistence needs, behind an interface so that tests can make any
// single step fail (CI runs as root, so permissions cannot be relied on to make writes fail).
//
// write_atomically() is the one way a document replaces its file: the new bytes go to a
// temporary sibling, are flushed to disk, the sibling is renamed over the final name, and the
// folder is synced so that the rename itself survives a power cut. A failure at any step
// leaves either the complete old file or the complete new one under the final name.
#include <cstdint>
#include <filesystem>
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

enum class FileType { missing, regular, directory, symlink, other };

struct FileStatus {
  FileType type = FileType::missing;
  std::uint64_t size = 0;
  std::uint32_t owner_uid = 0;
  std::uint32_t mode = 0;  // permission bits (07777)
};

struct DirEntry {
  fs::path path;
  FileType type = FileType::other;  // of the entry itself, links not followed
};

// An open file being written. Closing happens in the destructor.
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

  virtual IoResult<void> create_directories(const fs::path& dir) = 0;
  // Creates or truncates `path` for writing, with the given permission bits for a new file.
  virtual IoResult<std::unique_ptr<WritableFile>> open_for_write(const fs::path& path,
                                                                 std::uint32_t mode = 0666) = 0;
  virtual IoResult<void> rename(const fs::path& from, const fs::path& to) = 0;
  virtual IoResult<void> sync_directory(const fs::path& dir) = 0;
  // Reads the whole file; fails with kind invalid_data when it holds more than `max_bytes`
  // (at most max_bytes + 1 bytes are ever read).
  virtual IoResult<std::string> read_file(const fs::path& path,
                                          std::uint64_t max_bytes = UINT64_MAX) = 0;
  virtual IoResult<void> remove_file(const fs::path& path) = 0;
  virtual IoResult<std::vector<DirEntry>> list_directory(const fs::path& dir) = 0;
  // Status of the file, links followed; a missing file is FileType::missing, not an error.
  virtual IoResult<FileStatus> status(const fs::path& path) = 0;
};

// The real file system of this machine.
FileSystem& real_file_system();

// Writes `bytes` to `temporary`, syncs it, renames it over `final_path` while it is still
// open, then syncs the folder. The temporary file is left behind when a step after its
// creation fails.
IoResult<void> write_atomically(FileSystem& fs, const fs::path& final_path,
                                const fs::path& temporary, std::string_view bytes);

// Creates or truncates the file, writes every byte, syncs and closes it.
IoResult<void> write_file_synced(FileSystem& fs, const fs::path& path, std::string_view bytes);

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

  IoResult<void> create_directories(const fs::path& dir) override;
  IoResult<std::unique_ptr<WritableFile>> open_for_write(const fs::path& path,
                                                         std::uint32_t mode) override;
  IoResult<void> rename(const fs::path& from, const fs::path& to) override;
  IoResult<void> sync_directory(const fs::path& dir) override;
  IoResult<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) override;
  IoResult<void> remove_file(const fs::path& path) override;
  IoResult<std::vector<DirEntry>> list_directory(const fs::path& dir) override;
  IoResult<FileStatus> status(const fs::path& path) override;

  // Used by the files this file system opens.
  std::optional<IoError> take_fault(FsStep step);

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
