#pragma once
// What the device controllers, the audio catalogue, the device timers and the audio set-up reach
// of the program: the settings and their store, the device view and choices, the followers the
// choices are made over, the Starts owed to the directions and the engine's command path (a
// device change restarts a running direction), the playbacks, the meeting's service and
// languages (a restart names them) and the audio host's path. Made once at start-up; everything
// it refers to outlives the controllers. UI thread.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "app/settings_bridge.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/devices/audio_sources.hpp"
#include "velsor/devices/followers.hpp"
#include "velsor/devices/microphone.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/program/device_view.hpp"

namespace velsor::program {

class AudioCatalogWorker;
struct DeviceServices;

struct DevicesContext {
  const std::shared_ptr<const app::SettingsStore>& settings_store;
  const SharedSettings& settings;
  DeviceView& devices;
  // Made by install_device_controllers when start-up has none.
  std::shared_ptr<DeviceServices>& device_services;
  // Made by install_audio_catalog; none when its thread could not be started.
  std::shared_ptr<AudioCatalogWorker>& audio_catalog;
  // The followers start-up started (null when it could not).
  std::unique_ptr<devices::MicrophoneMonitor>& microphone;
  std::unique_ptr<devices::OutputMonitor>& output;
  std::unique_ptr<devices::VirtualMicMonitor>& virtual_mic;
  std::unique_ptr<devices::audio_sources::SourceControl>& source_control;
  std::array<engine_loop::PendingStart, 2>& run_markers;
  std::optional<engine_loop::CommandPath>& command_path;
  const std::array<std::shared_ptr<audio::Playback>, 2>& playbacks;
  const std::shared_ptr<Guarded<provider_wire::ProviderKind>>& selected_service;
  const std::shared_ptr<Guarded<catalog::MeetingLanguages>>& languages;
  const std::string& host_path;
  // The capturable applications, followed while the source picker is open or an application is
  // the chosen source. Made by start-up once the host is located, else by install_audio_catalog.
  std::shared_ptr<devices::audio_host::ApplicationList>& applications;
};

}  // namespace velsor::program
