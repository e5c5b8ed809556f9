#pragma once
// Sign-in by phone number and SMS code: the two requests (ask for a code, exchange it for
// tokens), the two background jobs that run them and make the new tokens the signed-in account,
// and what the window shows after a code request (its text and the resend countdown).
//
// The requests and jobs run in tasks on the job's own event loop; they stop at once when the
// user cancels (sign_in_cancel.hpp). Codes and tokens never go into a log or a failure text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/sign_in_cancel.hpp"
#include "velsor/account/sign_out.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/api/sign_in.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::account {

// The longest wait before another code may be requested that the window counts down.
inline constexpr std::chrono::seconds kMaxResendWait{3600};

// The request bodies of a code request and a code check (sign-in and linking alike): the texts
// exactly as given, members in this order.
std::string sms_send_body(std::string_view phone);
std::string sms_verify_body(std::string_view challenge_id, std::string_view code);

// POST /v1/auth/sms/send {"phone"} without Authorization. None when cancelled.
async::Task<std::optional<AccountResult<api::SmsSendResponse>>> sms_send(SignInCancel& cancel,
                                                                         AccountService service,
                                                                         std::string phone);
// POST /v1/auth/sms/verify {"challenge_id","code"} without Authorization; stores nothing. None
// when cancelled.
async::Task<std::optional<AccountResult<api::TokenResponse>>> sms_verify(SignInCancel& cancel,
                                                                         AccountService service,
                                                                         std::string challenge_id,
                                                                         std::string code);

// A sign-in made by a job: the profile read after it and the sign-in itself, which an undo
// hands to sign_out_job.
struct SignedIn {
  api::Profile profile;
  SignOutTarget sign_in;
  // Why the sign-in is for this run only (sign_in_not_kept); none when it is kept.
  std::optional<AccountError> not_kept = std::nullopt;
};

// Asks for a code. "登录已取消" when the user cancelled before or during the request.
async::Task<AccountResult<api::SmsSendResponse>> sms_send_job(AccountService service,
                                                              std::string phone,
                                                              SignInCancel cancel);
// Exchanges the code for tokens, makes them the signed-in account and reads its profile. A
// cancel during the request gives "登录已取消" with nothing stored; a cancel noticed after the
// tokens were stored signs that sign-in out again (and only that one) before it says so.
async::Task<AccountResult<SignedIn>> sms_verify_job(AccountService service,
                                                    std::string challenge_id, std::string code,
                                                    SignInCancel cancel);

// What a code request shows: the message, and the wait before the next request.
enum class SmsCodePurpose { sign_in, binding };
struct SmsCodeNotice {
  texts::Notice message;
  std::chrono::seconds resend_wait{0};  // the service's wait, at most kMaxResendWait
};
SmsCodeNotice sms_code_notice(const api::SmsSendResponse& sent, SmsCodePurpose purpose);

// The resend countdown on the boot clock: the whole seconds (rounded up) before another code may
// be requested. The service's wait goes on while the machine sleeps, where the monotonic clock
// stands still. Owned by one thread (the UI thread).
class SmsResendCountdown {
 public:
  SmsResendCountdown() = default;  // nothing to wait for
  SmsResendCountdown(Clock::Boot::time_point started, std::chrono::seconds wait);
  std::uint64_t seconds_left(Clock::Boot::time_point now) const;

 private:
  Clock::Boot::time_point until_{};
};

}  // namespace velsor::account
