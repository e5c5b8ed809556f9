#pragma once
// What the venue page's controllers reach of the program: the settings and their store, the
// account service a managed venue starts through, the archive its sessions are kept in, the
// access mode and keys in force, and the page's own controller. Made once at start-up;
// everything it refers to outlives the controllers. UI thread.
#include <memory>
#include <optional>

#include "app/settings_bridge.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/program/device_view.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/start/direction_start.hpp"

namespace velsor::program {

struct VenueController;

struct VenueContext {
  const std::shared_ptr<const app::SettingsStore>& settings_store;
  const SharedSettings& settings;
  // None without an account service.
  std::optional<account::AccountService>& account;
  const app::SharedHistory& history;
  const std::shared_ptr<Guarded<bool>>& personal_mode;
  const std::shared_ptr<Guarded<providers::ProviderCredentials>>& effective_keys;
  // Set by install_venue; none until then.
  std::shared_ptr<VenueController>& venue;
  // Where personal-key sessions connect; none in the program: the providers' own endpoints.
  const std::optional<start::ProviderRedirect>& provider_redirect;
  // The meeting's record of the audio devices: when the audio server was last seen away, which
  // a start waits out as the meeting's Start does.
  const DeviceView& devices;
};

}  // namespace velsor::program
