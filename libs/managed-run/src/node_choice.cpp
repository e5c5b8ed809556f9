#include "velsor/managed-run/node_choice.hpp"

// g++ 12 mistakes asio's coroutine frame allocation, once inlined, for a mismatched new and
// delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "velsor/account/node_probe.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/api/service_nodes.hpp"
#include "velsor/managed-run/run_codes.hpp"
#include "velsor/managed-run/start_guard.hpp"

namespace velsor::managed_run {

async::Task<Result<url::Url, providers::EngineError>> choose_meeting_node(
    account::AccountService account, std::shared_ptr<account::StartSlot> slot,
    std::shared_ptr<const std::atomic<bool>> cancelled) {
  using Out = Result<url::Url, providers::EngineError>;
  // A failure to have the node keeps the reason the node session knows (the Velsor service out
  // of reach or late, or its answer stopping the start): the translation service was never
  // asked.
  const auto fail = [&slot](const account::AccountError& failure) -> Out {
    return std::unexpected(
        account::account_run_error(failure).with_reason(slot->discovery_failure.load()));
  };
  const auto cancelled_start = []() -> Out {
    return std::unexpected(run_code_error(kStartCancelled));
  };
  if (cancelled->load(std::memory_order_acquire)) co_return cancelled_start();
  // The account check, the slot's node lock, the failure mark and the cache or the one probe.
  auto node = co_await account::resolve_session_node(account, slot);
  if (!node) co_return fail(node.error());
  // A stop during the probe lets the probe finish; the start ends here.
  if (cancelled->load(std::memory_order_acquire)) co_return cancelled_start();
  auto origin = account::validate_node_origin(api::ServiceNode{node->region, node->origin});
  if (!origin) co_return fail(origin.error());
  co_return std::move(*origin);
}

async::Task<Result<bool, providers::EngineError>> settle_route(const RouteStep& step) {
  const provider_wire::ProviderKind provider = step.provider;
  if (const auto& trail = step.client_events) {
    account::client_events::advance_phase(*trail, api::ClientEventPhase::node_selection);
    // Until a node is settled the route names the region the user fixed, none when automatic.
    std::optional<std::string> region;
    if (auto named = account::preference_region(step.slot->node_preference)) {
      region = std::string(*named);
    }
    account::client_events::note_route(*trail, std::move(region), provider);
  }

  // A start that was stopped before its node step goes no further, whoever chooses the node.
  if (step.released && step.released->load(std::memory_order_acquire)) {
    co_return std::unexpected(run_code_error(kStartCancelled));
  }
  // The node step: its failure (a stop meanwhile, an account change, the route's failure mark,
  // the probe's own error) is the start's. Only its effects on the slot are used below.
  {
    auto choosing = step.choose_node ? step.choose_node(step.released)
                                     : choose_meeting_node(step.account, step.slot, step.released);
    auto node = co_await std::move(choosing);
    if (!node) co_return std::unexpected(std::move(node.error()));
  }

  // The probe's verdict on this route: RTC when usable, the node's WebSocket proxy otherwise.
  const bool rtc = step.slot->rtc_effective.load(std::memory_order_acquire);
  std::optional<std::string> node_id;
  {
    auto held = co_await step.slot->node_lock.lock();
    if (step.slot->node) node_id = step.slot->node->region;
  }
  if (const auto& trail = step.client_events) {
    account::client_events::set_route(
        *trail,
        rtc ? api::ClientEventTransport::rtc : api::ClientEventTransport::websocket,
        std::move(node_id),
        provider);
  }
  co_return rtc;
}

}  // namespace velsor::managed_run
