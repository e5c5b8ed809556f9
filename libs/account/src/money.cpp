#include "velsor/account/money.hpp"

#include <fmt/format.h>

namespace velsor::account {

namespace {

constexpr std::uint64_t kMicrosPerThousandth = 1'000;
constexpr std::uint64_t kHalfThousandth = kMicrosPerThousandth / 2;
constexpr std::uint64_t kThousandthsPerUnit = 1'000;
constexpr std::string_view kMinusSign = "\u2212";

std::string_view currency_symbol(std::string_view currency) {
  if (currency == "CNY") return "¥";
  if (currency == "USD") return "$";
  return currency;
}

}  // namespace

std::string format_money(std::int64_t micros, std::string_view currency) {
  // The magnitude in unsigned arithmetic: the most negative amount has no positive counterpart
  // in 64 signed bits, and adding the half cannot overflow below 2^64.
  const std::uint64_t magnitude =
      micros < 0 ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
  const std::uint64_t thousandths = magnitude / kMicrosPerThousandth +
                                    (magnitude % kMicrosPerThousandth >= kHalfThousandth ? 1 : 0);
  const std::string_view sign = micros < 0 && thousandths != 0 ? kMinusSign : std::string_view();
  return fmt::format("{}{}{}.{:03}",
                     sign,
                     currency_symbol(currency),
                     thousandths / kThousandthsPerUnit,
                     thousandths % kThousandthsPerUnit);
}

}  // namespace velsor::account
