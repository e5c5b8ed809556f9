#include "key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "protected_blob.hpp"
#include "velsor/platform/file_system.hpp"

namespace velsor::platform {

namespace {

struct KeyFd {
  int fd;
  ~KeyFd() { ::close(fd); }
};

IoResult<std::string> read_open_key(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io_error_from_errno(errno, IoOp::status, path));
  // No permission bit for the group or others.
  if ((st.st_mode & 077) != 0) {
    return io_fail(
        IoErrorKind::permission_denied,
        IoOp::read,
        path,
        fmt::format("key file {} is open to other users; expected mode 0600", path.string()));
  }
  std::string key(kProtectionKeyBytes, '\0');
  std::size_t got = 0;
  while (got < kProtectionKeyBytes) {
    ssize_t n = ::read(fd, key.data() + got, kProtectionKeyBytes - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno, IoOp::read, path));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != kProtectionKeyBytes) {
    return io_fail(IoErrorKind::invalid_data,
                   IoOp::read,
                   path,
                   fmt::format("key file {} is damaged", path.string()));
  }
  return key;
}

}  // namespace

IoResult<void> make_private_key_dir(const std::filesystem::path& dir) {
  if (dir.has_parent_path()) {
    // The folders above the key folder up to the program's own are private too; a failure
    // here shows in the mkdir below.
    (void)real_file_system().create_directories(dir.parent_path(), kPrivateFolderMode);
  }
  if (::mkdir(dir.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    return std::unexpected(io_error_from_errno(errno, IoOp::create_folder, dir));
  }
  if (::chmod(dir.c_str(), kPrivateFolderMode) != 0) {
    return std::unexpected(io_error_from_errno(errno, IoOp::set_permissions, dir));
  }
  return {};
}

IoResult<std::optional<std::string>> read_key_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(io_error_from_errno(errno, IoOp::open, path));
  }
  const KeyFd open_file{fd};
  auto key = read_open_key(fd, path);
  if (!key) return std::unexpected(key.error());
  return std::optional<std::string>(std::move(*key));
}

IoResult<void> write_new_key_file(const std::filesystem::path& path, std::string_view key) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno, IoOp::create, path));
  const KeyFd open_file{fd};
  std::size_t written = 0;
  while (written < key.size()) {
    ssize_t n = ::write(fd, key.data() + written, key.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::unlink(path.c_str());
      return std::unexpected(io_error_from_errno(err, IoOp::write, path));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(io_error_from_errno(err, IoOp::sync, path));
  }
  return {};
}

}  // namespace velsor::platform
