#pragma once
// The audio host's two modes: listing the processes that play audio, and capturing one process
// tree (or everything but the parent's tree) as mono 48 kHz 16-bit PCM on standard output.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host_command.hpp"
#include "host_output.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/result.hpp"
#include "velsor/platform/app_audio.hpp"
#include "velsor/platform/processes.hpp"

namespace velsor::audio_host {

// How long one wait for captured audio lasts before the stop conditions are looked at again.
inline constexpr std::chrono::milliseconds kCaptureWaitSlice{250};
// Packets taken per wake-up before the stop conditions are looked at again.
inline constexpr int kMaxPacketsPerDrain = 64;
// The capture queue between the loop and the worker, in slots of about 10.7 ms: room for the
// half second that the capture makes up at once after the host was held up, and more, since the
// worker was held up with it and drains the queue only after the loop has filled it.
inline constexpr std::size_t kHostQueueSlots = 64;
// How long the worker waits for a slot before it looks at its statistics again; a new slot or a
// stop wakes it at once.
inline constexpr std::chrono::milliseconds kWorkerIdleWait{100};
// The least time between two statistics lines.
inline constexpr std::chrono::seconds kStatsInterval{1};

// What the host reaches of the system; the real ones in main, fakes in the tests.
struct HostDeps {
  const platform::ProcessInspector& processes;
  std::function<Result<std::vector<std::uint32_t>>()> audio_owners;
  std::function<Result<std::unique_ptr<platform::AppAudioCapture>>(platform::StreamFilter)>
      open_capture;
  HostOutput& output;
  const Env& env;
  // Set by the stop signals (interrupt, terminate, hang-up) with release ordering.
  const std::atomic<bool>& stop_requested;
};

// The whole program after argv[0]: the exit code.
int run_host(std::span<const std::string> args, HostDeps& deps);

Result<void> run_list_mode(HostDeps& deps);
Result<void> run_capture_host(const HostArgs& args, HostDeps& deps);

Result<void> check_process_ancestry(const HostArgs& args, std::uint32_t self_pid,
                                    const platform::ProcessTable& table);

// Whether `ancestor` is `pid` or one of its ancestors in `table`; "cyclic process ancestry" when
// the parents loop.
Result<bool> is_ancestor_or_self(std::uint32_t ancestor, std::uint32_t pid,
                                 const platform::ProcessTable& table);

// Same length, equal when ASCII letters are compared without regard to case.
bool same_image_path(std::string_view a, std::string_view b);

// Mean of each frame, clamped to [-1, 1], × 32767, truncated, as 16-bit little-endian bytes.
Result<std::string> downmix_to_s16_mono(std::span<const float> samples, std::uint16_t channels);
// The same, appended to `out` (nothing is appended on failure).
Result<void> append_s16_mono(std::span<const float> samples, std::uint16_t channels,
                             std::string& out);

}  // namespace velsor::audio_host
