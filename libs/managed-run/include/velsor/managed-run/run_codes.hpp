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
// A meeting direction's scope list that no run can take.
inline constexpr std::string_view kDirectionScope = "RTC_DIRECTION_SCOPE";
// The second direction of a start asks for another run than the first one started.
inline constexpr std::string_view kStartScopeChanged = "RTC_START_SCOPE_CHANGED";

// A run failure carrying one code (or a message passed through).
inline EngineError run_code_error(std::string_view code) {
  return EngineError::protocol(std::string(code));
}

}  // namespace velsor::managed_run
