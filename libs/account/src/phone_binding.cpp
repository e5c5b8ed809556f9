#include "velsor/account/phone_binding.hpp"

#include "velsor/account/account_error.hpp"
#include "velsor/account/profile.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/sms_sign_in.hpp"
#include "velsor/account/tokens.hpp"

namespace velsor::account {

namespace {

constexpr std::string_view kBindSendPath = "/v1/auth/bind/sms/send";
constexpr std::string_view kBindVerifyPath = "/v1/auth/bind/sms/verify";

// A linking request for the account signed in when the job started, and its decoded reply.
// Every step that waits is followed by a check that the account is still the captured one,
// before anything is sent.
template <class T, class Decode>
async::Task<AccountResult<T>> bind_request(const AccountService& service, SignInCancel& cancel,
                                           AccountScope& scope, std::string_view path,
                                           std::string body, Decode decode) {
  if (cancel_requested_at_start(cancel)) co_return fail(texts::NoticeKind::binding_cancelled);
  auto current = service.current_account_scope();
  if (!current) co_return fail(current.error());
  scope = std::move(*current);
  auto refresh = refresh_access_token(service);
  auto token = co_await std::move(refresh);
  if (!token) co_return fail(token.error());
  if (auto same = service.ensure_same_account(scope); !same) co_return fail(same.error());
  auto post =
      post_cancellable(cancel, service, std::string(path), std::move(body), std::move(*token));
  auto reply = co_await std::move(post);
  if (!reply) co_return fail(texts::NoticeKind::binding_cancelled);
  if (!*reply) co_return fail(reply->error());
  co_return read_reply<T>(**reply, decode);
}

}  // namespace

async::Task<AccountResult<api::SmsSendResponse>> bind_sms_send_job(AccountService service,
                                                                   std::string phone,
                                                                   SignInCancel cancel) {
  AccountScope scope;
  auto request = bind_request<api::SmsSendResponse>(
      service, cancel, scope, kBindSendPath, sms_send_body(phone), api::decode_sms_send_response);
  co_return co_await std::move(request);
}

async::Task<AccountResult<api::Profile>> bind_sms_verify_job(AccountService service,
                                                             std::string challenge_id,
                                                             std::string code,
                                                             SignInCancel cancel) {
  AccountScope scope;
  auto request = bind_request<api::BoundResponse>(service,
                                                  cancel,
                                                  scope,
                                                  kBindVerifyPath,
                                                  sms_verify_body(challenge_id, code),
                                                  api::decode_bound_response);
  auto bound = co_await std::move(request);
  if (!bound) co_return fail(bound.error());
  if (!bound->bound) co_return fail(texts::NoticeKind::binding_unconfirmed_retry);
  auto confirm = confirm_google_bound(service, std::move(scope), false);
  co_return co_await std::move(confirm);
}

}  // namespace velsor::account
