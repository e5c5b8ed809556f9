#pragma once
// From the RTC installation to a running owner for a managed run.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velsor/core/result.hpp"
#include "velsor/rtc-desktop/owner.hpp"

namespace velsor::rtc {

// What the bridge uses of the installation record (the caller reads the file).
struct RtcInstallationView {
  std::filesystem::path bridge_library;
  std::filesystem::path sdk_library;
  std::string app_id;
  bool sdk_audio_devices = false;
};

// The process-wide owner that plays and records through the library's own devices (already
// brought back to life when its thread had ended), or none when none was installed.
using SharedRtcAudioOwner = std::function<std::optional<std::shared_ptr<RtcOwner>>()>;

// "RTC_NOT_CONFIGURED" without an installation; with the library's own devices the shared
// owner ("RTC_AUDIO_NOT_CONFIGURED" when there is none, and no thread starts); otherwise a
// fresh owner for each call. Any thread; blocks while an owner thread starts.
Result<std::shared_ptr<RtcOwner>> rtc_runtime_for_installation(
    const std::optional<RtcInstallationView>& installation,
    const SharedRtcAudioOwner& shared_rtc_audio_owner, RtcOwnerOptions options = {});

}  // namespace velsor::rtc
