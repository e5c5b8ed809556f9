#pragma once
// Opening web pages in the user's browser.
#include <cstdint>
#include <string>
#include <string_view>

#include "velsor/core/result.hpp"
#include "velsor/platform/child_process.hpp"

namespace velsor::platform {

// Why a page did not open.
struct LinkFailure {
  enum class Kind : std::uint8_t {
    not_a_web_page,  // not an https address, or one with control characters: nothing was started
    not_started,     // the desktop's opener could not be started
    opener_failed,   // the opener ran and reported a failure
  };
  Kind kind = Kind::not_started;
  // not_started: the system's reason.
  std::string reason;
  // opener_failed: how the opener ended.
  ExitStatus status;
  bool operator==(const LinkFailure&) const = default;
};

// The opener the desktop opens pages with.
inline constexpr std::string_view kLinkOpener = "/usr/bin/xdg-open";

// Any thread. Hands an https URL to the desktop's opener (kLinkOpener) without a shell; any other
// scheme, or a URL with control characters, is refused. Fails when the opener cannot be started
// or reports a failure.
Result<void, LinkFailure> open_in_browser(std::string_view url);

}  // namespace velsor::platform
