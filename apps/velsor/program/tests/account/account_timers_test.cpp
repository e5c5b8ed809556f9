// The clock and account timers ticked by hand on the real window, and the route probe's
// measurement: one job at a time, results that apply only to what they were started for.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "account/account_panel.hpp"
#include "account/account_timers.hpp"
#include "account/route_probe.hpp"
#include "account/sign_in_completions.hpp"
#include "account/top_up_controllers.hpp"
#include "account_fixture.hpp"
#include "meeting/engine_completions.hpp"
#include "velsor/account/account_jobs.hpp"
#include "velsor/account/admission.hpp"

namespace velsor::program {
namespace {

using std::chrono::seconds;
using testing::funded_profile;
using testing::q;

class AccountTimers : public testing::AccountMachine {
 protected:
  void advance(std::chrono::steady_clock::duration d) {
    jobs.now += d;
    jobs.boot += d;
  }
  // The machine asleep (a laptop's lid closed): the monotonic clock stands still meanwhile.
  void sleep(std::chrono::steady_clock::duration d) { jobs.boot += d; }
  void clock_tick() { session_clock_tick(account_context(p), &window); }
  void reload_tick() { account_reload_tick(account_context(p), &window, jobs.now); }
  // What reload_account does with the schedule when it runs.
  void record_reloads() {
    window.on_reload_account([this] {
      ++reloads;
      p.account_actions->reload_schedule.last_reload = jobs.now;
    });
  }
};

TEST_F(AccountTimers, SessionClockCountsWhileTheSessionRuns) {
  clock_tick();
  EXPECT_EQ(window.get_session_elapsed_text(), q("00:00"));
  window.set_translating(true);
  window.set_session_started(true);
  clock_tick();
  advance(seconds(65));
  clock_tick();
  EXPECT_EQ(window.get_session_elapsed_text(), q("01:05"));
  // A lid closed for an hour: the meeting went on meanwhile, as the History counts it.
  sleep(seconds(3600));
  clock_tick();
  EXPECT_EQ(window.get_session_elapsed_text(), q("61:05"));
  advance(seconds(6000 - 3665));
  clock_tick();
  EXPECT_EQ(window.get_session_elapsed_text(), q("100:00"));
  window.set_session_started(false);
  clock_tick();
  EXPECT_EQ(window.get_session_elapsed_text(), q("00:00"));
  EXPECT_FALSE(p.session_clock_start.has_value());
  EXPECT_EQ(session_clock_text(seconds(-3)), "00:00");
}

TEST_F(AccountTimers, ResendCountdownFollowsTheClockAndStopsAtZero) {
  const auto resend_tick = [&] { sms_resend_tick(account_context(p), &window); };
  p.account_actions->sms_resend = account::SmsResendCountdown(jobs.boot, seconds(30));
  window.set_sms_resend_seconds(30);
  advance(std::chrono::milliseconds(2500));
  resend_tick();
  EXPECT_EQ(window.get_sms_resend_seconds(), 28);  // 27.5 s left, shown rounded up
  // Ticks that came late, or not at all, change nothing of the end.
  advance(seconds(10));
  resend_tick();
  EXPECT_EQ(window.get_sms_resend_seconds(), 18);
  // A lid closed for 8 s: the service's wait went on meanwhile.
  sleep(seconds(8));
  resend_tick();
  EXPECT_EQ(window.get_sms_resend_seconds(), 10);
  advance(seconds(9) + std::chrono::milliseconds(500));
  resend_tick();
  EXPECT_EQ(window.get_sms_resend_seconds(), 0);
  resend_tick();
  EXPECT_EQ(window.get_sms_resend_seconds(), 0);
}

// An access mode changed in the settings reaches the panel only while nothing runs.
TEST_F(AccountTimers, PanelFollowsTheSettingsModeOnlyWhileIdle) {
  sign_in(funded_profile());
  {
    auto s = p.settings->lock();
    s->access_mode = "personal_key";
    s->access_mode_user_selected = true;
  }
  window.set_managed_mode(true);
  window.set_translating(true);
  account_panel_tick(account_context(p), &window);
  EXPECT_TRUE(window.get_managed_mode());
  EXPECT_FALSE(*p.personal_mode->lock());
  EXPECT_EQ(window.get_model_price_text(), q("¥0.060"));  // price lines follow in every state

  window.set_translating(false);
  account_panel_tick(account_context(p), &window);
  EXPECT_FALSE(window.get_managed_mode());
  EXPECT_TRUE(*p.personal_mode->lock());
  EXPECT_EQ(window.get_start_button_text(), q(zh(NoticeKind::start_personal_key)));
}

TEST_F(AccountTimers, PeriodicRefreshRunsOneJobAtATimeDuringAManagedMeeting) {
  sign_in(funded_profile());
  window.show_balance_warning_text(velsor::texts::verbatim_notice("low"));
  account_refresh_tick(account_context(p), &window);
  EXPECT_EQ(window.get_balance_warning_text(), q(""));
  EXPECT_TRUE(jobs.refreshes.empty());

  window.set_translating(true);
  window.set_managed_mode(true);
  account_refresh_tick(account_context(p), &window);
  account_refresh_tick(account_context(p), &window);
  ASSERT_EQ(jobs.refreshes.size(), 1U);
  EXPECT_TRUE(p.account_actions->periodic_refresh_running.load());

  jobs.refreshes[0](window, funded_profile());
  EXPECT_FALSE(p.account_actions->periodic_refresh_running.load());
  EXPECT_EQ(window.get_account_id(), q("u1"));

  // The meeting ended before the result came: nothing is drawn, the flag still clears.
  account_refresh_tick(account_context(p), &window);
  window.set_translating(false);
  window.set_account_id(q("untouched"));
  jobs.refreshes[1](window, funded_profile());
  EXPECT_EQ(window.get_account_id(), q("untouched"));
  EXPECT_FALSE(p.account_actions->periodic_refresh_running.load());

  window.set_translating(true);
  jobs.refuse_thread = ThreadRefusal{EAGAIN, "Resource temporarily unavailable"};
  account_refresh_tick(account_context(p), &window);
  EXPECT_FALSE(p.account_actions->periodic_refresh_running.load());
}

TEST_F(AccountTimers, ReloadScheduleAfterATopUpAndForAnotherAccount) {
  record_reloads();
  // On the person's own key: the end of a managed meeting owes a read of its own.
  window.set_managed_mode(false);
  sign_in(funded_profile("a"));
  window.set_signed_in(true);
  p.account_actions->reload_schedule.fast =
      AccountReloadSchedule::FastWindow{"a", jobs.now + kTopUpFastReload};
  window.set_translating(true);  // the fast window applies during a meeting too
  reload_tick();
  EXPECT_EQ(reloads, 1);
  advance(seconds(4));
  reload_tick();
  EXPECT_EQ(reloads, 1);
  advance(seconds(1));
  reload_tick();
  EXPECT_EQ(reloads, 2);

  // b signs in: the fast window ends; nothing during the meeting, then every 30 s.
  sign_in(funded_profile("b"));
  advance(seconds(5));
  reload_tick();
  EXPECT_EQ(reloads, 2);
  EXPECT_FALSE(p.account_actions->reload_schedule.fast.has_value());
  window.set_translating(false);
  reload_tick();
  EXPECT_EQ(reloads, 2);
  advance(seconds(25));
  reload_tick();
  EXPECT_EQ(reloads, 3);

  // Fast window over after its 900 s.
  p.account_actions->reload_schedule.fast = AccountReloadSchedule::FastWindow{"b", jobs.now};
  advance(seconds(5));
  reload_tick();
  EXPECT_EQ(reloads, 3);
  EXPECT_FALSE(p.account_actions->reload_schedule.fast.has_value());
}

// The balance after a managed meeting or venue is the one its bill left: the account is read as
// soon as the run ends (stopped, or ended by the service because the wallet ran dry), however
// recently it was read before and however short the run was; a run on the person's own key
// bills nothing and owes no read.
TEST_F(AccountTimers, TheAccountIsReadAsSoonAsAManagedRunEnds) {
  struct Case {
    const char* name;
    bool venue;  // else a meeting
    bool managed;
    bool reload_on_its_way;  // a read started before the end has not come back yet
    int ticks_while_it_runs;
    int reads_at_the_end;  // on the first tick after the run ended
  };
  const Case cases[] = {
      {"a managed meeting", false, true, false, 10, 1},
      {"a meeting on the person's own key", false, false, false, 10, 0},
      {"a managed meeting, a read still on its way", false, true, true, 10, 0},
      {"a managed meeting the service ended before a tick saw it", false, true, false, 0, 1},
      {"a meeting on the person's own key, ended before a tick", false, false, false, 0, 0},
      {"a managed venue", true, true, false, 10, 1},
      {"a venue on the person's own key", true, false, false, 10, 0},
      {"a managed venue the service ended before a tick saw it", true, true, false, 0, 1},
  };
  watch_managed_runs(account_context(p), window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto runs = [&](bool on) {
      c.venue ? window.set_venue_running(on) : window.set_translating(on);
    };
    reloads = 0;
    record_reloads();
    sign_in(funded_profile());
    window.set_signed_in(true);
    p.account_actions->reload_schedule.last_reload = jobs.now;
    window.set_managed_mode(c.managed);
    runs(true);
    for (int i = 0; i < c.ticks_while_it_runs; ++i) {
      advance(seconds(1));
      reload_tick();
    }
    // A venue leaves the idle schedule as it is: within these ten seconds it reads nothing.
    EXPECT_EQ(reloads, 0) << "nothing is read on this schedule while the run goes on";

    runs(false);
    p.account_actions->account_reload_running = c.reload_on_its_way;
    reload_tick();
    EXPECT_EQ(reloads, c.reads_at_the_end);
    // Once the read on its way came back, the one the run owes follows; and only one.
    p.account_actions->account_reload_running = false;
    for (int i = 0; i < 5; ++i) {
      advance(seconds(1));
      reload_tick();
    }
    EXPECT_EQ(reloads, c.managed ? 1 : 0);
  }
}

// A sign-in kept from the last run that the start-up could not confirm (the network not up yet):
// the sign-in page stands meanwhile, so it is asked again within seconds, not half a minute.
TEST_F(AccountTimers, AKeptSignInTheServiceCouldNotConfirmIsAskedAgainSoon) {
  record_reloads();
  {
    auto state = p.account->state()->lock();
    state->store_load_pending = false;  // the store was read: it held a sign-in
    state->refresh_token = "r-kept";
  }
  window.set_signed_in(false);
  reload_tick();
  EXPECT_EQ(reloads, 1);
  advance(kKeptSignInRetryInterval - seconds(1));
  reload_tick();
  EXPECT_EQ(reloads, 1);
  advance(seconds(1));
  reload_tick();
  EXPECT_EQ(reloads, 2);

  // Nothing kept: nothing to ask.
  p.account->state()->lock()->refresh_token.reset();
  advance(kIdleReloadInterval);
  reload_tick();
  EXPECT_EQ(reloads, 2);
}

// A kept sign-in the desktop keyring withholds the key of (locked after a reboot) cannot be read
// until the keyring is asked again, which only the person's Try again or Sign in does: no read
// runs meanwhile, however long the sign-in page stands. Once the key is had, it is read soon.
TEST_F(AccountTimers, AKeptSignInTheKeyringWithholdsIsNotReadAgainUnasked) {
  record_reloads();
  p.account->state()->lock()->store_load_pending = true;  // the store could not be opened
  window.set_signed_in(false);
  p.keyring_retry = std::make_shared<KeyringRetry>(
      [] { return KeysFound{}; }, [](auto) { return false; }, [](ui::AppWindow&, KeysFound) {});
  for (int i = 0; i < 3; ++i) {
    reload_tick();
    advance(kIdleReloadInterval);
  }
  EXPECT_EQ(reloads, 0);

  p.keyring_retry.reset();  // the key had, as a start on an unlocked keyring has it
  reload_tick();
  EXPECT_EQ(reloads, 1);
}

// A Start refused while the account had no prices (or an empty wallet) says so under the control
// bar. The Start's own read of the account, made as it was pressed, may bring the prices a moment
// after the refusal was shown, and the panel reads nothing more for half a minute: the price line
// follows the account at once, and the refusal those prices answer goes with it. A refusal that
// still stands, and a notice that is no refusal, stay.
TEST_F(AccountTimers, APanelTickTakesDownARefusalTheAccountNowAnswers) {
  using velsor::texts::Notice;
  api::Profile unpriced = funded_profile();
  unpriced.model_prices.clear();
  api::Profile empty_wallet = funded_profile();
  empty_wallet.wallet.balance_micro = 0;
  empty_wallet.wallet.available_micro = 0;
  struct Case {
    const char* name;
    api::Profile before;
    Notice shown;
    api::Profile read_since;
    Notice left;
  };
  const Notice no_price = account::start_refusal_notice(account::StartRefusal::PriceUnavailable);
  const Notice no_money = account::start_refusal_notice(account::StartRefusal::InsufficientBalance);
  const Notice unsaved(NoticeKind::settings_save_failed);
  const Case cases[] = {
      {"the prices came", unpriced, no_price, funded_profile(), Notice()},
      {"the prices still missing", unpriced, no_price, unpriced, no_price},
      {"the wallet topped up", empty_wallet, no_money, funded_profile(), Notice()},
      {"the wallet still empty", empty_wallet, no_money, empty_wallet, no_money},
      {"a notice that is no refusal", unpriced, unsaved, funded_profile(), unsaved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(c.before);
    show_current_account(account_context(p), window);
    window.set_managed_mode(true);
    window.show_status_notice(c.shown);
    sign_in(c.read_since);  // stored by a read whose completion draws nothing
    account_panel_tick(account_context(p), &window);
    EXPECT_EQ(window.shown_status_notice(), c.left)
        << velsor::texts::log_text(window.shown_status_notice());
  }
  EXPECT_EQ(window.get_model_price_text(), q("¥0.060"));
}

// A read that failed while the network was gone: the account notice says so (and the reader
// hears it). The next read that succeeds is proof the service is back: a meeting's periodic
// refresh takes back that failure, and the same words that another request (a top-up link, a
// voice request) put there while the network was gone, since the account is plainly reachable
// again. A notice that says something else stays, and so does what the person's own action came
// to (a sign-out that could not reach the service): that action is theirs to repeat.
TEST_F(AccountTimers, APeriodicRefreshThatSucceedsTakesBackAReadFailureShownBefore) {
  using velsor::texts::Notice;
  const Notice unreachable(NoticeKind::service_unreachable);
  struct Case {
    const char* name;
    bool read_failed;                   // a reload failed with the service out of reach
    std::optional<Notice> shown_since;  // another notice shown after it
    bool own_action;                    // ... as what the person's own action came to
    bool refresh_succeeds;
    Notice left;
  };
  const Case cases[] = {
      {"a read failure goes", true, std::nullopt, false, true, Notice()},
      {"a failed refresh leaves it", true, std::nullopt, false, false, unreachable},
      {"another notice stays",
       true,
       Notice(NoticeKind::top_up_link_expired),
       false,
       true,
       Notice(NoticeKind::top_up_link_expired)},
      {"the same words from another request go", false, unreachable, false, true, Notice()},
      {"a failed refresh leaves another request's", false, unreachable, false, false, unreachable},
      {"the same words answering the person's own action stay",
       false,
       unreachable,
       true,
       true,
       unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(funded_profile());
    p.account_actions->read_failure.reset();
    p.account_actions->action_answer.reset();
    show_account_notice(window, {});
    window.set_translating(true);
    window.set_managed_mode(true);
    if (c.read_failed) {
      const JobStamp stamp{.account_generation = p.account_actions->account_generation.load(),
                           .turn = p.account_actions->account_reads.take()};
      apply_account_reload(account_context(p), window, stamp, std::unexpected(unreachable));
      ASSERT_EQ(window.shown_account_notice(), unreachable);
      EXPECT_TRUE(window.get_account_notice_failure());
    }
    if (c.shown_since && c.own_action) {
      show_action_answer(*p.account_actions, window, *c.shown_since);
    } else if (c.shown_since) {
      show_account_notice(window, *c.shown_since);
    }
    jobs.refreshes.clear();
    account_refresh_tick(account_context(p), &window);
    ASSERT_EQ(jobs.refreshes.size(), 1U);
    if (c.refresh_succeeds) {
      jobs.refreshes[0](window, funded_profile());
    } else {
      jobs.refreshes[0](window, std::unexpected(unreachable));
    }
    EXPECT_EQ(window.shown_account_notice(), c.left);
  }
}

// A reload that finds the sign-in over (the service refused to renew it, and the account state
// let it go) shows the person signed out, without the balance, and says why, also over what
// their last action on the account said; a reload that merely failed leaves the account and that
// answer shown and asks to try again.
TEST_F(AccountTimers, AReloadThatFindsTheSignInOverShowsThePersonSignedOut) {
  using velsor::texts::Notice;
  struct Case {
    const char* name;
    bool sign_in_over;
    Notice failure;
    bool signed_in;
    Notice start_button;
    Notice balance;
    Notice notice;
  };
  const Notice answer(NoticeKind::top_up_link_expired);
  const Case cases[] = {
      {"the service ended the sign-in",
       true,
       Notice(NoticeKind::sign_in_expired),
       false,
       Notice(NoticeKind::start_sign_in),
       Notice(NoticeKind::balance_not_loaded),
       Notice(NoticeKind::sign_in_expired)},
      {"the service out of reach",
       false,
       Notice(NoticeKind::service_unreachable),
       true,
       Notice(NoticeKind::account_check_failed_retry),
       velsor::texts::verbatim_notice("¥10.000"),
       answer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(funded_profile());
    show_current_account(account_context(p), window);
    ASSERT_TRUE(window.get_signed_in());
    show_action_answer(*p.account_actions, window, answer);
    if (c.sign_in_over) sign_out();
    const JobStamp stamp{.account_generation = p.account_actions->account_generation.load(),
                         .turn = p.account_actions->account_reads.take()};
    apply_account_reload(account_context(p), window, stamp, std::unexpected(c.failure));
    EXPECT_EQ(window.get_signed_in(), c.signed_in);
    EXPECT_EQ(window.shown_start_button_text(), c.start_button);
    EXPECT_EQ(window.shown_balance_text(), c.balance)
        << velsor::texts::log_text(window.shown_balance_text());
    EXPECT_EQ(window.shown_account_notice(), c.notice);
  }
}

// A sign-in that holds for this run alone (the desktop keyring could not take it) is said in the
// account line for as long as it is not saved: a read of the account that went well, whichever
// read it was, leaves that line standing, and Try again beside it; once the sign-in is saved the
// next read takes the line down.
TEST_F(AccountTimers, AGoodReadLeavesTheLineOfASignInHeldForThisRun) {
  using velsor::texts::Notice;
  using Apply = std::function<void(std::uint64_t generation, std::uint64_t turn)>;
  const std::pair<const char*, Apply> reads[] = {
      {"the reload in the background",
       [this](std::uint64_t generation, std::uint64_t turn) {
         apply_account_reload(account_context(p),
                              window,
                              {.account_generation = generation, .turn = turn},
                              funded_profile());
       }},
      {"the person's refresh",
       [this](std::uint64_t generation, std::uint64_t turn) {
         apply_account_refresh(account_context(p), window, generation, turn, funded_profile());
       }},
      {"the restore of a sign-in",
       [this](std::uint64_t generation, std::uint64_t turn) {
         p.account_actions->restore.turn = turn;
         apply_startup_account_load(account_context(p), window, generation, turn, funded_profile());
       }},
  };
  const account::AccountError unreachable(NoticeKind::keyring_unreachable);
  for (const auto& [name, apply] : reads) {
    SCOPED_TRACE(name);
    sign_in(funded_profile());
    p.account->state()->lock()->sign_in_not_kept = unreachable;
    show_account_notice(window, signed_in_for_this_run(unreachable));
    for (const bool saved : {false, true}) {
      if (saved) p.account->state()->lock()->sign_in_not_kept.reset();
      apply(p.account_actions->account_generation.load(), p.account_actions->account_reads.take());
      EXPECT_EQ(window.shown_account_notice(),
                saved ? Notice() : signed_in_for_this_run(unreachable));
    }
  }
}

// The sign-in page says why a run ended with the sign-in, so no translation-stopped notice
// stands beneath it, whichever the window learnt first: a notice shown while the person was still
// shown signed in goes as the page comes, and a run's failure that comes after raises none; a
// sign-in after it meets neither. A failure while someone is signed in still shows.
TEST_F(AccountTimers, NoTranslationStoppedNoticeStandsBeneathTheSignInPage) {
  using velsor::texts::Notice;
  window.set_sign_in_required(true);
  sign_in(funded_profile());
  show_current_account(account_context(p), window);
  ASSERT_TRUE(window.get_signed_in());
  const Notice ended(NoticeKind::sign_in_expired);
  std::string shown;
  show_session_failure(window, shown, session_failure_key({1, 1}), "", ended);
  EXPECT_TRUE(window.get_session_failure_visible());

  sign_out();
  const JobStamp stamp{.account_generation = p.account_actions->account_generation.load(),
                       .turn = p.account_actions->account_reads.take()};
  apply_account_reload(account_context(p), window, stamp, std::unexpected(ended));
  ASSERT_FALSE(window.get_signed_in());
  EXPECT_FALSE(window.get_session_failure_visible());
  show_session_failure(window, shown, session_failure_key({2, 2}), "", ended);
  EXPECT_FALSE(window.get_session_failure_visible());

  sign_in(funded_profile());
  show_current_account(account_context(p), window);
  ASSERT_TRUE(window.get_signed_in());
  EXPECT_FALSE(window.get_session_failure_visible());
  show_session_failure(window,
                       shown,
                       session_failure_key({3, 3}),
                       "",
                       Notice(NoticeKind::translation_connection_lost));
  EXPECT_TRUE(window.get_session_failure_visible());
}

// While the window says the account could not be read, the account is asked again within
// seconds (not after the idle half minute), so the notice goes soon after the network is back:
// also during a meeting on the person's own key, which reads the account no other way and left
// "Unable to reach the Velsor server" standing to its end; a managed meeting's own refresh reads
// it meanwhile. A managed venue's account check tells the window nothing, so these reads take the
// notice down during a venue too.
TEST_F(AccountTimers, AShownReadFailureIsAskedAgainSoonWhileNoManagedMeetingRuns) {
  record_reloads();
  sign_in(funded_profile());
  window.set_signed_in(true);
  reload_tick();
  ASSERT_EQ(reloads, 1);
  const JobStamp stamp{.account_generation = p.account_actions->account_generation.load(),
                       .turn = p.account_actions->account_reads.take()};
  apply_account_reload(account_context(p),
                       window,
                       stamp,
                       std::unexpected(velsor::texts::Notice(NoticeKind::service_unreachable)));
  advance(kFailedReadRetryInterval - seconds(1));
  reload_tick();
  EXPECT_EQ(reloads, 1);
  advance(seconds(1));
  reload_tick();
  EXPECT_EQ(reloads, 2);

  struct Run {
    const char* name;
    bool venue;  // else a meeting
    bool managed;
    int asked;  // reads made once the retry interval has passed in the run
  };
  const Run runs[] = {
      {"a meeting on the person's own key", false, false, 1},
      {"a managed venue", true, true, 1},
      {"a managed meeting, read by its own refresh", false, true, 0},
  };
  for (const auto& m : runs) {
    SCOPED_TRACE(m.name);
    window.set_venue_running(m.venue);
    window.set_translating(!m.venue);
    window.set_managed_mode(m.managed);
    const int before = reloads;
    advance(kFailedReadRetryInterval - seconds(1));
    reload_tick();
    EXPECT_EQ(reloads, before);
    advance(seconds(1));
    reload_tick();
    EXPECT_EQ(reloads, before + m.asked);
  }

  // Once the notice says something else, the idle interval applies again (from the read the
  // managed meeting's end owed).
  window.set_translating(false);
  show_account_notice(window, velsor::texts::Notice(NoticeKind::signed_in_notice));
  const int before = reloads + 1;
  reload_tick();
  ASSERT_EQ(reloads, before);
  advance(kFailedReadRetryInterval);
  reload_tick();
  EXPECT_EQ(reloads, before);
  advance(kIdleReloadInterval);
  reload_tick();
  EXPECT_EQ(reloads, before + 1);
}

// "Unable to reach the Velsor server" shown by a request other than a read of the account (a
// top-up link, a Google link asked for while the network is gone) is asked again soon as well,
// also in a meeting on the person's own key, and the good read takes it down: otherwise it
// stood until the meeting ended, however long the network had been back.
TEST_F(AccountTimers, AnUnreachableServiceShownByAnotherRequestGoesOnceTheAccountIsReadAgain) {
  record_reloads();
  sign_in(funded_profile());
  window.set_signed_in(true);
  reload_tick();
  ASSERT_EQ(reloads, 1);
  *p.personal_mode->lock() = true;  // the mode the meeting started in
  window.set_translating(true);
  window.set_managed_mode(false);
  struct Shown {
    const char* name;
    std::function<void()> show;
  };
  const auto unreachable = velsor::texts::Notice(NoticeKind::service_unreachable);
  const Shown shown[] = {
      {"a top-up link",
       [&] {
         apply_recharge_intent(account_context(p),
                               window,
                               p.account_actions->account_generation.load(),
                               "u1",
                               std::unexpected(unreachable));
       }},
      {"another request's answer", [&] { show_account_notice(window, unreachable); }},
  };
  for (const auto& s : shown) {
    SCOPED_TRACE(s.name);
    s.show();
    ASSERT_EQ(window.shown_account_notice(), unreachable);
    const int before = reloads;
    advance(kFailedReadRetryInterval);
    reload_tick();
    ASSERT_EQ(reloads, before + 1);
    const JobStamp stamp{.account_generation = p.account_actions->account_generation.load(),
                         .turn = p.account_actions->account_reads.take()};
    apply_account_reload(account_context(p), window, stamp, funded_profile());
    EXPECT_TRUE(window.shown_account_notice().empty());
  }
}

TEST_F(AccountTimers, PendingLinkStaysUntilItsLinkExpires) {
  const auto address = q("https://api.velsor.app/account/recharge");
  struct Case {
    std::optional<std::int64_t> expires;  // none: nothing stored
    bool kept;
  };
  const Case cases[] = {{0, true},
                        {-1, true},
                        {jobs.unix_ms + 1, true},
                        {jobs.unix_ms, false},
                        {std::nullopt, false}};
  for (const auto& c : cases) {
    window.set_pending_auth_link(address);
    auto& slot = p.account_actions->recharge_link;
    if (c.expires) {
      *slot.lock() = account::RechargeLink{"https://x", "", *c.expires};
    } else {
      slot.lock()->reset();
    }
    reload_tick();
    EXPECT_EQ(window.get_pending_auth_link().isEmpty(), !c.kept) << c.expires.value_or(-99);
    EXPECT_EQ(slot.lock()->has_value(), c.kept);
  }
}

// The usage page the browser did not open stands in the fallback whatever became of the
// recharge link kept beside it: only a recharge link expires.
TEST_F(AccountTimers, PendingUsagePageOutlivesTheRechargeLink) {
  const auto address = q("https://api.velsor.app/account/usage");
  window.set_pending_link_usage_page(true);
  window.set_pending_auth_link(address);
  *p.account_actions->recharge_link.lock() = account::RechargeLink{"https://x", "", jobs.unix_ms};
  reload_tick();
  EXPECT_EQ(window.get_pending_auth_link(), address);
  p.account_actions->recharge_link.lock()->reset();
  reload_tick();
  EXPECT_EQ(window.get_pending_auth_link(), address);
}

// ---- route probe --------------------------------------------------------------------------

class RouteProbe : public testing::AccountMachine {
 protected:
  RouteProbeJob job(int service = 0, bool venue = false) {
    running->store(true);
    return RouteProbeJob{account,
                         provider_wire::provider_of_index(service),
                         venue ? "venue" : "meeting",
                         venue,
                         running,
                         window.as_weak()};
  }
  account::AccountScope account{"u1", 4};
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(RouteProbe, ResultAppliesOnlyToTheAccountPageAndServiceItMeasured) {
  struct Case {
    const char* name;
    std::optional<account::AccountScope> now;
    int page;
    int service_now;
    bool failed;
    bool applied;
  };
  const Case cases[] = {
      {"succeeded", account::AccountScope{"u1", 4}, ui::WindowPage::Meeting, 0, false, true},
      {"timed out", account::AccountScope{"u1", 4}, ui::WindowPage::Meeting, 0, true, true},
      {"out-of-range service is doubao",
       account::AccountScope{"u1", 4},
       ui::WindowPage::Meeting,
       7,
       true,
       true},
      {"switched to venue", account::AccountScope{"u1", 4}, ui::WindowPage::Venue, 0, true, false},
      {"service changed", account::AccountScope{"u1", 4}, ui::WindowPage::Meeting, 3, true, false},
      {"signed out", std::nullopt, ui::WindowPage::Meeting, 0, true, false},
      {"newer sign-in", account::AccountScope{"u1", 5}, ui::WindowPage::Meeting, 0, true, false},
  };
  for (const auto& c : cases) {
    window.set_route_probe_running(true);
    window.set_route_probe_ok(true);
    window.set_current_page(c.page);
    window.set_meeting_service_index(c.service_now);
    window.set_venue_service_index(c.service_now);
    apply_route_probe(window, c.now, job(), c.failed);
    EXPECT_FALSE(running->load()) << c.name;
    EXPECT_EQ(window.get_route_probe_running(), !c.applied) << c.name;
    EXPECT_EQ(window.get_route_probe_ok(), !(c.applied && c.failed)) << c.name;
  }
}

TEST_F(RouteProbe, ProgramPortsStartTheMeasurementForThePagesServiceAndScope) {
  sign_in(funded_profile());
  const auto current = account::probe_access(*p.account);
  ASSERT_TRUE(current.has_value());
  account = *current;
  auto ports = program_route_probe_ports(account_context(p));
  ASSERT_TRUE(ports.start_probe);
  window.set_venue_service_index(3);
  window.set_current_page(ui::WindowPage::Venue);
  window.set_route_probe_running(true);
  ports.start_probe(job(3, true));
  ASSERT_EQ(jobs.probes.size(), 1U);
  EXPECT_EQ(jobs.probes[0].first.provider, provider_wire::ProviderKind::QwenLiveTranslate);
  EXPECT_EQ(jobs.probes[0].first.mode, "venue");
  jobs.probes[0].second(window, std::unexpected(Notice(NoticeKind::route_probe_timed_out)));
  EXPECT_FALSE(running->load());
  EXPECT_FALSE(window.get_route_probe_running());
  EXPECT_FALSE(window.get_route_probe_ok());

  jobs.refuse_thread = ThreadRefusal{ENOMEM, "Cannot allocate memory"};
  window.set_route_probe_running(true);
  ports.start_probe(job(3, true));
  EXPECT_FALSE(running->load());
  EXPECT_FALSE(window.get_route_probe_running());
  EXPECT_EQ(window.get_status_notice(), q("无法启动后台任务：内存不足，请关闭一些程序后重试"));
}

}  // namespace
}  // namespace velsor::program
