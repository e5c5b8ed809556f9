/*
 * Writes bytes to the two output descriptors, either waiting until all are taken or stopping once
 * the reader takes no more. The constructor picks how the second kind is done from the type of
 * standard output, and that choice then holds for the object's life. Both kinds share one lock, so
 * their bytes cannot mix.
 */
#include "host_output.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velsor::audio_host {

Result<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A short write leaves the rest in the view for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t, int> write_available(int fd, std::string_view bytes, bool socket) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
               : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full pipe or socket buffer is no error: the count so far is returned, and the caller
      // must offer the rest again. If 1000 of 1920 bytes went out, it goes on from byte 1000.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return std::unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

FdOutput::FdOutput(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd) {
  struct stat st {};
  if (::fstat(out_fd_, &st) != 0 || S_ISREG(st.st_mode)) return;  // a file never waits
  if (S_ISSOCK(st.st_mode)) {
    now_mode_ = NowMode::socket;
    return;
  }
  // A pipe, a FIFO or a terminal: opened again through the process's descriptor table.
  const std::string path = "/proc/self/fd/" + std::to_string(out_fd_);
  // Opening the path anew gives a separate file description, whereas dup would share its
  // O_NONBLOCK flag with out_fd_. O_NOCTTY keeps a terminal from becoming the controlling one.
  nonblocking_fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (nonblocking_fd_ >= 0) now_mode_ = NowMode::nonblocking;
}

FdOutput::~FdOutput() {
  // out_fd_ and err_fd_ are not owned and stay open.
  if (nonblocking_fd_ >= 0) ::close(nonblocking_fd_);
}

Result<std::size_t> FdOutput::write_out_now(std::string_view bytes) {
  std::lock_guard lock(out_mutex_);
  if (now_mode_ == NowMode::plain) {
    if (auto written = write_all(out_fd_, bytes); !written) {
      return fail(std::string("write standard output: ") + std::strerror(written.error()));
    }
    return bytes.size();
  }
  // A socket is used through out_fd_ itself, since MSG_DONTWAIT applies per call.
  const int fd = now_mode_ == NowMode::socket ? out_fd_ : nonblocking_fd_;
  auto written = write_available(fd, bytes, now_mode_ == NowMode::socket);
  if (!written)
    return fail(std::string("write standard output: ") + std::strerror(written.error()));
  return *written;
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
