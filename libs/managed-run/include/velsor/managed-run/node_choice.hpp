#pragma once
// The service node on which a managed start creates its run. The starts of one meeting (or
// venue run) share one start slot: the first probes for a node, the others reuse it, and once
// the probe has failed for that meeting every later start of it fails at once.
#include <atomic>
#include <functional>
#include <memory>

#include "velsor/account/account_state.hpp"
#include "velsor/account/start_slot.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::managed_run {

// The node a run is created on: its origin, or the failure of the choice. The program's choice
// is choose_meeting_node over the start slot, which admits only the official node origins;
// tests give their local node here.
using NodeChooser = std::function<async::Task<Result<url::Url, EngineError>>(
    std::shared_ptr<const std::atomic<bool>> cancelled)>;

// The node's origin, checked against the allow-list. "RTC_START_CANCELLED" when `cancelled` is
// set before the node is looked up or once it is known (a probe under way is finished first);
// "本场翻译连接失败，请停止后重试" once the slot's probe has failed; the texts of the account
// check, the probe and the allow-list check passed through. Runs on the caller's event loop;
// the slot's node lock is held across the probe.
async::Task<Result<url::Url, EngineError>> choose_meeting_node(
    account::AccountService account, std::shared_ptr<account::StartSlot> slot,
    std::shared_ptr<const std::atomic<bool>> cancelled);

}  // namespace velsor::managed_run
