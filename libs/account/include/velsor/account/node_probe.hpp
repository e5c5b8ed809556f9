#pragma once
// The translation node of a node session: a fixed region when the user chose one, else the
// fastest listed node, measured at once (two samples each) and remembered for 30 s in the
// account state. Runs in a task on the caller's event loop; the measuring tasks run on the
// same loop. Automatic probes of one account state are serialised by its node_probe_lock.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"

namespace velsor::account {

inline constexpr std::chrono::seconds kNodeProbeCacheFor{30};
inline constexpr std::chrono::seconds kMeasureWindow{4};
inline constexpr std::chrono::milliseconds kWindowAfterFirst{250};
inline constexpr int kSamplesPerNode = 2;
inline constexpr std::chrono::seconds kSampleTimeout{4};

namespace regional {

// One candidate of a node probe and what its reply must repeat.
struct ProbeTarget {
  url::Url url;
  std::string node_id;
  std::string origin;
  bool health_check = false;  // the legacy health page: its body must read "ok"
  bool rtc_required = false;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  std::string mode;
};

// A candidate's mean response time over its successful probe exchanges.
struct NodeSample {
  std::string node_id;
  std::string origin;
  std::chrono::nanoseconds mean{0};
  friend bool operator==(const NodeSample&, const NodeSample&) = default;
};

// Times kSamplesPerNode probe exchanges with the candidate, one after another, each bounded by
// kSampleTimeout; an exchange that fails, times out or answers for another node costs only its
// sample. After every success `progress` gets the mean so far. Logs
// "VELSOR_PROBE node={} successful_samples={}" and returns the mean, or none when no exchange
// succeeded. Runs on the caller's event loop.
async::Task<std::optional<NodeSample>> sample_node(std::shared_ptr<const HttpClient> client,
                                                   ProbeTarget target,
                                                   std::function<void(const NodeSample&)> progress);

}  // namespace regional

// The chosen node (id, origin), also stored in `slot`, which the caller holds under the
// session's node lock. `started` is the start instant of the log lines' elapsed times.
async::Task<AccountResult<RegionOrigin>> probe_account_node(
    AccountService service, std::shared_ptr<NodeSession> session, std::optional<RegionOrigin>& slot,
    std::chrono::steady_clock::time_point started);

// The session's node: cached, or probed once under the session's node lock. A failed probe
// marks the session failed, and every later resolve fails at once.
async::Task<AccountResult<RegionOrigin>> resolve_session_node(AccountService service,
                                                              std::shared_ptr<NodeSession> session);

// Measures the route of the current account for the route page and records it as the
// account's measured route (cleared when the probe fails). `rtc_meeting_transport` is the RTC
// installation's meeting-transport flag.
async::Task<AccountResult<void>> probe_translation_route(AccountService service,
                                                         provider_wire::ProviderKind provider,
                                                         std::string_view mode,
                                                         bool rtc_meeting_transport);

}  // namespace velsor::account
