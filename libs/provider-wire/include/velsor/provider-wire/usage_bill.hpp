#pragma once
// The usage bill of one provider connection: which direction and model it served, when, how
// long it was connected, the tokens the provider reported and whether the provider confirmed
// its final usage. The engine fills it in; the session archive stores it. A plain value: each
// copy belongs to one thread at a time.
#include <cstdint>
#include <optional>
#include <string>

#include "velsor/core/direction.hpp"
#include "velsor/provider-wire/token_usage.hpp"

namespace velsor {

struct UsageBill {
  std::string id;
  Direction direction = Direction::Speak;
  std::string model;
  std::uint64_t started_at_ms = 0;
  std::uint64_t ended_at_ms = 0;
  std::uint64_t connected_ms = 0;
  std::optional<TokenUsage> tokens;  // the eight counts; response_id and cumulative unused
  bool finalized = false;
  std::optional<std::string> error;

  friend bool operator==(const UsageBill&, const UsageBill&) = default;
};

}  // namespace velsor
