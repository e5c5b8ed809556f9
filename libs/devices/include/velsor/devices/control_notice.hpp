#pragma once
// What a person reads when the audio controller failed: the failure's kind chooses the notice,
// and the lower layer's words go in as a value, shown as they are in either language. A fault of
// the program's own says so without its words, which only the log needs.
#include "velsor/audio/control_failure.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {

// Any thread.
texts::Notice control_notice(const audio::ControlFailure& failure);

}  // namespace velsor::devices
