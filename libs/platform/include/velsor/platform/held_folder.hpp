#pragma once
// A folder held by what it is rather than by its name: after someone moves it while the program
// runs (by hand, in a file manager), the hold still finds it where it went, and knows when it
// was removed instead.
//
// Threads: every member may be called from any thread (the held folder is behind a mutex).
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace velsor::platform {

class HeldFolder {
 public:
  // Holds the folder at `path` (links followed); none when no folder can be opened there.
  static std::shared_ptr<HeldFolder> hold(std::filesystem::path path);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Where the held folder stands now; none when it was removed, or moved into a trash (a
  // person's way of removing it), or when its place cannot be told.
  std::optional<std::filesystem::path> now_at() const;
  // Holds whatever folder stands at path() now (made again there) in place of the one held; the
  // old one is let go also when none stands there.
  void hold_again();

 private:
  HeldFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  // Invariant: an open O_PATH descriptor of a folder, or -1 once hold_again() found none.
  int fd_ = -1;
};

// Whether `path` lies in a trash folder of the desktop ("…/Trash/files/…", "…/.Trash/…",
// "…/.Trash-{uid}/…"), where what a person removes goes first.
bool in_trash(const std::filesystem::path& path);

}  // namespace velsor::platform
