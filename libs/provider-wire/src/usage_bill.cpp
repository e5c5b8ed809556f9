#include "velsor/provider-wire/usage_bill.hpp"

namespace velsor::provider_wire {

namespace {

// What an earlier version stored for a lost connection: the session's failure words.
constexpr std::string_view kEarlierConnectionLostWords = "翻译服务连接已中断";

constexpr BillReason kReasons[] = {BillReason::session_interrupted,
                                   BillReason::snapshot_regressed,
                                   BillReason::usage_unavailable,
                                   BillReason::stream_closed,
                                   BillReason::confirmation_timeout,
                                   BillReason::connection_lost};

}  // namespace

std::optional<BillReason> bill_reason_of(std::string_view error) {
  for (const BillReason reason : kReasons) {
    if (error == bill_reason_key(reason)) return reason;
  }
  if (error == kEarlierConnectionLostWords) return BillReason::connection_lost;
  return std::nullopt;
}

}  // namespace velsor::provider_wire
