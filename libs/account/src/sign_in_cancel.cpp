/*
 * Sends sign-in requests that can be abandoned through a watch channel of bool that starts as
 * false. post_cancellable prepares a JSON POST and send_cancellable races it against the channel.
 * In both results an empty optional means cancelled, while a filled one holds the reply or the
 * account error.
 */
#include "velsor/account/sign_in_cancel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "velsor/account/account_error.hpp"
#include "velsor/account/requests.hpp"

namespace velsor::account {

std::pair<SignInCancelSender, SignInCancel> make_sign_in_cancel() {
  return async::watch::channel(false);
}

bool cancel_requested_at_start(SignInCancel& cancel) {
  // Reading also marks the value as seen, so cancel_signalled afterwards reacts only to what is
  // sent later.
  return cancel.borrow_and_update();
}

bool cancel_signalled(const SignInCancel& cancel) {
  const auto changed = cancel.has_changed();
  // An error from has_changed counts as a cancel too. The bool itself is not read, so any newly
  // sent value is a signal.
  return !changed || *changed;
}

async::Task<std::optional<AccountResult<HttpReply>>> send_cancellable(SignInCancel& cancel,
                                                                      const HttpClient& client,
                                                                      HttpRequest request) {
  // With a signal already waiting, the request is not sent at all.
  if (cancel_signalled(cancel)) co_return std::nullopt;
  auto ex = co_await async::asio::this_coro::executor;
  auto send = send_account_request(client, std::move(request));
  auto watch = cancel.ready();
  // Whichever side finishes first, the other is cancelled and has unwound when the group ends.
  auto race = async::asio::experimental::make_parallel_group(
      async::asio::co_spawn(ex, std::move(send), async::asio::deferred),
      async::asio::co_spawn(ex, std::move(watch), async::asio::deferred));
  auto [order, send_failure, reply, watch_failure] = co_await race.async_wait(
      async::asio::experimental::wait_for_one(), async::asio::use_awaitable);
  (void)order;
  (void)watch_failure;
  // The signal first: a cancel that is already there when the reply arrives wins.
  if (cancel_signalled(cancel)) co_return std::nullopt;
  // Looked at only after the cancel check, so an exception from a send that was cut short by a
  // cancel is dropped instead of thrown.
  if (send_failure) std::rethrow_exception(send_failure);
  co_return std::move(reply);
}

async::Task<std::optional<AccountResult<HttpReply>>> post_cancellable(
    SignInCancel& cancel, AccountService service, std::string path, std::string body,
    std::optional<std::string> access_token) {
  // Each call draws a new key, so posting the same body again through this function is a different
  // request to the service.
  auto key = new_idempotency_key();
  if (!key) co_return fail(key.error());
  auto request = json_post(service.origin(), path, std::move(body));
  if (!request) co_return fail(request.error());
  request->headers.emplace_back("idempotency-key", std::move(*key));
  if (access_token) request->headers.emplace_back("authorization", "Bearer " + *access_token);
  request->timeout = service.client()->short_timeout();
  // The client goes in by reference; service is held by value in this coroutine's frame and keeps
  // it alive until the send has ended.
  auto send = send_cancellable(cancel, *service.client(), std::move(*request));
  co_return co_await std::move(send);
}

}  // namespace velsor::account
