#pragma once
// Topping up: the recharge page of the service, opened in the system browser only after its
// address passed validate_recharge_url: https, the service's own origin, the recharge path, and
// at most the one recharge intent that names the paying account.
#include <cstdint>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"

namespace velsor::account {

inline constexpr std::string_view kRechargePath = "/account/recharge";

// A recharge intent id: 20 to 128 characters, "rci_" first, only ASCII letters, digits, "_"
// and "-".
bool is_recharge_intent_id(std::string_view text);

// The address parsed, when it is the service's recharge page: https on the origin of `origin`
// (an explicit default port counts as none), no user information and no fragment, the path
// exactly "/account/recharge", and no query parameter (names and values percent-decoded) but
// one "intent". With `intent_required` that intent must be a well-formed intent id
// ("充值链接缺少账号来源，请重试" otherwise); without it there must be none. Any other refusal is
// "充值网页地址无效". Pure; any thread.
AccountResult<url::Url> validate_recharge_url(std::string_view text, const url::Url& origin,
                                              bool intent_required);

// What the top-up action opens.
struct RechargeLink {
  std::string link;                // the checked https page, in normalised form
  std::string account;             // the user id the intent was asked for; empty for the plain page
  std::int64_t expires_at_ms = 0;  // end of the link's validity (Unix ms); 0: no expiry
};

// Asks the service for a recharge intent of the signed-in account (POST
// /v1/auth/recharge-intent, sent once) and checks the link it returns; when that fails and
// nobody is signed in, the plain recharge page. Runs in a task on any event loop.
async::Task<AccountResult<RechargeLink>> recharge_job(AccountService service);

}  // namespace velsor::account
