#include "host.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <optional>
#include <set>

#include "velsor/core/json_write.hpp"
#include "velsor/core/text.hpp"

namespace velsor::audio_host {
namespace {

using platform::ProcessState;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint16_t kChannels = platform::kAppAudioChannels;
constexpr std::uint32_t kRate = platform::kAppAudioRate;

// The name after the last '/': on this platform '\' is an ordinary character of a file name.
std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Frames of one chunk of standard output (20 ms): every write holds whole chunks.
constexpr std::size_t kChunkFrames = kRate / 50;
constexpr std::size_t kChunkBytes = kChunkFrames * kChannels * sizeof(std::int16_t);
static_assert(kMaxPendingBytes % kChunkBytes == 0);

// Appends `samples` to `out` as 16-bit little-endian bytes.
void append_le(std::span<const std::int16_t> samples, std::string& out) {
  if constexpr (std::endian::native == std::endian::little) {
    out.append(reinterpret_cast<const char*>(samples.data()), samples.size_bytes());
  } else {
    for (const std::int16_t sample : samples) {
      const auto bits = static_cast<std::uint16_t>(sample);
      out.push_back(static_cast<char>(bits & 0xFF));
      out.push_back(static_cast<char>(bits >> 8));
    }
  }
}

// Turns the captured packets into 20 ms chunks of PCM on standard output, on the capture loop's
// own thread: the samples are the capture's own, so a packet is only cut into chunks and out in
// one write per wake-up that never waits for the reader. What the reader does not take at once
// is kept, up to kMaxPendingBytes, and offered again at the next wake-up; chunks beyond that are
// dropped whole and counted, so a stalled reader never holds up the capture.
class PcmWriter {
 public:
  PcmWriter(HostOutput& output, const Env& env)
      : output_(&output),
        diagnostics_(env.get("VELSOR_AUDIO_DIAGNOSTICS").has_value()),
        last_line_(SteadyClock::now()) {
    pending_.reserve(kMaxPendingBytes + kChunkBytes);
  }

  // Set once standard output has failed; nothing is written after that.
  bool failed() const { return failed_; }

  // Audio was lost before the next packet: the chunk begun before it is thrown away, so that
  // a loss shows as missing chunks, never as a torn one.
  void mark_discontinuity() {
    pending_.resize(pending_.size() - begun_frames_ * kChannels * sizeof(std::int16_t));
    begun_frames_ = 0;
    ++discontinuities_;
  }

  // Adds `frames` frames of `samples` (of silence when null) to the chunks.
  void take(const std::int16_t* samples, std::size_t frames) {
    accepted_frames_ += frames;
    if (failed_) return;
    while (frames > 0) {
      const std::size_t piece = std::min(frames, kChunkFrames - begun_frames_);
      const std::size_t count = piece * kChannels;
      if (samples == nullptr) {
        pending_.append(count * sizeof(std::int16_t), '\0');
      } else {
        append_le(std::span<const std::int16_t>(samples, count), pending_);
        samples += count;
      }
      frames -= piece;
      begun_frames_ += piece;
      if (begun_frames_ == kChunkFrames) finish_chunk();
    }
  }

  // Offers the whole chunks that are pending to standard output without waiting.
  void flush() {
    const std::size_t ready = pending_.size() - begun_frames_ * kChannels * sizeof(std::int16_t);
    if (failed_ || ready == 0) return;
    auto written = output_->write_out_now(std::string_view(pending_).substr(0, ready));
    if (!written) {
      failed_ = true;
      pending_.clear();
      begun_frames_ = 0;
      return;
    }
    // Keeps its capacity: no allocation per chunk.
    pending_.erase(0, *written);
  }

  // A statistics line when they are asked for or frames were dropped, at most once a
  // kStatsInterval.
  void report(SteadyClock::time_point now) {
    if ((!diagnostics_ && dropped_frames_ == last_dropped_) || now - last_line_ < kStatsInterval) {
      return;
    }
    output_->write_err("VELSOR_CAPTURE rate=" + std::to_string(kRate) +
                       " channels=" + std::to_string(kChannels) +
                       " accepted_frames=" + std::to_string(accepted_frames_) +
                       " dropped_frames=" + std::to_string(dropped_frames_) +
                       " discontinuities=" + std::to_string(discontinuities_) + "\n");
    last_line_ = now;
    last_dropped_ = dropped_frames_;
  }

 private:
  // The chunk at the end of what is pending is whole: it stays while what is pending before it
  // is within kMaxPendingBytes, else it is dropped and counted.
  void finish_chunk() {
    begun_frames_ = 0;
    if (pending_.size() > kMaxPendingBytes) {
      pending_.resize(pending_.size() - kChunkBytes);
      dropped_frames_ += kChunkFrames;
    }
  }

  HostOutput* output_;
  // Whole chunks of PCM not yet taken by standard output (the first possibly begun; never more
  // than kMaxPendingBytes of them), then the frames of the chunk being filled.
  std::string pending_;
  std::size_t begun_frames_ = 0;  // below kChunkFrames between calls
  bool diagnostics_;
  bool failed_ = false;
  std::uint64_t accepted_frames_ = 0;
  std::uint64_t dropped_frames_ = 0;
  std::uint64_t discontinuities_ = 0;
  SteadyClock::time_point last_line_;
  std::uint64_t last_dropped_ = 0;
};

// Moves one packet into the writer: the packet stays the caller's to release.
Result<void> forward_packet(const platform::AppAudioPacket& packet, std::uint32_t buffer_frames,
                            PcmWriter& writer) {
  if (packet.frames > buffer_frames) return fail("capture packet exceeded negotiated buffer");
  const bool silent = (packet.flags & platform::kPacketSilent) != 0;
  if (!silent && packet.frames > 0 &&
      (packet.data == nullptr ||
       reinterpret_cast<std::uintptr_t>(packet.data) % alignof(std::int16_t) != 0)) {
    // The wording the client knows for a capture buffer it cannot read, whatever its samples.
    return fail("invalid float capture buffer");
  }
  if ((packet.flags & platform::kPacketDiscontinuity) != 0) writer.mark_discontinuity();
  writer.take(silent ? nullptr : packet.data, packet.frames);
  return {};
}

// The capture loop: moves packets from the capture to standard output until a stop condition.
Result<void> capture_packets(const std::atomic<bool>& stop_requested,
                             const platform::ProcessHandle& parent,
                             const platform::ProcessHandle* target,
                             platform::AppAudioCapture& capture, std::uint32_t buffer_frames,
                             PcmWriter& writer) {
  // The processes are looked at first at once, then once a kProcessCheckPeriod.
  auto next_check = SteadyClock::now();
  while (!stop_requested.load(std::memory_order_acquire) && !writer.failed()) {
    if (const auto now = SteadyClock::now(); now >= next_check) {
      if (parent.state() != ProcessState::running) break;
      if (target != nullptr && target->state() != ProcessState::running) {
        return fail("selected process exited");
      }
      next_check = now + kProcessCheckPeriod;
    }
    auto waited = capture.wait(kCaptureWaitSlice);
    if (!waited) return fail("capture event wait failed");
    if (*waited == platform::WaitOutcome::ready) {
      for (int i = 0; i < kMaxPacketsPerDrain; ++i) {
        auto size = capture.next_packet_frames();
        if (!size) return std::unexpected(size.error());
        if (*size == 0) break;
        auto packet = capture.read_packet();
        if (!packet) return std::unexpected(packet.error());
        if (auto forwarded = forward_packet(*packet, buffer_frames, writer); !forwarded) {
          (void)capture.release_packet(packet->frames);
          return forwarded;
        }
        if (auto released = capture.release_packet(packet->frames); !released) {
          return std::unexpected(released.error());
        }
      }
    }
    // Also after a quiet wait: what the reader could not take before is offered again.
    writer.flush();
    writer.report(SteadyClock::now());
  }
  return {};
}

}  // namespace

bool same_image_path(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Result<bool> is_ancestor_or_self(std::uint32_t ancestor, std::uint32_t pid,
                                 const platform::ProcessTable& table) {
  std::set<std::uint32_t> visited;
  for (std::uint32_t current = pid; current != 0;) {
    if (current == ancestor) return true;
    if (!visited.insert(current).second) return fail("cyclic process ancestry");
    auto it = table.find(current);
    if (it == table.end()) return false;
    current = it->second;
  }
  return false;
}

Result<void> check_process_ancestry(const HostArgs& args, std::uint32_t self_pid,
                                    const platform::ProcessTable& table) {
  auto self = table.find(self_pid);
  if (self == table.end() || self->second != args.exclude_pid) {
    return fail("excluded PID must be the helper's parent application");
  }
  if (!table.contains(args.exclude_pid)) return fail("parent process is no longer present");
  if (args.target.is_system()) return {};
  const std::uint32_t target = *args.target.pid;
  if (!table.contains(target)) return fail("selected process is no longer present");
  constexpr std::string_view kOverlap =
      "selected process tree includes the translator or belongs to it";
  auto parent_over_target = is_ancestor_or_self(args.exclude_pid, target, table);
  if (!parent_over_target) return std::unexpected(parent_over_target.error());
  if (*parent_over_target) return fail(std::string(kOverlap));
  auto target_over_parent = is_ancestor_or_self(target, args.exclude_pid, table);
  if (!target_over_parent) return std::unexpected(target_over_parent.error());
  if (*target_over_parent) return fail(std::string(kOverlap));
  return {};
}

namespace {

// The list of the processes among `owners` that still run, as a JSON array, in numeric order.
std::string process_list(const std::vector<std::uint32_t>& owners, HostDeps& deps) {
  const std::set<std::uint32_t> pids(owners.begin(), owners.end());
  std::string out = "[";
  bool first = true;
  for (const std::uint32_t pid : pids) {
    auto identity = deps.processes.read_identity(pid);
    if (!identity) continue;
    if (identity->handle->state() != ProcessState::running) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"id\":\"pid:" + std::to_string(pid) + "\",\"label\":";
    json::append_quoted(out, file_name(identity->exe));
    out += ",\"exe\":";
    json::append_quoted(out, identity->exe);
    out += ",\"start_time\":" + std::to_string(identity->start_time) + ",\"active\":false}";
  }
  out += ']';
  return out;
}

}  // namespace

Result<void> run_list_mode(HostDeps& deps) {
  auto owners = deps.audio_owners();
  if (!owners) return std::unexpected(owners.error());
  return deps.output.write_out(process_list(*owners, deps));
}

Result<void> run_watch_mode(HostDeps& deps) {
  std::string last;
  Result<void> written;
  auto watched = deps.watch_owners([&](const std::vector<std::uint32_t>& owners) {
    std::string line = process_list(owners, deps) + "\n";
    // A stream of a process that already played changes nothing a reader sees.
    if (line == last) return true;
    written = deps.output.write_out(line);
    last = std::move(line);
    return written.has_value();
  });
  if (!watched) return watched;
  return written;
}

namespace {

// The capture mode; `server_lost` tells whether its failure came of the audio server going away.
Result<void> capture_target(const HostArgs& args, HostDeps& deps, bool& server_lost) {
  auto table = deps.processes.snapshot();
  if (!table) return std::unexpected(table.error());
  if (auto ok = check_process_ancestry(args, deps.processes.self_pid(), *table); !ok) return ok;
  auto parent = deps.processes.read_identity(args.exclude_pid);
  if (!parent) return std::unexpected(parent.error());
  std::optional<platform::ProcessIdentity> target;
  if (!args.target.is_system()) {
    auto read = deps.processes.read_identity(*args.target.pid);
    if (!read) return std::unexpected(read.error());
    // The list writes a path that is not UTF-8 with U+FFFD in place of what cannot be read, and
    // that is the path a capture of it is asked for.
    const bool same_path = same_image_path(read->exe, args.expected_exe) ||
                           same_image_path(text::utf8_lossy(read->exe), args.expected_exe);
    if (!same_path || read->start_time != args.expected_start) {
      return fail("selected process identity changed; refresh the process list");
    }
    target = std::move(*read);
  }

  // Which playing streams belong to the capture, judged against the process table as it is when
  // the stream appears, so that children started later are followed too.
  const platform::ProcessInspector& processes = deps.processes;
  platform::StreamFilter wanted = [&processes, args](std::optional<std::uint32_t> owner) {
    auto now = processes.snapshot();
    if (args.target.is_system()) {
      if (!owner) return true;
      if (!now) return true;
      auto excluded = is_ancestor_or_self(args.exclude_pid, *owner, *now);
      return excluded && !*excluded;
    }
    if (!owner || !now) return false;
    auto inside = is_ancestor_or_self(*args.target.pid, *owner, *now);
    return inside && *inside;
  };
  auto capture = deps.open_capture(std::move(wanted));
  if (!capture) return std::unexpected(capture.error());
  const std::uint32_t buffer_frames = (*capture)->buffer_frames();

  PcmWriter writer(deps.output, deps.env);

  if (parent->handle->state() != ProcessState::running ||
      (target && target->handle->state() != ProcessState::running)) {
    return fail("selected or parent process exited before capture");
  }
  deps.output.write_err(format_event_line());
  Result<void> result = (*capture)->start();
  if (!result) {
    result = fail("start process capture: " + result.error());
  } else {
    result = capture_packets(deps.stop_requested,
                             *parent->handle,
                             target ? target->handle.get() : nullptr,
                             **capture,
                             buffer_frames,
                             writer);
  }
  server_lost = !result && (*capture)->server_lost();
  (*capture)->stop();
  capture->reset();
  // What the reader takes at once of the last chunks; the rest is dropped.
  writer.flush();
  return result;
}

}  // namespace

Result<void, platform::HostErrorEvent> run_capture_host(const HostArgs& args, HostDeps& deps) {
  bool server_lost = false;
  auto captured = capture_target(args, deps, server_lost);
  if (captured) return {};
  return std::unexpected(platform::HostErrorEvent{
      std::string(server_lost ? platform::kHostAudioServerLost : platform::kHostCaptureFailed),
      std::move(captured.error())});
}

namespace {

// A failure of a mode that has no audio server to lose mid-way: the usual code.
Result<void, platform::HostErrorEvent> with_plain_code(Result<void> ended) {
  if (ended) return {};
  return std::unexpected(platform::HostErrorEvent{.message = std::move(ended.error())});
}

}  // namespace

int run_host(std::span<const std::string> args, HostDeps& deps) {
  auto command = parse_host_command(args);
  if (!command) {
    // A command line it cannot read: the error event its reader expects, then how to call it
    // for a person who ran it by hand.
    deps.output.write_err(error_event_line(command.error()));
    deps.output.write_err(std::string(kHostUsage));
    return kUsageExitStatus;
  }
  if (std::holds_alternative<HelpCommand>(*command)) {
    const auto written = deps.output.write_out(kHostUsage);
    return written ? 0 : 1;
  }
  Result<void, platform::HostErrorEvent> result;
  if (std::holds_alternative<ListCommand>(*command)) {
    result = with_plain_code(run_list_mode(deps));
  } else if (std::holds_alternative<WatchCommand>(*command)) {
    result = with_plain_code(run_watch_mode(deps));
  } else {
    result = run_capture_host(std::get<HostArgs>(*command), deps);
  }
  if (result) return 0;
  // A stop signal ends a watch or a capture with status 0 whenever it comes, also while the
  // audio server has not answered yet (the waits for it give up at the signal); a list that was
  // not written stays a failure, whatever ended it.
  if (deps.stop_requested.load(std::memory_order_acquire) &&
      !std::holds_alternative<ListCommand>(*command)) {
    return 0;
  }
  deps.output.write_err(platform::host_event_line(result.error()));
  return 1;
}

}  // namespace velsor::audio_host
