#pragma once
// The account panel's callbacks and the completions of its account jobs: re-reading the account
// (the user's refresh and the start-up load), topping up through the service's recharge page and
// opening the usage page. The jobs run behind ports that tests replace; the handlers and
// completions run on the UI thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_context.hpp"
#include "app/window_text.hpp"
#include "velsor/account/account_error.hpp"
#include "velsor/account/recharge.hpp"
#include "velsor/api/profile.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/engine_loop/background_job.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/platform/links.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

inline constexpr std::string_view kUsagePath = "/account/usage";
// After a top-up the account is re-read quickly for this long (the payment lands meanwhile).
inline constexpr std::chrono::seconds kTopUpFastReload{900};

// Called on the UI thread with a job's result while the window exists.
template <class T>
using AccountJobDone = std::function<void(ui::AppWindow&, engine_loop::JobResult<T>)>;
// Posted to the UI thread by the user's account refresh as soon as its profile read succeeded,
// before the job's result; runs only while the window exists.
using ProfileRefreshed = std::function<void(ui::AppWindow&, const api::Profile&)>;

// The route measurement a probe asks for.
struct RouteProbeRequest {
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  std::string mode;  // "meeting" or "venue"
  bool rtc_meeting_transport = false;
};

// What the account panel and its timers run outside the UI thread, and the clocks they read.
// Each job port starts one background job and gives the system's refusal when its thread is
// refused (the result then never comes). Built once at start-up; read on the UI thread.
struct AccountJobPorts {
  std::function<Result<void, ThreadRefusal>(const account::AccountService&, ui::AppWindowWeak,
                                            AccountJobDone<api::Profile>)>
      refresh;
  // The user's refresh (`account_sync_job`): `refreshed` is posted once the profile read
  // succeeded, then `done` gets the result.
  std::function<Result<void, ThreadRefusal>(const account::AccountService&, ui::AppWindowWeak,
                                            ProfileRefreshed, AccountJobDone<api::Profile>)>
      sync;
  std::function<Result<void, ThreadRefusal>(const account::AccountService&, ui::AppWindowWeak,
                                            AccountJobDone<account::RechargeLink>)>
      recharge;
  std::function<Result<void, ThreadRefusal>(const account::AccountService&, ui::AppWindowWeak,
                                            RouteProbeRequest, AccountJobDone<void>)>
      route_probe;
  // Any thread; only https addresses are ever opened.
  std::function<Result<void, platform::LinkFailure>(std::string_view url)> open_browser;
  // Milliseconds since 1970 by the system clock; 0 before 1970.
  std::function<std::int64_t()> now_unix_ms;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The steady clock that counts a sleep of the machine too (Clock::boot_now).
  std::function<Clock::Boot::time_point()> boot_now;
  // The usage page when the service's own address cannot be used.
  std::string usage_fallback;
};

// The real jobs (each on a thread "velsor-account-job" posting through `poster`), the system
// browser and the clocks.
std::shared_ptr<const AccountJobPorts> real_account_job_ports(
    std::shared_ptr<engine_loop::UiPoster> poster);

// UI thread. Opens the service's recharge page of `link` in the browser, whatever path or
// fragment the address came with, and stores the link (also when the browser failed, so that it
// can be reopened); an address that is not the service's https recharge page is never opened
// nor stored. Why the page did not open stays in the account notice as the top-up's answer
// (`show_action_answer`), which the reads of the account leave standing.
void open_recharge_page(ui::AppWindow& window, AccountActions& actions,
                        const url::Url& service_origin, const AccountJobPorts& ports,
                        account::RechargeLink link);

// UI thread: the window's callbacks.
void refresh_account(const AccountContext& ac, ui::AppWindow& window);
void open_top_up(const AccountContext& ac, ui::AppWindow& window);
// A usage page the browser does not open stands in the link fallback, whose "Open again" then
// opens that page (`reopen_usage_page`), not a recharge page kept from an earlier Top up.
void open_usage_page(const AccountContext& ac, ui::AppWindow& window);
// "Open again" while the fallback shows the usage page: opened, the fallback goes.
void reopen_usage_page(const AccountContext& ac, ui::AppWindow& window);

// UI thread: the panel from the account state after a job read the account. The state is at
// least as new as what the job read, and it is the one account signed in now: the panel never
// shows a view of another account, nor a signed-in view once nobody is signed in.
void show_current_account(const AccountContext& ac, ui::AppWindow& window);

// A sign-in that the desktop keyring keeps out of its store (`why`: it cannot be reached, or is
// locked): signed in, for this run alone, and why.
texts::Notice signed_in_for_this_run(const account::AccountError& why);
// UI thread: a read of the account found it well and has nothing of its own to say: the account
// line says the sign-in holds for this run alone while it does, and nothing once it is kept.
void show_settled_account_notice(const AccountContext& ac, ui::AppWindow& window);

// UI thread: what the user's refresh posts as soon as its profile read succeeded. Redraws the
// panel from the account state in force while the window's account generation still holds
// `recorded` (no sign-in or sign-out came between) and the account signed in now is `user_id`.
void redraw_after_profile_refresh(const AccountContext& ac, ui::AppWindow& window,
                                  std::uint64_t recorded, std::string_view user_id);

// UI thread: the completions. `generation` is the account generation the job started under;
// `turn` the read's turn in AccountActions::account_reads: an answer older than one shown
// already leaves the account notice as it is.
void apply_account_refresh(const AccountContext& ac, ui::AppWindow& window,
                           std::uint64_t generation, std::uint64_t turn,
                           engine_loop::JobResult<api::Profile> result);
void apply_startup_account_load(const AccountContext& ac, ui::AppWindow& window,
                                std::uint64_t generation, std::uint64_t turn,
                                engine_loop::JobResult<api::Profile> result);
void apply_recharge_intent(const AccountContext& ac, ui::AppWindow& window,
                           std::uint64_t generation, const std::string& user_id,
                           engine_loop::JobResult<account::RechargeLink> result);

// What a refused job thread shows (status notice).
void show_thread_refused(ui::AppWindow& window, const ThreadRefusal& refusal);

// UI thread, once at start-up: keeps the ports in the program, registers `refresh_account`,
// `open_top_up` and `open_usage_page`, draws the panel from the start-up view and, with an
// account service, starts the start-up account load.
void install_top_up_controllers(const AccountContext& ac, ui::AppWindow& window,
                                std::shared_ptr<const AccountJobPorts> ports);

// UI thread: the start-up account load (the stored sign-in read and refreshed), also once the
// desktop keyring gives the key that start-up could not have. The sign-in store's failure that
// the withheld key left cached is dropped first: the store is read again now.
void load_account_as_at_start(const AccountContext& ac, ui::AppWindow& window);

}  // namespace velsor::program
