#pragma once
// The window's interface settings: the interface language (which also redraws the texts the
// program writes itself), the appearance and the managed service's translation node. The window
// has already changed its own property (`english_ui`, the theme, `node_index`) when it invokes
// the handler; the handlers save the choice and tell a save that fails. Everything here runs on
// the UI thread.
#include <functional>
#include <string_view>

#include "app/settings_bridge.hpp"
#include "app/window_text.hpp"
#include "interface/interface_context.hpp"
#include "velsor/core/result.hpp"

namespace velsor::ui {
class AppWindow;
}  // namespace velsor::ui

namespace velsor::program {

// The node picker's rows: automatic, Shanghai, Singapore.
inline constexpr int kNodeCount = 3;

// What the handlers reach outside the window and the shared cells; each may be replaced by a
// test. UI thread.
struct InterfacePorts {
  SettingsSaver save_settings;
  // Selects the window's built-in English texts, or the Chinese source texts.
  std::function<Result<void>(ui::AppWindow&, bool english)> select_translation;
};

// The ports over the program's settings store and the window's own translations.
InterfacePorts program_interface_ports(const InterfaceContext& c);

// Handlers; `window` is null once the window is gone.
void interface_language_changed(const InterfaceContext& c, const InterfacePorts& ports,
                                ui::AppWindow* window, bool english);
void appearance_changed(const InterfaceContext& c, const InterfacePorts& ports,
                        ui::AppWindow* window, bool dark);
void node_selected(const InterfaceContext& c, const InterfacePorts& ports, ui::AppWindow* window,
                   int index);

// Registers `interface_language_changed`, `appearance_changed` and `node_selected`. UI thread,
// once at start-up.
void install_interface_controllers(const InterfaceContext& c, ui::AppWindow& window,
                                   InterfacePorts ports);
void install_interface_controllers(const InterfaceContext& c, ui::AppWindow& window);

}  // namespace velsor::program
