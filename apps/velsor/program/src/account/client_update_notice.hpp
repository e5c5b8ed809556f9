#pragma once
// The client-update dialog: what a notice the service sends shows, and when it opens by itself.
// UI thread only.
#include <optional>
#include <string_view>

#include "velsor/api/profile.hpp"

namespace velsor::ui {
class AppWindow;
}  // namespace velsor::ui

namespace velsor::program {

// The stage a notice read before anyone signed in is keyed under.
inline constexpr std::string_view kBeforeSignInStage = "before-login";

// Fills the dialog from `notice` and opens it when the update is required, or when nothing
// runs and this stage has not shown this notice yet. A required update also ends a running
// translation and a running venue.
void show_client_update_notice(ui::AppWindow& window, std::string_view stage,
                               const api::Notice& notice);

// The dialog after the account was read: the account's notice keyed under its user id, or,
// without one, the dialog closed and emptied (nothing to download).
void sync_client_update_notice(ui::AppWindow& window, const std::optional<api::Profile>& view);

}  // namespace velsor::program
