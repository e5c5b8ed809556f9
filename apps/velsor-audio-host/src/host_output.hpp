#pragma once
// The host's two output streams: the payload on standard output, event and statistics lines on
// standard error. Each write goes out whole under its stream's lock, so lines never interleave.
#include <mutex>
#include <string_view>

#include "velsor/core/result.hpp"

namespace velsor::audio_host {

class HostOutput {
 public:
  virtual ~HostOutput() = default;
  // Any thread. Writes all of `bytes` to standard output; the error's text on failure.
  virtual Result<void> write_out(std::string_view bytes) = 0;
  // Any thread. Writes to standard output what it takes of `bytes` without waiting for its
  // reader; the count written (all of it where a writer never waits for a reader, as on a file).
  virtual Result<std::size_t> write_out_now(std::string_view bytes) = 0;
  // Any thread. Writes one line (its line feed included) to standard error; failures are lost.
  virtual void write_err(std::string_view line) = 0;
};

// Standard output and standard error of this process, written with write(2) loops.
// Writes that must not wait go through a second, non-blocking open file description of
// standard output, so that the flags of the one shared with the reader stay as they are (a
// socket takes a per-call flag instead).
class FdOutput final : public HostOutput {
 public:
  FdOutput(int out_fd, int err_fd);
  ~FdOutput() override;
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;
  Result<void> write_out(std::string_view bytes) override;
  Result<std::size_t> write_out_now(std::string_view bytes) override;
  void write_err(std::string_view line) override;

 private:
  enum class NowMode { plain, nonblocking, socket };
  int out_fd_;
  int err_fd_;
  NowMode now_mode_ = NowMode::plain;
  int nonblocking_fd_ = -1;  // owned; only for NowMode::nonblocking
  std::mutex out_mutex_;
  std::mutex err_mutex_;
};

// Writes all of `bytes` to `fd`, going on after interruptions and short writes; errno on failure.
Result<void, int> write_all(int fd, std::string_view bytes);
// Writes what `fd`, opened non-blocking, takes of `bytes` (a socket with send(2) and a flag that
// does not wait); the count written, errno on failure.
Result<std::size_t, int> write_available(int fd, std::string_view bytes, bool socket);

}  // namespace velsor::audio_host
