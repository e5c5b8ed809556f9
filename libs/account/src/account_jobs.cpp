/*
 * Wraps account operations as tasks for callers to run, and answers what is known about the last
 * measured route. Each job takes its AccountService by value and moves it into the operation it
 * awaits, so a job never depends on the caller's object. The route probe is raced against a time
 * limit made by the caller's sleep function. The queries at the end start no work: they read the
 * shared account state under its lock and answer nothing unless an account is signed in and no
 * sign-out is half done.
 */
#include "velsor/account/account_jobs.hpp"

#include <utility>

#include "job_race.hpp"
#include "velsor/account/account_error.hpp"
#include "velsor/account/logout.hpp"
#include "velsor/account/node_probe.hpp"
#include "velsor/account/profile.hpp"

namespace velsor::account {

namespace {

constexpr std::string_view kMeetingMode = "meeting";
constexpr std::string_view kVenueMode = "venue";

}  // namespace

// The deadline is clamped because adding a huge delay to the present time would overflow the
// clock's signed count. A delay equal to or longer than the room left, such as nanoseconds::max(),
// sleeps until time_point::max() instead of wrapping into the past.
async::Task<void> runtime_sleep(std::chrono::nanoseconds delay) {
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  const auto until = delay >= room ? std::chrono::steady_clock::time_point::max()
                                   : now + std::chrono::duration_cast<async::Duration>(delay);
  co_await async::sleep_until(until);
}

async::Task<AccountResult<api::Profile>> account_refresh_job(AccountService service) {
  // The operation is a named local, awaited on its own line, for the g++ 12 reason given in
  // serve_callback_connection; keep the two statements apart.
  auto read = refresh_account(std::move(service));
  co_return co_await std::move(read);
}

async::Task<AccountResult<api::Profile>> account_reload_job(AccountService service) {
  auto read = refresh_account(std::move(service));
  co_return co_await std::move(read);
}

async::Task<AccountResult<api::Profile>> account_sync_job(
    AccountService service, std::function<void(const api::Profile&)> refreshed) {
  auto read = refresh_account(std::move(service));
  auto profile = co_await std::move(read);
  // The callback runs before the task completes, and only for a successful read; an empty function
  // is skipped. A failed read goes back to the caller unchanged.
  if (profile && refreshed) refreshed(*profile);
  co_return profile;
}

async::Task<AccountResult<void>> sign_out_job(AccountService service) {
  auto sign_out = logout(std::move(service));
  co_return co_await std::move(sign_out);
}

namespace {

async::Task<AccountResult<void>> race_route_probe(AccountService service,
                                                  provider_wire::ProviderKind provider,
                                                  std::string_view fixed_mode,
                                                  bool rtc_meeting_transport, JobSleep sleep) {
  auto probe =
      probe_translation_route(std::move(service), provider, fixed_mode, rtc_meeting_transport);
  auto limit = sleep(kRouteProbeLimit);
  auto raced = co_await detail::race_wait(std::move(probe), std::move(limit));
  // An empty race result means the limit came first. Otherwise the inner result is passed on as it
  // is, so a probe that failed by itself keeps its own error and is not reported as timed out.
  if (!raced) co_return fail(texts::NoticeKind::route_probe_timed_out);
  co_return std::move(*raced);
}

}  // namespace

// Only the exact text "venue" selects the venue mode; any other text, even an empty one, is
// measured as "meeting".
async::Task<AccountResult<void>> route_probe_job(AccountService service,
                                                 provider_wire::ProviderKind provider,
                                                 std::string_view mode, bool rtc_meeting_transport,
                                                 JobSleep sleep) {
  // Not a coroutine: the mode is read now, while the caller's text still exists, and the
  // measurement (which keeps its mode by reference) gets one of the two static texts.
  const std::string_view fixed_mode = mode == kVenueMode ? kVenueMode : kMeetingMode;
  return race_route_probe(
      std::move(service), provider, fixed_mode, rtc_meeting_transport, std::move(sleep));
}

std::optional<AccountScope> probe_access(const AccountService& service) {
  auto s = service.state()->lock();
  if (s.was_poisoned() || s->sign_out_incomplete || !s->profile) return std::nullopt;
  // The user id and the generation are copied under one lock, so they describe the same moment.
  return AccountScope{s->profile->user.id, s->generation};
}

namespace {

// The account's last measured route when it belongs to the account signed in now and was
// measured for `provider` and `scope`, with its age; none otherwise.
std::optional<std::pair<std::string, Instant::duration>> route_of(
    const AccountService& service, provider_wire::ProviderKind provider, std::string_view scope) {
  const Instant now = service.now();
  auto s = service.state()->lock();
  if (s.was_poisoned() || s->sign_out_incomplete || !s->profile || !s->measured_route) {
    return std::nullopt;
  }
  const MeasuredRoute& route = *s->measured_route;
  // The user id alone is not enough: a route kept from an earlier generation is rejected even when
  // the same user is signed in.
  const bool same_account =
      route.user_id == s->profile->user.id && route.generation == s->generation;
  if (!same_account || route.provider != provider || route.mode != scope) return std::nullopt;
  // The clock was read before the lock was taken, so a route stored in between may be later than
  // `now`. It counts as no route instead of getting a negative age.
  if (now < route.measured_at) return std::nullopt;
  return std::pair{route.node_id, now - route.measured_at};
}

}  // namespace

std::optional<std::string> known_route_region(const AccountService& service,
                                              provider_wire::ProviderKind provider,
                                              std::string_view scope) {
  auto route = route_of(service, provider, scope);
  // The limit is exclusive: a route whose age is exactly kKnownRouteFor is already too old.
  if (!route || route->second >= kKnownRouteFor) return std::nullopt;
  return std::move(route->first);
}

std::optional<Instant::duration> measured_route_age(const AccountService& service,
                                                    provider_wire::ProviderKind provider,
                                                    std::string_view scope) {
  // No age limit applies here, so this can return an age for a route that known_route_region
  // refuses as too old.
  auto route = route_of(service, provider, scope);
  if (!route) return std::nullopt;
  return route->second;
}

}  // namespace velsor::account
