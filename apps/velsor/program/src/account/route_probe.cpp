/*
 * Shows the route known for the page's service and scope, and starts a background measurement when
 * the window is idle in managed mode and no recent one exists. A tick that starts one records it
 * in the memo, raises the shared running flag and hands over a job. The completion lowers the flag
 * and applies the outcome if account, page and service still match. The ports built at the end
 * connect this to the account service and its jobs.
 */
#include "account/route_probe.hpp"

#include "account/top_up_controllers.hpp"
#include "velsor/account/account_jobs.hpp"
#include "velsor/app/rtc_installation.hpp"

namespace velsor::program {

namespace {

// The route the window shows: 2 Singapore, 1 Shanghai, 0 automatic (another region or none).

int route_index_of(const std::optional<std::string>& region) {
  // An empty optional equals neither id, so an unknown region falls through to 0.
  if (region == kSingaporeRegion) return 2;
  if (region == kShanghaiRegion) return 1;
  return 0;
}

// True while the last start was for the same account, service and scope and is younger than
// kRouteProbeRetry: after a start at 10 s, a tick at 14 s matches and one at 15 s does not. A
// change of page or service does not match, so it need not wait.
bool same_probe(const RouteProbeMemo& memo, const account::AccountScope& account,
                provider_wire::ProviderKind service, std::string_view scope,
                std::chrono::steady_clock::time_point now) {
  return memo.account == account && memo.service == service && memo.scope == scope &&
         now - memo.started < kRouteProbeRetry;
}

}  // namespace

void route_probe_tick(const RouteProbePorts& ports, RouteProbeState& state,
                      const ui::AppWindowWeak& weak, std::chrono::steady_clock::time_point now) {
  auto window = weak.upgrade();
  if (!window) return;
  const auto account = ports.probe_access();
  if (!account || !window->get_signed_in()) {
    window->set_route_index(0);
    window->set_route_probe_running(false);
    return;
  }
  const int page = window->get_current_page();
  const bool venue = page == ui::WindowPage::Venue;
  const std::string_view scope = venue ? kVenueScope : kMeetingScope;
  const provider_wire::ProviderKind service = provider_wire::provider_of_index(
      venue ? window->get_venue_service_index() : window->get_meeting_service_index());
  window->set_route_index(route_index_of(ports.known_route_region(service, scope)));

  const bool idle = !window->get_translating() && !window->get_venue_running();
  const bool probe_page = page == ui::WindowPage::Meeting || venue;
  if (!ports.start_probe || !idle || !window->get_managed_mode() || !probe_page) return;
  // The age counts from the measurement, whoever made it (a probe or a managed start); a probe
  // that measured nothing leaves the route to be measured again after the short retry pause.
  if (const auto age =
          ports.measured_route_age ? ports.measured_route_age(service, scope) : std::nullopt;
      age && *age < kRouteProbeReuse) {
    return;
  }
  // Tested before the flag is taken: returning after the exchange would leave the flag true with
  // no job to clear it, and no later probe could start.
  if (state.memo && same_probe(*state.memo, *account, service, scope, now)) return;
  // Invariant: job_running is true from here until the job's completion clears it.
  if (state.job_running->exchange(true)) return;
  // Stored before the start is attempted, so a refused thread also waits out the retry pause.
  state.memo = RouteProbeMemo{*account, service, std::string(scope), now};
  window->set_route_probe_running(true);
  window->set_route_probe_ok(true);  // not unavailable until the measurement says so
  ports.start_probe(
      RouteProbeJob{*account, service, std::string(scope), venue, state.job_running, weak});
}

void apply_route_probe(ui::AppWindow& window,
                       const std::optional<account::AccountScope>& account_now,
                       const RouteProbeJob& job, bool failed) {
  job.running->store(false);
  if (account_now != job.account) return;
  const bool venue = window.get_current_page() == ui::WindowPage::Venue;
  const provider_wire::ProviderKind service = provider_wire::provider_of_index(
      venue ? window.get_venue_service_index() : window.get_meeting_service_index());
  if (venue != job.venue || service != job.service) return;
  window.set_route_probe_running(false);
  window.set_route_probe_ok(!failed);  // the window's flag reads "not unavailable"
}

RouteProbePorts program_route_probe_ports(const AccountContext& ac) {
  RouteProbePorts ports;
  // The three reading ports keep a reference to this object, so it must outlive them.
  const account::AccountService& service = *ac.account;
  ports.probe_access = [&service] { return account::probe_access(service); };
  ports.known_route_region = [&service](provider_wire::ProviderKind provider,
                                        std::string_view scope) {
    return account::known_route_region(service, provider, scope);
  };
  ports.measured_route_age = [&service](provider_wire::ProviderKind provider,
                                        std::string_view scope) {
    return account::measured_route_age(service, provider, scope);
  };
  ports.start_probe = [ac](RouteProbeJob job) {
    auto* window = job.window.upgrade();
    const std::shared_ptr<const AccountJobPorts> jobs = ac.account_jobs;
    // Undoes what the tick set when no job will run to do it. It holds `job` by reference, which
    // is sound because it is called only inside this function, and the completion below takes its
    // own copy.
    auto stop = [&job, window](const ThreadRefusal* refused) {
      job.running->store(false);
      if (!window) return;
      window->set_route_probe_running(false);
      if (refused) show_thread_refused(*window, *refused);
    };
    if (!jobs || !window) return stop(nullptr);
    const account::AccountService service = *ac.account;
    RouteProbeRequest request{job.service, job.scope, app::rtc_meeting_transport_enabled()};
    auto weak = job.window;
    auto started = jobs->route_probe(
        service,
        weak,
        std::move(request),
        [service, job](ui::AppWindow& w, engine_loop::JobResult<void> r) {
          // The account is asked for when the result arrives, so a sign-out or a change of account
          // during the measurement makes the result be dropped.
          apply_route_probe(w, account::probe_access(service), job, !r.has_value());
        });
    if (!started) stop(&started.error());
  };
  return ports;
}

}  // namespace velsor::program
