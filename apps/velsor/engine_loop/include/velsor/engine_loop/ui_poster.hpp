#pragma once
// How threads other than the UI thread reach the window: the toolkit's call-on-UI-thread
// facility behind a small interface, so that nothing here includes the toolkit. The window's
// side implements it; tests fake it.
#include <functional>

namespace velsor::engine_loop {

class UiPoster {
 public:
  virtual ~UiPoster() = default;
  // Any thread. Runs `fn` once on the UI thread from the window's event loop (a call posted
  // before the loop starts runs once it runs). False when refused: there is no event loop or it
  // has ended; `fn` has then been destroyed on the calling thread without running.
  virtual bool post(std::move_only_function<void()> fn) = 0;
};

}  // namespace velsor::engine_loop
