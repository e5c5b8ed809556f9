// Processes from /proc; a handle is a pidfd, which stays bound to the process it was opened for.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "velsor/platform/processes.hpp"

namespace velsor::platform {

std::string system_error_text(std::string_view context, int error_number) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(error_number));
  std::string out(context);
  out += ": ";
  out += std::strerror(error_number);
  out += " (";
  out += code;
  out += ")";
  return out;
}

namespace {

// The fields of /proc/<pid>/stat after the command name, which may itself hold blanks and
// parentheses: everything after the last ')'. Field 3 (state) is the first of them.
std::optional<std::vector<std::string>> stat_fields(std::uint32_t pid, int& error) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos) {
    error = EINVAL;
    return std::nullopt;
  }
  std::vector<std::string> fields;
  std::istringstream rest(text.substr(close_paren + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// What the kernel adds to the image path of a process whose file was removed or replaced since
// it started, as a package upgraded under a running application leaves it.
constexpr std::string_view kRemovedImageMark = " (deleted)";

// The path the process was started from. With the mark kept, the list would name the
// application "name (deleted)" and a choice saved from it would name no file, so that the
// same application started again from its path was never taken for the one chosen. A file
// whose own name ends so, and that is still there, keeps its name.
std::string image_path(std::string link) {
  if (!link.ends_with(kRemovedImageMark)) return link;
  struct stat file {};
  if (::lstat(link.c_str(), &file) == 0) return link;
  link.resize(link.size() - kRemovedImageMark.size());
  return link;
}

template <class T>
bool parse_number(const std::string& text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

class PidfdHandle final : public ProcessHandle {
 public:
  explicit PidfdHandle(int fd) : fd_(fd) {}
  ~PidfdHandle() override { ::close(fd_); }
  ProcessState state() const override {
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    if (n == 0) return ProcessState::running;
    if (n > 0 && (p.revents & POLLIN) != 0) return ProcessState::exited;
    return ProcessState::failed;
  }

 private:
  int fd_;
};

class ProcProcesses final : public ProcessInspector {
 public:
  Result<ProcessTable> snapshot() const override {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return fail(system_error_text("process snapshot", errno));
    ProcessTable table;
    while (const dirent* entry = ::readdir(dir)) {
      std::uint32_t pid = 0;
      if (!parse_number(entry->d_name, pid) || pid == 0) continue;
      int error = 0;
      const auto fields = stat_fields(pid, error);
      std::uint32_t parent = 0;
      // A process gone between the listing and the read is simply not in the table.
      if (!fields || fields->size() < 2 || !parse_number((*fields)[1], parent)) continue;
      table[pid] = parent;
    }
    ::closedir(dir);
    return table;
  }

  Result<ProcessIdentity> read_identity(std::uint32_t pid) const override {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
      return fail(system_error_text("open process", EINVAL));
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
    if (fd < 0) return fail(system_error_text("open process", errno));
    auto handle = std::make_unique<PidfdHandle>(fd);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);

    const std::string exe_link = "/proc/" + std::to_string(pid) + "/exe";
    std::vector<char> path(4096);
    const ssize_t n = ::readlink(exe_link.c_str(), path.data(), path.size());
    if (n < 0) {
      const int read_error = errno;
      // A process that has exited but is not yet reaped has no executable to show: it is gone,
      // as the identity check below says of one that ends during the reads.
      if (handle->state() != ProcessState::running) {
        return fail(system_error_text("process identity", ESRCH));
      }
      return fail(system_error_text("process executable", read_error));
    }
    if (static_cast<std::size_t>(n) >= path.size()) {
      return fail(system_error_text("process executable", ENAMETOOLONG));
    }
    int error = 0;
    const auto fields = stat_fields(pid, error);
    if (!fields) return fail(system_error_text("process identity", error));
    std::uint64_t start = 0;
    // Field 22 (start time) is the 20th after the command name.
    if (fields->size() < 20 || !parse_number((*fields)[19], start)) {
      return fail(system_error_text("process identity", EINVAL));
    }
    // What /proc showed belongs to the pidfd's process only if that process still ran after
    // the reads: otherwise the number may already name another process.
    if (handle->state() != ProcessState::running) {
      return fail(system_error_text("process identity", ESRCH));
    }
    return ProcessIdentity{image_path(std::string(path.data(), static_cast<std::size_t>(n))),
                           start,
                           std::move(handle)};
  }

  std::uint32_t self_pid() const override { return static_cast<std::uint32_t>(::getpid()); }
};

}  // namespace

const ProcessInspector& system_processes() {
  static const ProcProcesses processes;
  return processes;
}

}  // namespace velsor::platform
