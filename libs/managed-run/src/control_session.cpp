#include "velsor/managed-run/control_session.hpp"

// g++ 12 mistakes asio's coroutine frame allocation, once inlined, for a mismatched new and
// delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <array>
#include <exception>
#include <variant>

#include "velsor/async/select.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/providers/session_pumps.hpp"

namespace velsor::managed_run {

namespace {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;
using Code = std::string_view;

// ---- The channel over a WebSocket ----

// The socket is read by the connection's own task (a cancelled WebSocket read ruins the
// socket); next() waits on what it has read.
class SocketChannel final : public ControlChannel {
 public:
  explicit SocketChannel(std::shared_ptr<providers::SessionConnection> connection)
      : connection_(std::move(connection)) {}

  async::Task<std::optional<providers::SocketRead>> next(async::Duration poll) override {
    auto connection = connection_;
    co_return co_await connection->next(poll);
  }

  async::Task<Result<void>> write_text(std::string text) override {
    auto connection = connection_;
    co_return co_await connection->write_text(std::move(text));
  }

  async::Task<void> close() override {
    auto connection = connection_;
    auto closing = connection->close(0, {});
    (void)co_await std::move(closing);
  }

 private:
  std::shared_ptr<providers::SessionConnection> connection_;
};

// ---- Sending ----

async::Task<Result<void, Code>> send_text(ControlChannel& channel, std::string text) {
  const auto deadline = SteadyClock::now() + kControlSendTime;
  auto writing = channel.write_text(std::move(text));
  auto raced = co_await async::timeout_at(deadline, std::move(writing));
  if (!raced) co_return std::unexpected(kControlSendTimeout);
  if (!*raced) co_return std::unexpected(kControlSendFailed);
  co_return Result<void, Code>{};
}

// The header of that name (ASCII case ignored) gets `value`; added when the list has none.
void set_header(providers::HeaderList& headers, std::string_view name, std::string value) {
  auto found = std::ranges::find_if(headers, [&](const auto& header) {
    return text::equals_ignore_ascii_case(header.first, name);
  });
  if (found == headers.end()) {
    headers.emplace_back(std::string(name), std::move(value));
  } else {
    found->second = std::move(value);
  }
}

Result<std::string, Code> copy_credential(providers::RtcControl& control) {
  auto guard = control.credential().lock();
  if (guard.was_poisoned()) return std::unexpected(providers::kControlState);
  return *guard;
}

async::Task<std::optional<providers::NodeConnection>> connect_once(const RunSocketConnect& connect,
                                                                   std::string url,
                                                                   providers::HeaderList headers) {
  auto connecting = connect(std::move(url), std::move(headers));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::nullopt;
  co_return std::move(*connected);
}

async::Task<Result<RecoveredControl, Code>> recover_held(
    std::shared_ptr<const ControlRecoveryParams> params,
    std::shared_ptr<providers::RtcControl> control, std::optional<std::uint64_t> epoch,
    async::Instant deadline) {
  auto recovering = recover_control_channel(*params, *control, epoch, deadline);
  co_return co_await std::move(recovering);
}

// ---- The session ----

constexpr std::array kRecoverableCodes = {kControlSendFailed,
                                          kControlSendTimeout,
                                          kControlReceiveFailed,
                                          kControlEpochMismatch,
                                          kControlEof,
                                          kControlClosed};

struct Session {
  explicit Session(ControlSessionInputs inputs) : in(std::move(inputs)) {}
  ControlSessionInputs in;
  std::optional<std::uint64_t> input_cursor;
  std::optional<std::uint64_t> output_cursor;
  async::Instant window_start{};
  std::uint32_t message_count = 0;
  std::uint8_t recoveries = 0;
  bool stops_open = true;
  // The control epoch of the binding the lease last accepted on this session.
  std::optional<std::uint64_t> control_epoch;
  // How far the boot clock was ahead of the monotonic one when the lease last had a sleep of
  // the machine taken off it: it grows only while the machine sleeps.
  std::chrono::nanoseconds asleep_mark = asleep_so_far();

  async::Instant now() const { return in.clock->now(); }
  std::chrono::nanoseconds asleep_so_far() const {
    return in.clock->boot_now().time_since_epoch() - in.clock->now().time_since_epoch();
  }
  void publish(std::uint8_t signal) const {
    if (in.publish_signal) in.publish_signal(signal);
  }
};

// Takes a sleep of the machine since the last look off the lease, as the service counted it,
// so that a lease that ran out while the lid was closed is seen lapsed on waking, before any
// frame is read or the channel is asked for again under it. Called with the control state's
// mutex held.
void pass_sleep(Session& s, lease::ClientLease& lease) {
  const auto asleep = s.asleep_so_far();
  const auto slept = asleep - s.asleep_mark;
  // The two clocks are read one after the other: a difference below this is their reading.
  if (slept < kSleepNoticed) return;
  s.asleep_mark = asleep;
  (void)lease.pass_sleep(s.now(), slept);
}

// A stop request already queued, without waiting; a closed channel is dropped as a source.
std::optional<ControlStopRequest> queued_stop(Session& s) {
  if (!s.stops_open) return std::nullopt;
  auto got = s.in.stop_requests.try_recv();
  if (got) return std::move(*got);
  if (got.error() == async::chan::RecvError::closed) s.stops_open = false;
  return std::nullopt;
}

async::Task<std::optional<Code>> attach(Session& s) {
  const ControlAttachParams& params = s.in.attach;
  const api::ControlAttach frame{.identity = params.identity,
                                 .expected_control_epoch = params.expected_control_epoch,
                                 .input_after_sequence = params.input_cursor,
                                 .output_after_sequence = params.output_cursor};
  auto sending = send_text(*s.in.channel, api::encode_control_attach(frame));
  auto sent = co_await std::move(sending);
  if (!sent) co_return sent.error();
  s.input_cursor = params.input_cursor;
  s.output_cursor = params.output_cursor;
  s.window_start = s.now();
  s.message_count = 0;
  co_return std::nullopt;
}

// One lease step under the control-state lock: `refused` when the lease refuses, CONTROL_STATE
// when the lock is poisoned.
template <class Step>
std::optional<Code> with_lease(Session& s, Code refused, Step&& step) {
  auto guard = s.in.control->state().lock();
  if (guard.was_poisoned()) return providers::kControlState;
  if (!step(**guard, s.now())) return refused;
  return std::nullopt;
}

std::optional<Code> accept_output(Session& s, const api::ServerFrame& frame) {
  const auto& events = std::get<api::server_frame::OutputEvents>(frame);
  if (!s.output_cursor) return kControlUnexpectedOutput;
  if (!events.page.validate()) return kControlBadOutput;
  if (auto refused = with_lease(s, kControlOutputScope, [&](lease::ClientLease& lease, auto now) {
        return lease.check_frame_scope(now, s.in.binding, frame).has_value();
      })) {
    return refused;
  }
  if (events.page.identity != events.scope.identity ||
      events.page.after_sequence != *s.output_cursor) {
    return kControlOutputCursor;
  }
  s.output_cursor = events.page.through;
  if (!s.in.outputs) return kControlUnexpectedOutput;
  if (s.in.outputs->try_send(events.page) != async::chan::SendStatus::sent) {
    return kControlOutputBackpressure;
  }
  if (events.page.snapshot_required) return kControlOutputGap;
  return std::nullopt;
}

std::optional<Code> accept_receipts(Session& s, const api::ServerFrame& frame) {
  const auto& batch = std::get<api::server_frame::InputSubmissions>(frame).batch;
  if (!s.input_cursor) return kControlUnexpectedReceipt;
  if (!batch.validate()) return kControlBadReceipt;
  if (auto refused = with_lease(s, kControlReceiptScope, [&](lease::ClientLease& lease, auto now) {
        return lease.check_frame_scope(now, s.in.binding, frame).has_value();
      })) {
    return refused;
  }
  if (batch.after_sequence != *s.input_cursor) return kControlReceiptCursor;
  s.input_cursor = batch.through;
  if (!s.in.receipts) return kControlUnexpectedReceipt;
  if (s.in.receipts->try_send(batch) != async::chan::SendStatus::sent) {
    return kControlReceiptBackpressure;
  }
  if (batch.snapshot_required) return kControlReceiptGap;
  return std::nullopt;
}

async::Task<std::optional<Code>> dispatch(Session& s, const api::ServerFrame& frame) {
  switch (frame.index()) {
    case 0:
      co_return accept_output(s, frame);
    case 1:
      co_return accept_receipts(s, frame);
    case 2: {
      if (auto refused = with_lease(s, kControlBound, [&](lease::ClientLease& lease, auto now) {
            return lease.on_bound_frame(now, s.in.binding, frame).has_value();
          })) {
        co_return refused;
      }
      s.control_epoch = std::get<api::server_frame::Bound>(frame).scope.control_epoch;
      s.publish(kControlSignalBound);
      co_return std::nullopt;
    }
    case 3: {
      std::optional<lease::RenewRequest> renew;
      if (auto refused = with_lease(s, kControlChallenge, [&](lease::ClientLease& lease, auto now) {
            auto answer = lease.on_challenge_frame(now, s.in.binding, frame);
            if (answer) renew = *answer;
            return answer.has_value();
          })) {
        co_return refused;
      }
      const auto& challenge = std::get<api::server_frame::Challenge>(frame);
      const api::ControlOperationRequest request{
          .scope = challenge.scope,
          .operation = api::operation::Renew{.challenge_seq = renew->challenge_seq,
                                             .intent = renew->intent,
                                             .foreground = renew->foreground}};
      auto sending = send_text(*s.in.channel, api::encode_control_operation(request));
      auto sent = co_await std::move(sending);
      if (!sent) co_return sent.error();
      co_return std::nullopt;
    }
    case 4: {
      if (auto refused = with_lease(s, kControlRenew, [&](lease::ClientLease& lease, auto now) {
            return lease.on_renewed_frame(now, s.in.binding, frame).has_value();
          })) {
        co_return refused;
      }
      s.publish(kControlSignalRenewed);
      co_return std::nullopt;
    }
    case 5:
      co_return kControlRemoteEnded;
    default:
      co_return std::get<api::server_frame::Error>(frame).code == kControlEpochMismatch
          ? kControlEpochMismatch
          : kControlRemoteEnded;
  }
}

// Counts one message against the rate window; whether it is within the limit.
bool within_rate(Session& s) {
  const auto now = s.now();
  if (now - s.window_start >= kRateWindow) {
    s.window_start = now;
    s.message_count = 1;
  } else if (s.message_count < std::numeric_limits<std::uint32_t>::max()) {
    ++s.message_count;
  }
  const bool cursors = s.input_cursor || s.output_cursor;
  return s.message_count <= (cursors ? kRateLimitWithCursor : kRateLimitWithoutCursor);
}

// Reads frames until the session fails (its code) or a stop request is taken.
async::Task<std::variant<Code, ControlStopRequest>> receive(Session& s) {
  for (;;) {
    async::Instant expiry;
    {
      auto guard = s.in.control->state().lock();
      if (guard.was_poisoned()) co_return providers::kControlState;
      pass_sleep(s, **guard);
      expiry = (*guard)->expiry();
    }
    if (auto stop = queued_stop(s)) co_return std::move(*stop);
    const auto now = s.now();
    if (now >= expiry) co_return kControlExpired;
    const auto poll = std::min<async::Duration>(kControlPoll, expiry - now);
    auto reading = s.in.channel->next(poll);
    auto message = co_await std::move(reading);
    if (!message) continue;
    switch (message->kind) {
      case providers::SocketRead::Kind::end_of_stream:
        co_return kControlEof;
      case providers::SocketRead::Kind::error:
        co_return kControlReceiveFailed;
      default:
        break;
    }
    if (!within_rate(s)) co_return kControlRateLimit;
    if (message->kind == providers::SocketRead::Kind::close) co_return kControlClosed;
    if (message->kind != providers::SocketRead::Kind::text) co_return kControlFrame;
    auto frame = api::decode_server_frame(message->data);
    if (!frame) co_return kControlFrame;
    auto handling = dispatch(s, *frame);
    if (auto failure = co_await std::move(handling)) co_return *failure;
  }
}

struct LeaseSnapshot {
  async::Instant expiry;  // on the event loop's clock
  std::optional<std::uint64_t> epoch;
};

// The lease to recover under, none when it is no longer valid; `lapsed` says whether it ran
// out of time (a sleep of the machine included).
std::optional<LeaseSnapshot> lease_snapshot(Session& s, bool& lapsed) {
  auto guard = s.in.control->state().lock();
  if (guard.was_poisoned()) return std::nullopt;
  lease::ClientLease& lease = **guard;
  pass_sleep(s, lease);
  const auto now = s.now();
  lapsed = lease.cell()->lapsed(now);
  if (!lease::ClientLease::current_deadline(*lease.cell(), now)) return std::nullopt;
  if (lease.observe(now)) s.recoveries = 0;
  // The lease runs on the run's clock; the waits bounded by it run on the event loop's.
  return LeaseSnapshot{SteadyClock::now() + (lease.expiry() - now), s.control_epoch};
}

void give_up_lease(Session& s) {
  auto guard = s.in.control->state().lock();
  if (!guard.was_poisoned()) (void)(*guard)->lapse(s.now());
}

void disconnect(Session& s) {
  {
    auto guard = s.in.control->state().lock();
    if (!guard.was_poisoned()) (void)(*guard)->detach(s.now(), s.in.binding);
  }
  s.publish(kControlSignalClosed);
}

}  // namespace

std::unique_ptr<ControlChannel> control_channel_over(providers::WebSocket socket,
                                                     async::Executor strand) {
  return std::make_unique<SocketChannel>(
      providers::SessionConnection::start(std::move(socket), strand));
}

async::Task<StopReply> control_stop_exchange(ControlChannel& channel,
                                             api::ControlOperationRequest stop) {
  const auto* operation = std::get_if<api::operation::Stop>(&stop.operation);
  if (operation == nullptr) co_return std::unexpected(kControlEncoding);
  const api::RunIdentity run = stop.scope.identity.run;
  const api::OpaqueId stop_id = operation->stop_id;
  auto sending = send_text(channel, api::encode_control_operation(stop));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(sent.error());
  for (;;) {
    auto reading = channel.next(kControlPoll);
    auto message = co_await std::move(reading);
    if (!message) continue;
    switch (message->kind) {
      case providers::SocketRead::Kind::end_of_stream:
        co_return std::unexpected(kControlEof);
      case providers::SocketRead::Kind::error:
        co_return std::unexpected(kControlReceiveFailed);
      case providers::SocketRead::Kind::text:
        break;
      default:
        co_return std::unexpected(kControlStopUnconfirmed);
    }
    if (message->data.size() > kStopConfirmationMaxText) {
      co_return std::unexpected(kControlStopUnconfirmed);
    }
    auto frame = api::decode_server_frame(message->data);
    if (!frame) co_return std::unexpected(kControlFrame);
    if (const auto* stopped = std::get_if<api::server_frame::Stopped>(&*frame)) {
      const api::StopStatus& status = stopped->status;
      if (status.run == run && status.stop_id == stop_id && status.stop_recorded) {
        co_return status;
      }
      co_return std::unexpected(kControlStopScope);
    }
    if (std::holds_alternative<api::server_frame::Error>(*frame)) {
      co_return std::unexpected(kControlRemoteEnded);
    }
  }
}

async::Task<void> serve_stop_request(ControlChannel& channel, ControlStopRequest request) {
  auto exchange = control_stop_exchange(channel, std::move(request.operation));
  auto raced = co_await async::timeout_at(request.deadline, std::move(exchange));
  StopReply outcome = raced ? std::move(*raced) : StopReply(std::unexpected(kControlStopTimeout));
  (void)request.reply.send(std::move(outcome));
}

Result<std::string, std::string_view> control_query_url(std::string_view control_url) {
  constexpr std::string_view kControlSuffix = "/control";
  auto parsed = url::parse(control_url);
  if (!parsed || !parsed->path.ends_with(kControlSuffix)) return std::unexpected(kControlEndpoint);
  parsed->path.resize(parsed->path.size() - kControlSuffix.size());
  parsed->path += "/query";
  parsed->scheme = parsed->scheme == "wss" ? "https" : "http";
  return parsed->serialize();
}

async::Task<Result<RecoveredControl, std::string_view>> recover_control_channel(
    const ControlRecoveryParams& params, providers::RtcControl& control,
    std::optional<std::uint64_t> known_epoch, async::Instant deadline) {
  const Clock& clock = *params.clock;
  providers::HeaderList headers = params.headers;
  auto credential = copy_credential(control);
  if (!credential) co_return std::unexpected(credential.error());
  set_header(headers, "Authorization", fmt::format("Bearer {}", *credential));

  std::uint64_t epoch = 0;
  if (known_epoch) {
    epoch = *known_epoch;
  } else {
    auto query_url = control_query_url(params.control_url);
    if (!query_url) co_return std::unexpected(query_url.error());
    auto querying = query_run_status(
        std::move(*query_url), *credential, params.identity, deadline, params.make_query_client);
    auto status = co_await std::move(querying);
    if (!status) co_return std::unexpected(status.error());
    auto guard = control.state().lock();
    if (guard.was_poisoned()) co_return std::unexpected(providers::kControlState);
    auto checked = (*guard)->check_status(clock.now(), *status);
    if (!checked) co_return std::unexpected(kControlEnded);
    if (!*checked) co_return std::unexpected(kControlEpochMissing);
    epoch = **checked;
  }

  // Attempts go on while the lease lasts: a network that is gone refuses each connection at
  // once, and a fixed count of attempts gave up a run whose lease still had seconds to run.
  std::optional<providers::NodeConnection> connection;
  for (bool first = true; !connection; first = false) {
    if (!first) {
      if (SteadyClock::now() + kRecoveryPause >= deadline) break;
      co_await async::sleep_for(kRecoveryPause);
    }
    credential = copy_credential(control);
    if (!credential) co_return std::unexpected(credential.error());
    set_header(headers, "Authorization", fmt::format("Bearer {}", *credential));
    {
      auto guard = control.state().lock();
      if (guard.was_poisoned()) co_return std::unexpected(providers::kControlState);
      if (!lease::ClientLease::current_deadline(*(*guard)->cell(), clock.now())) {
        co_return std::unexpected(kControlEnded);
      }
    }
    const auto attempt_deadline = std::min(SteadyClock::now() + kRecoveryAttemptTime, deadline);
    auto connecting = connect_once(params.connect, params.control_url, headers);
    auto raced = co_await async::timeout_at(attempt_deadline, std::move(connecting));
    if (raced && *raced) connection = std::move(*raced);
  }
  if (!connection) co_return std::unexpected(kControlConnectFailed);
  if (!connection->continuous_control) co_return std::unexpected(kControlRecoveryUnsupported);

  std::optional<lease::AttachRequest> attach;
  {
    auto guard = control.state().lock();
    if (guard.was_poisoned()) co_return std::unexpected(providers::kControlState);
    auto granted = (*guard)->reattach(clock.now(), epoch);
    if (!granted) co_return std::unexpected(kControlEnded);
    attach = std::move(*granted);
  }
  const async::Executor strand = co_await asio::this_coro::executor;
  co_return RecoveredControl{control_channel_over(std::move(connection->stream), strand),
                             std::move(*attach)};
}

ControlRecovery control_recovery(std::shared_ptr<const ControlRecoveryParams> params,
                                 std::shared_ptr<providers::RtcControl> control) {
  return [params = std::move(params), control = std::move(control)](
             std::optional<std::uint64_t> epoch, async::Instant deadline) {
    return recover_held(params, control, epoch, deadline);
  };
}

async::Task<void> control_session_loop(ControlSessionInputs inputs) {
  Session s(std::move(inputs));
  for (;;) {
    std::variant<Code, ControlStopRequest> ended;
    auto attaching = attach(s);
    if (auto failure = co_await std::move(attaching)) {
      ended = *failure;
    } else {
      auto receiving = receive(s);
      ended = co_await std::move(receiving);
    }
    if (auto* stop = std::get_if<ControlStopRequest>(&ended)) {
      auto serving = serve_stop_request(*s.in.channel, std::move(*stop));
      co_await std::move(serving);
      break;
    }
    const Code failure = std::get<Code>(ended);
    // A stop that is already waiting is served on the failed channel: its exchange reports its
    // own code to the requester, and the failure is neither logged nor healed.
    if (auto stop = queued_stop(s)) {
      auto serving = serve_stop_request(*s.in.channel, std::move(*stop));
      co_await std::move(serving);
      break;
    }
    // The run was asked to stop and its request is on its way: the channel went with the stop.
    if (s.in.run_stop && s.in.run_stop->load(std::memory_order_acquire)) break;
    const bool recoverable =
        s.in.recovery_allowed && s.in.recover &&
        std::ranges::find(kRecoverableCodes, failure) != kRecoverableCodes.end();
    bool lapsed = false;
    const auto snapshot = lease_snapshot(s, lapsed);
    if (recoverable && s.recoveries < kMaxRecoveries && snapshot) {
      ++s.recoveries;
      if (s.in.healing) s.in.healing->begin();
      auto recovering = s.in.recover(snapshot->epoch, snapshot->expiry);
      auto raced = co_await async::timeout_at(snapshot->expiry, std::move(recovering));
      const bool healed = raced && *raced;
      if (s.in.healing) s.in.healing->end(healed);
      if (healed) {
        RecoveredControl& recovered = **raced;
        s.in.channel = std::move(recovered.channel);
        s.in.binding = recovered.attach.token;
        s.in.attach.expected_control_epoch = recovered.attach.expected_control_epoch;
        s.in.attach.input_cursor = s.input_cursor;
        s.in.attach.output_cursor = s.output_cursor;
        continue;
      }
      // The recovery gives up a little before the lease's end (no pause fits any more); the
      // lease is over then, and the rest of the run must read it as lapsed, the network gone,
      // not as ended by the service, whichever of them looks first.
      give_up_lease(s);
      log::err("VELSOR_RTC_CONTROL_FAILURE code={}", kControlRecoveryFailed);
      break;
    }
    // A channel lost under a lease that has run out is not recovered, whatever the channel
    // said: the lease expired first.
    log::err("VELSOR_RTC_CONTROL_FAILURE code={}",
             recoverable && lapsed ? kControlExpired : failure);
    break;
  }
  disconnect(s);
  auto closing = s.in.channel->close();
  (void)co_await async::timeout_at(SteadyClock::now() + kControlSendTime, std::move(closing));
}

}  // namespace velsor::managed_run
