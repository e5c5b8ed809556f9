#pragma once
// What the sign-in, linking, sign-out and reload controllers run outside the UI thread: each
// account request as a background job whose completion comes back to the UI thread, and the
// few outside services they call directly. Tests replace each part; the real parts post through
// the window's poster.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/account/account_state.hpp"
#include "velsor/account/google_sign_in.hpp"
#include "velsor/account/sign_in_cancel.hpp"
#include "velsor/account/sms_sign_in.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/api/service_url.hpp"
#include "velsor/api/sign_in.hpp"
#include "velsor/core/result.hpp"
#include "velsor/engine_loop/background_job.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

// A job's completion: called at most once, on the UI thread, with the window still there.
template <class T>
using JobDone = std::move_only_function<void(ui::AppWindow&, engine_loop::JobResult<T>)>;

// A job that hands back nothing but whether it went well.
using JobDoneEmpty = JobDone<std::monostate>;

struct AccountJobs {
  // GET /v1/client-update: none when there is no newer client.
  std::function<void(account::AccountService, JobDone<std::optional<api::Notice>>)> client_update;
  std::function<void(account::AccountService, JobDone<api::AuthCapabilities>)> auth_capabilities;
  // The browser sign-in; the result carries the sign-in's generation, for an undo.
  std::function<void(account::AccountService, account::SignInCancel,
                     JobDone<account::GoogleSignIn>)>
      google_sign_in;
  std::function<void(account::AccountService, std::string phone, account::SignInCancel,
                     JobDone<api::SmsSendResponse>)>
      sms_send;
  std::function<void(account::AccountService, std::string challenge_id, std::string code,
                     account::SignInCancel, JobDone<account::SignedIn>)>
      sms_verify;
  std::function<void(account::AccountService, account::SignInCancel, JobDone<api::Profile>)>
      google_bind;
  std::function<void(account::AccountService, std::string phone, account::SignInCancel,
                     JobDone<api::SmsSendResponse>)>
      bind_sms_send;
  std::function<void(account::AccountService, std::string challenge_id, std::string code,
                     account::SignInCancel, JobDone<api::Profile>)>
      bind_sms_verify;
  // The user's sign-out: the service revokes the sign-in, then it is forgotten here.
  std::function<void(account::AccountService, JobDoneEmpty)> sign_out;
  // Undoes one sign-in that the window will not show (never a newer one); nobody waits for it.
  std::function<void(account::AccountService, account::SignOutTarget)> undo_sign_in;
  // The reload of the account data (GET /v1/me).
  std::function<void(account::AccountService, JobDone<api::Profile>)> account_reload;

  // Opens an address in the system browser, on the UI thread: system_browser_unavailable on
  // failure.
  account::BrowserOpener open_browser;
  // Milliseconds since 1970-01-01 UTC by the system clock; 0 before 1970.
  std::function<std::int64_t()> now_unix_ms;
  // The client-update dialog for a notice under a stage text. Empty while the window has no
  // such dialog: a notice is then not shown.
  std::function<void(ui::AppWindow&, std::string_view stage, const api::Notice&)>
      show_client_update_notice;
};

// The real jobs and services, posting through `poster`. UI thread.
std::shared_ptr<const AccountJobs> real_account_jobs(std::shared_ptr<engine_loop::UiPoster> poster,
                                                     ui::AppWindowWeak window);

// The system clock as Unix milliseconds, 0 before 1970. Any thread.
std::int64_t now_unix_ms();

}  // namespace velsor::program
