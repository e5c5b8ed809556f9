#pragma once
// Opening web pages in the user's browser.
#include <string_view>

#include "velsor/core/result.hpp"

namespace velsor::platform {

// Any thread. Hands an https URL to the desktop's opener (xdg-open) without a shell; any other
// scheme, or a URL with control characters, is refused. Fails when the opener cannot be started
// or reports a failure.
Result<void> open_in_browser(std::string_view url);

}  // namespace velsor::platform
