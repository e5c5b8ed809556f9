/*
 * Records the events of one start attempt, each queued at most once per direction and stamped with
 * what is known at that moment. begin_attempt creates the shared context and queues the first
 * event; later calls fill in fields such as route, phase and run, or queue further events. They
 * work under the context's lock, taken by with_fields, and events pass through queue_locked to
 * enqueue and the account's upload queue. Details must be noted before the event that should carry
 * them. Failures are reduced to a class and an optional code, and the events already sent decide
 * whether the start or the translation failed.
 */
#include "velsor/account/client_event_context.hpp"

#include <array>
#include <chrono>

#include "velsor/account/client_events.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account::client_events {

namespace {

using api::ClientEventKind;
using api::ClientEventName;
using api::ClientEventPhase;

std::optional<std::string> new_uuid() {
  auto uuid = text::Uuid::new_v4();
  if (!uuid) return std::nullopt;
  return uuid->hyphenated();
}

// Builds and queues one event unless (event, direction) was queued before; under the lock.
void queue_locked(const AccountService& account, ClientEventContext::Fields& f,
                  ClientEventName event, ClientEventPhase phase,
                  std::optional<ClientEventKind> reason, std::optional<std::string> code,
                  std::optional<Direction> direction) {
  // The direction is part of the key, and having no direction is a key of its own: start_failed
  // for one direction does not hold back start_failed for another or for the attempt as a whole.
  const auto key = std::pair{event, direction};
  if (f.sent.contains(key)) return;
  auto id = new_uuid();
  // Without an id nothing is queued and the key stays unmarked, so a later call for the same event
  // can still succeed.
  if (!id) return;
  const auto& clock = *account.clock();
  api::ClientEvent e;
  // The uploader matches the service's acknowledgements against this id, so it belongs to one
  // event and stays the same through every retry.
  e.event_id = std::move(*id);
  e.attempt_id = f.attempt_id;
  e.client_instance_id = f.client_instance_id;
  // Two clock readings with separate uses: wall_now dates the event in milliseconds since the
  // epoch, while the elapsed time below is now() minus f.started, so started must come from the
  // same clock as now().
  e.occurred_at_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch())
          .count();
  e.elapsed_ms = api::AttemptElapsed::since(clock.now() - f.started);
  e.kind = event;
  e.phase = phase;
  e.reason = reason;
  e.code = std::move(code);
  e.direction = direction;
  // From here on the fields are copied, not moved: later events need them again, and a later
  // change to them does not reach an event already queued.
  e.scene = f.scene;
  e.transport = f.transport;
  e.provider = f.provider;
  e.target_node = f.target_node;
  e.run_id = f.run_id;
  e.create_id = f.create_id;
  // enqueue locks the account state while the context's lock is held, so the order is context
  // first, then account. Code that already holds the account state's lock must not record events,
  // or two threads could block each other.
  enqueue(account, f.scope, std::move(e));
  // enqueue returns nothing, so the key is marked even when the event was dropped there, for
  // example because the scope no longer holds. Such an event is not offered again.
  f.sent.insert(key);
}

// Runs work while the fields are locked, and skips it silently when the lock is poisoned, so
// callers get no sign that nothing was recorded. The guard lives until work returns; work
// therefore calls queue_locked directly, since push_event would lock the same fields again.
template <class Work>
void with_fields(ClientEventContext& context, Work work) {
  auto f = context.fields().lock();
  if (f.was_poisoned()) return;
  work(*f);
}

// Admission stands in until advance_phase has stored a phase, so an error right after
// begin_attempt is reported as one of admission.
ClientEventPhase current_phase(const ClientEventContext::Fields& f) {
  return f.phase.value_or(ClientEventPhase::admission);
}

// One row of the table that classify_failure searches from the top; the whole code must match,
// including upper and lower case.
struct KnownCode {
  std::string_view code;
  ClientEventKind reason;
};

// Codes of the service and of a managed run, and the failure class each stands for.
constexpr std::array kCodes = {
    KnownCode{"RTC_SEND", ClientEventKind::rtc_sdk},
    KnownCode{"RTC_JOIN", ClientEventKind::rtc_sdk},
    KnownCode{"RTC_RECEIVE", ClientEventKind::rtc_sdk},
    KnownCode{"GATEWAY_NATIVE_FAILED", ClientEventKind::rtc_sdk},
    KnownCode{"UNAUTHORIZED", ClientEventKind::authentication},
    KnownCode{"SESSION_REVOKED", ClientEventKind::authentication},
    KnownCode{"ACCOUNT_DISABLED", ClientEventKind::authentication},
    KnownCode{"RTC_JOIN_TIMEOUT", ClientEventKind::timeout},
    KnownCode{"PROVIDER_TIMEOUT", ClientEventKind::timeout},
    KnownCode{"RTC_MEDIA_TIMEOUT", ClientEventKind::timeout},
    KnownCode{"RTC_READY_TIMEOUT", ClientEventKind::timeout},
    KnownCode{"RTC_PRIME_TIMEOUT", ClientEventKind::timeout},
    KnownCode{"RTC_CREATE_TIMEOUT", ClientEventKind::timeout},
    KnownCode{"RTC_CONTROL_TIMEOUT", ClientEventKind::timeout},
    KnownCode{"RTC_OTHER_DIRECTION_NOT_READY", ClientEventKind::timeout},
    KnownCode{"RTC_MEDIA_CONNECT", ClientEventKind::network},
    KnownCode{"RTC_INPUT_CLOSED", ClientEventKind::peer_closed},
    KnownCode{"RTC_CONTROL_CLOSED", ClientEventKind::peer_closed},
    KnownCode{"RTC_SERVER_STOPPED", ClientEventKind::peer_closed},
    KnownCode{"RTC_INPUT_REVOKED", ClientEventKind::permission},
    KnownCode{"RTC_OUTPUT_REVOKED", ClientEventKind::permission},
    KnownCode{"INSUFFICIENT_BALANCE", ClientEventKind::permission},
    KnownCode{"RTC_PERMISSION_EXPIRED", ClientEventKind::permission},
    KnownCode{"RTC_INPUT_FORMAT", ClientEventKind::device},
    KnownCode{"RTC_DECODE_FORMAT", ClientEventKind::device},
    KnownCode{"RTC_OUTPUT_UNAVAILABLE", ClientEventKind::device},
    KnownCode{"RTC_OUTPUT_REQUIRES_48K", ClientEventKind::device},
    KnownCode{"RTC_OUTPUT_DEVICE_CHANGED", ClientEventKind::device},
    KnownCode{"RTC_DECODE_BACKLOG", ClientEventKind::buffer},
    KnownCode{"RTC_INPUT_BACKPRESSURE", ClientEventKind::buffer},
    KnownCode{"RTC_SPEAK_UNAVAILABLE", ClientEventKind::unknown},
    KnownCode{"RTC_LISTEN_UNAVAILABLE", ClientEventKind::unknown},
    KnownCode{"RTC_ALL_DIRECTIONS_UNAVAILABLE", ClientEventKind::unknown},
};

// The service's code for a stop of the user's own making, which records nothing.
constexpr std::string_view kStartCancelledCode = "RTC_START_CANCELLED";

// The failure class of a reason the client itself knows; none for the reasons that leave the
// class to the error's own code.
std::optional<FailureClass> class_of_reason(providers::FailureReason reason) {
  // There is no default case, so a compiler that checks switches over enums can point out a reason
  // that was added without a decision here.
  switch (reason) {
    case providers::FailureReason::write_timed_out:
      return FailureClass{ClientEventKind::timeout, "PROVIDER_WRITE_TIMEOUT"};
    case providers::FailureReason::connect_timed_out:
      return FailureClass{ClientEventKind::timeout, "PROVIDER_CONNECTION_TIMEOUT"};
    case providers::FailureReason::setup_write_timed_out:
      return FailureClass{ClientEventKind::timeout, "PROVIDER_SETUP_WRITE_TIMEOUT"};
    case providers::FailureReason::proxy_timed_out:
      return FailureClass{ClientEventKind::timeout, "WEBSOCKET_PROXY_TIMEOUT"};
    case providers::FailureReason::node_request_timed_out:
      // The two node failures carry their class alone, with no code beside it.
      return FailureClass{ClientEventKind::timeout, std::nullopt};
    case providers::FailureReason::node_connect_failed:
      return FailureClass{ClientEventKind::network, std::nullopt};
    case providers::FailureReason::speak_unavailable:
      return FailureClass{ClientEventKind::unknown, "RTC_SPEAK_UNAVAILABLE"};
    case providers::FailureReason::listen_unavailable:
      return FailureClass{ClientEventKind::unknown, "RTC_LISTEN_UNAVAILABLE"};
    case providers::FailureReason::all_directions_unavailable:
      return FailureClass{ClientEventKind::unknown, "RTC_ALL_DIRECTIONS_UNAVAILABLE"};
    // An empty result for these sends classify_failure on to the error's kind and then its code.
    // It filters out stopped before calling this function.
    case providers::FailureReason::unclassified:
    case providers::FailureReason::stopped:
    case providers::FailureReason::connection_lost:
    case providers::FailureReason::direction_ended:
    case providers::FailureReason::account_refused:
    case providers::FailureReason::proxy_refused:
      break;
  }
  return std::nullopt;
}

}  // namespace

const std::string& client_instance_id() {
  // Created on first use and kept for the life of the process, so attempts share one id. If no
  // UUID can be made at that moment, the empty string is kept as well and there is no second try.
  static const std::string id = new_uuid().value_or(std::string{});
  return id;
}

// Returns null when no attempt id can be made; the other functions take the context by reference,
// so the caller must check first. The start time is the caller's, so elapsed times can include
// work done before this call.
SharedContext begin_attempt(const AccountService& account, AccountScope scope,
                            std::string_view scene, Instant started) {
  auto attempt = new_uuid();
  if (!attempt) return nullptr;
  ClientEventContext::Fields fields;
  fields.scope = std::move(scope);
  fields.attempt_id = std::move(*attempt);
  fields.client_instance_id = client_instance_id();
  fields.started = started;
  fields.scene = std::string(scene);
  auto context = std::make_shared<ClientEventContext>(account, std::move(fields));
  // The phase goes into the event only; the context's stored phase stays empty until advance_phase
  // is called.
  push_event(*context,
             ClientEventName::start_requested,
             ClientEventPhase::admission,
             std::nullopt,
             std::nullopt,
             std::nullopt);
  return context;
}

void push_event(ClientEventContext& context, api::ClientEventName event,
                api::ClientEventPhase phase, std::optional<api::ClientEventKind> reason,
                std::optional<std::string> code, std::optional<Direction> direction) {
  with_fields(context, [&](ClientEventContext::Fields& f) {
    queue_locked(context.account(), f, event, phase, reason, std::move(code), direction);
  });
}

// Compares enumerator values, so the declaration order of ClientEventPhase is the order of
// progress. A late call with an earlier phase is ignored.
void advance_phase(ClientEventContext& context, api::ClientEventPhase phase) {
  with_fields(context, [&](ClientEventContext::Fields& f) {
    // The phase only moves forward.
    if (!f.phase || phase >= *f.phase) f.phase = phase;
  });
}

// Replaces all three values, so passing no node or no provider clears the one stored before;
// note_route treats the node differently.
void set_route(ClientEventContext& context, api::ClientEventTransport transport,
               std::optional<std::string> target_node,
               std::optional<provider_wire::ProviderKind> provider) {
  with_fields(context, [&](ClientEventContext::Fields& f) {
    f.transport = transport;
    f.target_node = std::move(target_node);
    f.provider = provider;
  });
}

void note_route(ClientEventContext& context, std::optional<std::string> target_node,
                std::optional<provider_wire::ProviderKind> provider) {
  with_fields(context, [&](ClientEventContext::Fields& f) {
    // A node already stored wins: after set_route with "a", noting "b" leaves "a". The provider is
    // overwritten either way, even with none, and the transport stays as it was.
    if (!f.target_node) f.target_node = std::move(target_node);
    f.provider = provider;
  });
}

void note_run(ClientEventContext& context, std::string run_id) {
  with_fields(context, [&](ClientEventContext::Fields& f) { f.run_id = std::move(run_id); });
}

void task_created(ClientEventContext& context, std::string run_id, std::string create_id) {
  with_fields(context, [&](ClientEventContext::Fields& f) {
    // Both ids are stored before the event is built and under the same lock, so task_created
    // carries them. A second call replaces the ids but queues nothing, because the event's key is
    // already marked.
    f.run_id = std::move(run_id);
    f.create_id = std::move(create_id);
    queue_locked(context.account(),
                 f,
                 ClientEventName::task_created,
                 ClientEventPhase::creation,
                 std::nullopt,
                 std::nullopt,
                 std::nullopt);
  });
}

// Because of the once-only key, a direction records just its first interruption and its first
// recovery: drop, recover, drop gives two events, not three.
void connection_changed(ClientEventContext& context, bool recovered, Direction direction) {
  with_fields(context, [&](ClientEventContext::Fields& f) {
    if (recovered) {
      queue_locked(context.account(),
                   f,
                   ClientEventName::connection_recovered,
                   current_phase(f),
                   std::nullopt,
                   std::nullopt,
                   direction);
    } else {
      queue_locked(context.account(),
                   f,
                   ClientEventName::connection_interrupted,
                   current_phase(f),
                   ClientEventKind::unknown,
                   std::nullopt,
                   direction);
    }
  });
}

// Asks the most specific source first: the reason, then the kind, then the code. A Network error
// whose reason is connect_timed_out is therefore a timeout, not a network failure. An empty result
// means that nothing is to be recorded.
std::optional<FailureClass> classify_failure(const providers::EngineError& failure) {
  if (failure.reason() == providers::FailureReason::stopped) return std::nullopt;
  if (auto known = class_of_reason(failure.reason())) return known;
  switch (failure.kind()) {
    case providers::EngineError::Kind::SampleRateMismatch:
    case providers::EngineError::Kind::Resample:
      return FailureClass{ClientEventKind::device, std::nullopt};
    case providers::EngineError::Kind::MissingKey:
      return FailureClass{ClientEventKind::authentication, "MISSING_API_KEY"};
    case providers::EngineError::Kind::Network:
      return FailureClass{ClientEventKind::network, std::nullopt};
    case providers::EngineError::Kind::Protocol:
      // This kind alone does not tell the cause, so the code decides.
      break;
  }
  // The service's or the run's own code.
  const std::string_view code = failure.code();
  // Must come before the fallback at the end, which would otherwise report a cancelled start as a
  // protocol failure.
  if (code == kStartCancelledCode) return std::nullopt;
  for (const auto& known : kCodes) {
    if (code == known.code) return FailureClass{known.reason, std::string(code)};
  }
  // An unlisted code is left out of the result: "RTC_JOIN" gives rtc_sdk with its code, while
  // "FOO" gives protocol with none.
  return FailureClass{ClientEventKind::protocol, std::nullopt};
}

void classify_error(ClientEventContext& context, const providers::EngineError& failure,
                    std::optional<Direction> direction) {
  auto failure_class = classify_failure(failure);
  if (!failure_class) return;
  with_fields(context, [&](ClientEventContext::Fields& f) {
    // Looks for readiness of exactly this direction. If only one direction was reported ready, an
    // error that names no direction still counts as start_failed.
    const bool was_ready = f.sent.contains({ClientEventName::translation_ready, direction});
    if (was_ready) {
      queue_locked(context.account(),
                   f,
                   ClientEventName::translation_failed,
                   ClientEventPhase::runtime,
                   failure_class->reason,
                   std::move(failure_class->code),
                   direction);
    } else {
      queue_locked(context.account(),
                   f,
                   ClientEventName::start_failed,
                   current_phase(f),
                   failure_class->reason,
                   std::move(failure_class->code),
                   direction);
    }
  });
}

}  // namespace velsor::account::client_events
