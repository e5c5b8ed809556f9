#include "velsor/managed-run/creation_request.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "creation_http.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/api/service_reply.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"
#include "velsor/managed-run/run_codes.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::managed_run {

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 5> kKnownRefusals = {"SESSION_LIMIT",
                                                            "NODE_DRAINING",
                                                            "NODE_CAPACITY",
                                                            "SESSION_NODE_CONFLICT",
                                                            "SESSION_RUN_CONFLICT"};

providers::EngineError failure(std::string_view code) {
  return run_code_error(code);
}

providers::EngineError failure(const account::AccountError& account_failure) {
  return account::account_run_error(account_failure);
}

bool is_service_code(std::string_view code) {
  if (code.empty() || code.size() > kMaxServerCodeLength) return false;
  return std::ranges::all_of(
      code, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// The service's refusal code when the body carries a valid one.
std::optional<std::string> refusal_code(std::string_view body) {
  auto error = api::decode_server_error(body);
  if (!error || !is_service_code(error->code)) return std::nullopt;
  return std::move(error->code);
}

CreationFailure refusal(unsigned status, std::string_view body) {
  const auto code = refusal_code(body);
  const bool server_side = status >= 500 && status <= 599;
  const bool known = code && std::ranges::find(kKnownRefusals, *code) != kKnownRefusals.end();
  const std::string reported = code ? *code : std::string("RTC_CREATE_REJECTED");
  log::err("VELSOR_RTC_CREATE http_status={} code={}", status, reported);
  return {fmt::format("{} (HTTP {})", reported, status), server_side && !known};
}

}  // namespace

async::Task<Result<api::Created, CreationFailure>> request_creation(
    url::Url address, std::shared_ptr<const account::HttpClient> client, std::string access_token,
    api::CreateRequest request) {
  if (!detail::usable_bearer_token(access_token)) {
    // Nothing went out, so nothing can exist.
    co_return std::unexpected(CreationFailure{"RTC_CREATE_FAILED", false});
  }
  account::HttpRequest http;
  http.method = "POST";
  http.url = std::move(address);
  http.headers.emplace_back("x-velsor-direction-status", "1");
  http.headers.emplace_back("Authorization", "Bearer " + access_token);
  http.headers.emplace_back("Content-Type", "application/json");
  http.body = api::encode_create_request(request);
  http.timeout = kCreationRequestTimeout;
  // The larger of the two limits while reading; a refusal is held to its own below.
  http.max_body = kCreatedBodyLimit;

  auto sent = client->send(std::move(http));
  auto reply = co_await std::move(sent);
  if (!reply) {
    const auto& f = reply.error();
    log::err("VELSOR_RTC_CREATE transport_failed=true timeout={} connect={} request={} body={}",
             f.timeout,
             !f.timeout && !f.connected,
             !f.timeout && f.connected,
             false);
    co_return std::unexpected(CreationFailure{"RTC_CREATE_FAILED", true});
  }
  const unsigned status = reply->status;
  const bool success = status >= 200 && status <= 299;
  if (!reply->body) {
    const bool too_large = reply->body.error() == account::BodyError::too_large;
    co_return std::unexpected(
        CreationFailure{too_large ? "RTC_CREATE_SIZE" : "RTC_CREATE_READ", true});
  }
  const std::string& body = *reply->body;
  if (body.size() > (success ? kCreatedBodyLimit : kCreationErrorBodyLimit)) {
    co_return std::unexpected(CreationFailure{"RTC_CREATE_SIZE", true});
  }
  if (!success) co_return std::unexpected(refusal(status, body));
  auto created = api::decode_created(body);
  if (!created) co_return std::unexpected(CreationFailure{"RTC_CREATE_FRAME", true});
  co_return std::move(*created);
}

Result<void, providers::EngineError> check_created_scope(const api::CreateRequest& request,
                                                         const api::Created& created) {
  const auto scope_error = std::unexpected(failure("RTC_CREATE_SCOPE"));
  if (created.protocol_version != api::kRunProtocolVersion) return scope_error;
  if (created.identity.client_instance_id != request.client_instance_id) return scope_error;
  if (created.channels.size() != request.directions.size()) return scope_error;
  std::array<bool, 2> seen{};
  for (const auto& channel : created.channels) {
    const bool requested = std::ranges::any_of(
        request.directions, [&](const auto& d) { return d.direction == channel.direction; });
    auto& was_seen = seen[index_of(channel.direction)];
    if (!requested || was_seen) return scope_error;
    was_seen = true;
  }
  if (!created.continuous_playback) return scope_error;
  if (created.maximum_run_ms < 1 || created.maximum_run_ms > kMaxRunMs) return scope_error;
  return {};
}

RunTiming RunTiming::system() {
  RunTiming timing;
  timing.clock = std::shared_ptr<const Clock>(std::shared_ptr<const Clock>(), &system_clock());
  timing.pause_until = [clock = timing.clock](Instant at) -> async::Task<void> {
    co_await async::sleep_for(at - clock->now());
  };
  return timing;
}

Instant RunTiming::loop_instant(Instant at) const {
  if (on_loop) return on_loop(at);
  return std::chrono::steady_clock::now() + (at - clock->now());
}

namespace {

// The checks that open every step: the user's stop, then the account.
Result<void, providers::EngineError> creation_guard(const CreationContext& c) {
  if (c.cancelled && c.cancelled->load(std::memory_order_acquire)) {
    return std::unexpected(failure("RTC_START_CANCELLED"));
  }
  if (auto same = c.account.ensure_same_account(c.scope); !same) {
    return std::unexpected(failure(same.error()));
  }
  return {};
}

bool is_final_query_code(std::string_view code) {
  return code == "CONTROL_QUERY_UNAUTHORIZED" || code == "CONTROL_QUERY_VERSION" ||
         code == "CONTROL_QUERY_SCOPE";
}

// The run the query found: recorded, then judged. None: the creation may be tried again.
Result<void, providers::EngineError> judge_found_run(const CreationContext& c,
                                                     const api::QueryStatus& run) {
  if (auto recorded = c.run_state->record_identity(run.identity); !recorded) {
    return std::unexpected(recorded.error());
  }
  if (auto guard = creation_guard(c); !guard) return guard;
  if (run.stop_recorded || run.stop_applied || run.usage_finalized) {
    return std::unexpected(failure("RTC_RUN_ENDED"));
  }
  if (const auto& lease = run.local_control) {
    if (lease->connected || lease->control_epoch != 0 ||
        lease->phase != api::LeasePhase::preparing) {
      return std::unexpected(failure("RTC_CREATE_NOT_INITIAL"));
    }
  }
  return {};
}

// What one query says about an open creation: a final failure, or go on with the next attempt.
async::Task<Result<void, providers::EngineError>> query_open_creation(
    const CreationContext& c, const url::Url& query_url, const std::string& token,
    const api::CreateRequest& request, Instant deadline) {
  const Instant query_deadline = std::min(c.timing.now() + kCreationQueryLimit, deadline);
  api::CreationQuery body{api::kRunProtocolVersion, request.create_id, request.client_instance_id};
  auto asked = c.query(query_url, token, std::move(body), query_deadline);
  auto raced = async::timeout_at(c.timing.loop_instant(query_deadline), std::move(asked));
  auto answer = co_await std::move(raced);
  Result<api::CreationStatus, std::string> status =
      std::unexpected(std::string("CONTROL_QUERY_TIMEOUT"));
  if (answer) status = std::move(*answer);
  if (!status) {
    if (is_final_query_code(status.error())) co_return std::unexpected(failure(status.error()));
    co_return Result<void, providers::EngineError>{};
  }
  if (!status->run) co_return Result<void, providers::EngineError>{};
  co_return judge_found_run(c, *status->run);
}

}  // namespace

async::Task<Result<api::Created, providers::EngineError>> create_rtc_run(CreationContext context,
                                                                         std::string access_token,
                                                                         std::string node_origin,
                                                                         api::CreateRequest request,
                                                                         Instant t0) {
  const auto& c = context;
  const Instant deadline = t0 + kCreationWindow;
  auto passed = [&] { return c.timing.now() >= deadline; };

  if (auto guard = creation_guard(c); !guard) co_return std::unexpected(guard.error());
  if (passed()) co_return std::unexpected(failure("RTC_CREATE_TIMEOUT"));

  PendingCreation pending{node_origin, request.create_id, request.client_instance_id, t0};
  if (auto stored = c.run_state->record_pending_creation(std::move(pending), access_token);
      !stored) {
    co_return std::unexpected(stored.error());
  }
  const auto create_url = detail::node_endpoint(node_origin, kCreationPath);
  const auto query_url = detail::node_endpoint(node_origin, kCreationQueryPath);
  if (!create_url || !query_url) co_return std::unexpected(failure("RTC_ENDPOINT"));

  std::string last_error = "RTC_CREATE_TIMEOUT";
  std::optional<api::Created> created;
  int attempt = 0;
  for (; attempt < kMaxCreationAttempts; ++attempt) {
    if (auto guard = creation_guard(c); !guard) co_return std::unexpected(guard.error());
    if (passed()) break;

    auto attempted = request_creation(*create_url, c.account.client(), access_token, request);
    auto raced = async::timeout_at(c.timing.loop_instant(deadline), std::move(attempted));
    auto outcome = co_await std::move(raced);
    if (outcome && *outcome) {
      created = std::move(**outcome);
      break;
    }
    if (outcome) {
      const CreationFailure& f = outcome->error();
      if (!f.may_exist) {
        if (auto cleared = c.run_state->clear_pending_creation(); !cleared) {
          co_return std::unexpected(cleared.error());
        }
        co_return std::unexpected(failure(f.text));
      }
      last_error = f.text;
      if (auto guard = creation_guard(c); !guard) co_return std::unexpected(guard.error());
      auto asked = query_open_creation(c, *query_url, access_token, request, deadline);
      auto verdict = co_await std::move(asked);
      if (!verdict) co_return std::unexpected(verdict.error());
    }
    // The next attempt, after a pause that doubles up to 1,600 ms; never past the deadline.
    if (auto guard = creation_guard(c); !guard) co_return std::unexpected(guard.error());
    if (attempt + 1 < kMaxCreationAttempts && !passed()) {
      const auto pause = kCreationBackoffBase * (1 << std::min(attempt, kCreationBackoffMaxShift));
      auto paused = c.timing.pause_until(std::min(c.timing.now() + pause, deadline));
      co_await std::move(paused);
    }
  }

  if (!created) {
    if (auto guard = creation_guard(c); !guard) co_return std::unexpected(guard.error());
    co_return std::unexpected(failure(passed() ? "RTC_CREATE_TIMEOUT" : last_error));
  }
  if (auto scoped = check_created_scope(request, *created); !scoped) {
    co_return std::unexpected(scoped.error());
  }
  if (auto recorded = c.run_state->record_identity(created->identity); !recorded) {
    co_return std::unexpected(recorded.error());
  }
  if (auto guard = creation_guard(c); !guard) co_return std::unexpected(guard.error());
  if (auto cleared = c.run_state->clear_pending_creation(); !cleared) {
    co_return std::unexpected(cleared.error());
  }
  if (attempt >= 1) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(c.timing.now() - t0).count();
    log::err("VELSOR_RTC_CREATE recovered=true attempt={} elapsed_ms={}", attempt + 1, elapsed);
  }
  co_return std::move(*created);
}

}  // namespace velsor::managed_run
