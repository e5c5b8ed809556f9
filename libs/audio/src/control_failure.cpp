/*
 * Turns the kinds of audio failure and refusal into text. Controller failures have a bare name for
 * each kind and a fuller message built from a log phrase and the detail, while RTC refusals build
 * theirs from a code, an optional native number and optional words. The functions keep no state
 * and depend only on the value they are given.
 */
#include "velsor/audio/control_failure.hpp"

#include <string>

#include "velsor/audio/rtc_owner.hpp"

namespace velsor::audio {
namespace {

// What the log says for each kind, before the detail.
std::string_view log_phrase(ControlFailure::Kind kind) {
  switch (kind) {
    case ControlFailure::Kind::not_answering:
      return "audio controller did not answer: the audio server is not responding";
    case ControlFailure::Kind::server_unreachable:
      return "audio server unreachable";
    case ControlFailure::Kind::device_missing:
      return "selected device unavailable";
    case ControlFailure::Kind::device_ambiguous:
      return "ambiguous device selection";
    case ControlFailure::Kind::device_refused:
      return "device refused";
    case ControlFailure::Kind::other:
      // Leaves the switch for the general phrase below, which also serves a value outside the
      // enumerators.
      break;
  }
  return "audio controller failed";
}

}  // namespace

std::string_view kind_name(ControlFailure::Kind kind) {
  switch (kind) {
    case ControlFailure::Kind::not_answering:
      return "not_answering";
    case ControlFailure::Kind::server_unreachable:
      return "server_unreachable";
    case ControlFailure::Kind::device_missing:
      return "device_missing";
    case ControlFailure::Kind::device_ambiguous:
      return "device_ambiguous";
    case ControlFailure::Kind::device_refused:
      return "device_refused";
    case ControlFailure::Kind::other:
      break;
  }
  return "other";
}

std::string ControlFailure::text() const {
  // Wording already supplied wins over everything else and is returned unchanged, without the
  // detail.
  if (!said.empty()) return said;
  // A fault of the program's own is told by its detail alone, which says what failed.
  if (kind == Kind::other && !detail.empty()) return detail;
  // This local hides the member of the same name, which is known to be empty by now. A
  // device_refused failure with the detail "4000 Hz" reads "device refused: 4000 Hz".
  std::string said(log_phrase(kind));
  if (!detail.empty()) said += ": " + detail;
  return said;
}

// The RTC owner's refusals sit beside the controller's: the two ways a device is opened.
std::string_view refusal_code(RtcRefusal::Kind kind) {
  using Kind = RtcRefusal::Kind;
  switch (kind) {
    case Kind::owner_closed:
      return "RTC_OWNER_CLOSED";
    case Kind::owner_failed:
      return "RTC_OWNER_FAILED";
    case Kind::render_state:
      return "RTC_RENDER_STATE";
    case Kind::device_owner_busy:
      return "RTC_DEVICE_OWNER_BUSY";
    case Kind::input_already_open:
      return "RTC_INPUT_ALREADY_OPEN";
    case Kind::output_already_open:
      return "RTC_OUTPUT_ALREADY_OPEN";
    case Kind::device_missing:
      return "RTC_DEVICE_MISSING_OR_AMBIGUOUS";
    case Kind::device_list_failed:
      return "RTC_DEVICE_LIST";
    case Kind::device_select_failed:
      return "RTC_SELECT";
    case Kind::device_switch_failed:
      return "RTC_IO";
    case Kind::capture_not_started:
      return "RTC_CAPTURE_WORKER";
    // Shares the return after the switch, so an unlisted value also reads as a failed restart.
    case Kind::restart_failed:
      break;
  }
  return "RTC_OWNER_RESTART";
}

std::string RtcRefusal::text() const {
  std::string said(refusal_code(kind));
  // Tests whether a number is present, not its value, so a native code of zero is still printed. A
  // device_switch_failed refusal with native -5 and the words "busy" gives "RTC_IO:-5 (busy)".
  if (native) said += ":" + std::to_string(*native);
  if (!words.empty()) said += " (" + words + ")";
  return said;
}

}  // namespace velsor::audio
