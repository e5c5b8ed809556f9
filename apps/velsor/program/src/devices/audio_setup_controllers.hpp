#pragma once
// The window's actions that prepare the computer's audio: confirming the Hi-Fi Cable
// recommendation, the cable download page, the automatic Hi-Fi Cable configuration, the sound
// panel, the cable test, the installation of the virtual cables and the microphone settings,
// with the UI-thread completions that apply the outcomes of the three long ones (the
// configuration, the test and the installation, each on a thread of its own). And the display
// rule that turns the device layer's labels into interface text.
//
// `audio_preparing` is the busy mark of the configuration and the test (and of a start's
// preflight), `device_check_running` that of the configuration, `install_requested` that of the
// installation: each is set by its action and cleared by its completion, by a failed settings
// save, or at once when the system refuses the action's thread.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "devices/devices_context.hpp"
#include "velsor/core/result.hpp"
#include "velsor/devices/audio_setup.hpp"
#include "velsor/devices/cable_test.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/hifi_format.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/platform/elevation.hpp"
#include "velsor/platform/links.hpp"
#include "velsor/workers/audio_setup_workers.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::program {

// What the audio set-up's actions work with. The blocking ones run on the action's own thread
// and hold only what they share by handle.
struct AudioSetupDeps {
  // Starts `body` on a thread of its own named `name`; the system's reason when it refuses. Every
  // thread of the actions comes from here, the sound panel's too.
  workers::SpawnDetached spawn;
  // Blocking: both Hi-Fi Cable endpoints to stereo 48 kHz; a detection made afterwards.
  std::function<devices::HifiSetupResult()> configure_hifi_cable;
  // Blocking: the cable test, which records the tested pair in the settings when it passes.
  std::function<devices::CableTestResult()> test_cables;
  // Blocking: the installer beside the program, then the new endpoints; what the window says
  // when the Speak cable is not usable afterwards.
  std::function<std::expected<void, texts::Notice>()> install_cables;
  // The window thread: the cables as they are now, for the first status.
  devices::audio_setup::Detect detect;
  // The registry the routes of an adopted detection go into; lives as long as the process.
  devices::RouteRegistry* routes = nullptr;
  std::function<Result<void, platform::LinkFailure>(std::string_view)> open_url;
  // Opens a panel whose reaper thread `spawn` starts.
  using OpenPanel = std::function<std::expected<void, platform::SoundPanelFailure>(
      const workers::SpawnDetached& spawn)>;
  OpenPanel open_sound_panel;
  // The place where the user checks the microphone's input (on Linux the sound panel).
  OpenPanel open_microphone_settings;
};

// The real ones: the process's devices and route registry, the program's settings cell, and
// the installer in `program_folder`.
AudioSetupDeps audio_setup_deps(const DevicesContext& dc, std::filesystem::path program_folder);

// UI thread, once at start-up: registers the actions and shows the first cable status. The first
// form uses the real dependencies with the installer beside the running program, and shows the
// detection start-up made (`found`) instead of asking the audio server again on this thread.
// The second detects with its own dependencies.
void install_audio_setup(const DevicesContext& dc, ui::AppWindow& window,
                         std::shared_ptr<engine_loop::UiPoster> poster,
                         devices::DetectResult found);
void install_audio_setup(const DevicesContext& dc, ui::AppWindow& window,
                         std::shared_ptr<engine_loop::UiPoster> poster, AudioSetupDeps deps,
                         const devices::audio_setup::Detect& first_detect = {});

}  // namespace velsor::program
