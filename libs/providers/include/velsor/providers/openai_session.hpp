#pragma once
// The OpenAI realtime translation session: target check, endpoint, the two-step set-up, the
// JSON messages and the server event classifier.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velsor/core/json_value.hpp"
#include "velsor/provider-wire/provider_languages.hpp"
#include "velsor/providers/json_session.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::providers {

namespace openai {

inline constexpr std::string_view kDefaultEndpoint =
    "wss://api.openai.com/v1/realtime/translations?model=gpt-realtime-translate";

json::Value session_update_message(std::string_view target);
json::Value append_audio_message(std::string_view base64_audio);
json::Value close_message();
// One audio append frame as compact JSON.
std::string encode_audio(std::span<const std::uint8_t> pcm);
std::string compact(const json::Value& value);

ServerEvent parse_server_event(std::string_view frame);

bool is_target(std::string_view code);

// Whether an endpoint asks for one of the general realtime models rather than the translation
// model: in its "model" query parameter, or as a segment of its path where an endpoint names the
// model there. The host, the other parameters and the fragment do not count, whatever they happen
// to contain. An address that does not parse is left to the connection, which refuses it in its
// own words.
bool names_general_model(std::string_view endpoint);

}  // namespace openai

class OpenAiProvider final : public JsonSessionProvider {
 public:
  OpenAiProvider(std::optional<std::string> api_key, std::optional<std::string> endpoint_override);
};

}  // namespace velsor::providers
