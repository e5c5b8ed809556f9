/*
 * Turns a cable detection into saved audio settings, registered routes and window notices, and
 * runs the driver installer when the speak cable is absent. A detection passes through
 * apply_detection: adopt_detected_cables first writes the found endpoint ids into AudioSettings
 * and saves a change, then the result goes to the RouteRegistry, so registration sees the ids just
 * adopted. install_driver repeats that path until the new endpoints appear. AudioSettings belongs
 * to the caller and is changed in place. Expected failures come back as notices ready for the
 * window, while register_callbacks ties the window to its handlers and shows the first status.
 */
#include "velsor/devices/audio_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <thread>
#include <type_traits>

#include "velsor/core/json_write.hpp"
#include "velsor/core/log.hpp"
#include "velsor/devices/control_notice.hpp"
#include "velsor/platform/child_process.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/texts/io_notice.hpp"

namespace velsor::devices::audio_setup {
namespace {

using Kind = CableStatus::Kind;

// How often a running installer is looked at, and the code a run ended by a signal reports.
constexpr auto kInstallerPoll = std::chrono::milliseconds(20);
constexpr int kSignalExitBase = 128;

// Both ids have to match: a pair that shares only its render or only its capture endpoint counts
// as a different cable.
bool same_listen_pair(const WindowsAudioRoutes& routes, const CableDetection& detection) {
  return routes.listen_render_id == detection.listen_render_id &&
         routes.listen_capture_id == detection.listen_capture_id;
}

}  // namespace

// Compares whole arguments, so "--hifi-setup" counts and "--hifi-setup=1" does not. An empty list
// gives false.
bool hifi_setup_requested(std::span<const std::string> args) {
  return std::any_of(
      args.begin(), args.end(), [](const std::string& a) { return a == "--hifi-setup"; });
}

// The switch has no default, which lets a compiler point out a newly added Kind. The empty notice
// after it is reached only by a value outside the listed ones.
texts::Notice short_status_notice(const CableStatus& status) {
  using texts::NoticeKind;
  switch (status.kind) {
    case Kind::not_installed:
      return texts::Notice(NoticeKind::cable_not_installed);
    case Kind::not_ready:
      return texts::Notice(NoticeKind::cable_not_ready);
    case Kind::restart_required:
      return texts::Notice(NoticeKind::cable_restart_required);
    case Kind::needs_attention:
      return texts::Notice(NoticeKind::cable_needs_attention);
    case Kind::ready:
      return texts::Notice(NoticeKind::cable_ready);
  }
  return {};
}

texts::Notice detail_status_notice(const CableStatus& status) {
  using texts::NoticeKind;
  switch (status.kind) {
    case Kind::not_installed:
      return texts::Notice(NoticeKind::cable_not_installed);
    case Kind::not_ready:
      return texts::Notice(NoticeKind::cable_not_ready_detail);
    case Kind::restart_required:
      return texts::Notice(NoticeKind::cable_restart_detail);
    case Kind::needs_attention:
      // The only kind whose notice carries an argument: the check that the detection recorded in
      // the status.
      return texts::Notice(NoticeKind::cable_attention_detail, {status.check});
    case Kind::ready:
      return texts::Notice(NoticeKind::cable_ready_detail);
  }
  return {};
}

// Verification belongs to one exact set of endpoints. The key derived from the detection must
// equal the stored one, and the saved routes must equal the detected ones, so a changed endpoint
// or a different selection ends it.
bool cables_verified(const AudioSettings& settings, const CableDetection& detection) {
  const std::string key = verified_endpoint_key(detection);
  // Without the test for an empty key, a detection that yields no key would match settings in
  // which nothing was ever verified.
  return !key.empty() && key == settings.windows_cables_verified &&
         settings.windows_audio == detection.routes();
}

namespace {

// Which cables the settings know that the detection finds not installed.
struct GoneCables {
  bool speak = false;
  bool listen = false;
};

// A cable is known once either of its two ids is saved. Only not_installed makes a known cable
// gone; one that is not ready or waits for a restart is still there. A cable the settings never
// held cannot be gone, however the detection ends.
GoneCables gone_cables(const AudioSettings& settings, const CableDetection& detection) {
  const WindowsAudioRoutes& r = settings.windows_audio;
  const bool speak_known = !r.speak_render_id.empty() || !r.speak_capture_id.empty();
  const bool listen_known = !r.listen_render_id.empty() || !r.listen_capture_id.empty();
  return {speak_known && detection.speak_status.kind == Kind::not_installed,
          listen_known && detection.listen_status.kind == Kind::not_installed};
}

}  // namespace

bool cables_gone(const AudioSettings& settings, const CableDetection& detection) {
  const GoneCables gone = gone_cables(settings, detection);
  return gone.speak || gone.listen;
}

texts::Notice cables_gone_notice(const AudioSettings& settings, const CableDetection& detection) {
  const GoneCables gone = gone_cables(settings, detection);
  // The speak cable goes first, so when both are gone only cables_gone is returned. With neither
  // gone the notice is empty.
  if (gone.speak) return texts::Notice(texts::NoticeKind::cables_gone);
  if (gone.listen) return texts::Notice(texts::NoticeKind::meeting_bus_gone);
  return {};
}

void show_cable_status(WindowPort& window, const AudioSettings& settings,
                       const CableDetection& detection) {
  const Kind speak = detection.speak_status.kind;
  const bool verified = cables_verified(settings, detection);
  window.show_notice(WindowNotice::virtual_mic_status_text,
                     short_status_notice(detection.speak_status));
  // A ready or absent speak cable gets an empty detail, which also replaces a detail shown by an
  // earlier call.
  const bool speak_detail =
      speak == Kind::not_ready || speak == Kind::restart_required || speak == Kind::needs_attention;
  window.show_notice(WindowNotice::virtual_mic_detail,
                     speak_detail ? detail_status_notice(detection.speak_status) : texts::Notice());
  // One detail line serves both outcomes: the verified notice when the whole set is verified,
  // otherwise the detail of the listen cable alone.
  window.show_notice(WindowNotice::virtual_devices_detail,
                     verified ? texts::Notice(texts::NoticeKind::cables_verified)
                              : detail_status_notice(detection.listen_status));
  window.set_flag(WindowFlag::virtual_mic_not_installed, speak == Kind::not_installed);
  window.set_flag(WindowFlag::meeting_bus_ready, detection.listen_status.is_ready());
  window.show_notice(WindowNotice::meeting_bus_status_text,
                     short_status_notice(detection.listen_status));
  // Without a ready listen cable the pending refresh is dropped, but not while a device check is
  // running; the flag then keeps its value.
  if (!detection.listen_status.is_ready() && !window.flag(WindowFlag::device_check_running)) {
    window.set_flag(WindowFlag::device_refresh_after_preflight, false);
  }
  window.set_flag(WindowFlag::meeting_bus_missing,
                  detection.listen_status.kind == Kind::not_installed);
  window.set_flag(WindowFlag::virtual_devices_verified, verified);
  window.set_flag(WindowFlag::hifi_setup_confirmed, settings.hifi_recommendation_dismissed);
  window.set_flag(WindowFlag::source_is_meeting_bus, settings.listen_source == "meeting-bus");
}

texts::Notice save_failure_notice(const platform::IoError& error) {
  return texts::io_error_notice(error, provider_wire::redact_credentials);
}

// Fills the settings from the detection without overriding a manual choice, and saves only if
// something changed. Speak ids are replaced in automatic mode or when none are stored; listen ids
// are filled when both are empty, or by the one-time default below. Example: with automatic mode
// off and a speak pair A stored, a detected pair B leaves A in place. When the save fails, the
// error is returned and the settings object keeps its new values.
platform::IoResult<void> adopt_detected_cables(AudioSettings& settings,
                                               const CableDetection& detection,
                                               SettingsStore& store, MissingCable missing) {
  const WindowsAudioRoutes before = settings.windows_audio;
  const std::string listen_source_before = settings.listen_source;
  const bool hifi_before = settings.windows_hifi_default_applied;
  const bool speaker_before = settings.windows_meeting_speaker_default_applied;
  WindowsAudioRoutes& routes = settings.windows_audio;

  // Worked out before the speak step, because that step can turn windows_audio_auto on. With
  // automatic mode off, no speak ids and a stored listen capture id L, this stays false, so
  // filling in the speak cable does not also open L to replacement.
  const bool open_listen = settings.windows_audio_auto || before.listen_capture_id.empty();
  if (settings.windows_audio_auto ||
      (routes.speak_render_id.empty() && routes.speak_capture_id.empty())) {
    if (!detection.speak_render_id.empty()) {
      routes.speak_render_id = detection.speak_render_id;
      routes.speak_capture_id = detection.speak_capture_id;
      // Turning automatic mode on from off happens only when empty speak ids are filled, so the
      // routes differ too and the comparison at the end needs no separate check of this flag.
      settings.windows_audio_auto = true;
    }
  }
  if (routes.listen_render_id.empty() && routes.listen_capture_id.empty() &&
      !detection.listen_render_id.empty()) {
    routes.listen_render_id = detection.listen_render_id;
    routes.listen_capture_id = detection.listen_capture_id;
  }
  // Runs until both flags are set, and only with a ready cable, so a cable that becomes ready
  // later still gets its one turn.
  if (!(settings.windows_hifi_default_applied &&
        settings.windows_meeting_speaker_default_applied) &&
      detection.listen_status.is_ready() && !detection.listen_capture_id.empty()) {
    // The Hi-Fi Cable becomes the Listen source once; afterwards the user's choice stands.
    if ((settings.listen_source == "meeting-bus" || settings.listen_source == "system") &&
        (open_listen || before.listen_capture_id == detection.listen_capture_id)) {
      routes.listen_render_id = detection.listen_render_id;
      routes.listen_capture_id = detection.listen_capture_id;
      settings.listen_source = "meeting-bus";
    }
    // Set even when the source was left alone, for example because it was neither "meeting-bus"
    // nor "system". That too uses up the one turn, so a later switch to "system" is not undone
    // here.
    settings.windows_hifi_default_applied = true;
    settings.windows_meeting_speaker_default_applied = true;
  }
  // A meeting bus that is not there yet after the server came back is no cable a person took
  // away: falling back and saving it would leave the person's meetings on system sound for good.
  if (missing == MissingCable::gone && settings.listen_source == "meeting-bus" &&
      (!detection.listen_status.is_ready() || detection.listen_capture_id.empty() ||
       !same_listen_pair(routes, detection))) {
    // Only the source changes; the listen ids stay stored. Once both default flags are set,
    // nothing in this function turns the source back to "meeting-bus".
    settings.listen_source = "system";
  }
  // An unchanged detection writes nothing, which matters because install_driver comes through here
  // on each pass of its wait.
  if (routes == before && settings.listen_source == listen_source_before &&
      settings.windows_hifi_default_applied == hifi_before &&
      settings.windows_meeting_speaker_default_applied == speaker_before) {
    return {};
  }
  return store.save(settings);
}

// Adopts and saves first, then registers the routes. A failed save returns before registration, so
// the registry keeps what it had.
std::expected<void, texts::Notice> apply_detection(AudioSettings& settings,
                                                   const CableDetection& detection,
                                                   SettingsStore& store, RouteRegistry& routes,
                                                   MissingCable missing) {
  if (auto adopted = adopt_detected_cables(settings, detection, store, missing); !adopted) {
    return std::unexpected(save_failure_notice(adopted.error()));
  }
  // A copy, so that clearing the listen ids affects only what is registered. The settings keep the
  // pair for when the cable is ready again.
  WindowsAudioRoutes registered = settings.windows_audio;
  if (!detection.listen_status.is_ready() || detection.listen_capture_id.empty() ||
      !same_listen_pair(registered, detection)) {
    registered.listen_render_id.clear();
    registered.listen_capture_id.clear();
  }
  return routes.register_routes(registered);
}

std::expected<void, texts::Notice> detect_and_apply(AudioSettings& settings, SettingsStore& store,
                                                    RouteRegistry& routes, const Detect& detect) {
  auto detection = detect();
  if (!detection) return std::unexpected(std::move(detection.error()));
  return apply_detection(settings, *detection, store, routes);
}

// Makes the detected listen pair the stored one, and refuses with a notice, before touching the
// settings, unless that cable is ready.
std::expected<void, texts::Notice> select_meeting_bus(AudioSettings& settings, SettingsStore& store,
                                                      RouteRegistry& routes, const Detect& detect) {
  auto detection = detect();
  if (!detection) return std::unexpected(std::move(detection.error()));
  if (!detection->listen_status.is_ready()) {
    return std::unexpected(texts::Notice(texts::NoticeKind::meeting_bus_not_ready));
  }
  settings.windows_audio.listen_render_id = detection->listen_render_id;
  settings.windows_audio.listen_capture_id = detection->listen_capture_id;
  // Both flags are set before apply_detection so that its one-time default does not run on top of
  // this explicit selection.
  settings.windows_hifi_default_applied = true;
  settings.windows_meeting_speaker_default_applied = true;
  if (auto applied = apply_detection(settings, *detection, store, routes); !applied) {
    return applied;
  }
  // Saved here as well, because adopt_detected_cables takes its snapshot after the lines above
  // changed the settings. It can therefore find no difference and skip its own save.
  if (auto saved = store.save(settings); !saved) {
    return std::unexpected(save_failure_notice(saved.error()));
  }
  return {};
}

// Builds a JSON array: one object with the four route ids, then six strings in fixed order, as in
// [{"speak_render_id":"a",...},"system",...]. Reordering or adding a field changes the fingerprint
// for unchanged settings. Quoting keeps neighbours apart, so "ab","c" and "a","bc" differ.
std::string audio_selection_fingerprint(const AudioSettings& settings) {
  const WindowsAudioRoutes& r = settings.windows_audio;
  std::string out = "[{\"speak_render_id\":";
  json::append_quoted(out, r.speak_render_id);
  out += ",\"speak_capture_id\":";
  json::append_quoted(out, r.speak_capture_id);
  out += ",\"listen_render_id\":";
  json::append_quoted(out, r.listen_render_id);
  out += ",\"listen_capture_id\":";
  json::append_quoted(out, r.listen_capture_id);
  out += '}';
  // The provider by its stored name, so that a fingerprint reads as the settings file does.
  const std::string provider(provider_wire::provider_key(settings.provider));
  for (const std::string* text : {&settings.listen_source,
                                  &settings.mic_source,
                                  &settings.listen_output,
                                  &provider,
                                  &settings.access_mode,
                                  &settings.translation_node}) {
    out += ',';
    json::append_quoted(out, *text);
  }
  out += ']';
  return out;
}

// Starts the program and polls until it ends or the timeout passes. A nonzero exit code is still a
// value here; the error side is for a program that could not start, could not be waited for, was
// ended by a signal or ran out of time.
std::expected<int, platform::ElevationFailure> run_installer_as_user(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::chrono::seconds timeout) {
  using Failure = platform::ElevationFailure;
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet < 0) return std::unexpected(Failure{Failure::Kind::refused, errno, "open /dev/null"});
  auto child = platform::spawn_child(program.string(), args, quiet);
  ::close(quiet);
  if (!child) return std::unexpected(Failure{Failure::Kind::refused, 0, child.error().text});
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The child is checked before the deadline, so one that has already ended reports its own
    // result even if the time has also run out.
    auto ended = platform::try_reap(child->pid);
    if (!ended) return std::unexpected(Failure{Failure::Kind::refused, 0, ended.error()});
    if (ended->has_value()) {
      const platform::ExitStatus status = **ended;
      // A signal death is kept apart from an ordinary exit code by the base: signal 9 gives 128 +
      // 9 = 137.
      if (status.signalled) {
        return std::unexpected(
            Failure{Failure::Kind::refused, kSignalExitBase + status.code, status.text()});
      }
      return status.code;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The kill is followed by a wait for the child, since an ended child that nobody waits for
      // stays behind as a zombie.
      platform::kill_child(child->pid);
      (void)platform::reap(child->pid);
      return std::unexpected(Failure{Failure::Kind::timed_out, 0, {}});
    }
    std::this_thread::sleep_for(kInstallerPoll);
  }
}

// The callables hold their own copies of the context, but the store is kept as a plain pointer and
// must outlive the returned deps. The run and now members are not set here and keep what
// InstallerDeps gives them.
InstallerDeps installer_deps(SettingsStore& store, std::filesystem::path program_folder,
                             const DeviceContext& context) {
  InstallerDeps deps;
  deps.detect = [context] { return detect(context); };
  deps.program_folder = std::move(program_folder);
  deps.store = &store;
  deps.routes = context.routes;
  deps.list_all_devices = [context] { return list_all_devices(context); };
  deps.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return deps;
}

// Returns nullopt once the speak cable is usable and a notice for every other outcome. Only
// not_installed leads to the installer; an installed cable that is not ready or needs attention is
// reported without running it.
std::optional<texts::Notice> install_driver(const InstallerDeps& deps) {
  using texts::Notice;
  using texts::NoticeKind;
  auto detection = deps.detect();
  if (!detection) return std::move(detection.error());
  switch (detection->speak_status.kind) {
    case Kind::ready:
      return std::nullopt;
    case Kind::needs_attention:
      return Notice(NoticeKind::install_cable_attention, {detection->speak_status.check});
    case Kind::not_ready:
    case Kind::restart_required:
      return Notice(NoticeKind::install_cable_not_ready);
    case Kind::not_installed:
      break;
  }
  // A relative folder would be looked up from the current directory, so which program runs would
  // depend on where the process was started.
  if (!deps.program_folder.is_absolute()) return Notice(NoticeKind::installer_missing);
  const std::filesystem::path installer = deps.program_folder / kInstallerName;
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined gives false and is reported
  // as a missing installer.
  if (!std::filesystem::is_regular_file(installer, ec))
    return Notice(NoticeKind::installer_missing);
  auto ran = deps.run(installer, {"install"}, kInstallerTimeout);
  if (!ran) {
    if (ran.error().kind == platform::ElevationFailure::Kind::timed_out) {
      return Notice(NoticeKind::installer_timed_out);
    }
    // Joins code and text, so error 2 with the text "open /dev/null" reads "2: open /dev/null".
    // With no text the number stands alone.
    std::string reason = std::to_string(ran.error().code);
    if (!ran.error().text.empty()) reason += ": " + ran.error().text;
    return Notice(NoticeKind::installer_not_started, {std::move(reason)});
  }
  // Tested before the general nonzero case, which would otherwise report a needed restart as a
  // failed installation.
  if (*ran == kInstallerRestartNeeded) return Notice(NoticeKind::installer_restart_needed);
  if (*ran != 0) return Notice(NoticeKind::installer_failed, {*ran});

  // The installer can finish before its endpoints show up, so success is reported only when the
  // speak routes are found among the listed devices. The limit is tested at the start of a pass; a
  // pass already begun runs to its end.
  const auto deadline = deps.now() + kEndpointWait;
  for (;;) {
    if (deps.now() >= deadline) return Notice(NoticeKind::installer_endpoints_not_ready);
    // Loaded afresh on each pass, so the pass builds on what the store holds now, including what
    // the previous pass saved.
    AudioSettings settings = deps.store->load();
    // A failure to detect, save or register ends the wait at once; only endpoints that are still
    // absent lead to another pass.
    if (auto applied = detect_and_apply(settings, *deps.store, *deps.routes, deps.detect);
        !applied) {
      return std::move(applied.error());
    }
    auto devices = deps.list_all_devices();
    if (!devices) return control_notice(devices.error());
    auto found = speak_routes_from_cable_names(*devices);
    if (!found) return std::move(found.error());
    if (found->has_value()) return std::nullopt;
    deps.sleep(kEndpointPause);
  }
}

// Inside this function Kind means SoundPanelFailure::Kind and hides the file-wide alias for the
// cable kinds.
texts::Notice sound_panel_notice(const platform::SoundPanelFailure& failure) {
  using Kind = platform::SoundPanelFailure::Kind;
  using texts::Notice;
  using texts::NoticeKind;
  switch (failure.kind) {
    case Kind::not_installed:
      return Notice(NoticeKind::sound_panel_not_installed, {failure.text});
    // The reason is itself a notice, nested as the argument of the outer one.
    case Kind::not_runnable:
      return Notice(NoticeKind::sound_panel_not_started,
                    {Notice(NoticeKind::sound_panel_not_runnable, {failure.text})});
    case Kind::thread_refused:
      return texts::thread_refused_notice(ThreadRefusal{failure.os_error, failure.text});
    case Kind::not_started:
      break;
  }
  // The system's words were written to the log where the panel failed: the window says what the
  // number means.
  return Notice(NoticeKind::sound_panel_not_started,
                {texts::system_error_notice(failure.os_error)});
}

Result<void, texts::Notice> open_sound_panel_told() {
  auto opened = platform::open_sound_panel();
  if (!opened) return std::unexpected(sound_panel_notice(opened.error()));
  return {};
}

namespace {

// An empty std::function throws when called, so a missing handler leaves its callback
// unregistered.
void register_if_given(WindowPort& window, WindowCallback name, std::function<void()> handler) {
  if (handler) window.register_callback(name, std::move(handler));
}

// An opener whose failure the window shows as the set-up's error, when the window still exists.
template <class Open>
std::function<void()> shows_failure(std::weak_ptr<WindowPort> weak, Open open) {
  // An empty opener has to give an empty function. A wrapper lambda would always look callable,
  // and register_if_given would then register it.
  if (!open) return {};
  return [weak = std::move(weak), open = std::move(open)] {
    if (auto opened = open(); !opened) {
      // The window is locked only after the opener returns, so it may be destroyed meanwhile and
      // the error is then dropped. Holding a shared_ptr in a callback that the window stores would
      // keep the window alive through itself.
      auto w = weak.lock();
      if (!w) return;
      w->show_notice(WindowNotice::audio_setup_error, std::move(opened.error()));
    }
  };
}

}  // namespace

// Moves the handlers out of its own copy and fills in the cable status once. A failed detection
// shows nothing and does not stop the remaining callbacks from being registered.
void register_callbacks(const std::shared_ptr<WindowPort>& window, const AudioSettings& settings,
                        SetupHandlers handlers, const Detect& detect) {
  const std::weak_ptr<WindowPort> weak = window;
  register_if_given(*window, WindowCallback::request_start, std::move(handlers.request_start));
  if (auto detection = detect()) show_cable_status(*window, settings, *detection);
  register_if_given(
      *window, WindowCallback::run_hifi_configuration, std::move(handlers.configure_hifi_cable));
  std::function<Result<void, texts::Notice>()> open_page;
  // The page opener is wrapped only when open_url exists, so that without it open_page stays empty
  // and the download callback is left out.
  if (handlers.open_url) {
    open_page = [open = std::move(handlers.open_url)] { return open(kCableDownloadPage); };
  }
  register_if_given(
      *window, WindowCallback::open_vb_audio_download, shows_failure(weak, std::move(open_page)));
  register_if_given(*window,
                    WindowCallback::open_sound_settings,
                    shows_failure(weak, std::move(handlers.open_sound_panel)));
  register_if_given(
      *window, WindowCallback::confirm_hifi_setup, std::move(handlers.confirm_hifi_setup));
  register_if_given(
      *window, WindowCallback::test_virtual_cables, std::move(handlers.test_virtual_cables));
}

}  // namespace velsor::devices::audio_setup
