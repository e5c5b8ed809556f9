#pragma once
// The account actions of the window besides signing in: linking a Google account or a phone
// number to the signed-in account, abandoning a linking, signing out, re-reading the account
// in the background and reopening the recharge page. Each network step runs as a background
// job whose completion is in sign_in_completions.hpp; sign-out first undoes the local state at
// once and then asks the service to revoke the sign-in.
//
// Every handler runs on the UI thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "account/account_context.hpp"
#include "account/sign_in_jobs.hpp"
#include "app/window_text.hpp"
#include "velsor/account/recharge.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

// The stored recharge link when it was issued for `user_id` (byte for byte) and, if it has an
// expiry, `now_ms` (Unix milliseconds) is still before it.
std::optional<account::RechargeLink> recharge_link_for_user(
    Guarded<std::optional<account::RechargeLink>>& link, std::string_view user_id,
    std::int64_t now_ms);

void link_phone(const AccountContext& ac, ui::AppWindow& w);
void link_google(const AccountContext& ac, ui::AppWindow& w,
                 const std::shared_ptr<const AccountJobs>& jobs);
void send_link_sms_code(const AccountContext& ac, ui::AppWindow& w,
                        const std::shared_ptr<const AccountJobs>& jobs);
void verify_link_sms_code(const AccountContext& ac, ui::AppWindow& w,
                          const std::shared_ptr<const AccountJobs>& jobs);
// The state is reset even when the window is gone (`w` null).
void cancel_link(const AccountContext& ac, ui::AppWindow* w);
// Ends the account's meetings and venue, and a start still pending: at the sign-out's press,
// and again once it has taken effect, for one started while the service's answer was on its
// way (the sign-in page then covers the window, and its Stop with it). `w` may be null.
void end_account_meetings(const AccountContext& ac, ui::AppWindow* w);
// The local sign-out happens even without a window (`w` null) or an account service.
void sign_out(const AccountContext& ac, ui::AppWindow* w,
              const std::shared_ptr<const AccountJobs>& jobs);
// Also invoked by the account timer, the top-up and the venue start.
void reload_account(const AccountContext& ac, const ui::AppWindowWeak& weak,
                    const std::shared_ptr<const AccountJobs>& jobs);
void reopen_recharge_page(const AccountContext& ac, ui::AppWindow& w, const AccountJobs& jobs);

// UI thread, once at start-up: registers the linking, sign-out, reload and recharge callbacks.
void install_account_linking_controllers(const AccountContext& ac, ui::AppWindow& window,
                                         std::shared_ptr<const AccountJobs> jobs);

}  // namespace velsor::program
