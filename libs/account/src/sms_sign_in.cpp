/*
 * Signs in by SMS in two steps: a code is sent to a phone, then the challenge id and the code are
 * exchanged for tokens. sms_send and sms_verify post the JSON bodies and report a cancel as an
 * empty optional, which the two job functions turn into the sign_in_cancelled failure. The verify
 * job also stores the tokens, takes them back if a cancel came meanwhile, and reads the account.
 * The rest turns the service's answer to a send into a message and a countdown to the next send.
 */
#include "velsor/account/sms_sign_in.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velsor/account/account_error.hpp"
#include "velsor/account/profile.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/core/json_write.hpp"

namespace velsor::account {

namespace {

constexpr std::string_view kSendPath = "/v1/auth/sms/send";
constexpr std::string_view kVerifyPath = "/v1/auth/sms/verify";
constexpr std::uint64_t kSecondsPerMinute = 60;

}  // namespace

std::string sms_send_body(std::string_view phone) {
  // append_quoted writes the quotes, so the literals hold none around the value: phone 123 gives
  // {"phone":"123"}.
  std::string body = "{\"phone\":";
  json::append_quoted(body, phone);
  body += "}";
  return body;
}

std::string sms_verify_body(std::string_view challenge_id, std::string_view code) {
  std::string body = "{\"challenge_id\":";
  json::append_quoted(body, challenge_id);
  body += ",\"code\":";
  json::append_quoted(body, code);
  body += "}";
  return body;
}

async::Task<std::optional<AccountResult<api::SmsSendResponse>>> sms_send(SignInCancel& cancel,
                                                                         AccountService service,
                                                                         std::string phone) {
  auto post =
      post_cancellable(cancel, std::move(service), std::string(kSendPath), sms_send_body(phone));
  auto reply = co_await std::move(post);
  // Two layers are unwrapped here: an empty optional is a cancel, an error inside it is a failed
  // post. Only then is there a reply to decode.
  if (!reply) co_return std::nullopt;
  if (!*reply) co_return fail(reply->error());
  co_return read_reply<api::SmsSendResponse>(**reply, api::decode_sms_send_response);
}

async::Task<std::optional<AccountResult<api::TokenResponse>>> sms_verify(SignInCancel& cancel,
                                                                         AccountService service,
                                                                         std::string challenge_id,
                                                                         std::string code) {
  auto post = post_cancellable(
      cancel, std::move(service), std::string(kVerifyPath), sms_verify_body(challenge_id, code));
  auto reply = co_await std::move(post);
  if (!reply) co_return std::nullopt;
  if (!*reply) co_return fail(reply->error());
  co_return read_reply<api::TokenResponse>(**reply, api::decode_token_response);
}

async::Task<AccountResult<api::SmsSendResponse>> sms_send_job(AccountService service,
                                                              std::string phone,
                                                              SignInCancel cancel) {
  // Comes first so that a cancel given before the job runs ends it without a request.
  if (cancel_requested_at_start(cancel)) co_return fail(texts::NoticeKind::sign_in_cancelled);
  auto send = sms_send(cancel, service, std::move(phone));
  auto sent = co_await std::move(send);
  if (!sent) co_return fail(texts::NoticeKind::sign_in_cancelled);
  co_return std::move(*sent);
}

async::Task<AccountResult<SignedIn>> sms_verify_job(AccountService service,
                                                    std::string challenge_id, std::string code,
                                                    SignInCancel cancel) {
  if (cancel_requested_at_start(cancel)) co_return fail(texts::NoticeKind::sign_in_cancelled);
  // service is copied here rather than moved, because the steps after the reply still need it.
  auto verify = sms_verify(cancel, service, std::move(challenge_id), std::move(code));
  auto tokens = co_await std::move(verify);
  if (!tokens) co_return fail(texts::NoticeKind::sign_in_cancelled);
  if (!*tokens) co_return fail(tokens->error());

  // From here until the tokens are stored the cancel signal is not looked at.
  auto apply = apply_login_tokens(service, std::move(**tokens));
  auto applied = co_await std::move(apply);
  if (!applied) co_return fail(applied.error());
  // Names the sign-in by the generation apply_login_tokens returned. sign_out_job compares it with
  // the current one, so the undo below leaves a newer sign-in alone.
  const SignOutTarget sign_in{*applied};

  // Reads the value itself, whether or not it was seen before, and so finds a cancel sent while
  // the tokens were being stored. It is the last look at the signal: a cancel during the account
  // read below no longer changes the result.
  if (cancel.borrow()) {
    // The outcome of the undo is not reported; the caller gets sign_in_cancelled even if the
    // stored file could not be deleted.
    auto undo = sign_out_job(service, sign_in);
    (void)co_await std::move(undo);
    co_return fail(texts::NoticeKind::sign_in_cancelled);
  }
  auto read = refresh_account(service);
  auto profile = co_await std::move(read);
  if (!profile) co_return fail(profile.error());
  // A success can still carry an error in its last member: the recorded reason why the sign-in was
  // not kept in the store.
  co_return SignedIn{std::move(*profile), sign_in, sign_in_not_kept(service)};
}

SmsCodeNotice sms_code_notice(const api::SmsSendResponse& sent, SmsCodePurpose purpose) {
  SmsCodeNotice notice;
  const auto cap = static_cast<std::uint64_t>(kMaxResendWait.count());
  // The cap is applied while the value is still unsigned, so a huge wait from the service cannot
  // turn negative in the cast.
  notice.resend_wait = std::chrono::seconds(
      static_cast<std::chrono::seconds::rep>(std::min(sent.resend_after_seconds, cap)));
  if (sent.send_state == "unknown") {
    // The message names the service's own wait, not the capped one.
    notice.message =
        texts::Notice(texts::NoticeKind::sms_state_unknown, {sent.resend_after_seconds});
    return notice;
  }
  // Rounds down to whole minutes but names at least one: 299 seconds are shown as 4 minutes, 45
  // seconds as 1.
  const std::uint64_t minutes =
      std::max<std::uint64_t>(1, sent.expires_in_seconds / kSecondsPerMinute);
  notice.message =
      texts::Notice(purpose == SmsCodePurpose::binding ? texts::NoticeKind::binding_code_sent
                                                       : texts::NoticeKind::code_sent,
                    {sent.phone_masked, minutes});
  return notice;
}

// A negative wait counts as zero, so the countdown is over at once; one above kMaxResendWait is
// cut to it.
SmsResendCountdown::SmsResendCountdown(Clock::Boot::time_point started, std::chrono::seconds wait)
    : until_(started + std::clamp(wait, std::chrono::seconds(0), kMaxResendWait)) {}

std::uint64_t SmsResendCountdown::seconds_left(Clock::Boot::time_point now) const {
  if (now >= until_) return 0;
  // Rounds up, so 200 ms before the end still shows 1, and 0 appears only once the wait is really
  // over.
  const auto left = std::chrono::ceil<std::chrono::seconds>(until_ - now);
  return static_cast<std::uint64_t>(left.count());
}

}  // namespace velsor::account
