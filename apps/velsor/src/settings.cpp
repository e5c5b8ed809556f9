#include "velsor/app/settings.hpp"

#include <algorithm>
#include <array>

#include "velsor/core/json_write.hpp"

namespace velsor::app {

namespace {

// The languages the Qwen live translation takes as input; its outputs are the first 29.
constexpr std::array<std::string_view, 60> kQwenInputCodes = {
    "zh", "en", "ar",  "de", "fr", "es", "pt", "id", "it",  "ko", "ru", "th", "vi",  "ja", "tr",
    "hi", "ms", "nl",  "ur", "nb", "sv", "da", "he", "fi",  "pl", "is", "cs", "fil", "fa", "yue",
    "el", "af", "ast", "be", "bg", "bn", "bs", "ca", "ceb", "et", "gl", "gu", "hr",  "hu", "jv",
    "kk", "kn", "ky",  "lv", "mk", "ml", "mr", "pa", "ro",  "sk", "sl", "sw", "tg",  "az", "uk"};
constexpr std::size_t kQwenOutputCount = 29;

}  // namespace

bool is_qwen_input_language(std::string_view code) {
  return std::find(kQwenInputCodes.begin(), kQwenInputCodes.end(), code) != kQwenInputCodes.end();
}

bool is_qwen_output_language(std::string_view code) {
  auto end = kQwenInputCodes.begin() + kQwenOutputCount;
  return std::find(kQwenInputCodes.begin(), end, code) != end;
}

QwenMeetingLanguages QwenMeetingLanguages::normalized() const {
  QwenMeetingLanguages out;
  out.speak_input = is_qwen_input_language(speak_input) ? speak_input : "zh";
  out.speak_output = is_qwen_output_language(speak_output) ? speak_output : "en";
  out.listen_input = is_qwen_input_language(listen_input) ? listen_input : "en";
  out.listen_output = is_qwen_output_language(listen_output) ? listen_output : "zh";
  return out;
}

std::vector<VenueOutputSettings> venue_outputs(const VenueSettings& venue) {
  std::vector<VenueOutputSettings> outputs{{venue.output, venue.target_language}};
  if (venue.multi_output) {
    outputs.insert(outputs.end(), venue.additional_outputs.begin(), venue.additional_outputs.end());
  }
  return outputs;
}

std::string windows_audio_routes_json(const WindowsAudioRoutes& routes) {
  return json::to_json(routes);
}

}  // namespace velsor::app
