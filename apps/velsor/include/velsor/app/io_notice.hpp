#pragma once
// What a person reads of a file the program could not read or write.
#include <functional>
#include <string>
#include <string_view>

#include "velsor/platform/io_error.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::app {

// The notice of a failed file step: what failed on which file ("Could not write {path}") and,
// for a failure a person can act on (a full disk, a refused permission, a missing file or
// folder, a locked or unreachable keyring), what it means; for any other failure of a system
// call the system's own words, as they came. The log's text of the error is never shown, and
// credentials are masked in every value the notice holds. Any thread.
texts::Notice io_error_notice(const platform::IoError& error);
// The same with every value masked by `mask` (which masks the credentials itself), for a caller
// that knows further secrets.
using TextMask = std::function<std::string(std::string_view)>;
texts::Notice io_error_notice(const platform::IoError& error, const TextMask& mask);

}  // namespace velsor::app
