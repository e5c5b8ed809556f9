#include "interface/interface_controllers.hpp"

#include <fmt/format.h>

#include <QString>
#include <utility>

#include "app/window_bridge.hpp"
#include "devices/device_controllers.hpp"
#include "history/history_controllers.hpp"
#include "velsor/app/io_notice.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/catalog/language_pickers.hpp"
#include "velsor/core/log.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "velsor/pickers/window_models.hpp"
#include "velsor/program/startup_rules.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

namespace {

constexpr std::string_view kEnglishLanguage = "en";
constexpr std::string_view kChineseLanguage = "zh";

app::NodePreference node_at(int index) {
  switch (index) {
    case 1:
      return app::NodePreference::Shanghai;
    case 2:
      return app::NodePreference::Singapore;
    default:
      return app::NodePreference::Auto;
  }
}

}  // namespace

InterfacePorts program_interface_ports(const InterfaceContext& c) {
  InterfacePorts ports;
  ports.save_settings = settings_saver(c.settings_store);
  ports.select_translation = [](ui::AppWindow& window, bool english) {
    return window.select_language(english ? QString::fromUtf8(kEnglishLanguage) : QString());
  };
  return ports;
}

void interface_language_changed(const InterfaceContext& c, const InterfacePorts& ports,
                                ui::AppWindow* window, bool english) {
  if (window) {
    if (auto selected = ports.select_translation(*window, english); !selected) {
      log::err("VELSOR_UI translation switch failed: {}", selected.error());
    }
  }
  // Held until the texts are redrawn: the order is the settings, then the archive.
  auto settings = c.settings->lock();
  settings->ui_language = std::string(english ? kEnglishLanguage : kChineseLanguage);
  const auto saved = ports.save_settings(*settings);
  if (!saved) log::err("VELSOR_SETTINGS language save failed: {}", saved.error().message);
  if (!window) return;
  // Told in the language just chosen, and kept for this run all the same.
  show_settings_save(*window, saved);
  // Every text the program wrote in the other language is written again in this one.
  refresh_audio_device_lists(*window, c.devices);
  show_virtual_device_names(*window, c.devices, settings->windows_audio);
  pickers::apply_ui_labels(*window, catalog::startup_ui_labels());
  pickers::voice_options::show_labels(*window, *settings);
  // The record shown follows the language too.
  refresh_history_list(*window, c.history, true);
}

void appearance_changed(const InterfaceContext& c, const InterfacePorts& ports,
                        ui::AppWindow* window, bool dark) {
  auto settings = c.settings->lock();
  settings->dark_mode = dark;
  const auto saved = ports.save_settings(*settings);
  if (!saved) log::err("VELSOR_SETTINGS appearance save failed: {}", saved.error().message);
  if (window) show_settings_save(*window, saved);
}

void node_selected(const InterfaceContext& c, const InterfacePorts& ports, ui::AppWindow* window,
                   int index) {
  // During a run the route in use stays; the picker is not snapped back.
  if (!window || window->get_translating() || window->get_venue_running()) return;
  if (index < 0 || index >= kNodeCount) return;
  auto settings = c.settings->lock();
  const app::NodePreference old = settings->translation_node;
  // A failed save leaves the settings as they were.
  auto saved = save_changed(*settings, ports.save_settings, [&](app::Settings& s) {
    s.translation_node = node_at(index);
  });
  std::optional<Notice> failure;
  if (!saved) {
    window->set_node_index(node_index(old));
    failure = app::io_error_notice(saved.error());
  }
  show_save_outcome(*window, NoticeKind::node_save_failed, std::move(failure));
}

void install_interface_controllers(const InterfaceContext& c, ui::AppWindow& window,
                                   InterfacePorts ports) {
  auto shared = std::make_shared<const InterfacePorts>(std::move(ports));
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_interface_language_changed([c, shared, weak](bool english) {
    interface_language_changed(c, *shared, weak.upgrade(), english);
  });
  // The window's theme has already changed; the choice is saved even while the window closes.
  window.on_appearance_changed(
      [c, shared, weak](bool dark) { appearance_changed(c, *shared, weak.upgrade(), dark); });
  window.on_node_selected(
      [c, shared, weak](int index) { node_selected(c, *shared, weak.upgrade(), index); });
}

void install_interface_controllers(const InterfaceContext& c, ui::AppWindow& window) {
  install_interface_controllers(c, window, program_interface_ports(c));
}

}  // namespace velsor::program
