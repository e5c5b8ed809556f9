// The OpenAI realtime translation session: its messages, its server events and its two-step
// set-up exchange.
#include "velsor/providers/openai_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "json_members.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/url.hpp"
#include "velsor/providers/runtime_helpers.hpp"
#include "velsor/providers/setup_step.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::providers {

namespace {

// Compared as whole names. names_general_model looks for them in an endpoint so that
// personal_route can turn it down.
constexpr std::array<std::string_view, 2> kGeneralModels = {"gpt-realtime-2.1", "gpt-live-1"};
constexpr auto kOpenAiSetupDeadline = std::chrono::seconds(12);

using detail::string_member;

bool is_general_model(std::string_view name) {
  return std::find(kGeneralModels.begin(), kGeneralModels.end(), name) != kGeneralModels.end();
}

}  // namespace

namespace openai {

std::string compact(const json::Value& value) {
  std::string out;
  json::Writer writer(out);
  json::write(writer, value);
  return out;
}

// Gives {"type":"session.update","session":{"audio":{"output":{"language":"es"}}}} for the target
// "es". run_setup sends it once the service has announced the session.
json::Value session_update_message(std::string_view target) {
  json::Value root;
  root["type"] = "session.update";
  root["session"] = json::Value::object(
      {{"audio", json::Value::object({{"output", json::Value::object({{"language", target}})}})}});
  return root;
}

// Expects text already in base64; encode_audio does that step.
json::Value append_audio_message(std::string_view base64_audio) {
  json::Value root;
  root["type"] = "session.input_audio_buffer.append";
  root["audio"] = base64_audio;
  return root;
}

json::Value close_message() {
  json::Value root;
  root["type"] = "session.close";
  return root;
}

// The message names no sample rate, so `pcm` must already be in the session's input format.
std::string encode_audio(std::span<const std::uint8_t> pcm) {
  return compact(append_audio_message(text::base64_encode(pcm)));
}

bool is_target(std::string_view code) {
  // Codes are two letters here, so a regional form such as "es-MX" is turned down without a
  // search.
  if (code.size() != 2) return false;
  return std::ranges::find(provider_wire::openai::languages(), code) !=
         provider_wire::openai::languages().end();
}

// Gives exactly one event for a frame. A frame without a type, or with one not handled here,
// becomes Ignore, so an unfamiliar event does not end the session.
ServerEvent parse_server_event(std::string_view frame) {
  const auto type = provider_event_type(frame);
  if (!type) return {ServerEvent::Ignore{}};
  // The whole frame is kept as the failure's text, so the service's details stay with it.
  if (*type == "error") return {ServerEvent::Failure{std::string(frame)}};
  if (*type == "session.closed") return {ServerEvent::Closed{}};
  if (*type == "session.output_audio.delta") {
    std::vector<std::uint8_t> pcm;
    // A missing or undecodable delta leaves `pcm` empty, and the result is still an Audio event,
    // with no bytes.
    if (auto delta = string_member(frame, "delta")) {
      if (auto decoded = text::base64_decode(*delta)) pcm = std::move(*decoded);
    }
    return {ServerEvent::Audio{std::move(pcm)}};
  }
  if (*type == "session.input_transcript.delta" || *type == "session.output_transcript.delta") {
    auto delta = string_member(frame, "delta");
    if (!delta || delta->empty()) return {ServerEvent::Ignore{}};
    // The flag is true for the translation and false for the speaker's words. A delta is a piece
    // of a longer text, hence `fragment`, where Gemini's captions are marked `completed`.
    return {ServerEvent::Caption{std::move(*delta),
                                 *type != "session.input_transcript.delta",
                                 provider_wire::CaptionKind::fragment}};
  }
  return {ServerEvent::Ignore{}};
}

// Looks at each path segment, then at each "model=" parameter. "/v1/realtime?model=gpt-live-1"
// matches through its query; "model=gpt-live-10" does not, as the whole value must be equal. An
// endpoint that cannot be parsed gives false, so it is not reported as a wrong model.
bool names_general_model(std::string_view endpoint) {
  auto parsed = url::parse(endpoint);
  if (!parsed) return false;
  const auto any_part = [](std::string_view text, char separator, auto&& counts) {
    std::size_t start = 0;
    while (start <= text.size()) {
      // `min` turns "not found" into the end of the text. Without it, npos + 1 would wrap to 0 and
      // the loop would start over for ever. For "a&b" the pieces start at 0 and 2, then `start`
      // becomes 4, past the size of 3, and the loop ends.
      const std::size_t end = std::min(text.find(separator, start), text.size());
      if (counts(text.substr(start, end - start))) return true;
      start = end + 1;
    }
    return false;
  };
  if (any_part(parsed->path, '/', is_general_model)) return true;
  if (!parsed->query) return false;
  return any_part(*parsed->query, '&', [](std::string_view parameter) {
    constexpr std::string_view kModelKey = "model=";
    return parameter.starts_with(kModelKey) && is_general_model(parameter.substr(kModelKey.size()));
  });
}

}  // namespace openai

namespace {

// Moves forward only, one step for each expected event, which is what makes run_setup deaf to
// events out of turn.
enum class Phase : std::uint8_t { AwaitingCreated, AwaitingUpdated, Configured };

// The service speaks first: the update goes out only after "session.created", and set-up ends at
// "session.updated". Replies that fit neither step are passed over, and the time limit for the
// waiting is the caller's.
async::Task<Result<void, EngineError>> run_setup(WebSocket& socket, std::string target,
                                                 async::Duration write_limit) {
  // Kept in the coroutine's frame, so the text outlives the write that is awaited below.
  const std::string update = openai::compact(openai::session_update_message(target));
  Phase phase = Phase::AwaitingCreated;
  while (phase != Phase::Configured) {
    auto reply = co_await wait_for_setup_reply(socket);
    if (!reply) co_return std::unexpected(reply.error());
    const auto type = provider_event_type(*reply);
    if (!type) continue;
    // The phase changes before the write, and a second "session.created" no longer matches, so the
    // update is sent once.
    if (phase == Phase::AwaitingCreated && *type == "session.created") {
      phase = Phase::AwaitingUpdated;
      auto writing = socket.write_text(update);
      auto written = co_await setup_step_within(write_limit, std::move(writing));
      if (!written) {
        co_return std::unexpected(EngineError::network("provider setup write timed out",
                                                       FailureReason::setup_write_timed_out));
      }
      if (!*written) co_return std::unexpected(EngineError::network(written->error()));
      continue;
    }
    // An error ends the set-up in either waiting phase, with the reply as its text.
    if (*type == "error") co_return std::unexpected(EngineError::protocol(std::move(*reply)));
    // An early "session.updated", before the update was sent, does not count as confirmation.
    if (phase == Phase::AwaitingUpdated && *type == "session.updated") phase = Phase::Configured;
  }
  co_return Result<void, EngineError>{};
}

Result<SessionRoute, EngineError> personal_route(
    const std::optional<std::string>& endpoint_override,
    const std::optional<std::string>& api_key) {
  SessionRoute route{endpoint_override.value_or(std::string(openai::kDefaultEndpoint)), {}};
  // Comes before the key check, so a wrong endpoint is reported even when no key is set.
  if (openai::names_general_model(route.url)) {
    return std::unexpected(
        EngineError::protocol("not the translation model")
            .with_notice(texts::Notice(texts::NoticeKind::openai_not_translation_model)));
  }
  if (!api_key)
    return std::unexpected(EngineError::missing_key(provider_wire::ProviderKind::OpenAiTranslate));
  // The key travels in a header and not in the URL, for an override as for the default endpoint.
  route.headers.emplace_back("Authorization", "Bearer " + *api_key);
  return route;
}

std::string close_text() {
  return openai::compact(openai::close_message());
}

// Each frame maps to one event, so `classify` is set and `classify_all` is null, which makes
// connect_session take the single-event path.
const JsonSessionKind kOpenAiSession{
    .kind = provider_wire::ProviderKind::OpenAiTranslate,
    .setup_limit = kOpenAiSetupDeadline,
    .is_target = openai::is_target,
    .personal_route = personal_route,
    .setup = run_setup,
    .encode_audio = openai::encode_audio,
    .close_text = close_text,
    .classify = openai::parse_server_event,
    .classify_all = nullptr,
};

}  // namespace

OpenAiProvider::OpenAiProvider(std::optional<std::string> api_key,
                               std::optional<std::string> endpoint_override)
    : JsonSessionProvider(kOpenAiSession, std::move(api_key), std::move(endpoint_override)) {}

}  // namespace velsor::providers
