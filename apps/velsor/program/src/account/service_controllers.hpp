#pragma once
// How translation is paid for and which service translates a meeting: the access mode (the
// managed service or the user's own keys), the meeting service, the personal key of each
// service, the Qwen workspace id and the page that explains how to get keys. The handlers run
// on the UI thread and change the settings, the shared cells of the program (`personal_mode`,
// `selected_service`, `effective_keys`) and the stored credentials.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_context.hpp"
#include "app/settings_bridge.hpp"
#include "app/window_text.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/app/credentials.hpp"
#include "velsor/core/result.hpp"
#include "velsor/platform/links.hpp"
#include "velsor/providers/provider_credentials.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::program {

// Outcome of the last key save, as `api_key_save_state` holds it.
enum class KeySaveState : int { SavedToFile = 1, ThisRunOnly = 2, NotWritten = 3 };
// Outcome of the last workspace change, as `qwen_workspace_state` (`voice_choice_kind`) holds it.
enum class WorkspaceState : int { Saved = 0, Invalid = 1, NotSaved = 2 };

inline constexpr int kServiceCount = 4;

// The account panel's redraw from the account view, the personal-key mode, the meeting service
// and the keys in force.
using AccountPanelRefresh = std::function<void(
    ui::AppWindow&, const std::optional<api::Profile>& view, bool personal,
    provider_wire::ProviderKind service, const providers::ProviderCredentials& keys)>;

// What the handlers reach outside the window and the shared cells; each may be replaced by a
// test. UI thread.
struct ServicePorts {
  SettingsSaver save_settings;
  std::function<Result<void>(const app::Credentials&)> save_credentials;
  std::function<Result<void, platform::LinkFailure>(std::string_view url)> open_browser;
  // The signed-in account's view; none when signed out or without an account service.
  std::function<std::optional<api::Profile>()> account_view;
  // The key guide page in the interface language with the service's anchor, or an error
  // (always one without an account service).
  std::function<account::AccountResult<std::string>(bool english,
                                                    std::optional<std::string_view> anchor)>
      guide_url;
  AccountPanelRefresh refresh_account_panel;
};

// The ports over the program's own stores, browser, account service and panel redraw.
ServicePorts program_service_ports(const AccountContext& ac);

// Registers `service_mode_changed` (the access mode), `service_selected`,
// `open_provider_console` (the key guide), `save_api_key`, `save_venue_api_key` and
// `qwen_workspace_changed`. UI thread, once at start-up.
void install_service_controllers(const AccountContext& ac, ui::AppWindow& window,
                                 ServicePorts ports);
void install_service_controllers(const AccountContext& ac, ui::AppWindow& window);

// The four key flags the service picker shows, in service order (Doubao, Gemini, OpenAI, Qwen).
std::array<bool, kServiceCount> service_key_flags(const providers::ProviderCredentials& keys);

// The workspace id in a pasted bare id or API URL; empty when there is none. Pure.
std::string extract_qwen_workspace_id(std::string_view text);

// `text` with credential values redacted and each key of `keys` (and `extra`) masked, so that a
// failure that echoes what was sent never shows or logs a key.
std::string masked_failure(std::string_view text, const providers::ProviderCredentials& keys,
                           std::string_view extra = {});

}  // namespace velsor::program
