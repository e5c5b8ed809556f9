/*
 * Runs account requests from window callbacks. The three linking requests share one pattern:
 * refuse while another is busy, move the link generation on, arm a cancel handle, show progress,
 * then hand AccountJobs a job whose completion carries a JobStamp of those numbers. The stamp lets
 * an answer to a superseded request be told from the current one. Cancelling and signing out work
 * on the same counters and handles in AccountActions, so both also reach a request already on its
 * way. Reopening the recharge page sends no request itself; it checks the stored link and falls
 * back to asking for a new one.
 */
#include "account/account_linking_controllers.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "account/account_actions.hpp"
#include "account/sign_in_completions.hpp"
#include "account/sign_in_controllers.hpp"
#include "account/top_up_controllers.hpp"
#include "meeting/meeting_stop.hpp"
#include "velsor/account/recharge.hpp"

namespace velsor::program {

namespace {

// Whether another account action keeps the linking dialog from starting.
bool account_action_running(ui::AppWindow& w) {
  // The SMS flag is set for both sending and verifying a code, so either step blocks a new
  // linking.
  return w.get_google_link_pending() || w.get_google_sign_in_pending() || w.get_sms_busy();
}

// Cancels both linking requests; whether either was running.
bool cancel_linking_requests(AccountActions& a) {
  *a.link_sms_challenge.lock() = std::nullopt;
  // Both results are taken into locals before they are combined: writing the calls straight into
  // the || would skip the phone cancel whenever the Google one had been running.
  const bool google = a.google_link_cancel.cancel();
  const bool phone = a.phone_link_cancel.cancel();
  return google || phone;
}

// The link's address when it may be opened: the service's own https recharge page.
std::optional<api::HttpsUrl> openable_recharge_address(const account::RechargeLink& link,
                                                       const account::AccountService& service) {
  // The stored text has to pass two checks, the recharge rules against this service's origin and
  // then the https parse. Failing either gives none, which the caller treats like having no link.
  auto checked = account::validate_recharge_url(link.link, service.origin(), !link.account.empty());
  if (!checked) return std::nullopt;
  auto https = api::HttpsUrl::parse(link.link);
  if (!https) return std::nullopt;
  return std::move(*https);
}

}  // namespace

// Copies the link out under the lock and judges the copy. An expiry of zero or less means the link
// has none; otherwise the expiry instant itself is already too late: with expires_at_ms 1000, a
// now_ms of 999 returns the link and 1000 returns none.
std::optional<account::RechargeLink> recharge_link_for_user(
    Guarded<std::optional<account::RechargeLink>>& link, std::string_view user_id,
    std::int64_t now_ms) {
  std::optional<account::RechargeLink> stored = *link.lock();
  if (!stored || stored->account != user_id) return std::nullopt;
  if (stored->expires_at_ms > 0 && now_ms >= stored->expires_at_ms) return std::nullopt;
  return stored;
}

// Only prepares the dialog, in mode 2 for a phone (link_google uses 1, and sign_out goes back to
// 0). No request leaves until send_link_sms_code, so neither a cancel handle nor a pending flag is
// set here.
void link_phone(const AccountContext& ac, ui::AppWindow& w) {
  if (account_action_running(w) || !w.get_signed_in()) return;
  ac.account_actions->link_generation.fetch_add(1);  // earlier linking results no longer apply
  w.set_settings_tab(ui::SettingsTab::Account);
  w.set_settings_visible(true);
  w.set_sms_code(QString());
  show_sign_in_message(w, {});
  w.set_sign_in_dialog_mode(2);
  w.set_sign_in_dialog_visible(true);
  w.invoke_refresh_sign_in_options();
}

void link_google(const AccountContext& ac, ui::AppWindow& w,
                 const std::shared_ptr<const AccountJobs>& jobs) {
  if (account_action_running(w) || !w.get_signed_in()) return;
  // Checked before the generation moves and the pending flag goes up, so this early return leaves
  // no linking marked as running.
  if (!ac.account) {
    show_account_notice(w, Notice(NoticeKind::service_unavailable));
    return;
  }
  auto& a = *ac.account_actions;
  // fetch_add returns the value before the addition, so the added 1 gives this linking its own
  // number: from 4 the counter goes to 5 and link is 5.
  const std::uint64_t link = a.link_generation.fetch_add(1) + 1;
  auto armed = a.google_link_cancel.arm_request();
  // Invariant: google_link_pending stays true until the completion, cancel_link or sign_out.
  w.set_google_link_pending(true);
  w.set_settings_tab(ui::SettingsTab::Account);
  w.set_settings_visible(true);
  w.set_sign_in_dialog_mode(1);
  w.set_sign_in_dialog_visible(true);
  show_account_notice(w, Notice(NoticeKind::waiting_for_browser));
  // The account generation is read, not moved on: linking stays within the current sign-in, and a
  // later sign_out, which does move it, makes this stamp an old one.
  const JobStamp stamp{.account_generation = a.account_generation.load(),
                       .request = armed.request,
                       .link_generation = link};
  // The completion copies `ac`. Its reference members stay bound to the same program objects, so
  // the completion sees their state as it is when it runs, not as it was at the press.
  jobs->google_bind(*ac.account,
                    std::move(armed.receiver),
                    [ac, stamp](ui::AppWindow& win, engine_loop::JobResult<api::Profile> r) {
                      apply_google_link(ac, win, stamp, std::move(r));
                    });
}

void send_link_sms_code(const AccountContext& ac, ui::AppWindow& w,
                        const std::shared_ptr<const AccountJobs>& jobs) {
  if (w.get_sms_busy() || w.get_google_link_pending() || !w.get_sms_sign_in_available()) return;
  begin_code_request(w);
  if (!ac.account) {
    show_code_unsent(w, Notice(NoticeKind::service_unavailable));
    return;
  }
  // entered_phone_number gives none when there is no number to send. Leaving here, before sms_busy
  // is set, keeps the button usable for another try.
  auto phone = entered_phone_number(w);
  if (!phone) return;
  auto& a = *ac.account_actions;
  const std::uint64_t link = a.link_generation.fetch_add(1) + 1;
  // Sending and verifying arm the same handle, so cancel_link needs no knowledge of which of the
  // two steps is under way.
  auto armed = a.phone_link_cancel.arm_request();
  w.set_sms_busy(true);
  show_sign_in_message(w, Notice(NoticeKind::sending_code));
  const JobStamp stamp{.account_generation = a.account_generation.load(),
                       .request = armed.request,
                       .link_generation = link};
  jobs->bind_sms_send(
      *ac.account,
      std::move(*phone),
      std::move(armed.receiver),
      [ac, stamp](ui::AppWindow& win, engine_loop::JobResult<api::SmsSendResponse> r) {
        apply_link_code_sent(ac, win, stamp, std::move(r));
      });
}

void verify_link_sms_code(const AccountContext& ac, ui::AppWindow& w,
                          const std::shared_ptr<const AccountJobs>& jobs) {
  if (w.get_sms_busy() || w.get_google_link_pending()) return;
  if (!ac.account) {
    show_sign_in_message(w, Notice(NoticeKind::service_unavailable));
    return;
  }
  auto& a = *ac.account_actions;
  // The typed code is paired with the challenge held in link_sms_challenge.
  // cancel_linking_requests empties that challenge, so a code cannot be verified against a linking
  // that was abandoned.
  auto entered = entered_code(w, a.link_sms_challenge);
  if (!entered) return;
  const std::uint64_t link = a.link_generation.fetch_add(1) + 1;
  auto armed = a.phone_link_cancel.arm_request();
  w.set_sms_busy(true);
  show_sign_in_message(w, Notice(NoticeKind::linking_code));
  const JobStamp stamp{.account_generation = a.account_generation.load(),
                       .request = armed.request,
                       .link_generation = link};
  jobs->bind_sms_verify(*ac.account,
                        std::move(entered->challenge_id),
                        std::move(entered->code),
                        std::move(armed.receiver),
                        [ac, stamp](ui::AppWindow& win, engine_loop::JobResult<api::Profile> r) {
                          apply_phone_link(ac, win, stamp, std::move(r));
                        });
}

// The generation moves before the requests are cancelled, so a completion that is already waiting
// to run carries an older number. The cancelled notice appears only if a request was really
// running; closing an idle dialog stays silent.
void cancel_link(const AccountContext& ac, ui::AppWindow* w) {
  auto& a = *ac.account_actions;
  a.link_generation.fetch_add(1);
  const bool was_running = cancel_linking_requests(a);
  if (!w) return;
  w->set_google_link_pending(false);
  w->set_sms_busy(false);
  if (was_running) show_account_notice(*w, Notice(NoticeKind::binding_cancelled));
}

// The directions are stopped between the two window checks because they run independently of the
// window. The venue is stopped through the window's own callback, so that step needs one.
void end_account_meetings(const AccountContext& ac, ui::AppWindow* w) {
  if (w) w->cancel_pending_start();
  stop_meeting_directions(ac.meeting);
  if (!w) return;
  w->set_translating(false);
  if (w->get_venue_running()) w->invoke_stop_venue();
}

// Local state goes first and the service is asked last, so the window shows the sign-out without
// waiting for the network.
void sign_out(const AccountContext& ac, ui::AppWindow* w,
              const std::shared_ptr<const AccountJobs>& jobs) {
  auto& a = *ac.account_actions;
  // The sign-out on its way answers this press too. A second one would send a second logout
  // and, moving the account generation on, leave the first answer unshown; its completion ends
  // a meeting started meanwhile as this press would.
  if (own_request_running(a, OwnRequest::sign_out)) return;
  a.reload_schedule.fast.reset();
  a.reload_schedule.last_reload.reset();
  // Moving the account generation on makes the stamps of earlier account jobs old. The sign-out's
  // own stamp takes the new number: from 7 the counter goes to 8, and the sign-out carries 8.
  const std::uint64_t generation = a.account_generation.fetch_add(1) + 1;
  forget_account_requests(a, w);
  a.link_generation.fetch_add(1);
  (void)cancel_linking_requests(a);
  *a.recharge_link.lock() = std::nullopt;
  end_account_meetings(ac, w);
  if (w) {
    w->set_google_link_pending(false);
    w->set_sms_busy(false);
    w->set_sign_in_dialog_mode(0);
    w->set_sign_in_dialog_visible(false);
    forget_phone_entry(*w);
    w->set_pending_auth_link(QString());
  }
  if (!ac.account) return;
  const JobStamp stamp{.account_generation = generation};
  // Registered only after forget_account_requests has run, so that clearing the earlier requests
  // cannot take this one with them. From here own_request_running turns a second press away.
  begin_own_request(a, w, OwnRequest::sign_out, generation);
  jobs->sign_out(
      *ac.account, [ac, stamp](ui::AppWindow& win, engine_loop::JobResult<std::monostate> r) {
        // Ended under the generation the request began with, not the current one, and before the
        // answer is applied.
        end_own_request(*ac.account_actions, &win, OwnRequest::sign_out, stamp.account_generation);
        apply_sign_out(ac, win, stamp, std::move(r));
      });
}

void reload_account(const AccountContext& ac, const ui::AppWindowWeak& weak,
                    const std::shared_ptr<const AccountJobs>& jobs) {
  // These checks come before the running flag is raised. An early return after the exchange would
  // leave the flag set with no completion to clear it, and later reloads would be turned away.
  if (!ac.account || !weak.upgrade()) return;
  auto& a = *ac.account_actions;
  // Invariant: account_reload_running is true from here until the reload's completion.
  if (a.account_reload_running.exchange(true)) return;
  a.reload_schedule.last_reload = std::chrono::steady_clock::now();
  // The turn is taken when the read starts, which gives apply_account_reload the place of this
  // read among the account reads.
  const JobStamp stamp{.account_generation = a.account_generation.load(),
                       .turn = a.account_reads.take()};
  jobs->account_reload(*ac.account,
                       [ac, stamp](ui::AppWindow& win, engine_loop::JobResult<api::Profile> r) {
                         apply_account_reload(ac, win, stamp, std::move(r));
                       });
}

void reopen_recharge_page(const AccountContext& ac, ui::AppWindow& w, const AccountJobs& jobs) {
  if (!ac.account) {
    show_account_notice(w, Notice(NoticeKind::service_unavailable));
    return;
  }
  const auto view = ac.account->account_view();
  // Without a loaded profile the user id is empty, so a link issued for a named account does not
  // match it.
  const std::string user = view ? view->user.id : std::string();
  const auto link =
      recharge_link_for_user(ac.account_actions->recharge_link, user, jobs.now_unix_ms());
  // Only the service's own recharge page is ever opened; anything else asks for a fresh link.
  const auto address = link ? openable_recharge_address(*link, *ac.account) : std::nullopt;
  // Reached when there is no link, when it belongs to another account, has expired or fails the
  // address checks. The stored link is dropped so that the next press does not try it again, and
  // the top-up is opened in its place.
  if (!address) {
    *ac.account_actions->recharge_link.lock() = std::nullopt;
    w.set_pending_auth_link(QString());
    w.invoke_open_top_up();
    return;
  }
  // If the browser cannot be started, the checked address is put in the window for copying,
  // together with the browser's own reason. The stored link is kept, so the person can press
  // again.
  if (auto opened = jobs.open_browser(*address); !opened) {
    w.set_pending_auth_link(qtext(address->text()));
    show_action_answer(
        *ac.account_actions, w, Notice(NoticeKind::copy_link_instead, {opened.error().notice()}));
    return;
  }
  w.set_pending_auth_link(QString());
  show_account_notice(w, Notice(NoticeKind::browser_reopened));
}

void install_account_linking_controllers(const AccountContext& ac, ui::AppWindow& window,
                                         std::shared_ptr<const AccountJobs> jobs) {
  // The callbacks belong to the window, so they hold it weakly and look it up at each call. They
  // copy `jobs`, which keeps the jobs alive after this function returns.
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_link_phone([ac, weak] {
    if (auto* w = weak.upgrade()) link_phone(ac, *w);
  });
  window.on_link_google([ac, weak, jobs] {
    if (auto* w = weak.upgrade()) link_google(ac, *w, jobs);
  });
  window.on_send_link_sms_code([ac, weak, jobs] {
    if (auto* w = weak.upgrade()) send_link_sms_code(ac, *w, jobs);
  });
  window.on_verify_link_sms_code([ac, weak, jobs] {
    if (auto* w = weak.upgrade()) verify_link_sms_code(ac, *w, jobs);
  });
  // Cancel and sign-out pass the pointer on even when it is null, unlike the linking callbacks
  // above, because their reset of the shared state must not depend on the window.
  window.on_cancel_link([ac, weak] { cancel_link(ac, weak.upgrade()); });
  window.on_sign_out([ac, weak, jobs] { sign_out(ac, weak.upgrade(), jobs); });
  window.on_reload_account([ac, weak, jobs] { reload_account(ac, weak, jobs); });
  window.on_reopen_browser_link([ac, weak, jobs] {
    auto* w = weak.upgrade();
    if (!w) return;
    // "Open again" opens the page whose failure the fallback shows.
    if (w->get_pending_link_usage_page()) {
      reopen_usage_page(ac, *w);
    } else {
      reopen_recharge_page(ac, *w, *jobs);
    }
  });
}

}  // namespace velsor::program
