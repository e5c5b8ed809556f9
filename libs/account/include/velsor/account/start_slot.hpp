#pragma once
// The start slot of a live meeting or venue run: every start of the same meeting (both
// directions, a restarted direction) or of the same venue run acquires the same slot, so that
// they share one node choice, one failure verdict and one decision for RTC. The account state
// remembers the slot issued last by a weak reference; a slot is joinable while a hold on it is
// out and its node choice has not failed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_state.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/core/result.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::account {

// The slot is the node session of the start: scope, id, scene (`mode`), holds
// (`active_providers`), node gate and cache, RTC flags, failure mark.
using StartSlot = NodeSession;

inline constexpr std::string_view kMeetingScene = "meeting";
inline constexpr std::string_view kVenueScene = "venue";

namespace start_slot {

// The live slot of the signed-in account when it matches (same account and generation, same
// provider and scene, issued for RTC when RTC is asked for, the same venue session id when one
// is given, a hold still out, not failed), with one more hold; otherwise a new slot with one
// hold. Either way it becomes the slot issued last. The node preference only shapes a new slot.
// Fails with "请先登录 Velsor" when signed out and "账户状态不可用" when the state is poisoned.
// Any thread (the engine's runtime or the window's thread); holds the state mutex throughout.
Result<std::shared_ptr<StartSlot>, providers::EngineError> acquire(
    const AccountService& account, provider_wire::ProviderKind provider, std::string_view scene,
    NodePreference preference, bool rtc_requested,
    std::optional<std::string> venue_session_id = std::nullopt);

// `acquire` for an RTC run.
Result<std::shared_ptr<StartSlot>, providers::EngineError> acquire_rtc(
    const AccountService& account, provider_wire::ProviderKind provider, std::string_view scene,
    NodePreference preference, std::optional<std::string> venue_session_id = std::nullopt);

}  // namespace start_slot

namespace venue_start {
// The client-event attempt of a venue start in `scene` ("venue"), opened now; none when no
// account is signed in (the start then records no client events). Any thread.
client_events::SharedContext begin_client_event(const AccountService& account,
                                                std::string_view scene);
}  // namespace venue_start

}  // namespace velsor::account
