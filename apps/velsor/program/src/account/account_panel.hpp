#pragma once
// The account panel: who is signed in and how, the wallet, the price of the chosen model, the
// minutes the balance buys and the caption of the start button, all redrawn from one account
// view. Pure drawing: no request, no lock but the callers' copies. UI thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_actions.hpp"
#include "account/account_context.hpp"
#include "app/window_text.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/providers/provider_credentials.hpp"

namespace velsor::ui {
class AppWindow;
}  // namespace velsor::ui

namespace velsor::program {

// "Google · {email}", "手机号 {masked phone}" for the methods the account has ("Velsor 账号"
// when neither), then the user id; joined with " · ".
Notice describe_sign_in_methods(const api::Profile& view);

// What the balance can pay for, in millionths: the balance, capped by what is free plus the
// part of the reservation this session may use; negative amounts count as nothing.
std::int64_t spendable_micro(const api::Profile& view);

// The minutes estimate of `seconds` spendable seconds: one decimal, truncated; "<0.1" for 1 to
// 5 seconds; empty when the count is beyond 64 bits.
std::string minutes_estimate(unsigned __int128 seconds);

// The price, minutes, balance warning flag and model rate lines for the services the window
// has chosen. Runs four times a second: reads the view and properties only.
void show_price_and_balance(ui::AppWindow& window, const std::optional<api::Profile>& view);

}  // namespace velsor::program
