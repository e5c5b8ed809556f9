#pragma once
// The audio host's modes: listing the processes that play audio (once, or whenever the list
// changes), and capturing one process tree (or everything but the parent's tree) as mono 48 kHz
// 16-bit PCM on standard output.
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
#include "velsor/platform/audio_host_events.hpp"
#include "velsor/platform/processes.hpp"

namespace velsor::audio_host {

// How long one wait for captured audio lasts before the stop conditions are looked at again.
inline constexpr std::chrono::milliseconds kCaptureWaitSlice{250};
// How often the capture loop looks whether the parent and the target still run. Each look is a
// system call per process, which at every wake-up (tens a second) would cost more than the
// audio the wake-up moves; an exit is noticed this much later at most.
inline constexpr std::chrono::milliseconds kProcessCheckPeriod{200};
// Packets taken per wake-up before the stop conditions are looked at again.
inline constexpr int kMaxPacketsPerDrain = 64;
// The PCM kept for a reader that did not take it at once (one second): beyond it, new chunks are
// dropped and counted.
inline constexpr std::size_t kMaxPendingBytes = std::size_t{platform::kAppAudioRate} * 2;
// The least time between two statistics lines.
inline constexpr std::chrono::seconds kStatsInterval{1};

// What the host reaches of the system; the real ones in main, fakes in the tests.
struct HostDeps {
  const platform::ProcessInspector& processes;
  std::function<Result<std::vector<std::uint32_t>>()> audio_owners;
  // Follows the playing processes as platform::watch_pulse_audio_owners does, until its argument
  // answers false, a stop signal, or standard output's reader has gone.
  std::function<Result<void>(const platform::OwnersSeen&)> watch_owners;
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
Result<void> run_watch_mode(HostDeps& deps);
// The capture mode; its failure as the error event the host ends with, whose code tells the
// audio server going away from every other failure.
Result<void, platform::HostErrorEvent> run_capture_host(const HostArgs& args, HostDeps& deps);

Result<void> check_process_ancestry(const HostArgs& args, std::uint32_t self_pid,
                                    const platform::ProcessTable& table);

// Whether `ancestor` is `pid` or one of its ancestors in `table`; "cyclic process ancestry" when
// the parents loop.
Result<bool> is_ancestor_or_self(std::uint32_t ancestor, std::uint32_t pid,
                                 const platform::ProcessTable& table);

// Same length, equal when ASCII letters are compared without regard to case.
bool same_image_path(std::string_view a, std::string_view b);

}  // namespace velsor::audio_host
