#include "velsor/core/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace velsor::log {

namespace {
std::mutex g_mutex;
// Live captures, oldest first; the newest receives the lines. A capture that goes out of order
// leaves the others as they were.
// Never destroyed: a detached thread may still log while the process exits.
std::vector<LogCapture*>& captures() {
  static auto* all = new std::vector<LogCapture*>;
  return *all;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log stream
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}
}  // namespace

struct LogCapture::Impl {
  std::vector<CapturedLine> lines;
};

LogCapture::LogCapture() : impl_(new Impl) {
  std::lock_guard lock(g_mutex);
  captures().push_back(this);
}

LogCapture::~LogCapture() {
  {
    std::lock_guard lock(g_mutex);
    std::erase(captures(), this);
  }
  delete impl_;
}

std::vector<CapturedLine> LogCapture::lines() const {
  std::lock_guard lock(g_mutex);
  return impl_->lines;
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (auto& l : lines()) out.push_back(l.text);
  return out;
}

std::vector<std::string> LogCapture::texts_starting_with(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto& l : lines()) {
    if (std::string_view(l.text).starts_with(prefix)) out.push_back(l.text);
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(g_mutex);
  impl_->lines.clear();
}

void line(Stream stream, std::string_view text) {
  std::string buffer;
  buffer.reserve(text.size() + 1);
  buffer.append(text);
  buffer.push_back('\n');
  std::lock_guard lock(g_mutex);
  if (!captures().empty()) {
    captures().back()->impl_->lines.push_back({stream, std::string(text)});
    return;
  }
  write_all(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO, buffer.data(), buffer.size());
}

}  // namespace velsor::log
