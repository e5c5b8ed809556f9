#include "velsor/account/sign_out.hpp"

#include <optional>
#include <string>

#include "velsor/account/account_error.hpp"
#include "velsor/account/logout.hpp"
#include "velsor/account/sign_in_store.hpp"

namespace velsor::account {

AccountResult<SignOutTarget> current_sign_in(const AccountService& service) {
  auto s = service.state()->lock();
  if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
  return SignOutTarget{s->generation};
}

async::Task<AccountResult<void>> sign_out_job(AccountService service, SignOutTarget target) {
  std::optional<std::string> refresh_token;
  AccountResult<void> cleared;
  {
    auto held = co_await service.refresh_lock().lock();
    // A token still only on disk is revoked too; a store that cannot be read is deleted anyway.
    (void)load_refresh_token(service);
    {
      auto s = service.state()->lock();
      if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
      // Another sign-in or sign-out came after the one this job was started for.
      if (s->generation != target.generation) co_return AccountResult<void>{};
      refresh_token = s->refresh_token;
    }
    // Tried now whatever failure of the store is remembered: the user asked to sign out.
    cleared = service.store().clear();
    {
      auto s = service.state()->lock();
      if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
      // Nothing of the sign-in stays in memory: every earlier scope is stale from here on, and
      // a store that could not be deleted is not read again by this process.
      const std::uint64_t next = s->generation + 1;
      *s = AccountState::fresh();
      s->generation = next;
    }
  }
  if (refresh_token) {
    // Best effort: the sign-in is already gone here whatever the service answers.
    auto revoke = revoke_refresh_token(service, *refresh_token);
    (void)co_await std::move(revoke);
  }
  co_return cleared;
}

}  // namespace velsor::account
