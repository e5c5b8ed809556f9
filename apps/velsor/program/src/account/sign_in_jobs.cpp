#include "account/sign_in_jobs.hpp"

#include <chrono>
#include <type_traits>
#include <utility>

#include "account/client_update_notice.hpp"
#include "velsor/account/account_jobs.hpp"
#include "velsor/account/client_update_check.hpp"
#include "velsor/account/phone_binding.hpp"
#include "velsor/account/sign_in_capabilities.hpp"
#include "velsor/account/sign_out.hpp"

namespace velsor::program {

namespace {

// Runs the flow that `make()` returns on a background job and hands its result to `done` on
// the UI thread: a failed account flow as what the window shows of it.
template <class T, class Make>
void spawn(const std::shared_ptr<engine_loop::UiPoster>& poster, const ui::AppWindowWeak& window,
           Make make, JobDone<T> done) {
  engine_loop::JobRequest<T> request =
      [make = std::move(make)]() mutable -> async::Task<engine_loop::JobResult<T>> {
    auto flow = make();
    auto result = co_await std::move(flow);
    if (!result) co_return std::unexpected(result.error().notice());
    if constexpr (std::is_same_v<T, std::monostate>) {
      co_return std::monostate{};
    } else {
      co_return std::move(*result);
    }
  };
  engine_loop::spawn_background_job<T>(
      poster,
      window,
      std::move(request),
      [done = std::move(done)](ui::AppWindow& w, engine_loop::JobResult<T> result) mutable {
        done(w, std::move(result));
      });
}

// The adapter of every account job: `flow(service, args...)` run as a background job whose
// result reaches `done` on the UI thread. Each argument is moved into the job, which owns it.
template <class T, class... Args, class Flow>
auto account_job(const std::shared_ptr<engine_loop::UiPoster>& poster,
                 const ui::AppWindowWeak& window, Flow flow) {
  return [poster, window, flow](account::AccountService s, Args... args, JobDone<T> done) {
    spawn<T>(
        poster,
        window,
        [flow, s, ... args = std::move(args)]() mutable { return flow(s, std::move(args)...); },
        std::move(done));
  };
}

}  // namespace

std::int64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::shared_ptr<const AccountJobs> real_account_jobs(std::shared_ptr<engine_loop::UiPoster> poster,
                                                     ui::AppWindowWeak window) {
  auto jobs = std::make_shared<AccountJobs>();
  using account::AccountService;
  using account::SignInCancel;
  jobs->client_update = account_job<std::optional<api::Notice>>(
      poster, window, [](AccountService s) { return account::client_update_job(s); });
  jobs->auth_capabilities = account_job<api::AuthCapabilities>(
      poster, window, [](AccountService s) { return account::auth_capabilities_job(s); });
  jobs->google_sign_in = account_job<account::GoogleSignIn, SignInCancel>(
      poster, window, [](AccountService s, SignInCancel cancel) {
        return account::google_sign_in_job(s, std::move(cancel), account::system_browser_opener());
      });
  jobs->sms_send = account_job<api::SmsSendResponse, std::string, SignInCancel>(
      poster, window, [](AccountService s, std::string phone, SignInCancel cancel) {
        return account::sms_send_job(s, std::move(phone), std::move(cancel));
      });
  jobs->sms_verify = account_job<account::SignedIn, std::string, std::string, SignInCancel>(
      poster,
      window,
      [](AccountService s, std::string challenge, std::string code, SignInCancel cancel) {
        return account::sms_verify_job(s, std::move(challenge), std::move(code), std::move(cancel));
      });
  jobs->google_bind = account_job<api::Profile, SignInCancel>(
      poster, window, [](AccountService s, SignInCancel cancel) {
        return account::google_bind_job(s, std::move(cancel), account::system_browser_opener());
      });
  jobs->bind_sms_send = account_job<api::SmsSendResponse, std::string, SignInCancel>(
      poster, window, [](AccountService s, std::string phone, SignInCancel cancel) {
        return account::bind_sms_send_job(s, std::move(phone), std::move(cancel));
      });
  jobs->bind_sms_verify = account_job<api::Profile, std::string, std::string, SignInCancel>(
      poster,
      window,
      [](AccountService s, std::string challenge, std::string code, SignInCancel cancel) {
        return account::bind_sms_verify_job(
            s, std::move(challenge), std::move(code), std::move(cancel));
      });
  jobs->sign_out = account_job<std::monostate>(
      poster, window, [](AccountService s) { return account::sign_out_job(s); });
  const auto undo = account_job<std::monostate, account::SignOutTarget>(
      poster, window, [](AccountService s, account::SignOutTarget target) {
        return account::sign_out_job(s, target);
      });
  jobs->undo_sign_in = [undo](AccountService s, account::SignOutTarget target) {
    undo(s, target, [](ui::AppWindow&, engine_loop::JobResult<std::monostate>) {});  // nobody waits
  };
  jobs->account_reload = account_job<api::Profile>(
      poster, window, [](AccountService s) { return account::account_reload_job(s); });
  jobs->open_browser = account::system_browser_opener();
  jobs->show_client_update_notice = show_client_update_notice;
  jobs->now_unix_ms = [] { return now_unix_ms(); };
  return jobs;
}

}  // namespace velsor::program
