#pragma once
// The main window as the device layer reaches it: named properties, callbacks and posting work to
// the window thread. The program adapts its window to this; tests record what is written.
#include <functional>
#include <string>
#include <string_view>

#include "velsor/texts/notice.hpp"

namespace velsor::devices {

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // The window thread.
  virtual void set_text(std::string_view property, std::string value) = 0;
  // A notice property: the window shows the notice in its interface language, again after every
  // language switch.
  virtual void show_notice(std::string_view property, texts::Notice notice) = 0;
  virtual void set_flag(std::string_view property, bool value) = 0;
  virtual bool flag(std::string_view property) const = 0;
  // An encoded image (PNG, JPEG …) for an image property.
  virtual void set_image(std::string_view property, std::string encoded) = 0;
  // The window thread. One handler per callback name: a later registration replaces the earlier.
  virtual void register_callback(std::string_view name, std::function<void()> handler) = 0;
  // Any thread. Runs `job` on the window thread later, unless the window is gone by then.
  virtual void post(std::function<void()> job) = 0;
};

}  // namespace velsor::devices
