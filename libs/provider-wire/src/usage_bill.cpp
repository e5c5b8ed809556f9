#include "velsor/provider-wire/usage_bill.hpp"

#include <algorithm>

namespace velsor::provider_wire {

namespace {

// What an earlier build stored for a lost connection: the session's failure words.
constexpr std::string_view kEarlierConnectionLostWords = "翻译服务连接已中断";
// How an earlier build joined a failure's code to its words.
constexpr std::string_view kEarlierCodeSeparator = ": ";

constexpr BillReason kReasons[] = {BillReason::session_interrupted,
                                   BillReason::snapshot_regressed,
                                   BillReason::usage_unavailable,
                                   BillReason::stream_closed,
                                   BillReason::confirmation_timeout,
                                   BillReason::connection_lost,
                                   BillReason::session_failed};

bool is_earlier_code(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

std::optional<BillReason> bill_reason_of_key(std::string_view key) {
  for (const BillReason reason : kReasons) {
    if (key == bill_reason_key(reason)) return reason;
  }
  return std::nullopt;
}

BillFailure earlier_bill_failure(std::string_view text) {
  // An earlier build stored no failure of a session under this key.
  if (const auto reason = bill_reason_of_key(text); reason && *reason != BillReason::session_failed)
    return BillFailure::of(*reason);
  if (text == kEarlierConnectionLostWords) return BillFailure::of(BillReason::connection_lost);
  const std::size_t joint = text.find(kEarlierCodeSeparator);
  if (joint != std::string_view::npos && is_earlier_code(text.substr(0, joint))) {
    return BillFailure::failed(std::string(text.substr(0, joint)),
                               std::string(text.substr(joint + kEarlierCodeSeparator.size())));
  }
  return BillFailure::failed({}, std::string(text));
}

}  // namespace velsor::provider_wire
