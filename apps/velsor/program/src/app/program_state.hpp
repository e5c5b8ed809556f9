#pragma once
// What start-up builds and the window's controllers and timers share: the followers, the
// engine command path, the shared cells and the device view. Internal to the program.
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_actions.hpp"
#include "app/keyring_retry.hpp"
#include "app/settings_bridge.hpp"
#include "app/window_text.hpp"
#include "meeting/capture_bridge.hpp"
#include "velsor/account/service.hpp"
#include "velsor/app/credentials.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/monitor.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/oneshot.hpp"
#include "velsor/devices/audio_sources.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/devices/followers.hpp"
#include "velsor/devices/microphone.hpp"
#include "velsor/engine/capture_sender.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/program/device_view.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/start/direction_start.hpp"
#include "velsor/texts/notice.hpp"
#include "velsor/voices/enrollment.hpp"

namespace velsor::ui {
class AppWindow;
}  // namespace velsor::ui

namespace velsor::workers {
struct ReferenceState;
}  // namespace velsor::workers

namespace velsor::program {

class AudioCatalogWorker;
struct VenueController;
struct AccountJobPorts;
struct DeviceServices;

// Everything start-up builds that lives until the process ends. Members are released in the
// reverse order of their declaration, after shut-down; threads that are never joined use only
// what they share by handle.
struct Program {
  std::shared_ptr<const app::SettingsStore> settings_store;
  SharedSettings settings;
  // Why start-up could not detect or adopt the cables: the detector's notice, or the adoption's
  // own words as its reason.
  std::optional<texts::Notice> audio_setup_error;
  // What settings.toml answered the save of the cables start-up adopted (kept in force for the
  // run when refused); none when nothing was saved.
  std::optional<platform::IoResult<void>> startup_cables_written;
  // What the window says of a settings file that did not load (the defaults are in use); empty
  // when it loaded.
  texts::Notice settings_notice;
  app::StartupCredentials stored_credentials;
  providers::ProviderCredentials keys;  // as read at start-up; the cell below is what sessions use
  std::vector<devices::DeviceEntry> inputs;
  std::vector<devices::DeviceEntry> outputs;
  std::string host_path;
  // The capturable applications as the host lists them, while something needs them.
  std::shared_ptr<devices::audio_host::ApplicationList> applications;
  std::array<std::shared_ptr<audio::Playback>, 2> playbacks;
  std::optional<engine_loop::CommandPath> command_path;
  std::shared_ptr<audio::Monitor> speak_monitor;
  std::unique_ptr<devices::VirtualMicMonitor> virtual_mic;
  devices::OutputStatus output_status = devices::OutputStatus::unavailable();
  std::unique_ptr<devices::OutputMonitor> output;
  app::SharedHistory history;
  std::shared_ptr<engine::CaptureSender> listen_capture;
  std::shared_ptr<engine_loop::MicrophoneDoor> microphone_door;
  // What the microphone's and the meeting bus's captures are handed over through, drained by
  // the engine; null when the system gave no descriptor for it (the capture thread then serves).
  std::shared_ptr<audio::CaptureFeed> capture_feed;
  std::optional<engine::CaptureReceiver> listen_capture_closed;
  DeviceView devices;
  // A Start owed to each direction (speak, listen) and the generation it is owed under.
  std::array<engine_loop::PendingStart, 2> run_markers;
  // When the running meeting's clock started; none while no meeting runs.
  std::optional<Clock::Boot::time_point> session_clock_start;
  std::unique_ptr<devices::MicrophoneMonitor> microphone;
  std::shared_ptr<ProgramTapSink> tap_sink;
  std::unique_ptr<devices::audio_sources::SourceControl> source_control;
  std::optional<account::AccountService> account;
  std::shared_ptr<Guarded<catalog::MeetingLanguages>> languages;
  std::shared_ptr<Guarded<bool>> personal_mode;
  // The meeting translation service.
  std::shared_ptr<Guarded<provider_wire::ProviderKind>> selected_service;
  std::shared_ptr<Guarded<providers::ProviderCredentials>> effective_keys;
  std::optional<async::watch::Sender<bool>> shutdown;
  std::optional<oneshot::Receiver<bool>> confirmation;
  // Set by the meeting-languages controllers; empty means nothing to apply. Applies the
  // window's language choice before a meeting starts; false when it refused (it has shown why).
  std::function<bool(ui::AppWindow&)> apply_meeting_languages_forced;
  // The device choices: the followers as the controllers and timers reach them, and the audio
  // catalogue worker (none when its thread could not be started).
  std::shared_ptr<DeviceServices> device_services;
  std::shared_ptr<AudioCatalogWorker> audio_catalog;
  // The service, access-mode and key controllers: where a saved personal key goes. Null when
  // the user's protector could not be made (the file is then treated as unreadable).
  std::shared_ptr<platform::DataProtector> credentials_protector;
  std::shared_ptr<const app::CredentialsStore> credentials_store;
  // Start-up's, while the protector's key is withheld by the desktop keyring (locked, or out of
  // reach): the notice's "Try again" and the sign-in ask the keyring again through it. Null when
  // the key was had at start, or no protector could be made.
  std::shared_ptr<KeyringRetry> keyring_retry;
  // Typed meanwhile, until that ask has the key.
  KeysTypedWhileWithheld keys_typed_while_withheld;
  // The microphone gate: open while the window translates (install_microphone_gate).
  std::shared_ptr<std::atomic<bool>> microphone_gate = std::make_shared<std::atomic<bool>>(false);
  // The account actions (sign-in, linking, sign-out, refresh, top-up): shared with their jobs.
  std::shared_ptr<AccountActions> account_actions = std::make_shared<AccountActions>();
  // The account panel, its top-up and its timers: the account jobs and clocks they use (set by
  // install_top_up_controllers; tests put fakes here).
  std::shared_ptr<const AccountJobPorts> account_jobs;
  // Cloned voices (the voice_* controllers): the voice reference page's state, which the
  // creation form takes its reference recording from.
  std::shared_ptr<workers::ReferenceState> voice_reference;
  // The venue page (install_venue): its workers, view and archive link; none until installed.
  std::shared_ptr<VenueController> venue;
  // Where the meeting's and the venue's personal-key sessions connect: a test's local peer;
  // none in the program.
  std::optional<start::ProviderRedirect> provider_redirect;
  // Where managed meeting runs find their node: a test's local node; none in the program.
  std::optional<start::ManagedNodeRedirect> managed_node;
  // Where voice creation and the voice library's status queries go: the services' public hosts
  // in the program, a test's local peer otherwise. Set before the controllers are installed.
  voices::EnrollmentConnection voice_enrollment;
  // The client the QR image is downloaded with: a test's, reaching its local web site; none in
  // the program, whose download makes one of its own.
  std::shared_ptr<const account::HttpClient> support_image_client;
};

}  // namespace velsor::program
