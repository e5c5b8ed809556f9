#pragma once
#include "velsor/testing/child_process.hpp"

namespace velsor::audio_host::testing {
using velsor::testing::Child;
}  // namespace velsor::audio_host::testing
