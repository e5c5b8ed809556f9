#pragma once
// The window's small account jobs: re-reading the profile, signing out and measuring the
// translation route, each a thin block around one account operation that a background job runs
// on its own thread and event loop; and the two readers of the account state that the route
// timer calls on the UI thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

// A wait of the jobs: returns once `delay` has passed. The program waits on the event loop's
// timer (`runtime_sleep`); tests drive time by hand. Cancellable like any wait.
using JobSleep = std::function<async::Task<void>(std::chrono::nanoseconds delay)>;

// The event loop's timer. A delay whose end the clock cannot represent waits without end.
async::Task<void> runtime_sleep(std::chrono::nanoseconds delay);

inline constexpr std::chrono::seconds kRouteProbeLimit{12};
// A measured route tells the route page its node for this long.
inline constexpr std::chrono::seconds kKnownRouteFor{60};

// The profile for the timer's refresh while a managed meeting runs, and for the window's
// reload; `refresh_account`'s result unchanged.
async::Task<AccountResult<api::Profile>> account_refresh_job(AccountService service);
async::Task<AccountResult<api::Profile>> account_reload_job(AccountService service);

// `refresh_account`, and on success `refreshed(profile)` before the result returns: the window
// posts its account-panel refresh from there. Not called on failure.
async::Task<AccountResult<api::Profile>> account_sync_job(
    AccountService service, std::function<void(const api::Profile&)> refreshed);

// `logout`'s result unchanged.
async::Task<AccountResult<void>> sign_out_job(AccountService service);

// Measures the route for `provider` and `mode` ("meeting" or "venue") within 12 s; a probe still
// running then is dropped where it stands and the result is "线路探测超时". The measurement itself
// is recorded in the account state. `rtc_meeting_transport` is the RTC installation's
// meeting-transport flag.
async::Task<AccountResult<void>> route_probe_job(AccountService service,
                                                 provider_wire::ProviderKind provider,
                                                 std::string_view mode, bool rtc_meeting_transport,
                                                 JobSleep sleep = runtime_sleep);

// The signed-in account, or none when signed out, while a sign-out is under way or when the
// state is unusable. No network access; any thread.
std::optional<AccountScope> probe_access(const AccountService& service);

// The region id of the node known for a provider and scope ("meeting" or
// "venue"): the account's last measured route when it belongs to the account signed in now,
// was measured for that provider and scope, and is younger than 60 s; none otherwise. Any
// thread.
std::optional<std::string> known_route_region(const AccountService& service,
                                              provider_wire::ProviderKind provider,
                                              std::string_view scope);

// How long ago the account's last route was measured, when it belongs to the account signed in
// now and was measured for that provider and scope (by a route probe or by a managed start);
// none otherwise. Any thread.
std::optional<Instant::duration> measured_route_age(const AccountService& service,
                                                    provider_wire::ProviderKind provider,
                                                    std::string_view scope);

}  // namespace velsor::account
