#pragma once
// What a meeting's controllers reach of the program: its start, stop, languages, microphone gate
// and speak monitor. Made once at start-up; everything it refers to outlives the controllers.
// UI thread.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "account/account_actions.hpp"
#include "app/settings_bridge.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/audio/monitor.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/devices/audio_sources.hpp"
#include "velsor/devices/microphone.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/program/device_view.hpp"
#include "velsor/providers/provider_credentials.hpp"

namespace velsor::ui {
class AppWindow;
}  // namespace velsor::ui

namespace velsor::program {

// What stopping the meeting's directions reaches: the Starts owed to both directions and the
// engine's command path (none until the engine runs). Folders that stop a running meeting when
// a choice it depends on changes hold one of these.
struct MeetingDirections {
  std::array<engine_loop::PendingStart, 2>& run_markers;
  std::optional<engine_loop::CommandPath>& command_path;
};

struct MeetingContext {
  const std::shared_ptr<const app::SettingsStore>& settings_store;
  const SharedSettings& settings;
  std::array<engine_loop::PendingStart, 2>& run_markers;
  std::optional<engine_loop::CommandPath>& command_path;
  // The start reads the device view and marks a direction whose input it could not reopen.
  DeviceView& devices;
  std::unique_ptr<devices::MicrophoneMonitor>& microphone;
  std::unique_ptr<devices::audio_sources::SourceControl>& source_control;
  const std::shared_ptr<audio::Monitor>& speak_monitor;
  const app::SharedHistory& history;
  std::optional<account::AccountService>& account;
  // When the running meeting's clock started; none while no meeting runs.
  std::optional<Clock::Boot::time_point>& session_clock_start;
  // Set by install_meeting_languages; the start applies the window's languages through it.
  std::function<bool(ui::AppWindow&)>& apply_meeting_languages_forced;
  const std::shared_ptr<Guarded<catalog::MeetingLanguages>>& languages;
  const std::shared_ptr<Guarded<bool>>& personal_mode;
  const std::shared_ptr<Guarded<provider_wire::ProviderKind>>& selected_service;
  const std::shared_ptr<Guarded<providers::ProviderCredentials>>& effective_keys;
  const std::shared_ptr<std::atomic<bool>>& microphone_gate;
  // A start takes down the answer of the person's last account action.
  const std::shared_ptr<AccountActions>& account_actions;

  MeetingDirections directions() const { return {run_markers, command_path}; }
};

}  // namespace velsor::program
