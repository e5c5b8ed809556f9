#pragma once
// The audio set-up: which detected cable endpoints become the configured routes in the settings
// (and in the route registry), the cable status the window shows, the virtual-device installer
// run from the program's own folder, the fingerprint that tells a start whether the audio set-up
// changed since it was prepared, and the set-up screens' window callbacks.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/window_port.hpp"
#include "velsor/platform/elevation.hpp"
#include "velsor/platform/io_error.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices::audio_setup {

// The settings the audio set-up reads and writes (keys of settings.toml).
struct AudioSettings {
  WindowsAudioRoutes windows_audio;
  bool windows_audio_auto = false;
  std::string listen_source = "system";
  std::string mic_source = "default";
  std::string listen_output = "default";
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  std::string access_mode = "managed";
  std::string translation_node = "auto";  // "auto", "shanghai" or "singapore"
  std::string windows_cables_verified;
  bool windows_hifi_default_applied = false;
  bool windows_meeting_speaker_default_applied = false;
  bool hifi_recommendation_dismissed = false;
  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

// settings.toml as the audio set-up reaches it. Any thread.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // Never fails: defaults when the file cannot be read.
  virtual AudioSettings load() = 0;
  // Written through a temporary file; the file's failure, typed, when it could not be.
  virtual platform::IoResult<void> save(const AudioSettings& settings) = 0;
};

// Whether the program was started with exactly "--hifi-setup" among its arguments.
bool hifi_setup_requested(std::span<const std::string> args);

// A cable's state as its status pill shows it ("已就绪"), and as its detail line explains it.
texts::Notice short_status_notice(const CableStatus& status);
texts::Notice detail_status_notice(const CableStatus& status);

bool cables_verified(const AudioSettings& settings, const CableDetection& detection);

// The settings name the endpoints of a cable that the detection finds not installed: the audio
// server lost cables it had (a restart of a server that did not keep them, say), and the meeting
// application has lost its microphone or its speaker with them.
bool cables_gone(const AudioSettings& settings, const CableDetection& detection);
// What the window then says, naming what the meeting application lost: its microphone (the
// virtual microphone's cable, texts::NoticeKind::cables_gone) or, with that one still there, its
// speaker (the meeting bus's, meeting_bus_gone); an empty notice while no cable is gone. Its
// virtual-devices row offers Install meanwhile.
texts::Notice cables_gone_notice(const AudioSettings& settings, const CableDetection& detection);
// The window thread.
void show_cable_status(WindowPort& window, const AudioSettings& settings,
                       const CableDetection& detection);

// What a person reads of a save that failed: the file notice, its values masked for
// credentials. Any thread.
texts::Notice save_failure_notice(const platform::IoError& error);

// How a detection without the meeting bus ready is read. `gone`: the cable went (unplugged), so
// a Listen source on the meeting bus falls back to system sound and is saved so. `coming_back`:
// the audio server was away and its cables are still being made again, so the person's source
// stands; only the routes that are usable are registered.
enum class MissingCable { gone, coming_back };

// Merges the detection into the settings; saves them when something changed.
platform::IoResult<void> adopt_detected_cables(AudioSettings& settings,
                                               const CableDetection& detection,
                                               SettingsStore& store,
                                               MissingCable missing = MissingCable::gone);
// Adopts, then registers the routes that are usable. The failure is the file notice of the
// adoption's save, or the rule the routes break.
std::expected<void, texts::Notice> apply_detection(AudioSettings& settings,
                                                   const CableDetection& detection,
                                                   SettingsStore& store, RouteRegistry& routes,
                                                   MissingCable missing = MissingCable::gone);

using Detect = std::function<DetectResult()>;

// The detection's notice, the rule the routes break, or the file notice of the adoption's save.
std::expected<void, texts::Notice> detect_and_apply(AudioSettings& settings, SettingsStore& store,
                                                    RouteRegistry& routes, const Detect& detect);
// Makes the detected Hi-Fi Cable the Listen route. The failure is what the window shows: the
// cable that is not ready, the detection's notice, or the file notice of the save.
std::expected<void, texts::Notice> select_meeting_bus(AudioSettings& settings, SettingsStore& store,
                                                      RouteRegistry& routes, const Detect& detect);

// A compact JSON array of the audio-relevant settings; compared as text.
std::string audio_selection_fingerprint(const AudioSettings& settings);

// ---- The virtual-device installer ----

inline constexpr std::string_view kInstallerName = "velsor-driver-setup";
// How long the installer may run: it adds the cables to the user's audio server and ends.
inline constexpr std::chrono::seconds kInstallerTimeout{60};
// How long the new endpoints may take to appear after a successful installation, and the pause
// between two looks.
inline constexpr std::chrono::seconds kEndpointWait{15};
inline constexpr std::chrono::milliseconds kEndpointPause{300};
// The installer's exit code for "installed, restart needed".
inline constexpr int kInstallerRestartNeeded = 3010;

// Runs `program` with `args` and waits at most `timeout`; its exit code, or why there is none.
using RunInstaller = std::function<std::expected<int, platform::ElevationFailure>(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::chrono::seconds timeout)>;

// Runs the installer as the current user: the cables belong to the user's own audio server,
// which a program run as another user (root) cannot reach. Its output is discarded; a run that
// outlives `timeout` is killed. Any thread; blocking.
std::expected<int, platform::ElevationFailure> run_installer_as_user(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::chrono::seconds timeout);

struct InstallerDeps {
  Detect detect;
  // The folder of the running program: the installer beside it is the only one ever run.
  std::filesystem::path program_folder;
  RunInstaller run = &run_installer_as_user;
  SettingsStore* store = nullptr;
  RouteRegistry* routes = nullptr;
  std::function<audio::ControlResult<std::vector<audio::AudioDevice>>()> list_all_devices;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The real dependencies of `context`, with the installer of `program_folder`.
InstallerDeps installer_deps(SettingsStore& store, std::filesystem::path program_folder,
                             const DeviceContext& context = DeviceContext::process());

// Blocking: waits for the installer and for the endpoints. What the window says, or none when
// the Speak cable is (now) usable. Any thread.
std::optional<texts::Notice> install_driver(const InstallerDeps& deps);

// ---- Window callbacks ----

// What a person reads of a sound panel that did not open: the panel not installed or not allowed
// to run (its program's name), not started for another reason (what the system's error number
// means) or its waiting thread refused (the system's reason). Any thread.
texts::Notice sound_panel_notice(const platform::SoundPanelFailure& failure);
// The desktop's sound panel, its failure told by that notice. Any thread.
Result<void, texts::Notice> open_sound_panel_told();

// The handlers that belong to the window controllers, run on the window thread. A handler left
// empty is not registered, so that its callback keeps the handler its owner registers.
struct SetupHandlers {
  std::function<void()> request_start;
  std::function<void()> confirm_hifi_setup;
  std::function<void()> configure_hifi_cable;
  std::function<void()> test_virtual_cables;
  std::function<Result<void, texts::Notice>(std::string_view)> open_url;
  std::function<Result<void, texts::Notice>()> open_sound_panel = &open_sound_panel_told;
};

using SharedSettings = std::shared_ptr<Guarded<AudioSettings>>;

inline constexpr std::string_view kCableDownloadPage =
    "https://vb-audio.com/Cable/#DownloadASIOBridge";

// The window thread, once at start-up: registers the given handlers and the two that open the
// download page and the sound panel (whose failure goes to `audio_setup_error`), and shows the
// first cable status of `settings`, the program's settings as they are at that moment.
void register_callbacks(const std::shared_ptr<WindowPort>& window, const AudioSettings& settings,
                        SetupHandlers handlers, const Detect& detect);

}  // namespace velsor::devices::audio_setup
