#include "velsor/account/start_slot.hpp"

#include "velsor/account/access_errors.hpp"
#include "velsor/account/run_errors.hpp"

namespace velsor::account {

namespace {

// The slot keeps its scene by reference: one of the two static texts.
std::string_view static_scene(std::string_view scene) {
  return scene == kVenueScene ? kVenueScene : kMeetingScene;
}

bool joinable(const StartSlot& slot, const AccountScope& scope,
              provider_wire::ProviderKind provider, std::string_view scene, bool rtc_requested,
              const std::optional<std::string>& venue_session_id) {
  if (slot.scope != scope || slot.provider != provider || slot.mode != scene) return false;
  // A slot issued for RTC also serves a start without it, not the reverse.
  if (rtc_requested && !slot.rtc) return false;
  if (venue_session_id && slot.venue_session_id != venue_session_id) return false;
  return !slot.failed.load(std::memory_order_acquire);
}

}  // namespace

namespace start_slot {

Result<std::shared_ptr<StartSlot>, providers::EngineError> acquire(
    const AccountService& account, provider_wire::ProviderKind provider, std::string_view scene,
    NodePreference preference, bool rtc_requested, std::optional<std::string> venue_session_id) {
  auto scope = account.current_account_scope();
  if (!scope) return std::unexpected(account_run_error(scope.error()));
  auto state = lock_account_state(*account.state());
  if (!state) return std::unexpected(account_run_error(state.error()));
  const std::string_view fixed_scene = static_scene(scene);

  std::shared_ptr<StartSlot> slot = (*state)->last_start_slot.lock();
  // The hold is taken only from a live count: a slot whose last hold went meanwhile is over.
  if (!slot || !joinable(*slot, *scope, provider, fixed_scene, rtc_requested, venue_session_id) ||
      !take_hold(*slot)) {
    auto made = make_node_session(*scope, fixed_scene, provider, preference, rtc_requested);
    if (!made) return std::unexpected(account_run_error(made.error()));
    slot = std::move(*made);
    slot->venue_session_id = std::move(venue_session_id);
    // Invariant: a slot is handed out with the caller's hold on it.
    slot->active_providers.store(1, std::memory_order_release);
  }
  (*state)->last_start_slot = slot;
  return slot;
}

Result<std::shared_ptr<StartSlot>, providers::EngineError> acquire_rtc(
    const AccountService& account, provider_wire::ProviderKind provider, std::string_view scene,
    NodePreference preference, std::optional<std::string> venue_session_id) {
  return acquire(account, provider, scene, preference, true, std::move(venue_session_id));
}

}  // namespace start_slot

namespace venue_start {

client_events::SharedContext begin_client_event(const AccountService& account,
                                                std::string_view scene) {
  auto scope = account.current_account_scope();
  if (!scope) return nullptr;
  return client_events::begin_attempt(account, std::move(*scope), scene, account.now());
}

}  // namespace venue_start

}  // namespace velsor::account
