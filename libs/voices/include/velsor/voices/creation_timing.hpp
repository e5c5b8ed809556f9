#pragma once
// Time as a Qwen creation whose answer was lost sees it while it looks for its voice in the
// service's list: the clock its moments are read on and its pause between two looks. The
// program's job takes the real clock and the event loop's timer; tests move both by hand. It
// holds the event loop's types: only the job and its tests include it.
#include <chrono>
#include <functional>
#include <memory>

#include "velsor/async/common.hpp"
#include "velsor/core/clock.hpp"

namespace velsor::voices {

struct CreationTiming {
  std::shared_ptr<const Clock> clock;
  // Returns once `delay` has passed on `clock`. Cancellable like any wait.
  std::function<async::Task<void>(std::chrono::milliseconds delay)> pause;

  // The process's real clock and the event loop's timer.
  static CreationTiming system();
};

}  // namespace velsor::voices
