#pragma once
// What the interface and onboarding controllers reach of the program: the settings and their
// store, the device view and choices whose texts a language switch writes again, the archive
// whose lists follow the language, and the account service whose origin an update download may
// name. Made once at start-up; everything it refers to outlives the controllers. UI thread.
#include <memory>
#include <optional>

#include "app/settings_bridge.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/program/device_view.hpp"

namespace velsor::program {

struct InterfaceContext {
  const std::shared_ptr<const app::SettingsStore>& settings_store;
  const SharedSettings& settings;
  const DeviceView& devices;
  const app::SharedHistory& history;
  const std::optional<account::AccountService>& account;
};

}  // namespace velsor::program
