#pragma once
// The stop of a managed run. request_run_stop takes the run's stop material out once, counts
// it as a pending stop while it holds RTC owner connections, and hands the stop to a background
// task: a known run is stopped by its control channel's own stop raced against POST
// "v1/rtc/runs/{}/stop"; a creation whose run was never learnt is resolved by the creation
// query first and then stopped. The caller never waits for the network; each task releases the
// material when it ends, which leaves the connections, revokes the lease and lowers the count.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_state.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/api/run_requests.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/oneshot.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/url.hpp"
#include "velsor/managed-run/creation_request.hpp"
#include "velsor/managed-run/run_state.hpp"
#include "velsor/providers/rtc_control.hpp"

namespace velsor::managed_run {

// The stop of a known run.
inline constexpr std::chrono::seconds kStopWindow{10};  // from the stop request
inline constexpr std::chrono::milliseconds kHttpStopDelay{150};
// Before the second HTTP stop, and before each one after it until the window ends.
inline constexpr std::chrono::milliseconds kHttpStopRetryPause{100};
inline constexpr std::chrono::seconds kHttpStopLaterPause{1};
inline constexpr std::size_t kStopReplyLimit = 4'096;

// The clean-up of a creation whose run was never learnt.
inline constexpr std::chrono::seconds kCleanupWindow{60};  // from the creation's start
inline constexpr std::chrono::seconds kCleanupMinimum{5};  // from the clean-up's start
inline constexpr int kCleanupAttempts = 12;
inline constexpr std::chrono::seconds kCleanupRequestLimit{5};
inline constexpr std::chrono::milliseconds kCleanupBackoffBase{100};
inline constexpr int kCleanupBackoffMaxShift = 4;

// "v1/rtc/runs/{run_id}/stop".
std::string stop_path(const api::OpaqueId& run_id);

// Starts a stop task on the engine's event loop; false when no loop takes it (the task is then
// dropped unstarted, which releases what it holds). Called from any thread.
using StopSpawner = std::function<bool(async::Task<void>)>;
// A spawner for `executor`'s event loop; the loop must outlive every stop it is given.
StopSpawner spawner_on(async::Executor executor);

// The inputs of the stop sequence of a known run.
struct StopSequence {
  std::shared_ptr<const account::HttpClient> client;
  url::Url address;
  std::string token;
  api::StopRequest request;
  Instant deadline{};  // on the timing's clock
  // Delivered by the control channel once its own stop was confirmed; none without a channel.
  std::optional<async::oneshot::Receiver<providers::StopAck>> control_outcome;
};

// Whether the service confirmed the stop: the control outcome raced against the HTTP stop
// (150 ms later, then again 100 ms and every 1 s after until it is confirmed or refused, or the
// next one would come at the deadline, each bounded by it); a branch that ends
// unconfirmed leaves the other to decide. A coroutine on the stop task's event loop.
async::Task<bool> stop_run(StopSequence sequence, RunTiming timing);

// The stop task of a known run: stop_run bounded by the deadline, then one line
// "VELSOR_RTC_STOP confirmed={}", then the material is released.
async::Task<void> run_stop_task(StopGuard guard, StopSequence sequence, RunTiming timing);

// What the clean-up of a cancelled creation works with.
struct CleanupContext {
  std::string base_address;  // the node the creation went to
  std::string access_token;
  api::CreationQuery query;
  Instant creation_started{};
  api::OpaqueId stop_id;
  std::shared_ptr<const account::HttpClient> client;
  CreationQuerySender query_sender;
  StopGuard guard;
};

// Asks the creation query whether the cancelled creation made a run and stops that run,
// within max(creation start + 60 s, now + 5 s) and at most 12 queries; silent except for its
// "VELSOR_RTC_CREATE cancelled_cleanup={}" lines; releases the material at the end.
async::Task<void> cleanup_cancelled_creation(CleanupContext context, RunTiming timing);

// What a run's stop needs; shared by the holders of the run (its directions, its tasks).
struct RunStopTarget {
  account::AccountService account;
  account::AccountScope scope;
  std::shared_ptr<RtcRunState> state;
  std::shared_ptr<RunFlags> flags;
  std::string stop_id;
  StopSpawner spawner;        // none: stops are released without being sent
  CreationQuerySender query;  // the creation query of the clean-up
  RunTiming timing = RunTiming::system();
  PendingStopCount* pending = &PendingStopCount::process();
};

// Sets the stop flag and stops the run in the background. Never waits for the network; any
// thread, destructors included. A second call finds the material empty and sends nothing.
void request_run_stop(const RunStopTarget& run);

// One direction's hold on a managed run. Its stop and its destruction behave alike: unless the
// direction was given up, the run's start-slot hold is given back (once per run) and the run is
// stopped. Owned by the direction; request_stop from any thread.
class RunStopGuard {
 public:
  RunStopGuard(std::shared_ptr<const RunStopTarget> run, Direction direction)
      : run_(std::move(run)), direction_(direction) {}
  RunStopGuard(const RunStopGuard&) = delete;
  RunStopGuard& operator=(const RunStopGuard&) = delete;
  ~RunStopGuard();

  void request_stop();

 private:
  std::shared_ptr<const RunStopTarget> run_;
  Direction direction_;
};

}  // namespace velsor::managed_run
