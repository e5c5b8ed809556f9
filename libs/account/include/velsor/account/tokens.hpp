#pragma once
// The access token of account requests, the token refresh and the application of a token pair
// issued by the service (a refresh or a sign-in). These write no log line: tokens are secrets.
//
// All three run in tasks on any event loop (background jobs, the engine runtime); refreshes of
// the whole program are serialised by refresh_lock, so concurrent callers that find no valid
// token share one exchange.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/api/sign_in.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

// An applied access token is handed out until this long before the service says it expires.
inline constexpr std::chrono::seconds kAccessTokenMargin{30};

// The current access token, refreshed through the service when it is missing or expired.
async::Task<AccountResult<std::string>> refresh_access_token(AccountService service);
// Stores a token pair and writes the refresh token to the sign-in store. A store that the
// desktop keyring keeps shut (keyring_withholds_store) leaves the pair in memory for this run,
// says why in sign_in_not_kept, and succeeds. The caller holds refresh_lock. Never suspends.
AccountResult<void> apply_token_response(const AccountService& service, api::TokenResponse tokens);
// A fresh sign-in: a new account generation, then the tokens applied. Gives that generation,
// which names this sign-in for a later undo (sign_out.hpp). `made`, when given, receives the
// generation in the step that makes it, so a caller abandoned right after still knows which
// sign-in it made.
async::Task<AccountResult<std::uint64_t>> apply_login_tokens(
    AccountService service, api::TokenResponse tokens,
    std::shared_ptr<std::optional<std::uint64_t>> made = nullptr);

}  // namespace velsor::account
