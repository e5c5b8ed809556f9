/*
 * Translates failures of the audio layer into notices for the user, and device tree failures into
 * audio failures so that both take the same path.
 */
#include "velsor/devices/control_notice.hpp"

#include "velsor/core/log.hpp"

namespace velsor::devices {

texts::Notice control_notice(const audio::ControlFailure& failure) {
  using Kind = audio::ControlFailure::Kind;
  using texts::Notice;
  using texts::NoticeKind;
  // Every named kind returns from its case; only other falls through to the log and the general
  // notice.
  switch (failure.kind) {
    case Kind::not_answering:
      return Notice(NoticeKind::audio_server_not_answering);
    case Kind::server_unreachable:
      return Notice(NoticeKind::audio_server_unreachable, {failure.detail});
    case Kind::device_missing:
      return Notice(NoticeKind::audio_device_missing, {failure.detail});
    case Kind::device_ambiguous:
      return Notice(NoticeKind::audio_device_ambiguous, {failure.detail});
    case Kind::device_refused:
      return Notice(NoticeKind::audio_device_refused, {failure.detail});
    case Kind::other:
      break;
  }
  // The notice of a fault of the program's own leaves its words out, so they are logged here.
  log::err("VELSOR_AUDIO failed: {}", failure.text());
  return Notice(NoticeKind::audio_control_failed);
}

// Any kind except not_answering becomes server_unreachable. Passed on to control_notice, the
// failure then yields the same notices as one from the audio controller.
audio::ControlFailure tree_failure(const platform::DeviceTreeFailure& failure) {
  using Kind = audio::ControlFailure::Kind;
  const Kind kind = failure.kind == platform::DeviceTreeFailure::Kind::not_answering
                        ? Kind::not_answering
                        : Kind::server_unreachable;
  return audio::ControlFailure(kind, failure.reason, failure.text());
}

}  // namespace velsor::devices
