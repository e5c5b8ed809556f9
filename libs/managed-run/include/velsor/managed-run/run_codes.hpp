#pragma once
// Failure codes of a managed run that several of its parts report.
#include <string>
#include <string_view>

#include "velsor/providers/engine_error.hpp"

namespace velsor::managed_run {

inline constexpr std::string_view kStartCancelled = "RTC_START_CANCELLED";
inline constexpr std::string_view kSpeakUnavailable = "RTC_SPEAK_UNAVAILABLE";
inline constexpr std::string_view kListenUnavailable = "RTC_LISTEN_UNAVAILABLE";
inline constexpr std::string_view kMediaConnect = "RTC_MEDIA_CONNECT";

// A run failure carrying one code (or a message passed through).
inline EngineError run_code_error(std::string_view code) {
  return EngineError::protocol(std::string(code));
}

}  // namespace velsor::managed_run
