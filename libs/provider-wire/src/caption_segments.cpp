/*
 * Tracks, separately for original and translated captions, the open segment and the last one
 * displaced before its end, so late text for the displaced one is let go.
 */
#include "velsor/provider-wire/caption_segments.hpp"

namespace velsor::provider_wire {

CaptionSegments::Step CaptionSegments::follow(bool translated, std::string_view segment,
                                              bool ends_segment) {
  if (segment.empty()) return Step::goes_on;
  Side& side = sides_[translated ? 1 : 0];
  if (side.ended_unfinished == segment) return Step::let_go;
  Step step = Step::goes_on;
  if (side.open && *side.open != segment) {
    step = Step::goes_on_after_owed_end;
    side.ended_unfinished = std::move(side.open);
  }
  // A moved-from optional still holds a value, so it is cleared explicitly.
  side.open.reset();
  if (!ends_segment) side.open = std::string(segment);
  return step;
}

}  // namespace velsor::provider_wire
