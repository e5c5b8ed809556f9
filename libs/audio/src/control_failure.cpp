#include "velsor/audio/control_failure.hpp"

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
  if (!said.empty()) return said;
  // A fault of the program's own is told by its detail alone, which says what failed.
  if (kind == Kind::other && !detail.empty()) return detail;
  std::string said(log_phrase(kind));
  if (!detail.empty()) said += ": " + detail;
  return said;
}

}  // namespace velsor::audio
