#pragma once
// The route probe timer: shows which translation node the managed service uses for the page's
// service and scope, and measures the route in the background while the managed service is
// idle. UI thread only, but for `RouteProbeJob::running`, which the job clears from its own
// thread through its completion.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_state.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

struct AccountContext;

// A route measured for the same account, service and scope is not measured again sooner than
// this after its measurement.
inline constexpr std::chrono::seconds kRouteProbeReuse{30};
// A probe of the same account, service and scope is not started again sooner than this after
// the last one started, so a probe that fails at once is not repeated on every tick.
inline constexpr std::chrono::seconds kRouteProbeRetry{5};

inline constexpr std::string_view kMeetingScope = "meeting";
inline constexpr std::string_view kVenueScope = "venue";
inline constexpr std::string_view kSingaporeRegion = "sg-1";
inline constexpr std::string_view kShanghaiRegion = "cn-shanghai-1";

// What the last probe was started for.
struct RouteProbeMemo {
  account::AccountScope account;
  provider_wire::ProviderKind service = provider_wire::ProviderKind::DoubaoAst;
  std::string scope;
  std::chrono::steady_clock::time_point started;
};

// One background measurement as the timer hands it to the job.
struct RouteProbeJob {
  account::AccountScope account;
  provider_wire::ProviderKind service = provider_wire::ProviderKind::DoubaoAst;
  std::string scope;
  bool venue = false;
  // Set by the timer before the job starts; the job's completion clears it. Two probes never
  // run at once.
  std::shared_ptr<std::atomic<bool>> running;
  ui::AppWindowWeak window;
};

struct RouteProbePorts {
  // The signed-in account, or none (signed out, signing out, state unusable).
  std::function<std::optional<account::AccountScope>()> probe_access;
  // The region id of the node known for a service and scope, or none.
  std::function<std::optional<std::string>(provider_wire::ProviderKind service,
                                           std::string_view scope)>
      known_route_region;
  // How long ago the route of the account signed in now was measured for a service and scope;
  // none when it never was.
  std::function<std::optional<std::chrono::steady_clock::duration>(
      provider_wire::ProviderKind service, std::string_view scope)>
      measured_route_age;
  // Starts the background measurement. Empty while no measurement can be made: the timer then
  // only shows the known node.
  std::function<void(RouteProbeJob)> start_probe;
};

struct RouteProbeState {
  std::shared_ptr<std::atomic<bool>> job_running = std::make_shared<std::atomic<bool>>(false);
  std::optional<RouteProbeMemo> memo;
};

void route_probe_tick(const RouteProbePorts& ports, RouteProbeState& state,
                      const ui::AppWindowWeak& weak, std::chrono::steady_clock::time_point now);

// UI thread: the completion of a measurement started for `job`. Applies the result only while
// the account signed in now (`account_now`) is the one it was started for, and the page and
// service are still the ones it measured; always clears the job's running flag.
void apply_route_probe(ui::AppWindow& window,
                       const std::optional<account::AccountScope>& account_now,
                       const RouteProbeJob& job, bool failed);

// The ports over the program's account service (present when this is called). The measurement
// runs through the program's account jobs once they are installed.
RouteProbePorts program_route_probe_ports(const AccountContext& ac);

}  // namespace velsor::program
