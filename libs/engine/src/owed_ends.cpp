/*
 * Answers whether a direction still owes an end, giving an empty completed caption for the
 * untranslated side before the translated one.
 */
#include "velsor/engine/owed_ends.hpp"

#include <string>

namespace velsor::engine {

std::optional<provider_wire::CaptionText> OwedEnds::next(Direction direction) const {
  for (const bool translated : {false, true}) {
    if (counts_[index_of(direction)][side(translated)] > 0) {
      return provider_wire::CaptionText{
          std::string(), translated, provider_wire::CaptionKind::completed};
    }
  }
  return std::nullopt;
}

}  // namespace velsor::engine
