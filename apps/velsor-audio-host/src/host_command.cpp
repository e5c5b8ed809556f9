/*
 * Turns the argument list into one HostCommand or the first error met, and builds the text of the
 * host's event lines. Lone words are matched first. Anything else must be flag and value pairs,
 * gathered into a map before a value is judged, so flags may come in any order. Process ids and
 * start times share one bounded decimal parser.
 */
#include "host_command.hpp"

#include <climits>
#include <map>

#include "velsor/platform/audio_host_events.hpp"

namespace velsor::audio_host {
namespace {

// Optional "+", then one or more decimal digits, within `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  // At most one sign is dropped, so "+" alone ends up empty and "++5" fails on its second sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the next line can neither pass max nor wrap. With max
    // 2147483647 and value 214748364, digit 7 gives the limit 214748364 and passes; digit 8 gives
    // 214748363 and is refused. max must be at least 9, or max - digit could wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

constexpr std::string_view kFlags[] = {
    "--target", "--exclude-pids", "--expected-exe", "--expected-start"};

}  // namespace

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  // A process id is a positive pid_t: anything above INT32_MAX can name no process.
  const auto value = parse_unsigned(text, static_cast<std::uint64_t>(INT32_MAX));
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

Result<HostCommand> parse_host_command(std::span<const std::string> args) {
  if (args.size() == 1 && args[0] == "--list") return HostCommand(ListCommand{});
  if (args.size() == 1 && args[0] == "--watch") return HostCommand(WatchCommand{});
  if (args.size() == 1 && args[0] == "--help") return HostCommand(HelpCommand{});
  // An even count keeps args[i + 1] in range below. An empty list passes here and fails later for
  // want of --exclude-pids.
  if (args.size() % 2 != 0) return fail("arguments must be flag/value pairs");
  // Keys and values are views into args, so whatever outlives this call must be copied out, as
  // expected_exe is.
  std::map<std::string_view, std::string_view> pairs;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string_view flag = args[i];
    bool known = false;
    for (const auto k : kFlags) known = known || k == flag;
    if (!known || pairs.contains(flag)) return fail("unknown or duplicate argument");
    pairs.emplace(flag, args[i + 1]);
  }
  const auto value = [&](std::string_view flag) -> std::optional<std::string_view> {
    auto it = pairs.find(flag);
    if (it == pairs.end()) return std::nullopt;
    return it->second;
  };

  HostArgs host;
  const auto exclude = value("--exclude-pids");
  if (!exclude) return fail("one excluded parent PID is required");
  const auto exclude_pid = parse_pid(*exclude);
  if (!exclude_pid) return fail("exactly one positive excluded PID is required");
  host.exclude_pid = *exclude_pid;

  const auto target = value("--target");
  if (!target) return fail("target is required");
  // target.pid stays nullopt on this path, which is what is_system() tests.
  if (*target == "system") {
    if (value("--expected-exe") || value("--expected-start")) {
      return fail("process identity is not valid for system capture");
    }
    return HostCommand(host);
  }
  constexpr std::string_view kPrefix = "pid:";
  if (target->size() < kPrefix.size() || !target->starts_with(kPrefix)) {
    return fail("target must be system or pid:N");
  }
  // A bare "pid:" leaves empty text here, which parse_pid refuses.
  const auto pid = parse_pid(target->substr(kPrefix.size()));
  if (!pid) return fail("target must be system or pid:N");
  host.target.pid = *pid;

  const auto exe = value("--expected-exe");
  if (!exe || exe->empty()) return fail("expected executable is required");
  host.expected_exe = std::string(*exe);
  const auto start_text = value("--expected-start");
  // A missing, malformed or zero start time ends in the same error.
  const auto start =
      start_text ? parse_unsigned(*start_text, UINT64_MAX) : std::optional<std::uint64_t>();
  if (!start || *start == 0) return fail("expected process creation time is required");
  host.expected_start = *start;
  return HostCommand(host);
}

std::string format_event_line() {
  return platform::host_event_line(platform::HostFormatEvent{});
}

std::string error_event_line(std::string_view message, std::string_view code) {
  return platform::host_event_line(
      platform::HostErrorEvent{.code = std::string(code), .message = std::string(message)});
}

}  // namespace velsor::audio_host
