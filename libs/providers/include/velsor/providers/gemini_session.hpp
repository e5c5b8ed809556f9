#pragma once
// The Gemini live translate session: target check, endpoint, set-up with its confirmation, the
// JSON messages and the server message classifier.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/provider-wire/provider_languages.hpp"
#include "velsor/providers/json_session.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::providers {

namespace gemini {

inline constexpr std::string_view kModel =
    provider_wire::provider_model_id(provider_wire::ProviderKind::GeminiLiveTranslate);
inline constexpr std::string_view kDefaultEndpoint =
    "wss://generativelanguage.googleapis.com/ws/"
    "google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";

bool is_target(std::string_view code);
// The override unchanged, else the default endpoint with the key percent-encoded in "key=".
std::string endpoint_url(const std::optional<std::string>& endpoint_override, std::string_view key);
std::string setup_message(std::string_view target);
std::string audio_message(std::span<const std::uint8_t> pcm);
// Every result one server frame carries, in order: a goAway notice alone; otherwise the input
// caption, the output caption and the translated audio that are present.
std::vector<ServerEvent> parse_server_message(std::string_view frame);

// What one reply during the set-up says: the set-up is complete ("setupComplete"), it failed (an
// error object, with a top-level "error" member, or a reply that is not one JSON value, which the
// service never sends; a transcript that holds the word "error" does not), or neither (the next
// reply decides). The service refuses a set-up mostly by closing with a code and a reason, which
// the socket's reader reports.
enum class SetupReply { complete, failed, other };
SetupReply classify_setup_reply(std::string_view reply);

}  // namespace gemini

class GeminiProvider final : public JsonSessionProvider {
 public:
  GeminiProvider(std::optional<std::string> api_key, std::optional<std::string> endpoint_override);
};

}  // namespace velsor::providers
