/*
 * Updates the window's route display on a tick and decides whether a measurement should start. The
 * region already known for the current page's service is shown first; a job is handed to
 * start_probe only after a chain of conditions passes. The memo and the shared job_running flag in
 * the state keep ticks from repeating or overlapping a measurement.
 */
#include "route_probe.hpp"

#include "velsor/account/account_jobs.hpp"

namespace velsor::program {

namespace {

// The route the window shows: 2 Singapore, 1 Shanghai, 0 automatic (another region or none).
int route_index_of(const std::optional<std::string>& region) {
  if (region == kSingaporeRegion) return 2;
  if (region == kShanghaiRegion) return 1;
  return 0;
}

// An age exactly equal to kRouteProbeReuse no longer matches, and another account, service or
// scope misses at once.
bool same_probe(const RouteProbeMemo& memo, const account::AccountScope& account, int service,
                std::string_view scope, std::chrono::steady_clock::time_point now) {
  return memo.account == account && memo.service == service && memo.scope == scope &&
         now - memo.started < kRouteProbeReuse;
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
  int service = venue ? window->get_venue_service_index() : window->get_meeting_service_index();
  // An index outside the range counts as Doubao, so the region lookup and the job get a known
  // service.
  if (service < ui::ServiceKind::Gemini || service > ui::ServiceKind::Qwen) {
    service = ui::ServiceKind::Doubao;
  }
  window->set_route_index(route_index_of(ports.known_route_region(service, scope)));

  const bool idle = !window->get_translating() && !window->get_venue_running();
  const bool probe_page = page == ui::WindowPage::Meeting || venue;
  if (!ports.start_probe || !idle || !window->get_managed_mode() || !probe_page) return;
  if (state.memo && same_probe(*state.memo, *account, service, scope, now)) return;
  // Invariant: job_running is true from here until the job's completion clears it.
  if (state.job_running->exchange(true)) return;
  // Recorded only once the flag is won: a tick that finds a job running leaves the memo alone, so
  // its new page or service can still be measured by a later tick.
  state.memo = RouteProbeMemo{*account, service, std::string(scope), now};
  window->set_route_probe_running(true);
  window->set_route_probe_ok(true);  // not unavailable until the measurement says so
  ports.start_probe(
      RouteProbeJob{*account, service, std::string(scope), venue, state.job_running, weak});
}

RouteProbePorts program_route_probe_ports(const Program& p) {
  RouteProbePorts ports;
  // Both lambdas keep this reference, so p.account must be set here and the service must outlive
  // the ports.
  const account::AccountService& service = *p.account;
  ports.probe_access = [&service] { return account::probe_access(service); };
  ports.known_route_region = [&service](int index, std::string_view scope) {
    return account::known_route_region(service, index, scope);
  };
  // No background measurement yet: the timer shows the node the account knows.
  return ports;
}

}  // namespace velsor::program
