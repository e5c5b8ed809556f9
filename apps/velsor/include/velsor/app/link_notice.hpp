#pragma once
// What a person reads when a page does not open in the browser.
#include "velsor/platform/links.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::app {

// The notice of a page that did not open: a refused address, an opener that could not be started
// (the system's reason written to the log) or one that ended with a failure (with its exit code
// or signal). Any thread.
texts::Notice link_failure_notice(const platform::LinkFailure& failure);

}  // namespace velsor::app
