#include "velsor/providers/failure_notice.hpp"

#include <algorithm>
#include <utility>

namespace velsor {
namespace {

using texts::Notice;
using texts::NoticeKind;

constexpr std::string_view kCodeSeparator = ": ";
// Only code candidates of these lengths are looked up: shorter or longer words at the head of a
// failure are no codes of the service.
constexpr std::size_t kMinCodeBytes = 12;
constexpr std::size_t kMaxCodeBytes = 27;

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

bool is_code(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

// The code at the head of a failure's words: the part before the first ": " when it is a code,
// else the whole text.
std::string_view head_code(std::string_view text) {
  if (const std::size_t at = text.find(kCodeSeparator);
      at != std::string_view::npos && is_code(text.substr(0, at))) {
    return text.substr(0, at);
  }
  return text;
}

}  // namespace

Notice code_notice(std::string_view code) {
  if (code.size() < kMinCodeBytes || code.size() > kMaxCodeBytes) return {};
  for (const auto& [known, kind] : kCodeNotices) {
    if (code == known) return Notice(kind);
  }
  return {};
}

Notice failure_notice(const EngineError& error) {
  if (!error.notice().empty()) return error.notice();
  if (error.kind() == EngineError::Kind::MissingKey) return Notice(NoticeKind::missing_api_key);
  if (Notice coded = code_notice(head_code(error.text())); !coded.empty()) return coded;
  return Notice(NoticeKind::generic_network);
}

}  // namespace velsor
