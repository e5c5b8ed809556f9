#pragma once
// Which translation nodes the service offers, and the probes by which an origin or a node
// confirms who it is. Read by the account reply rule (service_reply.hpp): unknown keys skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velsor/api/service_reply.hpp"

namespace velsor::api {

// The media transport the service names for a node list.
enum class NodeTransport : std::uint8_t { rtc, wss };

struct ServiceNode {
  std::string node_id;
  std::string origin;  // checked against the allow-list by the service client, not here
  friend bool operator==(const ServiceNode&, const ServiceNode&) = default;
};

// The reply of GET /v1/service-nodes.
struct ServiceNodes {
  std::uint32_t api_version = 0;
  std::uint32_t ttl_seconds = 0;
  std::optional<std::string> preferred_node;
  std::string reason;
  std::vector<ServiceNode> nodes;
  std::string geoip_attribution;
  std::optional<NodeTransport> transport;
  friend bool operator==(const ServiceNodes&, const ServiceNodes&) = default;
};

// The reply of GET {origin}/v1/public/account-node.
struct AccountNodeProbe {
  std::uint32_t api_version = 0;
  std::string node_id;
  std::string origin;
  std::string preferred_node;
  std::string geoip_attribution;
  friend bool operator==(const AccountNodeProbe&, const AccountNodeProbe&) = default;
};

// The reply of GET /v1/rtc/node-probe on a translation node.
struct NodeProbe {
  std::uint32_t api_version = 0;
  std::string node_id;
  std::string provider;
  std::string mode;
  // Whether the node serves realtime media runs; missing or null reads as absent, which means
  // it does not (`supports_rtc`).
  std::optional<bool> rtc;
  bool supports_rtc() const { return rtc.value_or(false); }
  friend bool operator==(const NodeProbe&, const NodeProbe&) = default;
};

ReadResult<ServiceNodes> decode_service_nodes(std::string_view body);
ReadResult<AccountNodeProbe> decode_account_node_probe(std::string_view body);
ReadResult<NodeProbe> decode_node_probe(std::string_view body);

}  // namespace velsor::api

template <>
struct velsor::EnumInfo<velsor::api::NodeTransport> {
  static constexpr std::string_view name = "NodeTransport";
  static constexpr std::array values = {
      std::pair{velsor::api::NodeTransport::rtc, std::string_view{"rtc"}},
      std::pair{velsor::api::NodeTransport::wss, std::string_view{"wss"}},
  };
};

template <>
struct velsor::RecordInfo<velsor::api::ServiceNode> {
  using T = velsor::api::ServiceNode;
  static constexpr std::string_view name = "ServiceNode";
  static constexpr auto fields =
      std::tuple{required("node_id", &T::node_id), required("origin", &T::origin)};
};

template <>
struct velsor::RecordInfo<velsor::api::ServiceNodes> {
  using T = velsor::api::ServiceNodes;
  static constexpr std::string_view name = "ServiceNodes";
  static constexpr auto fields = std::tuple{
      required("api_version", &T::api_version),
      required("ttl_seconds", &T::ttl_seconds),
      optional("preferred_node", &T::preferred_node),
      required("reason", &T::reason),
      required("nodes", &T::nodes),
      required("geoip_attribution", &T::geoip_attribution),
      optional("transport", &T::transport),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::AccountNodeProbe> {
  using T = velsor::api::AccountNodeProbe;
  static constexpr std::string_view name = "AccountNodeProbe";
  static constexpr auto fields = std::tuple{
      required("api_version", &T::api_version),
      required("node_id", &T::node_id),
      required("origin", &T::origin),
      required("preferred_node", &T::preferred_node),
      required("geoip_attribution", &T::geoip_attribution),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::NodeProbe> {
  using T = velsor::api::NodeProbe;
  static constexpr std::string_view name = "NodeProbe";
  static constexpr auto fields = std::tuple{
      required("api_version", &T::api_version),
      required("node_id", &T::node_id),
      required("provider", &T::provider),
      required("mode", &T::mode),
      optional("rtc", &T::rtc),
  };
};
