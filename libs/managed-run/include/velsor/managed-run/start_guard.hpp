#pragma once
// The small checks that a managed run's start repeats at every step and that a running
// direction makes before it queues an input block. Each returns nothing on success or a failure
// whose text is a code or a user message, so every caller tests the same things in the same
// order. Called from tasks of the engine's runtime; nothing here holds a lock across a wait.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_state.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"
#include "velsor/lease/client_lease.hpp"
#include "velsor/managed-run/run_codes.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::async::watch {
template <class T>
class Receiver;
}

namespace velsor::managed_run {

inline constexpr std::string_view kEndpointInvalid = "RTC_ENDPOINT";
inline constexpr std::string_view kInputClosed = "RTC_INPUT_CLOSED";
inline constexpr std::string_view kInputRevoked = "RTC_INPUT_REVOKED";

// The pending-stop wait looks at the count and the cancellation flag at least this often.
inline constexpr std::chrono::milliseconds kPendingStopLook{20};

namespace rtc_run {

// "RTC_START_CANCELLED" when the start was abandoned, else the account check's text when the
// signed-in account is no longer the one the start began with.
Result<void, providers::EngineError> start_guard(const std::atomic<bool>& cancelled,
                                                 const account::AccountService& account,
                                                 const account::AccountScope& scope);

// `relative` (such as "v1/rtc/meetings") resolved against the node's origin as a relative
// reference; "RTC_ENDPOINT" when that gives no valid address.
Result<url::Url, providers::EngineError> node_endpoint(const url::Url& origin,
                                                       std::string_view relative);

namespace stopping {
// Returns once the pending-stop count (read through `count`, a watch of its value) is 0;
// "RTC_START_CANCELLED" as soon as the flag is found set. Looks again on every change of the
// count and at least every kPendingStopLook. Unbounded: the caller bounds it.
async::Task<Result<void, providers::EngineError>> wait_pending_stops(
    const std::atomic<bool>& cancelled, async::watch::Receiver<std::uint64_t> count);
}  // namespace stopping

namespace input {

// What the gate of one running direction reads; all of it is owned by the run.
struct DirectionGate {
  Direction direction = Direction::Speak;
  // The run's stop flag and the reason text its stop gave, if any.
  const std::atomic<bool>* run_stopped = nullptr;
  Guarded<std::optional<std::string>>* stop_reason = nullptr;
  // Directions given up: bit 0 speak, bit 1 listen.
  const std::atomic<std::uint8_t>* unavailable = nullptr;
  const account::AccountService* account = nullptr;
  account::AccountScope scope;
  lease::LeaseHolder lease;
};

// Whether an input block may be queued for the run now: the stop's reason (or
// "RTC_INPUT_CLOSED") once the run is stopped, then "RTC_SPEAK_UNAVAILABLE" or
// "RTC_LISTEN_UNAVAILABLE" for a direction given up, then the account check's text, then
// "RTC_INPUT_REVOKED" when the lease is not current at `now`. Any thread; takes the stop
// reason's lock only to copy it.
Result<void, providers::EngineError> admit_block(const DirectionGate& gate, lease::Instant now);

}  // namespace input

}  // namespace rtc_run
}  // namespace velsor::managed_run
