#pragma once
// The usage bill of one provider connection: which direction and model it served, when, how
// long it was connected, the tokens the provider reported and whether the provider confirmed
// its final usage. The engine fills it in; the session archive stores it. A plain value: each
// copy belongs to one thread at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velsor/core/direction.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/provider-wire/token_usage.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::provider_wire {

// Why a bill holds no confirmed final usage. Each reason has a stable key, which the session
// archive stores.
enum class BillReason : std::uint8_t {
  session_interrupted,   // the session ended before the provider confirmed its usage
  snapshot_regressed,    // a running total went down
  usage_unavailable,     // the provider reported no usable usage
  stream_closed,         // the events ended while the last usage was awaited
  confirmation_timeout,  // the last usage did not come in time
  connection_lost,       // the provider's connection was lost and could not be restored
  session_failed,        // the session failed otherwise: its code and words say how
};

constexpr std::string_view bill_reason_key(BillReason reason) {
  switch (reason) {
    case BillReason::session_interrupted:
      return "session_interrupted";
    case BillReason::snapshot_regressed:
      return "usage_snapshot_regressed";
    case BillReason::usage_unavailable:
      return "usage_unavailable";
    case BillReason::stream_closed:
      return "usage_stream_closed";
    case BillReason::confirmation_timeout:
      return "usage_confirmation_timeout";
    case BillReason::connection_lost:
      return "connection_lost";
    case BillReason::session_failed:
      return "session_failed";
  }
  return "";
}

// The reason a key names, or none for a key this build does not know.
std::optional<BillReason> bill_reason_of_key(std::string_view key);

// Why a bill is incomplete, as a value: its reason and, for a failed session, the code of the
// service or of the managed run it failed with (none for most failures), the failure's own
// words and what the person was told of it (none in bills of earlier builds, and where its
// maker told nothing), all with credentials masked. Code decides
// on the reason and the code, never on the words.
struct BillFailure {
  BillReason reason = BillReason::session_failed;
  std::string code;
  std::string words;
  texts::Notice notice;

  static BillFailure of(BillReason reason) { return {reason, {}, {}, {}}; }
  static BillFailure failed(std::string code, std::string words, texts::Notice notice = {}) {
    return {BillReason::session_failed, std::move(code), std::move(words), std::move(notice)};
  }

  friend bool operator==(const BillFailure&, const BillFailure&) = default;
};

// A failure as a bill of an earlier build kept it, in one text: a reason's key, the words of a
// lost connection, a code joined to its words ("INSUFFICIENT_BALANCE: words", the code in
// capitals, digits and '_') or words alone.
BillFailure earlier_bill_failure(std::string_view text);

struct UsageBill {
  std::string id;
  Direction direction = Direction::Speak;
  std::string model;
  std::uint64_t started_at_ms = 0;
  std::uint64_t ended_at_ms = 0;
  std::uint64_t connected_ms = 0;
  std::optional<TokenUsage> tokens;  // the eight counts; response_id and cumulative unused
  bool finalized = false;
  std::optional<BillFailure> failure;
  // The provider whose model `model` is; none where the bill's maker did not say.
  std::optional<ProviderKind> provider;

  friend bool operator==(const UsageBill&, const UsageBill&) = default;
};

}  // namespace velsor::provider_wire
