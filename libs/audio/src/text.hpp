#pragma once
// Small text helpers of the audio engine's messages.
#include <string>
#include <string_view>

namespace velsor::audio::text {

// UTF-8 with each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Between double quotes, with \" \\ \n \r \t \0 escaped and other control characters written
// as \u{hex}.
std::string debug_quoted(std::string_view utf8);

}  // namespace velsor::audio::text
