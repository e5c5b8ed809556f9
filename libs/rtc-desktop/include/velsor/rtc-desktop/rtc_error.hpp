#pragma once
// A failure of the RTC layer as its callers decide on it: a static upper-case code, what the
// media library answered when it did, and the words of another layer it passes on. Callers
// decide on the code; the text is for the log.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velsor/core/result.hpp"

namespace velsor::rtc {

struct RtcError {
  // "RTC_JOIN", "RTC_OUTPUT_UNAVAILABLE"; empty when the failure is another layer's words.
  std::string code;
  // The library's result (-1 when the failure is not a library result); none for a failure of
  // this layer's own.
  std::optional<std::int32_t> native;
  // Why the way to the library was refused, or the passed-on words of another layer.
  std::string words;

  // What follows the code in the log: "-5", "-1 (/opt/rtc/lib.so is writable by other users)",
  // or the passed-on words; empty for a bare code.
  std::string detail() const {
    if (!native) return words;
    if (words.empty()) return fmt::format("{}", *native);
    return fmt::format("{} ({})", *native, words);
  }
  // "RTC_JOIN:-5", "RTC_OUTPUT_UNAVAILABLE", or the passed-on words alone.
  std::string text() const {
    if (code.empty()) return words;
    const std::string more = detail();
    return more.empty() ? code : fmt::format("{}:{}", code, more);
  }
  friend bool operator==(const RtcError&, const RtcError&) = default;
};

template <class T = void>
using RtcResult = Result<T, RtcError>;

// `return rtc_fail("RTC_OUTPUT_UNAVAILABLE");`
inline std::unexpected<RtcError> rtc_fail(std::string code) {
  return std::unexpected(RtcError{std::move(code), std::nullopt, {}});
}
// Another layer's failure handed on in its words, with no code of ours.
inline std::unexpected<RtcError> rtc_passed_on(std::string words) {
  return std::unexpected(RtcError{{}, std::nullopt, std::move(words)});
}

}  // namespace velsor::rtc
