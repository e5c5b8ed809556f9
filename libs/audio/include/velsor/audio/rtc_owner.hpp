#pragma once
// The thread that drives the runtime-loaded RTC media library, as the audio layer sees it. When
// an RTC installation handles the physical devices, outputs and the microphone are opened through
// it instead of the audio control thread; the handle it gives back owns a stream of that library.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/audio/controller.hpp"
#include "velsor/audio/monitor_port.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/result.hpp"

namespace velsor::audio {

// Why the RTC owner did not open a device or did not start again: a kind that callers branch on
// and a person is told, the media library's own result where the library refused, and the words
// of the layer that failed (the capture worker's, the owner start's, the library loader's),
// which only the log shows.
struct RtcRefusal {
  enum class Kind : std::uint8_t {
    // The owner's thread has ended.
    owner_closed,
    // The owner failed (its pump, or a switch of the devices it could not undo) and ends.
    owner_failed,
    // An earlier fault left the playout slot unusable.
    render_state,
    // The devices are held by the other side: a venue while the meeting asks, or the meeting
    // while a venue asks.
    device_owner_busy,
    // An input is open already.
    input_already_open,
    // An output is open already.
    output_already_open,
    // No device of the library's list, or more than one, answers to the selection.
    device_missing,
    // The library's device list could not be read (`native`: its result).
    device_list_failed,
    // The library did not select the device (`native`: its result).
    device_select_failed,
    // The library did not switch recording or playout (`native`: its result).
    device_switch_failed,
    // The capture worker that takes the recorded frames did not start.
    capture_not_started,
    // A new owner thread for the installation did not start.
    restart_failed,
  };

  Kind kind = Kind::owner_failed;
  // The library's result, where the library refused.
  std::optional<std::int32_t> native;
  std::string words;

  // The refusal as the log records it: the kind's code ("RTC_OWNER_CLOSED", "RTC_IO"), the
  // library's result after a colon and the words in brackets: "RTC_IO:-3",
  // "RTC_CAPTURE_WORKER (no memory)".
  std::string text() const;

  friend bool operator==(const RtcRefusal&, const RtcRefusal&) = default;
  // Written to a stream (a test's message) as its log text.
  template <class Stream>
    requires requires(Stream& out, const std::string& text) { out << text; }
  friend Stream& operator<<(Stream& out, const RtcRefusal& refusal) {
    out << refusal.text();
    return out;
  }
};

// The kind's code in the log ("RTC_OWNER_CLOSED", "RTC_SELECT", …).
std::string_view refusal_code(RtcRefusal::Kind kind);

template <class T>
using RtcOwnerResult = std::expected<T, RtcRefusal>;

// `return rtc_refused(RtcRefusal::Kind::input_already_open);`
inline std::unexpected<RtcRefusal> rtc_refused(RtcRefusal::Kind kind,
                                               std::optional<std::int32_t> native = std::nullopt,
                                               std::string words = {}) {
  return std::unexpected(RtcRefusal{kind, native, std::move(words)});
}

class RtcOwner {
 public:
  virtual ~RtcOwner() = default;

  // Another reference to this owner while its thread runs; once it has stopped, a newly started
  // owner for the same installation, or restart_failed with that start's failure as its words.
  virtual RtcOwnerResult<std::shared_ptr<RtcOwner>> renewed() = 0;

  // Opens the output `selector` names at 48000 Hz stereo: sets the playback to that format,
  // configures the monitor (when given) and installs an RTC-form OutputRenderer in the owner's
  // renderer slot. Destroying the returned handle releases that renderer. Refused as the owner
  // closed or failed, the playout slot unusable, the devices held by a venue, an output open
  // already, or the device missing, not listed, selected or switched on by the library.
  virtual RtcOwnerResult<AudioStreamHandle> open_output(const DeviceSelector& selector,
                                                        std::shared_ptr<Playback> playback,
                                                        std::shared_ptr<OutputMonitor> monitor) = 0;

  // The input request: on the owner thread, starts a capture worker (1 channel, 48000 Hz, 32
  // slots) feeding `output` with the library's recorded frames, selects the recording device
  // `selector` names and switches recording on. `sdk_mode` must equal the owner's device mode
  // (false for the meeting's microphone). Any thread; blocks until the owner has answered.
  // Destroying the handle closes the input and stops its worker. Refused as the owner closed or
  // failed, the devices held by the other side, an input open already, the capture worker not
  // started (its words), or the device missing, not listed, selected or switched on.
  virtual RtcOwnerResult<AudioStreamHandle> open_input(const DeviceSelector& selector,
                                                       ChunkOutput output, bool sdk_mode) = 0;
};

}  // namespace velsor::audio
