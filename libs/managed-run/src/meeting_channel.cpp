// The meeting socket of a managed run: its reading task, its writes, the meeting task's wait
// step and turns, direction status reports, and the recovery that reopens the socket.
//
// Everything that touches one socket runs on the meeting task's strand: the reading task is
// started there and the writes are awaited there, so the socket's one read and one write never
// meet on two threads.
#include "velsor/managed-run/meeting_channel.hpp"
#include "velsor/managed-run/meeting_stop_race.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "velsor/account/run_errors.hpp"
#include "velsor/async/oneshot.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/providers/tls.hpp"

namespace velsor::managed_run {

namespace asio = boost::asio;
using rtc_run::MeetingRecovery;

namespace {

// One message read ahead: a slow meeting task holds the socket instead of queueing its reads.
constexpr std::size_t kReadAhead = 1;
// The socket's write buffer (bytes).
constexpr std::size_t kMeetingWriteBuffer = 0x20000;
constexpr std::string_view kAuthorization = "authorization";

bool is_last(const providers::SocketRead& read) {
  return read.kind != providers::SocketRead::Kind::text &&
         read.kind != providers::SocketRead::Kind::binary;
}

// Reads the socket into `frames` until the socket ends, the meeting task lets go of the frames,
// or the socket's owner drops it (the release is closed; the pending read is abandoned, which is
// safe only because nobody uses the socket after that).
async::Task<void> read_meeting_socket(std::shared_ptr<providers::WebSocket> socket,
                                      async::chan::Sender<providers::SocketRead> frames,
                                      async::oneshot::Receiver<bool> released) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    std::variant<providers::SocketRead, std::monostate> got;
    try {
      got = co_await (socket->read() || released.ready());
    } catch (const std::exception&) {
      co_return;
    }
    if (got.index() == 1) co_return;
    providers::SocketRead read = std::move(std::get<0>(got));
    const bool last = is_last(read);
    auto handing = frames.send(std::move(read));
    if (!co_await std::move(handing) || last) co_return;
  }
}

// Ends the calling coroutine as aborted when a time-out race was decided against it: the socket
// operations end a cancelled wait with an ordinary failure value, which the race would otherwise
// take for the operation's own outcome.
async::Task<void> unless_cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted, "time limit");
  }
}

// One message's JSON text in a buffer that starts with room for a short message, or
// "RTC_CONTROL_ENCODING" when the writer fails.
template <class Encode>
Result<std::string, providers::EngineError> encoded(Encode encode) {
  try {
    std::string text;
    text.reserve(kClientMessageReserve);
    text += encode();
    return text;
  } catch (const std::exception&) {
    return std::unexpected(run_code_error(kMeetingEncoding));
  }
}

// `op`'s outcome, or aborted when the wait for it was cancelled.
template <class T>
async::Task<T> unless_cancelled(async::Task<T> op) {
  auto done = co_await std::move(op);
  co_await unless_cancelled();
  co_return done;
}

// A write that owns both its writer and its text, for a race that may leave it behind.
async::Task<Result<void>> write_owned(std::shared_ptr<MeetingWriter> writer, std::string text) {
  auto writing = writer->write_text(std::move(text));
  co_return co_await unless_cancelled(std::move(writing));
}

// The recovery's copy of the upgrade headers, with the current bearer token.
Result<providers::HeaderList, providers::EngineError> headers_with_token(
    const MeetingRecovery& recovery) {
  std::string token;
  {
    if (!recovery.credential) return std::unexpected(run_code_error(kRunState));
    auto guard = recovery.credential->lock();
    if (guard.was_poisoned()) return std::unexpected(run_code_error(kRunState));
    token = *guard;
  }
  providers::HeaderList headers = recovery.headers;
  const std::string value = "Bearer " + token;
  bool replaced = false;
  for (auto& [name, held] : headers) {
    if (!text::equals_ignore_ascii_case(name, kAuthorization)) continue;
    held = value;
    replaced = true;
  }
  if (!replaced) headers.emplace_back(std::string(kAuthorization), value);
  return headers;
}

bool revoked(const std::shared_ptr<const std::atomic<bool>>& stop,
             const std::shared_ptr<const lease::LeaseCell>& lease, const Clock& clock) {
  return (stop && stop->load(std::memory_order_acquire)) ||
         !rtc_run::lease_valid(lease, clock.now());
}

// One recovery attempt: connect, check, resume, and the service's deciding answer. The socket
// is held behind a pointer only so that the attempt's result can wait in a time-out race.
async::Task<Result<std::shared_ptr<providers::WebSocket>, providers::EngineError>> recovery_attempt(
    const MeetingRecovery& recovery, std::shared_ptr<const std::atomic<bool>> stop,
    std::shared_ptr<const lease::LeaseCell> lease, async::Duration write_limit) {
  auto headers = headers_with_token(recovery);
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  if (!recovery.connect) co_return std::unexpected(run_code_error(kMediaConnect));
  auto connecting = recovery.connect(recovery.url, std::move(*headers));
  auto connected = co_await std::move(connecting);
  co_await unless_cancelled();
  if (!connected) co_return std::unexpected(run_code_error(kMediaConnect));
  if (!connected->meeting_recovery) co_return std::unexpected(run_code_error(kRecoveryUnsupported));
  auto socket = std::make_shared<providers::WebSocket>(std::move(connected->stream));
  if (revoked(stop, lease, *recovery.clock))
    co_return std::unexpected(run_code_error(kRecoveryRevoked));

  api::ResumeQuery query{.identity = recovery.identity};
  if (recovery.output_cursor) query.resume_after = recovery.output_cursor->load();
  auto text = encoded([&query] { return api::encode_resume_query(query); });
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto writing = unless_cancelled(socket->write_text(std::move(*text)));
  auto bounded = async::timeout(write_limit, std::move(writing));
  auto written = co_await std::move(bounded);
  co_await unless_cancelled();
  if (!written) co_return std::unexpected(run_code_error(kControlTimeout));
  if (!*written) co_return std::unexpected(run_code_error(kControlWrite));

  auto reading = socket->read();
  const providers::SocketRead read = co_await std::move(reading);
  co_await unless_cancelled();
  auto answer = rtc_run::read_meeting_message(read);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (std::holds_alternative<api::server::Active>(*answer)) {
    if (revoked(stop, lease, *recovery.clock))
      co_return std::unexpected(run_code_error(kRecoveryRevoked));
    co_return socket;
  }
  if (const auto* error = std::get_if<api::server::Error>(&*answer);
      error && error->code == kMediaAlreadyAttached) {
    co_return std::unexpected(run_code_error(kMediaConnect));
  }
  co_return std::unexpected(run_code_error(kRecoveryRejected));
}

async::Task<Result<providers::NodeConnection, providers::EngineError>> connect_meeting(
    providers::ConnectContext context, std::string url, providers::HeaderList headers) {
  providers::install_default_crypto_provider();
  const providers::WebSocketConfig limits{.max_message_size = kMeetingMessageLimit,
                                          .max_frame_size = kMeetingMessageLimit,
                                          .write_buffer_size = kMeetingWriteBuffer};
  auto connecting = providers::connect_provider_websocket(
      std::move(context), std::nullopt, limits, std::move(url), std::move(headers));
  co_return co_await std::move(connecting);
}

}  // namespace

struct MeetingSocket::Impl {
  std::shared_ptr<providers::WebSocket> socket;
  async::chan::Receiver<providers::SocketRead> frames;
  // Dropped with the socket's owner: ends the reading task.
  async::oneshot::Sender<bool> release;
};

std::shared_ptr<MeetingSocket> MeetingSocket::start(providers::WebSocket socket,
                                                    async::Executor strand) {
  auto [frames_tx, frames_rx] = async::chan::bounded<providers::SocketRead>(kReadAhead);
  auto [release_tx, release_rx] = async::oneshot::channel<bool>();
  auto shared = std::make_shared<providers::WebSocket>(std::move(socket));
  asio::co_spawn(strand,
                 read_meeting_socket(shared, std::move(frames_tx), std::move(release_rx)),
                 asio::detached);
  return std::make_shared<MeetingSocket>(std::unique_ptr<Impl>(
      new Impl{std::move(shared), std::move(frames_rx), std::move(release_tx)}));
}

MeetingSocket::MeetingSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MeetingSocket::~MeetingSocket() = default;

async::chan::Receiver<providers::SocketRead>& MeetingSocket::frames() {
  return impl_->frames;
}

async::Task<Result<void>> MeetingSocket::write_text(std::string text) {
  auto socket = impl_->socket;
  co_return co_await socket->write_text(std::move(text));
}

namespace rtc_run {

async::Task<Result<void, providers::EngineError>> send_client_message(
    std::shared_ptr<MeetingWriter> writer, api::ClientMessage message, async::Duration limit) {
  auto text = encoded([&message] { return api::encode_client_message(message); });
  if (!text) co_return std::unexpected(std::move(text.error()));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto writing = write_owned(std::move(writer), std::move(*text));
  auto bounded = async::timeout_at(deadline, std::move(writing));
  auto written = co_await std::move(bounded);
  if (!written) co_return std::unexpected(run_code_error(kControlTimeout));
  if (!*written) co_return std::unexpected(run_code_error(kControlWrite));
  co_return Result<void, providers::EngineError>{};
}

std::expected<api::Server, providers::EngineError> read_meeting_message(
    const providers::SocketRead& read) {
  switch (read.kind) {
    case providers::SocketRead::Kind::text: {
      if (read.data.size() > kMeetingMessageLimit) break;
      auto record = api::decode_server_message(read.data);
      if (!record) break;
      return std::move(*record);
    }
    case providers::SocketRead::Kind::binary:
      break;
    case providers::SocketRead::Kind::close:
    case providers::SocketRead::Kind::end_of_stream:
    case providers::SocketRead::Kind::error:
      return std::unexpected(run_code_error(kMeetingClosed));
  }
  return std::unexpected(run_code_error(kMeetingFrame));
}

async::Task<WaitResult> meeting_wait_step(async::chan::Receiver<providers::SocketRead>& frames,
                                          async::chan::Receiver<api::ClientMessage>& queue,
                                          async::Interval& heartbeat, async::Duration pause,
                                          WaitSources enabled) {
  if (!enabled.channel && !enabled.queue && !enabled.heartbeat && !enabled.pause) {
    co_return wait_result::NoSource{};
  }
  auto waiting = async::select(async::Order::random,
                               async::maybe(enabled.channel, async::recv(frames)),
                               async::maybe(enabled.queue, async::recv(queue)),
                               async::maybe(enabled.heartbeat, async::tick(heartbeat)),
                               async::maybe(enabled.pause, async::after(pause)));
  auto got = co_await std::move(waiting);
  switch (got.index()) {
    case 0: {
      auto& read = std::get<0>(got);
      if (!read) co_return wait_result::Failure{run_code_error(kMeetingClosed)};
      auto record = read_meeting_message(*read);
      if (!record) co_return wait_result::Failure{std::move(record.error())};
      co_return wait_result::Record{std::move(*record)};
    }
    case 1: {
      auto& message = std::get<1>(got);
      if (!message) co_return wait_result::QueueClosed{};
      co_return wait_result::Outgoing{std::move(*message)};
    }
    case 2:
      co_return wait_result::Tick{std::get<2>(got)};
    default:
      co_return wait_result::PauseElapsed{};
  }
}

Result<void, providers::EngineError> apply_direction_status(DirectionStatusReporter& reporter,
                                                            StatusRevisions& last,
                                                            Direction direction,
                                                            std::uint64_t revision,
                                                            const api::DirectionStatus& status) {
  auto target = std::find_if(reporter.directions.begin(),
                             reporter.directions.end(),
                             [direction](const auto& t) { return t.direction == direction; });
  bool valid = target != reporter.directions.end() && revision != 0;
  if (const auto* retrying = std::get_if<api::direction_status::Retrying>(&status)) {
    valid = valid && retrying->attempt >= 1 && retrying->attempt <= kMeetingRecoveryAttempts &&
            retrying->total == kMeetingRecoveryAttempts;
  }
  if (!valid) return std::unexpected(run_code_error(kStatusScope));

  auto& applied = last[index_of(direction)];
  if (revision <= applied) return {};
  applied = revision;

  const auto bit = static_cast<std::uint8_t>(1U << index_of(direction));
  const bool unavailable = std::holds_alternative<api::direction_status::Unavailable>(status);
  if (reporter.unavailable) {
    // Only ever set: a lost direction stays lost for the rest of the run.
    const auto before =
        unavailable ? reporter.unavailable->fetch_or(bit) : reporter.unavailable->load();
    if (!unavailable && (before & bit) != 0) return {};
  }
  if (!unavailable && reporter.client_events) {
    const bool recovered = std::holds_alternative<api::direction_status::Recovered>(status);
    account::client_events::connection_changed(*reporter.client_events, recovered, direction);
  }
  if (reporter.status_event) {
    // A full or closed channel loses the report; the bit above is what the run goes by.
    (void)target->events.try_send(reporter.status_event(status));
  }
  return {};
}

providers::EngineError native_operation_failure(std::string_view operation, std::string_view cause,
                                                const Clock& clock) {
  const auto unix_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch())
          .count();
  log::err(
      "VELSOR_RTC_NATIVE_OPERATION unix_ms={} operation={} cause={}", unix_ms, operation, cause);
  return run_code_error(operation);
}

MeetingConnect meeting_socket_connect(providers::ConnectContext context) {
  return [context = std::move(context)](std::string url, providers::HeaderList headers) {
    return connect_meeting(context, std::move(url), std::move(headers));
  };
}

bool lease_valid(const std::shared_ptr<const lease::LeaseCell>& lease, async::Instant now) {
  return lease && lease::ClientLease::current_deadline(*lease, now).has_value();
}

async::Task<Result<providers::WebSocket, providers::EngineError>> recover_meeting_channel(
    const MeetingRecovery& recovery, std::shared_ptr<const std::atomic<bool>> stop,
    std::shared_ptr<const lease::LeaseCell> lease, MeetingTimings timings) {
  // Attempts go on for the whole recovery time: a network that is gone refuses each connection
  // at once, and a fixed count of attempts gave up within a second or two of a cut.
  const auto give_up = std::chrono::steady_clock::now() + timings.heal_limit;
  for (bool first = true;; first = false) {
    if (!first) {
      if (std::chrono::steady_clock::now() + timings.attempt_pause >= give_up)
        co_return std::unexpected(run_code_error(kRecoveryTimeout));
      co_await async::sleep_for(timings.attempt_pause);
    }
    if (revoked(stop, lease, *recovery.clock))
      co_return std::unexpected(run_code_error(kRecoveryRevoked));
    auto attempt = recovery_attempt(recovery, stop, lease, timings.write_limit);
    auto bounded = async::timeout(timings.attempt_limit, std::move(attempt));
    auto outcome = co_await std::move(bounded);
    if (outcome) {
      if (*outcome) co_return std::move(*outcome->value());
      if (outcome->error().code() != kMediaConnect) co_return std::unexpected(outcome->error());
    }
  }
}

namespace {

// The recovery's socket, or none when it failed (a form a time-out race can hold).
async::Task<std::optional<providers::WebSocket>> recover_or_none(
    const MeetingRecovery& recovery, std::shared_ptr<const std::atomic<bool>> stop,
    std::shared_ptr<const lease::LeaseCell> lease, MeetingTimings timings) {
  auto recovering = recover_meeting_channel(recovery, std::move(stop), std::move(lease), timings);
  auto recovered = co_await std::move(recovering);
  if (!recovered) co_return std::nullopt;
  co_return std::move(*recovered);
}

// What the meeting task keeps between its turns.
class MeetingTask {
 public:
  explicit MeetingTask(MeetingControlInputs inputs, async::Executor strand)
      : in_(std::move(inputs)),
        strand_(std::move(strand)),
        socket_(MeetingSocket::start(std::move(in_.channel), strand_)),
        heartbeat_(in_.timings.heartbeat_period, async::MissedTick::burst, started_),
        last_life_(started_) {}

  async::Task<void> run() {
    for (;;) {
      if (in_.stop && in_.stop->load(std::memory_order_acquire)) co_return;
      const WaitSources enabled{.channel = true,
                                .queue = queue_open_,
                                .heartbeat = in_.heartbeat && active_seen_,
                                .pause = true};
      auto stepping = meeting_wait_step(
          socket_->frames(), in_.outgoing, heartbeat_, in_.timings.pause, enabled);
      auto step = co_await std::move(stepping);
      auto turn = take_turn(std::move(step));
      const Turn outcome = co_await std::move(turn);
      if (outcome == Turn::end) co_return;
      if (outcome == Turn::go_on) continue;
      // A failure once the run was asked to stop is the stop's doing (the node closing the
      // socket as the stop reaches it): the task ends quietly, neither healed nor reported.
      if (in_.stop && in_.stop->load(std::memory_order_acquire)) co_return;
      // A failure: healed, or delivered as the last event.
      auto healing = heal();
      if (co_await std::move(healing)) continue;
      auto delivering = deliver(MeetingEvent(std::unexpected(std::move(*failure_))));
      (void)co_await std::move(delivering);
      co_return;
    }
  }

 private:
  enum class Turn { go_on, failed, end };

  async::Task<Turn> take_turn(WaitResult step) {
    if (auto* record = std::get_if<wait_result::Record>(&step)) {
      auto handling = handle(std::move(record->record));
      co_return co_await std::move(handling);
    }
    if (auto* failure = std::get_if<wait_result::Failure>(&step)) {
      co_return fail(std::move(failure->error));
    }
    if (auto* outgoing = std::get_if<wait_result::Outgoing>(&step)) {
      auto writing = write(std::move(outgoing->message));
      co_return co_await std::move(writing);
    }
    if (std::holds_alternative<wait_result::QueueClosed>(step)) {
      queue_open_ = false;
      co_return Turn::go_on;
    }
    if (const auto* tick = std::get_if<wait_result::Tick>(&step)) {
      const auto now = std::chrono::steady_clock::now();
      // A tick taken a whole period after it fell due finds this task itself held up (a frozen
      // desktop, swapping, a debugger): meanwhile no heartbeat went out and nothing was read,
      // so the service's silence is counted again from now, not from before the hold-up.
      if (now - tick->due >= in_.timings.heartbeat_period) listening_since_ = now;
      if (now - std::max(last_life_, listening_since_) >= in_.timings.silence_limit) {
        co_return fail(run_code_error(kControlTimeout));
      }
      // Invariant: counter_ is the nonce of the last heartbeat written, 0 before the first.
      counter_ = nonces_.next();
      auto writing = write(api::client_message::Heartbeat{counter_});
      co_return co_await std::move(writing);
    }
    co_return Turn::go_on;  // the pause: look at the stop flag again
  }

  async::Task<Turn> write(api::ClientMessage message) {
    auto sending = send_client_message(socket_, std::move(message), in_.timings.write_limit);
    auto sent = co_await std::move(sending);
    if (!sent) co_return fail(std::move(sent.error()));
    co_return Turn::go_on;
  }

  async::Task<Turn> handle(api::Server record) {
    if (const auto* echo = std::get_if<api::server::Heartbeat>(&record)) {
      if (!in_.heartbeat || echo->nonce == 0 || echo->nonce > counter_) {
        co_return fail(run_code_error(kHeartbeatScope));
      }
      // An echo older than the acknowledged one is no sign of life.
      if (echo->nonce > acknowledged_) {
        acknowledged_ = echo->nonce;
        last_life_ = std::chrono::steady_clock::now();
      }
      co_return Turn::go_on;
    }
    if (const auto* status = std::get_if<api::server::DirectionStatus>(&record)) {
      if (!in_.reporter) co_return fail(run_code_error(kStatusUnnegotiated));
      auto applied = apply_direction_status(
          *in_.reporter, revisions_, status->direction, status->revision, status->status);
      if (!applied) co_return fail(std::move(applied.error()));
      co_return Turn::go_on;
    }
    if (std::holds_alternative<api::server::OutputBuffer>(record)) {
      // Never waits: a closed channel drops it, a full one ends the task.
      const auto status = in_.events.try_send(MeetingEvent(std::move(record)));
      co_return status == async::chan::SendStatus::full ? Turn::end : Turn::go_on;
    }
    if (std::holds_alternative<api::server::Active>(record) && !active_seen_) {
      active_seen_ = true;
      last_life_ = std::chrono::steady_clock::now();
    }
    auto delivering = deliver(MeetingEvent(std::move(record)));
    co_return co_await std::move(delivering) ? Turn::go_on : Turn::end;
  }

  Turn fail(providers::EngineError error) {
    failure_.emplace(std::move(error));
    return Turn::failed;
  }

  async::Task<bool> deliver(MeetingEvent event) {
    auto sending = in_.events.send(std::move(event));
    auto bounded = async::timeout(in_.timings.delivery_limit, std::move(sending));
    auto sent = co_await std::move(bounded);
    co_return sent.has_value() && *sent;
  }

  // Reopens the socket when the failure is a silent or lost socket, heartbeats are
  // negotiated and the lease is valid; true when the run goes on on a new socket.
  // A failed write is a lost socket too: a connection the network cut is as often found by the
  // next heartbeat or queued message written as by the read, whichever of the two runs first.
  async::Task<bool> heal() {
    const auto& code = failure_->code();
    const bool lost = code == kControlTimeout || code == kMeetingClosed || code == kControlWrite;
    if (!in_.heartbeat || !lost) co_return false;
    if (!lease_valid(in_.lease, in_.recovery.clock->now())) co_return false;
    socket_.reset();
    if (in_.healing) in_.healing->begin();
    auto recovering = recover_or_none(in_.recovery, in_.stop, in_.lease, in_.timings);
    auto bounded = async::timeout(in_.timings.heal_limit, std::move(recovering));
    auto recovered = co_await std::move(bounded);
    const bool healed = recovered && *recovered;
    if (in_.healing) in_.healing->end(healed);
    if (!healed) co_return false;
    socket_ = MeetingSocket::start(std::move(**recovered), strand_);
    last_life_ = std::chrono::steady_clock::now();
    failure_.reset();
    log::err("VELSOR_RTC_MEETING_CONTROL state=recovered");
    co_return true;
  }

  MeetingControlInputs in_;
  async::Executor strand_;
  async::Instant started_ = std::chrono::steady_clock::now();
  std::shared_ptr<MeetingSocket> socket_;  // empty only while healing
  async::Interval heartbeat_;
  api::HeartbeatNonces nonces_;
  std::uint64_t counter_ = 0;
  std::uint64_t acknowledged_ = 0;  // the highest nonce echoed
  async::Instant last_life_;
  // When the task last came back from being held up (see the tick); the start before that.
  async::Instant listening_since_ = started_;
  bool active_seen_ = false;
  bool queue_open_ = true;
  StatusRevisions revisions_{};
  std::optional<providers::EngineError> failure_;  // set by a failed turn until healed or delivered
};

}  // namespace

async::Task<void> meeting_control_loop(MeetingControlInputs inputs) {
  const async::Executor strand = co_await asio::this_coro::executor;
  MeetingTask task(std::move(inputs), strand);
  auto running = task.run();
  co_await std::move(running);
}

async::Task<void> announce_direction_lost(providers::EventSender events, Direction direction,
                                          async::Duration limit) {
  const providers::EngineError error = direction_unavailable_error(direction == Direction::Speak);
  providers::ProviderEvent lost{providers::ProviderEvent::Failed::of(error)};
  auto sending = events.send(std::move(lost));
  auto bounded = async::timeout(limit, std::move(sending));
  (void)co_await std::move(bounded);
}

}  // namespace rtc_run

namespace {

async::Task<void> answer_branch(async::Task<bool> branch, async::oneshot::Sender<bool> answer) {
  auto running = std::move(branch);
  const bool confirmed = co_await std::move(running);
  answer.send(confirmed);
}

}  // namespace

struct StopRace::Impl {
  struct Branch {
    std::optional<async::oneshot::Receiver<bool>> answer;
    std::optional<async::JoinHandle<void>> task;
    bool reported = false;
  };
  std::array<Branch, 2> branches;
};

StopRace::StopRace(async::Executor executor, async::Task<bool> control, async::Task<bool> http)
    : impl_(std::make_unique<Impl>()) {
  std::array<async::Task<bool>, 2> tasks{std::move(control), std::move(http)};
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto [tx, rx] = async::oneshot::channel<bool>();
    impl_->branches[i].answer.emplace(std::move(rx));
    impl_->branches[i].task.emplace(
        async::spawn(executor, answer_branch(std::move(tasks[i]), std::move(tx))));
  }
}

StopRace::~StopRace() {
  for (auto& branch : impl_->branches) {
    if (branch.task) branch.task->abort();
  }
}

async::Task<std::optional<StopFinish>> StopRace::next() {
  auto& control = impl_->branches[0];
  auto& http = impl_->branches[1];
  if (control.reported && http.reported) co_return std::nullopt;
  auto waiting = async::select(async::Order::random,
                               async::maybe(!control.reported, async::recv(*control.answer)),
                               async::maybe(!http.reported, async::recv(*http.answer)));
  auto got = co_await std::move(waiting);
  const std::size_t index = got.index();
  auto& branch = impl_->branches[index];
  // Invariant: a reported branch is never looked at again.
  branch.reported = true;
  const auto& answer = index == 0 ? std::get<0>(got) : std::get<1>(got);
  co_return StopFinish{index == 0 ? StopBranch::control : StopBranch::http,
                       answer.has_value() && *answer};
}

}  // namespace velsor::managed_run
