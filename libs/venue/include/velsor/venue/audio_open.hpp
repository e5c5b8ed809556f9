#pragma once
// Opening the venue's devices: the capture device and one playback stream per output on the
// output's own speaker. Both openings block (each device waits for the audio control thread) and
// run off the venue worker's loop; both give up with "session superseded" as soon as their run is
// no longer current or has been asked to stop, so a superseded start opens no further device.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/audio/device.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/audio/rtc_owner.hpp"
#include "velsor/core/result.hpp"
#include "velsor/engine/caption_sink.hpp"
#include "velsor/venue/status.hpp"

namespace velsor::venue {

inline constexpr std::string_view kSupersededText = "session superseded";

// A device step's outcome: its value, or a failure that says which device let the venue down.
template <class T>
using VenueResult = std::expected<T, VenueFailure>;

// Whether the run an opening belongs to is still wanted: its generation is current and its stop
// flag reads false. Read once before each device. Any thread.
struct RunGuard {
  audio::SharedCounter generation;
  std::uint64_t expected = 0;
  std::optional<engine::StopReader> stop;
  bool current() const;
};

// One output's speaker and the ring its stream plays.
struct SpeakerOpening {
  std::string speaker;  // stable device identifier
  std::shared_ptr<audio::Playback> playback;
};

// Opens output 1 elsewhere (the RTC media library's playout); absent: the local audio engine.
// A refusal is the RTC owner's; the venue tells the output that did not open and logs the
// refusal's text.
using FirstOutputOpener =
    std::function<audio::RtcOwnerResult<audio::AudioStreamHandle>(const SpeakerOpening&)>;
// Opens the venue capture elsewhere (the RTC media library's recording device, through the RTC
// owner); its chunks go to the sink it is given. Refused as FirstOutputOpener is.
using CaptureOpener = std::function<audio::RtcOwnerResult<audio::AudioStreamHandle>(
    const audio::DeviceSelector&, audio::ChunkOutput)>;

// The opened streams, in output order; dropping them closes them.
struct OpenedSpeakers {
  std::vector<audio::AudioStreamHandle> streams;
};

// Blocks. Opens every output's stream in order; a failure (or a superseded run) releases the
// streams opened before it. A speaker that does not open names its output.
VenueResult<OpenedSpeakers> open_speakers(const std::vector<SpeakerOpening>& outputs,
                                          const RunGuard& guard,
                                          const FirstOutputOpener& first_output = {});

// The venue's check of its devices before anything opens: the capture device, and the speakers.
using VenueDeviceCheck = std::function<VenueResult<void>(const std::string& capture,
                                                         const std::vector<std::string>& speakers)>;
// The check against the devices present now (blocks on enumeration): a missing microphone or
// speaker, or a speaker given to two outputs, is what the operator reads.
VenueResult<void> check_venue_devices(const std::string& capture,
                                      const std::vector<std::string>& speakers);

struct AudioOpening {
  // "default", or "uid:" followed by a stable identifier.
  std::string capture_device;
  std::vector<std::string> speakers;
  // Absent when only the capture is to be opened (the speakers were opened early).
  std::optional<std::vector<SpeakerOpening>> outputs;
  RunGuard guard;
  // Where the capture's 20 ms chunks go.
  audio::ChunkOutput capture_sink;
  // The RTC-capture flag and what it opens with: set exactly when the run took the RTC media
  // library's devices, so that the capture comes through the RTC owner; empty: the local engine.
  CaptureOpener rtc_capture;
};

// Each stream keeps its audio control thread for as long as it is open.
struct OpenedAudio {
  audio::AudioStreamHandle capture;
  std::vector<audio::AudioStreamHandle> outputs;
};

// Blocks. Checks the devices, then opens the capture (through `rtc_capture` when it is set) and,
// when asked, the speakers; a device that does not open is named in the failure.
VenueResult<OpenedAudio> open_audio(AudioOpening opening,
                                    const VenueDeviceCheck& check = check_venue_devices);

// "uid:" and an identifier select that device; any other setting is a device name.
audio::DeviceSelector capture_selector(std::string_view setting);

}  // namespace velsor::venue
