#pragma once
// The start of a meeting from the window. The click opens the start admission and, on the
// meeting bus route, first prepares the Hi-Fi Cable on a background thread; `start_translation`
// then checks that the meeting may start, opens the archive session, records the meeting's
// directions and, for each direction whose route is ready, stops its old run, arms the Start it
// is owed under that Stop's generation and asks its input worker to reopen the input. The Start
// itself is sent by the device recovery timer once the input reports ready.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/window_text.hpp"
#include "meeting/meeting_context.hpp"
#include "velsor/account/admission.hpp"
#include "velsor/app/settings.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/core/result.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/hifi_format.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::account {
class MeetingStartContext;
}

namespace velsor::program {

// What a refused start opens besides its text: the update dialog, the sign-in dialog, the
// account settings with the top-up notice, or the key dialog. Also used by the venue start.
void open_refusal_dialog(ui::AppWindow& w, account::StartRefusal refusal);

// The chosen microphone as the microphone follower's selection: "uid:{}" of a device known by
// its stable id; none for the system default, off, a device known only by name or position, or
// an index outside the list.
std::optional<std::string> current_mic_selection(const DeviceView& view);

// The archive session's service text: "{access} · {model}" ("Velsor 服务" or "个人 API").
app::ArchivedService session_service_text(bool personal, provider_wire::ProviderKind service);
// The archive session's language text: the four display names "{} → {} / {} → {}" for Qwen,
// else "{} ⇄ {}" of the native names of the Speak languages.
std::string session_language_text(const catalog::MeetingLanguages& languages,
                                  provider_wire::ProviderKind service, bool english);

// What the start runs outside the UI thread; tests replace each part.
struct MeetingStartServices {
  std::shared_ptr<engine_loop::UiPoster> poster;
  // Starts `body` on a detached thread, or gives the system's refusal.
  std::function<Result<void, ThreadRefusal>(std::move_only_function<void()> body)> spawn_detached;
  // Blocking, on the preflight thread: brings the Hi-Fi Cable to stereo 48 kHz and detects the
  // cables again.
  std::function<devices::HifiSetupResult()> prepare_audio;
  // Starts the start prefetch of a managed start as a background job; its result is ignored.
  std::function<void(const account::AccountService& service,
                     std::shared_ptr<account::MeetingStartContext> start, bool probe_node,
                     provider_wire::ProviderKind provider)>
      start_prefetch;
  // Runs `body` on the UI thread once `delay` has passed: a start that waits for its devices
  // looks at them again then. None: such a start goes on at once.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> body)> run_later;
  // The clock that start counts its wait on.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// How long a start pressed while the devices come back after the audio server went away waits
// for them, and how often it looks whether they are back.
inline constexpr std::chrono::seconds kStartWaitForDevices{6};
inline constexpr std::chrono::milliseconds kStartDeviceLookPeriod{100};

// The real thread, Hi-Fi configuration and prefetch, posting through `poster`.
MeetingStartServices real_meeting_start_services(std::shared_ptr<engine_loop::UiPoster> poster,
                                                 ui::AppWindowWeak window);

// What the preflight thread hands back to the UI thread.
struct AudioPreflight {
  app::WindowsAudioRoutes routes;  // as they were at the click
  devices::HifiSetupResult result;
  std::uint64_t serial = 0;
};

// UI thread: the window's start click (the start control has already set `translating`). While
// the devices are being recovered after the audio server went away (devices_recovering) the
// start waits for them, at most kStartWaitForDevices, the page saying it prepares the audio, and
// then goes on as a start pressed at that moment; the window's Stop (cancel_pending_start) ends
// the wait.
void start_clicked(const MeetingContext& mc, ui::AppWindow& window,
                   const MeetingStartServices& services);

// UI thread: the completion of the audio preflight. On success it asks for a device refresh
// after which the audio catalogue timer starts the meeting; on failure it ends the pending
// start with the preparation text.
void apply_audio_preflight(ui::AppWindow& window, AudioPreflight preflight,
                           const SharedSettings& settings,
                           const std::shared_ptr<const app::SettingsStore>& store,
                           const std::shared_ptr<engine_loop::UiPoster>& poster);

// UI thread: checks that a meeting may start and arms the Starts of its ready directions.
void start_translation(const MeetingContext& mc, ui::AppWindow& window);

// UI thread, once at start-up: registers `start_clicked` and `start_translation`, and the
// window's look, at a press of the start shortcut, whether a start would wait for its devices.
void install_meeting_start(const MeetingContext& mc, ui::AppWindow& window,
                           MeetingStartServices services);

}  // namespace velsor::program
