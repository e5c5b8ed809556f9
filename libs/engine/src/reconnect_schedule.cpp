#include "velsor/engine/reconnect_schedule.hpp"

#include <algorithm>

namespace velsor::engine {

ReconnectSchedule::ReconnectSchedule(ReconnectPolicy policy) : policy_(policy) {
  policy_.pause_count =
      std::clamp<std::size_t>(policy_.pause_count, 1, ReconnectPolicy::kMaxPauses);
}

std::optional<ReconnectSchedule::Instant> ReconnectSchedule::lost(Instant now,
                                                                  std::optional<Instant> began) {
  const Instant from = std::min(began.value_or(now), now);
  // The restored connection carried the session until its trouble began.
  const bool settled = !restored_at_ || from - *restored_at_ >= policy_.settled;
  lost_at_ = from;
  attempts_ = 0;
  if (settled) {
    // A whole budget from the loss: the first attempt at once, the pauses from the start.
    spent_ = Duration::zero();
    next_pause_ = 0;
    if (now >= budget_end()) return std::nullopt;
    attempts_ = 1;
    return now;
  }
  // The connection dropped before it settled: the pauses and the budget go on.
  const Instant end = budget_end();
  if (now >= end) return std::nullopt;
  attempts_ = 1;
  return std::min(now + next_pause(), end);
}

std::optional<ReconnectSchedule::Instant> ReconnectSchedule::failed(Instant now) {
  const Instant end = budget_end();
  if (now >= end) return std::nullopt;
  ++attempts_;
  return std::min(now + next_pause(), end);
}

void ReconnectSchedule::restored(Instant now) {
  spent_ += std::max(Duration::zero(), now - lost_at_);
  restored_at_ = now;
}

ReconnectSchedule::Duration ReconnectSchedule::left(Instant now) const {
  return std::max(Duration::zero(), budget_end() - now);
}

ReconnectSchedule::Duration ReconnectSchedule::next_pause() {
  const std::size_t at = std::min(next_pause_, policy_.pause_count - 1);
  if (next_pause_ < policy_.pause_count) ++next_pause_;
  return policy_.pauses[at];
}

}  // namespace velsor::engine
