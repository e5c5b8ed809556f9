#include "velsor/managed-run/stop_run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <algorithm>
#include <random>
#include <utility>

#include "creation_http.hpp"
#include "velsor/api/control_frames.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::managed_run {

namespace asio = boost::asio;

std::string stop_path(const api::OpaqueId& run_id) {
  return fmt::format("v1/rtc/runs/{}/stop", run_id.text());
}

StopSpawner spawner_on(async::Executor executor) {
  return [executor](async::Task<void> task) {
    // A task on a strand of its own; dropping the handle lets it run on.
    (void)async::spawn(executor, std::move(task));
    return true;
  };
}

namespace {

using Reply = Result<account::HttpReply, account::HttpFailure>;

std::chrono::milliseconds left_until(const RunTiming& timing, Instant deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - timing.now()));
}

// POST of a stop request. None when the token may not go out as a header.
std::optional<account::HttpRequest> stop_post(const url::Url& address, const std::string& token,
                                              const api::StopRequest& request,
                                              std::chrono::milliseconds timeout) {
  if (!detail::usable_bearer_token(token)) return std::nullopt;
  account::HttpRequest http;
  http.method = "POST";
  http.url = address;
  http.headers.emplace_back("Authorization", "Bearer " + token);
  http.headers.emplace_back("Content-Type", "application/json");
  http.body = api::encode_stop_request(request);
  http.timeout = timeout;
  http.max_body = kStopReplyLimit;
  return http;
}

enum class Attempt { confirmed, retry, give_up };

// What one HTTP stop reply says.
Attempt judge_stop_reply(const Reply& reply, const api::StopRequest& request) {
  if (!reply) return Attempt::retry;
  const unsigned status = reply->status;
  if (status >= 200 && status <= 299) {
    if (!reply->body) {
      return reply->body.error() == account::BodyError::too_large ? Attempt::give_up
                                                                  : Attempt::retry;
    }
    if (reply->body->size() > kStopReplyLimit) return Attempt::give_up;
    auto stop = api::decode_stop_status(*reply->body);
    if (stop && stop->run == request.identity.run && stop->stop_id == request.stop_id &&
        stop->stop_recorded) {
      return Attempt::confirmed;
    }
    return Attempt::retry;
  }
  if (status == 429) return Attempt::retry;
  if (status >= 400 && status <= 499) return Attempt::give_up;
  return Attempt::retry;
}

async::Task<bool> http_stop(const StopSequence& s, const RunTiming& timing) {
  auto first_pause = timing.pause_until(timing.now() + kHttpStopDelay);
  co_await std::move(first_pause);
  // Asked again until the stop is confirmed or refused, or no pause is left in its window: a
  // network that is gone fails each request at once, and a stop given up after two of them left
  // the run going, and billed, at the node with nobody told once the network came back.
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      const auto pause = attempt == 1 ? kHttpStopRetryPause : kHttpStopLaterPause;
      if (timing.now() + pause >= s.deadline) co_return false;
      auto pausing = timing.pause_until(timing.now() + pause);
      co_await std::move(pausing);
    }
    if (timing.now() >= s.deadline) co_return false;
    auto post = stop_post(s.address, s.token, s.request, left_until(timing, s.deadline));
    if (!post) co_return false;
    auto sent = s.client->send(std::move(*post));
    const Reply reply = co_await std::move(sent);
    switch (judge_stop_reply(reply, s.request)) {
      case Attempt::confirmed:
        co_return true;
      case Attempt::give_up:
        co_return false;
      case Attempt::retry:
        break;
    }
  }
}

async::Task<bool> control_stop(async::oneshot::Receiver<providers::StopAck> outcome) {
  auto received = co_await outcome.recv();
  co_return received.has_value();
}

// Ends the race at the first branch that confirms; a branch that ends unconfirmed lets the other
// go on.
struct UntilConfirmed {
  asio::cancellation_type_t operator()(std::exception_ptr failure, bool confirmed) const noexcept {
    return !failure && confirmed ? asio::cancellation_type::terminal
                                 : asio::cancellation_type::none;
  }
};

bool coin() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return (random() & 1u) != 0;
}

}  // namespace

async::Task<bool> stop_run(StopSequence sequence, RunTiming timing) {
  if (!sequence.control_outcome) {
    auto alone = http_stop(sequence, timing);
    co_return co_await std::move(alone);
  }
  auto ex = co_await asio::this_coro::executor;
  auto control =
      asio::co_spawn(ex, control_stop(std::move(*sequence.control_outcome)), asio::deferred);
  auto http = asio::co_spawn(ex, http_stop(sequence, timing), asio::deferred);
  // Neither branch is favoured: which starts first is drawn each time.
  auto settle = [](auto group) -> async::Task<bool> {
    auto [order, e0, r0, e1, r1] = co_await group.async_wait(UntilConfirmed{}, asio::use_awaitable);
    (void)order;
    co_return (!e0 && r0) || (!e1 && r1);
  };
  if (coin()) {
    auto raced =
        settle(asio::experimental::make_parallel_group(std::move(control), std::move(http)));
    co_return co_await std::move(raced);
  }
  auto raced = settle(asio::experimental::make_parallel_group(std::move(http), std::move(control)));
  co_return co_await std::move(raced);
}

async::Task<void> run_stop_task(StopGuard guard, StopSequence sequence, RunTiming timing) {
  const Instant deadline = sequence.deadline;
  auto stopping = stop_run(std::move(sequence), timing);
  auto raced = async::timeout_at(timing.loop_instant(deadline), std::move(stopping));
  auto outcome = co_await std::move(raced);
  const bool confirmed = outcome.has_value() && *outcome;
  log::err("VELSOR_RTC_STOP confirmed={}", confirmed);
  guard.release();
}

namespace {

bool is_final_cleanup_code(std::string_view code) {
  return code == "CONTROL_QUERY_VERSION" || code == "CONTROL_QUERY_SCOPE" ||
         code == "CONTROL_QUERY_STATE" || code == "CONTROL_QUERY_UNAUTHORIZED";
}

// The reply's own checks: version, scope, and stop flags that follow one another.
Result<void, std::string> check_creation_status(const api::CreationQuery& query,
                                                const api::CreationStatus& status) {
  if (query.protocol_version != api::kRunProtocolVersion ||
      status.protocol_version != api::kRunProtocolVersion) {
    return fail("CONTROL_QUERY_VERSION");
  }
  if (status.create_id != query.create_id) return fail("CONTROL_QUERY_SCOPE");
  if (const auto& run = status.run) {
    if (run->identity.client_instance_id != query.client_instance_id) {
      return fail("CONTROL_QUERY_SCOPE");
    }
    if ((run->usage_finalized && !run->stop_applied) ||
        (run->stop_applied && !run->stop_recorded)) {
      return fail("CONTROL_QUERY_STATE");
    }
  }
  return {};
}

enum class CleanupStep { end, retry };

// What a query that found no run to stop answered, for the line of a clean-up that gives up.
constexpr std::string_view kNoRunYet = "NO_RUN";

struct CleanupAttempt {
  CleanupStep step = CleanupStep::retry;
  // Why the run is still unknown after this attempt: the query's failure code or "NO_RUN";
  // empty once the run was found.
  std::string unknown_because;
};

// One query and, when it found the run, one stop.
async::Task<CleanupAttempt> cleanup_attempt(const CleanupContext& c, const url::Url& query_url,
                                            Instant overall, const RunTiming& timing) {
  const Instant attempt_deadline = std::min(timing.now() + kCleanupRequestLimit, overall);
  auto asked = c.query_sender(query_url, c.access_token, c.query, attempt_deadline);
  auto raced = async::timeout_at(timing.loop_instant(attempt_deadline), std::move(asked));
  auto answer = co_await std::move(raced);
  Result<api::CreationStatus, std::string> status = fail("CONTROL_QUERY_TIMEOUT");
  if (answer) status = std::move(*answer);
  if (status) {
    if (auto checked = check_creation_status(c.query, *status); !checked) {
      status = std::unexpected(checked.error());
    } else if (timing.now() >= attempt_deadline) {
      status = fail("CONTROL_QUERY_TIMEOUT");
    }
  }
  if (!status) {
    const CleanupStep step =
        is_final_cleanup_code(status.error()) ? CleanupStep::end : CleanupStep::retry;
    co_return CleanupAttempt{step, std::move(status.error())};
  }
  if (!status->run) co_return CleanupAttempt{CleanupStep::retry, std::string(kNoRunYet)};

  const auto& identity = status->run->identity;
  auto stop_url = detail::node_endpoint(c.base_address, stop_path(identity.run.run_id));
  if (!stop_url) co_return CleanupAttempt{CleanupStep::end, {}};
  api::StopRequest request{api::kRunProtocolVersion, identity, c.stop_id};
  const auto timeout =
      std::min<std::chrono::milliseconds>(kCleanupRequestLimit, left_until(timing, overall));
  bool confirmed = false;
  if (auto post = stop_post(*stop_url, c.access_token, request, timeout)) {
    auto sent = c.client->send(std::move(*post));
    const Reply reply = co_await std::move(sent);
    confirmed = reply && reply->status >= 200 && reply->status <= 299;
  }
  log::err("VELSOR_RTC_CREATE cancelled_cleanup={}", confirmed);
  co_return CleanupAttempt{confirmed ? CleanupStep::end : CleanupStep::retry, {}};
}

}  // namespace

async::Task<void> cleanup_cancelled_creation(CleanupContext context, RunTiming timing) {
  const auto& c = context;
  const auto query_url = detail::node_endpoint(c.base_address, kCreationQueryPath);
  if (!query_url) {
    // The guard goes with the context.
    log::err(
        "VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts=0 last=CONTROL_QUERY_ENDPOINT");
    co_return;
  }
  const Instant overall =
      std::max(c.creation_started + kCleanupWindow, timing.now() + kCleanupMinimum);
  // Why the run is still unknown; empty once a query found it (its stop logs for itself).
  std::string unknown_because = "CONTROL_QUERY_TIMEOUT";
  int attempts = 0;
  for (int attempt = 0; attempt < kCleanupAttempts; ++attempt) {
    if (timing.now() >= overall) break;
    auto attempting = cleanup_attempt(c, *query_url, overall, timing);
    CleanupAttempt attempted = co_await std::move(attempting);
    ++attempts;
    unknown_because = std::move(attempted.unknown_because);
    if (attempted.step == CleanupStep::end) break;
    const auto pause = kCleanupBackoffBase * (1 << std::min(attempt, kCleanupBackoffMaxShift));
    auto paused = timing.pause_until(std::min(timing.now() + pause, overall));
    co_await std::move(paused);
  }
  // A run that was created but never learnt may still be running at the node: say so once.
  if (!unknown_because.empty()) {
    log::err("VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts={} last={}",
             attempts,
             unknown_because);
  }
  context.guard.release();
}

namespace {

// The identity that the control state gave back, as the wire writes it.
std::optional<api::Identity> wire_identity(const lease::ReleaseRecord& record) {
  auto run_id = api::parse_opaque_session_media_id(record.run_id);
  auto runtime = api::parse_opaque_session_media_id(record.runtime_instance_id);
  auto client = api::parse_opaque_session_media_id(record.client_instance_id);
  if (!run_id || !runtime || !client) return std::nullopt;
  return api::Identity{
      {std::move(*run_id), record.generation}, std::move(*runtime), std::move(*client)};
}

// The token of the stop: a fresh one while the run's account is still signed in, else the one
// the run was created with.
std::string stop_token(const RunStopTarget& run, const StopGuard& material) {
  if (run.account.ensure_same_account(run.scope)) {
    if (auto fresh = run.account.valid_access_token()) return std::move(*fresh);
  }
  return material.access_token;
}

}  // namespace

void request_run_stop(const RunStopTarget& run) {
  if (run.flags) run.flags->stop_requested.store(true, std::memory_order_release);
  if (!run.state) return;
  StopGuard material = run.state->take();
  if (material.empty()) return;
  // The lease is revoked with the run's stop id when the material is released.
  if (material.stop_id.empty()) material.stop_id = run.stop_id;
  const Instant deadline = run.timing.now() + kStopWindow;
  if (!material.owner_connections.empty() && run.pending != nullptr) {
    material.register_pending(*run.pending);
  }

  std::optional<api::Identity> identity;
  std::optional<async::oneshot::Receiver<providers::StopAck>> control_outcome;
  if (material.control) {
    auto begun = material.control->begin_stop(run.stop_id, run.timing.loop_instant(deadline));
    if (begun) {
      identity = wire_identity(begun->first);
      if (identity) control_outcome.emplace(std::move(begun->second));
    }
  }
  if (!identity) identity = material.identity;

  auto stop_id = api::parse_opaque_session_media_id(run.stop_id);
  if (!stop_id || !run.spawner) return;  // released here, nothing sent

  if (!identity) {
    if (!material.pending_creation) return;
    const PendingCreation pending = *material.pending_creation;
    CleanupContext cleanup{
        pending.node_origin,
        material.access_token,
        {api::kRunProtocolVersion, pending.create_id, pending.client_instance_id},
        pending.started,
        *stop_id,
        run.account.client(),
        run.query,
        std::move(material)};
    (void)run.spawner(cleanup_cancelled_creation(std::move(cleanup), run.timing));
    return;
  }

  const std::string base =
      material.node_base ? *material.node_base : run.account.origin().serialize();
  auto address = detail::node_endpoint(base, stop_path(identity->run.run_id));
  if (!address) return;
  StopSequence sequence{run.account.client(),
                        std::move(*address),
                        stop_token(run, material),
                        {api::kRunProtocolVersion, *identity, *stop_id},
                        deadline,
                        std::move(control_outcome)};
  (void)run.spawner(run_stop_task(std::move(material), std::move(sequence), run.timing));
}

RunStopGuard::~RunStopGuard() {
  request_stop();
}

void RunStopGuard::request_stop() {
  if (!run_ || !run_->flags) return;
  if (run_->flags->is_unavailable(direction_)) return;
  run_->flags->give_back_slot();
  request_run_stop(*run_);
}

}  // namespace velsor::managed_run
