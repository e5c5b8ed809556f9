#pragma once
// One venue run on the venue worker's loop: sets up every output (its ring, playback worker,
// transcript collector and session), feeds the captured input to the output supervisor, opens
// the capture (with the speakers) only once an output can translate, watches the outputs and the
// devices, and when the venue ends on its own lets the speakers finish before it returns.
//
// One output's failure or congestion never ends the run: it is logged, counted in the status
// message and isolated by the supervisor. The loss of the capture or of a speaker ends the run.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velsor/async/task.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/engine/caption_sink.hpp"
#include "velsor/venue/audio_open.hpp"
#include "velsor/venue/request.hpp"
#include "velsor/venue/session.hpp"
#include "velsor/venue/supervisor.hpp"
#include "velsor/venue/transcript.hpp"

namespace velsor::venue {

inline constexpr std::string_view kExtraOutputTransportText = "RTC_VENUE_EXTRA_OUTPUT_TRANSPORT";
// Output 1 of a managed venue over RTC whose speaker stream gave its ring no format.
inline constexpr std::string_view kRtcOutputUnavailableText = "RTC_OUTPUT_UNAVAILABLE";
inline constexpr std::string_view kCaptureInterruptedText = "venue capture device interrupted";
inline constexpr std::string_view kSpeakerInterruptedText = "venue speaker {} interrupted";
inline constexpr std::string_view kSpeakerLostWhileDrainingText =
    "venue speaker interrupted while draining";
inline constexpr std::string_view kDrainTimeoutText =
    "venue speakers did not drain translated speech";

struct VenueRunTimings {
  // How often the devices and the played frames are looked at.
  std::chrono::milliseconds tick{100};
  // How often the drain looks at the speakers and the rings; it also looks as soon as one of
  // the run's tasks ends.
  std::chrono::milliseconds drain_pass{20};
  // How long the speakers may take to play what is left once the venue ended on its own.
  std::chrono::seconds drain_bound{125};
};

// What a run is built on; the program gives the real openings and caption lists, tests give
// stand-ins.
struct VenueRunParts {
  // Blocking, run off the loop: the device check before anything is set up.
  VenueDeviceCheck check_devices = check_venue_devices;
  // Blocking, run off the loop: the speakers alone, opened early when output 1 runs over RTC.
  std::function<VenueResult<OpenedSpeakers>(const std::vector<SpeakerOpening>&, const RunGuard&,
                                            const FirstOutputOpener&)>
      open_speakers = [](const std::vector<SpeakerOpening>& outputs, const RunGuard& guard,
                         const FirstOutputOpener& first) {
        return venue::open_speakers(outputs, guard, first);
      };
  // Blocking, run off the loop: the capture with the speakers.
  std::function<VenueResult<OpenedAudio>(AudioOpening)> open_audio = [](AudioOpening opening) {
    return venue::open_audio(std::move(opening));
  };
  // Blocking, run off the loop: whether the audio server answers now. Asked once a run has ended
  // on its capture or a speaker, so that a server gone away is told as that, never as the
  // person's device; empty (as in tests that do not ask) tells the device.
  std::function<bool()> audio_server_answers;
  // Output i's caption list (it knows the languages' spacing and the local time).
  std::function<std::unique_ptr<CaptionList>(std::size_t, const VenueOutputRequest&)> caption_list;
  OutputRunner output_runner = run_output;
  VenueRunTimings timings;
  // The clock of the drain's bound.
  const Clock* drain_clock = &system_clock();
};

// Runs one venue to its end (see above). `stop` true, or its writer gone, ends it with
// `stopped`. Failure texts are cleaned of the request's secrets. Worker loop only.
async::Task<VenueRunResult> venue_run(std::unique_ptr<VenueStartRequest> request,
                                      std::uint64_t generation, engine::StopReader stop,
                                      VenueContext context, VenueRunParts parts);

// The worker's run over `parts`.
VenueRun venue_runner(VenueRunParts parts);

// Output `index`'s transcript task: every caption into the collector, the complete rows a
// caption left behind once the interval allows, and once more when the captions end.
async::Task<void> collect_transcript(async::chan::Receiver<engine::CaptionEntry> captions,
                                     std::unique_ptr<TranscriptCollector> collector);

}  // namespace velsor::venue
