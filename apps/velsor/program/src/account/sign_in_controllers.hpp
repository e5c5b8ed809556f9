#pragma once
// Signing in from the window: asking the service which sign-in methods it offers, the browser
// (Google) sign-in, the phone number and text-message code sign-in, abandoning a running
// sign-in, and the top-up action that asks for a sign-in first. Each network step runs as a
// background job (sign_in_jobs.hpp) whose completion (sign_in_completions.hpp) clears the busy
// mark and applies the result; no handler waits for the network.
//
// Every handler runs on the UI thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_context.hpp"
#include "account/sign_in_jobs.hpp"
#include "app/window_text.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

inline constexpr std::string_view kDefaultCountryCode = "+86";

// The full phone number from the country code and number fields: blanks trimmed, spaces and
// hyphens removed from the number; a number with its own "+" is used as it is, else the code
// (default "+86", a "+" put in front when missing) goes before it. Pure.
std::string normalize_phone_number(std::string_view country_code, std::string_view number);
// "+", then 8 to 15 ASCII digits of which the first is not 0. Pure.
bool is_valid_phone_number(std::string_view full_number);
// The six digits of a code field (blanks around it trimmed, spaces and hyphens between its
// digits removed); none unless exactly six ASCII digits are left. Pure.
std::optional<std::string> sms_code_digits(std::string_view field);

// What a text-message handler sends, read from the dialog; none after the dialog's message line
// says why not.
std::optional<std::string> entered_phone_number(ui::AppWindow& w);
struct EnteredCode {
  std::string challenge_id;
  std::string code;
};
// The held challenge id (a missing one is named before a malformed code: without a sent code
// nothing else could help) and the six digits entered.
std::optional<EnteredCode> entered_code(ui::AppWindow& w,
                                        Guarded<std::optional<std::string>>& challenge);

// The handlers. `jobs` starts the background requests.
void refresh_sign_in_options(const AccountContext& ac,
                             const std::shared_ptr<const AccountJobs>& jobs);
void sign_in_with_google(const AccountContext& ac, ui::AppWindow& w,
                         const std::shared_ptr<const AccountJobs>& jobs);
void send_sms_code(const AccountContext& ac, ui::AppWindow& w,
                   const std::shared_ptr<const AccountJobs>& jobs);
void verify_sms_code(const AccountContext& ac, ui::AppWindow& w,
                     const std::shared_ptr<const AccountJobs>& jobs);
// Abandons the running sign-ins; the busy marks stay until their completions say "登录已取消".
// Touches no window property.
void cancel_sign_in(AccountActions& actions);
// Tops up when signed in, else opens the sign-in dialog and asks for the sign-in methods.
void top_up_or_sign_in(ui::AppWindow& w);

// UI thread, once at start-up: registers the sign-in callbacks, and the top-up-or-sign-in
// action of the venue page.
void install_sign_in_controllers(const AccountContext& ac, ui::AppWindow& window,
                                 std::shared_ptr<const AccountJobs> jobs);

}  // namespace velsor::program
