/*
 * Keeps the stored settings, the monitor and the window's controls in step. A switch or a
 * committed volume is saved under the settings lock, and the values read back there are applied to
 * the monitor and the window once the lock is gone. Dragging skips the settings and only changes
 * what is heard and shown. After a failed save the settings in memory change only for Off or for
 * volume zero.
 */
#include "meeting/speak_monitor_controllers.hpp"

#include <algorithm>

#include "velsor/core/log.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

namespace {

// Clamping comes before the narrowing cast: 300 becomes 100, where a bare cast to eight bits would
// give 44, and -5 becomes 0 rather than 251.
std::uint8_t clamped(int percent) {
  return static_cast<std::uint8_t>(std::clamp(percent, 0, 100));
}

void show_notice(ui::AppWindow& window, NoticeKind kind) {
  window.show_monitor_notice(Notice(kind));
}

// The monitor and the window take the volume in force.
void apply_volume(const MeetingContext& mc, ui::AppWindow& window, std::uint8_t volume) {
  if (mc.speak_monitor) mc.speak_monitor->set_volume(volume);
  window.set_monitor_volume(volume);
}

}  // namespace

void monitor_enabled_changed(const MeetingContext& mc, ui::AppWindow& window,
                             const SettingsSaver& save, bool on) {
  // Muting must not wait for the disk.
  if (!on) {
    if (mc.speak_monitor) mc.speak_monitor->set_enabled(false);
    window.set_monitor_enabled(false);
  }
  bool saved = false;
  bool in_force = false;
  std::uint8_t volume = 0;
  {
    auto settings = mc.settings->lock();
    // The switch also saves the slider's present position, so a volume dragged to but not yet
    // committed is stored with it.
    const std::uint8_t volume_shown = clamped(window.get_monitor_volume());
    if (auto written = save_changed(*settings,
                                    save,
                                    [&](app::Settings& s) {
                                      s.speak_monitor_enabled = on;
                                      s.speak_monitor_volume = volume_shown;
                                    });
        written) {
      saved = true;
    } else {
      log::err("VELSOR_SETTINGS save failed: {}", written.error().message);
      // Off takes effect for this run even unsaved; on falls back to the saved state.
      if (!on) settings->speak_monitor_enabled = false;
    }
    // Copied out under the lock, because the monitor and window calls below run without it.
    in_force = settings->speak_monitor_enabled;
    volume = settings->speak_monitor_volume;
  }
  // The volume goes in before the monitor is switched on, so that it does not start at an older
  // level.
  apply_volume(mc, window, volume);
  if (saved && mc.speak_monitor) mc.speak_monitor->set_enabled(on);
  // When On cannot be saved and the settings still say off, in_force is false: the switch goes
  // back and the notice is monitor_restored.
  window.set_monitor_enabled(in_force);
  show_notice(window,
              saved ? NoticeKind::none
              : on  ? NoticeKind::monitor_restored
                    : NoticeKind::monitor_muted_unsaved);
  if (saved) show_settings_written(window);
}

void monitor_volume_committed(const MeetingContext& mc, ui::AppWindow& window,
                              const SettingsSaver& save, int percent) {
  const std::uint8_t wanted = clamped(percent);
  NoticeKind notice = NoticeKind::none;
  std::uint8_t volume = 0;
  {
    auto settings = mc.settings->lock();
    // A commit that equals the stored volume writes nothing and leaves the notice as it was.
    if (settings->speak_monitor_volume == wanted) return;
    if (auto written = save_changed(
            *settings, save, [&](app::Settings& s) { s.speak_monitor_volume = wanted; });
        !written) {
      log::err("VELSOR_SETTINGS save failed: {}", written.error().message);
      // Silence takes effect unsaved; a louder volume falls back to the saved one.
      if (percent <= 0) {
        settings->speak_monitor_volume = 0;
        notice = NoticeKind::monitor_muted_unsaved;
      } else {
        notice = NoticeKind::monitor_restored;
      }
    }
    volume = settings->speak_monitor_volume;
  }
  // This also undoes a drag whose commit failed: with 40 stored and 80 refused, the monitor and
  // the slider return to 40.
  apply_volume(mc, window, volume);
  show_notice(window, notice);
  if (notice == NoticeKind::none) show_settings_written(window);
}

void monitor_volume_changed(const MeetingContext& mc, ui::AppWindow& window, int percent) {
  if (!window.get_monitor_enabled()) return;
  apply_volume(mc, window, clamped(percent));
}

void install_speak_monitor(const MeetingContext& mc, ui::AppWindow& window, SettingsSaver save) {
  {
    auto settings = mc.settings->lock();
    window.set_monitor_enabled(settings->speak_monitor_enabled);
    // A stored volume above the slider's range, such as 180, is shown as 100.
    window.set_monitor_volume(std::min<std::uint8_t>(settings->speak_monitor_volume, 100));
  }
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_monitor_enabled_changed([mc, weak, save](bool on) {
    if (auto* w = weak.upgrade()) monitor_enabled_changed(mc, *w, save, on);
  });
  window.on_monitor_volume_changed([mc, weak, save](int percent) {
    if (auto* w = weak.upgrade()) monitor_volume_committed(mc, *w, save, percent);
  });
  window.on_monitor_volume_dragged([mc, weak](int percent) {
    if (auto* w = weak.upgrade()) monitor_volume_changed(mc, *w, percent);
  });
}

void install_speak_monitor(const MeetingContext& mc, ui::AppWindow& window) {
  install_speak_monitor(mc, window, settings_saver(mc.settings_store));
}

}  // namespace velsor::program
