#pragma once
// The audio host's command line and its standard-error events.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/core/result.hpp"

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
using HostCommand = std::variant<ListCommand, HostArgs>;

Result<HostCommand> parse_host_command(std::span<const std::string> args);

// A process id as the command line gives it: optional "+", decimal digits, 1 to INT32_MAX.
std::optional<std::uint32_t> parse_pid(std::string_view text);

// The format event line, line feed included.
std::string format_event_line();
// The error event line for `message`, line feed included.
std::string error_event_line(std::string_view message);

}  // namespace velsor::audio_host
