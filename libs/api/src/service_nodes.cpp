/*
 * Reads the node list and the two probes by the account reply rule. Origins come back as plain
 * text, not yet compared with an allow-list.
 */
#include "velsor/api/service_nodes.hpp"

namespace velsor::api {

ReadResult<ServiceNodes> decode_service_nodes(std::string_view body) {
  return decode_reply<ServiceNodes>(body);
}

ReadResult<AccountNodeProbe> decode_account_node_probe(std::string_view body) {
  return decode_reply<AccountNodeProbe>(body);
}

ReadResult<NodeProbe> decode_node_probe(std::string_view body) {
  return decode_reply<NodeProbe>(body);
}

}  // namespace velsor::api
