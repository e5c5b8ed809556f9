#pragma once
// Money amounts as the window shows them. Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace velsor::account {

// `micros` (millionths of the currency unit) to the nearest thousandth, halves away from zero:
// the sign "−" (U+2212) when the rounded amount is below zero, the symbol ("¥" for CNY, "$" for
// USD, else the code itself) and the amount with three decimals, without a space ("¥12.346",
// "−$0.002", "EUR1.000"). Defined for every 64-bit amount.
std::string format_money(std::int64_t micros, std::string_view currency);

}  // namespace velsor::account
