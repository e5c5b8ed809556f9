#pragma once
// A disk that is slow to take what is written: a file system that passes through to another one
// but takes `step` for each write and each fsync of a file, and that a test can hold still
// altogether (every write and fsync then waits until it is let go, or until the bound of the
// hold). Any thread.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "velsor/platform/file_system.hpp"

namespace velsor::test {

class SlowFileSystem final : public platform::FileSystem {
 public:
  explicit SlowFileSystem(std::chrono::milliseconds step,
                          platform::FileSystem& inner = platform::real_file_system())
      : step_(step), inner_(inner) {}

  // Every later write and fsync waits until release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
    held_until_.reset();
  }
  // Every later write and fsync waits until release(), or until `bound` has passed since this
  // call: the disk then lets go by itself and outlasted() holds. A test that holds the disk to
  // show that no caller waits for a write thus ends even when one does wait, and fails on
  // outlasted(); the bound is one for a hang, far beyond what the test takes while the disk is
  // held.
  void hold_at_most(std::chrono::milliseconds bound) {
    std::lock_guard lock(mutex_);
    held_ = true;
    held_until_ = std::chrono::steady_clock::now() + bound;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
      held_until_.reset();
    }
    released_.notify_all();
  }
  // Whether a hold_at_most reached its bound before release().
  bool outlasted() const {
    std::lock_guard lock(mutex_);
    return outlasted_;
  }
  // The writes and fsyncs of files that have finished.
  int slow_steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

  platform::IoResult<void> create_directories(const platform::fs::path& dir,
                                              std::uint32_t mode) override {
    return inner_.create_directories(dir, mode);
  }
  platform::IoResult<std::unique_ptr<platform::WritableFile>> create_new_file(
      const platform::fs::path& path, std::uint32_t mode) override {
    return wrap(inner_.create_new_file(path, mode));
  }
  platform::IoResult<std::unique_ptr<platform::WritableFile>> open_append(
      const platform::fs::path& path, std::uint32_t mode) override {
    return wrap(inner_.open_append(path, mode));
  }
  platform::IoResult<void> rename(const platform::fs::path& from,
                                  const platform::fs::path& to) override {
    return inner_.rename(from, to);
  }
  platform::IoResult<void> rename_new(const platform::fs::path& from,
                                      const platform::fs::path& to) override {
    return inner_.rename_new(from, to);
  }
  platform::IoResult<void> sync_directory(const platform::fs::path& dir) override {
    return inner_.sync_directory(dir);
  }
  platform::IoResult<std::string> read_file(const platform::fs::path& path,
                                            std::uint64_t max_bytes) override {
    return inner_.read_file(path, max_bytes);
  }
  platform::IoResult<void> remove_file(const platform::fs::path& path) override {
    return inner_.remove_file(path);
  }
  platform::IoResult<std::vector<platform::DirEntry>> list_directory(
      const platform::fs::path& dir) override {
    return inner_.list_directory(dir);
  }
  platform::IoResult<platform::FileStatus> status(const platform::fs::path& path) override {
    return inner_.status(path);
  }

 private:
  class SlowFile final : public platform::WritableFile {
   public:
    SlowFile(SlowFileSystem& owner, std::unique_ptr<platform::WritableFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    platform::IoResult<void> write_all(std::string_view bytes) override {
      owner_.take_step();
      return inner_->write_all(bytes);
    }
    platform::IoResult<void> sync() override {
      owner_.take_step();
      return inner_->sync();
    }

   private:
    SlowFileSystem& owner_;
    std::unique_ptr<platform::WritableFile> inner_;
  };

  platform::IoResult<std::unique_ptr<platform::WritableFile>> wrap(
      platform::IoResult<std::unique_ptr<platform::WritableFile>> opened) {
    if (!opened) return opened;
    return std::make_unique<SlowFile>(*this, std::move(*opened));
  }

  // The slow disk at work: the time a write or an fsync takes on it.
  void take_step() {
    {
      std::unique_lock lock(mutex_);
      if (held_until_) {
        if (!released_.wait_until(lock, *held_until_, [&] { return !held_; })) {
          // Invariant: a hold that reached its bound is over for every waiting step.
          outlasted_ = true;
          held_ = false;
          held_until_.reset();
          released_.notify_all();
        }
      } else {
        released_.wait(lock, [&] { return !held_; });
      }
    }
    std::this_thread::sleep_for(step_);
    std::lock_guard lock(mutex_);
    ++steps_;
  }

  const std::chrono::milliseconds step_;
  platform::FileSystem& inner_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::optional<std::chrono::steady_clock::time_point> held_until_;
  bool outlasted_ = false;
  int steps_ = 0;
};

}  // namespace velsor::test
