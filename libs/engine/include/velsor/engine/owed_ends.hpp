#pragma once
// The ends of caption segments whose completed text was lost on its way to the transcript. The
// transcript pairs a direction's n-th sentence with its n-th translation, so a lost end would
// stand every later translation of that direction beside the sentence after its own: whoever
// loses a completed text owes its end, and hands it on as an empty completed text of its side
// ahead of the next caption of its direction that goes on.
#include <array>
#include <cstdint>
#include <optional>

#include "velsor/core/direction.hpp"
#include "velsor/provider-wire/caption.hpp"

namespace velsor::engine {

// One owner; not shared between threads.
class OwedEnds {
 public:
  // A caption of that side and kind was lost: its end is owed when it was a completed text.
  void lost(Direction direction, bool translated, provider_wire::CaptionKind kind) {
    if (kind == provider_wire::CaptionKind::completed) owe(direction, translated);
  }
  // A segment of that side ended without its completed text (lost, or never sent).
  void owe(Direction direction, bool translated) {
    ++counts_[index_of(direction)][side(translated)];
  }
  // The end to hand on first for `direction` (a sentence's before a translation's), if one is owed.
  std::optional<provider_wire::CaptionText> next(Direction direction) const;
  // The end next() gave went on.
  void handed_on(Direction direction, const provider_wire::CaptionText& end) {
    --counts_[index_of(direction)][side(end.translated)];
  }
  // Nothing is owed any more: what comes next ends every open segment itself.
  void clear() { counts_ = {}; }

 private:
  static std::size_t side(bool translated) { return translated ? 1 : 0; }
  // Per direction and side (what was said, its translation).
  std::array<std::array<std::uint64_t, 2>, 2> counts_{};
};

}  // namespace velsor::engine
