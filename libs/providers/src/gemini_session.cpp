// The Gemini live translate session: its messages, its server frames and its set-up exchange.
#include "velsor/providers/gemini_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "velsor/async/time.hpp"
#include "velsor/core/json_value.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/core/text.hpp"
#include "velsor/providers/setup_step.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::providers {

namespace {

// Becomes setup_limit in the table at the end. connect_session turns that into one deadline
// covering the connection and the exchange, so no step here starts a count of its own except the
// write.
constexpr auto kGeminiSetupDeadline = std::chrono::seconds(12);

std::string compact(const json::Value& value) {
  std::string out;
  json::Writer writer(out);
  json::write(writer, value);
  return out;
}

// Parses through the error-code overload, so malformed text gives nullopt instead of an exception.
// The text "null" is valid JSON and gives an engaged optional holding a null value;
// classify_setup_reply relies on telling the two apart.
std::optional<boost::json::value> parse_json(std::string_view text) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

// Follows a JSON pointer such as "/a/0/b". A missing member, an index past the end and a value
// that is not text all give nullptr. The result points into `root`, so callers copy what they keep
// before the parsed document goes.
const boost::json::string* string_at(const boost::json::value& root, std::string_view pointer) {
  boost::system::error_code ec;
  const auto* found = root.find_pointer(pointer, ec);
  if (ec || found == nullptr || !found->is_string()) return nullptr;
  return &found->as_string();
}

// Unreserved characters stay; everything else becomes %XX.
std::string percent_encode(std::string_view text) {
  std::string out;
  // Read as unsigned, so a byte from 0x80 up formats as two hex digits and not as a negative
  // number: the two bytes C3 A9 become "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

namespace gemini {

// The match is exact, by case and by region. "cmn-CN" is turned down before the list is searched,
// so its presence there would change nothing.
bool is_target(std::string_view code) {
  if (code == "cmn-CN") return false;
  return std::ranges::find(provider_wire::gemini::languages(), code) !=
         provider_wire::gemini::languages().end();
}

std::string endpoint_url(const std::optional<std::string>& endpoint_override,
                         std::string_view key) {
  // An override is used word for word, without the key being added to it.
  if (endpoint_override) return *endpoint_override;
  // Encoding keeps the key one query value: "a&b" goes out as "key=a%26b", where a bare "&" would
  // start a second parameter.
  return fmt::format("{}?key={}", kDefaultEndpoint, percent_encode(key));
}

std::string setup_message(std::string_view target) {
  json::Value setup;
  setup["model"] = fmt::format("models/{}", kModel);
  setup["generationConfig"] = json::Value::object(
      {{"responseModalities", json::Value::array({"AUDIO"})},
       {"translationConfig",
        json::Value::object({{"echoTargetLanguage", true}, {"targetLanguageCode", target}})}});
  // These empty objects count by being present: they ask for transcripts of the speech heard and
  // of the speech produced, which parse_server_message turns into captions. Without them the
  // session would bring audio but no caption text.
  setup["inputAudioTranscription"] = json::Value::object({});
  setup["outputAudioTranscription"] = json::Value::object({});
  json::Value root;
  root["setup"] = std::move(setup);
  return compact(root);
}

// The rate is written into the message as fixed text and nothing here resamples, so `pcm` must
// already hold 16000 samples a second.
std::string audio_message(std::span<const std::uint8_t> pcm) {
  json::Value root;
  root["realtimeInput"] =
      json::Value::object({{"audio",
                            json::Value::object({{"data", text::base64_encode(pcm)},
                                                 {"mimeType", "audio/pcm;rate=16000"}})}});
  return compact(root);
}

// One frame can carry several things, so this returns a list: source caption first, then
// translated caption, then audio. Text that is not JSON, or JSON with none of these members, gives
// an empty list.
std::vector<ServerEvent> parse_server_message(std::string_view frame) {
  auto json = parse_json(frame);
  if (!json) return {};
  // The service's warning that it closes the connection soon is a member of its message, not
  // the word anywhere in it: a transcript may be that very word.
  std::vector<ServerEvent> out;
  // The kind is tested first because as_object needs an object. The notice is then the sole event
  // of its frame.
  if (json->is_object() && json->as_object().contains("goAway")) {
    out.push_back({ServerEvent::Notice{ProviderNotice::go_away}});
    return out;
  }
  // `in` points into the parsed document, so the text is copied into the event. The `false` marks
  // the speaker's own words, as `true` below marks the translation; empty text makes no caption.
  if (const auto* in = string_at(*json, "/serverContent/inputTranscription/text");
      in != nullptr && !in->empty()) {
    out.push_back(
        {ServerEvent::Caption{std::string(*in), false, provider_wire::CaptionKind::completed}});
  }
  if (const auto* translated = string_at(*json, "/serverContent/outputTranscription/text");
      translated != nullptr && !translated->empty()) {
    out.push_back({ServerEvent::Caption{
        std::string(*translated), true, provider_wire::CaptionKind::completed}});
  }
  // Reads the first part of the model's turn. Data that does not decode drops the audio alone;
  // captions already gathered from the frame are still returned.
  if (const auto* data = string_at(*json, "/serverContent/modelTurn/parts/0/inlineData/data")) {
    if (auto pcm = text::base64_decode(std::string_view(data->data(), data->size()))) {
      out.push_back({ServerEvent::Audio{std::move(*pcm)}});
    }
  }
  return out;
}

SetupReply classify_setup_reply(std::string_view reply) {
  auto json = parse_json(reply);
  if (json && json->is_object()) {
    // Tested before "error", so a reply with both members counts as complete. A reply such as
    // {"serverContent":{}} has neither and is `other`, which keeps confirm_setup waiting.
    if (json->as_object().contains("setupComplete")) return SetupReply::complete;
    if (json->as_object().contains("error")) return SetupReply::failed;
    return SetupReply::other;
  }
  // A JSON value that is no object is no message of the service's, but no fault of it either.
  return json ? SetupReply::other : SetupReply::failed;
}

}  // namespace gemini

namespace {

// Waits for "setupComplete"; a failed set-up ends with the reply as its text.
async::Task<Result<void, EngineError>> confirm_setup(WebSocket& socket) {
  // The loop has no limit of its own: it relies on the deadline that connect_session puts around
  // the whole exchange.
  for (;;) {
    auto reply = co_await wait_for_setup_reply(socket);
    if (!reply) co_return std::unexpected(reply.error());
    switch (gemini::classify_setup_reply(*reply)) {
      case gemini::SetupReply::complete:
        co_return Result<void, EngineError>{};
      case gemini::SetupReply::failed:
        co_return std::unexpected(EngineError::protocol(std::move(*reply)));
      case gemini::SetupReply::other:
        // Leaves the switch and not the loop, so the next reply is awaited.
        break;
    }
  }
}

// The set-up message, then its confirmation.
async::Task<Result<void, EngineError>> run_setup(WebSocket& socket, std::string target,
                                                 async::Duration write_limit) {
  auto writing = socket.write_text(gemini::setup_message(target));
  // Two layers of result: an empty outer one means the write limit ran out, an inner error means
  // the write itself failed. The outer one must be tested before `*written` is read.
  auto written = co_await setup_step_within(write_limit, std::move(writing));
  if (!written)
    co_return std::unexpected(EngineError::network("provider setup write timed out",
                                                   FailureReason::setup_write_timed_out));
  if (!*written) co_return std::unexpected(EngineError::network(written->error()));
  auto confirming = confirm_setup(socket);
  co_return co_await std::move(confirming);
}

Result<SessionRoute, EngineError> personal_route(
    const std::optional<std::string>& endpoint_override,
    const std::optional<std::string>& api_key) {
  // A key is required even when an override is given, although endpoint_url then leaves it out.
  // The route has no headers because the key travels in the URL.
  if (!api_key)
    return std::unexpected(
        EngineError::missing_key(provider_wire::ProviderKind::GeminiLiveTranslate));
  return SessionRoute{gemini::endpoint_url(endpoint_override, *api_key), {}};
}

// What sets this service apart, as data for JsonSessionProvider. `classify` is null because a
// frame may hold several events, and connect_session picks `classify_all` when it is set; with a
// null `close_text` the writer is given no closing message.
const JsonSessionKind kGeminiSession{
    .kind = provider_wire::ProviderKind::GeminiLiveTranslate,
    .setup_limit = kGeminiSetupDeadline,
    .is_target = gemini::is_target,
    .personal_route = personal_route,
    .setup = run_setup,
    .encode_audio = gemini::audio_message,
    .close_text = nullptr,
    .classify = nullptr,
    .classify_all = gemini::parse_server_message,
};

}  // namespace

GeminiProvider::GeminiProvider(std::optional<std::string> api_key,
                               std::optional<std::string> endpoint_override)
    : JsonSessionProvider(kGeminiSession, std::move(api_key), std::move(endpoint_override)) {}

}  // namespace velsor::providers
