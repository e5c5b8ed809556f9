#pragma once
// The sign-out: the service revokes the refresh token first; only then is the sign-in
// forgotten here (access token, sign-in store, the whole account state). Holds refresh_lock
// throughout. Runs in a task on any event loop.
#include <cstdint>
#include <optional>
#include <string_view>

#include "velsor/account/account_state.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

inline constexpr std::string_view kRevocationUnconfirmed =
    "服务端撤销尚未确认，请联网后重试退出登录";

async::Task<Result<void>> logout(AccountService service);
// The same for the sign-in of `generation` only: when another sign-in or a sign-out has come
// since, nothing is sent or cleared (success). Undoes a sign-in without touching a newer one.
async::Task<Result<void>> logout_generation(AccountService service, std::uint64_t generation);

}  // namespace velsor::account
