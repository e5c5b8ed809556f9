#include "velsor/provider-wire/qwen.hpp"

#include <openssl/evp.h>

#include <array>
#include <boost/json.hpp>
#include <cmath>

namespace velsor::qwen {
namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 6> kBuiltinVoices = {"Tina",   "Cindy",  "Ethan",
                                                            "Serena", "Harvey", "Raymond"};

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (!bytes.empty()) {
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
  }
  return out;
}

// Objects are built with their members already in ascending byte order of the keys, so that
// the compact serialisation is the sorted form.
enum class Variant { standard, text_only, clone };

std::string session_update(std::string_view language, std::string_view voice, Variant variant) {
  json::object audio;
  if (is_builtin_voice(voice)) {
    audio["input"] = json::object{{"turn_detection", json::object{{"type", "server_vad"}}}};
  }
  audio["output"] = json::object{{"voice", voice}};

  json::object session;
  session["audio"] = std::move(audio);
  if (variant == Variant::clone) session["enable_voice_clone"] = true;
  if (variant == Variant::text_only) {
    session["output_modalities"] = json::array{"text"};
  } else {
    session["output_modalities"] = json::array{"text", "audio"};
  }
  session["translation"] = json::object{{"language", language}};
  if (variant == Variant::clone) {
    session["voice_clone_options"] = json::object{{"frequency", "always"}};
  }

  json::object root;
  root["session"] = std::move(session);
  root["type"] = "session.update";
  return json::serialize(root);
}

}  // namespace

bool is_builtin_voice(std::string_view voice) {
  for (auto v : kBuiltinVoices) {
    if (v == voice) return true;
  }
  return false;
}

std::string append_audio_message(std::string_view base64_audio) {
  json::object root;
  root["audio"] = base64_audio;
  root["type"] = "input_audio_buffer.append";
  return json::serialize(root);
}

std::string append_audio_json(std::span<const std::uint8_t> pcm) {
  return append_audio_message(base64(pcm));
}

std::string finish_message() { return json::serialize(json::object{{"type", "session.finish"}}); }

std::string session_update_message(std::string_view language, std::string_view voice) {
  return session_update(language, voice, Variant::standard);
}

std::string text_session_update_message(std::string_view language) {
  return session_update(language, "Tina", Variant::text_only);
}

std::string clone_session_update_message(std::string_view language) {
  return session_update(language, "default", Variant::clone);
}

}  // namespace velsor::qwen

namespace velsor {
namespace json = boost::json;

namespace {

// A present member must be a finite number ≥ 0: nullopt inside means "absent", and the outer
// nullopt means "invalid".
std::optional<std::optional<double>> counter(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (v == nullptr) return std::optional<double>{};
  if (!v->is_number()) return std::nullopt;
  const double d = v->to_number<double>();
  if (!std::isfinite(d) || d < 0.0) return std::nullopt;
  return std::optional<double>{d};
}

// Validates and reads one details object (absent is fine).
bool read_details(const json::object& usage, std::string_view name, std::optional<double>* audio,
                  std::optional<double>* text, std::optional<double>* image) {
  const auto* v = usage.if_contains(name);
  if (v == nullptr) return true;
  if (!v->is_object()) return false;
  const auto& details = v->get_object();
  const std::pair<std::string_view, std::optional<double>*> fields[] = {
      {"audio_tokens", audio}, {"text_tokens", text}, {"image_tokens", image}};
  for (const auto& [key, target] : fields) {
    const auto c = counter(details, key);
    if (!c) return false;
    if (target != nullptr) *target = *c;
  }
  return true;
}

std::optional<json::value> parse(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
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
  if (!read_details(usage, "input_tokens_details", &record.input_audio_tokens,
                    &record.input_text_tokens, &record.input_image_tokens)) {
    return std::nullopt;
  }
  if (!read_details(usage, "output_tokens_details", &record.output_audio_tokens,
                    &record.output_text_tokens, nullptr)) {
    return std::nullopt;
  }
  if (!record.is_present()) return std::nullopt;

  const auto* id = response->get_object().if_contains("id");
  if (id == nullptr || !id->is_string() || id->get_string().empty()) return std::nullopt;
  record.response_id = std::string(id->get_string());
  record.cumulative = true;
  return record;
}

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

}  // namespace velsor
