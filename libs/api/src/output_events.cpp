#include "velsor/api/output_events.hpp"

namespace velsor::api {

Result<void> OutputEventPage::validate() const {
  const auto invalid = [] { return fail(std::string(kInvalidOutputEventPage)); };
  if (through < after_sequence) return invalid();
  if (events.size() > kMaxPageEvents) return invalid();
  // A snapshot page, and a page that does not advance, carry nothing and promise nothing more.
  const bool carries_nothing = snapshot_required || through == after_sequence;
  if (carries_nothing && (!events.empty() || more)) return invalid();
  for (const OutputEvent& event : events) {
    if (const auto* caption = std::get_if<output_control::Caption>(&event.control)) {
      if (caption->caption.text.size() > kMaxCaptionBytes) return invalid();
    } else if (const auto* begin = std::get_if<output_control::Begin>(&event.control)) {
      // Only a delivery's beginning is held against the page's identity and the event's
      // direction; caption and end events are not.
      if (begin->delivery.run != identity.run || begin->delivery.direction != event.direction)
        return invalid();
    }
  }
  return {};
}

}  // namespace velsor::api
