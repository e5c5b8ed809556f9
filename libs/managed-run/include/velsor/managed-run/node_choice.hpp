#pragma once
// The service node on which a managed start creates its run. The starts of one meeting (or
// venue run) share one start slot: the first probes for a node, the others reuse it, and once
// the probe has failed for that meeting every later start of it fails at once.
#include <atomic>
#include <functional>
#include <memory>

#include "velsor/account/account_state.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/account/start_slot.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::managed_run {

// The node a run is created on: its origin, or the failure of the choice. The program's choice
// is choose_meeting_node over the start slot, which admits only the official node origins;
// tests give their local node here.
using NodeChooser = std::function<async::Task<Result<url::Url, providers::EngineError>>(
    std::shared_ptr<const std::atomic<bool>> cancelled)>;

// The node's origin, checked against the allow-list. "RTC_START_CANCELLED" when `cancelled` is
// set before the node is looked up or once it is known (a probe under way is finished first);
// "本场翻译连接失败，请停止后重试" once the slot's probe has failed; the texts of the account
// check, the probe and the allow-list check passed through. Runs on the caller's event loop;
// the slot's node lock is held across the probe.
async::Task<Result<url::Url, providers::EngineError>> choose_meeting_node(
    account::AccountService account, std::shared_ptr<account::StartSlot> slot,
    std::shared_ptr<const std::atomic<bool>> cancelled);

// What the node step of one managed start works on.
struct RouteStep {
  account::AccountService account;
  std::shared_ptr<account::StartSlot> slot;
  // Set once the start's hold on the slot was given back (the start was stopped).
  std::shared_ptr<const std::atomic<bool>> released;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  // The start attempt's client events; none when the start records none.
  account::client_events::SharedContext client_events;
  // Empty: choose_meeting_node over the slot.
  NodeChooser choose_node;
};

// The node step of a managed start and the route it settles on: raises the attempt's phase to
// node selection, fails with "RTC_START_CANCELLED" once the start's hold was given back, chooses
// the node (its failure is the step's), reads the probe's verdict on RTC
// from the slot and records the route (node, provider, RTC or WebSocket) on the attempt. Whether
// the route runs over RTC. Runs on the caller's event loop.
async::Task<Result<bool, providers::EngineError>> settle_route(const RouteStep& step);

}  // namespace velsor::managed_run
