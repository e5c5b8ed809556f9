/*
 * Builds the JSON text sent to a realtime speech service and reads token counts out of the JSON
 * that comes back. The session updates start from one shared object, which the text and clone
 * variants change before it is written out. Reading usage is all or nothing: one counter that is
 * present but malformed discards the whole record, while a missing counter is just left unset.
 */
#include "velsor/provider-wire/qwen.hpp"

#include <array>
#include <boost/json.hpp>
#include <cmath>

#include "velsor/core/json_value.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/core/text.hpp"

namespace velsor::provider_wire::qwen {

namespace {

// The service's languages: the first 29 are the ones it speaks into.
constexpr std::array<std::string_view, 60> kLanguages = {
    "zh", "en", "ar",  "de", "fr", "es", "pt", "id", "it",  "ko", "ru", "th", "vi",  "ja", "tr",
    "hi", "ms", "nl",  "ur", "nb", "sv", "da", "he", "fi",  "pl", "is", "cs", "fil", "fa", "yue",
    "el", "af", "ast", "be", "bg", "bn", "bs", "ca", "ceb", "et", "gl", "gu", "hr",  "hu", "jv",
    "kk", "kn", "ky",  "lv", "mk", "ml", "mr", "pa", "ro",  "sk", "sl", "sw", "tg",  "az", "uk"};
// The cut falls after "fa", so "yue" is the first code listed for input but not for output. A new
// spoken language has to go in before that point and raise this count; one added at the end is
// input only.
constexpr std::size_t kOutputLanguageCount = 29;

constexpr std::array<std::string_view, 6> kBuiltinVoices = {
    "Tina", "Cindy", "Ethan", "Serena", "Harvey", "Raymond"};

// Objects are ordered maps, so the compact text has every object's keys in byte order.
std::string compact(const json::Value& value) {
  std::string out;
  json::Writer writer(out);
  json::write(writer, value);
  return out;
}

// Common base of the three session updates. The voice does more than fill in a name: it also
// decides whether the "input" block exists.
json::Value standard_update(std::string_view language, std::string_view voice) {
  json::Value session;
  session["output_modalities"] = json::Value::array({"text", "audio"});
  session["audio"] = json::Value::object({{"output", json::Value::object({{"voice", voice}})}});
  session["translation"] = json::Value::object({{"language", language}});
  json::Value root;
  root["type"] = "session.update";
  root["session"] = std::move(session);
  // A voice outside the built-in list gets no "input" member at all, rather than an empty one.
  if (is_builtin_voice(voice)) {
    root["session"]["audio"]["input"] =
        json::Value::object({{"turn_detection", json::Value::object({{"type", "server_vad"}})}});
  }
  return root;
}

}  // namespace

std::span<const std::string_view> input_languages() {
  return kLanguages;
}

std::span<const std::string_view> output_languages() {
  return std::span<const std::string_view>(kLanguages).first(kOutputLanguageCount);
}

// The match is exact and case-sensitive: "Tina" is found, "tina" is not.
bool is_builtin_voice(std::string_view voice) {
  for (auto v : kBuiltinVoices) {
    if (v == voice) return true;
  }
  return false;
}

std::string append_audio_message(std::string_view base64_audio) {
  return compact(
      json::Value::object({{"type", "input_audio_buffer.append"}, {"audio", base64_audio}}));
}

std::string append_audio_json(std::span<const std::uint8_t> pcm) {
  return append_audio_message(text::base64_encode(pcm));
}

std::string finish_message() {
  return compact(json::Value::object({{"type", "session.finish"}}));
}

std::string session_update_message(std::string_view language, std::string_view voice) {
  return compact(standard_update(language, voice));
}

std::string text_session_update_message(std::string_view language) {
  json::Value root = standard_update(language, "Tina");
  // Replaces the whole list of "text" and "audio". The "audio" block stays in the message, with
  // turn detection, because "Tina" is a built-in voice.
  root["session"]["output_modalities"] = json::Value::array({"text"});
  return compact(root);
}

std::string clone_session_update_message(std::string_view language) {
  // "default" is not among the built-in voices, so this update carries no turn detection.
  json::Value root = standard_update(language, "default");
  root["session"]["enable_voice_clone"] = true;
  root["session"]["voice_clone_options"] = json::Value::object({{"frequency", "always"}});
  return compact(root);
}

}  // namespace velsor::provider_wire::qwen

namespace velsor::provider_wire {
namespace bjson = boost::json;

namespace {

// A present member must be a finite number ≥ 0: nullopt inside means "absent", and the outer
// nullopt means "invalid".
std::optional<std::optional<double>> counter(const bjson::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (v == nullptr) return std::optional<double>{};
  // A JSON null or a quoted "12" is present without being a number, so it counts as invalid, not
  // as absent.
  if (!v->is_number()) return std::nullopt;
  const double d = v->to_number<double>();
  if (!std::isfinite(d) || d < 0.0) return std::nullopt;
  return std::optional<double>{d};
}

// Validates and reads one details object (absent is fine).
bool read_details(const bjson::object& usage, std::string_view name, std::optional<double>* audio,
                  std::optional<double>* text, std::optional<double>* image) {
  const auto* v = usage.if_contains(name);
  if (v == nullptr) return true;
  if (!v->is_object()) return false;
  const auto& details = v->get_object();
  const std::pair<std::string_view, std::optional<double>*> fields[] = {
      {"audio_tokens", audio}, {"text_tokens", text}, {"image_tokens", image}};
  for (const auto& [key, target] : fields) {
    // A counter without a target is still checked: a negative image_tokens in the output details
    // makes the read fail although its value would not be kept. Targets filled before a failure
    // stay filled, so the caller has to drop the record on false.
    const auto c = counter(details, key);
    if (!c) return false;
    if (target != nullptr) *target = *c;
  }
  return true;
}

std::optional<bjson::value> parse(std::string_view text) {
  // With an error code, malformed text is reported as a result instead of being thrown.
  boost::system::error_code ec;
  bjson::value v = bjson::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace

std::optional<TokenUsage> parse_usage_json(std::string_view frame) {
  const auto root = parse(frame);
  if (!root || !root->is_object()) return std::nullopt;
  const auto* response = root->get_object().if_contains("response");
  if (response == nullptr || !response->is_object()) return std::nullopt;
  const auto* usage_value = response->get_object().if_contains("usage");
  if (usage_value == nullptr || !usage_value->is_object()) return std::nullopt;
  const auto& usage = usage_value->get_object();

  TokenUsage record;
  const std::pair<std::string_view, std::optional<double>*> top[] = {
      {"total_tokens", &record.total_tokens},
      {"input_tokens", &record.input_tokens},
      {"output_tokens", &record.output_tokens}};
  for (const auto& [key, target] : top) {
    const auto c = counter(usage, key);
    if (!c) return std::nullopt;
    *target = *c;
  }
  if (!read_details(usage,
                    "input_tokens_details",
                    &record.input_audio_tokens,
                    &record.input_text_tokens,
                    &record.input_image_tokens)) {
    return std::nullopt;
  }
  if (!read_details(usage,
                    "output_tokens_details",
                    &record.output_audio_tokens,
                    &record.output_text_tokens,
                    nullptr)) {
    return std::nullopt;
  }
  if (!record.is_present()) return std::nullopt;

  const auto* id = response->get_object().if_contains("id");
  // Good counters are not enough: without a non-empty string id the usage is refused.
  if (id == nullptr || !id->is_string() || id->get_string().empty()) return std::nullopt;
  record.response_id = std::string(id->get_string());
  record.cumulative = true;
  return record;
}

// Takes the usage object itself, not the frame around it. Absent and invalid look the same to the
// caller: for {"d":{"n":5}} the names "d" and "n" give 5, while -5 or a missing "n" gives nullopt.
std::optional<double> json_usage_detail(std::string_view usage_object, std::string_view details,
                                        std::string_view name) {
  const auto root = parse(usage_object);
  if (!root || !root->is_object()) return std::nullopt;
  const auto* d = root->get_object().if_contains(details);
  if (d == nullptr || !d->is_object()) return std::nullopt;
  const auto c = counter(d->get_object(), name);
  if (!c) return std::nullopt;
  return *c;
}

}  // namespace velsor::provider_wire
