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
// the UI thread. The account flows fail with the texts the window shows.
template <class T, class Make>
void spawn(const std::shared_ptr<app::UiPoster>& poster, const ui::AppWindowWeak& window, Make make,
           JobDone<T> done) {
  app::JobRequest<T> request;
  if constexpr (std::is_same_v<T, std::monostate>) {
    request = [make = std::move(make)]() mutable -> async::Task<app::JobResult<T>> {
      auto flow = make();
      auto result = co_await std::move(flow);
      if (!result) co_return std::unexpected(std::move(result.error()));
      co_return std::monostate{};
    };
  } else {
    request = [make = std::move(make)]() mutable { return make(); };
  }
  app::spawn_background_job<T>(
      poster,
      window,
      std::move(request),
      [done = std::move(done)](ui::AppWindow& w, app::JobResult<T> result) mutable {
        done(w, std::move(result));
      });
}

}  // namespace

std::int64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::shared_ptr<const AccountJobs> real_account_jobs(std::shared_ptr<app::UiPoster> poster,
                                                     ui::AppWindowWeak window) {
  auto jobs = std::make_shared<AccountJobs>();
  jobs->client_update = [poster, window](
                            account::AccountService s, JobDone<std::optional<api::Notice>> done) {
    spawn<std::optional<api::Notice>>(
        poster, window, [s] { return account::client_update_job(s); }, std::move(done));
  };
  jobs->auth_capabilities = [poster, window](
                                account::AccountService s, JobDone<api::AuthCapabilities> done) {
    spawn<api::AuthCapabilities>(
        poster, window, [s] { return account::auth_capabilities_job(s); }, std::move(done));
  };
  jobs->google_sign_in = [poster, window](account::AccountService s,
                                          account::SignInCancel cancel,
                                          JobDone<account::GoogleSignIn>
                                              done) {
    spawn<account::GoogleSignIn>(
        poster,
        window,
        [s, cancel = std::move(cancel)]() mutable {
          return account::google_sign_in_job(
              s, std::move(cancel), account::system_browser_opener());
        },
        std::move(done));
  };
  jobs->sms_send = [poster, window](account::AccountService s,
                                    std::string phone,
                                    account::SignInCancel cancel,
                                    JobDone<api::SmsSendResponse>
                                        done) {
    spawn<api::SmsSendResponse>(
        poster,
        window,
        [s, phone = std::move(phone), cancel = std::move(cancel)]() mutable {
          return account::sms_send_job(s, std::move(phone), std::move(cancel));
        },
        std::move(done));
  };
  jobs->sms_verify = [poster, window](account::AccountService s,
                                      std::string challenge,
                                      std::string code,
                                      account::SignInCancel cancel,
                                      JobDone<account::SignedIn>
                                          done) {
    spawn<account::SignedIn>(
        poster,
        window,
        [s,
         challenge = std::move(challenge),
         code = std::move(code),
         cancel = std::move(cancel)]() mutable {
          return account::sms_verify_job(
              s, std::move(challenge), std::move(code), std::move(cancel));
        },
        std::move(done));
  };
  jobs->google_bind =
      [poster, window](
          account::AccountService s, account::SignInCancel cancel, JobDone<api::Profile> done) {
        spawn<api::Profile>(
            poster,
            window,
            [s, cancel = std::move(cancel)]() mutable {
              return account::google_bind_job(
                  s, std::move(cancel), account::system_browser_opener());
            },
            std::move(done));
      };
  jobs->bind_sms_send = [poster, window](account::AccountService s,
                                         std::string phone,
                                         account::SignInCancel cancel,
                                         JobDone<api::SmsSendResponse>
                                             done) {
    spawn<api::SmsSendResponse>(
        poster,
        window,
        [s, phone = std::move(phone), cancel = std::move(cancel)]() mutable {
          return account::bind_sms_send_job(s, std::move(phone), std::move(cancel));
        },
        std::move(done));
  };
  jobs->bind_sms_verify = [poster, window](account::AccountService s,
                                           std::string challenge,
                                           std::string code,
                                           account::SignInCancel cancel,
                                           JobDone<api::Profile>
                                               done) {
    spawn<api::Profile>(
        poster,
        window,
        [s,
         challenge = std::move(challenge),
         code = std::move(code),
         cancel = std::move(cancel)]() mutable {
          return account::bind_sms_verify_job(
              s, std::move(challenge), std::move(code), std::move(cancel));
        },
        std::move(done));
  };
  jobs->sign_out = [poster, window](account::AccountService s, JobDoneEmpty done) {
    spawn<std::monostate>(
        poster, window, [s] { return account::sign_out_job(s); }, std::move(done));
  };
  jobs->undo_sign_in = [poster, window](account::AccountService s, account::SignOutTarget target) {
    spawn<std::monostate>(
        poster,
        window,
        [s, target] { return account::sign_out_job(s, target); },
        [](ui::AppWindow&, app::JobResult<std::monostate>) {});  // nobody waits for an undo
  };
  jobs->account_reload = [poster, window](account::AccountService s, JobDone<api::Profile> done) {
    spawn<api::Profile>(
        poster, window, [s] { return account::account_reload_job(s); }, std::move(done));
  };
  jobs->open_browser = account::system_browser_opener();
  jobs->show_client_update_notice = show_client_update_notice;
  jobs->now_unix_ms = [] { return now_unix_ms(); };
  return jobs;
}

}  // namespace velsor::program
