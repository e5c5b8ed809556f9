#pragma once
// The segments of one direction's captions, for a service that names the segment (a sentence,
// or its translation) each caption belongs to. The transcript pairs a direction's n-th sentence
// with its n-th translation, and a side's segment ends with its final: a caption of another
// segment while one is open is the next sentence's, so the open one's final never came, and
// without an end in its place the next sentence would take that final's place and every later
// translation would stand beside the sentence after its own.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velsor::provider_wire {

// One direction's; one owner, not shared between threads.
class CaptionSegments {
 public:
  enum class Step : std::uint8_t {
    // The caption goes on to the transcript.
    goes_on,
    // The side's open segment ended without its final: its end is owed (an empty completed
    // text of the side) ahead of the caption, which then goes on.
    goes_on_after_owed_end,
    // A caption of the segment last ended that way, its late final above all: placed, it would
    // go to the sentence after its own.
    let_go,
  };

  // Where a caption of `segment`, on the side of `translated`, stands; `ends_segment` for its
  // final. An empty `segment` names none (a service, or a message, that does not say): the
  // caption goes on and the segments are left as they stand.
  Step follow(bool translated, std::string_view segment, bool ends_segment);

 private:
  struct Side {
    std::optional<std::string> open;              // the segment under way
    std::optional<std::string> ended_unfinished;  // the last one ended without its final
  };
  // What was said, its translation.
  std::array<Side, 2> sides_;
};

}  // namespace velsor::provider_wire
