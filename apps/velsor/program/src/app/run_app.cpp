#include "velsor/program/run_app.hpp"
#include "velsor/app/io_notice.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "account/account_linking_controllers.hpp"
#include "account/account_timers.hpp"
#include "account/route_probe.hpp"
#include "account/service_controllers.hpp"
#include "account/sign_in_controllers.hpp"
#include "account/top_up_controllers.hpp"
#include "app/application_end.hpp"
#include "app/keyring_retry.hpp"
#include "app/later_starts.hpp"
#include "app/program_contexts.hpp"
#include "app/program_state.hpp"
#include "app/settings_bridge.hpp"
#include "app/shutdown_signals.hpp"
#include "app/window_bridge.hpp"
#include "devices/audio_catalog.hpp"
#include "devices/audio_setup_controllers.hpp"
#include "devices/device_controllers.hpp"
#include "devices/device_timers.hpp"
#include "history/history_controllers.hpp"
#include "interface/interface_controllers.hpp"
#include "interface/onboarding_controllers.hpp"
#include "meeting/capture_bridge.hpp"
#include "meeting/capture_notices.hpp"
#include "meeting/meeting_languages.hpp"
#include "meeting/meeting_start.hpp"
#include "meeting/meeting_stop.hpp"
#include "meeting/microphone_gate.hpp"
#include "meeting/speak_monitor_controllers.hpp"
#include "meeting/start_bridge.hpp"
#include "velsor/account/regional_bootstrap.hpp"
#include "velsor/account/service.hpp"
#include "velsor/app/credentials.hpp"
#include "velsor/app/rtc_installation.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/capture.hpp"
#include "velsor/audio/monitor.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/catalog/language_pickers.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/conversation/chat.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/oneshot.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/devices/audio_host.hpp"
#include "velsor/devices/audio_sources.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/devices/followers.hpp"
#include "velsor/devices/microphone.hpp"
#include "velsor/devices/opening.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/devices/virtual_devices.hpp"
#include "velsor/engine/capture_sender.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/engine_loop/engine_loop.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "velsor/pickers/window_models.hpp"
#include "velsor/platform/app_folders.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/program/startup_rules.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/providers/tls.hpp"
#include "velsor/rtc-desktop/owner.hpp"
#include "velsor/start/direction_start.hpp"
#include "velsor/texts/ui_font.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/globals.hpp"
#include "velsor/ui/interface_fonts.hpp"
#include "velsor/ui/qml_types.hpp"
#include "velsor/ui/renderer_choice.hpp"
#include "velsor/ui/ui_dispatcher.hpp"
#include "velsor/ui/window_fit.hpp"
#include "venue/venue_controllers.hpp"
#include "voices/voice_creation_controllers.hpp"
#include "voices/voice_manager_controllers.hpp"
#include "voices/voice_reference_controllers.hpp"
#include "voices/voice_settings_controllers.hpp"

namespace velsor::program {

namespace {

// The personal-keys page's value for where the data-protection key is.
ui::KeyStorage::Value key_storage_of(KeyStorageShown storage) {
  switch (storage) {
    case KeyStorageShown::keyring:
      return ui::KeyStorage::Keyring;
    case KeyStorageShown::no_keyring:
      return ui::KeyStorage::NoKeyring;
    case KeyStorageShown::key_file:
      break;
  }
  return ui::KeyStorage::KeyFile;
}

namespace sources = devices::audio_sources;

// Both main playbacks hold 60 s of stereo 48 kHz.
constexpr std::uint64_t kPlaybackSamples = 5'760'000;
// The playback policy: how much speech a playback gathers before it starts or resumes.
constexpr std::uint32_t kRtcPlaybackPolicyMs = 100;
constexpr std::uint32_t kPlaybackPolicyMs = 1000;
constexpr std::size_t kListenCaptureCapacity = 128;
// How long start-up's shut-down waits for the engine's confirmation.
constexpr std::chrono::seconds kShutdownConfirmationLimit{9};
// How long start-up waits for the microphone follower to act on the first selection before it
// reports what it has.
constexpr std::chrono::milliseconds kMicrophoneFirstStatusLimit{2000};
constexpr std::chrono::milliseconds kStatusPoll{10};
// Set (to anything) by the start-up benchmark: the first rendered frame is reported.
constexpr std::string_view kStartupTimingVariable = "VELSOR_STARTUP_TIMING";
// How long start-up waits for the window's first frame before it opens the audio devices anyway.
constexpr std::chrono::seconds kFirstFrameLimit{2};
// The thread that finds the audio devices at start-up.
constexpr std::string_view kStartupDevicesThread = "velsor-startup-devices";
// The thread that sets up the account service at start-up, beside the devices' one.
constexpr std::string_view kStartupAccountThread = "velsor-startup-account";
// The thread that chooses the interface fonts while start-up reads the settings and the markup.
constexpr std::string_view kStartupFontsThread = "velsor-startup-fonts";
// The thread of one ask of the desktop keyring for the key that start-up could not have.
constexpr std::string_view kKeyringAskThread = "velsor-keyring-ask";

// The device-list mode: every device, capture devices first, then ends. A list that could not
// be had ends with status 1: a person or a script that asked for it learns that it failed
// rather than reading an empty list as a machine without devices.
int list_audio_devices() {
  auto listed = devices::list_all_devices();
  if (!listed) {
    log::err("VELSOR_DEVICES {}", listed.error().text());
    return 1;
  }
  for (const auto& d : *listed) {
    log::out("VELSOR_DEVICE direction={} id={} label={} rate={} channels={}",
             d.is_output ? "Output" : "Input",
             d.id,
             d.name,
             d.default_rate,
             d.max_channels);
  }
  std::fflush(stdout);
  return 0;
}

std::optional<std::string> microphone_selection(const sources::MicSource& source) {
  if (std::holds_alternative<sources::MicOff>(source) ||
      std::holds_alternative<sources::MicSystemDefault>(source)) {
    return std::nullopt;
  }
  return sources::mic_source_setting(source);
}

bool listen_source_usable(const sources::ListenSource& source, bool listen_cable_ready) {
  if (std::holds_alternative<sources::ListenOff>(source)) return false;
  if (std::holds_alternative<sources::ListenMeetingBus>(source)) return listen_cable_ready;
  if (std::holds_alternative<sources::ListenMissingApp>(source)) return false;
  return true;
}

// Waits, bounded, until the microphone follower has acted on selection `generation`.
devices::MicrophoneStatus first_microphone_status(const devices::MicrophoneMonitor& monitor,
                                                  std::uint64_t generation) {
  const auto until = std::chrono::steady_clock::now() + kMicrophoneFirstStatusLimit;
  auto status = monitor.status();
  while ((status.generation != generation || (!status.ready && !status.error)) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kStatusPoll);
    status = monitor.status();
  }
  return status;
}

// Start-up with the library's own audio devices: the RTC owner becomes the audio back end of the
// streams the devices open (the cables keep the server's), and managed RTC runs share it.
Result<void> start_rtc_audio_owner(const app::Installation& installation) {
  auto owner = rtc::RtcOwner::start(
      installation.bridge_library, installation.sdk_library, installation.app_id);
  if (!owner) return fail(owner.error().text());
  if (auto installed = devices::install_rtc_audio(*owner, devices::DeviceContext::process());
      !installed) {
    return fail(std::move(installed.error()));
  }
  start::process_rtc_run_owner()->adopt(std::move(*owner));
  return {};
}

// Shows the window and runs the event loop until its first frame is drawn (or kFirstFrameLimit
// has passed, for a window that is never exposed). User input waits in the queue meanwhile: the
// window's controllers are installed after the devices.
void show_first_frame(QQuickWindow& window) {
  QEventLoop drawn;
  QObject::connect(
      &window, &QQuickWindow::frameSwapped, &drawn, &QEventLoop::quit, Qt::SingleShotConnection);
  QTimer::singleShot(kFirstFrameLimit, &drawn, &QEventLoop::quit);
  window.show();
  drawn.exec(QEventLoop::ExcludeUserInputEvents);
}

// Runs `work` on a thread of its own while this, the UI thread, goes on drawing the window. The
// work waits on the audio server, and a server that does not answer (stopped, hung) holds each
// of its waits for that wait's own limit: the window must not freeze meanwhile. User input waits
// in the queue as during the first frame, since the window's controllers are installed after the
// work; an ending signal read meanwhile is acted on once the application's loop runs.
void off_the_window(std::move_only_function<void()> work) {
  QEventLoop loop;
  std::atomic<bool> done{false};
  auto thread = spawn_named(std::string(kStartupDevicesThread), [&] {
    // Set and posted on every way out, so that the loop below always ends.
    struct Finished {
      std::atomic<bool>& done;
      QEventLoop& loop;
      ~Finished() {
        done.store(true, std::memory_order_release);
        // By the slot's name: Qt makes and frees the queued call itself, so no closure of
        // ours crosses the threads on Qt's queue, which a thread checker cannot follow.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
      }
    } finished{done, loop};
    work();
  });
  if (!thread) {
    log::err("VELSOR_STARTUP {}: {}", kStartupDevicesThread, thread.error().system_text);
    work();
    return;
  }
  // Another quit (the application's) also ends a turn of the loop: it is turned until the work
  // is done.
  while (!done.load(std::memory_order_acquire)) {
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  (void)thread->join();
}

// The interface fonts, chosen through fontconfig on a thread of their own from the moment start-up
// knows it makes a window, so that the fontconfig's first read of its configuration and caches
// overlaps the settings, the stored keys and the reading of the window's markup. Main thread: the
// choice is taken (and waited for) before the window's first item is made, so no text is ever laid
// out in other faces.
class InterfaceFontChoice {
 public:
  InterfaceFontChoice() {
    thread_ = spawn_named(std::string(kStartupFontsThread),
                          [this] { chosen_ = texts::system_ui_font_families(); });
    if (!thread_) {
      log::err("VELSOR_STARTUP {}: {}", kStartupFontsThread, thread_.error().system_text);
    }
  }
  // The thread writes into this object: it is joined on every way out.
  ~InterfaceFontChoice() {
    if (thread_ && thread_->joinable()) (void)thread_->join();
  }
  InterfaceFontChoice(const InterfaceFontChoice&) = delete;
  InterfaceFontChoice& operator=(const InterfaceFontChoice&) = delete;

  // The chosen families, once the thread has chosen them; chosen here where it could not start
  // or ended without a choice.
  texts::UiFontFamilies take() {
    const bool chosen = thread_ && thread_->join().has_value();
    return chosen ? std::move(chosen_) : texts::system_ui_font_families();
  }

 private:
  // Written by the thread alone until it is joined.
  texts::UiFontFamilies chosen_;
  Result<JoinHandle, ThreadRefusal> thread_ = std::unexpected(ThreadRefusal{});
};

// The parts of the window that its markup makes asynchronously (the sign-in page's demo column and
// its form, which the first frame does not show: the restoring note stands for the form while
// start-up restores the session) wait until the first frame is drawn, and are then made while
// start-up waits on the audio devices and the account service. Main thread.
class MadeAfterFirstFrame : public QQmlIncubationController {
 public:
  // Installed before the window's first item is made; until `make_the_rest`, what the markup makes
  // asynchronously waits.
  explicit MadeAfterFirstFrame(QQmlEngine& engine) : engine_(&engine) {
    engine.setIncubationController(this);
  }

  // Makes everything that waits, then leaves the engine: whatever the window makes asynchronously
  // later (a page made again) is made at once, as the window's other hosts make it. Once called,
  // nothing waits: a second call does nothing.
  void make_the_rest() {
    if (engine_ == nullptr) return;
    while (incubatingObjectCount() > 0) incubateFor(static_cast<int>(kMakingSlice.count()));
    // Invariant: from here on the engine has no controller and this one waits for nothing.
    std::exchange(engine_, nullptr)->setIncubationController(nullptr);
  }
  // The same, from the event loop's next turn (none once this controller is gone).
  void make_the_rest_soon() {
    QTimer::singleShot(0, &lifetime_, [this] { make_the_rest(); });
  }

 private:
  // How long one turn of making runs before it checks whether anything is still waiting.
  static constexpr std::chrono::milliseconds kMakingSlice{50};
  // The engine this controller drives; null once it has left it.
  QQmlEngine* engine_;
  QObject lifetime_;
};

// Kept for the window's first cable status (written once the window stands).
using StartupCables =
    std::optional<std::pair<devices::CableDetection, devices::audio_setup::AudioSettings>>;

KeyStatusShown load_stored_keys(Program& p, const std::filesystem::path& settings_dir) {
  // 7. The stored personal keys. The protector's key is looked up here, once for the process
  // (the account's sign-in store shares it): where it is, and what the person must be told.
  KeyStatusShown key_shown;
  if (auto protector = platform::user_data_protector(system_env()); protector) {
    key_shown = key_status_shown((*protector)->status());
    p.credentials_protector = std::move(*protector);
    p.credentials_store =
        std::make_shared<const app::CredentialsStore>(settings_dir, *p.credentials_protector);
    p.stored_credentials = app::load_credentials_at_startup(*p.credentials_store);
    // Keys that cannot be opened in this run are never written over, also where no file was
    // read (a locked keyring's keys may be saved again once it opens).
    if (key_shown.keys_withheld) p.stored_credentials.unreadable = true;
  } else {
    log::err("VELSOR_CREDENTIALS file unreadable: {}", protector.error().message);
    p.stored_credentials.unreadable = true;
  }
  return key_shown;
}

void make_playbacks(Program& p, const app::Settings& loaded, std::uint32_t policy_ms) {
  // 11 to 14. Playbacks, the engine command path and the speak monitor.
  for (auto& playback : p.playbacks) {
    playback = audio::Playback::create(kPlaybackSamples, policy_ms, policy_ms);
    playback->set_delay_bound(true);  // fed at the provider's pace
  }
  p.playbacks[velsor::index_of(velsor::Direction::Listen)]->set_volume(loaded.speaker_volume);
  p.command_path = engine_loop::make_command_path(p.playbacks, nullptr);
  auto& commands = p.command_path->commands;
  p.speak_monitor =
      audio::Monitor::create(commands.generations[0],
                             loaded.speak_monitor_enabled,
                             std::min<std::uint8_t>(loaded.speak_monitor_volume, 100));
  commands.speak_monitor = p.speak_monitor;
}

void show_first_settings(ui::AppWindow& window, const Program& p, const app::Settings& loaded) {
  // 20. Group A.
  window.set_windows_platform(true);
  window.set_splash_visible(false);
  window.set_settings_file_path(qtext(text::utf8_lossy(p.settings_store->file().string())));
  window.global_theme()->set_dark_mode(loaded.dark_mode);
  if (loaded.ui_language == "en") {
    if (auto selected = window.select_language(QStringLiteral("en")); !selected) {
      log::err("VELSOR_UI English translation unavailable: {}", selected.error());
    }
  }
  window.show_meeting_bus_name(Notice(NoticeKind::headphones_capture));
  window.set_onboarding_visible(!loaded.onboarding_complete);
}

// The archive's writer, which tells the window of a write that failed, and of the disk holding
// the whole archive again.
std::shared_ptr<app::ArchiveWriter> start_archive_writer(
    const std::shared_ptr<engine_loop::UiPoster>& poster, const ui::AppWindowWeak& weak) {
  auto on_failure = [poster, weak](const app::ArchiveWrite& write, const platform::IoError& error) {
    poster->post([weak, error, venue = write.venue_record] {
      if (auto* w = weak.upgrade()) show_archive_write_failed(*w, error, venue);
    });
  };
  auto on_recovered = [poster, weak] {
    poster->post([weak] {
      if (auto* w = weak.upgrade()) show_archive_whole_again(*w);
    });
  };
  auto writer = app::ArchiveWriter::start(
      platform::real_file_system(), std::move(on_failure), std::move(on_recovered));
  if (writer) return std::move(*writer);
  // Without its thread the archive writes on the threads that change it, as it can.
  log::err("VELSOR_ARCHIVE writer unavailable: {}", writer.error());
  return nullptr;
}

void open_session_archive(Program& p, ui::AppWindow& window,
                          const std::filesystem::path& settings_dir,
                          const std::shared_ptr<engine_loop::UiPoster>& poster) {
  // 22. The session archive.
  app::SessionArchive::Deps deps;
  deps.writer = start_archive_writer(poster, window.as_weak());
  if (auto archive = app::SessionArchive::open(settings_dir / "sessions", deps); archive) {
    // Starts that never connected, which earlier builds kept, list nowhere: they go.
    archive->remove_empty_sessions();
    // A run killed before its meeting ended left that meeting open.
    archive->end_sessions_left_open();
    const Notice unreadable = unreadable_sessions_notice(*archive);
    p.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*archive));
    refresh_history_list(window, p.history);
    // Sessions another release wrote in a form this one refuses, or damaged: kept, and said.
    if (!unreadable.empty()) window.show_history_notice(unreadable);
  } else {
    log::err("VELSOR_ARCHIVE unavailable: {}",
             provider_wire::redact_credentials(archive.error().message));
    window.show_history_folder_notice(history_unavailable_notice(archive.error()));
  }
}

void show_startup_choices(ui::AppWindow& window, const app::Settings& loaded,
                          const catalog::UiLabels& labels) {
  // 23. Group B.
  window.set_initial_loading(false);
  pickers::apply_ui_labels(window, labels);
  window.set_meeting_service_index(provider_wire::provider_index(meeting_service(loaded.provider)));
  window.set_voice_mode_index(pickers::qwen_voice_index(loaded.qwen_voice));
  window.set_voice_option_index(voice_option_index(loaded.doubao_voice));
  window.set_direction_en_to_zh(loaded.direction == "en-zh" ? 1 : 0);
  window.set_selected_voice_id(qtext(loaded.qwen_workspace_id));
}

void open_capture_channels(Program& p) {
  // 24. The microphone's door into the engine, and the Listen direction's capture door, whose
  // first channel is closed at once: nothing is taken before the engine opens one.
  {
    p.microphone_door =
        std::make_shared<engine_loop::MicrophoneDoor>(engine_loop::kMicrophoneForwardCapacity);
    auto [sender, closed] = engine::CaptureSender::create(kListenCaptureCapacity);
    p.listen_capture = std::move(sender);
    (void)closed;
  }
  // Both captures are drained on the engine's runtime, which the stream library's thread wakes
  // directly: one hand-over to another thread per chunk period instead of two. Set before the
  // followers that open them start.
  if (auto feed = audio::CaptureFeed::create_pollable(); feed) {
    p.capture_feed = *feed;
    devices::DeviceContext::process().capture_feed = p.capture_feed;
  } else {
    log::err("VELSOR_CAPTURE {}", feed.error());
  }
}

// 37, 38. The keys sessions use, from the saved keys, the environment and `current` settings, and
// what the window says of them (Group D).
void show_personal_keys(Program& p, ui::AppWindow& window, const app::Settings& current) {
  p.keys = effective_credentials(p.stored_credentials.credentials,
                                 providers::ProviderCredentials::from_env(),
                                 current.qwen_workspace_id);
  if (window.get_selected_voice_id().isEmpty() && p.keys.qwen_workspace_id) {
    window.set_selected_voice_id(qtext(*p.keys.qwen_workspace_id));
  }
  window.set_qwen_workspace_id(qtext(p.keys.qwen_workspace_id.value_or(std::string())));
  log::out("{}", credentials_log_line(p.keys));
  *p.effective_keys->lock() = p.keys;

  const bool key_ready = personal_key_ready(current.provider, p.keys);
  window.service_options_model()->replace(QVariantList{p.keys.doubao.has_value(),
                                                       p.keys.gemini.has_value(),
                                                       p.keys.openai.has_value(),
                                                       p.keys.dashscope.has_value()});
  window.set_personal_key_ready(key_ready);
  window.show_api_key_status_text(
      Notice(personal_key_notice(meeting_service(current.provider), p.keys)));
  window.set_api_key_status_kind(ui::ApiKeyStatus::Plain);
}

// Whether a notice about the stored keys or the settings file is shown (it outranks the device
// notice).
bool make_cells_and_show_keys(Program& p, ui::AppWindow& window, const app::Settings& loaded,
                              const KeyStatusShown& key_shown) {
  // 29. The shared cells of the window's controllers.
  p.languages = std::make_shared<Guarded<catalog::MeetingLanguages>>(
      catalog::parse_language_route(loaded.direction)
          .value_or(*catalog::parse_language_route("zh-en")));
  p.personal_mode = std::make_shared<Guarded<bool>>(app::names_personal_key(loaded));
  p.selected_service =
      std::make_shared<Guarded<provider_wire::ProviderKind>>(meeting_service(loaded.provider));

  // 32.
  window.set_output_volume(static_cast<int>(loaded.speaker_volume));
  window.set_node_index(node_index(loaded.translation_node));

  p.effective_keys = std::make_shared<Guarded<providers::ProviderCredentials>>();
  show_personal_keys(p, window, loaded);
  window.set_sign_in_required(true);
  // The account service is set up once the window is drawn (its regional bootstrap may wait on
  // the network); until then the sign-in page says the session is being restored.
  window.set_restoring_session(true);

  // 41.
  window.set_key_storage(key_storage_of(key_shown.storage));
  const bool keys_notice_shown = !key_shown.notice.empty() || p.stored_credentials.unreadable;
  if (!key_shown.notice.empty()) {
    // Says why the keys were not opened (or where they were kept) better than the general
    // notice of unreadable keys.
    window.show_status_notice(key_shown.notice);
  } else if (p.stored_credentials.unreadable) {
    window.show_status_notice(Notice(NoticeKind::credentials_unreadable));
  } else if (!p.settings_notice.empty()) {
    // Every choice, or those the file held in a form that does not read, is back at its
    // default: the person is told which, and where the file is.
    window.show_status_notice(p.settings_notice);
  }
  return keys_notice_shown || !p.settings_notice.empty();
}

// 5. The settings (the defaults when the file does not read), and what the window is to say of a
// file that did not.
void load_settings(Program& p, const std::filesystem::path& settings_dir) {
  p.settings_store = program_settings_store(settings_dir);
  app::LoadedSettings loaded = p.settings_store->load_reporting();
  p.settings_notice = settings_load_notice(loaded);
  // The file as it was is kept (`kept_as`): what is in use is written back at once, so that the
  // window says what went back at this start alone, not at each start until the person next
  // changes a setting.
  const bool write_back = !loaded.kept_as.empty();
  app::Settings settings = settings_in_use(std::move(loaded));
  if (write_back) {
    if (auto saved = p.settings_store->save(settings); !saved) {
      log::err("VELSOR_SETTINGS writing back the settings in use failed: {}",
               saved.error().message);
    }
  }
  p.settings = std::make_shared<SettingsCell>(std::move(settings));
}

// 34. The account service, once the window is drawn. Its set-up checks the regions' nodes over
// the network, a wait of seconds on a slow or silent network: start-up's own thread, never the
// window's.
account::AccountResult<account::AccountService> set_up_account_service(const RunHooks& hooks) {
  if (hooks.account_service) return hooks.account_service();
  return account::init_account_service(system_env(), &account::bootstrap_regions_job);
}

// UI thread. Without a service nothing is fetched at start-up; the set-up's own error says more
// than the general notice, so it stays when there is one.
void show_account_service(Program& p, ui::AppWindow& window,
                          account::AccountResult<account::AccountService> service) {
  if (service) {
    p.account = std::move(*service);
  } else {
    show_account_notice(window, service.error().notice());
  }
  window.set_restoring_session(p.account.has_value());
  if (!p.account && window.get_account_notice().isEmpty()) {
    show_account_notice(window, Notice(NoticeKind::no_service_address));
  }
}

StartupCables detect_startup_cables(Program& p) {
  // 43. The audio devices, once the window is drawn. 6: cable detection, applied to the
  // settings and the route registry.
  auto& context = devices::DeviceContext::process();
  context.is_virtual = devices::is_virtual_device;
  // Kept for the window's first cable status (written once the window stands).
  StartupCables startup_cables;
  if (auto detection = devices::detect(); detection) {
    // The cables found are in force for the run whether or not settings.toml takes them, as a
    // catalogue's are: dropped, their routes stayed unregistered and the status line blamed the
    // virtual devices for the file's refusal.
    KeptDetection kept =
        apply_detection_kept(p.settings, p.settings_store, *detection, *context.routes);
    if (!kept.applied) p.audio_setup_error = std::move(kept.applied.error());
    p.startup_cables_written = std::move(kept.written);
    remember_present_devices(p.devices, detection->devices);
    startup_cables.emplace(std::move(*detection), std::move(kept.audio));
  } else {
    p.audio_setup_error = std::move(detection.error());
  }
  return startup_cables;
}

// Whether the capture host was found.
bool find_devices_and_host(Program& p) {
  // 8 to 10.
  p.inputs = devices::physical_inputs_logged();
  p.outputs = devices::physical_outputs_logged();
  log::out("VELSOR_DEVICES speak_inputs={} listen_outputs={}", p.inputs.size(), p.outputs.size());
  p.host_path = devices::host_path().string();
  log::out("VELSOR_HELPER {}", p.host_path);
  p.applications = std::make_shared<devices::audio_host::ApplicationList>(p.host_path);
  const bool helper_found = p.applications->host_available();
  if (!helper_found) log::err("VELSOR_HELPER missing {}", p.host_path);
  return helper_found;
}

void start_output_followers(Program& p, const app::Settings& detected) {
  // 15. The virtual microphone follower.
  if (auto started = devices::VirtualMicMonitor::start(
          p.playbacks[velsor::index_of(velsor::Direction::Speak)]);
      started) {
    p.virtual_mic = std::move(*started);
    const auto status = p.virtual_mic->status();
    if (status.ready) {
      log::out("VELSOR_OUTPUT opened=VelsorVirtualMic rate={}", status.rate);
    } else if (status.error) {
      log::err("VELSOR_OUTPUT {}", texts::log_text(*status.error));
    }
    p.devices.virtual_mic_ready = status.ready;
  } else {
    log::err("VELSOR_VIRTUAL_MIC {}", started.error());
  }

  // 16. The output follower.
  if (auto valid = devices::validate_output_preference(detected.listen_output); !valid) {
    log::err("VELSOR_HEADPHONES {}", valid.error());
  } else if (auto started = devices::OutputMonitor::start(
                 detected.listen_output,
                 p.playbacks[velsor::index_of(velsor::Direction::Listen)],
                 p.speak_monitor);
             !started) {
    log::err("VELSOR_HEADPHONES {}", started.error());
  } else {
    p.output = std::move(*started);
    p.output_status = p.output->status();
  }
  p.devices.output_ok =
      p.output_status.ready && p.output_status.preference == detected.listen_output;
}

void show_output_followers(const Program& p, ui::AppWindow& window, const app::Settings& detected) {
  // 20, 23. What the window says of the devices.
  window.set_source_is_meeting_bus(detected.listen_source == "meeting-bus");
  window.set_virtual_devices_missing(!p.devices.virtual_mic_ready);
  window.show_output_label(
      p.output ? Notice(NoticeKind::output_label, {devices::output_name_notice(p.output_status)})
               : Notice(NoticeKind::output_label, {Notice(NoticeKind::device_not_found)}));
}

void build_device_choices(Program& p, const app::Settings& detected) {
  // 25. The device choices.
  p.devices.microphone_choices = sources::microphone_choices_from(p.inputs);
  p.devices.selected_microphone = sources::mic_source_choice_index(
      p.devices.microphone_choices, detected.mic_source, devices::default_microphone_id());
  p.devices.has_meeting_bus_choice = devices::listen_cable_ready();
  // Applications are listed at start only when one is the saved source: its helper then keeps
  // following them.
  if (sources::names_application(detected.listen_source)) {
    if (auto following = p.applications->need(true); !following) {
      log::err("VELSOR_SOURCES {}", following.error());
    }
  }
  if (auto listed = sources::listen_source_choices(
          *p.applications, static_cast<std::uint32_t>(getpid()), devices::audio_host::kListTimeout);
      listed) {
    p.devices.listen_choices = std::move(*listed);
  } else {
    log::err("VELSOR_SOURCES {}", listed.error().words);
    p.devices.listen_choices = sources::listen_source_choices_from(
        {}, static_cast<std::uint32_t>(getpid()), p.devices.has_meeting_bus_choice);
  }
  p.devices.selected_listen =
      sources::listen_source_choice_index(p.devices.listen_choices, detected.listen_source);
  p.devices.output_choices =
      sources::build_output_device_choices(p.outputs, devices::default_listen_output());
  p.devices.selected_output =
      sources::device_choice_index(p.devices.output_choices, detected.listen_output);
}

void start_microphone_follower(Program& p) {
  // 26. The microphone follower.
  const auto& mic_choice = p.devices.microphone_choices.at(p.devices.selected_microphone);
  if (auto started =
          devices::MicrophoneMonitor::start(microphone_into(p.microphone_door, p.microphone_gate));
      started) {
    p.microphone = std::move(*started);
    const auto selection = microphone_selection(mic_choice);
    if (auto generation = p.microphone->select(selection); generation && selection) {
      const auto status = first_microphone_status(*p.microphone, *generation);
      if (status.ready) {
        log::out("VELSOR_MIC opened={}", sources::mic_source_label(mic_choice));
      } else if (status.error) {
        log::err("VELSOR_MIC {}", texts::log_text(*status.error));
      }
      // Checked, then let go: nothing records the microphone until a meeting starts (its start
      // selects the device again), as after a meeting has stopped.
      if (auto released = p.microphone->select(std::nullopt); !released) {
        log::err("VELSOR_MIC stop failed: {}", texts::log_text(released.error()));
      }
    }
    // Marked as the recovery timer marks it while no meeting runs, so that the two never
    // disagree: a device the listing found is usable, a placeholder of one it did not find is not.
    p.devices.speak_ok = device_matches_selection(mic_choice, p.microphone->status(), false);
  } else {
    log::err("VELSOR_MIC {}", started.error());
  }
}

void start_source_control(Program& p, const std::shared_ptr<engine_loop::UiPoster>& poster,
                          const ui::AppWindowWeak& weak) {
  // 27. The source controller.
  p.tap_sink = std::make_shared<ProgramTapSink>(
      p.listen_capture, p.command_path->commands, poster, window_capture_notices(weak));
  const auto& listen_choice = p.devices.listen_choices.at(p.devices.selected_listen);
  {
    sources::SourceControlContext source_context;
    source_context.host_path = p.host_path;
    source_context.sink = p.tap_sink;
    source_context.start_meeting_bus = [capture = p.listen_capture](audio::SharedCounter selection,
                                                                    std::uint64_t generation) {
      return devices::audio_host::start_meeting_bus_follower(listen_capture_into(capture),
                                                             std::move(selection),
                                                             generation,
                                                             devices::DeviceContext::process());
    };
    if (auto started = sources::SourceControl::spawn(std::move(source_context), listen_choice);
        started) {
      p.source_control = std::move(*started);
      p.tap_sink->set_selection_counter(p.source_control->selection_generation());
      const auto state = p.source_control->snapshot();
      if (state.error) {
        log::err("VELSOR_TAP {}", texts::log_text(*state.error));
      } else {
        log::out("VELSOR_TAP source={}", sources::listen_source_label(state.selection));
      }
      p.devices.listen_ok = listen_source_usable(listen_choice, p.devices.has_meeting_bus_choice);
    } else {
      log::err("VELSOR_TAP {}", started.error());
    }
  }
}

// What the status line says of the devices start-up found, where no notice of the keys is shown.
Notice device_status_notice(const Program& p, bool route_ready, bool helper_found) {
  return startup_status_notice(
      route_ready,
      p.audio_setup_error,
      false,
      helper_found ? std::nullopt : std::optional<std::string>(p.host_path));
}

void show_device_state(Program& p, ui::AppWindow& window, bool helper_found,
                       bool file_notice_shown) {
  // 28.
  refresh_audio_device_lists(window, p.devices);
  queue_label_tick(devices_context(p), &window);

  // 31. Group C's labels and notices.
  const auto& mic_choice = p.devices.microphone_choices.at(p.devices.selected_microphone);
  window.show_microphone_label(
      Notice(NoticeKind::input_label, {sources::mic_source_notice(mic_choice)}));
  const bool route_ready = listen_route_ready(p.devices);
  window.set_listen_route_ready(route_ready);
  // The notice of the keys or the settings file, when there is one, says more and stays; so does
  // a notice of the devices over the word that the cables found are unsaved.
  if (!file_notice_shown) show_audio_saves(window, p.startup_cables_written);
  if (Notice notice = device_status_notice(p, route_ready, helper_found);
      !notice.empty() && !file_notice_shown) {
    // A detection that could not read the server's devices (the server not yet up) is the
    // catalogue's failure: the first catalogue that reads them takes the notice down, as it does
    // after the server was away.
    if (p.audio_setup_error && devices_unreadable(*p.audio_setup_error) &&
        notice.kind() == NoticeKind::audio_setup_unavailable) {
      p.devices.catalog_failed_notice = notice;
    }
    window.show_status_notice(std::move(notice));
  }
}

void show_startup_cables(ui::AppWindow& window, const StartupCables& startup_cables,
                         bool hifi_setup) {
  const ui::AppWindowWeak weak = window.as_weak();
  // 40. The cable status start-up found is on the window first, so that the set-up opens at
  // the step that fits what is installed.
  if (startup_cables) {
    WindowPortAdapter port(weak, nullptr);
    devices::audio_setup::show_cable_status(port, startup_cables->second, startup_cables->first);
  }
  if (hifi_setup) window.open_audio_setup(0);
}

void start_engine(Program& p, const std::shared_ptr<engine_loop::UiPoster>& poster,
                  const ui::AppWindowWeak& weak) {
  // 49. The engine thread.
  auto& commands = p.command_path->commands;
  {
    auto [shutdown_tx, shutdown_rx] = async::watch::channel<bool>(false);
    auto [confirm_tx, confirm_rx] = oneshot::channel<bool>();
    p.shutdown.emplace(std::move(shutdown_tx));
    p.confirmation.emplace(std::move(confirm_rx));
    engine_loop::EngineInputs inputs{
        .speak_monitor = p.speak_monitor,
        .playbacks = p.playbacks,
        .generations = commands.generations,
        .shutdown = std::move(shutdown_rx),
        .generation_watch = std::move(p.command_path->generation_watch),
        .microphone = p.microphone_door,
        .commands = std::move(p.command_path->receiver),
        .window =
            std::make_shared<EngineWindowAdapter>(weak, poster, commands.generations, p.history),
        .listen_capture = p.listen_capture,
        .languages = p.languages,
        .history = p.history,
        .transcript = std::make_shared<conversation::LiveConversation>(),
        .meter = std::make_shared<conversation::MicMeter>(),
        .starter = start::make_direction_starter(start::StartInputs{
            .account =
                p.account ? std::make_shared<const account::AccountService>(*p.account) : nullptr,
            .personal_mode = p.personal_mode,
            .credentials = p.effective_keys,
            .settings = p.settings,
            .generations = commands.generations,
            .rtc_meeting_transport = app::rtc_meeting_transport_enabled(),
            .failures = std::make_shared<WindowStartFailures>(weak, poster, commands.generations),
            .account_checks =
                std::make_shared<WindowAccountChecks>(weak, poster, commands.generations),
            .redirect = p.provider_redirect,
            .managed_node = p.managed_node,
            .playbacks = p.playbacks,
            .speak_monitor = p.speak_monitor,
        }),
        .capture_feed = p.capture_feed,
    };
    engine_loop::spawn_engine_thread(
        std::move(inputs), std::move(confirm_tx), app::rtc_meeting_transport_enabled());
  }
}

// The ask's own thread: the keyring asked again and, once the key is had, the saved personal keys
// read with it, as start-up reads them.
KeysFound ask_keyring_again(platform::UserDataProtector& protector,
                            const app::CredentialsStore& store) {
  KeysFound found;
  const platform::KeyStatus status = protector.ask_again();
  found.place = status.place;
  found.shown = key_status_shown(status);
  if (found.shown.keys_withheld) {
    found.credentials.unreadable = true;
  } else {
    found.credentials = app::load_credentials_at_startup(store);
  }
  return found;
}

// The notices that the withheld key left standing, which its loading replaces.
bool says_keys_withheld(const Notice& notice) {
  const NoticeKind kind = notice.kind();
  return kind == NoticeKind::keys_locked || kind == NoticeKind::keyring_unreachable ||
         kind == NoticeKind::credentials_not_written;
}

// The keys typed while the keyring withheld its key, over those the file holds: written now that
// the file opened, else (a file damaged meanwhile) kept for this run as they were.
void save_keys_typed_while_withheld(Program& p) {
  if (p.keys_typed_while_withheld.empty()) return;
  for (auto& [service, key] : p.keys_typed_while_withheld) {
    key_of(p.stored_credentials.credentials, service) = std::move(key);
  }
  p.keys_typed_while_withheld.clear();
  if (p.stored_credentials.unreadable || !p.credentials_store) return;
  if (auto saved = p.credentials_store->save(p.stored_credentials.credentials); !saved) {
    log::err("VELSOR_CREDENTIALS save failed: {}",
             masked_failure(saved.error().message, *p.effective_keys->lock()));
  }
}

// UI thread, once the keyring gave the key: what start-up loads from it, loaded as start-up does
// (the personal keys, where the key is kept, the sign-in and the account), and the notices the
// withheld key left replaced by what a start would have said.
void load_found_keys(Program& p, ui::AppWindow& window, KeysFound found) {
  p.stored_credentials = std::move(found.credentials);
  if (found.shown.keys_withheld) p.stored_credentials.unreadable = true;
  save_keys_typed_while_withheld(p);
  const app::Settings current = *p.settings->lock();
  show_personal_keys(p, window, current);
  window.set_key_storage(key_storage_of(found.shown.storage));
  if (!found.shown.notice.empty()) {
    window.show_status_notice(std::move(found.shown.notice));
  } else if (p.stored_credentials.unreadable) {
    window.show_status_notice(Notice(NoticeKind::credentials_unreadable));
  } else if (says_keys_withheld(window.shown_status_notice()) && !p.settings_notice.empty()) {
    window.show_status_notice(p.settings_notice);
  } else if (says_keys_withheld(window.shown_status_notice())) {
    const bool helper_found = p.applications && p.applications->host_available();
    window.show_status_notice(device_status_notice(p, listen_route_ready(p.devices), helper_found));
  }
  window.set_keyring_retry_offered(false);
  if (says_keys_withheld(window.shown_account_notice())) show_account_notice(window, {});
  if (says_keys_withheld(window.shown_sign_in_dialog_message())) show_sign_in_message(window, {});
  log::err("VELSOR_KEYRING the desktop keyring gave the data-protection key; saved keys loaded");
  load_account_as_at_start(account_context(p), window);
}

// The notice of a key the desktop keyring withholds (locked, or out of reach).
bool is_keyring_notice(const Notice& notice) {
  return notice.kind() == NoticeKind::keys_locked ||
         notice.kind() == NoticeKind::keyring_unreachable;
}

// The sign-in page's status line: the sign-in's own message, else the account notice.
const Notice& sign_in_line(const ui::AppWindow& window) {
  const Notice& message = window.shown_sign_in_dialog_message();
  return message.empty() ? window.shown_account_notice() : message;
}

// The keyring is still locked: said again where the person pressed "Try again" (the sign-in page
// while it is shown, else the status line), written anew so that a screen reader hears it again.
void say_keyring_notice_again(ui::AppWindow& window, const Notice& still_withheld) {
  if (window.get_sign_in_required() && !window.get_signed_in()) {
    if (!window.shown_sign_in_dialog_message().empty()) {
      show_sign_in_message(window, Notice());
      show_sign_in_message(window, still_withheld);
    } else {
      show_account_notice(window, Notice());
      show_account_notice(window, still_withheld);
    }
    return;
  }
  window.show_status_notice(Notice());
  window.show_status_notice(still_withheld);
}

// While the protector's key is withheld by the desktop keyring, the keyring's notice offers "Try
// again" (and the sign-in asks too, through the same retry); a press asks on a thread of its own.
void install_keyring_retry(Program& p, ui::AppWindow& window,
                           const std::shared_ptr<engine_loop::UiPoster>& poster) {
  const ui::AppWindowWeak weak = window.as_weak();
  auto protector = platform::user_data_protector(system_env());
  if (protector && p.credentials_store && keyring_withheld((*protector)->status().place)) {
    Notice said = key_status_shown((*protector)->status()).notice;
    if (said.empty()) said = Notice(NoticeKind::keys_locked);
    p.keyring_retry = std::make_shared<KeyringRetry>(
        [protector = *protector, store = p.credentials_store] {
          return ask_keyring_again(*protector, *store);
        },
        [poster, weak](std::move_only_function<void(ui::AppWindow&)> fn) {
          return poster->post([weak, fn = std::move(fn)]() mutable {
            if (auto* w = weak.upgrade()) fn(*w);
          });
        },
        [&p](ui::AppWindow& w, KeysFound found) { load_found_keys(p, w, std::move(found)); },
        std::move(said),
        (*protector)->status().place);
  }
  window.on_retry_keyring([retry = p.keyring_retry, weak] {
    if (!retry || !retry->withheld() || weak.upgrade() == nullptr) return;
    retry->ask([](ui::AppWindow& w, const Notice& still_withheld) {
      if (!still_withheld.empty()) say_keyring_notice_again(w, still_withheld);
    });
  });
  // Offered beside those notices alone; followed once the lines have settled, so that a notice
  // said again keeps its button (and the keyboard on it).
  const auto follow = [retry = p.keyring_retry, weak] {
    auto* w = weak.upgrade();
    if (w == nullptr) return;
    const bool withheld = retry && retry->withheld();
    // The control bar's line says the account line's sign-in for this run alone where the
    // status line has nothing to say: Try again, which would save it, stands beside it there.
    const bool unsaved_sign_in_said =
        w->shown_status_notice().empty() &&
        w->shown_account_notice().kind() == NoticeKind::signed_in_not_kept;
    w->set_keyring_retry_offered(
        withheld && (is_keyring_notice(w->shown_status_notice()) || unsaved_sign_in_said));
    w->set_keyring_retry_on_sign_in(withheld && is_keyring_notice(sign_in_line(*w)));
  };
  follow();
  for (auto changed : {&ui::AppWindow::status_notice_changed,
                       &ui::AppWindow::account_notice_changed,
                       &ui::AppWindow::sign_in_dialog_message_changed}) {
    QObject::connect(&window, changed, &window, follow, Qt::QueuedConnection);
  }
}

// `found_cables`: the cable detection start-up made (or why it failed), shown again by the audio
// set-up's controllers without asking the server on this thread.
void install_controllers(Program& p, ui::AppWindow& window,
                         const std::shared_ptr<engine_loop::UiPoster>& poster,
                         const ui::AppWindowWeak& weak, devices::DetectResult found_cables) {
  // The window's controllers and timers: each family registers its callbacks and starts its
  // timers here (timers are children of the application, so none outlives the event loop).
  // Each feature folder's context is made once, here.
  const DevicesContext devices = devices_context(p);
  const InterfaceContext interface_settings = interface_context(p);
  const HistoryContext history = history_context(p);
  const VoicesContext voices = voices_context(p);
  const MeetingContext meeting = meeting_context(p);
  const AccountContext account = account_context(p);
  const VenueContext venue = venue_context(p);
  // The device controllers' workers answer through the window's poster.
  p.device_services = program_device_services(devices, poster);
  install_keyring_retry(p, window, poster);
  install_meeting_start(meeting, window, real_meeting_start_services(poster, weak));
  install_meeting_stop(meeting, window);
  install_speak_monitor(meeting, window);
  install_device_controllers(devices, window);
  install_audio_catalog(devices, window);
  install_application_follower(devices, window, poster);
  install_device_list_watch(devices, window, poster);
  install_device_timers(
      devices,
      window,
      p.account ? std::optional(program_route_probe_ports(account)) : std::nullopt);
  install_service_controllers(account, window);
  install_meeting_languages(meeting, window);
  install_audio_setup(devices, window, poster, std::move(found_cables));
  install_microphone_gate(meeting, window);
  const auto sign_in_jobs = real_account_jobs(poster, weak);
  install_sign_in_controllers(account, window, sign_in_jobs);
  install_account_linking_controllers(account, window, sign_in_jobs);
  install_interface_controllers(interface_settings, window);
  install_onboarding_controllers(interface_settings, window, poster, p.support_image_client);
  install_top_up_controllers(account, window, real_account_job_ports(poster));
  install_account_timers(account, window);
  install_history_controllers(history, window);
  install_voice_reference(voices, window);
  install_voice_creation(voices, window);
  install_voice_manager(voices, window);
  install_voice_settings(voices, window);
  install_venue(venue, window, poster);
}

// Turns the event loop until `root`, read on Qt's loader thread, is ready or has failed. User input
// waits in the queue, as during the first frame; another quit (an ending request) also ends a
// turn of the loop, so it is turned until the reading is done.
void wait_until_read(QQmlComponent& root) {
  while (root.isLoading()) {
    QEventLoop read;
    QObject::connect(&root, &QQmlComponent::statusChanged, &read, &QEventLoop::quit);
    if (!root.isLoading()) break;
    read.exec(QEventLoop::ExcludeUserInputEvents);
  }
}

// The window's root item, made from `root` (whose engine must outlive it) once its markup is read,
// in the interface fonts `fonts` chose meanwhile, whose faces are loaded while the markup is still
// read; a window that cannot be made ends the process.
std::unique_ptr<QQuickWindow> create_window(QQmlComponent& root, QGuiApplication& application,
                                            ui::AppWindow& window, InterfaceFontChoice& fonts) {
  const auto lists = ui::InterfaceFontLists::from(fonts.take());
  ui::follow_interface_fonts(window, lists);
  ui::load_interface_faces(lists);
  wait_until_read(root);
  // The first page's markup, which the root's layer makes from its file, is read on the loader
  // thread while this thread makes the root's own items, instead of after them.
  QQmlComponent first_page(root.engine());
  first_page.loadUrl(ui::first_page_url(), QQmlComponent::Asynchronous);
  std::unique_ptr<QQuickWindow> shown(qobject_cast<QQuickWindow*>(root.create()));
  if (!shown) {
    log::err("window: {}", root.errorString().toStdString());
    std::abort();
  }
  ui::keep_window_on_screen(*shown);
  // The start-up benchmark times the first frame from the outside; this line tells it when.
  if (system_env().get(kStartupTimingVariable)) {
    QObject::connect(
        shown.get(),
        &QQuickWindow::frameSwapped,
        &application,
        [] { log::err("VELSOR_STARTUP first_frame"); },
        Qt::SingleShotConnection);
  }
  return shown;
}

// The application's names, and the renderer its windows draw with. Main thread.
void name_the_application_and_its_renderer() {
  QGuiApplication::setApplicationName(QStringLiteral("Velsor"));
  QGuiApplication::setDesktopFileName(QStringLiteral("velsor"));
  // Without a GPU driver the window is drawn by Qt Quick's software renderer, which repaints what
  // changed instead of the whole window every frame.
  (void)ui::choose_renderer();
}

// A new dispatcher for a run's window. Threads that are never joined may post to it until the
// process ends, so it is never destroyed; it stays reachable from this list meanwhile, kept on
// purpose rather than lost. Main thread.
ui::UiDispatcher* kept_dispatcher() {
  static auto* const kept = new std::vector<std::unique_ptr<ui::UiDispatcher>>();
  return kept->emplace_back(std::make_unique<ui::UiDispatcher>()).get();
}

void shut_down(Program& p, ui::UiDispatcher* dispatcher, const ui::AppWindowWeak& weak) {
  // Shut-down: nothing of the window runs any more.
  dispatcher->close();
  release_meeting_inputs(meeting_context(p), weak);
  if (p.shutdown) (void)p.shutdown->send(true);
  if (p.confirmation) {
    if (!p.confirmation->recv_timeout(kShutdownConfirmationLimit)) {
      log::err("VELSOR_ARCHIVE shutdown usage confirmation timed out");
    }
  }
  if (p.history) {
    std::shared_ptr<app::ArchiveWriter> writer;
    {
      auto guard = app::lock_shared_history(p.history);
      if (auto finished = guard->finish_current(); !finished) {
        log::err("VELSOR_ARCHIVE finish on exit failed: {}", finished.error().message);
      }
      writer = guard->writer();
    }
    // What the person made is on disk before the process ends, unless the disk is stuck.
    if (writer) (void)writer->finish();
  }
  p.confirmation.reset();
  p.shutdown.reset();
}

}  // namespace

void KeyringRetry::ask(Answer then) {
  waiting_.push_back(std::move(then));
  if (asking_) return;
  asking_ = true;
  // The thread holds the retry only weakly: the answer is taken on the UI thread, where the
  // program that owns it lives.
  auto thread =
      spawn_(std::string(kKeyringAskThread), [ask = ask_, post = post_, self = weak_from_this()] {
        KeysFound found = ask();
        (void)post([self, found = std::move(found)](ui::AppWindow& w) mutable {
          if (auto retry = self.lock()) retry->answered(w, std::move(found));
        });
      });
  if (!thread) {
    // Not asked: the presses that wait hear that the key is still withheld, as the last look
    // at the keyring found it (locked, or out of reach).
    log::err("VELSOR_KEYRING {}: {}", kKeyringAskThread, thread.error().system_text);
    (void)post_([self = weak_from_this()](ui::AppWindow& w) {
      auto retry = self.lock();
      if (!retry) return;
      KeysFound unasked;
      unasked.place = retry->withheld_place_;
      unasked.shown.notice = retry->withheld_notice_;
      retry->answered(w, std::move(unasked));
    });
  }
}

void KeyringRetry::answered(ui::AppWindow& window, KeysFound found) {
  asking_ = false;
  Notice still_withheld;
  if (keyring_withheld(found.place)) {
    still_withheld = found.shown.notice;
    if (!still_withheld.empty()) withheld_notice_ = still_withheld;
    withheld_place_ = found.place;
  } else {
    withheld_ = false;
    load_(window, std::move(found));
  }
  for (auto& then : std::exchange(waiting_, {})) then(window, still_withheld);
}

namespace {

// The exit status of a command line that asks for no window (an unknown option, the usage, the
// version); none when the program goes on.
std::optional<int> answer_command_line(const CommandLine& command_line) {
  // A command line the program does not understand starts nothing.
  if (command_line.unknown) {
    std::fputs(command_line_refusal(*command_line.unknown).c_str(), stderr);
    return kUsageExitStatus;
  }
  // Asked for the usage or the version: that is all the run does.
  if (command_line.help || command_line.version) {
    std::fputs((command_line.help ? command_line_usage() : version_line()).c_str(), stdout);
    return 0;
  }
  return std::nullopt;
}

// What start-up finds once the window is drawn.
struct FoundAtStartUp {
  std::optional<account::AccountResult<account::AccountService>> account_service;
  StartupCables cables;
  app::Settings detected;
  bool helper_found = false;
};

// 34, 43. The account service and the audio devices, once the window is drawn, found while it
// goes on drawing: the one waits on the network, the other on the audio server, each on a
// thread of its own. Meanwhile the window's parts that its first frame left out are made.
FoundAtStartUp find_after_first_frame(Program& p, const RunHooks& hooks,
                                      const std::shared_ptr<DispatcherPoster>& poster,
                                      const ui::AppWindowWeak& weak,
                                      MadeAfterFirstFrame& made_later) {
  FoundAtStartUp found;
  made_later.make_the_rest_soon();
  off_the_window([&] {
    auto account_thread = spawn_named(std::string(kStartupAccountThread), [&] {
      found.account_service.emplace(set_up_account_service(hooks));
    });
    if (!account_thread) {
      log::err("VELSOR_STARTUP {}: {}", kStartupAccountThread, account_thread.error().system_text);
      found.account_service.emplace(set_up_account_service(hooks));
    }
    // Joined on every way out: the thread writes into the caller's frame.
    struct Joined {
      Result<JoinHandle, ThreadRefusal>& thread;
      ~Joined() {
        if (thread) (void)thread->join();
      }
    } joined{account_thread};
    found.cables = detect_startup_cables(p);
    found.detected = *p.settings->lock();
    found.helper_found = find_devices_and_host(p);
    start_output_followers(p, found.detected);
    build_device_choices(p, found.detected);
    start_microphone_follower(p);
    start_source_control(p, poster, weak);
  });
  // The window is complete before it takes input, also where start-up found everything before
  // the loop turned.
  made_later.make_the_rest();
  // A set-up that threw has no answer: its failure was logged where it ended.
  if (!found.account_service) {
    found.account_service.emplace(
        account::fail(account::AccountError(NoticeKind::account_setup_unanswered)));
  }
  return found;
}

// The settings folder of a start that makes a window, and what it does about a program already
// running on that folder.
struct WindowStart {
  std::filesystem::path settings_dir;
  InstanceDecision instance;
};

// A start while the program runs shows its window instead, and hands over before anything the
// running program holds is opened a second time: the RTC installation names the library (and,
// with its own devices, the audio back end) that program already has, and a file the person
// changed since that program started must not end a start that only shows its window. The
// device-list mode makes no window and lists the devices beside a running program: none for it.
// The exit status when this start ends here.
std::expected<std::optional<WindowStart>, int> claim_window_start(const CommandLine& command_line) {
  if (command_line.list_devices) return std::nullopt;
  auto settings_dir = platform::app_paths::settings_dir();
  if (!settings_dir) {
    log::err("{}", settings_dir.error());
    return std::unexpected(1);
  }
  InstanceDecision instance = claim_or_hand_over(*settings_dir, command_line.hifi_setup);
  if (instance.exit_status) return std::unexpected(*instance.exit_status);
  return std::optional<WindowStart>(std::in_place,
                                    WindowStart{std::move(*settings_dir), std::move(instance)});
}

// A test's run reaches local stand-ins for the providers and the voice service instead.
void point_at_test_services(Program& p, const RunHooks& hooks) {
  p.provider_redirect = hooks.provider_redirect;
  p.managed_node = hooks.managed_node;
  if (hooks.voice_enrollment) p.voice_enrollment = *hooks.voice_enrollment;
  p.support_image_client = hooks.support_image_client;
}

}  // namespace

int run_app(int argc, char** argv, RunHooks hooks) {
  const CommandLine command_line =
      read_command_line(std::span<const char* const>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (const auto answered = answer_command_line(command_line)) return *answered;

  // A request to end from here on goes through the normal shut-down: start-up's first steps
  // (the RTC library, the crypto provider) take a while, and the window is made later still.
  hold_shutdown_signals();

  // Made first, the claim goes last.
  std::expected<std::optional<WindowStart>, int> window_start = claim_window_start(command_line);
  if (!window_start) return window_start.error();

  // 2. The RTC installation fixes the playback policy; an invalid file ends the program.
  auto rtc = app::load_rtc_installation(app::process_rtc_installation_deps(start_rtc_audio_owner));
  if (!rtc) {
    log::err("VELSOR_RTC_STARTUP {}", rtc.error());
    return 1;
  }
  const std::uint32_t policy_ms = *rtc ? kRtcPlaybackPolicyMs : kPlaybackPolicyMs;

  // 3. The device-list mode needs no window.
  if (command_line.list_devices) {
    release_shutdown_signals();
    return list_audio_devices();
  }
  WindowStart& started = **window_start;
  const std::filesystem::path& settings_dir = started.settings_dir;
  InterfaceFontChoice fonts;
  Program p;
  // 4, 5. The fixed texts and the settings (the defaults when the file does not read).
  const catalog::UiLabels labels = catalog::startup_ui_labels();
  load_settings(p, settings_dir);
  // What the window shows first; the audio choices are read again once the cables are detected.
  const app::Settings loaded = *p.settings->lock();

  // 17. The window.
  QGuiApplication application(argc, argv);
  // Ends after the window, its markup and its engine, which are declared below, and before the
  // application: what they posted as they ended is delivered first.
  const EndsAfterWhatWindowsPosted delivered_at_the_end;
  name_the_application_and_its_renderer();
  // From here on an ending request, also one held since the run began, quits the event loop.
  const ShutdownSignals signals_watch(application);
  auto* dispatcher = kept_dispatcher();
  auto poster = std::make_shared<DispatcherPoster>(*dispatcher);
  ui::AppWindow window;
  const ui::AppWindowWeak weak = window.as_weak();
  // The window's markup and the modules it imports are read on Qt's loader thread while the
  // window's first state is set below; nothing of it is made before that state is complete.
  QQmlEngine qml;
  ui::prepare_engine(qml, window);
  MadeAfterFirstFrame made_later(qml);
  QQmlComponent root(&qml);
  root.loadUrl(ui::root_component_url(), QQmlComponent::Asynchronous);

  // Every later TLS client finds the process's crypto provider, set up while the markup is read:
  // nothing before calls into OpenSSL (the stored keys are the first), so this is its first call.
  providers::install_default_crypto_provider();

  const KeyStatusShown key_shown = load_stored_keys(p, settings_dir);

  // 8 to 10.
  log::out("{}", catalog::log_ui_labels(labels));

  make_playbacks(p, loaded, policy_ms);

  show_first_settings(window, p, loaded);
  open_session_archive(p, window, settings_dir, poster);
  show_startup_choices(window, loaded, labels);
  open_capture_channels(p);
  const bool file_notice_shown = make_cells_and_show_keys(p, window, loaded, key_shown);

  // 42. The window, on screen before any audio device is opened: until the devices are known
  // it says they are being detected.
  const std::unique_ptr<QQuickWindow> shown = create_window(root, application, window, fonts);
  show_first_frame(*shown);
  // The icon is drawn from its vector file through an image plugin Qt loads on first use; the
  // first frame does not show it, so it is set once that frame is drawn.
  shown->setIcon(ui::application_icon());
  LaterStartsShowWindow later_starts(
      started.instance.held(), *shown, [&] { window.open_audio_setup(0); });
  if (hooks.first_frame) hooks.first_frame(window);

  FoundAtStartUp found = find_after_first_frame(p, hooks, poster, weak, made_later);
  show_account_service(p, window, std::move(*found.account_service));
  show_output_followers(p, window, found.detected);
  show_device_state(p, window, found.helper_found, file_notice_shown);
  show_startup_cables(window, found.cables, command_line.hifi_setup);

  point_at_test_services(p, hooks);
  start_engine(p, poster, weak);
  install_controllers(p,
                      window,
                      poster,
                      weak,
                      found.cables ? devices::DetectResult(found.cables->first)
                                   : std::unexpected(p.audio_setup_error.value_or(Notice())));

  // 50, 51.
  window.show_session_status_text(Notice(NoticeKind::idle_status));
  log::out("VELSOR_WINDOW title=Velsor");
  log::out("VELSOR_ENGINE loop=running");
  std::fflush(stdout);
  window.invoke_refresh_sign_in_options();

  // 52. The event loop.
  if (hooks.window_shown) {
    QTimer::singleShot(
        0, &application, [&window, hook = std::move(hooks.window_shown)] { hook(window); });
  }
  // A request to end that came while start-up turned a loop of its own quit nothing then.
  if (signals_watch.requested()) QTimer::singleShot(0, &application, &QCoreApplication::quit);
  QGuiApplication::exec();

  later_starts.stop();  // a start from now on waits for this run to end, then runs
  shut_down(p, dispatcher, weak);
  return 0;
}

}  // namespace velsor::program
