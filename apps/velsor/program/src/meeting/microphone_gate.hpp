#pragma once
// The microphone gate follows the window's translating mark: the microphone's chunks reach the
// engine only while the window translates (capture_bridge.hpp says why that is enough).
#include "app/window_text.hpp"
#include "meeting/meeting_context.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

// UI thread. Opens the meeting's microphone gate now if the window translates, and from then on
// whenever it starts translating; shuts it whenever it stops.
void install_microphone_gate(const MeetingContext& mc, ui::AppWindow& window);

}  // namespace velsor::program
