#pragma once
// The sign-out job: local first. The sign-in it targets is forgotten on this machine at once
// (account state and sign-in store), whether or not the service can be reached; the revocation
// of its refresh token at the service follows as a best effort.
//
// A sign-out names the sign-in it ends by the account generation that sign-in started: a
// sign-out that arrives after a newer sign-in (or another sign-out) finds another generation
// and changes nothing, so a stale undo never signs out a newer account.
#include <cstdint>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

struct SignOutTarget {
  std::uint64_t generation = 0;
  friend bool operator==(const SignOutTarget&, const SignOutTarget&) = default;
};

// The sign-in current now (for the window's own sign-out action). Any thread;
// "账户状态不可用" when the state is poisoned.
AccountResult<SignOutTarget> current_sign_in(const AccountService& service);

// Runs in a task on any event loop (a background job). Holds refresh_lock while it forgets the
// sign-in, never across the revocation request. Success once the sign-in is gone here (or was
// already replaced); the sign-in store's failure text when the file could not be deleted.
async::Task<AccountResult<void>> sign_out_job(AccountService service, SignOutTarget target);

}  // namespace velsor::account
