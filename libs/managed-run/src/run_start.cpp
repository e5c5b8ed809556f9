/*
 * Starts a managed RTC run, from the registration of its directions to the spawned media loop.
 * RunStart does this in a fixed order: node, token, creation, control socket and lease, then
 * outputs, meeting socket, joins, priming and readiness. Each step needs what the ones before it
 * stored, and the first failure ends the start. The identity, control and connections are recorded
 * in the ManagedRun's state as soon as they exist, because its stop target works from the same
 * state and may be asked to end a half-built run. The hooks built here tie start and stop to the
 * RtcMeeting; the ports adapt the RTC owner and the monitor.
 */
#include "velsor/managed-run/run_start.hpp"

// g++ 12 mistakes asio's coroutine frame allocation, once inlined, for a mismatched new and
// delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "velsor/account/admission.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/oneshot.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/time.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/monitor.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/log.hpp"
#include "velsor/managed-run/input_queue.hpp"
#include "velsor/managed-run/node_choice.hpp"
#include "velsor/managed-run/start_guard.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/rtc-desktop/output.hpp"
#include "velsor/rtc-desktop/owner.hpp"
#include "velsor/rtc-desktop/playback.hpp"

namespace velsor::managed_run {

namespace {

using namespace std::chrono_literals;
template <class T>
using Started = Result<T, providers::EngineError>;

// The lease status published by the control session: below kLeaseGranted the lease is still
// being bound; kControlSignalClosed ends it.
constexpr std::uint8_t kLeaseGranted = kControlSignalRenewed;

// Whether a managed run serves the provider: Doubao and Qwen only.
bool run_serves(provider_wire::ProviderKind provider) {
  return provider == provider_wire::ProviderKind::DoubaoAst ||
         provider == provider_wire::ProviderKind::QwenLiveTranslate;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Folds only A to Z, whatever the locale; other bytes must be equal, and so must the lengths.
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

Direction direction_of(std::uint32_t index) {
  // Any index but kListen becomes Speak, so an index from outside has to be checked before it gets
  // here.
  return index == kListen ? Direction::Listen : Direction::Speak;
}

lease::Identity lease_identity(const api::Identity& identity) {
  return lease::Identity{{identity.run.run_id.text(), identity.run.generation},
                         identity.runtime_instance_id.text(),
                         identity.client_instance_id.text()};
}

// The creation query as the creation and the clean-up send it.
CreationQuerySender creation_query_sender(std::shared_ptr<const RunStartSetup> setup) {
  // The captured setup belongs to this callable and not to the coroutine's frame, so the sender
  // has to stay alive until the task it returned has ended.
  return [setup](url::Url address,
                 std::string token,
                 api::CreationQuery query,
                 Instant deadline) -> async::Task<Result<api::CreationStatus, std::string>> {
    auto client = setup->query_client();
    if (!client) co_return std::unexpected(std::string(kQueryClient));
    // The deadline is given on the run's clock and is translated to the event loop's clock for the
    // query.
    auto asking = query_creation(std::move(*client),
                                 address.serialize(),
                                 std::move(token),
                                 std::move(query),
                                 setup->timing.loop_instant(deadline));
    auto answered = co_await std::move(asking);
    if (!answered) co_return std::unexpected(std::string(answered.error()));
    co_return std::move(*answered);
  };
}

// The control session's stop requests come from RtcControl::begin_stop as StopCommands; the
// session answers with the `stopped` frame's status, which this bridge turns into the command's
// acknowledgement.
async::Task<void> acknowledge_stop(async::oneshot::Receiver<StopReply> reply,
                                   async::oneshot::Sender<providers::StopAck> ack) {
  auto waiting = reply.recv();
  auto answered = co_await std::move(waiting);
  // Only a reply that carries a status is acknowledged. With a failed or missing reply, `ack` is
  // destroyed unsent.
  if (answered && answered->has_value()) (void)ack.send(providers::StopAck{});
}

// Aborts the waited work and returns once the abort has taken effect, so that nothing the work
// still reaches (the caller's counters, watches and meeting) is touched after the wait returns.
template <class T>
async::Task<void> abort_and_join(async::JoinHandle<T>& task) {
  task.abort();
  auto joining = task.join();
  (void)co_await std::move(joining);
}

// Awaits `work` until `deadline` on the run's clock. The work runs as a task of its own, aborted
// when the wait ends first; the clock and `check` (when given) are looked at every
// kPreparationRecheck of the event loop, so that the wait ends on time whichever clock the run
// is given. The work's outcome, `check`'s failure, `timeout_code`, or "RTC_START_CANCELLED"
// when the work was torn down.
template <class T>
async::Task<Result<T, providers::EngineError>> clocked_wait(
    async::Task<T> work, RunTiming timing, Instant deadline, std::string_view timeout_code,
    std::function<Result<void, providers::EngineError>()> check = {}) {
  // With the deadline already past, the work is never started.
  if (timing.now() >= deadline) co_return std::unexpected(run_code_error(timeout_code));
  // The work is spawned without the caller's strand, so it does not share the strand on which this
  // wait polls.
  const auto ex = async::unstranded(co_await boost::asio::this_coro::executor);
  auto task = async::spawn(ex, std::move(work));
  for (;;) {
    // Looked at before the first wait too, so a stop that is already set ends the work at once and
    // not one tick later.
    if (check) {
      if (auto ok = check(); !ok) {
        auto ending = abort_and_join(task);
        co_await std::move(ending);
        co_return std::unexpected(std::move(ok.error()));
      }
    }
    // The last tick is shortened to the time left: with 5 ms to go it waits 5 ms, with 3 s to go
    // it waits kPreparationRecheck. The clamp turns a time left that is already negative into
    // zero.
    const auto left = std::chrono::duration_cast<async::Duration>(deadline - timing.now());
    const auto tick =
        std::clamp<async::Duration>(left, async::Duration::zero(), kPreparationRecheck);
    // Each round asks for a new join. When the tick passes, only that join is given up and the
    // task itself goes on.
    auto joining = task.join();
    auto joined = co_await async::timeout(tick, std::move(joining));
    if (joined) {
      if (!*joined) co_return std::unexpected(run_code_error(kStartCancelled));
      co_return std::move(**joined);
    }
    // Tested after the join, so work that finishes within the last tick still counts as done in
    // time.
    if (timing.now() >= deadline) {
      auto ending = abort_and_join(task);
      co_await std::move(ending);
      co_return std::unexpected(run_code_error(timeout_code));
    }
  }
}

// One preparation phase under the shared deadline, with the start's check every 20 ms.
async::Task<Result<void, providers::EngineError>> preparation_wait(
    async::Task<PhaseResult> phase, RunTiming timing, Instant deadline,
    std::string_view timeout_code, std::function<Result<void, providers::EngineError>()> check) {
  // `check` is handed over as a copy, because it is needed once more after the wait.
  auto waiting = clocked_wait(std::move(phase), timing, deadline, timeout_code, check);
  auto waited = co_await std::move(waiting);
  if (!waited) co_return std::unexpected(std::move(waited.error()));
  // A phase that failed because the run was stopped, the account changed or the lease went
  // reports that cause, not the closed channel it saw.
  if (auto ok = check(); !ok) co_return std::unexpected(std::move(ok.error()));
  if (!*waited) co_return std::unexpected(std::move(waited->error()));
  co_return Result<void, providers::EngineError>{};
}

// Every direction of `wanted` has registered; "RTC_START_CANCELLED" when the watch closed.
async::Task<Result<void, providers::EngineError>> all_registered(
    async::watch::Receiver<std::uint8_t> registered, std::uint8_t wanted) {
  // The value is read before any waiting, so directions that registered earlier are not missed.
  // Equality is enough: connect sets only the bits of directions in the meeting's scopes and never
  // clears one.
  while (registered.borrow() != wanted) {
    auto changing = registered.changed();
    if (!co_await std::move(changing)) co_return std::unexpected(run_code_error(kStartCancelled));
  }
  co_return Result<void, providers::EngineError>{};
}

// No earlier run's stop still holds RTC connections; the meeting keeps the flag alive.
async::Task<Result<void, providers::EngineError>> no_pending_stops(
    std::shared_ptr<RtcMeeting> meeting, async::watch::Receiver<std::uint64_t> count) {
  auto waiting = rtc_run::stopping::wait_pending_stops(*meeting->run_stop, std::move(count));
  co_return co_await std::move(waiting);
}

// The control session granted the lease: "RTC_LEASE_CLOSED" when it closed first.
async::Task<Result<void, providers::EngineError>> lease_granted(
    async::watch::Receiver<std::uint8_t> status) {
  for (;;) {
    const std::uint8_t value = status.borrow();
    // Tested before the comparison below, so that a closed session never passes for a granted
    // lease, whatever number stands for it.
    if (value == kControlSignalClosed) co_return std::unexpected(run_code_error(kLeaseClosed));
    if (value >= kLeaseGranted) co_return Result<void, providers::EngineError>{};
    auto changing = status.changed();
    if (!co_await std::move(changing)) co_return std::unexpected(run_code_error(kLeaseClosed));
  }
}

// A wait's outcome whose work reports failures of its own, as one result.
Result<void, providers::EngineError> flattened(
    Result<Result<void, providers::EngineError>, providers::EngineError> outcome) {
  // The outer failure belongs to the wait (deadline, check or teardown), the inner one to the work
  // itself.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(*outcome);
}

// Runs the control session over the connected socket on the strand of this task.
async::Task<void> control_session_over(providers::WebSocket socket, ControlSessionInputs inputs) {
  const async::Executor strand = co_await boost::asio::this_coro::executor;
  // The inputs arrive with an empty channel. It is made here because it has to be bound to the
  // strand on which this task runs.
  inputs.channel = control_channel_over(std::move(socket), strand);
  auto session = control_session_loop(std::move(inputs));
  co_await std::move(session);
}

// The control socket's connect in a form a deadline can race (an empty outcome never comes).
async::Task<std::optional<Result<providers::NodeConnection, providers::EngineError>>>
connect_control_socket(providers::ConnectContext context, std::string address,
                       providers::HeaderList headers) {
  auto connecting =
      connect_run_socket(std::move(context), std::move(address), std::move(headers), false);
  co_return co_await std::move(connecting);
}

// The connected control channel and what the start keeps of it.
struct OpenControl {
  std::shared_ptr<providers::RtcControl> control;
  async::watch::Receiver<std::uint8_t> status;
};

// The step-by-step start; one object per start, alive for the start's coroutine.
class RunStart {
 public:
  // m_ and s_ refer into objects that meeting_ and run_ own, so the two pointers must be declared,
  // and thus initialised, before them.
  RunStart(std::shared_ptr<RtcMeeting> meeting, std::shared_ptr<ManagedRun> run)
      : meeting_(std::move(meeting)), run_(std::move(run)), m_(*meeting_), s_(*run_->setup) {}

  // No step cleans up after itself when it fails. The error goes back to the handle that claimed
  // the start, which releases the live run and requests the stop; the stop then works from what
  // was recorded in run_->state.
  async::Task<Started<RunMedia>> run() {
    auto waited = wait_directions();
    if (auto ok = co_await std::move(waited); !ok) co_return std::unexpected(ok.error());
    auto stops = wait_previous_stops();
    if (auto ok = co_await std::move(stops); !ok) co_return std::unexpected(ok.error());
    // The provider is checked before anything is asked of the service.
    if (!run_serves(m_.provider)) co_return std::unexpected(run_code_error(kProviderUnsupported));
    if (auto ok = same_account(); !ok) co_return std::unexpected(ok.error());

    advance_events(api::ClientEventPhase::node_selection);
    auto choosing = choose_node();
    auto node = co_await std::move(choosing);
    if (!node) co_return std::unexpected(node.error());
    if (const auto events = event_trail()) {
      account::client_events::set_route(
          *events, api::ClientEventTransport::rtc, node->host, m_.provider);
    }
    auto refreshing = account::refresh_access_token(m_.account);
    auto token = co_await std::move(refreshing);
    if (!token) co_return std::unexpected(account::account_run_error(token.error()));
    auto request = creation_request();
    if (!request) co_return std::unexpected(request.error());
    // A run is billable once created: an installation that cannot carry it is refused first.
    if (!s_.installation_app_id) co_return std::unexpected(run_code_error(kAppIdMismatch));

    // Taken before the creation is sent, so the time the service needs for it counts against both
    // the start window and the run's maximum length. With a 60 s window, a creation of 5 s leaves
    // 55 s for the rest.
    const Instant t0 = s_.timing.now();
    advance_events(api::ClientEventPhase::creation);
    // Copied now, since the request is moved into the creation below and the client events need
    // the id afterwards.
    const std::string create_id(request->create_id.text());
    CreationContext creation{m_.account,
                             m_.scope,
                             m_.run_stop,
                             run_->state,
                             creation_query_sender(run_->setup),
                             s_.timing};
    auto creating =
        create_rtc_run(std::move(creation), *token, node->serialize(), std::move(*request), t0);
    auto created = co_await std::move(creating);
    if (!created) co_return std::unexpected(created.error());
    created_ = std::move(*created);
    if (const auto events = event_trail()) {
      account::client_events::task_created(*events, created_.identity.run.run_id.text(), create_id);
      account::client_events::advance_phase(*events, api::ClientEventPhase::control);
    }
    // Recorded before the checks that follow. The run exists on the service by now, so a failure
    // from here on needs its identity in the state for the stop to use.
    if (auto ok = run_->state->record_identity(created_.identity); !ok) {
      co_return std::unexpected(ok.error());
    }
    if (!equal_ignoring_ascii_case(*s_.installation_app_id, created_.app_id)) {
      co_return std::unexpected(run_code_error(kAppIdMismatch));
    }
    // Asked again because the account may have changed while the node choice, the token refresh
    // and the creation were awaited.
    if (auto ok = same_account(); !ok) co_return std::unexpected(ok.error());

    token_ = std::move(*token);
    node_ = std::move(*node);
    deadline_ = t0 + kStartWindow;
    auto opening = open_control();
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(opened.error());
    auto leasing = wait_lease(*opened);
    if (auto ok = co_await std::move(leasing); !ok) co_return std::unexpected(ok.error());

    auto preparing = prepare_media(t0);
    co_return co_await std::move(preparing);
  }

 private:
  Result<void, providers::EngineError> same_account() const {
    if (auto ok = m_.account.ensure_same_account(m_.scope); !ok) {
      return std::unexpected(account::account_run_error(ok.error()));
    }
    return {};
  }

  bool cancelled() const { return m_.run_stop->load(std::memory_order_acquire); }

  // The start attempt's client events; none when the start records none.
  account::client_events::SharedContext event_trail() const {
    auto context = m_.client_events.lock();
    // A poisoned lock costs the client events and nothing else; the start goes on without them.
    if (context.was_poisoned()) return nullptr;
    return *context;
  }
  void advance_events(api::ClientEventPhase phase) const {
    if (const auto events = event_trail()) account::client_events::advance_phase(*events, phase);
  }

  // Step 1: every direction of the run has registered.
  async::Task<Result<void, providers::EngineError>> wait_directions() {
    std::uint8_t wanted = 0;
    for (const auto& scope : m_.scopes) wanted |= direction_bit(scope.direction);
    // This wait and the next have limits of their own, as T0 is not taken yet and the shared
    // deadline does not exist.
    auto waiting = clocked_wait(all_registered(m_.started_directions.subscribe(), wanted),
                                s_.timing,
                                s_.timing.now() + kDirectionsWait,
                                kOtherDirectionNotReady);
    if (auto ok = flattened(co_await std::move(waiting)); !ok) co_return ok;
    // No check was given to the wait above, so a stop that came meanwhile is noticed here.
    if (cancelled()) co_return std::unexpected(run_code_error(kStartCancelled));
    co_return Result<void, providers::EngineError>{};
  }

  // Step 2: no earlier run's stop still holds RTC connections.
  async::Task<Result<void, providers::EngineError>> wait_previous_stops() {
    auto waiting = clocked_wait(no_pending_stops(meeting_, s_.pending_stops->subscribe()),
                                s_.timing,
                                s_.timing.now() + kPreviousStopWait,
                                kPreviousStopTimeout);
    co_return flattened(co_await std::move(waiting));
  }

  async::Task<Result<url::Url, providers::EngineError>> choose_node() {
    // A choice given by the setup replaces the built-in one. Both get the stop flag, so a stop can
    // reach them while they work.
    if (s_.choose_node) {
      auto choosing = s_.choose_node(m_.run_stop);
      co_return co_await std::move(choosing);
    }
    auto choosing = choose_meeting_node(m_.account, s_.slot, m_.run_stop);
    co_return co_await std::move(choosing);
  }

  // Steps 6 to 9: the creation request of this run.
  Result<api::CreateRequest, providers::EngineError> creation_request() const {
    auto profile = m_.account.account_view();
    if (!profile) return std::unexpected(run_code_error(kAccountUnavailable));
    // The request names the price version, so a provider without a price in the profile is refused
    // before anything is created.
    const api::Price* price = account::model_price(*profile, m_.provider);
    if (price == nullptr) return std::unexpected(run_code_error(kPriceUnavailable));
    api::CreateRequest request;
    // Two separate new ids, one for this creation and one for this client instance. They pass
    // through the parser because the request holds the checked type and not plain text.
    auto create_id = api::parse_opaque_session_media_id(new_request_id());
    auto instance_id = api::parse_opaque_session_media_id(new_request_id());
    if (!create_id || !instance_id) return std::unexpected(run_code_error(kRunState));
    request.create_id = std::move(*create_id);
    request.client_instance_id = std::move(*instance_id);
    request.provider = m_.provider;
    request.price_version = price->version;
    request.options = s_.voice;
    auto directions = create_request_directions(m_.scopes, m_.source_option);
    if (!directions) return std::unexpected(std::move(directions.error()));
    for (const auto& d : *directions) {
      request.directions.push_back(
          api::DirectionRequest{direction_of(d.direction), d.source_language, d.target_language});
    }
    // Only a venue run sends this id. Text that the parser does not accept fails the start while
    // there is still no run to stop.
    if (s_.venue) {
      std::optional<std::string> id = s_.slot ? s_.slot->venue_session_id : std::nullopt;
      auto checked = api::parse_opaque_session_media_id(id.value_or(""));
      if (!checked) return std::unexpected(run_code_error(kVenueSessionId));
      request.venue_session_id = checked->text();
    }
    return request;
  }

  // Step 13: the control socket, the lease and the control session.
  async::Task<Result<OpenControl, providers::EngineError>> open_control() {
    auto address = control_endpoint(node_, created_.identity.run.run_id.text());
    if (!address) co_return std::unexpected(address.error());
    // The sender is shared because two parties publish to it: the control object through its
    // links, and the session loop. wait_lease reads the receiver.
    auto [status_tx, status_rx] = async::watch::channel<std::uint8_t>(0);
    auto status = std::make_shared<async::watch::Sender<std::uint8_t>>(std::move(status_tx));
    // There is room for one stop request. A further one is not queued behind it; the sender gets
    // the channel's status back at once.
    auto [stop_tx, stop_rx] = async::chan::bounded<ControlStopRequest>(1);
    auto stops = std::make_shared<async::chan::Sender<ControlStopRequest>>(std::move(stop_tx));
    const async::Executor ex = s_.executor;
    const api::Identity identity = created_.identity;
    providers::RtcControlLinks links{
        [stops, ex, identity](providers::StopCommand&& command) {
          // `reason` carries the id of the stop here. Text that is no valid id is answered as a
          // closed channel.
          auto stop_id = api::parse_opaque_session_media_id(command.reason);
          if (!stop_id) return chan::SendStatus::closed;
          auto [reply_tx, reply_rx] = async::oneshot::channel<StopReply>();
          ControlStopRequest request{
              api::ControlOperationRequest{api::kRunProtocolVersion,
                                           api::Scope{identity, 0},
                                           api::operation::Stop{std::move(*stop_id)}},
              command.deadline,
              std::move(reply_tx)};
          const auto sent = stops->try_send(std::move(request));
          // The acknowledging task is started only for a request that went out, so on any other
          // status the command's `ack` is left untouched.
          if (sent == chan::SendStatus::sent) {
            (void)async::spawn(ex, acknowledge_stop(std::move(reply_rx), std::move(command.ack)));
          }
          return sent;
        },
        [status](std::uint8_t value) { status->send(value); },
        [] {}};
    auto control = std::make_shared<providers::RtcControl>(
        lease_identity(identity), false, std::move(links), *s_.timing.clock);
    // The lock lives only inside this lambda, so it is not held while the connect below suspends.
    // A poisoned or missing lease state gives no expiry and is treated like an expired one.
    const auto expiry = [&]() -> std::optional<lease::Instant> {
      auto state = control->state().lock();
      if (state.was_poisoned() || !*state) return std::nullopt;
      return (*state)->expiry();
    }();
    if (!expiry || s_.timing.now() >= *expiry) {
      co_return std::unexpected(run_code_error(kControlConnectTimeout));
    }
    providers::HeaderList headers{{"authorization", "Bearer " + token_},
                                  {"x-velsor-continuous-control", "1"}};
    // Bounded by the expiry of the lease still to be attached and not by the start's deadline,
    // because a socket that opens after it would be of no use. The headers are passed as a copy,
    // since the recovery needs them again.
    auto connecting = clocked_wait(connect_control_socket(s_.connect, *address, headers),
                                   s_.timing,
                                   *expiry,
                                   kControlConnectTimeout);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    // An empty outcome and a failed connect are reported under one code; the connect's own error
    // is not passed on.
    if (!*connected || !**connected) {
      co_return std::unexpected(run_code_error(kControlConnectFailed));
    }
    // Asked only now, with a fresh time, because the connect may have used up much of the lease.
    // No attach request means that the lease state has ended.
    auto attach = [&]() -> std::optional<lease::AttachRequest> {
      auto state = control->state().lock();
      if (state.was_poisoned() || !*state) return std::nullopt;
      auto granted = (*state)->attach(s_.timing.now(), 0);
      if (!granted) return std::nullopt;
      return std::move(*granted);
    }();
    if (!attach) co_return std::unexpected(run_code_error(kControlEnded));

    // What a reconnect needs to repeat the first connect: the same address, headers and identity.
    // The clock is a plain pointer, so the setup's clock has to outlive the session.
    auto params = std::make_shared<ControlRecoveryParams>();
    params->control_url = *address;
    params->headers = headers;
    params->identity = identity;
    params->connect = control_reconnector(s_.connect);
    params->make_query_client = s_.query_client;
    params->clock = s_.timing.clock.get();
    // The recovery is prepared in any case, but the session may use it only if the opened
    // connection reports continuous_control. The channel stays empty until control_session_over
    // fills it.
    ControlSessionInputs inputs{
        .channel = nullptr,
        .attach = ControlAttachParams{.identity = identity, .expected_control_epoch = 0},
        .binding = attach->token,
        .control = control,
        .publish_signal = [status](std::uint8_t value) { status->send(value); },
        .stop_requests = std::move(stop_rx),
        .recover = control_recovery(params, control),
        .recovery_allowed = (**connected)->continuous_control,
        .clock = s_.timing.clock.get(),
        .run_stop = m_.run_stop,
        .healing = healing_,
    };
    (void)async::spawn(s_.executor,
                       control_session_over(std::move((**connected)->stream), std::move(inputs)));

    // Step 14: the stop reaches the run through its control state from now on.
    if (auto ok = run_->state->set_control(control); !ok) co_return std::unexpected(ok.error());
    {
      auto list = m_.connections->lock();
      if (list.was_poisoned()) co_return std::unexpected(run_code_error(kRunState));
      list->control = control;
    }
    // preparation_check reads control_ without a null test, so no preparation wait may run before
    // this point.
    control_ = control;
    co_return OpenControl{control, std::move(status_rx)};
  }

  // Step 16: the service granted the lease.
  async::Task<Result<void, providers::EngineError>> wait_lease(OpenControl& open) {
    // This is the first wait under the shared deadline. It checks the stop and the account only,
    // since the lease that preparation_check asks for is what is being waited for.
    auto waiting = clocked_wait(
        lease_granted(std::move(open.status)), s_.timing, deadline_, kLeaseTimeout, [this] {
          return start_check();
        });
    if (auto ok = flattened(co_await std::move(waiting)); !ok) co_return ok;
    // The granted lease is made valid for media now, so that the outputs and the input tickets
    // taken from here on belong to this validity period.
    auto granted = control_->current_lease();
    // The lease may have gone between the signal and this line, so both its presence and its
    // confirmation are tested.
    if (!granted || !control_->confirm_lease(*granted)) {
      co_return std::unexpected(run_code_error(kLeaseState));
    }
    auto cell = control_->lease_cell();
    if (!cell) co_return std::unexpected(run_code_error(kLeaseState));
    // The outputs, the meeting loop and the media loop all take this cell, so it must be set
    // before prepare_media runs.
    cell_ = std::move(*cell);
    co_return Result<void, providers::EngineError>{};
  }

  // The check of the waits before the lease: the user's stop, then the account.
  Result<void, providers::EngineError> start_check() const {
    // Tested before the account, so a start that the user stopped reports the cancellation even if
    // the account has changed as well.
    if (cancelled()) return std::unexpected(run_code_error(kStartCancelled));
    return same_account();
  }

  // The check of every preparation wait.
  Result<void, providers::EngineError> preparation_check() const {
    if (auto ok = start_check(); !ok) return ok;
    if (!control_->current_lease()) return std::unexpected(run_code_error(kPreparationRevoked));
    return {};
  }

  async::Task<Result<void, providers::EngineError>> prepared(async::Task<PhaseResult> phase,
                                                             std::string_view timeout_code) {
    // Capturing `this` is fine here: the check is called by the waiting coroutine, which this
    // object outlives, and never by the spawned phase.
    auto waiting = preparation_wait(std::move(phase), s_.timing, deadline_, timeout_code, [this] {
      return preparation_check();
    });
    co_return co_await std::move(waiting);
  }

  // A phase over the shared view, which the phase task keeps alive when it is aborted.
  static async::Task<PhaseResult> joined_phase(std::shared_ptr<const PreparationView> view) {
    auto waiting = wait_joined(*view);
    co_return co_await std::move(waiting);
  }
  // Static like its neighbours, so the spawned phase can reach only what it is handed and not the
  // RunStart behind it.
  static async::Task<PhaseResult> prime_phase(std::shared_ptr<const PreparationView> view,
                                              PreparationDirection direction) {
    auto priming = prime_direction(*view, direction);
    co_return co_await std::move(priming);
  }
  static async::Task<PhaseResult> ready_phase(std::shared_ptr<const PreparationView> view,
                                              std::shared_ptr<MeetingEventReceiver> events) {
    auto waiting = wait_ready(*view, *events);
    co_return co_await std::move(waiting);
  }
  // A PhaseResult carries no value, so the connection comes back through `out`. The pointer is
  // shared, so its storage lives as long as either the task or the caller needs it.
  static async::Task<PhaseResult> meeting_phase(
      providers::ConnectContext context, std::string address, providers::HeaderList headers,
      std::shared_ptr<std::optional<providers::NodeConnection>> out) {
    auto connecting = connect_meeting_socket(std::move(context), address, std::move(headers));
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    *out = std::move(*connected);
    co_return PhaseResult{};
  }

  // Step 1 of the media half: each direction's RTC playback and output.
  Result<void, providers::EngineError> open_outputs() {
    // Taken once before the loop, so the outputs of all directions belong to the same validity
    // period of the lease.
    const velsor::rtc::LeaseView holder{cell_,
                                        cell_->valid_generation(s_.timing.now()).value_or(0)};
    for (const auto& scope : m_.scopes) {
      auto playback = velsor::rtc::RtcPlayback::create(holder, *s_.timing.clock);
      if (!playback) return std::unexpected(rtc_run_error(playback.error()));
      if (!s_.rtc.output_target) return std::unexpected(run_code_error(kDirectionNotReady));
      auto target = s_.rtc.output_target(scope.direction);
      if (!target) return std::unexpected(rtc_run_error(target.error()));
      auto attachment = velsor::rtc::RtcOutput::open(*playback, *target);
      if (!attachment) return std::unexpected(rtc_run_error(attachment.error()));
      auto output = std::make_unique<velsor::rtc::RtcOutput>(created_.identity.run.run_id.text(),
                                                             created_.identity.run.generation,
                                                             direction_of(scope.direction),
                                                             *playback,
                                                             *s_.timing.clock);
      // Only the speak direction can be monitored. The generation is read now, which ties this
      // output to the speak start that is current at this moment.
      if (scope.direction == kSpeak && s_.rtc.speak_monitor) {
        const auto& monitor = s_.rtc.speak_monitor;
        if (auto opened = output->open_monitor(monitor, monitor->generation(), holder); !opened) {
          return std::unexpected(rtc_run_error(opened.error()));
        }
      }
      std::optional<providers::EventSender> events;
      {
        auto slots = m_.direction_slots.lock();
        if (slots.was_poisoned()) return std::unexpected(run_code_error(kRunState));
        // Copied, not moved: the slot stays filled, and connect goes on refusing a second handle
        // for the same direction.
        events = (*slots)[scope.direction];
      }
      if (!events) return std::unexpected(run_code_error(kDirectionNotReady));
      // The entry owns both the output and its attachment, so erasing it in mark_direction_lost
      // releases the two together.
      entries_->push_back(RunningEntry{scope.direction,
                                       DirectionOutput{std::move(output), std::move(*attachment)},
                                       std::move(*events)});
    }
    return {};
  }

  // Use it only after join_channels has put the real slot numbers into slots_, because
  // mark_direction_lost finds the connection to leave by its slot.
  LostDirectionContext lost_context() const {
    return LostDirectionContext{
        m_.unavailable, m_.connections, slots_, m_.hooks.announce_direction_lost, m_.holds};
  }

  std::shared_ptr<PreparationView> make_view(std::shared_ptr<MeetingEventReceiver> events) {
    auto view = std::make_shared<PreparationView>();
    for (const auto& scope : m_.scopes) {
      // The slot numbers are fixed in the view here, so the view has to be made after the joins.
      view->directions.push_back({scope.direction, slots_[scope.direction]});
    }
    view->unavailable = m_.unavailable;
    view->cancelled = m_.run_stop;
    view->owner = s_.rtc.preparation;
    // Takes records out of the same channel that the ready phase reads. The phases run one after
    // the other; two at a time would split the records between them.
    view->preparation = [events]() -> std::optional<providers::EngineError> {
      if (auto ok = check_preparation(*events); !ok) return std::move(ok.error());
      return std::nullopt;
    };
    view->control = control_;
    // When the service reports on directions itself, a failed native call is not final: its report
    // sets the lost bit, and the phases keep trying until then.
    view->status_tolerance = created_.direction_status;
    // Captures the shared entries and not `this`, because the view can be held by a phase task as
    // well.
    view->poll_leases = [entries = entries_,
                         context = lost_context()]() -> std::optional<providers::EngineError> {
      if (auto ok = poll_direction_leases(*entries, context); !ok) return std::move(ok.error());
      return std::nullopt;
    };
    const Clock* clock = s_.timing.clock.get();
    view->native_failure = [clock](std::string_view operation, std::string failure) {
      return rtc_run::native_operation_failure(operation, failure, *clock);
    };
    return view;
  }

  // The meeting socket of the run, its address and the headers a recovery sends again.
  struct MeetingChannel {
    providers::NodeConnection connection;
    std::string address;
    providers::HeaderList headers;
  };
  // What the start keeps of the meeting task it spawned.
  struct MeetingTask {
    async::chan::Sender<api::ClientMessage> session;
    std::shared_ptr<MeetingEventReceiver> events;
    // Shared by the meeting socket's recovery and the media loop's token slot, so that both work
    // with one token text.
    std::shared_ptr<Guarded<std::string>> credential;
    std::shared_ptr<std::atomic<std::uint64_t>> output_cursor;
  };

  // Parts 2 to 12 of the start: outputs, meeting channel, joins, priming, readiness, hand-off.
  async::Task<Started<RunMedia>> prepare_media(Instant t0) {
    // The outputs come first: the meeting task started below reads the senders of their entries
    // for the reporter and for the healing notices.
    if (auto ok = open_outputs(); !ok) co_return std::unexpected(ok.error());
    auto opening = open_meeting_channel();
    auto channel = co_await std::move(opening);
    if (!channel) co_return std::unexpected(channel.error());
    MeetingTask task = start_meeting_task(std::move(*channel));
    auto joining = join_channels(task.events);
    auto view = co_await std::move(joining);
    if (!view) co_return std::unexpected(view.error());
    auto priming = prime_directions(*view);
    if (auto ok = co_await std::move(priming); !ok) co_return std::unexpected(ok.error());
    auto readying = await_ready(*view, task);
    if (auto ok = co_await std::move(readying); !ok) co_return std::unexpected(ok.error());
    // Comes last, because it moves the entries and the event receiver away, and the view's hooks
    // depend on both.
    hand_off(t0, std::move(task));
    co_return RunMedia{};
  }

  async::Task<Started<MeetingChannel>> open_meeting_channel() {
    // The meeting channel.
    auto run_path = rtc_run::node_endpoint(
        node_, fmt::format("v1/rtc/runs/{}/meeting", created_.identity.run.run_id.text()));
    if (!run_path) co_return std::unexpected(run_path.error());
    auto address = endpoint_from_node(run_path->serialize());
    if (!address) co_return std::unexpected(run_code_error(kEndpointInvalid));
    // Kept with the address in the MeetingChannel, so that a recovery sends the same headers as
    // this first connect.
    providers::HeaderList headers{{"authorization", "Bearer " + token_},
                                  {"x-velsor-meeting-recovery", "1"},
                                  {"x-velsor-direction-status", "1"},
                                  {"x-velsor-output-buffer", "1"}};
    for (auto& header : providers::client_version_headers()) headers.push_back(std::move(header));
    advance_events(api::ClientEventPhase::media);
    auto socket = std::make_shared<std::optional<providers::NodeConnection>>();
    auto connecting = prepared(meeting_phase(s_.connect, *address, headers, socket), kMediaTimeout);
    if (auto ok = co_await std::move(connecting); !ok) co_return std::unexpected(ok.error());
    // The phase reports success only after it has stored the connection, so both dereferences find
    // a value.
    MeetingChannel channel{std::move(**socket), std::move(*address), std::move(headers)};

    // The resume query is the channel's first frame.
    api::ResumeQuery resume{api::kRunProtocolVersion, created_.identity, std::nullopt};
    // Written before the meeting loop is started. From then on the loop owns the stream, and it
    // could no longer be made certain that this frame comes first.
    auto writing = channel.connection.stream.write_text(api::encode_resume_query(resume));
    auto written = co_await async::timeout_at(
        s_.timing.loop_instant(s_.timing.now() + kResumeSendLimit), std::move(writing));
    // The outer result is the time limit, the inner one the write itself; each has its own code.
    if (!written) co_return std::unexpected(run_code_error(kControlTimeout));
    if (!*written) co_return std::unexpected(run_code_error(kControlWrite));
    co_return std::move(channel);
  }

  // The session channel holds one message, which is enough for the Ready that await_ready sends.
  // Its sender is not handed to the media loop and goes away when hand_off returns.
  MeetingTask start_meeting_task(MeetingChannel channel) {
    // The meeting task.
    auto [session_tx, session_rx] = async::chan::bounded<api::ClientMessage>(1);
    auto [events_tx, events_rx] = async::chan::bounded<MeetingEvent>(kMeetingEventsCapacity);
    auto events = std::make_shared<MeetingEventReceiver>(std::move(events_rx));
    auto credential = std::make_shared<Guarded<std::string>>(token_);
    auto output_cursor = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::vector<providers::EventSender> directions;
    for (const auto& entry : *entries_) directions.push_back(entry.events);
    // The control session already runs and shares healing_, so from here the directions can be
    // told while either of the two channels heals.
    healing_->tell(std::move(directions));
    std::optional<rtc_run::DirectionStatusReporter> reporter;
    // Without direction status from the service there is no reporter.
    if (created_.direction_status) {
      reporter.emplace();
      for (const auto& entry : *entries_) {
        reporter->directions.push_back({direction_of(entry.direction), entry.events});
      }
      // The same set of bits that the preparation phases and poll_direction_leases read: what the
      // reporter marks lost is cleaned up at their next look.
      reporter->unavailable = m_.unavailable;
      reporter->client_events = event_trail();
      reporter->status_event =
          s_.status_event ? s_.status_event : rtc_run::StatusEventOf(direction_status_event);
    }
    rtc_run::MeetingControlInputs meeting_inputs{
        .channel = std::move(channel.connection.stream),
        .heartbeat = channel.connection.meeting_recovery,
        .stop = m_.run_stop,
        .outgoing = std::move(session_rx),
        .events = std::move(events_tx),
        .reporter = std::move(reporter),
        .lease = cell_,
        .recovery = rtc_run::MeetingRecovery{.url = channel.address,
                                             .headers = channel.headers,
                                             .credential = credential,
                                             .identity = created_.identity,
                                             .output_cursor = output_cursor,
                                             .connect = rtc_run::meeting_socket_connect(s_.connect),
                                             .clock = s_.timing.clock.get()},
        .timings = s_.meeting_timings,
        .healing = healing_};
    (void)async::spawn(s_.executor, rtc_run::meeting_control_loop(std::move(meeting_inputs)));
    return MeetingTask{
        std::move(session_tx), std::move(events), std::move(credential), std::move(output_cursor)};
  }

  async::Task<Started<std::shared_ptr<PreparationView>>> join_channels(
      std::shared_ptr<MeetingEventReceiver> events) {
    // The joins.
    for (const auto& channel : created_.channels) {
      const auto d = static_cast<std::uint32_t>(index_of(channel.direction));
      // A direction lost before its join is left out and keeps its initial slot number.
      if (m_.direction_unavailable(d)) continue;
      auto joined = s_.rtc.join
                        ? s_.rtc.join(slots_[d], channel, s_.venue)
                        : velsor::rtc::RtcResult<std::shared_ptr<velsor::rtc::RtcConnection>>(
                              velsor::rtc::rtc_fail("RTC_JOIN"));
      if (!joined) co_return std::unexpected(rtc_run_error(joined.error()));
      // The connection says which slot it really has. This matters most for a venue join, which is
      // not given the wanted slot at all.
      slots_[d] = (*joined)->slot();
      // Recorded right after each join, so if the next direction fails, the stop still finds the
      // connections made so far.
      if (auto ok = run_->state->add_connection(*joined); !ok)
        co_return std::unexpected(ok.error());
      auto list = m_.connections->lock();
      if (list.was_poisoned()) co_return std::unexpected(run_code_error(kRunState));
      list->connections.push_back(*joined);
    }
    auto view = make_view(events);
    auto joining = prepared(joined_phase(view), kJoinTimeout);
    if (auto ok = co_await std::move(joining); !ok) co_return std::unexpected(ok.error());
    // The joined phase passes over lost directions. Their clean-up is done here, and the start
    // fails if none is left.
    if (auto ok = poll_direction_leases(*entries_, lost_context()); !ok) {
      co_return std::unexpected(ok.error());
    }
    if (auto ok = same_account(); !ok) co_return std::unexpected(ok.error());
    co_return view;
  }

  async::Task<Started<void>> prime_directions(std::shared_ptr<PreparationView> view) {
    // Priming.
    for (int pass = 0; pass < kPrimePasses; ++pass) {
      // Asked before each pass, so that a revoked lease is noticed even when all directions are
      // skipped below.
      if (!control_->current_lease())
        co_return std::unexpected(run_code_error(kPreparationRevoked));
      for (const PreparationDirection& direction : view->directions) {
        if (m_.direction_unavailable(direction.index)) continue;
        // Each phase gets a view of its own carrying its pass number; the shared view keeps the
        // value it was made with.
        auto pass_view = std::make_shared<PreparationView>(*view);
        pass_view->prime_pass = static_cast<std::uint64_t>(pass);
        auto priming = prepared(prime_phase(pass_view, direction), kPrimeTimeout);
        if (auto ok = co_await std::move(priming); !ok) co_return std::unexpected(ok.error());
        // Throws away what arrived while priming, with the same bound per round as the ready wait,
        // so that the blocks do not pile up.
        for (int drained = 0; drained < kDrainBlocksPerTick; ++drained) {
          auto dropped = s_.rtc.preparation->drop_received(direction.slot);
          if (!dropped) {
            // Ends the drain of this direction only. Whether it is lost is then up to the
            // service's report.
            if (created_.direction_status) break;
            co_return std::unexpected(run_code_error(kPreparationMedia));
          }
          if (!*dropped) break;
        }
      }
      // Paused on the run's clock after every pass, the last one included, so readiness is not
      // announced right behind the last silent block.
      auto pausing = s_.timing.pause_until(s_.timing.now() + kPrimePassPause);
      co_await std::move(pausing);
    }
    co_return Started<void>{};
  }

  async::Task<Started<void>> await_ready(std::shared_ptr<PreparationView> view, MeetingTask& task) {
    // Readiness.
    api::client_message::Ready ready;
    for (const auto& scope : m_.scopes) ready.directions.push_back(direction_of(scope.direction));
    // Nothing else is sent on this channel and it has room for one message, so any status but
    // `sent` means that the meeting loop has gone.
    if (task.session.try_send(api::ClientMessage(std::move(ready))) != chan::SendStatus::sent) {
      co_return std::unexpected(run_code_error(kControlChannelClosed));
    }
    auto waiting = prepared(ready_phase(view, task.events), kReadyTimeout);
    if (auto ok = co_await std::move(waiting); !ok) co_return std::unexpected(ok.error());
    // A direction can be marked lost between the phase's last tick and the message that ended it,
    // so the bits are looked at once more.
    if (auto ok = poll_direction_leases(*entries_, lost_context()); !ok) {
      co_return std::unexpected(ok.error());
    }
    if (cancelled()) co_return std::unexpected(run_code_error(kStartCancelled));
    if (!control_->current_lease()) co_return std::unexpected(run_code_error(kReadyTicket));
    // A probe only: the acquired lease is dropped at once. It makes sure that the cell itself
    // grants use at this moment, beyond the control still having a lease, and the two cases have
    // separate codes.
    if (!lease::ClientLease::acquire(cell_, s_.timing.now())) {
      co_return std::unexpected(run_code_error(kReadyRevoked));
    }
    co_return Started<void>{};
  }

  void hand_off(Instant t0, MeetingTask task) {
    // Hand-off to the running task.
    auto [input_tx, input_rx] = make_input_queue(m_.scopes.size());
    // The sending end goes to the meeting, where the handles' audio enters; the receiving end goes
    // to the media loop below.
    publish_input_queue(m_, std::move(input_tx));
    // Moves the receiver out of the shared object. No phase can still be reading it, since
    // clocked_wait returns only when its work has ended.
    MediaLoopInputs inputs(std::move(input_rx), std::move(*task.events), m_.account, m_.scope);
    inputs.entries = std::move(*entries_);
    for (const auto& scope : m_.scopes) inputs.targets[scope.direction] = scope.first_text;
    // Counted from T0 and not from now: with a maximum of 600000 ms and a start of 20 s, the media
    // loop has 580 s left.
    inputs.session_deadline = t0 + std::chrono::milliseconds(created_.maximum_run_ms);
    inputs.stop = m_.run_stop;
    inputs.connections = m_.connections;
    inputs.token_slot = task.credential;
    inputs.lease = cell_;
    inputs.unavailable = m_.unavailable;
    inputs.owner = s_.rtc.media;
    inputs.slots = slots_;
    for (const auto& channel : created_.channels) {
      // Placed by the channel's direction, because the service may list the channels in another
      // order than the scopes.
      inputs.expiries[index_of(channel.direction)] = channel.expires_at_unix;
    }
    inputs.output_cursor = task.output_cursor;
    inputs.identity = created_.identity;
    inputs.pages_enabled = true;
    inputs.first_failure = m_.input_failure;
    inputs.client_events = event_trail();
    // A weak pointer, so the media loop does not keep the meeting alive once the handles have let
    // go of it. If the meeting is gone there is nothing left to ask.
    inputs.request_run_stop = [meeting = std::weak_ptr<RtcMeeting>(meeting_)] {
      if (auto m = meeting.lock(); m && m->hooks.request_run_stop) m->hooks.request_run_stop(*m);
    };
    inputs.announce_direction_lost = m_.hooks.announce_direction_lost;
    inputs.holds = m_.holds;
    inputs.clock = s_.timing.clock.get();
    (void)async::spawn(s_.executor, media_loop(std::move(inputs)));
  }

  std::shared_ptr<RtcMeeting> meeting_;
  std::shared_ptr<ManagedRun> run_;
  RtcMeeting& m_;
  const RunStartSetup& s_;
  api::Created created_;
  std::string token_;
  url::Url node_;
  Instant deadline_{};  // T0 + 60 s on the run's clock
  std::shared_ptr<providers::RtcControl> control_;
  std::shared_ptr<lease::LeaseCell> cell_;
  // Starting values; join_channels replaces a direction's number with the slot of its connection.
  std::array<std::uint32_t, 2> slots_ = kInitialSlots;
  // Shared because the lease poll in the view works on the same entries as this object, until
  // hand_off moves them into the media loop.
  std::shared_ptr<std::vector<RunningEntry>> entries_ =
      std::make_shared<std::vector<RunningEntry>>();
  // The run's channels tell its directions through it while they heal.
  std::shared_ptr<ChannelHealing> healing_ = std::make_shared<ChannelHealing>();
};

class RtcOwnerOutputs final {
 public:
  static velsor::rtc::RtcResult<std::shared_ptr<velsor::rtc::RtcConnection>> join(
      const std::shared_ptr<velsor::rtc::RtcOwner>& owner, std::uint32_t slot,
      const api::Channel& channel, bool venue) {
    // A venue output takes no slot number, so `slot` is ignored here and the caller reads the slot
    // from the connection.
    if (venue)
      return owner->join_venue_output(
          channel.name, channel.token, channel.uid, channel.gateway_uid);
    return owner->join_direction(
        slot, channel.name, channel.token, channel.uid, channel.gateway_uid);
  }
};

// The engine's monitor behind a run's speak output. The output attaches a monitor playback of
// its own (`source`); this port binds it to the monitor whenever the monitor can play it.
class SpeakMonitorPort final : public velsor::rtc::RtcMonitorPort {
 public:
  explicit SpeakMonitorPort(std::shared_ptr<audio::Monitor> monitor)
      : monitor_(std::move(monitor)) {}

  // The speak direction's start: the output follows one start of it.
  std::uint64_t generation() const override { return monitor_->speak_generation(); }
  Result<void> attach_source(std::uint64_t generation,
                             std::shared_ptr<velsor::rtc::RtcPlayback> source) override {
    // The old binding goes before its source is replaced. A monitor that cannot bind now is no
    // error, since source() tries again on each call.
    binding_.reset();
    generation_ = generation;
    source_ = std::move(source);
    bind();
    return {};
  }
  // The source while it is bound; a binding the monitor moved past is made again here, so a
  // monitor switched on mid-run hears the next block.
  std::shared_ptr<velsor::rtc::RtcPlayback> source() const override {
    if (!source_) return nullptr;
    if (!binding_ || !binding_->is_current()) {
      // Cleared first, because bind() leaves binding_ as it is when it fails, and the outdated
      // binding would then pass for a good one below.
      binding_.reset();
      bind();
    }
    return binding_ ? source_ : nullptr;
  }
  void detach_source() override {
    binding_.reset();
    source_.reset();
  }
  void reset() override { monitor_->reset(); }

 private:
  // A monitor that is off, muted, not ready, stale or at another rate than 48 kHz binds nothing.
  void bind() const {
    auto bound = monitor_->bind_renderer(generation_, source_);
    if (bound && *bound) binding_.emplace(std::move(**bound));
  }

  std::shared_ptr<audio::Monitor> monitor_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<velsor::rtc::RtcPlayback> source_;
  // Mutable because source() is const in the port's interface and yet has to renew the binding.
  mutable std::optional<audio::MonitorBinding> binding_;
};

}  // namespace

providers::ProviderEvent direction_status_event(const api::DirectionStatus& status) {
  return providers::ProviderEvent{providers::ProviderEvent::DirectionStatus{status}};
}

std::optional<api::DirectionStatus> direction_status_of(const providers::ProviderEvent& event) {
  // The inverse of direction_status_event: events of other kinds give an empty result, not an
  // error.
  if (!event.is<providers::ProviderEvent::DirectionStatus>()) return std::nullopt;
  return event.as<providers::ProviderEvent::DirectionStatus>().status;
}

Result<std::string, providers::EngineError> control_endpoint(const url::Url& node,
                                                             std::string_view run_id) {
  auto resolved = rtc_run::node_endpoint(node, fmt::format("v1/rtc/runs/{}/control", run_id));
  if (!resolved) return std::unexpected(resolved.error());
  auto address = endpoint_from_node(resolved->serialize());
  if (!address) return std::unexpected(run_code_error(kEndpointInvalid));
  // The finished address is parsed again, so the rules below are applied to exactly the text that
  // will be connected to.
  auto parsed = url::parse(*address);
  if (!parsed) return std::unexpected(run_code_error(kEndpointInvalid));
  // wss is accepted for any host, plain ws only for a loopback host, because the connect sends the
  // bearer token in its headers. An http node on the local machine thus passes as ws; the same
  // scheme on another host gets kControlEndpoint.
  const bool secure = parsed->scheme == "wss";
  const bool local = parsed->scheme == "ws" && is_loopback_host(parsed->host);
  if ((!secure && !local) || parsed->has_user_info || parsed->fragment) {
    return std::unexpected(run_code_error(kControlEndpoint));
  }
  return std::move(*address);
}

std::shared_ptr<velsor::rtc::RtcMonitorPort> speak_monitor_port(
    std::shared_ptr<audio::Monitor> monitor) {
  // No monitor gives no port, and open_outputs then skips the monitor step.
  if (!monitor) return nullptr;
  return std::make_shared<SpeakMonitorPort>(std::move(monitor));
}

RtcRunPorts rtc_run_ports(
    std::shared_ptr<velsor::rtc::RtcOwner> owner,
    std::function<velsor::rtc::RtcResult<std::shared_ptr<audio::Playback>>(std::uint8_t)>
        output_target,
    std::shared_ptr<const Clock> lease_clock) {
  RtcRunPorts ports;
  ports.preparation = preparation_owner(owner);
  ports.media = media_owner(owner, std::move(lease_clock));
  // The callable holds the owner itself, as the two ports above do, so the owner lives as long as
  // any of them. speak_monitor is left unset here.
  ports.join = [owner](std::uint32_t slot, const api::Channel& channel, bool venue) {
    return RtcOwnerOutputs::join(owner, slot, channel, venue);
  };
  ports.output_target = std::move(output_target);
  return ports;
}

std::optional<std::size_t> next_unmatched_direction(const std::vector<DirectionScope>& requested,
                                                    std::size_t from,
                                                    const std::vector<DirectionScope>& active) {
  // Gives the index of the first scope from `from` on without an equal in `active`. For requested
  // A, B and active A that is 1; calling again with 2 then gives nothing.
  for (std::size_t i = from; i < requested.size(); ++i) {
    if (std::find(active.begin(), active.end(), requested[i]) == active.end()) return i;
  }
  return std::nullopt;
}

Result<void, providers::EngineError> check_run_join(const RtcMeeting& meeting,
                                                    const ManagedRun& run, const RunJoin& join) {
  // The same scopes in any order: as many, and none on either side without its equal.
  const bool same_scopes = meeting.scopes.size() == join.scopes.size() &&
                           !next_unmatched_direction(join.scopes, 0, meeting.scopes) &&
                           !next_unmatched_direction(meeting.scopes, 0, join.scopes);
  // A second start may join only a run that is the same in provider, voice, shared handle and
  // scopes. The scopes are compared both ways because of duplicates: A, A against A, B has the
  // same size and finds A twice, and only the reverse search shows that B is missing.
  const bool same = meeting.provider == join.provider && run.setup->voice == join.voice &&
                    meeting.shared_handle == join.shared_handle && same_scopes;
  if (!same) return std::unexpected(run_code_error(kStartScopeChanged));
  return {};
}

std::shared_ptr<ManagedRun> make_managed_run(std::shared_ptr<const RunStartSetup> setup,
                                             const account::AccountService& account,
                                             const account::AccountScope& scope) {
  auto run = std::make_shared<ManagedRun>();
  run->setup = setup;
  // Made together with the run, before any start. It shares the run's state and flags and not the
  // run itself, so a stop during the start sees whatever has been recorded so far, and the two do
  // not keep each other alive.
  auto target = std::make_shared<RunStopTarget>(RunStopTarget{
      account,
      scope,
      run->state,
      run->flags,
      new_request_id(),
      spawner_on(setup->executor),
      creation_query_sender(setup),
      setup->timing,
      setup->pending_stops,
  });
  run->stop = std::move(target);
  return run;
}

RtcMeetingHooks managed_run_hooks(std::shared_ptr<ManagedRun> run,
                                  std::function<void()> release_live_run) {
  RtcMeetingHooks hooks;
  // The meeting owns its hooks and through them the run. The run must therefore not hold the
  // meeting strongly in return, or neither would be freed; that is why the meeting comes in as an
  // argument.
  hooks.run_start = [run](std::shared_ptr<RtcMeeting> meeting)
      -> async::Task<Result<void, providers::EngineError>> {
    auto starting = start_rtc_run(std::move(meeting), run);
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(started.error());
    co_return Result<void, providers::EngineError>{};
  };
  hooks.request_run_stop = [run](RtcMeeting& meeting) {
    // The flag is raised first, so that waits which look at it begin to end before the token is
    // given back and the stop is requested.
    meeting.run_stop->store(true, std::memory_order_release);
    // A stopped run gives its live count and start-slot hold back now, also when the stop came
    // from the run itself (every direction lost, a failure) while its handles still exist.
    meeting.release_live_run_once();
    request_run_stop(*run->stop);
  };
  // Keeps the executor only and not the run. The announcement is spawned, because
  // mark_direction_lost is a plain function and cannot wait for it.
  hooks.announce_direction_lost = [executor = run->setup->executor](providers::EventSender events,
                                                                    std::uint32_t direction) {
    (void)async::spawn(
        executor, rtc_run::announce_direction_lost(std::move(events), direction_of(direction)));
  };
  hooks.release_live_run = std::move(release_live_run);
  return hooks;
}

async::Task<Result<RunMedia, providers::EngineError>> start_rtc_run(
    std::shared_ptr<RtcMeeting> meeting, std::shared_ptr<ManagedRun> run) {
  // This coroutine's frame owns the start, so the object its steps refer to lives until the last
  // of them has returned. The control, meeting and media tasks were given their own shared
  // pointers and go on after it is gone.
  auto start = std::make_unique<RunStart>(std::move(meeting), std::move(run));
  auto running = start->run();
  auto outcome = co_await std::move(running);
  // The failure is logged here once for all steps and returned unchanged.
  if (!outcome) log::out("VELSOR_RTC_START failed code={}", outcome.error().to_string());
  co_return outcome;
}

}  // namespace velsor::managed_run
