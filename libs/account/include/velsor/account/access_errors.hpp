#pragma once
// The account layer's shared decisions about access: the missing sign-in, the poisoned account
// state, and what the outcome of one periodic account check means for a running session.
// Pure; any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// The failure text of one check: lost when the text before the first ":" (the whole text without
// one), untrimmed and case-sensitive, is one of the codes that end a sign-in, or when the whole
// text begins with one of the expired sign-in texts; deferred otherwise.
AccessCheckOutcome classify_access_error(std::string_view failure);

// The outcome of one check: intact on success, else as its failure text says.
template <class T>
AccessCheckOutcome classify_access_error(const Result<T>& outcome) {
  if (outcome) return AccessCheckOutcome::intact;
  return classify_access_error(std::string_view(outcome.error()));
}

// The stored sign-in token unchanged, or "请先登录 Velsor" without one.
template <class T>
Result<T> require_signed_in(std::optional<T> token) {
  if (token) return std::move(*token);
  return fail(std::string(kSignedOutText));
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

// The held account state, or "账户状态不可用" when an earlier holder left it half-changed.
inline Result<SharedState::Guard> lock_account_state(SharedState& state) {
  if (auto guard = detail::lock_unpoisoned(state)) return std::move(*guard);
  return fail(std::string(kStateUnavailable));
}

}  // namespace velsor::account
