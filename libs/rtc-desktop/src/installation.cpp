/*
 * Turns an installation's settings into a usable RtcOwner, either the one shared with the audio
 * layer or a newly started one, and reduces a start error to its text.
 */
#include "velsor/rtc-desktop/installation.hpp"

namespace velsor::rtc {

Result<std::shared_ptr<RtcOwner>> rtc_runtime_for_installation(
    const std::optional<RtcInstallationView>& installation,
    const SharedRtcAudioOwner& shared_rtc_audio_owner, RtcOwnerOptions options) {
  if (!installation) return fail("RTC_NOT_CONFIGURED");
  if (installation->sdk_audio_devices) {
    // An unset getter, an empty optional and a null pointer all end in the same refusal.
    auto shared = shared_rtc_audio_owner ? shared_rtc_audio_owner() : std::nullopt;
    if (!shared || !*shared) return fail("RTC_AUDIO_NOT_CONFIGURED");
    return *shared;
  }
  auto started = RtcOwner::start(
      installation->bridge_library, installation->sdk_library, installation->app_id, options);
  if (!started) return fail(started.error().text());
  return std::move(*started);
}

}  // namespace velsor::rtc
