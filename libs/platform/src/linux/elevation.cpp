#include "velsor/platform/elevation.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "velsor/core/log.hpp"
#include "velsor/core/oneshot.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/platform/child_process.hpp"

namespace velsor::platform {
namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr std::string_view kSoundPanelThread = "velsor-sound-panel";
// Waits for an elevated program that outlived its time, so that it never stays a zombie.
constexpr std::string_view kReaperThread = "velsor-elevation-reaper";
// pkexec's own exit codes: the user refused, or no authentication was possible.
constexpr int kPkexecNotAuthorised = 126;
constexpr int kPkexecCannotAuthenticate = 127;
// How much of pkexec's standard error is kept for the message.
constexpr std::size_t kMaxToolText = 4096;
constexpr auto kExitPoll = std::chrono::milliseconds(20);

Result<void> check_root_owned(const std::filesystem::path& path, bool want_directory) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return fail(path.string() + ": " + std::strerror(errno));
  }
  if (want_directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return fail(path.string() + (want_directory ? " is not a folder" : " is not a regular file"));
  }
  if (info.st_uid != 0) return fail(path.string() + " is not owned by root");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(path.string() + " is writable by other users");
  }
  return {};
}

std::string first_line(std::string text) {
  const auto nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  return text;
}

}  // namespace

Result<void> check_trusted_program(const std::filesystem::path& program) {
  if (!program.is_absolute()) return fail(program.string() + " is not an absolute path");
  if (auto folder = check_root_owned(program.parent_path(), true); !folder) return folder;
  return check_root_owned(program, false);
}

std::expected<int, ElevationFailure> run_with_pkexec(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::seconds timeout) {
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = spawn_child(kPkexec, argv);
  if (!child)
    return std::unexpected(
        ElevationFailure{ElevationFailure::Kind::refused, 0, child.error().text});
  ::close(child->stdout_fd);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Collect what pkexec says while waiting for it to end.
    pollfd p{child->stderr_fd, POLLIN, 0};
    if (child->stderr_fd >= 0 && ::poll(&p, 1, static_cast<int>(kExitPoll.count())) > 0) {
      char buffer[512];
      const ssize_t n = ::read(child->stderr_fd, buffer, sizeof buffer);
      if (n > 0 && said.size() < kMaxToolText) said.append(buffer, static_cast<std::size_t>(n));
      if (n == 0) {
        ::close(child->stderr_fd);
        child->stderr_fd = -1;
      }
    } else if (child->stderr_fd < 0) {
      std::this_thread::sleep_for(kExitPoll);
    }
    auto ended = try_reap(child->pid);
    if (!ended) {
      if (child->stderr_fd >= 0) ::close(child->stderr_fd);
      return std::unexpected(ElevationFailure{ElevationFailure::Kind::refused, 0, ended.error()});
    }
    if (ended->has_value()) {
      if (child->stderr_fd >= 0) ::close(child->stderr_fd);
      const ExitStatus status = **ended;
      if (status.signalled) {
        return std::unexpected(
            ElevationFailure{ElevationFailure::Kind::refused, 128 + status.code, status.text()});
      }
      if (status.code == kPkexecNotAuthorised || status.code == kPkexecCannotAuthenticate) {
        return std::unexpected(ElevationFailure{
            ElevationFailure::Kind::refused, status.code, first_line(std::move(said))});
      }
      return status.code;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (child->stderr_fd >= 0) ::close(child->stderr_fd);
      // The elevated program may run as root and refuse our signal; it is reaped whenever it
      // ends, without holding up the caller.
      ::kill(child->pid, SIGTERM);
      const pid_t pid = child->pid;
      if (auto reaper = spawn_named(std::string(kReaperThread), [pid] { (void)reap(pid); });
          !reaper) {
        log::err("VELSOR_ELEVATION cannot reap the elevated program {}: {}",
                 pid,
                 reaper.error().system_text);
      }
      return std::unexpected(ElevationFailure{ElevationFailure::Kind::timed_out, 0, {}});
    }
  }
}

namespace {

// The panel that the system would not run or start, by what a person can do about it: a file
// that is missing (or whose interpreter is) is installed, one the system refuses to run is
// checked, any other reason is told by its number. The system's words go to the log.
SoundPanelFailure panel_failure(int err, const std::filesystem::path& panel) {
  using Kind = SoundPanelFailure::Kind;
  log::err("VELSOR_SOUND_PANEL {} not started: {}", panel.string(), std::strerror(err));
  Kind kind = Kind::not_started;
  if (err == ENOENT || err == ENOTDIR) kind = Kind::not_installed;
  if (err == EACCES || err == EPERM || err == ENOEXEC) kind = Kind::not_runnable;
  return SoundPanelFailure{kind, panel.filename().string(), kind == Kind::not_started ? err : 0};
}

}  // namespace

std::expected<void, SoundPanelFailure> launch_sound_panel(const SpawnThread& spawn,
                                                          const std::filesystem::path& panel) {
  using Kind = SoundPanelFailure::Kind;
  if (::access(panel.c_str(), X_OK) != 0) return std::unexpected(panel_failure(errno, panel));
  // The panel lives as long as the user keeps it open; this thread reaps it when it closes. It
  // ends at once when no panel comes (its sender dropped unsent).
  auto [pid_tx, pid_rx] = oneshot::channel<pid_t>();
  auto reaper = spawn(std::string(kSoundPanelThread), [pid_rx = std::move(pid_rx)]() mutable {
    if (auto pid = pid_rx.recv()) (void)reap(*pid);
  });
  if (!reaper) {
    return std::unexpected(SoundPanelFailure{
        Kind::thread_refused, reaper.error().system_text, reaper.error().os_error});
  }
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet < 0) {
    const int err = errno;
    log::err("VELSOR_SOUND_PANEL /dev/null not opened: {}", std::strerror(err));
    return std::unexpected(SoundPanelFailure{Kind::not_started, panel.filename().string(), err});
  }
  auto child = spawn_child(panel.string(), {}, quiet);
  ::close(quiet);
  if (!child) return std::unexpected(panel_failure(child.error().os_error, panel));
  (void)pid_tx.send(child->pid);
  return {};
}

std::expected<void, SoundPanelFailure> open_sound_panel() {
  return launch_sound_panel([](std::string name, std::move_only_function<void()> body) {
    auto started = spawn_named(std::move(name), std::move(body));
    if (!started) return Result<void, ThreadRefusal>(std::unexpected(std::move(started.error())));
    return Result<void, ThreadRefusal>();  // dropping the handle lets the thread run on
  });
}

}  // namespace velsor::platform
