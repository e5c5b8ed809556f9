/*
 * Stateless rules over settings values: language codes are checked or replaced, venue outputs are
 * gathered into one list, and the access mode is read or changed. Only choose_access_mode alters
 * the settings it is given.
 */
#include "velsor/app/settings.hpp"

#include <algorithm>
#include <array>

#include "velsor/core/json_write.hpp"
#include "velsor/core/text.hpp"
#include "velsor/provider-wire/qwen.hpp"

namespace velsor::app {

// The match is exact, so "EN" or an empty string fails, and the error quotes the rejected value.
Result<void> check_ui_language(const std::string& language) {
  if (language == "zh" || language == "en") return {};
  return fail("invalid value: string " + text::debug_quote(language) +
              ", expected \"zh\" or \"en\"");
}

bool is_qwen_input_language(std::string_view code) {
  return std::ranges::find(provider_wire::qwen::input_languages(), code) !=
         provider_wire::qwen::input_languages().end();
}

bool is_qwen_output_language(std::string_view code) {
  return std::ranges::find(provider_wire::qwen::output_languages(), code) !=
         provider_wire::qwen::output_languages().end();
}

// Each field is judged alone and a valid one is kept. An unlisted code falls back by direction:
// "xx" as speak_input becomes "zh", but as listen_input "en".
QwenMeetingLanguages QwenMeetingLanguages::normalized() const {
  QwenMeetingLanguages out;
  out.speak_input = is_qwen_input_language(speak_input) ? speak_input : "zh";
  out.speak_output = is_qwen_output_language(speak_output) ? speak_output : "en";
  out.listen_input = is_qwen_input_language(listen_input) ? listen_input : "en";
  out.listen_output = is_qwen_output_language(listen_output) ? listen_output : "zh";
  return out;
}

std::vector<VenueOutputSettings> venue_outputs(const VenueSettings& venue) {
  // The main output always comes first, so the list is never empty, even with multi_output off.
  std::vector<VenueOutputSettings> outputs{{venue.output, venue.target_language}};
  if (venue.multi_output) {
    outputs.insert(outputs.end(), venue.additional_outputs.begin(), venue.additional_outputs.end());
  }
  return outputs;
}

bool names_personal_key(const Settings& settings) {
  return settings.access_mode == kPersonalKeyAccessMode;
}

bool personal_key_chosen(const Settings& settings) {
  return settings.access_mode_user_selected && names_personal_key(settings);
}

bool personal_mode_for_start(const Settings& settings, bool account_known, bool in_force) {
  // Until the account is known, the stored choice is ignored and in_force is returned unchanged.
  return account_known ? personal_key_chosen(settings) : in_force;
}

void choose_access_mode(Settings& settings, bool personal) {
  settings.access_mode = std::string(personal ? kPersonalKeyAccessMode : kManagedAccessMode);
  // Without this flag personal_key_chosen stays false, whatever mode is stored.
  settings.access_mode_user_selected = true;
}

std::string windows_audio_routes_json(const WindowsAudioRoutes& routes) {
  return json::to_json(routes);
}

}  // namespace velsor::app
