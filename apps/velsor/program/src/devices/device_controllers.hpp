#pragma once
// The window's device choices: the handlers that change the microphone, the other-side source
// and the translated-audio output, the volume and the meeting-bus switch, and the helpers that
// show `DeviceView` in the window. The followers own the devices; the handlers only post
// requests to them and never wait for a device. Everything here runs on the UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/window_text.hpp"
#include "devices/devices_context.hpp"
#include "velsor/core/result.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/microphone.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/texts/device_names.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

namespace sources = devices::audio_sources;

// ---- The followers as the window's controllers reach them ----

// The microphone follower. UI thread.
class MicrophoneFollower {
 public:
  virtual ~MicrophoneFollower() = default;
  virtual Result<std::uint64_t, Notice> select(std::optional<std::string> selection) = 0;
  virtual devices::MicrophoneStatus status() const = 0;
};

// The translated-audio output follower. UI thread.
class OutputFollower {
 public:
  virtual ~OutputFollower() = default;
  virtual Result<void, Notice> set_preference(const std::string& preference) = 0;
  virtual devices::OutputStatus status() const = 0;
};

// The virtual microphone follower. UI thread.
class VirtualMicFollower {
 public:
  virtual ~VirtualMicFollower() = default;
  virtual devices::VirtualMicStatus status() const = 0;
};

// The source-control worker of the other side's audio. UI thread.
class SourceFollower {
 public:
  virtual ~SourceFollower() = default;
  virtual Result<std::uint64_t, Notice> request_source_selection(sources::ListenSource choice) = 0;
  virtual sources::SourceState snapshot() const = 0;
};

// What the device controllers and timers use besides their context. A null follower is one that
// start-up could not start.
struct DeviceServices {
  std::shared_ptr<MicrophoneFollower> microphone;
  std::shared_ptr<OutputFollower> output;
  std::shared_ptr<VirtualMicFollower> virtual_mic;
  std::shared_ptr<SourceFollower> source;
  // The cable detection the meeting-bus switch adopts. It waits on the audio server: it runs on a
  // worker started by `spawn_detached`, and its answer comes back through `poster`.
  std::function<devices::DetectResult()> detect;
  std::shared_ptr<engine_loop::UiPoster> poster;
  std::function<Result<void, ThreadRefusal>(std::move_only_function<void()>)> spawn_detached;
  // Where an adopted detection registers its routes; outlives the services.
  devices::RouteRegistry* routes = nullptr;
};

// The services over the program's own followers and the process's devices; the workers' answers
// go to `poster` (none: the meeting-bus switch says it cannot detect). The program outlives them.
std::shared_ptr<DeviceServices> program_device_services(
    const DevicesContext& dc, std::shared_ptr<engine_loop::UiPoster> poster = nullptr);

// ---- Shared operations ----

// The pickers' three models, their indexes, the three availability flags and whether the
// audio server is away.
void refresh_audio_device_lists(ui::AppWindow& window, const DeviceView& view);
// `audio_server_away` as the view now tells it. While the server is away the installer's prompt
// is closed: its devices come back with it, and an installation would only fail to reach it.
// UI thread.
void show_audio_server_away(ui::AppWindow& window, const DeviceView& view);
std::string listen_choice_label(const sources::ListenSource& choice, bool english,
                                bool meeting_bus_recommended);
// "未配置" for an empty id, the device's name when present, else "设备未连接 · {}" by the name
// `listed` keeps for it.
Notice virtual_device_name(const std::string& id,
                           const std::vector<std::pair<std::string, std::string>>& devices,
                           const texts::ListedDeviceNames& listed = {});
// `present_devices`: (id, name) of each device of a listing, whose names `listed_device_names`
// also keeps for the rest of the run.
void remember_present_devices(DeviceView& view, const std::vector<audio::AudioDevice>& devices);
// `virtual_mic_name` and `meeting_bus_name` for the saved routes, named from the devices the last
// listing found.
void show_virtual_device_names(ui::AppWindow& window, const DeviceView& view,
                               const app::WindowsAudioRoutes& routes);
// `session_status_text`, unless a meeting runs or the session ended in an outcome the user must
// still see (stopped, failed, refused for its configuration or its access) until the next start.
void set_idle_status_text(ui::AppWindow& window, Notice text);
// Whether the microphone follower serves `choice` (while idle: whether it is a device at all).
bool device_matches_selection(const sources::MicSource& choice,
                              const devices::MicrophoneStatus& status, bool translating);
std::size_t append_meeting_bus_choice(DeviceView& view);

bool is_microphone_device(const sources::MicSource& choice);
// An application, the meeting bus or all system audio: a source that can be captured.
bool is_capturable(const sources::ListenSource& choice);
// Whether the chosen listen source can be used while no meeting runs: one that can be captured,
// the meeting bus only while the server offers it, none while the server's devices cannot be
// read.
bool idle_listen_usable(const DeviceView& view);

// ---- Handlers (UI thread; `window` is null once the window is gone) ----

void microphone_selected(const DevicesContext& dc, DeviceServices& s, ui::AppWindow* window,
                         int index);
void output_selected(const DevicesContext& dc, DeviceServices& s, ui::AppWindow* window, int index);
void source_selected(const DevicesContext& dc, DeviceServices& s, ui::AppWindow* window, int index);
void volume_changed(const DevicesContext& dc, ui::AppWindow* window, int percent);
void use_system_audio(const DevicesContext& dc, ui::AppWindow& window);
// Asks a worker for the cable detection and adopts the meeting bus from its answer on the UI
// thread; an answer to an older request, or one that comes once a meeting or an audio action
// runs, is dropped.
void use_meeting_bus(const DevicesContext& dc, DeviceServices& s, ui::AppWindow& window);
// The answer of request `request`; UI thread.
void adopt_meeting_bus(const DevicesContext& dc, DeviceServices& s, ui::AppWindow& window,
                       std::uint64_t request, devices::DetectResult detection);
void refresh_audio_devices(const DevicesContext& dc, ui::AppWindow& window);
void release_direction_input(const DevicesContext& dc, DeviceServices& s, ui::AppWindow* window,
                             bool speak_side);

// Registers the device-choice callbacks on `window`, over `dc.device_services` (the program's
// own followers when it is not set yet).
void install_device_controllers(const DevicesContext& dc, ui::AppWindow& window);

// Saves the settings record; a failure is logged and returned, and the in-memory record stays.
// The caller holds the settings lock.
platform::IoResult<void> save_settings_logged(const DevicesContext& dc,
                                              const app::Settings& settings);

}  // namespace velsor::program
