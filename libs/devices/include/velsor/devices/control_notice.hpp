#pragma once
// What a person reads when the audio controller failed: the failure's kind chooses the notice,
// and the lower layer's words go in as a value, shown as they are in either language. A fault of
// the program's own says so without its words, which only the log needs.
#include "velsor/audio/control_failure.hpp"
#include "velsor/platform/audio_device_tree.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {

// Any thread.
texts::Notice control_notice(const audio::ControlFailure& failure);

// The device tree's failure as the controller's failure of the same kind: the tree and the
// stream library read the same server, and one outage is told in the same words whichever read
// met it. Any thread.
audio::ControlFailure tree_failure(const platform::DeviceTreeFailure& failure);

}  // namespace velsor::devices
