#pragma once
// Adding a phone number as a further sign-in method of the signed-in account: a code request and
// a code check, each a background job bound to the account it started for and cancellable by
// the user. The jobs run in tasks on their own event loop.
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/sign_in_cancel.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/api/sign_in.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

// POST /v1/auth/bind/sms/send {"phone"} for the signed-in account.
async::Task<AccountResult<api::SmsSendResponse>> bind_sms_send_job(AccountService service,
                                                                   std::string phone,
                                                                   SignInCancel cancel);
// POST /v1/auth/bind/sms/verify {"challenge_id","code"}; once the service says the phone is
// bound, the profile read again under the same account (the cancel no longer counts then).
async::Task<AccountResult<api::Profile>> bind_sms_verify_job(AccountService service,
                                                             std::string challenge_id,
                                                             std::string code, SignInCancel cancel);

}  // namespace velsor::account
