#include "velsor/account/tokens.hpp"

#include "velsor/account/account_error.hpp"
#include "velsor/account/logout.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/core/json_write.hpp"

namespace velsor::account {

namespace {

// `seconds` after `from`; an instant beyond the clock's range is clamped to the latest one.
template <class TimePoint>
TimePoint seconds_after(TimePoint from, std::uint64_t seconds) {
  const auto headroom = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max() - from);
  if (seconds >= static_cast<std::uint64_t>(headroom.count())) return TimePoint::max();
  return from + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// Writes a pending refresh token. The desktop keyring withholding the key the store writes under
// (out of reach after a reboot, or locked) is no failure: the sign-in holds for this run in memory
// alone, never written without that key, and its write stays pending for when the key is had.
// What the store holds is left as it is.
AccountResult<void> persist_or_hold(const AccountService& service) {
  auto persisted = persist_refresh_token(service);
  if (persisted || !keyring_withholds_store(persisted.error())) return persisted;
  auto s = service.state()->lock();
  if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
  s->sign_in_not_kept = persisted.error();
  return {};
}

AccountResult<std::string> unavailable() {
  return fail(texts::NoticeKind::account_state_unavailable);
}

// The service refused to renew the sign-in `sent` (revoked, its password changed elsewhere): the
// sign-in is over and is forgotten here, so that nobody is shown signed in with a balance the
// service no longer lets them use. When the store meanwhile holds another token (another
// instance of the program renewed it), that token is the sign-in, and the refusal is all. A
// sign-in held for this run alone (the desktop keyring kept it from the store) ends the same way,
// in memory only: the store, which the run cannot read, holds a sign-in of an earlier run that
// this one never replaced. Kept, its refused token would be sent and refused at every renewal.
AccountError end_refused_sign_in(const AccountService& service, std::string_view sent,
                                 AccountError refusal) {
  bool held_for_this_run = false;
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) return AccountError(texts::NoticeKind::account_state_unavailable);
    held_for_this_run = s->sign_in_not_kept && s->refresh_token == sent;
  }
  if (held_for_this_run) {
    if (auto forgotten = forget_account_state(service, true); !forgotten) return forgotten.error();
    return AccountError(texts::NoticeKind::sign_in_expired);
  }
  if (!verify_stored_refresh_token(service, sent)) return refusal;
  if (auto forgotten = forget_sign_in_here(service, true); !forgotten) return forgotten.error();
  return AccountError(texts::NoticeKind::sign_in_expired);
}

// The refresh exchange: one key for every attempt to redeem one refresh token.
async::Task<AccountResult<api::TokenResponse>> exchange_refresh_token(const AccountService& service,
                                                                      std::string refresh_token) {
  std::string key;
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
    if (!s->refresh_idempotency_key) {
      auto fresh = new_idempotency_key();
      if (!fresh) co_return fail(fresh.error());
      s->refresh_idempotency_key = std::move(*fresh);
    }
    key = *s->refresh_idempotency_key;
  }
  std::string body = "{\"refresh_token\":";
  json::append_quoted(body, refresh_token);
  body += "}";
  auto request = json_post(service.origin(), "/v1/auth/refresh", std::move(body));
  if (!request) co_return fail(request.error());
  request->headers.emplace_back("idempotency-key", key);
  request->timeout = service.client()->short_timeout();
  auto reply = co_await send_account_request(*service.client(), std::move(*request));
  if (!reply) co_return fail(reply.error());
  if ((reply->status == 401 || reply->status == 403) && service_own_reply(*reply)) {
    co_return fail(end_refused_sign_in(service, refresh_token, refusal_error(*reply)));
  }
  co_return read_reply<api::TokenResponse>(
      *reply, [](std::string_view b) { return api::decode_token_response(b); });
}

}  // namespace

AccountResult<void> apply_token_response(const AccountService& service, api::TokenResponse tokens) {
  {
    const Instant now = service.now();
    const auto wall_now = service.clock()->wall_now();
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
    const auto margin = static_cast<std::uint64_t>(kAccessTokenMargin.count());
    const std::uint64_t valid_for =
        tokens.expires_in_seconds > margin ? tokens.expires_in_seconds - margin : 0;
    s->access_token = std::move(tokens.access_token);
    s->access_expires_at = seconds_after(now, valid_for);
    s->access_expires_wall = seconds_after(wall_now, valid_for);
    s->refresh_token = std::move(tokens.refresh_token);
    s->sign_out_incomplete = false;
    s->sign_in_expired = false;
    s->refresh_persist_pending = true;
    s->store_load_pending = false;
    s->refresh_idempotency_key.reset();
    s->sign_in_not_kept.reset();
  }
  return persist_or_hold(service);
}

async::Task<AccountResult<std::string>> refresh_access_token(AccountService service) {
  if (auto token = service.valid_access_token()) co_return std::move(*token);
  auto held = co_await service.refresh_lock().lock();

  if (auto loaded = load_refresh_token(service); !loaded) co_return fail(loaded.error());
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) co_return unavailable();
    if (s->sign_out_incomplete) co_return fail(texts::NoticeKind::store_not_cleared);
  }
  if (auto persisted = persist_or_hold(service); !persisted) co_return fail(persisted.error());
  // Another holder of the lock may have refreshed meanwhile.
  if (auto token = service.valid_access_token()) co_return std::move(*token);

  std::string refresh_token;
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) co_return unavailable();
    if (!s->refresh_token) co_return fail(nobody_signed_in(*s));
    refresh_token = *s->refresh_token;
  }
  // Another instance of the program may have redeemed and replaced the stored token.
  // A sign-in the keyring keeps from the store is renewed in memory: the store can hold no
  // newer token of another instance that this run could read.
  if (auto same = verify_stored_refresh_token(service, refresh_token);
      !same && !keyring_withholds_store(same.error())) {
    co_return fail(same.error());
  }
  auto tokens = co_await exchange_refresh_token(service, std::move(refresh_token));
  if (!tokens) co_return fail(tokens.error());
  if (auto applied = apply_token_response(service, std::move(*tokens)); !applied) {
    co_return fail(applied.error());
  }
  auto s = service.state()->lock();
  if (s.was_poisoned()) co_return unavailable();
  if (!s->access_token) co_return fail(texts::NoticeKind::sign_in_failed);
  co_return *s->access_token;
}

async::Task<AccountResult<std::uint64_t>> apply_login_tokens(
    AccountService service, api::TokenResponse tokens,
    std::shared_ptr<std::optional<std::uint64_t>> made) {
  auto held = co_await service.refresh_lock().lock();
  std::uint64_t generation = 0;
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
    // Every scope captured before this sign-in is stale from here on.
    s->generation += 1;
    s->profile.reset();
    generation = s->generation;
    if (made) *made = generation;
  }
  if (auto applied = apply_token_response(service, std::move(tokens)); !applied) {
    co_return fail(applied.error());
  }
  co_return generation;
}

}  // namespace velsor::account
