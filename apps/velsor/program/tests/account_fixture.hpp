#pragma once
// The account panel's world for tests: a program with an account service whose state the test
// shapes (no network), the real window, and account jobs that only record what they were asked
// and keep each completion for the test to run when it chooses.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/top_up_controllers.hpp"
#include "app/program_contexts.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/core/url.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/ui/app_window.hpp"
#include "window_values.hpp"

namespace velsor::program::testing {

// Account jobs that never run: each request is recorded with its completion.
struct FakeAccountJobs {
  // Every profile read: the timers' and start-up's refreshes, and the user's refreshes (whose
  // posted redraw is kept beside, in `redraws`, at the same position).
  std::vector<AccountJobDone<api::Profile>> refreshes;
  std::vector<ProfileRefreshed> redraws;
  std::vector<AccountJobDone<account::RechargeLink>> recharges;
  std::vector<std::pair<RouteProbeRequest, AccountJobDone<void>>> probes;
  std::vector<std::string> opened;
  std::optional<platform::LinkFailure> browser_failure;
  std::optional<ThreadRefusal> refuse_thread;  // every job port refuses with this
  std::int64_t unix_ms = 1'700'000'000'000;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  // The boot clock, which a sleep of the machine moves while `now` stands.
  Clock::Boot::time_point boot{std::chrono::hours(1)};

  std::shared_ptr<const AccountJobPorts> ports() {
    auto ports = std::make_shared<AccountJobPorts>();
    ports->refresh =
        [this](const account::AccountService&, ui::AppWindowWeak, AccountJobDone<api::Profile> done)
        -> Result<void, ThreadRefusal> {
      if (refuse_thread) return std::unexpected(*refuse_thread);
      refreshes.push_back(std::move(done));
      redraws.emplace_back();
      return {};
    };
    ports->sync = [this](const account::AccountService&,
                         ui::AppWindowWeak,
                         ProfileRefreshed refreshed,
                         AccountJobDone<api::Profile>
                             done) -> Result<void, ThreadRefusal> {
      if (refuse_thread) return std::unexpected(*refuse_thread);
      refreshes.push_back(std::move(done));
      redraws.push_back(std::move(refreshed));
      return {};
    };
    ports->recharge = [this](const account::AccountService&,
                             ui::AppWindowWeak,
                             AccountJobDone<account::RechargeLink>
                                 done) -> Result<void, ThreadRefusal> {
      if (refuse_thread) return std::unexpected(*refuse_thread);
      recharges.push_back(std::move(done));
      return {};
    };
    ports->route_probe = [this](const account::AccountService&,
                                ui::AppWindowWeak,
                                RouteProbeRequest request,
                                AccountJobDone<void>
                                    done) -> Result<void, ThreadRefusal> {
      if (refuse_thread) return std::unexpected(*refuse_thread);
      probes.emplace_back(std::move(request), std::move(done));
      return {};
    };
    ports->open_browser = [this](std::string_view url) -> Result<void, platform::LinkFailure> {
      opened.emplace_back(url);
      if (browser_failure) return std::unexpected(*browser_failure);
      return {};
    };
    ports->now_unix_ms = [this] { return unix_ms; };
    ports->now = [this] { return now; };
    ports->boot_now = [this] { return boot; };
    ports->usage_fallback = "https://velsor.example/account/usage";
    return ports;
  }
};

inline constexpr std::string_view kServiceOrigin = "https://api.velsor.app/";

// A priced, funded managed account: 0.06 per minute, a 60 s reserve window, 10 in the wallet.
inline api::Profile funded_profile(std::string user = "u1") {
  api::Profile profile;
  profile.user.id = std::move(user);
  profile.user.display_name = "Ada";
  profile.billing_unit = "per_minute";
  profile.reserve_window_ms = 60'000;
  profile.wallet.currency = "CNY";
  profile.wallet.balance_micro = 10'000'000;
  profile.wallet.available_micro = 10'000'000;
  for (const char* key : {"doubao", "qwen"}) {
    profile.model_prices[key] = api::Price{"CNY", "v1", 60'000, {}, {}, {}};
  }
  return profile;
}

class AccountMachine : public ::testing::Test {
 protected:
  AccountMachine() {
    p.settings = std::make_shared<SettingsCell>(app::Settings{});
    p.personal_mode = std::make_shared<Guarded<bool>>(false);
    p.selected_service = std::make_shared<Guarded<provider_wire::ProviderKind>>(
        provider_wire::ProviderKind::DoubaoAst);
    p.effective_keys = std::make_shared<Guarded<providers::ProviderCredentials>>();
    p.account.emplace(*url::parse(kServiceOrigin), nullptr, store);
    p.account_jobs = jobs.ports();
    window.on_reload_account([this] { ++reloads; });
  }

 public:  // the steps tables of cases take
  // The account state now holds `profile` (another sign-in moves the state's generation).
  void sign_in(api::Profile profile) {
    auto state = p.account->state()->lock();
    if (!state->profile || state->profile->user.id != profile.user.id) ++state->generation;
    state->profile = std::move(profile);
    state->store_load_pending = false;
  }
  void sign_out() {
    auto state = p.account->state()->lock();
    state->profile.reset();
    ++state->generation;
  }
  void sign_out_click() { p.account_actions->account_generation.fetch_add(1); }

 protected:
  test::TempDir dir;
  std::shared_ptr<account::SignInStore> store = std::make_shared<account::SignInStore>(
      dir.path() / "account", std::make_shared<platform::FakeDataProtector>());
  FakeAccountJobs jobs;
  Program p;
  ui::AppWindow window;
  int reloads = 0;
};

}  // namespace velsor::program::testing
