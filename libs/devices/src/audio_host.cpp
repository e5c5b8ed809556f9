#include "velsor/devices/audio_host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "velsor/core/json_read.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/platform/audio_host_events.hpp"
#include "velsor/platform/child_process.hpp"

namespace velsor::devices::audio_host {
namespace {

// Reads the audio host's output while it runs.
constexpr std::string_view kHostReaderThread = "velsor-host-reader";

using SteadyClock = std::chrono::steady_clock;

// What both readers of one host share.
struct HostRun {
  audio::SharedCounter selection;
  std::uint64_t generation = 0;  // the selection this host was started for
  std::shared_ptr<std::atomic<bool>> helper_failed;
  std::shared_ptr<std::atomic<bool>> server_lost;
  std::shared_ptr<TapSink> sink;
  std::uint8_t origin = 0;
  // The Listen direction's generation when the host started: a Stop for this host's end can only
  // ever stop the run it fed.
  std::uint64_t listen_generation = 0;
  std::atomic<std::uint32_t> rate{kDefaultRate};
  // Raised by the first Stop this host sends: one host ending sends exactly one Stop.
  std::atomic<bool> stop_sent{false};
  // Raised by the standard-error reader once it read its last line.
  std::atomic<bool> events_read{false};
  // What the start made of the host. A host that ended before it was handed over is told by the
  // start's failure: its readers tell nothing of its end, or one end would be told twice (the
  // start's failure, then the host's). Settled by the start on its way out, whichever way.
  enum class Standing : std::uint8_t { starting, running, failed_to_start };
  std::atomic<Standing> standing{Standing::starting};

  bool current() const { return selection->load(std::memory_order_acquire) == generation; }
  // The start's thread.
  void settle(Standing how) {
    standing.store(how, std::memory_order_release);
    standing.notify_all();
  }
  // Reader threads. Whether this host's failures are the readers' to tell: waits for the start,
  // which settles without waiting on the readers.
  bool tells_its_end() const {
    standing.wait(Standing::starting, std::memory_order_acquire);
    return standing.load(std::memory_order_acquire) == Standing::running;
  }
  void stop_listen_once() {
    if (!stop_sent.exchange(true, std::memory_order_acq_rel)) {
      sink->stop_listen_if_current(listen_generation);
    }
  }
  void fail_capture() { helper_failed->store(true, std::memory_order_release); }
  // The host writes its last event before its output ends, but the two pipes are read apart:
  // the end of the output waits, a bounded while, for that event to have been read.
  void await_events_read() const {
    const auto until = SteadyClock::now() + kEventsReadGrace;
    while (!events_read.load(std::memory_order_acquire) && SteadyClock::now() < until) {
      std::this_thread::sleep_for(kEventsReadPoll);
    }
  }
};

void read_helper_stdout(int fd, std::shared_ptr<HostRun> run) {
  char buffer[kPcmReadBytes];
  ByteCarry carry;
  std::uint64_t dropped_chunks = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!run->current()) break;
    auto samples = pcm16_to_f32(std::string_view(buffer, static_cast<std::size_t>(n)), carry);
    if (samples.empty()) continue;
    const std::uint32_t rate = run->rate.load(std::memory_order_acquire);
    CapturedFrame frame{std::move(samples), 1, run->origin, rate > 1 ? rate : 1};
    if (run->sink->try_send(std::move(frame), run->selection, run->generation) ==
        SendOutcome::full) {
      ++dropped_chunks;
      if ((dropped_chunks & (dropped_chunks - 1)) == 0) {
        log::err("VELSOR_TAP capture_queue_dropped_chunks={}", dropped_chunks);
      }
    }
  }
  if (run->tells_its_end() && run->current()) {
    run->await_events_read();
    run->fail_capture();
    run->stop_listen_once();
    run->sink->notice_capture_interrupted(run->generation);
  }
  ::close(fd);
}

void fail_on_event(HostRun& run, std::string detail) {
  if (!run.tells_its_end()) return;
  run.fail_capture();
  if (run.current()) run.stop_listen_once();
  run.sink->notice_capture_failed(run.generation, std::move(detail));
}

void handle_event_line(std::string_view line, HostRun& run, bool& no_permission_reported) {
  const auto event = platform::read_host_event(line);
  if (!event) return;
  if (std::holds_alternative<platform::HostNoPermission>(*event)) {
    if (!run.tells_its_end()) return;
    run.fail_capture();
    if (!no_permission_reported && run.current()) run.stop_listen_once();
    no_permission_reported = true;
    run.sink->notice_missing_permission(run.generation);
  } else if (const auto* error = std::get_if<platform::HostErrorEvent>(&*event)) {
    // Before the failure itself, so that whoever sees the failure sees its cause with it.
    if (error->server_lost()) run.server_lost->store(true, std::memory_order_release);
    fail_on_event(run, error->message);
  } else if (const auto* format = std::get_if<platform::HostFormatEvent>(&*event)) {
    if (format->sample_rate < kMinRate || format->sample_rate > kMaxRate) {
      // Audio at such a rate cannot be resampled sensibly: the capture fails instead.
      fail_on_event(
          run,
          "audio host announced an unsupported sample rate " + std::to_string(format->sample_rate));
      return;
    }
    run.rate.store(format->sample_rate, std::memory_order_release);
  }
}

void read_helper_stderr(int fd, std::shared_ptr<HostRun> run) {
  bool no_permission_reported = false;
  std::string pending;  // the line so far, cut at kMaxEventLine
  char buffer[8192];
  bool stop = false;
  while (!stop) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      pending.append(part.substr(0, kMaxEventLine - std::min(kMaxEventLine, pending.size())));
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (!run->current()) {
        stop = true;
        break;
      }
      // A line that is not UTF-8 is no event of the host's: it is skipped, and reading goes on.
      if (text::is_valid_utf8(pending)) handle_event_line(pending, *run, no_permission_reported);
      pending.clear();
    }
  }
  run->events_read.store(true, std::memory_order_release);
  ::close(fd);
}

class MeetingBusFollower final : public ListenBusFollower {
 public:
  explicit MeetingBusFollower(std::unique_ptr<MeetingBusMonitor> monitor)
      : monitor_(std::move(monitor)) {}
  MeetingBusStatus status() const override { return monitor_->status(); }

 private:
  std::unique_ptr<MeetingBusMonitor> monitor_;
};

}  // namespace

Result<std::unique_ptr<ListenBusFollower>> start_meeting_bus_follower(
    audio::ChunkTrySend target, audio::SharedCounter selection, std::uint64_t generation,
    const DeviceContext& context) {
  // The follower moves its own counter on for every stream it opens or gives up; moving the
  // selection counter instead would make the source-control worker take its own request for a
  // superseded one. The selection only gates the chunks.
  auto monitor = MeetingBusMonitor::start(
      std::make_shared<std::atomic<std::uint64_t>>(0),
      MeetingBusTarget{std::move(target), {std::move(selection), generation}},
      context);
  if (!monitor) return std::unexpected(monitor.error());
  return std::unique_ptr<ListenBusFollower>(new MeetingBusFollower(std::move(*monitor)));
}

std::vector<float> pcm16_to_f32(std::string_view bytes, ByteCarry& carry) {
  std::vector<float> out;
  out.reserve((bytes.size() + 1) / 2);
  const auto sample = [](std::uint8_t low, std::uint8_t high) {
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    return static_cast<float>(value) / 32768.0f;
  };
  std::size_t i = 0;
  if (carry.pending && !bytes.empty()) {
    out.push_back(sample(carry.low, static_cast<std::uint8_t>(bytes[0])));
    i = 1;
    carry.pending = false;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    out.push_back(
        sample(static_cast<std::uint8_t>(bytes[i]), static_cast<std::uint8_t>(bytes[i + 1])));
  }
  if (i < bytes.size()) {
    carry.low = static_cast<std::uint8_t>(bytes[i]);
    carry.pending = true;
  }
  return out;
}

TapRecord new_tap_record(audio::SharedCounter selection_generation, std::string host_path,
                         std::shared_ptr<TapSink> sink) {
  TapRecord tap;
  tap.selection_generation = std::move(selection_generation);
  tap.helper_failed = std::make_shared<std::atomic<bool>>(false);
  tap.server_lost = std::make_shared<std::atomic<bool>>(false);
  tap.host_path = std::move(host_path);
  tap.sink = std::move(sink);
  return tap;
}

bool host_available(const std::string& host_path) {
  std::error_code ignored;
  return !host_path.empty() && std::filesystem::is_regular_file(host_path, ignored) &&
         ::access(host_path.c_str(), X_OK) == 0;
}

Result<std::vector<ProcessRow>> list_processes(const std::string& host_path) {
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec);
  const std::string dir = ec ? std::string("/tmp") : folder.string();
  // An unnamed file: it disappears with its last descriptor, on every path out of here.
  const int file = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file < 0) return fail(std::strerror(errno));
  struct FileGuard {
    int fd;
    ~FileGuard() { ::close(fd); }
  } guard{file};

  auto child = platform::spawn_child(host_path, {"--list"}, file);
  if (!child) return std::unexpected(child.error().text);
  const auto abandon = [&](std::string error) -> Result<std::vector<ProcessRow>> {
    platform::kill_child(child->pid);
    (void)platform::reap(child->pid);
    return fail(std::move(error));
  };
  const auto started = SteadyClock::now();
  platform::ExitStatus status;
  for (;;) {
    auto ended = platform::try_reap(child->pid);
    if (!ended) return abandon("audio process list wait: " + ended.error());
    if (ended->has_value()) {
      status = **ended;
      break;
    }
    struct stat info {};
    if (::fstat(file, &info) != 0) {
      return abandon(std::string("audio process list output: ") + std::strerror(errno));
    }
    if (static_cast<std::uint64_t>(info.st_size) > kListOutputLimit) {
      return abandon("audio process list exceeds size limit");
    }
    if (SteadyClock::now() - started >= kListTimeout) {
      return abandon("audio process list timed out");
    }
    std::this_thread::sleep_for(kListPoll);
  }
  if (!status.success()) return fail("audio process list exited " + status.text());

  std::string output(kListOutputLimit + 1, '\0');
  std::size_t got = 0;
  while (got < output.size()) {
    const ssize_t n =
        ::pread(file, output.data() + got, output.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kListOutputLimit) return fail("audio process list exceeds size limit");
  output.resize(got);
  return parse_process_list(output);
}

Result<std::vector<ProcessRow>> parse_process_list(std::string_view output) {
  auto rows = json::read<std::vector<ProcessRow>>(output);
  if (!rows) return fail(rows.error().message);
  return std::move(*rows);
}

Result<void, ThreadRefusal> start_detached_reader(std::move_only_function<void()> reader) {
  // Dropping the handle lets the reader run on by itself.
  auto started = spawn_named(std::string(kHostReaderThread), std::move(reader));
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

Result<void, ListenStartFailure> start_capture_helper(TapRecord& tap, const CaptureTarget& target,
                                                      std::uint64_t generation,
                                                      std::uint8_t origin) {
  using Kind = ListenStartFailure::Kind;
  const auto failed = [](Kind kind, std::string words) {
    return std::unexpected(ListenStartFailure{kind, std::move(words)});
  };
  std::vector<std::string> args = {
      "--target",
      target.process ? "pid:" + std::to_string(target.process->pid) : std::string("system"),
      "--exclude-pids",
      std::to_string(::getpid())};
  if (target.process) {
    if (!target.process->start_time) {
      return failed(Kind::process_unconfirmed,
                    "Windows process identity is missing; refresh the list");
    }
    args.insert(args.end(),
                {"--expected-exe",
                 target.process->exe,
                 "--expected-start",
                 std::to_string(*target.process->start_time)});
  }
  auto child = platform::spawn_child(tap.host_path, args);
  if (!child) return failed(Kind::helper_not_started, std::move(child.error().text));

  auto run = std::make_shared<HostRun>();
  run->selection = tap.selection_generation;
  run->generation = generation;
  run->helper_failed = tap.helper_failed;
  run->server_lost = tap.server_lost;
  run->sink = tap.sink;
  run->origin = origin;
  run->listen_generation = tap.sink->listen_generation();
  // Every way out but the hand-over leaves the host failed to start.
  struct Settle {
    HostRun& run;
    HostRun::Standing how = HostRun::Standing::failed_to_start;
    ~Settle() { run.settle(how); }
  } settle{*run};
  const auto abandon = [&](std::string error,
                           std::optional<ThreadRefusal> refusal =
                               std::nullopt) -> Result<void, ListenStartFailure> {
    platform::kill_child(child->pid);
    (void)platform::reap(child->pid);
    return std::unexpected(
        ListenStartFailure{Kind::helper_not_started, std::move(error), std::move(refusal)});
  };
  // Each reader owns its pipe end once it runs; one the system refused is closed here, and a
  // reader already running ends at the killed host's end of file.
  if (auto started =
          tap.start_reader([fd = child->stderr_fd, run] { read_helper_stderr(fd, run); });
      !started) {
    ::close(child->stderr_fd);
    ::close(child->stdout_fd);
    return abandon(std::string(kReaderRefused) + started.error().system_text, started.error());
  }
  if (auto started =
          tap.start_reader([fd = child->stdout_fd, run] { read_helper_stdout(fd, run); });
      !started) {
    ::close(child->stdout_fd);
    return abandon(std::string(kReaderRefused) + started.error().system_text, started.error());
  }

  auto ended = platform::try_reap(child->pid);
  if (!ended) return abandon("capture helper startup wait: " + ended.error());
  if (ended->has_value()) {
    // Its last event says why it ended: a host that lost the audio server is told as that, not
    // as a source to choose again. Its readers, told first that the end is the start's to tell,
    // read that event without telling it.
    run->settle(HostRun::Standing::failed_to_start);
    run->await_events_read();
    const bool server_lost = run->server_lost->load(std::memory_order_acquire);
    return failed(server_lost ? Kind::audio_server_lost : Kind::helper_exited,
                  "capture helper exited during startup: " + (*ended)->text());
  }
  tap.child = RunningHost{child->pid};
  settle.how = HostRun::Standing::running;
  return {};
}

void stop_capture_helper(TapRecord& tap) {
  tap.meeting_bus_follower.reset();
  if (!tap.child) return;
  const pid_t pid = tap.child->pid;
  tap.child.reset();
  // Not reaped yet, so the number still names our child.
  platform::kill_child(pid);
  auto status = platform::reap(pid);
  log::err("VELSOR_TAP_CHILD reaped pid={} status={}",
           pid,
           status ? "Ok(" + status->text() + ")" : "Err(" + status.error() + ")");
}

}  // namespace velsor::devices::audio_host
