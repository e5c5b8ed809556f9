#pragma once
// The audio host's event lines: what `velsor-audio-host` writes on its standard error and the
// desktop program reads back, defined once for both. Each event is one compact JSON object on a
// line of its own, its keys in ascending byte order, named by its "event" member:
//   {"backend":"wasapi-process-loopback","channels":1,"event":"format","sampleFormat":"s16le",
//    "sampleRate":48000}
//   {"code":"capture_failed","event":"error","message":"…"}
// where the code is "audio_server_lost" instead when the audio server went away.
// A reader also takes the line "silent_no_permission", alone, as the capture being refused the
// permission to record (a host that runs where recording needs one may write it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/core/record.hpp"
#include "velsor/platform/app_audio.hpp"

namespace velsor::platform {

// The backend a format event names on every platform: readers of the event know this name.
inline constexpr std::string_view kHostBackend = "wasapi-process-loopback";
inline constexpr std::string_view kHostSampleFormat = "s16le";
// The code of the host's error events: the audio server went away (it stopped or restarted)
// while the host captured, or any other failure.
inline constexpr std::string_view kHostAudioServerLost = "audio_server_lost";
inline constexpr std::string_view kHostCaptureFailed = "capture_failed";
// The line that says the capture may not record.
inline constexpr std::string_view kHostNoPermissionLine = "silent_no_permission";

// The form of the PCM that follows on standard output; by default the form the host captures.
struct HostFormatEvent {
  std::string backend{kHostBackend};
  std::uint16_t channels = kAppAudioChannels;
  std::string sample_format{kHostSampleFormat};
  std::uint32_t sample_rate = kAppAudioRate;
  bool operator==(const HostFormatEvent&) const = default;
};

// The capture failed; `message` is the host's own account of why.
struct HostErrorEvent {
  std::string code{kHostCaptureFailed};
  std::string message;
  bool server_lost() const { return code == kHostAudioServerLost; }
  bool operator==(const HostErrorEvent&) const = default;
};

struct HostNoPermission {
  bool operator==(const HostNoPermission&) const = default;
};

using HostEvent = std::variant<HostFormatEvent, HostErrorEvent, HostNoPermission>;

// The event `line` (without its line feed) holds; none for a line that is no event of this
// format: not one JSON object, an event name it does not define, or a member of the wrong type.
std::optional<HostEvent> read_host_event(std::string_view line);

// The event's line, line feed included.
std::string host_event_line(const HostFormatEvent& event);
std::string host_event_line(const HostErrorEvent& event);

}  // namespace velsor::platform

template <>
struct velsor::RecordInfo<velsor::platform::HostFormatEvent> {
  using T = velsor::platform::HostFormatEvent;
  static constexpr std::string_view name = "HostFormatEvent";
  static constexpr auto fields = std::tuple{
      velsor::defaulted("backend", &T::backend),
      velsor::defaulted("channels", &T::channels),
      velsor::defaulted("sampleFormat", &T::sample_format),
      velsor::required("sampleRate", &T::sample_rate),
  };
};

template <>
struct velsor::RecordInfo<velsor::platform::HostErrorEvent> {
  using T = velsor::platform::HostErrorEvent;
  static constexpr std::string_view name = "HostErrorEvent";
  static constexpr auto fields = std::tuple{
      velsor::defaulted("code", &T::code),
      velsor::defaulted("message", &T::message),
  };
};
