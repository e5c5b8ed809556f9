#pragma once
// The microphone gate follows the window's translating mark: the microphone's chunks reach the
// engine loop only while the window translates (capture_bridge.hpp says why that is enough).
#include "app/program_state.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

// UI thread. Opens `p.microphone_gate` now if the window translates, and from then on whenever
// it starts translating; shuts it whenever it stops.
void install_microphone_gate(Program& p, ui::AppWindow& window);

}  // namespace velsor::program
