#pragma once
// What the window does with the results of the sign-in, linking, sign-out and reload jobs, on
// the UI thread. A result carries the account generation read when its job started and is
// dropped once a sign-out has moved it; a linking result also carries the linking generation
// it was started under. A completion never drops the cancel sender or clears the busy mark of
// a newer request than its own, and a sign-in that arrives stale, replaced or cancelled is
// never shown: it is signed out again in the background.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "account/account_context.hpp"
#include "account/client_update_notice.hpp"
#include "account/sign_in_jobs.hpp"
#include "app/window_text.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

// What a completion carries besides its result.
struct JobStamp {
  std::uint64_t account_generation = 0;  // as read when the job started
  std::uint64_t request = 0;             // the arming of the request's cancel slot
  std::uint64_t link_generation = 0;     // linking jobs: the value after their own increment
  std::uint64_t turn = 0;  // reads and sign-in methods: the request's turn in its AnswerOrder
};

// Empties the phone number and SMS code fields: nothing the user typed to sign in or link a
// phone stays in the window's state once the sign-in, the linking or the dialog is over.
void forget_phone_entry(ui::AppWindow& w);

void apply_sign_in_capabilities(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                                engine_loop::JobResult<api::AuthCapabilities> result);
void apply_sms_code_sent(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                         engine_loop::JobResult<api::SmsSendResponse> result);
void apply_sms_sign_in(const AccountContext& ac, const AccountJobs& jobs, ui::AppWindow& w,
                       JobStamp stamp, engine_loop::JobResult<account::SignedIn> result);
void apply_google_sign_in(const AccountContext& ac, const AccountJobs& jobs, ui::AppWindow& w,
                          JobStamp stamp, engine_loop::JobResult<account::GoogleSignIn> result);

void apply_google_link(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                       engine_loop::JobResult<api::Profile> result);
void apply_link_code_sent(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                          engine_loop::JobResult<api::SmsSendResponse> result);
void apply_phone_link(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                      engine_loop::JobResult<api::Profile> result);

// `stamp.account_generation` is the value after the sign-out's own increment.
void apply_sign_out(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                    engine_loop::JobResult<std::monostate> result);
void apply_account_reload(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                          engine_loop::JobResult<api::Profile> result);
// A required client update found before sign-in opens the update dialog; nothing else shows.
void show_update_notice_before_sign_in(const AccountJobs& jobs, ui::AppWindow& w,
                                       engine_loop::JobResult<std::optional<api::Notice>> result);

}  // namespace velsor::program
