#pragma once
// The in-session account check: while a direction runs, the signed-in account is re-read once a
// minute; when the service says the sign-in no longer holds, the session is stopped through the
// failure callback and the check ends. Any other failure is logged as deferred and tried again
// a minute later.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velsor/account/access_errors.hpp"
#include "velsor/account/account_jobs.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/watch.hpp"

namespace velsor::account {

// Measured from the end of the previous check.
inline constexpr std::chrono::seconds kAccountCheckPeriod{60};
inline constexpr std::string_view kAccountCheckDeferredLog =
    "VELSOR_ACCOUNT_CHECK outcome=deferred scope=meeting";

struct AccountCheck {
  AccountService service;
  // Turns true when the engine ends the direction's session; the check ends then too.
  async::watch::Receiver<bool> stop;
  // The direction's generation counter and its value when the direction was started: once the
  // counter moves on the check ends without a request or a report.
  std::shared_ptr<const std::atomic<std::uint64_t>> generation;
  std::uint64_t start_generation = 0;
  // Called once on lost access, with what the person reads of it (account_check_failed), from
  // the check's task: it stops the session (the window compares the generation again on its
  // own thread).
  std::function<void(texts::Notice notice)> lost_access;
  JobSleep sleep = runtime_sleep;
};

// The check's task: runs until the stop signal turns true or closes, the generation moves on,
// or lost access has been reported.
async::Task<void> run_account_check(AccountCheck check);

// Starts `run_account_check` as a task of its own on `executor` (the engine's runtime) and lets
// it run; nothing waits for it. Any thread.
void spawn_account_check(const async::Executor& executor, AccountCheck check);

}  // namespace velsor::account
