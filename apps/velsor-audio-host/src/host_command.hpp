#pragma once
// The audio host's command line and its standard-error events.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/core/result.hpp"
#include "velsor/platform/audio_host_events.hpp"

namespace velsor::audio_host {

// nullopt pid: everything the system plays except the excluded process tree.
struct CaptureTarget {
  std::optional<std::uint32_t> pid;
  bool is_system() const { return !pid.has_value(); }
};

struct HostArgs {
  CaptureTarget target;
  std::uint32_t exclude_pid = 0;
  std::string expected_exe;          // process targets only
  std::uint64_t expected_start = 0;  // process targets only
};

struct ListCommand {};
// `--watch` alone: the list of `--list`, written again whenever it changes, one per line.
struct WatchCommand {};
// `--help` alone: the options on standard output, nothing else done.
struct HelpCommand {};
using HostCommand = std::variant<ListCommand, WatchCommand, HelpCommand, HostArgs>;

Result<HostCommand> parse_host_command(std::span<const std::string> args);

// The exit status of a command line the host cannot read (after its error event), and the list
// of its options written after that event, or alone on standard output for `--help`.
inline constexpr int kUsageExitStatus = 2;
inline constexpr std::string_view kHostUsage =
    "usage: velsor-audio-host --list\n"
    "       velsor-audio-host --watch\n"
    "       velsor-audio-host --help\n"
    "       velsor-audio-host --target system --exclude-pids PID\n"
    "       velsor-audio-host --target pid:N --exclude-pids PID --expected-exe PATH"
    " --expected-start TIME\n"
    "  --list            print the processes that play audio as JSON and end\n"
    "  --watch           print that list as a line of JSON, and again on each change, until\n"
    "                    the reader of standard output goes away\n"
    "  --help            print this and end\n"
    "  --target          what to capture: system (all but the excluded tree) or pid:N\n"
    "  --exclude-pids    the process whose tree is never captured (the desktop program)\n"
    "  --expected-exe    the target's executable, checked before capturing\n"
    "  --expected-start  the target's creation time, checked before capturing\n";

// A process id as the command line gives it: optional "+", decimal digits, 1 to INT32_MAX.
std::optional<std::uint32_t> parse_pid(std::string_view text);

// The format event line, line feed included.
std::string format_event_line();
// The error event line for `message` with `code`, line feed included.
std::string error_event_line(std::string_view message,
                             std::string_view code = platform::kHostCaptureFailed);

}  // namespace velsor::audio_host
