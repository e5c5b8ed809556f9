/*
 * Runs the audio host with "--watch" while its process list is wanted and keeps the newest list it
 * writes. need() starts the child and a reader thread; the reader splits the child's two pipes
 * into lines, parses each list and stores it in state shared under one mutex; rows() waits on that
 * state. The reader holds the shared state itself, and stop() kills the child first so that the
 * pipes end and the join returns.
 */
#include "velsor/devices/application_list.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "velsor/core/log.hpp"
#include "velsor/platform/child_process.hpp"

namespace velsor::devices::audio_host {

namespace {

ProcessListResult read_list(std::string_view line) {
  auto rows = parse_process_list(line);
  if (!rows) {
    return std::unexpected(
        ProcessListFailure{ProcessListFailure::Kind::unreadable, std::move(rows.error())});
  }
  return std::move(*rows);
}

}  // namespace

// Takes over both descriptors and returns once both pipes have ended or poll fails. A list counts
// only when its newline arrives, so one cut off by the end of the output is dropped.
std::string read_list_lines(int out, int err,
                            const std::function<void(ProcessListResult)>& on_list) {
  std::string line;        // the list being read
  bool skipping = false;   // the rest of a list that was too long
  std::string err_line;    // the standard-error line being read
  std::string last_error;  // the last whole one
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  char buffer[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Reading a pipe that reported nothing could block while the other one has data.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor, and the outer loop ends when both are negative.
        fds[i].fd = -1;
        continue;
      }
      std::string_view chunk(buffer, static_cast<std::size_t>(n));
      for (;;) {
        const auto nl = chunk.find('\n');
        const std::string_view part = chunk.substr(0, nl);
        if (i == 0) {
          if (!skipping) line.append(part);
          if (!skipping && line.size() > kListOutputLimit) {
            // Told once per oversized list: `skipping` then discards the rest up to its newline,
            // where the next list starts afresh.
            on_list(std::unexpected(ProcessListFailure{ProcessListFailure::Kind::too_long,
                                                       "audio process list exceeds size limit"}));
            line.clear();
            skipping = true;
          }
        } else {
          // Cuts the line at kMaxEventLine: with 10 bytes of room left, a 30-byte part adds 10,
          // and later parts add nothing.
          err_line.append(part.substr(0, kMaxEventLine - std::min(kMaxEventLine, err_line.size())));
        }
        if (nl == std::string_view::npos) break;
        chunk.remove_prefix(nl + 1);
        if (i == 0) {
          if (!skipping) on_list(read_list(line));
          line.clear();
          skipping = false;
        } else {
          last_error = std::exchange(err_line, {});
        }
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // Words the child left without a final newline are newer than the last whole line, so they win.
  return err_line.empty() ? last_error : err_line;
}

ApplicationList::ApplicationList(std::string host_path)
    : host_path_(std::move(host_path)), available_(audio_host::host_available(host_path_)) {}

ApplicationList::~ApplicationList() {
  stop();
}

void ApplicationList::set_on_change(std::function<void()> on_change) {
  std::lock_guard lock(lists_->mutex);
  lists_->on_change = std::move(on_change);
}

// A helper whose reader has finished is cleared away first, so asking again starts a new child. An
// unavailable host is no error here.
Result<void> ApplicationList::need(bool needed) {
  bool ended = false;
  {
    std::lock_guard lock(lists_->mutex);
    ended = helper_ != nullptr && !lists_->running;
  }
  if (!needed || ended) stop();
  if (!needed || helper_ != nullptr || !available_) return {};
  auto child = platform::spawn_child(host_path_, {"--watch"});
  if (!child) return std::unexpected("audio process list: " + child.error().text);
  {
    // Set before the reader exists; afterwards, this could overwrite the end reported by a child
    // that exits at once.
    std::lock_guard lock(lists_->mutex);
    lists_->latest.reset();
    lists_->running = true;
    lists_->stopping = false;
  }
  auto helper = std::make_unique<Helper>();
  helper->pid = child->pid;
  auto reader = spawn_named(
      std::string(kListReaderName),
      [lists = lists_, out = child->stdout_fd, err = child->stderr_fd] {
        // Copies the callback and unlocks before calling it, so the callback may call rows(). It
        // runs on the reader thread, which stop() joins, so it must not call stop().
        const auto notify = [&lists](std::unique_lock<std::mutex>& lock) {
          auto on_change = lists->stopping ? nullptr : lists->on_change;
          lock.unlock();
          lists->changed.notify_all();
          if (on_change) on_change();
        };
        const std::string said =
            read_list_lines(out, err, [&lists, &notify](ProcessListResult list) {
              std::unique_lock lock(lists->mutex);
              lists->latest = std::move(list);
              notify(lock);
            });
        std::unique_lock lock(lists->mutex);
        lists->running = false;
        // A list or failure already stored outlives the child's end; only a child that delivered
        // neither is reported as ended.
        if (!lists->latest) {
          lists->latest = std::unexpected(ProcessListFailure{
              ProcessListFailure::Kind::ended,
              said.empty() ? std::string(kListEnded) : std::string(kListEnded) + ": " + said});
        }
        if (!lists->stopping) log::err("VELSOR_APP_LIST ended {}", said);
        notify(lock);
      });
  // No reader took over the pipes, so they are closed here, and `running` is lowered so that
  // rows() does not wait for a list.
  if (!reader) {
    ::close(child->stdout_fd);
    ::close(child->stderr_fd);
    platform::kill_child(child->pid);
    (void)platform::reap(child->pid);
    std::lock_guard lock(lists_->mutex);
    lists_->running = false;
    lists_->latest.reset();
    return std::unexpected("audio process list reader: " + reader.error().system_text);
  }
  helper->reader = std::move(*reader);
  helper_ = std::move(helper);
  log::err("VELSOR_APP_LIST following pid={}", helper_->pid);
  return {};
}

void ApplicationList::stop() {
  if (!helper_) return;
  {
    std::lock_guard lock(lists_->mutex);
    // Raised before the kill, so the reader neither logs this end nor calls the callback for it.
    lists_->stopping = true;
  }
  // Not reaped yet, so the number still names our child; its end ends the reader.
  platform::kill_child(helper_->pid);
  (void)platform::reap(helper_->pid);
  (void)helper_->reader.join();
  log::err("VELSOR_APP_LIST stopped pid={}", helper_->pid);
  helper_.reset();
  // Cleared only after the join, when the reader can no longer store anything.
  std::lock_guard lock(lists_->mutex);
  lists_->latest.reset();
}

ProcessListResult ApplicationList::rows(std::chrono::milliseconds bound) const {
  std::unique_lock lock(lists_->mutex);
  lists_->changed.wait_for(
      lock, bound, [this] { return lists_->latest.has_value() || !lists_->running; });
  // Nothing within `bound`, or no child running, reads as an empty list; a stored failure is
  // returned as it is.
  if (!lists_->latest) return std::vector<ProcessRow>{};
  return *lists_->latest;
}

}  // namespace velsor::devices::audio_host
