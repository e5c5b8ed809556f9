#pragma once
// What the account's controllers and timers reach of the program: the account service and the
// actions and jobs made over it, the settings and the saved personal keys, the access mode,
// service and keys the meeting runs with, the meeting's clock (kept by the clock timer among the
// account's timers) and the meeting's directions, stopped when the account or the access mode
// under them changes. Made once at start-up; everything it refers to outlives the controllers. UI
// thread.
#include <chrono>
#include <memory>
#include <optional>

#include "app/keyring_retry.hpp"
#include "app/settings_bridge.hpp"
#include "meeting/meeting_stop.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/app/credentials.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::program {

struct AccountActions;
struct AccountJobPorts;

struct AccountContext {
  const std::shared_ptr<const app::SettingsStore>& settings_store;
  const SharedSettings& settings;
  // None without an account service.
  std::optional<account::AccountService>& account;
  const std::shared_ptr<AccountActions>& account_actions;
  // Set by install_top_up_controllers (tests put fakes here).
  std::shared_ptr<const AccountJobPorts>& account_jobs;
  // The personal keys as start-up read them, and where a saved key goes (null when the user's
  // protector could not be made).
  app::StartupCredentials& stored_credentials;
  const std::shared_ptr<const app::CredentialsStore>& credentials_store;
  // Asks the desktop keyring again for the key start-up could not have; null when it was had.
  const std::shared_ptr<KeyringRetry>& keyring_retry;
  // What the window said at start-up of a settings file that did not load (which choices went
  // back to their defaults, and where the file is); empty when it loaded.
  const texts::Notice& settings_notice;
  // The keys typed while it is withheld, written once it has the key.
  KeysTypedWhileWithheld& keys_typed_while_withheld;
  const std::shared_ptr<Guarded<bool>>& personal_mode;
  const std::shared_ptr<Guarded<provider_wire::ProviderKind>>& selected_service;
  const std::shared_ptr<Guarded<providers::ProviderCredentials>>& effective_keys;
  // When the running meeting's clock started: the clock's tick sets it when a meeting has
  // begun and clears it when none runs.
  std::optional<Clock::Boot::time_point>& session_clock_start;
  MeetingDirections meeting;
};

}  // namespace velsor::program
