// The shared shape of the JSON live-translation sessions. Coroutine-heavy: the set-up races the
// socket against its deadline.
#include "velsor/providers/json_session.hpp"

#include <fmt/format.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "velsor/async/task.hpp"
#include "velsor/providers/connect_stage.hpp"
#include "velsor/providers/setup_step.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::providers {

JsonSessionProvider::JsonSessionProvider(const JsonSessionKind& kind,
                                         std::optional<std::string> api_key,
                                         std::optional<std::string> endpoint_override)
    : SlotProvider(kind.kind, std::move(api_key)),
      kind_(kind),
      endpoint_override_(std::move(endpoint_override)) {}

// Checks the target, chooses a route, opens the socket, runs the service's set-up exchange and
// then starts the pumps. Each failure returns before the pumps start and before anything is
// attached to the slot.
async::Task<SetupResult> JsonSessionProvider::connect_session(SessionRequest request,
                                                              EventSender events) {
  using E = EngineError;
  // Begun before the first wait. Both pumps watch this attempt's input for closing, and attach
  // names the same attempt at the end.
  const SessionSlot::Attempt attempt = slot_.begin_attempt();
  if (!kind_.is_target(request.target_language)) {
    co_return std::unexpected(
        E::protocol(fmt::format("unsupported {} target {}",
                                provider_wire::provider_key(kind_.kind),
                                request.target_language))
            .with_notice(texts::Notice(
                texts::NoticeKind::provider_target_unsupported,
                {provider_wire::provider_model_id(kind_.kind), request.target_language})));
  }
  SessionRoute route;
  // A managed route replaces personal_route altogether, so neither a personal key nor that
  // function's endpoint checks come into play.
  if (managed_) {
    route = SessionRoute{managed_->url, provider_request_headers(*managed_)};
  } else {
    auto personal = kind_.personal_route(endpoint_override_, api_key_);
    if (!personal) co_return std::unexpected(std::move(personal.error()));
    route = std::move(*personal);
  }
  // Fixed before connecting, so time spent on the connection comes off the exchange: if the
  // deadline falls 12 s from here and connecting takes 5, the exchange has 7 left.
  const auto deadline = setup_deadline(environment_, kind_.setup_limit);
  auto connecting =
      connect_session_socket(environment_, kind(), std::move(route.url), std::move(route.headers));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());
  WebSocket socket = std::move(*connected);

  // The exchange uses this coroutine's `socket` by reference, so the socket may be moved into the
  // connection only after the exchange has ended.
  auto exchange = kind_.setup(socket, request.target_language, environment_.timings.setup_write);
  auto confirmed = co_await setup_step_until(deadline, std::move(exchange));
  // An empty outer result means the deadline passed; the inner result, tested next, carries the
  // exchange's own error.
  if (!confirmed) {
    co_return std::unexpected(E::network(
        fmt::format("{} session setup timed out", provider_wire::provider_key(kind_.kind))));
  }
  if (!*confirmed) co_return std::unexpected(confirmed->error());

  // One strand for the running session, on the runtime itself (as the Doubao session's).
  async::Executor strand =
      boost::asio::make_strand(async::unstranded(co_await boost::asio::this_coro::executor));
  auto connection = SessionConnection::start(std::move(socket), strand, session_credential());
  WriterSetup writer;
  // Optional: Gemini's table leaves it null, OpenAI's supplies a message.
  if (kind_.close_text) writer.close_text = kind_.close_text();
  writer.input_sample_rate = session_input_format(kind_.kind).input_sample_rate;
  writer.closed = attempt.input->closed();
  writer.encoder = kind_.encode_audio;
  // Copied here and moved into the reader further down. The other order would hand the writer a
  // moved-from sender.
  writer.events = events;
  writer.timings = environment_.pumps;
  ReaderSetup reader;
  reader.closed = attempt.input->closed();
  reader.events = std::move(events);
  // `classify_all` gives a list of events for a frame, `classify` exactly one. A kind must set at
  // least one of them, and the list form wins if both are set.
  if (kind_.classify_all) {
    reader.classify_all = kind_.classify_all;
  } else {
    reader.classify = kind_.classify;
  }
  reader.timings = environment_.pumps;
  auto pcm = start_session_pumps(connection, strand, std::move(writer), std::move(reader));
  slot_.attach(attempt, std::move(pcm));
  // The same format the writer's sample rate was taken from, so the caller and the encoder agree.
  co_return session_input_format(kind_.kind);
}

}  // namespace velsor::providers
