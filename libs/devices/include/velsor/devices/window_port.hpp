#pragma once
// The main window as the audio set-up reaches it: the properties it writes and reads and the
// callbacks it registers, each named by a value of its own, and posting work to the window
// thread. The program adapts its window to this through the window's own typed setters, so a
// name the window does not have fails to build there; tests record what is written.
#include <cstdint>
#include <functional>

#include "velsor/texts/notice.hpp"

namespace velsor::devices {

// The notice properties: the window shows each in its interface language, again after every
// language switch.
enum class WindowNotice : std::uint8_t {
  virtual_mic_status_text,
  virtual_mic_detail,
  virtual_devices_detail,
  meeting_bus_status_text,
  audio_setup_error,
};

enum class WindowFlag : std::uint8_t {
  english_ui,
  virtual_mic_not_installed,
  meeting_bus_ready,
  meeting_bus_missing,
  device_check_running,
  device_refresh_after_preflight,
  virtual_devices_verified,
  hifi_setup_confirmed,
  source_is_meeting_bus,
};

enum class WindowCallback : std::uint8_t {
  request_start,
  run_hifi_configuration,
  open_vb_audio_download,
  open_sound_settings,
  confirm_hifi_setup,
  test_virtual_cables,
};

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // The window thread.
  virtual void show_notice(WindowNotice property, texts::Notice notice) = 0;
  virtual void set_flag(WindowFlag property, bool value) = 0;
  virtual bool flag(WindowFlag property) const = 0;
  // The window thread. One handler per callback: a later registration replaces the earlier.
  virtual void register_callback(WindowCallback name, std::function<void()> handler) = 0;
  // Any thread. Runs `job` on the window thread later, unless the window is gone by then.
  virtual void post(std::function<void()> job) = 0;
};

}  // namespace velsor::devices
