#include "velsor/managed-run/start_guard.hpp"

#include "velsor/account/run_errors.hpp"
#include "velsor/async/time.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/managed-run/run_codes.hpp"

namespace velsor::managed_run::rtc_run {

namespace {

std::unexpected<providers::EngineError> fail_with(std::string_view code) {
  return std::unexpected(run_code_error(code));
}

std::unexpected<providers::EngineError> fail_with(const account::AccountError& failure) {
  return std::unexpected(account::account_run_error(failure));
}

}  // namespace

Result<void, providers::EngineError> start_guard(const std::atomic<bool>& cancelled,
                                                 const account::AccountService& account,
                                                 const account::AccountScope& scope) {
  if (cancelled.load(std::memory_order_acquire)) return fail_with(kStartCancelled);
  if (auto same = account.ensure_same_account(scope); !same) return fail_with(same.error());
  return {};
}

Result<url::Url, providers::EngineError> node_endpoint(const url::Url& origin,
                                                       std::string_view relative) {
  // A relative reference replaces the last segment of the origin's path; an absolute path
  // replaces the whole path. Nothing else (a scheme, an authority, dot segments) is accepted.
  if (relative.empty() || relative.starts_with("//") || relative.find("://") != relative.npos ||
      relative.find("..") != relative.npos || origin.host.empty()) {
    return fail_with(kEndpointInvalid);
  }
  std::string base = origin.path.empty() ? "/" : origin.path;
  base.erase(base.rfind('/') + 1);
  const std::string path =
      relative.starts_with('/') ? std::string(relative) : base + std::string(relative);
  auto joined = url::parse(origin.origin() + path);
  if (!joined) return fail_with(kEndpointInvalid);
  return std::move(*joined);
}

namespace stopping {

async::Task<Result<void, providers::EngineError>> wait_pending_stops(
    const std::atomic<bool>& cancelled, async::watch::Receiver<std::uint64_t> count) {
  for (;;) {
    if (cancelled.load(std::memory_order_acquire)) co_return fail_with(kStartCancelled);
    if (count.borrow_and_update() == 0) co_return Result<void, providers::EngineError>{};
    // A change of the count, or the next look: whichever comes first. A closed watch keeps its
    // last value, so the looks go on at the poll rate.
    auto woke = co_await async::timeout(kPendingStopLook, count.ready());
    (void)woke;
  }
}

}  // namespace stopping

namespace input {

Result<void, providers::EngineError> admit_block(const DirectionGate& gate, lease::Instant now) {
  if (gate.run_stopped->load(std::memory_order_acquire)) {
    std::optional<std::string> reason;
    {
      // A poisoned record is still read: the reason was written whole or not at all.
      auto record = gate.stop_reason->lock();
      reason = *record;
    }
    return fail_with(reason ? std::string_view(*reason) : kInputClosed);
  }
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << index_of(gate.direction));
  if ((gate.unavailable->load(std::memory_order_acquire) & bit) != 0) {
    return fail_with(gate.direction == Direction::Speak ? kSpeakUnavailable : kListenUnavailable);
  }
  if (auto same = gate.account->ensure_same_account(gate.scope); !same) {
    return fail_with(same.error());
  }
  if (!lease::ClientLease::is_current(gate.lease, now)) return fail_with(kInputRevoked);
  return {};
}

}  // namespace input

}  // namespace velsor::managed_run::rtc_run
