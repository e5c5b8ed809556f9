#pragma once
// When a session whose provider connection was lost tries to connect again, and when it gives
// up. An outage of a few seconds is ordinary in a meeting (a Wi-Fi hand-over, a laptop lid
// closed and opened, a proxy or a VPN reconnecting), and a refused connection fails at once:
// the attempts are spread out with growing pauses over a budget of time, so that a provider
// away for up to the budget is found again, and one that never comes back is given up after it.
//
// The budget is spent by the time the session goes without a connection: from each loss to
// the attempt that restores it. A restored connection that carries the session for the settled
// time gives the next loss the whole budget again; one that drops sooner leaves the next loss
// what is left, and its attempts go on with the pauses where they were, so that a provider that
// accepts each connection and drops it at once is given up after the budget too.
//
// The schedule reads no clock: every instant is its caller's, so a test drives it with its own.
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace velsor::engine {

// The pauses after each failed attempt of an outage: they grow, and the last one repeats. It
// stays short: the network a person's meeting runs on comes back after seconds, and each
// attempt while it is away fails at once, so a longer pause only adds that much silence after
// its return (an outage of 8 s cost 15.5 s of translation with pauses growing to 8 s).
inline constexpr std::array<std::chrono::milliseconds, 3> kReconnectPauses{
    std::chrono::milliseconds(500), std::chrono::seconds(1), std::chrono::seconds(2)};
// How long a session may go without its provider before it ends as a lost connection.
inline constexpr std::chrono::seconds kReconnectBudget{30};
// How long a restored connection must carry the session to earn the next loss a whole budget.
inline constexpr std::chrono::seconds kReconnectSettled{30};

// Trivially destructible, as the drive loop's timings are: g++ 12 may destroy the temporaries
// of a full-expression holding a co_await twice, which a held allocation would not survive.
struct ReconnectPolicy {
  using Duration = std::chrono::steady_clock::duration;
  static constexpr std::size_t kMaxPauses = 8;
  // The first `pause_count` (at least one) are used; the last of them repeats.
  std::array<Duration, kMaxPauses> pauses = default_pauses();
  std::size_t pause_count = kReconnectPauses.size();
  Duration budget = kReconnectBudget;
  Duration settled = kReconnectSettled;

  static constexpr std::array<Duration, kMaxPauses> default_pauses() {
    std::array<Duration, kMaxPauses> out{};
    for (std::size_t i = 0; i < kReconnectPauses.size(); ++i) out[i] = kReconnectPauses[i];
    return out;
  }
};

// One session's schedule; used by the session's drive loop alone.
class ReconnectSchedule {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  explicit ReconnectSchedule(ReconnectPolicy policy = {});

  // The connection was lost at `now`: when to make the first attempt (at once after a loss
  // that has the whole budget), or none when no budget is left. A connection that had been
  // healing itself since `began` when it was lost went without the session from then: the
  // budget and the loss's instant run from `began`, as the person saw it go.
  std::optional<Instant> lost(Instant now, std::optional<Instant> began = std::nullopt);
  // The attempt failed at `now`, as a loss: when to make the next one, or none when the budget
  // is spent. The last attempt is made when the budget ends, not after it.
  std::optional<Instant> failed(Instant now);
  // An attempt restored the connection at `now`.
  void restored(Instant now);

  // The loss being restored (the last one, once restored).
  Instant lost_at() const { return lost_at_; }
  // The attempts made since the loss, the one under way included.
  int attempts() const { return attempts_; }
  // What is left of the budget at `now` for the loss being restored.
  Duration left(Instant now) const;

 private:
  Duration next_pause();
  Instant budget_end() const { return lost_at_ + (policy_.budget - spent_); }

  ReconnectPolicy policy_;
  // Time without a connection in the current budget, up to the last restored loss.
  Duration spent_{0};
  // Which pause comes next; reset with the budget.
  std::size_t next_pause_ = 0;
  Instant lost_at_{};
  int attempts_ = 0;
  std::optional<Instant> restored_at_;
};

}  // namespace velsor::engine
