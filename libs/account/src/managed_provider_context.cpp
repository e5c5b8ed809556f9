/*
 * Makes the provider for a managed run, in one of two ways: by acquiring a start slot of its own,
 * or by taking a further hold on a slot the caller already has. Both end in build_around_hold,
 * which expects the hold to be taken already and passes it to a ManagedNodeProvider. That object
 * gives the hold back when it is stopped or destroyed.
 */
#include "velsor/account/managed_provider_context.hpp"

#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/run_errors.hpp"

namespace velsor::account {

namespace {

// The object around a slot on which one hold has just been taken for it.
std::unique_ptr<providers::TranslationProvider> build_around_hold(
    const AccountService& account, std::shared_ptr<StartSlot> slot,
    const providers::ProviderCredentials& credentials, const ManagedRunSettings& settings,
    client_events::SharedContext attempt) {
  ManagedPreferences preferences;
  // Read before the slot is moved into the constructor call below. The endpoint, token and run are
  // left unset here and filled in when the provider connects.
  preferences.mode = slot->mode;
  if (settings.managed) preferences.direction = settings.managed->direction;
  return std::make_unique<ManagedNodeProvider>(
      account,
      std::move(slot),
      std::move(preferences),
      session_factory_builder(credentials, settings.options, {}, settings.redirect),
      std::move(attempt));
}

}  // namespace

Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
managed_provider_for_run(const AccountService& account, provider_wire::ProviderKind provider,
                         const providers::ProviderCredentials& credentials,
                         const ManagedRunSettings& settings, NodePreference preference,
                         client_events::SharedContext attempt) {
  if (!settings.managed)
    return std::unexpected(
        providers::EngineError::noticed(texts::Notice(texts::NoticeKind::managed_config_missing)));
  const ManagedRunPart& managed = *settings.managed;
  std::optional<std::string> venue_session_id;
  // The venue session goes along only for the venue scene; in any other scene an id in the
  // settings is ignored.
  if (managed.scene == kVenueScene) venue_session_id = managed.venue_session_id;
  auto slot = start_slot::acquire(
      account, provider, managed.scene, preference, false, std::move(venue_session_id));
  if (!slot) return std::unexpected(std::move(slot.error()));
  return build_around_hold(account, std::move(*slot), credentials, settings, std::move(attempt));
}

Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> managed_run_context(
    const AccountService& account, const HeldStartSlot& held,
    const providers::ProviderCredentials& credentials, const ManagedRunSettings& settings,
    client_events::SharedContext attempt) {
  // A slot taken under another account must not start a run, so this comes before any hold is
  // taken.
  if (auto same = account.ensure_same_account(held.slot->scope); !same) {
    return std::unexpected(account_run_error(same.error()));
  }
  // The released flag is tested first, so a released slot gets no new hold; a refused hold is
  // reported the same way, as a stopped translation.
  if (held.released->load(std::memory_order_acquire) || !take_hold(*held.slot)) {
    return std::unexpected(
        providers::EngineError::noticed(texts::Notice(texts::NoticeKind::translation_stopped)));
  }
  // The slot pointer is copied, not moved: the caller keeps its own hold, and the new provider
  // answers only for the one just taken.
  return build_around_hold(account, held.slot, credentials, settings, std::move(attempt));
}

}  // namespace velsor::account
