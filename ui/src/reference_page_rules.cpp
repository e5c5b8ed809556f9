#include "velsor/ui/reference_page_rules.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace velsor::ui {

namespace {

using Control = ReferencePageRules::Control;

// The first enabled button of `candidates`, else close.
Control first_enabled(std::initializer_list<std::pair<Control, bool>> candidates) {
  for (const auto& [control, enabled] : candidates) {
    if (enabled) return control;
  }
  return ReferencePageRules::Close;
}

}  // namespace

bool ReferencePageRules::choose(bool translating, bool job, bool recording, bool previewing) {
  return !translating && !job && !recording && !previewing;
}

bool ReferencePageRules::record(bool translating, bool job, bool recording, bool previewing,
                                bool microphone) {
  return !translating && !job && !previewing && (recording || microphone);
}

bool ReferencePageRules::preview(bool translating, bool job, bool recording, bool playable) {
  return !translating && playable && !job && !recording;
}

bool ReferencePageRules::go_on(bool translating, bool job, bool recording, bool previewing,
                               bool creation_busy) {
  return !job && !recording && !previewing && !creation_busy && !translating;
}

ReferencePageRules::RecordCaption ReferencePageRules::record_caption(bool recording,
                                                                     bool playable) {
  if (recording) return StopRecording;
  return playable ? RecordAgain : StartRecording;
}

ReferencePageRules::Control ReferencePageRules::next(int from, bool backward, bool choose_on,
                                                     bool record_on, bool preview_on,
                                                     bool continue_on) {
  // The cycle is close → copy → choose → record → preview → continue → close.
  if (!backward) {
    switch (from) {
      case Copy:
        return first_enabled({{Choose, choose_on}});
      case Choose:
        return first_enabled({{Record, record_on}, {Preview, preview_on}, {Continue, continue_on}});
      case Record:
        return first_enabled({{Preview, preview_on}, {Continue, continue_on}});
      case Preview:
        return first_enabled({{Continue, continue_on}});
      case Continue:
        return Close;
      default:
        return Copy;
    }
  }
  switch (from) {
    case Copy:
      return Close;
    case Choose:
      return Copy;
    case Record:
      return first_enabled({{Choose, choose_on}});
    case Preview:
      return first_enabled({{Record, record_on}, {Choose, choose_on}});
    case Continue:
      return first_enabled({{Preview, preview_on}, {Record, record_on}, {Choose, choose_on}});
    default:
      return first_enabled({{Continue, continue_on},
                            {Preview, preview_on},
                            {Record, record_on},
                            {Choose, choose_on}});
  }
}

double ReferencePageRules::fill(double level) {
  if (!std::isfinite(level)) return 0;
  return std::clamp(level, 0.0, 1.0) * kLevelTrackWidth;
}

}  // namespace velsor::ui
