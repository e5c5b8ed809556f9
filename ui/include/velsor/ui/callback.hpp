#pragma once
// One window callback: at most one handler, replaced by each registration. Invoking it with
// no handler does nothing, and so does invoking it again from inside its own running handler
// (the handler is taken out while it runs). UI thread only.

#include <functional>
#include <utility>

namespace velsor::ui {

template <typename... Args>
class Callback {
 public:
  using Handler = std::function<void(Args...)>;

  void set(Handler handler) {
    handler_ = std::move(handler);
    replaced_while_running_ = running_;
  }
  bool has_handler() const { return static_cast<bool>(handler_) && !running_; }

  void invoke(Args... args) {
    if (running_ || !handler_) return;
    Handler current = std::move(handler_);
    handler_ = nullptr;
    running_ = true;
    replaced_while_running_ = false;
    current(args...);
    running_ = false;
    // A handler that registered a successor from inside itself leaves the successor in place.
    if (!replaced_while_running_) handler_ = std::move(current);
    replaced_while_running_ = false;
  }

 private:
  Handler handler_;
  bool running_ = false;
  bool replaced_while_running_ = false;
};

}  // namespace velsor::ui
