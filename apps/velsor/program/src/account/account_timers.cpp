#include "account/account_timers.hpp"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QTimer>
#include <utility>

#include "account/account_panel.hpp"
#include "account/top_up_controllers.hpp"

namespace velsor::program {

namespace {

template <class Tick>
void start_timer(std::chrono::milliseconds period, Tick tick) {
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, std::move(tick));
  timer->start(period);
}

bool personal_in_settings(const AccountContext& ac) {
  return app::personal_key_chosen(*ac.settings->lock());
}

// A meeting or a venue on the service (the window's managed mode is the one its start chose).
bool managed_run_shown(const ui::AppWindow& window) {
  return (window.get_translating() || window.get_venue_running()) && window.get_managed_mode();
}

// A managed meeting or venue that runs owes the account read that follows its end.
void note_managed_run(AccountActions& actions, const ui::AppWindow& window) {
  if (managed_run_shown(window)) actions.reload_schedule.read_owed_by_run = true;
}

// The service bills a managed meeting or venue as it runs and settles it as it ends, most
// plainly when it ends the run because the wallet ran dry: the balance the window then shows is
// the last read's, taken while the run still went on, and the idle schedule would read it again
// only half a minute after the read before. The account is read once as soon as such a run has
// ended, whether it was stopped or it failed. True when that read was started now.
bool read_after_managed_run(AccountActions& actions, ui::AppWindow& window) {
  auto& schedule = actions.reload_schedule;
  if (window.get_translating() || window.get_venue_running()) {
    note_managed_run(actions, window);
    return false;
  }
  // A read already on its way may have left before the meeting's end: the owed one waits for
  // it to come back.
  if (!schedule.read_owed_by_run || actions.account_reload_running.load()) return false;
  schedule.read_owed_by_run = false;
  window.invoke_reload_account();
  return true;
}

}  // namespace

std::string session_clock_text(std::chrono::seconds elapsed) {
  const auto total = elapsed.count() < 0 ? 0 : elapsed.count();
  return fmt::format("{:02}:{:02}", total / 60, total % 60);
}

void session_clock_tick(const AccountContext& ac, ui::AppWindow* window) {
  if (!window) return;
  const Clock::Boot::time_point now = ac.account_jobs->boot_now();
  std::string text = session_clock_text(std::chrono::seconds(0));
  if (window->get_translating() && window->get_session_started()) {
    if (!ac.session_clock_start) ac.session_clock_start = now;
    text = session_clock_text(
        std::chrono::duration_cast<std::chrono::seconds>(now - *ac.session_clock_start));
  } else {
    ac.session_clock_start.reset();
  }
  const QString shown = qtext(text);
  if (window->get_session_elapsed_text() != shown) window->set_session_elapsed_text(shown);
}

void sms_resend_tick(const AccountContext& ac, ui::AppWindow* window) {
  if (!window) return;
  // Read from the end instant: a late or skipped tick neither lengthens nor shortens the wait.
  const int left =
      static_cast<int>(ac.account_actions->sms_resend.seconds_left(ac.account_jobs->boot_now()));
  if (window->get_sms_resend_seconds() != left) window->set_sms_resend_seconds(left);
}

void account_panel_tick(const AccountContext& ac, ui::AppWindow* window) {
  if (!window) return;
  const auto view = ac.account ? ac.account->account_view() : std::nullopt;
  if (!window->get_translating() && !window->get_venue_running() && view) {
    const bool personal = personal_in_settings(ac);
    const bool before = std::exchange(*ac.personal_mode->lock(), personal);
    if (before != personal) redraw_account_panel(ac, *window, view);
  }
  show_price_and_balance(*window, view);
  // The account is read by more than the panel's own reads (a Start's read of the prices and
  // the wallet, a refresh that outlived its meeting) and the price line above follows what any
  // of them found: a refused start's notice that the prices or the wallet now answer goes with
  // it, not only at the panel's next read.
  take_down_answered_refusal(ac, *window, view);
}

void account_refresh_tick(const AccountContext& ac, ui::AppWindow* window) {
  if (!window) return;
  if (!window->get_translating() || !window->get_managed_mode()) {
    window->show_balance_warning_text({});
    return;
  }
  if (!ac.account) return;
  auto& running = ac.account_actions->periodic_refresh_running;
  // Invariant: set from here until the job's completion (or a refused thread) clears it.
  if (running.exchange(true)) return;
  const std::uint64_t turn = ac.account_actions->account_reads.take();
  auto started = ac.account_jobs->refresh(
      *ac.account,
      window->as_weak(),
      [ac, turn](ui::AppWindow& w, engine_loop::JobResult<api::Profile> result) {
        apply_periodic_account_refresh(ac, w, turn, std::move(result));
      });
  if (!started) {
    running.store(false);
    show_thread_refused(*window, started.error());
  }
}

void apply_periodic_account_refresh(const AccountContext& ac, ui::AppWindow& window,
                                    std::uint64_t turn,
                                    engine_loop::JobResult<api::Profile> result) {
  AccountActions& actions = *ac.account_actions;
  actions.periodic_refresh_running.store(false);
  // Shown or not, a read that succeeded is news that an older read's failure must not undo.
  const bool newest = result && actions.account_reads.newest(turn);
  // The account was just read: an earlier read's "cannot reach the service" is no longer true,
  // nor is the same notice a top-up link or a voice request put there while the network was
  // gone. What the person's own action came to (a sign-out that could not reach the service)
  // stays: that action is theirs to repeat.
  if (newest) {
    take_back_read_failure(actions, window);
    if (unreachable_shown(window) && !action_answer_shown(actions, window)) {
      show_settled_account_notice(ac, window);
    }
  }
  // A refresh that outlived its managed meeting, or failed, shows nothing.
  if (!window.get_translating() || !window.get_managed_mode() || !result) return;
  show_current_account(ac, window);
}

void account_reload_tick(const AccountContext& ac, ui::AppWindow* window,
                         std::chrono::steady_clock::time_point now) {
  if (!window) return;
  AccountActions& actions = *ac.account_actions;
  // Only a recharge link expires: the usage page's address in the fallback stays good.
  if (!window->get_pending_auth_link().isEmpty() && !window->get_pending_link_usage_page()) {
    const std::int64_t unix_ms = ac.account_jobs->now_unix_ms();
    auto link = actions.recharge_link.lock();
    const bool expired =
        !link->has_value() || ((*link)->expires_at_ms > 0 && unix_ms >= (*link)->expires_at_ms);
    if (expired) {
      link->reset();
      window->set_pending_auth_link({});
    }
  }
  if (!ac.account || !(window->get_signed_in() || ac.account->account_view_stale())) return;
  auto& schedule = actions.reload_schedule;
  if (read_after_managed_run(actions, *window)) return;
  const auto view = ac.account->account_view();
  const std::string user = view ? view->user.id : std::string();
  std::chrono::seconds interval = kIdleReloadInterval;
  if (!window->get_signed_in()) {
    // While the desktop keyring withholds the key the sign-in is kept under, a read finds it as
    // locked as the last one did, and puts the keyring's notice back over what the sign-in page
    // says since (a code sent): the keyring is asked again only when the person acts on it.
    if (ac.keyring_retry && ac.keyring_retry->withheld()) return;
    // A kept sign-in the service has not confirmed yet: the sign-in page stands until it is, so
    // it is asked again soon rather than after the idle interval.
    interval = kKeptSignInRetryInterval;
  } else if (schedule.fast && schedule.fast->user_id == user && now < schedule.fast->deadline) {
    interval = kFastReloadInterval;
  } else if (!(window->get_translating() && window->get_managed_mode()) &&
             (read_failure_shown(actions, *window) || unreachable_shown(*window))) {
    // The window says the account could not be read, or that the service could not be reached
    // (a top-up link or a Google link asked for while the network was gone): asked again soon,
    // so that the notice goes soon after the network is back rather than after the idle
    // interval. A meeting on the person's own key reads nothing else that could take it back
    // before the meeting ends; a managed one's periodic refresh does.
    interval = kFailedReadRetryInterval;
  } else {
    schedule.fast.reset();  // over, or issued for another account
    if (window->get_translating()) return;
  }
  if (schedule.last_reload &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *schedule.last_reload) < interval) {
    return;
  }
  window->invoke_reload_account();
}

void sign_in_options_tick(const AccountContext& ac, ui::AppWindow* window,
                          std::chrono::steady_clock::time_point now) {
  if (!window || !ac.account) return;
  auto& ask = ac.account_actions->sign_in_methods_ask;
  if (!ask.unanswered || ask.in_flight > 0) return;
  if (window->get_signed_in() && !window->get_sign_in_dialog_visible()) return;
  if (ask.retried_at && now - *ask.retried_at < kSignInOptionsRetryInterval) return;
  ask.retried_at = now;
  window->invoke_refresh_sign_in_options();
}

void watch_managed_runs(const AccountContext& ac, ui::AppWindow& window) {
  // A meeting the service ended within the second it began (the wallet ran dry at once) was
  // never seen running by the once-a-second schedule, and its end owed no read: the card kept
  // the balance from before it for up to half a minute after "Insufficient balance".
  const auto note = [actions = ac.account_actions, weak = window.as_weak()] {
    if (auto* w = weak.upgrade()) note_managed_run(*actions, *w);
  };
  QObject::connect(&window, &ui::AppWindow::translating_changed, &window, note);
  QObject::connect(&window, &ui::AppWindow::venue_running_changed, &window, note);
  QObject::connect(&window, &ui::AppWindow::managed_mode_changed, &window, note);
}

void install_account_timers(const AccountContext& ac, ui::AppWindow& window) {
  watch_managed_runs(ac, window);
  const ui::AppWindowWeak weak = window.as_weak();
  start_timer(kSessionClockPeriod, [ac, weak] { session_clock_tick(ac, weak.upgrade()); });
  start_timer(kSmsResendPeriod, [ac, weak] { sms_resend_tick(ac, weak.upgrade()); });
  start_timer(kAccountPanelPeriod, [ac, weak] { account_panel_tick(ac, weak.upgrade()); });
  start_timer(kAccountRefreshPeriod, [ac, weak] { account_refresh_tick(ac, weak.upgrade()); });
  start_timer(kAccountReloadPeriod,
              [ac, weak] { account_reload_tick(ac, weak.upgrade(), ac.account_jobs->now()); });
  start_timer(kAccountReloadPeriod,
              [ac, weak] { sign_in_options_tick(ac, weak.upgrade(), ac.account_jobs->now()); });
}

}  // namespace velsor::program
