#pragma once
// The sample sentence a new voice's preview reads until the user writes one of their own, in
// each language the reference can be recorded in. Constant data; any thread.
#include <string_view>

namespace velsor::texts {

inline constexpr std::string_view kChineseVoicePreview =
    "大家好，这是我的声音试听。希望交流更加自然顺畅。";
inline constexpr std::string_view kEnglishVoicePreview =
    "Hello, this is a preview of my new voice.";

// The sample in the reference's language.
constexpr std::string_view voice_preview_sample(bool english) {
  return english ? kEnglishVoicePreview : kChineseVoicePreview;
}

}  // namespace velsor::texts
