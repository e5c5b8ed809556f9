#pragma once
// Which translation nodes may serve the signed-in account: GET /v1/service-nodes, checked
// strictly. Runs in a task on the caller's event loop; holds no lock across a wait.
#include <chrono>
#include <cstddef>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/api/service_nodes.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

inline constexpr std::size_t kMaxNodesReply = 16384;
inline constexpr std::chrono::seconds kNodesTimeout{60};
inline constexpr std::uint32_t kMaxNodesTtlSeconds = 300;
inline constexpr std::size_t kMaxNodes = 2;

// The reply, or the built-in one-node list naming the service itself when the service does
// not know the endpoint (404; the session then remembers `legacy_discovery`).
async::Task<AccountResult<api::ServiceNodes>> fetch_service_nodes(
    AccountService service, std::shared_ptr<NodeSession> session);

}  // namespace velsor::account
