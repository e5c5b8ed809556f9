#pragma once
// The window's own view of the three device choices (microphone, other-side source, translated
// audio output) and of which of them can be used right now. The device followers own the
// devices; this record is what the pickers show and what the start path and the timers decide
// on. One record for the whole program, touched by the UI thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velsor/devices/audio_sources.hpp"
#include "velsor/texts/device_names.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::program {

struct DeviceView {
  std::vector<devices::audio_sources::MicSource> microphone_choices = {};
  std::vector<devices::audio_sources::ListenSource> listen_choices = {};
  // The first entry is the system default.
  std::vector<devices::audio_sources::DeviceChoice> output_choices = {};
  std::size_t selected_microphone = 0;
  std::size_t selected_listen = 0;
  std::size_t selected_output = 0;
  // `listen_choices` holds the meeting bus (its label then recommends it).
  bool has_meeting_bus_choice = false;
  // The selected microphone can be used.
  bool speak_ok = false;
  // The selected other-side source can be used.
  bool listen_ok = false;
  // The virtual microphone follower reports ready.
  bool virtual_mic_ready = false;
  // The output follower is ready on the selected output.
  bool output_ok = false;
  // The window's source picker is open: it lists the capturable applications.
  bool source_picker_shown = false;
  // The notice the window shows of cables the server lost (empty while none is gone).
  texts::Notice cables_gone_shown = {};
  // The notice of the last catalogue that failed, until a catalogue is built again.
  std::optional<texts::Notice> catalog_failed_notice = {};
  // The audio set-up's error that a failed refresh the person asked for put up, until a
  // catalogue is built again.
  std::optional<texts::Notice> catalog_failed_setup_error = {};
  // A catalogue failed (the audio server went away, say) and no catalogue has shown the meeting
  // bus ready since: a later one without it reads the cables as being made again, never as
  // unplugged. Set by a failed catalogue or by the device watch losing the server, cleared by
  // one with the meeting bus ready.
  bool cables_coming_back = false;
  // The last lists could not read the server's devices at all (the audio server away, or not
  // answering) while no meeting ran: nothing can be captured until lists are read again. Set
  // by such a failed catalogue, cleared by the next catalogue built.
  bool devices_unreadable = false;
  // When the audio server was last seen away or coming back: its device watch lost it, could
  // not reach it again, or heard it again. None while the server has stayed. The devices it
  // took with it are being recovered for kDeviceRecoveryWindow after that.
  std::optional<std::chrono::steady_clock::time_point> server_absence_seen = {};
  // (id, name) of every audio device the last listing found: start-up's cable detection, then
  // each catalogue's. The window names the cables from it, never by asking the server itself.
  std::vector<std::pair<std::string, std::string>> present_devices = {};
  // The name every listing of this run gave each device, by id: a cable the last listing did not
  // find is shown not connected by the name it had. Only grows, with `present_devices`.
  texts::ListedDeviceNames listed_device_names = {};
  // The newest meeting-bus switch the window asked for: the detection's answer to an older one
  // is dropped. Moves on with every switch.
  std::uint64_t meeting_bus_request = 0;
  // The status line the window showed before it said it switched the translated-audio output;
  // set from that switch until the output follower has answered for the new output.
  std::optional<texts::Notice> status_before_output_switch = {};
};

// True as soon as one direction has both of its ends; the same rule wherever it is shown.
bool listen_route_ready(const DeviceView& view);

// How long after the audio server was last seen away or coming back the devices it took are
// taken to be on their way back: the follower opens the virtual microphone again and the lists
// show the cables again within a few of the server's answers. A virtual microphone still closed
// that long after the server came back is gone.
inline constexpr std::chrono::seconds kDeviceRecoveryWindow{8};

// Whether the audio server was seen away or coming back less than kDeviceRecoveryWindow before
// `now`: the devices it took with it may still be on their way back. The one rule of how long a
// start waits out a recovery, whichever devices it starts on.
bool server_recently_away(const DeviceView& view, std::chrono::steady_clock::time_point now);

// Whether the audio devices are awaited rather than for the person to choose: the server's devices
// cannot be read (the server away, or not answering), or the server was seen away or coming back
// less than kDeviceRecoveryWindow before `now` and the devices it took may still be on their way
// back. The window's start control then says it waits for them.
bool audio_server_away(const DeviceView& view, std::chrono::steady_clock::time_point now);

// Whether the devices a meeting starts on are still being recovered after the audio server went
// away: the server was seen away or coming back less than kDeviceRecoveryWindow before `now`,
// and the virtual microphone is not open again or, for a meeting that hears the other side on
// the meeting bus (`on_meeting_bus`), no list has shown the cables back since.
bool devices_recovering(const DeviceView& view, bool on_meeting_bus,
                        std::chrono::steady_clock::time_point now);

}  // namespace velsor::program
