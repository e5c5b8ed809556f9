// The held folder on Linux: an O_PATH descriptor, whose link in /proc names where the folder
// stands now, and whose link count says whether it was removed.
#include "velsor/platform/held_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <string>

namespace velsor::platform {

namespace {

int open_folder(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::shared_ptr<HeldFolder> HeldFolder::hold(std::filesystem::path path) {
  const int fd = open_folder(path);
  if (fd < 0) return nullptr;
  return std::shared_ptr<HeldFolder>(new HeldFolder(std::move(path), fd));
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::filesystem::path> HeldFolder::now_at() const {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return std::nullopt;
  struct stat st {};
  // A removed folder keeps no link: its descriptor alone holds it.
  if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) return std::nullopt;
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  std::array<char, PATH_MAX> target{};
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  std::filesystem::path at(std::string(target.data(), static_cast<std::size_t>(n)));
  if (!at.is_absolute() || in_trash(at)) return std::nullopt;
  return at;
}

void HeldFolder::hold_again() {
  const int fd = open_folder(path_);
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool in_trash(const std::filesystem::path& path) {
  std::string previous;
  for (const auto& part : path) {
    const std::string name = part.string();
    if (name == ".Trash" || name.starts_with(".Trash-")) return true;
    if (previous == "Trash" && name == "files") return true;
    previous = name;
  }
  return false;
}

}  // namespace velsor::platform
