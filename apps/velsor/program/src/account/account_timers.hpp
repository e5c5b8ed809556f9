#pragma once
// The window's clock and account timers: the meeting's elapsed time, the countdown before a new
// sign-in code may be asked for, the panel's price and balance lines, the refresh of the account
// while a managed meeting runs, and the schedule on which the account is re-read (quickly for a
// while after a top-up). Every tick runs on the UI thread and does nothing once the window is
// gone; none waits for the network.
#include <chrono>
#include <string>

#include "account/account_context.hpp"
#include "app/window_text.hpp"
#include "velsor/engine_loop/background_job.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

inline constexpr std::chrono::milliseconds kSessionClockPeriod{250};
inline constexpr std::chrono::seconds kSmsResendPeriod{1};
inline constexpr std::chrono::milliseconds kAccountPanelPeriod{250};
inline constexpr std::chrono::seconds kAccountRefreshPeriod{5};
inline constexpr std::chrono::seconds kAccountReloadPeriod{1};
// How often the account is re-read: during the fast window after a top-up, and otherwise while
// no meeting runs.
inline constexpr std::chrono::seconds kFastReloadInterval{5};
inline constexpr std::chrono::seconds kIdleReloadInterval{30};
// How often a sign-in kept from an earlier run is tried again while the service could not yet
// confirm it (the network not up after a restart): the person sees the sign-in page meanwhile.
inline constexpr std::chrono::seconds kKeptSignInRetryInterval{5};
// How often the account is read again while the window says a read failed (the service out of
// reach) and no managed meeting runs (its own refresh reads the account meanwhile).
inline constexpr std::chrono::seconds kFailedReadRetryInterval{5};

// How often the sign-in methods (and a required update) are asked for again while the last ask
// failed and the sign-in page or dialog is shown: the network not yet right, as behind a hotel's
// own sign-in page, would otherwise leave signing in unavailable until the program restarts.
inline constexpr std::chrono::seconds kSignInOptionsRetryInterval{5};

// "mm:ss" of whole seconds; minutes are not folded into hours ("100:00").
std::string session_clock_text(std::chrono::seconds elapsed);

// The meeting page's clock counts on the boot clock, as the History counts a meeting's length:
// a meeting the laptop's lid was closed through has gone on meanwhile.
void session_clock_tick(const AccountContext& ac, ui::AppWindow* window);
void sms_resend_tick(const AccountContext& ac, ui::AppWindow* window);
// Follows an access-mode change made elsewhere (only while nothing runs) and redraws the price
// and balance lines from the current account view.
void account_panel_tick(const AccountContext& ac, ui::AppWindow* window);
// One periodic account read at a time while a managed meeting runs.
void account_refresh_tick(const AccountContext& ac, ui::AppWindow* window);
// `turn`: the read's turn in AccountActions::account_reads.
void apply_periodic_account_refresh(const AccountContext& ac, ui::AppWindow& window,
                                    std::uint64_t turn,
                                    engine_loop::JobResult<api::Profile> result);
// Drops an expired recharge link and invokes `reload_account` when the schedule says so.
void account_reload_tick(const AccountContext& ac, ui::AppWindow* window,
                         std::chrono::steady_clock::time_point now);

// Invokes `refresh_sign_in_options` again when the last ask for the sign-in methods failed, none
// is on its way, the sign-in page (nobody signed in) or the sign-in dialog is shown, and the last
// such retry is kSignInOptionsRetryInterval old.
void sign_in_options_tick(const AccountContext& ac, ui::AppWindow* window,
                          std::chrono::steady_clock::time_point now);

// Has a managed meeting or venue owe its account read from the moment it runs (the window's
// translating, venue-running and managed-mode changes), not only once a schedule tick sees it
// running. UI thread, once at start-up (install_account_timers calls it).
void watch_managed_runs(const AccountContext& ac, ui::AppWindow& window);

// UI thread, once at start-up (after install_top_up_controllers): starts the six timers,
// children of the application, and watches for managed meetings.
void install_account_timers(const AccountContext& ac, ui::AppWindow& window);

}  // namespace velsor::program
