/*
 * Chooses the notice shown for an engine error. failure_notice tries the error's own notice, then
 * a missing key, then the code table through code_notice, and ends with a generic network notice.
 */
#include "velsor/providers/failure_notice.hpp"

#include <utility>

namespace velsor::providers {
namespace {

using texts::Notice;
using texts::NoticeKind;

// Several codes may share one notice. The search takes the first exact match, so a repeated code
// further down would have no effect.
constexpr std::pair<std::string_view, NoticeKind> kCodeNotices[] = {
    {"RTC_INPUT_FORMAT", NoticeKind::audio_device_changed},
    {"RTC_DECODE_FORMAT", NoticeKind::audio_device_changed},
    {"RTC_OUTPUT_UNAVAILABLE", NoticeKind::audio_device_changed},
    {"RTC_OUTPUT_REQUIRES_48K", NoticeKind::audio_device_changed},
    {"RTC_OUTPUT_DEVICE_CHANGED", NoticeKind::audio_device_changed},
    {"RTC_SESSION_LIMIT", NoticeKind::session_limit},
    {"RTC_DECODE_BACKLOG", NoticeKind::audio_busy},
    {"RTC_INPUT_BACKPRESSURE", NoticeKind::audio_busy},
    {"INSUFFICIENT_BALANCE", NoticeKind::insufficient_balance_retry},
    {"RTC_SPEAK_UNAVAILABLE", NoticeKind::direction_ended},
    {"RTC_LISTEN_UNAVAILABLE", NoticeKind::direction_ended},
    {"TRANSLATION_DIRECTION_ENDED", NoticeKind::direction_ended},
};

}  // namespace

Notice code_notice(std::string_view code) {
  for (const auto& [known, kind] : kCodeNotices) {
    if (code == known) return Notice(kind);
  }
  // An empty notice means the code is unknown; failure_notice tests for that to move on to its
  // fallback.
  return {};
}

Notice failure_notice(const EngineError& error) {
  // A notice attached where the error arose is more specific than the table, so it wins even when
  // the code is also listed.
  if (!error.notice().empty()) return error.notice();
  if (error.kind() == EngineError::Kind::MissingKey) return Notice(NoticeKind::missing_api_key);
  if (Notice coded = code_notice(error.code()); !coded.empty()) return coded;
  return Notice(NoticeKind::generic_network);
}

}  // namespace velsor::providers
