#include "velsor/account/account_check.hpp"

#include "job_race.hpp"
#include "velsor/account/profile.hpp"
#include "velsor/async/task.hpp"
#include "velsor/core/log.hpp"

namespace velsor::account {

namespace {

bool still_current(const AccountCheck& check) {
  return check.generation->load(std::memory_order_acquire) == check.start_generation;
}

}  // namespace

async::Task<void> run_account_check(AccountCheck check) {
  for (;;) {
    // Waiting: a period from the end of the previous check, or a change of the stop signal.
    auto changed = check.stop.changed();
    auto period = check.sleep(kAccountCheckPeriod);
    auto woke = co_await detail::race_wait(std::move(changed), std::move(period));
    // A closed signal means the engine let go of the direction.
    if (woke && !*woke) co_return;
    if (check.stop.borrow() || !still_current(check)) co_return;

    auto read = refresh_account(check.service);
    auto profile = co_await std::move(read);
    const auto outcome = classify_access_error(profile);
    if (outcome == AccessCheckOutcome::intact) continue;
    if (outcome == AccessCheckOutcome::deferred) {
      log::err("{}", kAccountCheckDeferredLog);
      continue;
    }
    // The read took a while: a direction stopped or started again meanwhile is not reported on.
    if (!still_current(check) || check.stop.borrow()) co_return;
    if (check.lost_access)
      check.lost_access(texts::Notice(texts::NoticeKind::account_check_failed));
    co_return;
  }
}

void spawn_account_check(const async::Executor& executor, AccountCheck check) {
  // Detached: the handle is dropped and the task runs on by itself.
  (void)async::spawn(async::unstranded(executor), run_account_check(std::move(check)));
}

}  // namespace velsor::account
