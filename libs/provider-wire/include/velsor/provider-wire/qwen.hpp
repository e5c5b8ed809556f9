#pragma once
// Client messages of the Qwen realtime translation service. Each function gives the message as
// compact JSON text (no spaces, no line breaks) with the members of every object in ascending
// byte order of their keys; the session sends each text as one WebSocket message. Every
// function is pure and may be called from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velsor/provider-wire/token_usage.hpp"

namespace velsor::provider_wire::qwen {

// The languages the live translation takes as input, in the service's order.
std::span<const std::string_view> input_languages();
// The languages it speaks into: the first 29 input languages.
std::span<const std::string_view> output_languages();

// True exactly for the six built-in voices (case-sensitive).
bool is_builtin_voice(std::string_view voice);

// {"audio": <base64 text>, "type": "input_audio_buffer.append"}.
std::string append_audio_message(std::string_view base64_audio);
// The append message for one PCM packet, its bytes in standard padded base64.
std::string append_audio_json(std::span<const std::uint8_t> pcm);
// {"type": "session.finish"}.
std::string finish_message();
// The standard session update for target language `language` and voice `voice`; built-in
// voices also ask for the service's server-side turn detection.
std::string session_update_message(std::string_view language, std::string_view voice);
// Captions only: voice "Tina" and output modalities ["text"].
std::string text_session_update_message(std::string_view language);
// Realtime voice cloning: voice "default" plus the clone switches.
std::string clone_session_update_message(std::string_view language);

}  // namespace velsor::provider_wire::qwen

namespace velsor::provider_wire {

// Usage of a Qwen "response.done" message: the counters of response.usage and the id of
// response.id, cumulative. Strict: a counter that is not a finite number ≥ 0, a details member
// that is not an object, no total, or a missing or empty id give nullopt.
std::optional<TokenUsage> parse_usage_json(std::string_view frame);

// The counter `counter` of the details object `details` inside a usage object text, when both
// exist and the counter is a finite number ≥ 0.
std::optional<double> json_usage_detail(std::string_view usage_object, std::string_view details,
                                        std::string_view counter);

}  // namespace velsor::provider_wire
