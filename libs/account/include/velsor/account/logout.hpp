#pragma once
// The sign-out: the service revokes the refresh token first; only then is the sign-in
// forgotten here (access token, sign-in store, the whole account state). Holds refresh_lock
// throughout. Runs in a task on any event loop.
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

async::Task<AccountResult<void>> logout(AccountService service);

// Forgets the sign-in on this machine: the access token at once, then the sign-in store, then
// the whole account state, under a new account generation, marked `expired` when the service
// ended the sign-in. While the store cannot be deleted the sign-in stays marked incomplete and
// hands out nothing. The caller holds refresh_lock.
AccountResult<void> forget_sign_in_here(const AccountService& service, bool expired);
// Its last step alone: the whole account state forgotten under a new account generation, the
// sign-in store left as it is. For a sign-in the store never held.
AccountResult<void> forget_account_state(const AccountService& service, bool expired);

// Asks the service to revoke `refresh_token` (POST /v1/auth/logout with a fresh
// Idempotency-Key); true when it confirmed that the token no longer counts (2xx, or 401: it
// already did not).
async::Task<bool> revoke_refresh_token(const AccountService& service,
                                       const std::string& refresh_token);

}  // namespace velsor::account
