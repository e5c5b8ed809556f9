#pragma once
// The regional bootstrap: with no configured service address, both official origins are asked
// at once who they are, twice each, and the one answering faster (ties to the region the
// replies prefer) becomes the service origin. Runs on the start-up thread "velsor-account-node"
// with its own event loop; every failure simply yields no origin.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/http_client.hpp"
#include "velsor/api/service_nodes.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/clock.hpp"

namespace velsor::account {

inline constexpr std::string_view kAccountNodePath = "/v1/public/account-node";
inline constexpr int kOriginAttempts = 2;
// Each attempt's limit: a stalled origin holds the bootstrap at most two of these.
inline constexpr std::chrono::seconds kBootstrapRequestTimeout{4};

// One origin's answer time, when at least one attempt was accepted.
struct OriginTiming {
  std::string region;
  std::string origin;
  std::chrono::nanoseconds average_latency{0};
  std::string preferred_node;  // of the last accepted reply
};

// Whether a reply confirms (region, origin) as one of the two official pairs, speaks version 1
// and prefers a known region. Pure.
bool is_official_origin(std::string_view region, std::string_view origin,
                        const api::AccountNodeProbe& reply);

// Asks `origin` (GET "{origin}/v1/public/account-node") twice, one attempt after the other,
// each timed on `clock` from its start to its acceptance. Rejected attempts are silent.
async::Task<std::optional<OriginTiming>> measure_origin(const HttpClient& client,
                                                        std::string origin, std::string region,
                                                        const Clock& clock);

// Measures both official origins at once with `client` and returns the chosen origin's text.
// `clock` outlives the task.
async::Task<std::optional<std::string>> bootstrap_regions(std::shared_ptr<const HttpClient> client,
                                                          const Clock& clock);

// The bootstrap with its own client: the bootstrap headers, 4 s per request, the built-in
// roots. A client that cannot be built gives no origin.
async::Task<std::optional<std::string>> bootstrap_regions_job();

}  // namespace velsor::account
