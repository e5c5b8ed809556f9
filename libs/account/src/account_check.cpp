#include "velsor/account/account_check.hpp"

#include <array>

#include "job_race.hpp"
#include "velsor/account/profile.hpp"
#include "velsor/async/task.hpp"
#include "velsor/core/log.hpp"

namespace velsor::account {

namespace {

constexpr std::array<std::string_view, 5> kLostAccessCodes = {"UNAUTHORIZED",
                                                              "USER_DISABLED",
                                                              "ACCOUNT_DISABLED",
                                                              "SESSION_REVOKED",
                                                              "CLIENT_UPDATE_REQUIRED"};
constexpr std::array<std::string_view, 2> kLostAccessTexts = {"登录已失效", "登录或使用授权已失效"};

bool still_current(const AccountCheck& check) {
  return check.generation->load(std::memory_order_acquire) == check.start_generation;
}

}  // namespace

AccessVerdict classify_access_error(std::string_view message) {
  const std::string_view code = message.substr(0, message.find(':'));
  for (const auto lost : kLostAccessCodes) {
    if (code == lost) return AccessVerdict::lost;
  }
  for (const auto lost : kLostAccessTexts) {
    if (message.starts_with(lost)) return AccessVerdict::lost;
  }
  return AccessVerdict::deferred;
}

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
    if (profile) continue;
    if (classify_access_error(profile.error()) == AccessVerdict::deferred) {
      log::err("{}", kAccountCheckDeferredLog);
      continue;
    }
    // The read took a while: a direction stopped or started again meanwhile is not reported on.
    if (!still_current(check) || check.stop.borrow()) co_return;
    if (check.lost_access) check.lost_access(std::string(kAccountCheckFailed));
    co_return;
  }
}

void spawn_account_check(const async::Executor& executor, AccountCheck check) {
  // Detached: the handle is dropped and the task runs on by itself.
  (void)async::spawn(async::unstranded(executor), run_account_check(std::move(check)));
}

}  // namespace velsor::account
