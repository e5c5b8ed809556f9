#include "host.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "velsor/audio/capture.hpp"
#include "velsor/core/json_write.hpp"

namespace velsor::audio_host {
namespace {

using platform::ProcessState;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint16_t kChannels = platform::kAppAudioChannels;
constexpr std::uint32_t kRate = platform::kAppAudioRate;
// Silence for silent packets is pushed from one fixed buffer of this many samples.
constexpr std::size_t kScratchSamples = 1024;

// The name after the last '/': on this platform '\' is an ordinary character of a file name.
std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Turns the captured audio into 20 ms chunks of mono PCM on standard output, on the capture
// loop's own thread: the packets go through a slot queue (which regroups them and counts what it
// takes and drops), then out in one write per wake-up that never waits for the reader. What the
// reader does not take at once is kept, up to kMaxPendingBytes, and offered again at the next
// wake-up; chunks beyond that are dropped whole and counted, so a stalled reader never holds up
// the capture.
class PcmWriter {
 public:
  static Result<PcmWriter> create(HostOutput& output, const Env& env) {
    auto ends = audio::CaptureQueue::create(kChannels, kRate, kHostQueueSlots);
    if (!ends) return std::unexpected(ends.error());
    return PcmWriter(std::move(*ends), output, env.get("VELSOR_AUDIO_DIAGNOSTICS").has_value());
  }

  audio::CaptureSink& sink() { return sink_; }
  // Set once standard output has failed; nothing is written after that.
  bool failed() const { return failed_; }

  // Regroups what the queue holds into chunks, adding each to what is pending.
  void collect() {
    audio::ChunkOutput emit = [this](audio::CaptureChunk chunk) { take_chunk(chunk); };
    while (reader_.pop([&](const audio::CaptureSlot& slot) { accumulator_.take(slot, emit); })) {}
  }

  // Offers what is pending to standard output without waiting.
  void flush() {
    if (failed_ || pending_.empty()) return;
    auto written = output_->write_out_now(pending_);
    if (!written) {
      failed_ = true;
      pending_.clear();
      return;
    }
    if (*written == pending_.size()) {
      pending_.clear();  // keeps its capacity: no allocation per chunk
    } else {
      pending_.erase(0, *written);
    }
  }

  // A statistics line when they are asked for or frames were dropped, at most once a
  // kStatsInterval.
  void report(SteadyClock::time_point now) {
    const auto& stats = *sink_.stats();
    const std::uint64_t dropped = stats.dropped_frames.load(std::memory_order_relaxed);
    if ((!diagnostics_ && dropped == last_dropped_) || now - last_line_ < kStatsInterval) return;
    output_->write_err("VELSOR_CAPTURE rate=" + std::to_string(kRate) +
                       " channels=" + std::to_string(kChannels) + " accepted_frames=" +
                       std::to_string(stats.accepted_frames.load(std::memory_order_relaxed)) +
                       " dropped_frames=" + std::to_string(dropped) + " discontinuities=" +
                       std::to_string(stats.discontinuities.load(std::memory_order_relaxed)) +
                       "\n");
    last_line_ = now;
    last_dropped_ = dropped;
  }

 private:
  PcmWriter(audio::CaptureQueueEnds ends, HostOutput& output, bool diagnostics)
      : sink_(std::move(ends.sink)),
        reader_(std::move(ends.reader)),
        accumulator_(kChannels, kRate, sink_.running()),
        output_(&output),
        diagnostics_(diagnostics),
        last_line_(SteadyClock::now()) {
    pending_.reserve(kMaxPendingBytes);
  }

  void take_chunk(const audio::CaptureChunk& chunk) {
    if (failed_) return;
    const std::size_t bytes = chunk.samples.size() / kChannels * 2;
    if (pending_.size() + bytes > kMaxPendingBytes) {
      sink_.stats()->dropped_frames.fetch_add(chunk.samples.size() / kChannels,
                                              std::memory_order_relaxed);
      return;
    }
    if (!append_s16_mono(chunk.samples, kChannels, pending_)) failed_ = true;
  }

  audio::CaptureSink sink_;
  audio::CaptureReader reader_;
  audio::CaptureAccumulator accumulator_;
  HostOutput* output_;
  // Whole chunks of PCM not yet taken by standard output, the first possibly begun; never more
  // than kMaxPendingBytes.
  std::string pending_;
  bool diagnostics_;
  bool failed_ = false;
  SteadyClock::time_point last_line_;
  std::uint64_t last_dropped_ = 0;
};

// Moves one packet into the queue: the packet stays the caller's to release.
Result<void> forward_packet(const platform::AppAudioPacket& packet, std::uint32_t buffer_frames,
                            audio::CaptureSink& sink, std::span<const float> scratch) {
  if (packet.frames > buffer_frames) return fail("capture packet exceeded negotiated buffer");
  const std::size_t samples = static_cast<std::size_t>(packet.frames) * kChannels;
  if ((packet.flags & platform::kPacketSilent) == 0 && packet.frames > 0 &&
      (packet.data == nullptr ||
       reinterpret_cast<std::uintptr_t>(packet.data) % alignof(float) != 0)) {
    return fail("invalid float capture buffer");
  }
  if ((packet.flags & platform::kPacketDiscontinuity) != 0) sink.mark_discontinuity();
  if ((packet.flags & platform::kPacketSilent) != 0) {
    for (std::size_t done = 0; done < samples;) {
      const std::size_t piece = std::min(scratch.size(), samples - done);
      sink.push(scratch.first(piece));
      done += piece;
    }
  } else if (packet.frames > 0) {
    sink.push(std::span<const float>(packet.data, samples));
  }
  return {};
}

// The capture loop: moves packets from the capture to standard output until a stop condition.
Result<void> capture_packets(const std::atomic<bool>& stop_requested,
                             const platform::ProcessHandle& parent,
                             const platform::ProcessHandle* target,
                             platform::AppAudioCapture& capture, std::uint32_t buffer_frames,
                             PcmWriter& writer, std::span<const float> scratch) {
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
        if (auto forwarded = forward_packet(*packet, buffer_frames, writer.sink(), scratch);
            !forwarded) {
          (void)capture.release_packet(packet->frames);
          return forwarded;
        }
        if (auto released = capture.release_packet(packet->frames); !released) {
          return std::unexpected(released.error());
        }
        writer.collect();
      }
    }
    // Also after a quiet wait: what the reader could not take before is offered again.
    writer.flush();
    writer.report(SteadyClock::now());
  }
  return {};
}

}  // namespace

namespace {

// One sample clamped to [-1, 1], × 32767, truncated towards zero (exact within [-32767, 32767]),
// written as 16-bit little-endian bytes at `bytes`; NaN is silence.
void put_s16(float sample, char* bytes) {
  const float scaled = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
  bytes[0] = static_cast<char>(bits & 0xFF);
  bytes[1] = static_cast<char>(bits >> 8);
}

}  // namespace

Result<void> append_s16_mono(std::span<const float> samples, std::uint16_t channels,
                             std::string& out) {
  if (channels == 0 || samples.size() % channels != 0) return fail("incomplete audio frame");
  const std::size_t start = out.size();
  out.resize(start + samples.size() / channels * 2);
  char* bytes = out.data() + start;
  // The capture's own form: every sample of every packet passes here, so there is no mean to
  // take (and no division per sample).
  if (channels == 1) {
    for (std::size_t i = 0; i < samples.size(); ++i) put_s16(samples[i], bytes + 2 * i);
    return {};
  }
  for (std::size_t f = 0; f < samples.size(); f += channels) {
    float sum = -0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) sum += samples[f + c];
    put_s16(sum / static_cast<float>(channels), bytes);
    bytes += 2;
  }
  return {};
}

Result<std::string> downmix_to_s16_mono(std::span<const float> samples, std::uint16_t channels) {
  std::string out;
  if (auto appended = append_s16_mono(samples, channels, out); !appended) {
    return std::unexpected(appended.error());
  }
  return out;
}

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

Result<void> run_capture_host(const HostArgs& args, HostDeps& deps) {
  auto table = deps.processes.snapshot();
  if (!table) return std::unexpected(table.error());
  if (auto ok = check_process_ancestry(args, deps.processes.self_pid(), *table); !ok) return ok;
  auto parent = deps.processes.read_identity(args.exclude_pid);
  if (!parent) return std::unexpected(parent.error());
  std::optional<platform::ProcessIdentity> target;
  if (!args.target.is_system()) {
    auto read = deps.processes.read_identity(*args.target.pid);
    if (!read) return std::unexpected(read.error());
    if (!same_image_path(read->exe, args.expected_exe) || read->start_time != args.expected_start) {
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

  auto writer = PcmWriter::create(deps.output, deps.env);
  if (!writer) return std::unexpected(writer.error());

  if (parent->handle->state() != ProcessState::running ||
      (target && target->handle->state() != ProcessState::running)) {
    return fail("selected or parent process exited before capture");
  }
  deps.output.write_err(format_event_line());
  static const std::array<float, kScratchSamples> scratch{};
  Result<void> result = (*capture)->start();
  if (!result) {
    result = fail("start process capture: " + result.error());
  } else {
    result = capture_packets(deps.stop_requested,
                             *parent->handle,
                             target ? target->handle.get() : nullptr,
                             **capture,
                             buffer_frames,
                             *writer,
                             scratch);
  }
  (*capture)->stop();
  capture->reset();
  // What the reader takes at once of the last chunks; the rest is dropped.
  writer->flush();
  return result;
}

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
  Result<void> result;
  if (std::holds_alternative<ListCommand>(*command)) {
    result = run_list_mode(deps);
  } else if (std::holds_alternative<WatchCommand>(*command)) {
    result = run_watch_mode(deps);
  } else {
    result = run_capture_host(std::get<HostArgs>(*command), deps);
  }
  if (result) return 0;
  deps.output.write_err(error_event_line(result.error()));
  return 1;
}

}  // namespace velsor::audio_host
