/*
 * Opens a run's sound devices: the capture, with its speakers unless those are open already, or
 * the speakers alone ahead of it. Each opener spawns a controller, opens streams one after another
 * and hands back the handles, or only a failure when a step goes wrong. The calls block, so the
 * run makes them on a thread of their own, and they ask the guard between steps whether the run
 * still counts.
 */
#include "velsor/venue/audio_open.hpp"

#include <utility>

#include "velsor/devices/control_notice.hpp"
#include "velsor/devices/venue_devices.hpp"

namespace velsor::venue {

// The run counts while the shared counter holds its number and no stop is raised: with 7 expected,
// a counter at 8 makes this false. A null counter means not current, a null stop means not
// stopped.
bool RunGuard::current() const {
  if (!generation || generation->load() != expected) return false;
  return !stop || !stop->borrow();
}

namespace {

// A controller that did not start is told by its kind; the log keeps its words.
VenueFailure controller_failure(const audio::ControlFailure& failure) {
  return VenueFailure(failure.text(), devices::control_notice(failure));
}

// A stream the controller or the RTC owner opened, or its refusal in the log's words (either
// failure's text): the page names the device that did not open, whichever opened it.
template <class Failure>
Result<audio::AudioStreamHandle> in_log_words(
    std::expected<audio::AudioStreamHandle, Failure> opened) {
  if (!opened) return fail(opened.error().text());
  return std::move(*opened);
}

// All or nothing: on a refusal the handles opened so far are destroyed with the vector. On success
// the stream at place i belongs to output i.
VenueResult<std::vector<audio::AudioStreamHandle>> open_output_streams(
    const audio::AudioController& controller, const std::vector<SpeakerOpening>& outputs,
    const RunGuard& guard, const FirstOutputOpener& first_output) {
  std::vector<audio::AudioStreamHandle> streams;
  streams.reserve(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Asked before each device, so a stop or a newer run is noticed between two openings, not
    // during one.
    if (!guard.current()) return fail(std::string(kSupersededText));
    auto opened = (i == 0 && first_output)
                      ? in_log_words(first_output(outputs[i]))
                      : in_log_words(controller.open_output(
                            audio::DeviceSelector::by_id(outputs[i].speaker), outputs[i].playback));
    // Speakers are numbered from 1 for the reader: a refusal at i = 2 names speaker 3.
    if (!opened) {
      return std::unexpected(
          VenueFailure(std::move(opened.error()),
                       texts::Notice(texts::NoticeKind::venue_speaker_open_failed, {i + 1})));
    }
    streams.push_back(std::move(*opened));
  }
  return streams;
}

}  // namespace

// The controller lives for this call only; the caller keeps the stream handles alone.
VenueResult<OpenedSpeakers> open_speakers(const std::vector<SpeakerOpening>& outputs,
                                          const RunGuard& guard,
                                          const FirstOutputOpener& first_output) {
  auto controller = audio::AudioController::spawn();
  if (!controller) return std::unexpected(controller_failure(controller.error()));
  auto streams = open_output_streams(*controller, outputs, guard, first_output);
  if (!streams) return std::unexpected(std::move(streams.error()));
  return OpenedSpeakers{std::move(*streams)};
}

VenueResult<void> check_venue_devices(const std::string& capture,
                                      const std::vector<std::string>& speakers) {
  std::vector<devices::venue_session::VenueOutputDevice> outputs;
  outputs.reserve(speakers.size());
  for (const std::string& speaker : speakers) outputs.push_back({speaker});
  auto checked = devices::venue_session::check_devices(capture, outputs);
  if (checked) return {};
  // The log and the client events read the problem in English.
  std::string words = texts::render(checked.error(), true);
  // The words have to be rendered before this line, which moves the problem into the failure as
  // its notice.
  return std::unexpected(VenueFailure(std::move(words), std::move(checked.error())));
}

// "uid:mic-1" selects the device with the id "mic-1"; a setting without the prefix, such as
// "Desk", is taken whole as a name.
audio::DeviceSelector capture_selector(std::string_view setting) {
  constexpr std::string_view kUid = "uid:";
  if (setting.starts_with(kUid)) {
    return audio::DeviceSelector::by_id(std::string(setting.substr(kUid.size())));
  }
  return audio::DeviceSelector::by_name(std::string(setting));
}

VenueResult<OpenedAudio> open_audio(AudioOpening opening, const VenueDeviceCheck& check) {
  if (auto checked = check(opening.capture_device, opening.speakers); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The device check may take a while, so the run is asked for again before anything is opened.
  if (!opening.guard.current()) return fail(std::string(kSupersededText));
  auto controller = audio::AudioController::spawn();
  if (!controller) return std::unexpected(controller_failure(controller.error()));
  const audio::DeviceSelector selector = capture_selector(opening.capture_device);
  // The sink is moved into whichever opener is chosen, so it can serve one attempt only.
  auto capture =
      opening.rtc_capture
          ? in_log_words(opening.rtc_capture(selector, std::move(opening.capture_sink)))
          : in_log_words(controller->open_input(selector, std::move(opening.capture_sink)));
  if (!capture) {
    return std::unexpected(
        VenueFailure(std::move(capture.error()),
                     texts::Notice(texts::NoticeKind::venue_microphone_open_failed)));
  }
  std::vector<audio::AudioStreamHandle> outputs;
  // Without a speaker list the result has no outputs: the run opened them early and puts those
  // streams in afterwards.
  if (opening.outputs) {
    auto streams = open_output_streams(*controller, *opening.outputs, opening.guard, {});
    if (!streams) return std::unexpected(std::move(streams.error()));
    outputs = std::move(*streams);
  }
  return OpenedAudio{std::move(*capture), std::move(outputs)};
}

}  // namespace velsor::venue
