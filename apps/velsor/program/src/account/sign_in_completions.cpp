#include "account/sign_in_completions.hpp"

#include "account/account_actions.hpp"
#include "account/account_linking_controllers.hpp"
#include "account/top_up_controllers.hpp"

#include <algorithm>
#include <utility>

#include "velsor//account/sms_sign_in.hpp"
#include "velsor/account/account_notice.hpp"

namespace velsor::program {

namespace {

bool stale(const AccountContext& ac, const JobStamp& stamp) {
  return ac.account_actions->account_generation.load() != stamp.account_generation;
}

// Ends a text-message request (sign-in or linking) whose job armed `slot`: its sender is
// dropped unless a newer request holds the slot, and `sms_busy` is cleared unless a text-message
// request still runs in either slot. Whether a newer request replaced this one.
bool end_sms_request(AccountActions& a, CancelSlot& slot, std::uint64_t request, ui::AppWindow& w) {
  const bool replaced = slot.release(request);
  if (!a.sms_sign_in_cancel.armed() && !a.phone_link_cancel.armed()) w.set_sms_busy(false);
  return replaced;
}

// Ends a browser request (sign-in or linking): its sender dropped and its pending flag cleared,
// unless a newer request holds the slot. Whether one does.
template <class ClearPending>
bool end_browser_request(CancelSlot& slot, std::uint64_t request, ClearPending clear_pending) {
  const bool replaced = slot.release(request);
  if (!replaced) clear_pending();
  return replaced;
}

// A code request's reply: the challenge kept, the resend countdown started and the message
// shown.
void show_code_sent(const AccountContext& ac, ui::AppWindow& w,
                    Guarded<std::optional<std::string>>& challenge,
                    const api::SmsSendResponse& sent, account::SmsCodePurpose purpose) {
  *challenge.lock() = sent.challenge_id;
  const auto notice = account::sms_code_notice(sent, purpose);
  const auto now = ac.account_jobs ? ac.account_jobs->boot_now() : Clock::Boot::now();
  ac.account_actions->sms_resend = account::SmsResendCountdown(now, notice.resend_wait);
  w.set_sms_resend_seconds(static_cast<int>(ac.account_actions->sms_resend.seconds_left(now)));
  show_sign_in_message(w, notice.message);
}

// The common head of the linking completions: nothing at all once the account changed; else
// the request ends (`end_request`), and its result applies only while no newer linking action
// has started. Whether it applies.
template <class EndRequest>
bool link_result_applies(const AccountContext& ac, const JobStamp& stamp, EndRequest end_request) {
  if (stale(ac, stamp)) return false;
  end_request();
  return ac.account_actions->link_generation.load() == stamp.link_generation;
}

// Whether the status line still says what start-up found, which holds whoever signs in
// meanwhile and is no run's to take down: which settings went back to their defaults and where
// the file is, shown while the sign-in page hid the line; or why the saved keys stay shut in this
// run, for as long as they do: the desktop keyring withholds their key while the meeting runs on
// personal keys, or their file does not read. On the managed service the keys do not serve the
// meeting, and the sign-in's own line (for this run only, and why) says what the keyring keeps
// from the person.
bool says_start_up_finding(const AccountContext& ac, const Notice& notice) {
  if (!notice.empty() && notice == ac.settings_notice) return true;
  const NoticeKind kind = notice.kind();
  if (kind == NoticeKind::credentials_unreadable) return true;
  const bool keyring_said =
      kind == NoticeKind::keys_locked || kind == NoticeKind::keyring_unreachable;
  return keyring_said && ac.keyring_retry && ac.keyring_retry->withheld() && ac.personal_mode &&
         *ac.personal_mode->lock();
}

void undo(const AccountContext& ac, const AccountJobs& jobs, account::SignOutTarget target) {
  if (ac.account) jobs.undo_sign_in(*ac.account, target);
}

// The common end of both sign-ins. `target` is the sign-in the job made; `show` puts a text in
// the flow's message line. Whether the sign-in was shown.
// `not_kept`: why the sign-in holds for this run alone (the desktop keyring keeps its store shut).
template <class Show>
bool finish_sign_in(const AccountContext& ac, const AccountJobs& jobs, ui::AppWindow& w,
                    bool replaced, std::atomic<bool>& cancelled,
                    const engine_loop::JobResult<api::Profile>& view, account::SignOutTarget target,
                    const std::optional<account::AccountError>& not_kept, Show show) {
  if (replaced) {
    // A newer request of the same flow runs; it will say how the sign-in ends.
    if (view) undo(ac, jobs, target);
    return false;
  }
  if (cancelled.exchange(false)) {
    // Invariant: a sign-in the user cancelled never ends signed in.
    if (view) undo(ac, jobs, target);
    show(Notice(NoticeKind::sign_in_cancelled));
    return false;
  }
  if (!view) {
    show(view.error());
    return false;
  }
  // The sign-in is newer than anything a read started before it can say of the account.
  ac.account_actions->account_reads.supersede();
  w.set_sign_in_dialog_visible(false);
  forget_phone_entry(w);
  // A run the ended sign-in left failed (the service refused its renewal) belongs to it; what
  // start-up found does not, and stays, with Try again beside it where the keyring is why.
  const Notice start_said = w.shown_status_notice();
  show_idle_meeting_page(w, ac.session_clock_start);
  if (says_start_up_finding(ac, start_said)) w.show_status_notice(start_said);
  show_account_notice(
      w, not_kept ? signed_in_for_this_run(*not_kept) : Notice(NoticeKind::signed_in_notice));
  redraw_account_panel(ac, w, *view);
  return true;
}

}  // namespace

void forget_phone_entry(ui::AppWindow& w) {
  w.set_phone_number(QString());
  w.set_sms_code(QString());
}

void apply_sign_in_capabilities(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                                engine_loop::JobResult<api::AuthCapabilities> result) {
  auto& ask = ac.account_actions->sign_in_methods_ask;
  if (ask.in_flight > 0) ask.in_flight -= 1;
  // A failed request leaves both methods as they were, and the sign-in page asks again soon.
  if (!result) ask.unanswered = true;
  if (stale(ac, stamp) || !result) return;
  if (!ac.account_actions->sign_in_methods.newest(stamp.turn)) return;  // a newer one answered
  ask.unanswered = false;
  w.set_google_sign_in_available(result->google);
  w.set_sms_sign_in_available(result->sms);
}

void apply_sms_code_sent(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                         engine_loop::JobResult<api::SmsSendResponse> result) {
  auto& a = *ac.account_actions;
  const bool replaced = end_sms_request(a, a.sms_sign_in_cancel, stamp.request, w);
  if (stale(ac, stamp) || replaced) return;
  if (!result) {
    show_code_unsent(w, result.error());
    return;
  }
  show_code_sent(ac, w, a.sms_challenge, *result, account::SmsCodePurpose::sign_in);
}

void apply_sms_sign_in(const AccountContext& ac, const AccountJobs& jobs, ui::AppWindow& w,
                       JobStamp stamp, engine_loop::JobResult<account::SignedIn> result) {
  auto& a = *ac.account_actions;
  const bool replaced = end_sms_request(a, a.sms_sign_in_cancel, stamp.request, w);
  const account::SignOutTarget target = result ? result->sign_in : account::SignOutTarget{};
  const auto not_kept = result ? result->not_kept : std::nullopt;
  engine_loop::JobResult<api::Profile> view =
      result ? engine_loop::JobResult<api::Profile>(std::move(result->profile))
             : std::unexpected(std::move(result.error()));
  if (stale(ac, stamp)) {
    if (view) undo(ac, jobs, target);  // signed out since: this sign-in is not wanted
    return;
  }
  if (finish_sign_in(ac,
                     jobs,
                     w,
                     replaced,
                     a.sms_sign_in_cancelled,
                     view,
                     target,
                     not_kept,
                     [&w](const Notice& notice) { show_sign_in_message(w, notice); })) {
    *a.sms_challenge.lock() = std::nullopt;
    show_sign_in_message(w, {});
  }
}

void apply_google_sign_in(const AccountContext& ac, const AccountJobs& jobs, ui::AppWindow& w,
                          JobStamp stamp, engine_loop::JobResult<account::GoogleSignIn> result) {
  auto& a = *ac.account_actions;
  const bool replaced = end_browser_request(
      a.google_sign_in_cancel, stamp.request, [&w] { w.set_google_sign_in_pending(false); });
  const account::SignOutTarget target{result ? result->generation : 0};
  const auto not_kept = result ? result->not_kept : std::nullopt;
  engine_loop::JobResult<api::Profile> view =
      result ? engine_loop::JobResult<api::Profile>(std::move(result->profile))
             : std::unexpected(std::move(result.error()));
  if (stale(ac, stamp)) {
    if (view) undo(ac, jobs, target);
    return;
  }
  (void)finish_sign_in(ac,
                       jobs,
                       w,
                       replaced,
                       a.google_sign_in_cancelled,
                       view,
                       target,
                       not_kept,
                       [&w](const Notice& notice) { show_account_notice(w, notice); });
}

void apply_google_link(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                       engine_loop::JobResult<api::Profile> result) {
  auto& a = *ac.account_actions;
  if (!link_result_applies(ac, stamp, [&] {
        (void)end_browser_request(
            a.google_link_cancel, stamp.request, [&w] { w.set_google_link_pending(false); });
      })) {
    return;
  }
  if (!result) {
    show_account_notice(w, result.error());
    return;
  }
  ac.account_actions->account_reads.supersede();
  w.set_sign_in_dialog_visible(false);
  w.set_sign_in_dialog_mode(0);
  show_account_notice(w, Notice(NoticeKind::google_linked));
  redraw_account_panel(ac, w, *result);
}

void apply_link_code_sent(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                          engine_loop::JobResult<api::SmsSendResponse> result) {
  auto& a = *ac.account_actions;
  if (!link_result_applies(
          ac, stamp, [&] { (void)end_sms_request(a, a.phone_link_cancel, stamp.request, w); })) {
    return;
  }
  if (!result) {
    show_code_unsent(w, result.error());
    return;
  }
  show_code_sent(ac, w, a.link_sms_challenge, *result, account::SmsCodePurpose::binding);
}

void apply_phone_link(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                      engine_loop::JobResult<api::Profile> result) {
  auto& a = *ac.account_actions;
  if (!link_result_applies(
          ac, stamp, [&] { (void)end_sms_request(a, a.phone_link_cancel, stamp.request, w); })) {
    return;
  }
  if (!result) {
    show_sign_in_message(w, result.error());
    return;
  }
  *a.link_sms_challenge.lock() = std::nullopt;
  a.account_reads.supersede();
  w.set_sign_in_dialog_visible(false);
  w.set_sign_in_dialog_mode(0);
  show_sign_in_message(w, {});
  forget_phone_entry(w);
  show_account_notice(w, Notice(NoticeKind::phone_linked));
  redraw_account_panel(ac, w, *result);
}

void apply_sign_out(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                    engine_loop::JobResult<std::monostate> result) {
  auto& generation = ac.account_actions->account_generation;
  if (generation.load() != stamp.account_generation) return;  // another sign-out since
  // Every account job started between the click and now is stale from here on.
  generation.fetch_add(1);
  const auto view = ac.account ? ac.account->account_view() : std::nullopt;
  if (!view) {
    // A meeting started while the answer was on its way belonged to the account that is gone.
    end_account_meetings(ac, &w);
    redraw_account_panel(ac, w, std::nullopt);
    if (result) {
      show_account_notice(w, Notice(NoticeKind::signed_out_notice));
    } else {
      w.show_status_notice(result.error());
    }
    return;
  }
  // The service kept the sign-in: say why where the user can sign out again.
  if (!result) {
    w.set_settings_tab(ui::SettingsTab::Account);
    w.set_settings_visible(true);
    show_action_answer(*ac.account_actions, w, result.error());
  }
}

void apply_account_reload(const AccountContext& ac, ui::AppWindow& w, JobStamp stamp,
                          engine_loop::JobResult<api::Profile> result) {
  ac.account_actions->account_reload_running.store(false);
  if (stale(ac, stamp)) return;
  if (!ac.account_actions->account_reads.newest(stamp.turn)) {
    // A read started later has answered already, and the notice says what it found.
    redraw_account_panel(ac, w, ac.account ? ac.account->account_view() : std::nullopt);
    return;
  }
  // What became of the person's last account action (why the sign-out left them signed in, why
  // the recharge page did not open) says more than a read in the background can, whatever it
  // found: the person is to read that until they act again.
  const bool keeps_notice = action_answer_shown(*ac.account_actions, w);
  if (!result) {
    const bool sign_in_over = w.get_signed_in() && ac.account && !ac.account->account_view();
    if (sign_in_over) {
      // The read found the sign-in over (the service refused to renew it): the window shows the
      // person signed out, with no balance they can no longer use, and why, over what their
      // last action on that account said.
      redraw_account_panel(ac, w, std::nullopt);
    } else {
      w.show_start_button_text(Notice(NoticeKind::account_check_failed_retry));
    }
    if (!keeps_notice || sign_in_over) show_read_failure(*ac.account_actions, w, result.error());
    return;
  }
  // The read stored its view in the account state; what the state holds now is at least as new,
  // and is the account signed in now: an older or another user's view is never shown.
  redraw_account_panel(ac, w, ac.account ? ac.account->account_view() : std::nullopt);
  if (!keeps_notice) show_settled_account_notice(ac, w);
}

void show_update_notice_before_sign_in(const AccountJobs& jobs, ui::AppWindow& w,
                                       engine_loop::JobResult<std::optional<api::Notice>> result) {
  // Optional updates are offered after sign-in, with the account.
  if (!result || !*result || !(*result)->required) return;
  if (jobs.show_client_update_notice) {
    jobs.show_client_update_notice(w, kBeforeSignInStage, **result);
  }
}

}  // namespace velsor::program
