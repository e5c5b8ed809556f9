#pragma once
// Failure codes of a managed run that several of its parts report.
#include <string>
#include <string_view>

#include "velsor/providers/engine_error.hpp"
#include "velsor/rtc-desktop/rtc_error.hpp"

namespace velsor::managed_run {

inline constexpr std::string_view kStartCancelled = "RTC_START_CANCELLED";
inline constexpr std::string_view kSpeakUnavailable = "RTC_SPEAK_UNAVAILABLE";
inline constexpr std::string_view kListenUnavailable = "RTC_LISTEN_UNAVAILABLE";
inline constexpr std::string_view kMediaConnect = "RTC_MEDIA_CONNECT";
// A meeting direction's scope list that no run can take.
inline constexpr std::string_view kDirectionScope = "RTC_DIRECTION_SCOPE";
// The second direction of a start asks for another run than the first one started.
inline constexpr std::string_view kStartScopeChanged = "RTC_START_SCOPE_CHANGED";
// A direction without a source language in a run without a source option.
inline constexpr std::string_view kSourceLanguage = "RTC_SOURCE_LANGUAGE";

// A run failure carrying one of the run's codes.
inline providers::EngineError run_code_error(std::string_view code) {
  return providers::EngineError::coded(std::string(code));
}

// A failure of the RTC layer as a run failure: its code, with what the library answered (or the
// refusal's reason) as its words; another layer's words alone when it carries no code of ours.
inline providers::EngineError rtc_run_error(const rtc::RtcError& error) {
  if (error.code.empty()) return providers::EngineError::protocol(error.words);
  return providers::EngineError::coded(error.code, error.detail());
}

// The failure of a direction the service gave up (0 speak, otherwise listen): its code with the
// typed reason that leaves the other direction translating.
inline providers::EngineError direction_unavailable_error(bool speak) {
  return providers::EngineError::coded(std::string(speak ? kSpeakUnavailable : kListenUnavailable),
                                       {},
                                       speak ? providers::FailureReason::speak_unavailable
                                             : providers::FailureReason::listen_unavailable);
}

// A run that ended because its channels or its lease did not outlive a network gone away, or a
// new run that could not be asked for while it is still gone, as the lost connection it is (the
// engine then restores the direction with a new run); every other failure (a refusal of the
// service, the balance, the sign-in, a direction the service gave up) unchanged.
providers::EngineError as_lost_connection(providers::EngineError error);

}  // namespace velsor::managed_run
