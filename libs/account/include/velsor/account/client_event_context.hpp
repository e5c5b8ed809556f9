#pragma once
// The client-event trail of one start attempt (a meeting or a venue start): the attempt's
// identity and what is known of its route so far, shared by the start path and the running
// directions, and the rules that turn a direction's failure into an event. Events go to the
// uploader through client_events::enqueue and are queued only while the attempt's account is
// still signed in with client events on.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "velsor/account/account_state.hpp"
#include "velsor/api/client_events.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::account::client_events {

// One attempt's context. Every operation below takes its lock for its own short work (queueing
// included) and does nothing once the lock is poisoned; any thread.
class ClientEventContext {
 public:
  struct Fields {
    AccountScope scope;
    std::string attempt_id;
    std::string client_instance_id;
    Instant started{};
    std::string scene;  // "meeting" or "venue"
    std::optional<std::string> target_node;
    std::optional<std::string> run_id;
    std::optional<std::string> create_id;
    std::optional<provider_wire::ProviderKind> provider;
    std::optional<api::ClientEventTransport> transport;
    std::optional<api::ClientEventPhase> phase;  // unset until the first advance
    // (event, direction or none) already queued; only grows.
    std::set<std::pair<api::ClientEventName, std::optional<Direction>>> sent;
  };

  ClientEventContext(AccountService account, Fields fields)
      : account_(std::move(account)), fields_(std::move(fields)) {}

  const AccountService& account() const { return account_; }
  Guarded<Fields>& fields() { return fields_; }

 private:
  AccountService account_;
  Guarded<Fields> fields_;
};

using SharedContext = std::shared_ptr<ClientEventContext>;

// The random identifier of this run of the program, the same for every attempt.
const std::string& client_instance_id();

// Opens an attempt for `scope` in `scene` begun at `started`, and queues start_requested
// (phase admission). None only when no identifier can be drawn.
SharedContext begin_attempt(const AccountService& account, AccountScope scope,
                            std::string_view scene, Instant started);

// Queues one event built from the context, unless this (event, direction) pair was queued
// before in the attempt. `direction` is none for an event of the whole attempt.
void push_event(ClientEventContext& context, api::ClientEventName event,
                api::ClientEventPhase phase, std::optional<api::ClientEventKind> reason,
                std::optional<std::string> code, std::optional<Direction> direction);
// Moves the phase forward; never back.
void advance_phase(ClientEventContext& context, api::ClientEventPhase phase);
// Replaces the target node, the provider and the transport.
void set_route(ClientEventContext& context, api::ClientEventTransport transport,
               std::optional<std::string> target_node,
               std::optional<provider_wire::ProviderKind> provider);
// Sets the target node only while none is known; replaces the provider.
void note_route(ClientEventContext& context, std::optional<std::string> target_node,
                std::optional<provider_wire::ProviderKind> provider);
// Replaces the run id.
void note_run(ClientEventContext& context, std::string run_id);
// Replaces the run and creation ids, then queues task_created (phase creation).
void task_created(ClientEventContext& context, std::string run_id, std::string create_id);
// Queues connection_recovered, or connection_interrupted (reason unknown), in the current phase.
void connection_changed(ClientEventContext& context, bool recovered, Direction direction);
// Queues start_failed, or translation_failed once the direction was ready, for a direction's
// failure (none: a failure of the whole attempt, such as a venue run's); nothing for a stop by the
// user.
void classify_error(ClientEventContext& context, const providers::EngineError& failure,
                    std::optional<Direction> direction);

// The reason and code of an error message's head; none when the failure is a stop.
struct FailureClass {
  api::ClientEventKind reason = api::ClientEventKind::protocol;
  std::optional<std::string> code;
};
std::optional<FailureClass> classify_failure(const providers::EngineError& failure);

}  // namespace velsor::account::client_events
