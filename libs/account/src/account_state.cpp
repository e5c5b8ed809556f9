/*
 * Holds the account service's shared state and the checks that decide whether a scope or an access
 * token may still be used. The methods lock the state for the length of one read or change and
 * hand back copies. A scope pairs a user id with a generation; work that began under one account
 * presents it later to learn whether that account is still current. The free functions take an
 * AccountState directly and do no locking, so the caller must hold the lock.
 */
#include "velsor/account/account_state.hpp"

#include "velsor/account/account_error.hpp"
#include "velsor/account/sign_in_store.hpp"

namespace velsor::account {

namespace {

// Both expiries are strict: a token that expires exactly now is refused. The monotonic expiry must
// be present, while the wall-clock one is checked only if set. The token's own presence is part of
// the test, and scoped_access_token relies on that when it dereferences it.
bool token_usable(const AccountState& s, Instant now, Clock::Wall::time_point wall_now) {
  // A pending write holds the token back until the store has its pair, unless the desktop
  // keyring keeps the store shut for this run: then the sign-in lives in memory alone.
  return (!s.refresh_persist_pending || s.sign_in_not_kept) && s.access_expires_at &&
         *s.access_expires_at > now &&
         (!s.access_expires_wall || *s.access_expires_wall > wall_now) && s.access_token;
}

}  // namespace

// A null clock falls back to system_clock() through a shared_ptr with an empty owner: it points at
// that object but never deletes it.
AccountService::AccountService(url::Url origin, std::shared_ptr<const HttpClient> client,
                               std::shared_ptr<SignInStore> store,
                               std::shared_ptr<const Clock> clock)
    : origin_(std::move(origin)),
      client_(std::move(client)),
      state_(std::make_shared<SharedState>(AccountState::at_start_up())),
      store_(std::move(store)),
      refresh_lock_(std::make_shared<AsyncLock>()),
      profile_lock_(std::make_shared<AsyncLock>()),
      clock_(clock
                 ? std::move(clock)
                 : std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &system_clock())) {}

AccountError nobody_signed_in(const AccountState& state) {
  return AccountError(state.sign_in_expired ? texts::NoticeKind::sign_in_expired
                                            : texts::NoticeKind::sign_in_first);
}

AccountResult<AccountScope> AccountService::current_account_scope() const {
  auto s = state_->lock();
  if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
  if (!s->profile) return fail(nobody_signed_in(*s));
  return AccountScope{s->profile->user.id, s->generation};
}

std::optional<api::Profile> AccountService::account_view() const {
  auto s = state_->lock();
  // An unavailable state looks the same as nobody signed in here; current_account_scope tells the
  // two apart.
  if (s.was_poisoned()) return std::nullopt;
  return s->profile;
}

AccountResult<void> AccountService::ensure_same_account(const AccountScope& scope) const {
  auto s = state_->lock();
  if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
  // A sign-in the service ended is over, not replaced by another account.
  if (!s->profile && s->sign_in_expired) return fail(nobody_signed_in(*s));
  // A new generation counts as a switch even for the same user id, and so does a missing profile
  // when the sign-in has not expired.
  if (!s->profile || s->generation != scope.generation || s->profile->user.id != scope.user_id) {
    return fail(texts::NoticeKind::binding_account_switched);
  }
  return {};
}

std::optional<std::string> AccountService::valid_access_token() const {
  const Instant at = now();
  const auto wall_at = clock_->wall_now();
  auto s = state_->lock();
  if (s.was_poisoned() || s->sign_out_incomplete || !token_usable(*s, at, wall_at)) {
    return std::nullopt;
  }
  return s->access_token;
}

AccountResult<void> AccountService::forget_access_token(std::string_view token) const {
  auto s = state_->lock();
  if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
  // The comparison protects a newer token that was stored while the caller was still using the old
  // one. With no match nothing changes, and the call still succeeds. The token and both expiries
  // are cleared together so that no expiry outlives its token.
  if (s->access_token == token) {
    s->access_token.reset();
    s->access_expires_at.reset();
    s->access_expires_wall.reset();
  }
  return {};
}

bool AccountService::account_view_stale() const {
  auto s = state_->lock();
  if (s.was_poisoned()) return false;
  // A refresh token without a profile also counts as stale: there is a sign-in, but no account
  // data to show for it yet.
  return s->store_load_pending || s->refresh_persist_pending || (s->refresh_token && !s->profile);
}

bool client_events_scope_gone(const AccountState& state, const AccountScope& scope) {
  return state.sign_out_incomplete || state.generation != scope.generation || !state.profile ||
         state.profile->user.id != scope.user_id || !state.client_events_enabled;
}

std::variant<ScopedToken, std::string> scoped_access_token(const AccountState& state,
                                                           const AccountScope& scope, Instant now,
                                                           Clock::Wall::time_point wall_now) {
  // The scope is checked first, so a changed account is reported as such even when the token is
  // unusable too.
  if (client_events_scope_gone(state, scope)) return ScopedToken::account_changed;
  if (!token_usable(state, now, wall_now)) return ScopedToken::no_valid_token;
  return *state.access_token;
}

}  // namespace velsor::account
