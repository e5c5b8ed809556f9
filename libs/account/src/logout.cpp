/*
 * Signs the account out: the refresh token is revoked at the service first, and only then are the
 * local store and the in-memory state cleared. A revocation that is not confirmed ends logout
 * before that clearing, so the token is still there for another try. The state lock is taken in
 * short scopes and is never held across an await.
 */
#include "velsor/account/logout.hpp"

#include "velsor/account/account_error.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/core/json_write.hpp"

namespace velsor::account {

namespace {

// Whether the reply confirms the revocation: a status that says so, as the service's own word.
bool service_confirmed(const HttpReply& reply) {
  // 401 counts along with 200 to 299, so 204 and 401 go on to the origin check while 302 and 500
  // are refused here.
  if (reply.status != 401 && (reply.status < 200 || reply.status > 299)) return false;
  return service_own_reply(reply);
}

}  // namespace

async::Task<bool> revoke_refresh_token(const AccountService& service,
                                       const std::string& refresh_token) {
  auto key = new_idempotency_key();
  if (!key) co_return false;
  std::string body = "{\"refresh_token\":";
  json::append_quoted(body, refresh_token);
  body += "}";
  auto request = json_post(service.origin(), "/v1/auth/logout", std::move(body));
  if (!request) co_return false;
  request->headers.emplace_back("idempotency-key", std::move(*key));
  auto reply = co_await send_account_request(*service.client(), std::move(*request));
  if (!reply) co_return false;
  co_return service_confirmed(*reply);
}

async::Task<AccountResult<void>> logout(AccountService service) {
  // Held until the coroutine ends, so nothing else that takes this lock can run between reading
  // the token, revoking it and clearing the sign-in.
  auto held = co_await service.refresh_lock().lock();
  if (auto loaded = load_refresh_token(service); !loaded) co_return loaded;

  std::optional<std::string> refresh_token;
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
    refresh_token = s->refresh_token;
  }
  // With no refresh token there is nothing to revoke, and the local clearing goes ahead.
  if (refresh_token && !co_await revoke_refresh_token(service, *refresh_token)) {
    co_return fail(texts::NoticeKind::revocation_unconfirmed);
  }
  co_return forget_sign_in_here(service, false);
}

AccountResult<void> forget_sign_in_here(const AccountService& service, bool expired) {
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
    s->access_token.reset();
    s->access_expires_at.reset();
    s->access_expires_wall.reset();
    // Until the store is gone no token is handed out and no refresh is attempted.
    s->sign_out_incomplete = true;
  }
  // On failure the flag set above stays true and the rest of the state, including the refresh
  // token, is kept.
  if (auto cleared = clear_sign_in_store_cached(service); !cleared) return cleared;
  return forget_account_state(service, expired);
}

AccountResult<void> forget_account_state(const AccountService& service, bool expired) {
  auto s = service.state()->lock();
  if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
  // The counter is carried across the reset, say from 4 to 5, so work that remembers generation 4
  // can tell that the account has moved on.
  const std::uint64_t next = s->generation + 1;
  *s = AccountState::fresh();
  s->generation = next;
  s->sign_in_expired = expired;
  return {};
}

}  // namespace velsor::account
