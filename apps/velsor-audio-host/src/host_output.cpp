#include "host_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velsor::audio_host {

Result<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> FdOutput::write_out(std::string_view bytes) {
  std::lock_guard lock(out_mutex_);
  if (auto written = write_all(out_fd_, bytes); !written) {
    return fail(std::string("write standard output: ") + std::strerror(written.error()));
  }
  return {};
}

void FdOutput::write_err(std::string_view line) {
  std::lock_guard lock(err_mutex_);
  (void)write_all(err_fd_, line);
}

}  // namespace velsor::audio_host
