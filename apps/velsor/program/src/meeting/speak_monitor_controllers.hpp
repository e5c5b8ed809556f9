#pragma once
// The translated-voice monitor's switch and volume: the monitor lets the user hear the speak
// direction's translation on their own output. A change takes effect at once and is saved; a save
// that fails never leaves the monitor louder or on when the user asked for less, and the switch
// always shows what is in force.
#include <cstdint>
#include <string_view>

#include "app/settings_bridge.hpp"
#include "app/window_text.hpp"
#include "meeting/meeting_context.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::program {

// Shows the saved monitor state and registers the switch, the live volume (while dragging) and
// the committed volume. UI thread, once at start-up.
void install_speak_monitor(const MeetingContext& mc, ui::AppWindow& window, SettingsSaver save);
void install_speak_monitor(const MeetingContext& mc, ui::AppWindow& window);

// The handlers, UI thread.
void monitor_enabled_changed(const MeetingContext& mc, ui::AppWindow& window,
                             const SettingsSaver& save, bool on);
void monitor_volume_committed(const MeetingContext& mc, ui::AppWindow& window,
                              const SettingsSaver& save, int percent);
void monitor_volume_changed(const MeetingContext& mc, ui::AppWindow& window, int percent);

}  // namespace velsor::program
