#pragma once
// The audio sources a user chooses: where the Listen direction's audio comes from (the meeting
// bus, all system audio or one application), which microphone the Speak direction uses and which
// output plays; how these choices are saved and shown in the pickers; and the source-control
// worker that applies a listen-source choice and publishes its state for the window.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "velsor/core/channel.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/devices/application_list.hpp"
#include "velsor/devices/audio_host.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices::audio_sources {

// ---- Listen sources ----

struct ListenOff {
  friend bool operator==(const ListenOff&, const ListenOff&) = default;
};
struct ListenMeetingBus {
  friend bool operator==(const ListenMeetingBus&, const ListenMeetingBus&) = default;
};
struct ListenSystem {
  friend bool operator==(const ListenSystem&, const ListenSystem&) = default;
};
struct ListenApp {
  std::optional<std::uint64_t> start_time;
  std::string exe;
  std::string label;
  std::uint32_t pid = 0;
  friend bool operator==(const ListenApp&, const ListenApp&) = default;
};
struct ListenMissingApp {
  std::string exe;
  friend bool operator==(const ListenMissingApp&, const ListenMissingApp&) = default;
};
using ListenSource =
    std::variant<ListenOff, ListenMeetingBus, ListenSystem, ListenApp, ListenMissingApp>;

// "off", "meeting-bus", "system", or "app:" followed by the executable path.
std::string listen_source_setting(const ListenSource& source);
// What the listen-source list shows for a choice, in either language: the meeting bus under its
// installed name, as recommended or (while its cable is not ready) as not ready.
texts::Notice listen_source_notice(const ListenSource& source, bool meeting_bus_recommended = true);
// The same in Chinese, for logs and the list's order.
std::string listen_source_label(const ListenSource& source);

// The choices from one process list: Off, MeetingBus when the Listen cable is ready, System, then
// the applications (the own process left out, a program running as several processes once, by
// its first) sorted by label.
std::vector<ListenSource> listen_source_choices_from(
    const std::vector<audio_host::ProcessRow>& rows, std::uint32_t own_pid, bool meeting_bus_ready);
// Any thread. The choices with the applications `applications` follows now (none while it
// follows nothing), waiting at most `bound` for the first list of a helper just started.
Result<std::vector<ListenSource>, audio_host::ProcessListFailure> listen_source_choices(
    const audio_host::ApplicationList& applications, std::uint32_t own_pid,
    std::chrono::milliseconds bound, const DeviceContext& context = DeviceContext::process());
// What a person reads of a list of the applications that cannot be read, by the failure's kind
// in either language; the helper's words are left to the log. Any thread.
texts::Notice process_list_notice(const audio_host::ProcessListFailure& failure);
// Whether the setting `saved` names an application, whose list must then be followed.
bool names_application(const std::string& saved);
// The index of the saved value; may append a placeholder choice.
std::size_t listen_source_choice_index(std::vector<ListenSource>& choices,
                                       const std::string& saved);

// ---- Microphones ----

struct MicOff {
  friend bool operator==(const MicOff&, const MicOff&) = default;
};
struct MicDeviceByName {
  std::string name;
  friend bool operator==(const MicDeviceByName&, const MicDeviceByName&) = default;
};
struct MicDevice {
  std::string id;
  std::string label;
  friend bool operator==(const MicDevice&, const MicDevice&) = default;
};
// A saved microphone that the server does not list (unplugged, or its module unloaded), with
// the description it had when it was last listed (empty when it never was in this run).
struct MicMissingDevice {
  std::string id;
  std::string label = {};
  friend bool operator==(const MicMissingDevice&, const MicMissingDevice&) = default;
};
// The saved "default" while the server names no default microphone it lists (none plugged in, or
// the server not up yet): the choice stays the system's default, never shown as Off.
struct MicSystemDefault {
  friend bool operator==(const MicSystemDefault&, const MicSystemDefault&) = default;
};
using MicSource =
    std::variant<MicOff, MicDeviceByName, MicDevice, MicMissingDevice, MicSystemDefault>;

std::string mic_source_setting(const MicSource& source);
// What the microphone list shows for a choice, in either language: "关闭" (Off), a device's own
// name, "设备未连接 · {}" for a device that is not there, named as it was last listed ("已保存的
// 设备", Saved device, when it never was), or "系统默认 · 未找到设备" for a default that names
// none.
texts::Notice mic_source_notice(const MicSource& source);
// The same in Chinese, for logs.
std::string mic_source_label(const MicSource& source);

std::vector<MicSource> microphone_choices_from(const std::vector<DeviceEntry>& inputs);
// Blocks on device enumeration.
audio::ControlResult<std::vector<MicSource>> build_microphone_choices(
    const DeviceContext& context = DeviceContext::process());
// The index of the saved value; may append a placeholder for a saved device that is missing,
// named as `known` (the choices listed before) showed it, or for a saved "default" that
// `default_input_id` does not resolve among the choices.
std::size_t mic_source_choice_index(std::vector<MicSource>& choices, const std::string& saved,
                                    const std::optional<std::string>& default_input_id,
                                    const std::vector<MicSource>& known = {});

// ---- Output devices ----

struct DeviceChoice {
  std::string value;
  // "系统默认 · {device}", "系统默认（未找到扬声器）", a device's own name, or
  // "设备未连接 · {}".
  texts::Notice label;
  friend bool operator==(const DeviceChoice&, const DeviceChoice&) = default;
};

std::vector<DeviceChoice> build_output_device_choices(
    const std::vector<DeviceEntry>& outputs, const std::optional<std::string>& default_output_id);
// The index of the saved value; may append a placeholder for a saved device that is missing,
// named as `known` (the choices listed before) showed it.
std::size_t device_choice_index(std::vector<DeviceChoice>& choices, const std::string& saved,
                                const std::vector<DeviceChoice>& known = {});
// A venue output's speaker choices without the speakers the other outputs use (its own value is
// always kept).
std::vector<DeviceChoice> exclude_used_speakers(const std::vector<DeviceChoice>& choices,
                                                const std::string& own_value,
                                                const std::vector<DeviceEntry>& devices,
                                                const std::optional<std::string>& default_output_id,
                                                const std::set<std::string>& ids_in_use);

// ---- Source control ----

struct SourceState {
  ListenSource selection = ListenOff{};
  // Why the source does not deliver: the notice of the fault's kind, made where it is known.
  std::optional<texts::Notice> error;
  std::uint64_t generation = 0;
  std::uint64_t status_revision = 0;
  std::uint64_t revision = 0;
  bool ready = false;
  // The meeting bus's open stream has handed over audio (a capture helper's source says
  // nothing of it).
  bool delivering = false;
};

struct SelectionRequest {
  ListenSource source;
  std::uint64_t generation = 0;
};

// What a person reads of a listen source that did not start, by the failure's kind in either
// language; the lower layer's words are left to the log. Any thread.
texts::Notice listen_start_notice(const audio_host::ListenStartFailure& failure);

// The state's error once the capture helper has failed: capture was interrupted.
inline const texts::Notice kHelperFailed{texts::NoticeKind::capture_helper_failed};
// The capture host ended because the audio server went away (it stopped or restarted).
inline const texts::Notice kHelperServerLost{texts::NoticeKind::capture_audio_server_lost};
// How long the worker waits for a request before it looks at the running source again.
inline constexpr std::chrono::milliseconds kSourcePoll{50};

using SharedSourceState = std::shared_ptr<Guarded<SourceState>>;

// Any thread. Stores `state` (with the next revision) unless it belongs to a superseded request
// or changes nothing; logs each stored change.
void publish_source_state(const SharedSourceState& shared,
                          const std::atomic<std::uint64_t>& selection_generation,
                          SourceState state);

// Starts the meeting-bus follower that feeds the Listen direction for selection `generation`.
using BusFollowerStarter = std::function<Result<std::unique_ptr<audio_host::ListenBusFollower>>(
    audio::SharedCounter selection, std::uint64_t generation)>;

struct SourceControlContext {
  std::string host_path;
  std::shared_ptr<audio_host::TapSink> sink;  // engine and window, as the host readers reach them
  BusFollowerStarter start_meeting_bus;
};

// The handle of the source-control worker ("velsor-source-control"). Dropping it sets the
// shutdown flag and joins the worker, which stops the running source.
class SourceControl {
 public:
  // Any thread but the worker's. Returns once the initial request has been applied. Errors:
  // "source control worker: {}", "source control exited during initialization".
  static Result<std::unique_ptr<SourceControl>> spawn(SourceControlContext context,
                                                      ListenSource initial);
  ~SourceControl();
  SourceControl(const SourceControl&) = delete;
  SourceControl& operator=(const SourceControl&) = delete;

  // The window thread. The new generation, or `source_worker_closed` when the worker is gone.
  Result<std::uint64_t, texts::Notice> request_source_selection(ListenSource choice);
  // Any thread.
  SourceState snapshot() const;
  const audio::SharedCounter& selection_generation() const { return selection_generation_; }

 private:
  SourceControl() = default;
  SharedSourceState state_;
  audio::SharedCounter selection_generation_;
  std::shared_ptr<std::atomic<bool>> shutdown_;
  std::optional<chan::Sender<SelectionRequest>> requests_;
  JoinHandle thread_;
};

}  // namespace velsor::devices::audio_sources
