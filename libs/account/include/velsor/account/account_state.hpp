#pragma once
// The one shared account handle and the account state behind it.
//
// AccountService is cheap to copy; every copy shares the HTTP client, the state, the sign-in
// store and the two asynchronous locks. Lock order when several are needed: profile_lock (or a
// node probe lock) before refresh_lock, the state mutex innermost, held only while fields are
// read or written and never across a wait.
//
// Invariant: whenever `profile` changes from one account to another, `generation` changes too;
// an AccountScope is valid exactly while `profile` is present with its user id and generation.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velsor/account/account_error.hpp"
#include "velsor/account/async_lock.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"
#include "velsor/provider-wire/provider_kind.hpp"

namespace velsor::account {

class HttpClient;
class SignInStore;
struct NodeSession;
namespace client_events {
struct QueueSlot;
}

using Instant = std::chrono::steady_clock::time_point;

// The node measured for the route page.
struct MeasuredRoute {
  std::string user_id;
  std::string node_id;
  Instant measured_at{};
  std::string_view mode;
  std::uint64_t generation = 0;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
};
// The last automatic node measurement, reused for a short while by later probes of the same
// account, provider, mode and RTC state.
struct NodeProbeCache {
  std::string user_id;
  std::vector<NodeMeasurement> measurements;
  Instant measured_at{};
  std::string_view mode;
  std::uint64_t generation = 0;
  bool automatic = true;
  bool rtc = false;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
};

struct AccountState {
  std::optional<api::Profile> profile;
  std::optional<MeasuredRoute> measured_route;
  std::optional<NodeProbeCache> node_probe_cache;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> refresh_idempotency_key;
  Instant store_retry_at{};
  std::optional<AccountError> store_error;
  std::optional<Instant> access_expires_at;
  // The same expiry on the wall clock. The monotonic clock stands still while the machine
  // sleeps and the service's clock does not: after hours with the lid closed a token can be
  // long dead at the service while the monotonic expiry still lies ahead. Set with every applied
  // token and cleared with access_expires_at; the token counts as expired once either has passed
  // (none: the monotonic expiry alone, as for a token placed by hand).
  std::optional<Clock::Wall::time_point> access_expires_wall;
  std::uint64_t profile_generation = 0;
  std::optional<Instant> profile_fetched_at;
  // The client-event uploader's queue, made by the first admitted event (client_events.hpp).
  std::shared_ptr<client_events::QueueSlot> client_event_queue;
  bool client_events_enabled = false;
  // The start slot issued last (start_slot.hpp); never keeps it alive.
  std::weak_ptr<NodeSession> last_start_slot;
  std::shared_ptr<AsyncLock> node_probe_lock = std::make_shared<AsyncLock>();
  std::uint64_t generation = 0;
  bool refresh_persist_pending = false;
  // Why the refresh token applied last is held in memory alone: the desktop keyring withheld the
  // key the store writes under (sign_in_store.hpp). Cleared once it is written.
  std::optional<AccountError> sign_in_not_kept;
  bool store_load_pending = false;
  bool sign_out_incomplete = false;
  // The service ended the last sign-in (it refused to renew it): until the next sign-in, what
  // finds nobody signed in says that it expired, not that nobody signed in.
  bool sign_in_expired = false;

  // The state of a fresh process: nothing loaded yet from the sign-in store.
  static AccountState at_start_up() {
    AccountState s;
    s.store_load_pending = true;
    return s;
  }
  // A fresh signed-out state (the sign-out then sets the generation).
  static AccountState fresh() { return AccountState{}; }
};

// Why nobody is signed in: sign_in_expired when the service ended the last sign-in, else
// sign_in_first.
AccountError nobody_signed_in(const AccountState& state);

struct AccountScope {
  std::string user_id;
  std::uint64_t generation = 0;
  friend bool operator==(const AccountScope&, const AccountScope&) = default;
};

using SharedState = Guarded<AccountState>;

class AccountService {
 public:
  AccountService(url::Url origin, std::shared_ptr<const HttpClient> client,
                 std::shared_ptr<SignInStore> store, std::shared_ptr<const Clock> clock = nullptr);

  const url::Url& origin() const { return origin_; }
  const std::shared_ptr<const HttpClient>& client() const { return client_; }
  const std::shared_ptr<SharedState>& state() const { return state_; }
  SignInStore& store() const { return *store_; }
  const AsyncLock& refresh_lock() const { return *refresh_lock_; }
  const AsyncLock& profile_lock() const { return *profile_lock_; }
  // The monotonic clock of every expiry and reuse window.
  Instant now() const { return clock_->now(); }
  const std::shared_ptr<const Clock>& clock() const { return clock_; }

  // The accessors below hold the state mutex only for the call; any thread.

  // The signed-in scope, nobody_signed_in when signed out, account_state_unavailable when
  // poisoned.
  AccountResult<AccountScope> current_account_scope() const;
  // A copy of the stored profile; none when signed out or poisoned.
  std::optional<api::Profile> account_view() const;
  // Success while `scope` is still the signed-in account, else binding_account_switched, or
  // sign_in_expired when the service has ended the sign-in since.
  AccountResult<void> ensure_same_account(const AccountScope& scope) const;
  // The access token while it may be handed out, else none.
  std::optional<std::string> valid_access_token() const;
  // Drops the access token if it is still `token` (a newer one stays).
  AccountResult<void> forget_access_token(std::string_view token) const;
  // Whether the window's account view must be reloaded.
  bool account_view_stale() const;

 private:
  url::Url origin_;
  std::shared_ptr<const HttpClient> client_;
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<SignInStore> store_;
  std::shared_ptr<AsyncLock> refresh_lock_;
  std::shared_ptr<AsyncLock> profile_lock_;
  std::shared_ptr<const Clock> clock_;
};

enum class ScopedToken { account_changed, no_valid_token };

// For the client-event uploader, under its own hold of the state lock: whether `scope` is no
// longer the signed-in account with client events enabled.
bool client_events_scope_gone(const AccountState& state, const AccountScope& scope);
// For the client-event uploader, under its own hold of the state lock: the access token when
// `scope` is still the signed-in account with client events enabled and the token is usable at
// `now` and `wall_now` (both clocks, read together).
std::variant<ScopedToken, std::string> scoped_access_token(const AccountState& state,
                                                           const AccountScope& scope, Instant now,
                                                           Clock::Wall::time_point wall_now);

}  // namespace velsor::account
