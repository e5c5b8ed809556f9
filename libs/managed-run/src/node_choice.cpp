#include "velsor/managed-run/node_choice.hpp"

#include "velsor/account/node_probe.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/api/service_nodes.hpp"
#include "velsor/managed-run/start_guard.hpp"

namespace velsor::managed_run {

async::Task<Result<url::Url, EngineError>> choose_meeting_node(
    account::AccountService account, std::shared_ptr<account::StartSlot> slot,
    std::shared_ptr<const std::atomic<bool>> cancelled) {
  using Out = Result<url::Url, EngineError>;
  const auto fail = [](std::string text) -> Out {
    return std::unexpected(EngineError::protocol(std::move(text)));
  };
  if (cancelled->load(std::memory_order_acquire)) co_return fail(std::string(kStartCancelled));
  // The account check, the slot's node lock, the failure mark and the cache or the one probe.
  auto node = co_await account::resolve_session_node(account, slot);
  if (!node) co_return fail(node.error());
  // A stop during the probe lets the probe finish; the start ends here.
  if (cancelled->load(std::memory_order_acquire)) co_return fail(std::string(kStartCancelled));
  auto origin = account::validate_node_origin(api::ServiceNode{node->region, node->origin});
  if (!origin) co_return fail(origin.error());
  co_return std::move(*origin);
}

}  // namespace velsor::managed_run
