/*
 * Answers the questions of a page that takes a voice reference from a file or a recording: which
 * buttons can act, what the record button says, which message belongs to a status code, where Tab
 * goes next and how far the level bar is filled. Every answer comes from the arguments alone. The
 * Tab walk is handed the enabled flags instead of working them out, so it agrees with the buttons
 * only when the caller passes the same answers it shows.
 */
#include "velsor/ui/reference_page_rules.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velsor::ui {

namespace {

using Control = ReferencePageRules::Control;

// The page's buttons in their Tab order; the walk goes round it.
constexpr Control kCycle[] = {ReferencePageRules::Close,
                              ReferencePageRules::Copy,
                              ReferencePageRules::Choose,
                              ReferencePageRules::Record,
                              ReferencePageRules::Preview,
                              ReferencePageRules::Continue};
// Taken from the array, so a button added there joins the walk. It counts as enabled until next()
// has a case for it.
constexpr int kCycleLength = static_cast<int>(std::size(kCycle));

// The status messages by code, from 1 to kLastStatusCode.
constexpr texts::NoticeKind kStatusNotices[] = {
    texts::NoticeKind::reference_unreadable,
    texts::NoticeKind::reference_too_large,
    texts::NoticeKind::reference_invalid_wav,
    texts::NoticeKind::reference_not_mono_pcm16,
    texts::NoticeKind::reference_silent,
    texts::NoticeKind::reference_qwen_rate_too_low,
    texts::NoticeKind::reference_qwen_too_short,
    texts::NoticeKind::reference_qwen_too_long,
    texts::NoticeKind::reference_microphone_unavailable,
    texts::NoticeKind::reference_audio_lost,
    texts::NoticeKind::reference_preview_unavailable,
    texts::NoticeKind::reference_preview_interrupted,
    texts::NoticeKind::reference_job_failed,
    texts::NoticeKind::reference_qwen_data_uri_too_large,
};
// Stops the build when a message is added without raising the last code, or the reverse. It can't
// notice a wrong order, which would attach messages to the wrong codes.
static_assert(std::size(kStatusNotices) == ReferencePageRules::kLastStatusCode);

}  // namespace

// Codes start at 1 and the table at 0, so code 1 reads entry 0. Zero, negative and too large codes
// give an empty notice.
texts::Notice ReferencePageRules::status_notice(int code) {
  if (code <= 0 || code > kLastStatusCode) return texts::Notice();
  return texts::Notice(kStatusNotices[code - 1]);
}

bool ReferencePageRules::choose(bool translating, bool job, bool recording, bool previewing) {
  return !translating && !job && !recording && !previewing;
}

// A running recording keeps the button on even when the microphone has gone, so that it can still
// be stopped. The microphone matters only for starting.
bool ReferencePageRules::record(bool translating, bool job, bool recording, bool previewing,
                                bool microphone) {
  return !translating && !job && !previewing && (recording || microphone);
}

// A running preview is not asked about here, because the same button has to stay on to stop it.
bool ReferencePageRules::preview(bool translating, bool job, bool recording, bool playable) {
  return !translating && playable && !job && !recording;
}

bool ReferencePageRules::go_on(bool translating, bool job, bool recording, bool previewing,
                               bool creation_busy) {
  return !job && !recording && !previewing && !creation_busy && !translating;
}

// Recording is checked first: an earlier take may still be playable while a new one runs, and the
// button must then offer to stop.
ReferencePageRules::RecordCaption ReferencePageRules::record_caption(bool recording,
                                                                     bool playable) {
  if (recording) return StopRecording;
  return playable ? RecordAgain : StartRecording;
}

ReferencePageRules::Control ReferencePageRules::next(int from, bool backward, bool choose_on,
                                                     bool record_on, bool preview_on,
                                                     bool continue_on) {
  // Every enabled button is a stop, so a button that alone can act (stopping a preview while
  // everything else waits) is reached in either direction.
  const auto enabled = [&](Control c) {
    switch (c) {
      case Choose:
        return choose_on;
      case Record:
        return record_on;
      case Preview:
        return preview_on;
      case Continue:
        return continue_on;
      default:
        return true;
    }
  };
  // A value that is not in the cycle counts as Close, so the walk goes forward to Copy or backward
  // towards Continue.
  const auto* at = std::ranges::find(kCycle, static_cast<Control>(from));
  int index = at == std::end(kCycle) ? 0 : static_cast<int>(at - std::begin(kCycle));
  // Going back is adding 5 modulo 6, which never makes the index negative: from Close at 0 it
  // leads to 5, Continue.
  const int step = backward ? kCycleLength - 1 : 1;
  // The sixth step returns to the starting button, so that one is also considered, after all the
  // others.
  for (int i = 0; i < kCycleLength; ++i) {
    index = (index + step) % kCycleLength;
    if (enabled(kCycle[index])) return kCycle[index];
  }
  return Close;
}

double ReferencePageRules::fill(double level) {
  // The clamp would let NaN through to the bar's width. An infinite level gives an empty bar too,
  // not a full one.
  if (!std::isfinite(level)) return 0;
  return std::clamp(level, 0.0, 1.0) * kLevelTrackWidth;
}

}  // namespace velsor::ui
