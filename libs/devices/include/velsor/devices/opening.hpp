#pragma once
// Opening the devices the followers keep open: the listen output (or any physical output), the
// speak input and the Speak cable's render end. Physical devices go through the RTC owner when an
// installation handles them; cable endpoints always go through the audio control thread. Every
// call blocks until the control thread (or the owner's thread) has answered; any thread except
// the audio control thread may call them.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/audio/monitor_port.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/audio/rtc_owner.hpp"
#include "velsor/core/result.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {

// An open output and the rate at which the caller must produce audio for it.
struct OpenedOutput {
  audio::AudioStreamHandle handle;
  std::uint32_t rate = 0;
  // What a person calls the device: for the Speak cable, its capture end (the microphone the
  // meeting application records), else the output's own name.
  std::string name;
};

// Start-up only, before any device operation: "audio backend already initialized" once the
// shared controller has been asked for, "RTC audio already initialized" for a second owner.
Result<void> install_rtc_audio(std::shared_ptr<audio::RtcOwner> owner,
                               const DeviceContext& context = DeviceContext::process());
std::shared_ptr<audio::RtcOwner> rtc_audio_owner(
    const DeviceContext& context = DeviceContext::process());

// What a person reads of the RTC owner's refusal: the kind's own notice, in the window's
// language. The library's result and the failing layer's words are left to the log. Any thread.
texts::Notice rtc_refusal_notice(const audio::RtcRefusal& refusal);

// Not opened: the controller's failure, or the RTC owner's refusal by its notice; the refusal's
// text goes to the log ("VELSOR_RTC_AUDIO open_output refused: RTC_IO:-3").
std::expected<OpenedOutput, texts::Notice> open_output_stream(
    const std::string& device_id, std::shared_ptr<audio::Playback> playback,
    std::shared_ptr<audio::OutputMonitor> monitor,
    const DeviceContext& context = DeviceContext::process());
// A capture through the owner's input request (the meeting's microphone, or the venue
// microphone while a venue holds the library's devices): the owner's thread starts a capture
// worker for the library's 48 kHz mono frames and selects `device`; blocks until the owner
// answers. `sdk_mode` is false for the meeting's microphone, true for the venue's. The owner's
// refusal as it came.
audio::RtcOwnerResult<audio::AudioStreamHandle> open_rtc_capture(
    audio::RtcOwner& owner, const audio::DeviceSelector& device, audio::ChunkOutput output,
    bool sdk_mode);
// Resolves `selection` among the physical inputs, then opens it through the RTC owner when one
// handles the physical devices, else on the audio control thread, its chunks then handed to
// `callback` through the context's capture feed when it has one. The owner's refusal is told by
// its notice, and its text logged ("VELSOR_RTC_AUDIO open_input refused: …").
Result<audio::AudioStreamHandle, SpeakInputRefusal> open_speak_input(
    const std::string& selection, audio::ChunkOutput callback,
    const DeviceContext& context = DeviceContext::process());
// Never through the RTC owner. No cables registered is refused with its notice; the audio
// server's or the route check's words are the refusal's reason.
std::expected<OpenedOutput, texts::Notice> open_speak_cable_output(
    std::shared_ptr<audio::Playback> playback,
    const DeviceContext& context = DeviceContext::process());

}  // namespace velsor::devices
