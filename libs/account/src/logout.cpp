#include "velsor/account/logout.hpp"

#include "velsor/account/account_error.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/core/json_read.hpp"
#include "velsor/core/json_value.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {

namespace {

// Whether a reply whose status confirms the revocation is the service's own word: the service
// answers in JSON or with no body. A page in its place is a network's own sign-in page (a
// hotel's, a station's) answering every request, and says nothing of the token.
bool service_confirmed(const HttpReply& reply) {
  if (reply.status != 401 && (reply.status < 200 || reply.status > 299)) return false;
  if (!reply.body) return false;
  const std::string_view body = text::trim(*reply.body);
  return body.empty() || json::read<json::Value>(body).has_value();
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
  auto held = co_await service.refresh_lock().lock();
  if (auto loaded = load_refresh_token(service); !loaded) co_return loaded;

  std::optional<std::string> refresh_token;
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
    refresh_token = s->refresh_token;
  }
  if (refresh_token && !co_await revoke_refresh_token(service, *refresh_token)) {
    co_return fail(texts::NoticeKind::revocation_unconfirmed);
  }
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
    s->access_token.reset();
    s->access_expires_at.reset();
    s->access_expires_wall.reset();
    // Until the store is gone no token is handed out and no refresh is attempted.
    s->sign_out_incomplete = true;
  }
  if (auto cleared = clear_sign_in_store_cached(service); !cleared) co_return cleared;
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
    const std::uint64_t next = s->generation + 1;
    *s = AccountState::fresh();
    s->generation = next;
  }
  co_return AccountResult<void>{};
}

}  // namespace velsor::account
