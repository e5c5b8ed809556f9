#pragma once
// The window's device timers: the recovery timer turns the followers' published status into
// the window's availability flags and messages and sends the Start a direction is owed once its
// devices are back; the queue-label timer shows how much translated speech waits in each
// playback; the route probe timer shows the translation node in use. All run on the UI thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "account/route_probe.hpp"
#include "app/window_text.hpp"
#include "devices/devices_context.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

struct DeviceServices;

inline constexpr std::chrono::milliseconds kDeviceRecoveryPeriod{250};
inline constexpr std::chrono::milliseconds kQueueLabelPeriod{100};
inline constexpr std::chrono::milliseconds kRouteProbePeriod{250};
// How long before the device watch sees the audio server go (or come back) a follower's failure
// is still that outage's news: a stopping server takes its devices first, and a follower can hear
// its device go, and fail to open it again, a moment before the watch hears the server end.
inline constexpr std::chrono::seconds kServerGoingMoment{2};

// What the recovery timer remembers of the followers between ticks: it reacts to a follower
// only when its change counter moved (none: not seen yet). Each such move also asks the audio
// catalogue for fresh device lists: a follower moves when the server's devices did (a device
// lost or back, the server restarted), and the pickers then show what the server has.
struct RecoveryMemory {
  // The output the follower last served, to name it once it is lost.
  std::string output_name;
  // The microphone last chosen while present (its setting and label), to name it once the
  // device lists show it missing. The label stays a notice, rendered in the reader's language
  // where it is shown.
  std::string microphone_setting;
  Notice microphone_name;
  // The notice the timer shows for a lost device of the running meeting; none while none is
  // lost. Cleared from the window once the device is back, unless another notice replaced it.
  std::optional<Notice> lost_notice;
  // The state (Started or Partial) the timer took the session out of, into AwaitingDevices,
  // because no running direction had its devices; it puts it back once one has them again.
  std::optional<int> state_before_devices;
  std::optional<std::uint64_t> output_version;
  std::optional<std::uint64_t> virtual_mic_version;
  std::uint64_t virtual_mic_reconnects = 0;
  std::optional<std::uint64_t> source_revision;
  // The meeting bus the window said is unavailable while the meeting runs. It is named lost until
  // its audio comes again (an open stream that has handed over a chunk); then the meeting audio
  // is said to be back, whether its follower reconnected or the source was
  // started anew under another selection (the device lists chose it again after the audio server
  // restarted): either way the person who heard it go hears it come back, once. A ready state
  // with no outage said before (a source opening, its follower's version moving on) says nothing.
  std::optional<devices::audio_sources::ListenSource> source_said_lost;
  std::optional<std::uint64_t> microphone_version;
  // The source selection (by its generation) this timer let go of while no meeting ran.
  std::optional<std::uint64_t> released_source_generation;
  // The notice of a follower that failed, taken down again when that follower is ready (unless
  // another notice replaced it meanwhile). A notice held back stood behind the failure of the
  // device lists (the audio server away) and was never shown.
  struct FollowerNotice {
    std::optional<Notice> notice;
    bool held = false;
    // Held while the audio server was away or had just come back (audio_server_away): shown
    // once that is over with the follower still failing, cleared when it is ready.
    bool awaiting_server = false;
    // When the notice was told while the server was not seen away, shown or held behind the
    // lists' failure; none for one that awaited the server, whose outage was already seen.
    std::optional<std::chrono::steady_clock::time_point> told_at;
  };
  FollowerNotice output_notice;
  FollowerNotice virtual_mic_notice;
  // The server's absence as the last tick saw it (DeviceView::server_absence_seen): a new one
  // holds the followers' notices told just before it.
  std::optional<std::chrono::steady_clock::time_point> server_absence_seen;
  // The notice this timer put up when the chosen source failed and the meeting stopped, and the
  // entry chosen then. Taken down while no meeting runs once the lists offer the source by
  // another entry that can be captured (the application started again, under a new process),
  // unless another notice replaced it; a meeting that starts forgets it.
  struct SourceFailure {
    Notice notice;
    devices::audio_sources::ListenSource entry;
  };
  std::optional<SourceFailure> source_failure;
};

void device_recovery_tick(const DevicesContext& dc, DeviceServices& s, RecoveryMemory& memory,
                          ui::AppWindow* window);
void queue_label_tick(const DevicesContext& dc, ui::AppWindow* window);

// Starts the three timers, children of the application; the route probe only with its ports
// (start-up makes them when there is an account service).
void install_device_timers(const DevicesContext& dc, ui::AppWindow& window,
                           std::optional<RouteProbePorts> route_probe = std::nullopt);

}  // namespace velsor::program
