// The OpenAI realtime translation session. Coroutine-heavy: the set-up races the socket
// against its deadline.
#include "velsor/providers/openai_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "velsor/async/time.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/core/text.hpp"
#include "velsor/providers/connect_stage.hpp"
#include "velsor/providers/runtime_helpers.hpp"
#include "velsor/providers/setup_step.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor {

namespace {

constexpr std::array<std::string_view, 2> kGeneralModels = {"gpt-realtime-2.1", "gpt-live-1"};
constexpr auto kSetupDeadline = std::chrono::seconds(12);

std::optional<std::string> string_member(std::string_view frame, std::string_view key) {
  boost::system::error_code ec;
  auto v = boost::json::parse(frame, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* m = v.as_object().if_contains(key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return std::string(m->as_string());
}

}  // namespace

namespace openai {

std::string compact(const json::Value& value) {
  std::string out;
  json::Writer writer(out);
  json::write(writer, value);
  return out;
}

json::Value session_update_message(std::string_view target) {
  json::Value root;
  root["type"] = "session.update";
  root["session"] = json::Value::object(
      {{"audio", json::Value::object({{"output", json::Value::object({{"language", target}})}})}});
  return root;
}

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

std::string encode_audio(std::span<const std::uint8_t> pcm) {
  return compact(append_audio_message(text::base64_encode(pcm)));
}

bool is_target(std::string_view code) {
  if (code.size() != 2) return false;
  return std::ranges::find(languages(), code) != languages().end();
}

ServerEvent parse_server_event(std::string_view frame) {
  const auto type = provider_event_type(frame);
  if (!type) return {ServerEvent::Ignore{}};
  if (*type == "error") return {ServerEvent::Failure{std::string(frame)}};
  if (*type == "session.closed") return {ServerEvent::Closed{}};
  if (*type == "session.output_audio.delta") {
    std::vector<std::uint8_t> pcm;
    if (auto delta = string_member(frame, "delta")) {
      if (auto decoded = text::base64_decode(*delta)) pcm = std::move(*decoded);
    }
    return {ServerEvent::Audio{std::move(pcm)}};
  }
  if (*type == "session.input_transcript.delta" || *type == "session.output_transcript.delta") {
    auto delta = string_member(frame, "delta");
    if (!delta || delta->empty()) return {ServerEvent::Ignore{}};
    return {ServerEvent::Caption{std::move(*delta), *type != "session.input_transcript.delta", 0}};
  }
  return {ServerEvent::Ignore{}};
}

}  // namespace openai

OpenAiProvider::OpenAiProvider(std::optional<std::string> api_key,
                               std::optional<std::string> endpoint_override)
    : SlotProvider(ProviderKind::OpenAiTranslate, std::move(api_key)),
      endpoint_override_(std::move(endpoint_override)) {}

namespace {

enum class Phase : std::uint8_t { AwaitingCreated, AwaitingUpdated, Configured };

async::Task<Result<void, EngineError>> run_setup(WebSocket& socket, std::string update,
                                                 async::Duration write_limit) {
  Phase phase = Phase::AwaitingCreated;
  while (phase != Phase::Configured) {
    auto reply = co_await wait_for_setup_reply(socket);
    if (!reply) co_return std::unexpected(reply.error());
    const auto type = provider_event_type(*reply);
    if (!type) continue;
    if (phase == Phase::AwaitingCreated && *type == "session.created") {
      phase = Phase::AwaitingUpdated;
      auto written = co_await setup_step_within(write_limit, socket.write_text(update));
      if (!written)
        co_return std::unexpected(EngineError::network("provider setup write timed out"));
      if (!*written) co_return std::unexpected(EngineError::network(written->error()));
      continue;
    }
    if (*type == "error") co_return std::unexpected(EngineError::protocol(std::move(*reply)));
    if (phase == Phase::AwaitingUpdated && *type == "session.updated") phase = Phase::Configured;
  }
  co_return Result<void, EngineError>{};
}

}  // namespace

async::Task<SetupResult> OpenAiProvider::connect_session(SessionRequest request,
                                                         EventSender events) {
  using E = EngineError;
  const SessionSlot::Attempt attempt = slot_.begin_attempt();
  if (!openai::is_target(request.target_language)) {
    co_return std::unexpected(
        E::protocol(fmt::format("unsupported openai target {}", request.target_language)));
  }
  std::string url;
  HeaderList headers;
  if (managed_) {
    url = managed_->url;
    headers = provider_request_headers(*managed_);
  } else {
    url = endpoint_override_.value_or(std::string(openai::kDefaultEndpoint));
    for (auto model : kGeneralModels) {
      if (url.find(model) != std::string::npos) {
        co_return std::unexpected(E::protocol("not the translation model"));
      }
    }
    if (!api_key_) co_return std::unexpected(E::missing_key(ProviderKind::OpenAiTranslate));
    headers.emplace_back("Authorization", "Bearer " + *api_key_);
  }
  const auto& timings = environment_.timings;
  const auto deadline = setup_deadline(environment_, kSetupDeadline);
  auto connecting = connect_session_socket(environment_, std::move(url), std::move(headers));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());
  WebSocket socket = std::move(*connected);

  auto update = openai::compact(openai::session_update_message(request.target_language));
  auto configured = co_await setup_step_until(
      deadline, run_setup(socket, std::move(update), timings.setup_write));
  if (!configured) co_return std::unexpected(E::network("openai session setup timed out"));
  if (!*configured) co_return std::unexpected(configured->error());

  async::Executor strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  auto connection = SessionConnection::start(std::move(socket), strand, session_credential());
  WriterSetup writer;
  writer.close_text = openai::compact(openai::close_message());
  writer.closed = attempt.input->closed();
  writer.encoder = openai::encode_audio;
  writer.events = events;
  writer.timings = environment_.pumps;
  ReaderSetup reader;
  reader.closed = attempt.input->closed();
  reader.events = std::move(events);
  reader.classify = openai::parse_server_event;
  reader.timings = environment_.pumps;
  auto pcm = start_session_pumps(connection, strand, std::move(writer), std::move(reader));
  slot_.attach(attempt, std::move(pcm));
  co_return session_input_format(ProviderKind::OpenAiTranslate);
}

}  // namespace velsor
