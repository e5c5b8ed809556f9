#pragma once
// The race of a run's two stop requests: the stop sent over the control channel and the stop
// request sent over HTTP. Both run at once; the stop path takes whichever finishes first and,
// when that one did not confirm the stop, goes on waiting for the other.
#include <cstdint>
#include <memory>
#include <optional>

#include "velsor/async/common.hpp"

namespace velsor::managed_run {

enum class StopBranch : std::uint8_t { control, http };

struct StopFinish {
  StopBranch branch = StopBranch::control;
  bool confirmed = false;  // the service confirmed the stop
  friend bool operator==(const StopFinish&, const StopFinish&) = default;
};

// Threads: made, awaited and dropped by one task of the engine's runtime.
class StopRace {
 public:
  // Starts both branches as tasks of their own on `executor`. A branch that ends without an
  // answer (it failed or was aborted) counts as not confirmed.
  StopRace(async::Executor executor, async::Task<bool> control, async::Task<bool> http);
  // Aborts the branches still running.
  ~StopRace();
  StopRace(const StopRace&) = delete;
  StopRace& operator=(const StopRace&) = delete;

  // The next branch to finish, with its answer; each branch is reported once, and nullopt
  // comes once both have been. Every call looks at the unreported branches from a random one,
  // so neither is favoured when both are done.
  async::Task<std::optional<StopFinish>> next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velsor::managed_run
