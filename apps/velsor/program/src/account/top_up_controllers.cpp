#include "account/top_up_controllers.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "account/account_linking_controllers.hpp"
#include "account/account_panel.hpp"
#include "account/sign_in_controllers.hpp"
#include "velsor//account/account_jobs.hpp"
#include "velsor/account/account_notice.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/app/link_notice.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/url.hpp"
#include "velsor/platform/links.hpp"

namespace velsor::program {

namespace {

constexpr std::string_view kAccountJobThread = "velsor-account-job";

// One request on a thread of its own; its result reaches `done` on the UI thread while the
// window exists, and is dropped otherwise.
template <class T>
Result<void, ThreadRefusal> start_account_job(const std::shared_ptr<engine_loop::UiPoster>& poster,
                                              ui::AppWindowWeak weak,
                                              engine_loop::JobRequest<T> request,
                                              AccountJobDone<T> done) {
  return engine_loop::start_named_background_job<T>(
      std::string(kAccountJobThread), poster, std::move(weak), std::move(request), std::move(done));
}

std::int64_t system_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string current_user_id(const AccountContext& ac) {
  if (!ac.account) return {};
  const auto view = ac.account->account_view();
  return view ? view->user.id : std::string();
}

}  // namespace

std::shared_ptr<const AccountJobPorts> real_account_job_ports(
    std::shared_ptr<engine_loop::UiPoster> poster) {
  auto ports = std::make_shared<AccountJobPorts>();
  ports->refresh = [poster](const account::AccountService& service,
                            ui::AppWindowWeak weak,
                            AccountJobDone<api::Profile>
                                done) {
    engine_loop::JobRequest<api::Profile> request =
        [service]() mutable -> async::Task<engine_loop::JobResult<api::Profile>> {
      auto read = account::account_refresh_job(service);
      co_return job_result(co_await std::move(read));
    };
    return start_account_job(poster, std::move(weak), std::move(request), std::move(done));
  };
  ports->sync = [poster](const account::AccountService& service,
                         ui::AppWindowWeak weak,
                         ProfileRefreshed refreshed,
                         AccountJobDone<api::Profile>
                             done) {
    // The redraw goes through the same poster before the result, so it runs first.
    auto post_redraw =
        [poster, weak, refreshed = std::move(refreshed)](const api::Profile& profile) {
          (void)poster->post([weak, refreshed, profile] {
            if (auto* window = weak.upgrade()) refreshed(*window, profile);
          });
        };
    engine_loop::JobRequest<api::Profile> request =
        [service, post_redraw]() mutable -> async::Task<engine_loop::JobResult<api::Profile>> {
      auto read = account::account_sync_job(service, post_redraw);
      co_return job_result(co_await std::move(read));
    };
    return start_account_job(poster, std::move(weak), std::move(request), std::move(done));
  };
  ports->recharge = [poster](const account::AccountService& service,
                             ui::AppWindowWeak weak,
                             AccountJobDone<account::RechargeLink>
                                 done) {
    engine_loop::JobRequest<account::RechargeLink> request =
        [service]() mutable -> async::Task<engine_loop::JobResult<account::RechargeLink>> {
      auto intent = account::recharge_job(service);
      co_return job_result(co_await std::move(intent));
    };
    return start_account_job(poster, std::move(weak), std::move(request), std::move(done));
  };
  ports->route_probe = [poster](const account::AccountService& service,
                                ui::AppWindowWeak weak,
                                RouteProbeRequest probe,
                                AccountJobDone<void>
                                    done) {
    engine_loop::JobRequest<void> request =
        [service, probe]() mutable -> async::Task<engine_loop::JobResult<void>> {
      auto measured = account::route_probe_job(
          service, probe.provider, probe.mode, probe.rtc_meeting_transport);
      co_return job_result(co_await std::move(measured));
    };
    return start_account_job(poster, std::move(weak), std::move(request), std::move(done));
  };
  ports->open_browser = &platform::open_in_browser;
  ports->now_unix_ms = &system_unix_ms;
  ports->now = [] { return std::chrono::steady_clock::now(); };
  ports->boot_now = [] { return Clock::Boot::now(); };
  ports->usage_fallback = url::join(account::official_international_origin(), kUsagePath);
  return ports;
}

void show_thread_refused(ui::AppWindow& window, const ThreadRefusal& refusal) {
  log::err("VELSOR_ACCOUNT job thread refused: {}", refusal.system_text);
  window.show_status_notice(thread_refused_notice(refusal));
}

void open_recharge_page(ui::AppWindow& window, AccountActions& actions,
                        const url::Url& service_origin, const AccountJobPorts& ports,
                        account::RechargeLink link) {
  auto parsed = url::parse(link.link);
  if (!parsed) {
    show_action_answer(actions, window, Notice(NoticeKind::recharge_page_invalid));
    return;
  }
  parsed->fragment.reset();
  parsed->path = std::string(account::kRechargePath);
  // Only the service's own https recharge page is opened: a link that names another site, or an
  // intent that is not one, is refused here whatever produced it.
  auto checked =
      account::validate_recharge_url(parsed->serialize(), service_origin, !link.account.empty());
  if (!checked) {
    show_action_answer(actions, window, Notice(NoticeKind::recharge_page_invalid));
    return;
  }
  link.link = checked->serialize();
  auto opened = ports.open_browser(link.link);
  const QString address = qtext(link.link);
  *actions.recharge_link.lock() = link;  // kept after a browser failure too, to be reopened
  if (opened) {
    window.set_pending_auth_link({});
    return;
  }
  window.set_pending_link_usage_page(false);
  window.set_pending_auth_link(address);
  show_action_answer(
      actions,
      window,
      Notice(NoticeKind::copy_or_retry_link, {app::link_failure_notice(opened.error())}));
}

void show_current_account(const AccountContext& ac, ui::AppWindow& window) {
  redraw_account_panel(ac, window, ac.account ? ac.account->account_view() : std::nullopt);
}

Notice signed_in_for_this_run(const account::AccountError& why) {
  const NoticeKind cause = why.notice().kind() == NoticeKind::keys_locked
                               ? NoticeKind::cause_keyring_locked
                               : NoticeKind::cause_keyring_unavailable;
  return Notice(NoticeKind::signed_in_not_kept, {Notice(cause)});
}

void show_settled_account_notice(const AccountContext& ac, ui::AppWindow& window) {
  // The sign-in of this run stands unsaved until Try again has the keyring's key: a read that
  // went well says nothing of that, so the line stays, and Try again beside it.
  const auto not_kept = ac.account ? account::sign_in_not_kept(*ac.account) : std::nullopt;
  show_account_notice(window, not_kept ? signed_in_for_this_run(*not_kept) : Notice());
}

namespace {

// The refresh's "Syncing account and billing…" ends once the refresh has nothing left to wait
// for; a notice shown since (a failure, another action's) stays.
void end_syncing_notice(ui::AppWindow& window) {
  if (window.shown_account_notice().kind() == NoticeKind::syncing_account) {
    show_account_notice(window, {});
  }
}

}  // namespace

void refresh_account(const AccountContext& ac, ui::AppWindow& window) {
  if (!ac.account) {
    show_account_notice(window, Notice(NoticeKind::server_not_configured));
    return;
  }
  auto& actions = *ac.account_actions;
  // The refresh on its way answers this press too: a second read would only answer the same.
  if (own_request_running(actions, OwnRequest::refresh)) return;
  show_account_notice(window, Notice(NoticeKind::syncing_account));
  const std::uint64_t generation = actions.account_generation.load();
  const std::uint64_t turn = actions.account_reads.take();
  begin_own_request(actions, &window, OwnRequest::refresh, turn);
  auto started = ac.account_jobs->sync(
      *ac.account,
      window.as_weak(),
      [ac, generation](ui::AppWindow& w, const api::Profile& profile) {
        redraw_after_profile_refresh(ac, w, generation, profile.user.id);
      },
      [ac, generation, turn](ui::AppWindow& w, auto result) {
        end_own_request(*ac.account_actions, &w, OwnRequest::refresh, turn);
        apply_account_refresh(ac, w, generation, turn, std::move(result));
      });
  if (!started) {
    end_own_request(actions, &window, OwnRequest::refresh, turn);
    show_thread_refused(window, started.error());
  }
}

void redraw_after_profile_refresh(const AccountContext& ac, ui::AppWindow& window,
                                  std::uint64_t recorded, std::string_view user_id) {
  if (ac.account_actions->account_generation.load() != recorded || !ac.account) return;
  const auto view = ac.account->account_view();
  if (!view || view->user.id != user_id) return;
  redraw_account_panel(ac, window, view);
  // The profile is answered and shown: the account is synced.
  end_syncing_notice(window);
}

void open_top_up(const AccountContext& ac, ui::AppWindow& window) {
  if (!ac.account) {
    show_account_notice(window, Notice(NoticeKind::service_unavailable));
    return;
  }
  auto& actions = *ac.account_actions;
  // The recharge request on its way answers this press too: a second one would open the page
  // twice.
  if (own_request_running(actions, OwnRequest::top_up)) return;
  const AccountJobPorts& ports = *ac.account_jobs;
  const std::string user = current_user_id(ac);
  auto& schedule = actions.reload_schedule;
  if (user.empty()) {
    schedule.fast.reset();
  } else {
    schedule.fast = AccountReloadSchedule::FastWindow{user, ports.now() + kTopUpFastReload};
  }
  schedule.last_reload.reset();
  window.invoke_reload_account();

  auto& slot = actions.recharge_link;
  if (auto link = recharge_link_for_user(slot, user, ports.now_unix_ms())) {
    open_recharge_page(window, actions, ac.account->origin(), ports, std::move(*link));
    return;
  }
  slot.lock()->reset();
  const std::uint64_t generation = actions.account_generation.load();
  const std::uint64_t turn = ++actions.top_ups;
  begin_own_request(actions, &window, OwnRequest::top_up, turn);
  auto started = ports.recharge(
      *ac.account, window.as_weak(), [ac, generation, user, turn](ui::AppWindow& w, auto result) {
        end_own_request(*ac.account_actions, &w, OwnRequest::top_up, turn);
        apply_recharge_intent(ac, w, generation, user, std::move(result));
      });
  if (!started) {
    end_own_request(actions, &window, OwnRequest::top_up, turn);
    show_thread_refused(window, started.error());
  }
}

namespace {

// Opens the usage page; one the browser does not open takes the link fallback's place.
bool open_usage_address(const AccountContext& ac, ui::AppWindow& window) {
  const AccountJobPorts& ports = *ac.account_jobs;
  std::string address = ports.usage_fallback;
  if (ac.account) {
    if (auto page = account::service_url(ac.account->origin(), kUsagePath)) {
      address = page->serialize();
    }
  }
  if (ports.open_browser(address)) {
    if (window.get_pending_link_usage_page()) window.set_pending_auth_link({});
    return true;
  }
  window.set_pending_link_usage_page(true);
  window.set_pending_auth_link(qtext(address));
  // The notice names the page to open by hand: the reads of the account beside it leave it.
  show_action_answer(
      *ac.account_actions, window, Notice(NoticeKind::browser_open_failed, {address}));
  return false;
}

}  // namespace

void open_usage_page(const AccountContext& ac, ui::AppWindow& window) {
  (void)open_usage_address(ac, window);
}

void reopen_usage_page(const AccountContext& ac, ui::AppWindow& window) {
  if (open_usage_address(ac, window))
    show_account_notice(window, Notice(NoticeKind::browser_reopened));
}

void apply_account_refresh(const AccountContext& ac, ui::AppWindow& window,
                           std::uint64_t generation, std::uint64_t turn,
                           engine_loop::JobResult<api::Profile> result) {
  if (ac.account_actions->account_generation.load() != generation) {
    // A sign-out overtook the refresh: nothing of it applies, and it syncs nothing any more.
    end_syncing_notice(window);
    return;
  }
  if (!ac.account_actions->account_reads.newest(turn)) {
    // A read started later has answered already: the panel shows the state, and the notice
    // stays as that answer left it, but the refresh syncs nothing any more.
    show_current_account(ac, window);
    end_syncing_notice(window);
    return;
  }
  // The Top up press asks for this refresh beside the recharge page: why that page did not open
  // stays, whichever of the two answered last.
  const bool keeps_notice = action_answer_shown(*ac.account_actions, window);
  if (!result) {
    if (!keeps_notice) show_read_failure(*ac.account_actions, window, result.error());
    return;
  }
  show_current_account(ac, window);
  if (!keeps_notice) show_settled_account_notice(ac, window);
}

namespace {

void show_startup_answer(const AccountContext& ac, ui::AppWindow& window, std::uint64_t generation,
                         std::uint64_t turn, engine_loop::JobResult<api::Profile> result) {
  if (ac.account_actions->account_generation.load() != generation) return;
  if (!ac.account_actions->account_reads.newest(turn)) {
    show_current_account(ac, window);  // a read started later has answered already
    return;
  }
  if (!result) {
    // Nobody signed in (no sign-in stored) is the normal state of a first start: nothing to tell,
    // unless the desktop keyring withholds the key a sign-in is kept under, when signing in
    // would be refused until it opens: the sign-in page says so, beside "Try again", as it does
    // for a kept sign-in the locked keyring would not let it read.
    const bool signed_out = ac.account && !ac.account->state()->lock()->refresh_token;
    if (!signed_out) {
      show_read_failure(*ac.account_actions, window, result.error());
    } else if (ac.keyring_retry && ac.keyring_retry->withheld()) {
      show_account_notice(window, ac.keyring_retry->withheld_notice());
    }
    return;
  }
  show_current_account(ac, window);
  show_settled_account_notice(ac, window);
}

// The restore is over (or never ran): the sign-in page stops saying it restores, and
// each press of Sign in that waited for it goes on unless the restore signed in.
void end_restore(const AccountContext& ac, ui::AppWindow& window) {
  auto& restore = ac.account_actions->restore;
  restore.turn = 0;
  window.set_restoring_session(false);
  for (auto& press : std::exchange(restore.waiting, {})) {
    if (!window.get_signed_in()) press(window);
  }
}

}  // namespace

void apply_startup_account_load(const AccountContext& ac, ui::AppWindow& window,
                                std::uint64_t generation, std::uint64_t turn,
                                engine_loop::JobResult<api::Profile> result) {
  // An older restore's answer: the newer restore still runs, and says when it is over.
  const bool last = ac.account_actions->restore.turn == turn;
  show_startup_answer(ac, window, generation, turn, std::move(result));
  if (last) end_restore(ac, window);
}

void apply_recharge_intent(const AccountContext& ac, ui::AppWindow& window,
                           std::uint64_t generation, const std::string& user_id,
                           engine_loop::JobResult<account::RechargeLink> result) {
  if (!ac.account) return;
  if (ac.account_actions->account_generation.load() != generation ||
      current_user_id(ac) != user_id) {
    return;
  }
  if (!result) {
    show_account_notice(window, result.error());
    return;
  }
  const std::int64_t expires = result->expires_at_ms;
  if (result->account != user_id || (expires >= 1 && ac.account_jobs->now_unix_ms() >= expires)) {
    show_account_notice(window, Notice(NoticeKind::top_up_link_expired));
    return;
  }
  open_recharge_page(
      window, *ac.account_actions, ac.account->origin(), *ac.account_jobs, std::move(*result));
}

void install_top_up_controllers(const AccountContext& ac, ui::AppWindow& window,
                                std::shared_ptr<const AccountJobPorts> ports) {
  ac.account_jobs = std::move(ports);
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_refresh_account([ac, weak] {
    if (auto* w = weak.upgrade()) refresh_account(ac, *w);
  });
  window.on_open_top_up([ac, weak] {
    if (auto* w = weak.upgrade()) open_top_up(ac, *w);
  });
  window.on_open_usage_page([ac, weak] {
    if (auto* w = weak.upgrade()) open_usage_page(ac, *w);
  });

  show_current_account(ac, window);
  load_account_as_at_start(ac, window);
}

void load_account_as_at_start(const AccountContext& ac, ui::AppWindow& window) {
  window.set_restoring_session(ac.account.has_value());
  if (!ac.account) return;
  account::store_opened_again(*ac.account);
  const std::uint64_t generation = ac.account_actions->account_generation.load();
  const std::uint64_t turn = ac.account_actions->account_reads.take();
  ac.account_actions->restore.turn = turn;
  auto started = ac.account_jobs->refresh(
      *ac.account, window.as_weak(), [ac, generation, turn](ui::AppWindow& w, auto result) {
        apply_startup_account_load(ac, w, generation, turn, std::move(result));
      });
  if (!started) {
    show_thread_refused(window, started.error());
    end_restore(ac, window);
  }
}

}  // namespace velsor::program
