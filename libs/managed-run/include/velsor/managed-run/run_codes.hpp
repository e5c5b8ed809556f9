#pragma once
// Failure codes of a managed run that several of its parts report.
#include <string_view>

namespace velsor::managed_run {

inline constexpr std::string_view kStartCancelled = "RTC_START_CANCELLED";
inline constexpr std::string_view kSpeakUnavailable = "RTC_SPEAK_UNAVAILABLE";
inline constexpr std::string_view kListenUnavailable = "RTC_LISTEN_UNAVAILABLE";
inline constexpr std::string_view kMediaConnect = "RTC_MEDIA_CONNECT";

}  // namespace velsor::managed_run
