#pragma once
// The two regions of the managed service, their built-in origins, and the pure rules on regions
// and translation nodes: the region of an origin, the choice of a node from measurements, the
// allow-list check of a node's origin and the check of a regional bootstrap reply. No I/O, no
// state; callable from any thread.
//
// The host names of the built-in origins are settings of the build.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/account/account_error.hpp"
#include "velsor/api/service_nodes.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"

namespace velsor::account {

inline constexpr std::string_view kRegionInternational = "sg-1";
inline constexpr std::string_view kRegionChina = "cn-shanghai-1";

// The built-in origins, serialised without a trailing "/" ("https://host").
std::string_view official_international_origin();
std::string_view official_china_origin();
std::string_view china_service_origin();

// The settings value translation_node.
enum class NodePreference : std::uint8_t { automatic = 0, shanghai = 1, singapore = 2 };

// The region a fixed node preference names ("cn-shanghai-1", "sg-1"); none for the automatic
// choice.
std::optional<std::string_view> preference_region(NodePreference preference);

// One measured translation node.
struct NodeMeasurement {
  std::string node_id;
  std::string origin;
  std::chrono::nanoseconds latency{0};
  friend bool operator==(const NodeMeasurement&, const NodeMeasurement&) = default;
};

struct RegionOrigin {
  std::string region;
  std::string origin;
  friend bool operator==(const RegionOrigin&, const RegionOrigin&) = default;
};

// The built-in service origin of a region id: "cn-shanghai-1" → the China region's service
// origin, "sg-1" → the official international origin, anything else → none.
std::optional<std::string_view> region_service_origin(std::string_view region);

// The region of an origin (trailing "/" removed, compared byte for byte), overridden by a fixed
// preference, with the region's official origin. An unknown origin gives none.
std::optional<RegionOrigin> region_for_origin(std::string_view origin, NodePreference preference);

// Orders measured nodes fastest first; among equal latencies the `preferred` node goes first.
// Stable: other equal candidates keep their order.
void sort_node_candidates(std::vector<NodeMeasurement>& candidates,
                          std::optional<std::string_view> preferred);

// The chosen node (id, origin): a fixed preference takes the first candidate of its region;
// automatic takes the lowest latency, ties going to `preferred`, else to list order.
AccountResult<RegionOrigin> select_translation_node(std::vector<NodeMeasurement> candidates,
                                                    std::optional<std::string_view> preferred,
                                                    NodePreference preference);

// The node's origin, parsed, when it is on the official allow-list for its node id.
AccountResult<url::Url> validate_node_origin(const api::ServiceNode& node);

// What the regional bootstrap reads from one origin's reply.
struct RegionalReply {
  bool ok = false;
  std::string region;
  std::string origin;
  std::string default_region;
};

// True only when the reply confirms (region, origin) and that pair is one of the two official
// pairs, and its default region is a known one.
bool regional_reply_matches(std::string_view region, std::string_view origin,
                            const RegionalReply& reply);

}  // namespace velsor::account
