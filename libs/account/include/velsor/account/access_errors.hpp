#pragma once
// The account layer's shared decisions about access: the missing sign-in, the poisoned account
// state, and what the outcome of one periodic account check means for a running session.
// Pure; any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

// What a periodic account check of a running session means for it.
enum class AccessCheckOutcome : std::uint8_t {
  intact,    // access confirmed: the session goes on
  lost,      // signed out, disabled, revoked or too old a client: the session stops
  deferred,  // any other failure: the session goes on and is checked again later
};

// The failure of one check: lost when the service refused with one of the codes that end a
// sign-in (compared exactly), or when it is an expired sign-in or authorisation; deferred
// otherwise.
AccessCheckOutcome classify_access_error(const AccountError& failure);

// The outcome of one check: intact on success, else as its failure says.
template <class T>
AccessCheckOutcome classify_access_error(const AccountResult<T>& outcome) {
  if (outcome) return AccessCheckOutcome::intact;
  return classify_access_error(outcome.error());
}

// The stored sign-in token unchanged, or sign_in_first without one.
template <class T>
AccountResult<T> require_signed_in(std::optional<T> token) {
  if (token) return std::move(*token);
  return fail(texts::NoticeKind::sign_in_first);
}

namespace detail {
// The guard of `cell`, or nothing when its lock is poisoned; the lock is let go before nothing
// is returned, so a failed caller never keeps it (the poison mark stays for the next locker).
template <class T>
std::optional<typename Guarded<T>::Guard> lock_unpoisoned(Guarded<T>& cell) {
  {
    auto guard = cell.lock();
    if (!guard.was_poisoned()) return guard;
  }
  return std::nullopt;
}
}  // namespace detail

// The held account state, or account_state_unavailable when an earlier holder left it half-changed.
inline AccountResult<SharedState::Guard> lock_account_state(SharedState& state) {
  if (auto guard = detail::lock_unpoisoned(state)) return std::move(*guard);
  return fail(texts::NoticeKind::account_state_unavailable);
}

}  // namespace velsor::account
