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
  // Any thread. Writes one line (its line feed included) to standard error; failures are lost.
  virtual void write_err(std::string_view line) = 0;
};

// Standard output and standard error of this process, written with write(2) loops.
class FdOutput final : public HostOutput {
 public:
  FdOutput(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd) {}
  Result<void> write_out(std::string_view bytes) override;
  void write_err(std::string_view line) override;

 private:
  int out_fd_;
  int err_fd_;
  std::mutex out_mutex_;
  std::mutex err_mutex_;
};

// Writes all of `bytes` to `fd`, going on after interruptions and short writes; errno on failure.
Result<void, int> write_all(int fd, std::string_view bytes);

}  // namespace velsor::audio_host
