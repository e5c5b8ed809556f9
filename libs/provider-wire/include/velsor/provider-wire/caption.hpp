#pragma once
// One caption as a translation service gives it, from the wire through the provider session and
// the engine to the window and the archive: its text, its side and how it stands to the captions
// before it.
#include <cstdint>
#include <string>

namespace velsor::provider_wire {

enum class CaptionKind : std::uint8_t {
  fragment,   // more of the sentence under way: appended to what is shown
  snapshot,   // the sentence under way so far, whole: replaces what is shown
  completed,  // the finished sentence
};

struct CaptionText {
  std::string text;
  bool translated = false;  // the translation; else what was said
  CaptionKind kind = CaptionKind::fragment;
  friend bool operator==(const CaptionText&, const CaptionText&) = default;
};

}  // namespace velsor::provider_wire
