#pragma once
// The creation of a managed run on its node: one creation request (POST "v1/rtc/meetings") with
// the check of its reply, and the creation with recovery around it.
//
// The creation request is idempotent by its create_id. An attempt whose outcome is open (the
// service may have made the run although no usable reply came) is answered by asking the
// creation query whether the run exists and then sending the same request again, so a run is
// never created twice. While the outcome is open the run state holds a pending-creation record,
// so that a stop issued meanwhile can still find and stop the run.
//
// Everything here runs inside the run start's task; the run-state lock is taken only for short
// writes, never across a request, a query or a pause.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velsor/account/account_state.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/api/run_replies.hpp"
#include "velsor/api/run_requests.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"
#include "velsor/managed-run/run_state.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::managed_run {

inline constexpr std::string_view kCreationPath = "v1/rtc/meetings";
inline constexpr std::string_view kCreationQueryPath = "v1/rtc/creations/query";

// One creation request.
inline constexpr std::chrono::seconds kCreationRequestTimeout{60};
inline constexpr std::size_t kCreatedBodyLimit = 32'768;       // a 2xx reply
inline constexpr std::size_t kCreationErrorBodyLimit = 4'096;  // any other status
inline constexpr std::size_t kMaxServerCodeLength = 64;
inline constexpr std::uint32_t kMaxRunMs = 28'800'000;  // eight hours

// The creation with recovery.
inline constexpr std::chrono::seconds kCreationWindow{60};  // from T0
inline constexpr int kMaxCreationAttempts = 8;
inline constexpr std::chrono::milliseconds kCreationBackoffBase{100};
inline constexpr int kCreationBackoffMaxShift = 4;  // 100 ms << 4 = 1,600 ms at most
inline constexpr std::chrono::seconds kCreationQueryLimit{5};

// The failure of one creation attempt. `may_exist`: the service may have recorded the run, so
// the creation query is to be asked; false means the run certainly does not exist.
struct CreationFailure {
  std::string text;
  bool may_exist = false;
  friend bool operator==(const CreationFailure&, const CreationFailure&) = default;
};

// One creation attempt: POST `address` with the request as JSON; no retries. Dropping it
// abandons the request (the caller's deadline ends it so). Logs the transport failure or the
// refusal's status and code; never the service's message or the token. A coroutine on the
// caller's event loop.
async::Task<Result<api::Created, CreationFailure>> request_creation(
    url::Url address, std::shared_ptr<const account::HttpClient> client, std::string access_token,
    api::CreateRequest request);

// Whether `created` answers `request`: protocol 1, the same client instance, one channel for
// each requested direction and no other, continuous playback, and a maximum run time of 1 ms to
// eight hours. "RTC_CREATE_SCOPE" otherwise. Pure; any thread.
Result<void, providers::EngineError> check_created_scope(const api::CreateRequest& request,
                                                         const api::Created& created);

// Time as the creation and the stop tasks see it: the clock their deadlines are read on, and
// the pause until an instant of that clock. Tests drive both by hand.
struct RunTiming {
  std::shared_ptr<const Clock> clock;
  std::function<async::Task<void>(Instant)> pause_until;
  // Where an instant of `clock` lies on the event loop's clock, which the races against deadlines
  // wait on. Unset: as far from now as it is on `clock`. A test whose clock moves only by hand
  // sets it to let its races end by their answers alone.
  std::function<Instant(Instant)> on_loop;

  // The real clock with real pauses.
  static RunTiming system();
  Instant now() const { return clock->now(); }
  // The instant of the event loop's own clock that matches `at` on this clock.
  Instant loop_instant(Instant at) const;
};

// The creation query: (query address, bearer token, query body, deadline on the timing's clock)
// → the service's creation status, or the failure code of the query ("CONTROL_QUERY_…").
using CreationQuerySender = std::function<async::Task<Result<api::CreationStatus, std::string>>(
    url::Url, std::string, api::CreationQuery, Instant)>;

// What the creation with recovery works with, taken from the run context.
struct CreationContext {
  account::AccountService account;
  account::AccountScope scope;
  std::shared_ptr<const std::atomic<bool>> cancelled;  // set when the user stops the start
  std::shared_ptr<RtcRunState> run_state;
  CreationQuerySender query;
  RunTiming timing = RunTiming::system();
};

// Creates the run on the node at `node_origin` with at most eight attempts, bounded by
// T0 + 60 s, recovering open outcomes through the creation query. Returns the checked Created
// reply or a failure text (an "RTC_…"/"CONTROL_QUERY_…" code, a creation failure's text or the
// account check's message). Leaves the pending-creation record in the run state whenever the
// outcome stays open. A coroutine on the run start's event loop.
async::Task<Result<api::Created, providers::EngineError>> create_rtc_run(CreationContext context,
                                                                         std::string access_token,
                                                                         std::string node_origin,
                                                                         api::CreateRequest request,
                                                                         Instant t0);

}  // namespace velsor::managed_run
