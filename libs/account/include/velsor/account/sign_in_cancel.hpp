#pragma once
// The cancellation signal of one sign-in or linking step: a watched flag that starts false. The
// window keeps the one sender and sets it to true (and drops it) when the user cancels; the job
// holds the receiver. A change of the value and the sender going away both count as a cancel.
//
// The receiver belongs to the job that holds it: its functions are called from that job's
// coroutine only. The sender is safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

using SignInCancel = async::watch::Receiver<bool>;
using SignInCancelSender = async::watch::Sender<bool>;

// A fresh signal, not cancelled.
std::pair<SignInCancelSender, SignInCancel> make_sign_in_cancel();

// The job's first look: whether the user has already cancelled (the current value, marked seen).
bool cancel_requested_at_start(SignInCancel& cancel);

// Whether the signal has changed since it was last seen, or its sender is gone.
bool cancel_signalled(const SignInCancel& cancel);

// Sends the request with send_account_request while watching the signal. On every wake-up the
// signal is looked at first: once it has changed or closed, the request in flight is dropped and
// the result is none (cancelled), even when a reply has just arrived.
async::Task<std::optional<AccountResult<HttpReply>>> send_cancellable(SignInCancel& cancel,
                                                                      const HttpClient& client,
                                                                      HttpRequest request);

// A sign-in or linking POST (the caller keeps `cancel` until the task ends): the JSON `body` to
// `path` on the service origin with a fresh Idempotency-Key (kept by the one resend) and, when
// `access_token` is given, "Authorization" "Bearer {}"; sent with send_cancellable. "服务地址无效"
// when the path does not join.
async::Task<std::optional<AccountResult<HttpReply>>> post_cancellable(
    SignInCancel& cancel, AccountService service, std::string path, std::string body,
    std::optional<std::string> access_token = std::nullopt);

}  // namespace velsor::account
