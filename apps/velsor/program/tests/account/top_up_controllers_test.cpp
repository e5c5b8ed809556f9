// The account panel's callbacks and their completions on the real window, with the account jobs
// behind fakes: a result never applies once the account moved on, the panel shows only the
// account signed in now, and only the service's https recharge page is ever opened.
#include <gtest/gtest.h>

#include <cerrno>

#include "account/account_panel.hpp"
#include "account/sign_in_completions.hpp"
#include "account/sign_in_controllers.hpp"
#include "account/top_up_controllers.hpp"
#include "account_fixture.hpp"

namespace velsor::program {
namespace {

using testing::funded_profile;
using testing::q;

constexpr std::string_view kIntent = "rci_0123456789abcdefghij";
const std::string kPage = "https://api.velsor.app/account/recharge?intent=rci_0123456789abcdefghij";

class TopUp : public testing::AccountMachine {
 protected:
  TopUp() { install_top_up_controllers(account_context(p), window, p.account_jobs); }

  account::RechargeLink link(std::string user = "u1", std::int64_t expires = 0,
                             std::string address = kPage) {
    return account::RechargeLink{std::move(address), std::move(user), expires};
  }
  std::optional<account::RechargeLink> stored() { return *p.account_actions->recharge_link.lock(); }
};

TEST_F(TopUp, InstallDrawsTheStartUpPanelAndStartsTheLoad) {
  EXPECT_EQ(window.get_account_title(), q(zh(NoticeKind::signed_out_title)));
  EXPECT_TRUE(window.get_restoring_session());
  ASSERT_EQ(jobs.refreshes.size(), 1U);
}

TEST_F(TopUp, StartUpLoadHidesOnlyTheSignedOutError) {
  window.show_account_notice(velsor::texts::verbatim_notice("before"));
  jobs.refreshes[0](window, std::unexpected(Notice(NoticeKind::sign_in_first)));
  EXPECT_FALSE(window.get_restoring_session());
  EXPECT_EQ(window.get_account_notice(), q("before"));

  // With a sign-in stored, any failure of the load is the user's to see.
  p.account->state()->lock()->refresh_token = "r-stored";
  install_top_up_controllers(account_context(p), window, p.account_jobs);
  jobs.refreshes[1](window, std::unexpected(texts::reason_notice("网络错误")));
  EXPECT_EQ(window.get_account_notice(), q("网络错误"));

  // A load overtaken by a sign-out still ends the start-up check, and applies nothing else.
  install_top_up_controllers(account_context(p), window, p.account_jobs);
  sign_in(funded_profile());
  sign_out_click();
  jobs.refreshes[2](window, funded_profile());
  EXPECT_FALSE(window.get_restoring_session());
  EXPECT_FALSE(window.get_signed_in());
}

TEST_F(TopUp, RefreshShowsProgressThenTheAccountSignedInNow) {
  window.invoke_refresh_account();
  EXPECT_EQ(window.get_account_notice(), q(zh(texts::NoticeKind::syncing_account)));
  ASSERT_EQ(jobs.refreshes.size(), 2U);

  // The job read u1, but u2 signed in meanwhile: the panel shows u2, never u1's data.
  sign_in(funded_profile("u2"));
  jobs.refreshes[1](window, funded_profile("u1"));
  EXPECT_EQ(window.get_account_id(), q("u2"));
  EXPECT_EQ(window.get_account_notice(), q(""));

  // Nobody signed in any more: the job's view of u1 is not shown.
  window.invoke_refresh_account();
  sign_out();
  jobs.refreshes[2](window, funded_profile("u1"));
  EXPECT_FALSE(window.get_signed_in());

  window.invoke_refresh_account();
  jobs.refreshes[3](window, std::unexpected(texts::reason_notice("服务器错误")));
  EXPECT_EQ(window.get_account_notice(), q("服务器错误"));
}

TEST_F(TopUp, TheRefreshRedrawsThePanelAsSoonAsItsProfileIsReadOnlyForTheSameSignIn) {
  struct Case {
    const char* name;
    std::function<void(TopUp&)> meanwhile;
    bool redraws;
  };
  const Case cases[] = {
      {"nothing changed", [](TopUp&) {}, true},
      {"signed out by the window", [](TopUp& t) { t.sign_out_click(); }, false},
      {"another account signed in", [](TopUp& t) { t.sign_in(funded_profile("u2")); }, false},
      {"nobody signed in", [](TopUp& t) { t.sign_out(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(funded_profile());
    window.set_account_id(q(""));
    window.invoke_refresh_account();
    ASSERT_FALSE(jobs.redraws.empty());
    ASSERT_TRUE(jobs.redraws.back());
    c.meanwhile(*this);
    window.set_account_id(q("before"));
    jobs.redraws.back()(window, funded_profile("u1"));
    // The profile answered for the sign-in shown ends the syncing notice, before the job's
    // result comes; one for another sign-in leaves it to the result.
    EXPECT_EQ(window.get_account_notice(),
              c.redraws ? q("") : q(zh(texts::NoticeKind::syncing_account)));
    if (c.redraws) {
      EXPECT_EQ(window.get_account_id(), q("u1"));
    } else {
      EXPECT_EQ(window.get_account_id(), q("before"));
    }
    jobs.refreshes.back()(window, funded_profile("u1"));  // the next case's Refresh asks anew
  }
}

// A refresh overtaken by a sign-out applies nothing of its result, and its syncing notice
// ends with it (it never stays up with nothing left to wait for); a notice shown meanwhile
// stays.
TEST_F(TopUp, RefreshOvertakenBySignOutAppliesNothing) {
  for (const bool other_notice : {false, true}) {
    SCOPED_TRACE(other_notice ? "another notice meanwhile" : "the syncing notice");
    sign_in(funded_profile());
    window.invoke_refresh_account();
    sign_out_click();
    if (other_notice) window.show_account_notice(velsor::texts::verbatim_notice("meanwhile"));
    jobs.refreshes.back()(window, std::unexpected(texts::reason_notice("服务器错误")));
    EXPECT_EQ(window.get_account_notice(), other_notice ? q("meanwhile") : q(""));
    EXPECT_FALSE(window.get_signed_in());
  }
}

// Refresh and Top up pressed again while their request waits for the service (a slow network,
// a person unsure the first press took) send nothing more: the button says it waits, and the
// answer on its way is the one shown. Once it is in, or its thread was refused, a press asks
// again.
TEST_F(TopUp, APressWhileItsRequestWaitsSendsNothingMore) {
  struct Case {
    const char* name;
    std::function<void()> press;
    std::function<std::size_t()> requests;
    std::function<bool()> waits;
    std::function<void()> answer;
  };
  const Case cases[] = {
      {"Refresh",
       [this] { window.invoke_refresh_account(); },
       [this] { return jobs.refreshes.size(); },
       [this] { return window.get_account_refreshing(); },
       [this] { jobs.refreshes.back()(window, funded_profile()); }},
      {"Top up",
       [this] { window.invoke_open_top_up(); },
       [this] { return jobs.recharges.size(); },
       [this] { return window.get_top_up_pending(); },
       [this] {
         jobs.recharges.back()(window, std::unexpected(texts::reason_notice("服务器错误")));
       }},
  };
  sign_in(funded_profile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = c.requests();
    c.press();
    EXPECT_TRUE(c.waits());
    c.press();
    EXPECT_EQ(c.requests(), before + 1);
    c.answer();
    EXPECT_FALSE(c.waits());
    c.press();
    EXPECT_EQ(c.requests(), before + 2);
    c.answer();

    jobs.refuse_thread = ThreadRefusal{EAGAIN, "Resource temporarily unavailable"};
    c.press();
    EXPECT_FALSE(c.waits());
    jobs.refuse_thread.reset();
    c.press();
    EXPECT_EQ(c.requests(), before + 3);
    c.answer();
  }
  // The second Top up press asked for no second fast reload either.
  EXPECT_EQ(reloads, 4);
}

TEST_F(TopUp, WithoutAServiceNothingStarts) {
  p.account.reset();
  window.invoke_refresh_account();
  EXPECT_EQ(window.get_account_notice(), q(zh(NoticeKind::server_not_configured)));
  window.invoke_open_top_up();
  EXPECT_EQ(window.get_account_notice(), q(zh(NoticeKind::service_unavailable)));
  EXPECT_EQ(jobs.refreshes.size(), 1U);
  EXPECT_TRUE(jobs.recharges.empty());
  EXPECT_EQ(reloads, 0);
}

// A refresh whose thread the system refuses says why in the window's language, also after the
// language is switched; the system's English words are the log's.
TEST_F(TopUp, RefusedThreadIsToldInTheWindowsLanguage) {
  struct Case {
    ThreadRefusal refusal;
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {{EAGAIN, "Resource temporarily unavailable"},
       "无法启动后台任务：系统允许的线程或进程数已用完，请关闭一些程序后重试",
       "Could not start a background task: The system's limit on threads and processes has been "
       "reached; close some programs and try again"},
      {{ENOMEM, "Cannot allocate memory"},
       "无法启动后台任务：内存不足，请关闭一些程序后重试",
       "Could not start a background task: There is not enough memory; close some programs and "
       "try again"},
      {{EINVAL, "Invalid argument"},
       "无法启动后台任务：系统错误（代码 22）",
       "Could not start a background task: System error (code 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal.system_text);
    window.set_english_ui(false);
    jobs.refuse_thread = c.refusal;
    window.invoke_refresh_account();
    EXPECT_EQ(window.get_status_notice(), q(c.chinese));
    window.set_english_ui(true);
    EXPECT_EQ(window.get_status_notice(), q(c.english));
    // Nothing is left running: the next refresh starts.
    jobs.refuse_thread.reset();
    window.invoke_refresh_account();
    ASSERT_FALSE(jobs.refreshes.empty());
    jobs.refreshes.back()(window, funded_profile());
  }
}

TEST_F(TopUp, StoredLinkOfTheSameAccountOpensAtOnce) {
  sign_in(funded_profile());
  *p.account_actions->recharge_link.lock() = link("u1", jobs.unix_ms + 1);
  window.invoke_open_top_up();
  EXPECT_EQ(jobs.opened, std::vector<std::string>{kPage});
  EXPECT_TRUE(jobs.recharges.empty());
  EXPECT_EQ(reloads, 1);
  const auto& fast = p.account_actions->reload_schedule.fast;
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->user_id, "u1");
  EXPECT_EQ(fast->deadline, jobs.now + kTopUpFastReload);
}

TEST_F(TopUp, LinkOfAnotherAccountOrExpiredIsReplacedByANewRequest) {
  sign_in(funded_profile());
  for (const auto& old : {link("u2"), link("u1", jobs.unix_ms)}) {
    *p.account_actions->recharge_link.lock() = old;
    window.invoke_open_top_up();
    EXPECT_FALSE(stored().has_value());
    // The next press asks anew once this request has answered.
    if (jobs.recharges.size() == 1U) {
      jobs.recharges[0](window, std::unexpected(texts::reason_notice("服务器错误")));
    }
  }
  EXPECT_TRUE(jobs.opened.empty());
  ASSERT_EQ(jobs.recharges.size(), 2U);

  jobs.recharges[1](window, link("u1", 0));  // no expiry: opens whatever the clock says
  EXPECT_EQ(jobs.opened, std::vector<std::string>{kPage});
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(stored()->account, "u1");
}

TEST_F(TopUp, IntentCompletionRules) {
  struct Case {
    const char* name;
    std::function<void(TopUp&)> meanwhile;
    engine_loop::JobResult<account::RechargeLink> result;
    std::string notice;
    bool opened;
  };
  const Case cases[] = {
      {"expires now",
       {},
       link("u1", 1'700'000'000'000),
       std::string(zh(NoticeKind::top_up_link_expired)),
       false},
      {"issued for another account",
       {},
       link("u2"),
       std::string(zh(NoticeKind::top_up_link_expired)),
       false},
      {"signed out meanwhile", [](TopUp& t) { t.sign_out(); }, link("u1"), "", false},
      {"another sign-in meanwhile",
       [](TopUp& t) { t.sign_in(funded_profile("u2")); },
       link("u1"),
       "",
       false},
      {"sign-out click meanwhile", [](TopUp& t) { t.sign_out_click(); }, link("u1"), "", false},
      {"error", {}, std::unexpected(texts::reason_notice("充值失败")), "充值失败", false},
      {"valid", {}, link("u1", 1'700'000'000'001), "", true},
  };
  for (const auto& c : cases) {
    TopUp& t = *this;
    sign_in(funded_profile());
    jobs.recharges.clear();
    jobs.opened.clear();
    window.show_account_notice({});
    window.invoke_open_top_up();
    ASSERT_EQ(jobs.recharges.size(), 1U) << c.name;
    if (c.meanwhile) c.meanwhile(t);
    jobs.recharges[0](window, c.result);
    EXPECT_EQ(window.get_account_notice(), q(c.notice)) << c.name;
    EXPECT_EQ(!jobs.opened.empty(), c.opened) << c.name;
    p.account_actions->recharge_link.lock()->reset();
  }
}

// Whatever path or fragment the address came with, the recharge page of the service's own origin
// is opened; an address on any other origin, or without https, is neither opened nor stored.
TEST_F(TopUp, RechargePageIsOnlyTheServicesHttpsPage) {
  struct Case {
    std::string address;
    std::string user;
    std::optional<std::string> opened;
  };
  const std::string query = std::string("?intent=") + std::string(kIntent);
  const Case cases[] = {
      {"https://api.velsor.app/elsewhere/page" + query + "#frag", "u1", kPage},
      {"https://evil.example/account/recharge" + query, "u1", std::nullopt},
      {"http://api.velsor.app/account/recharge" + query, "u1", std::nullopt},
      {"https://user@api.velsor.app/account/recharge" + query, "u1", std::nullopt},
      {"https://api.velsor.app/account/recharge?intent=short", "u1", std::nullopt},
      {"not a url", "u1", std::nullopt},
      {"https://api.velsor.app/account/recharge", "", "https://api.velsor.app/account/recharge"},
  };
  for (const auto& c : cases) {
    jobs.opened.clear();
    p.account_actions->recharge_link.lock()->reset();
    window.show_account_notice({});
    open_recharge_page(window,
                       *p.account_actions,
                       p.account->origin(),
                       *p.account_jobs,
                       link(c.user, 0, c.address));
    if (c.opened) {
      EXPECT_EQ(jobs.opened, std::vector<std::string>{*c.opened}) << c.address;
      ASSERT_TRUE(stored().has_value()) << c.address;
      EXPECT_EQ(stored()->link, *c.opened);
    } else {
      EXPECT_TRUE(jobs.opened.empty()) << c.address;
      EXPECT_FALSE(stored().has_value()) << c.address;
      EXPECT_EQ(window.get_account_notice(), q(zh(NoticeKind::recharge_page_invalid))) << c.address;
    }
  }
}

TEST_F(TopUp, BrowserFailureKeepsTheLinkForCopyingAndReopening) {
  jobs.browser_failure = platform::LinkFailure{
      platform::LinkFailure::Kind::opener_failed, {}, platform::ExitStatus{true, 9}};
  open_recharge_page(window, *p.account_actions, p.account->origin(), *p.account_jobs, link());
  EXPECT_EQ(window.get_pending_auth_link(), q(kPage));
  EXPECT_EQ(window.get_account_notice(),
            q("无法打开浏览器：xdg-open 被信号 9 终止；可复制链接或重试打开"));
  window.set_english_ui(true);
  EXPECT_EQ(window.get_account_notice(),
            q("Could not open the browser: xdg-open was ended by signal 9; copy the link or try "
              "opening it again"));
  window.set_english_ui(false);
  ASSERT_TRUE(stored().has_value());

  jobs.browser_failure.reset();
  open_recharge_page(window, *p.account_actions, p.account->origin(), *p.account_jobs, *stored());
  EXPECT_EQ(window.get_pending_auth_link(), q(""));
}

// Top up asks for a refresh and a reload beside the recharge page, and the reloads go on every
// few seconds: why the page did not open stays in the notice whichever answers last, however
// those reads end, until the person acts again.
TEST_F(TopUp, WhyTheRechargePageDidNotOpenOutlastsTheReadsBesideIt) {
  const std::string not_opened = "无法打开浏览器：xdg-open 被信号 9 终止；可复制链接或重试打开";
  using Read = engine_loop::JobResult<api::Profile>;
  struct Case {
    std::string_view name;
    bool refresh;  // the refresh the press asked for, else the reload
    Read read;
  };
  for (const auto& c :
       {Case{"the refresh reads the account", true, funded_profile("u1")},
        Case{"the refresh fails", true, std::unexpected(Notice(NoticeKind::service_unreachable))},
        Case{"a reload reads the account", false, funded_profile("u1")},
        Case{"a reload fails", false, std::unexpected(Notice(NoticeKind::service_unreachable))}}) {
    SCOPED_TRACE(c.name);
    sign_in(funded_profile("u1"));
    show_current_account(account_context(p), window);
    p.account_actions->recharge_link.lock()->reset();
    jobs.refreshes.clear();
    jobs.recharges.clear();
    jobs.browser_failure = platform::LinkFailure{
        platform::LinkFailure::Kind::opener_failed, {}, platform::ExitStatus{true, 9}};
    const std::uint64_t generation = p.account_actions->account_generation.load();
    const std::uint64_t turn = p.account_actions->account_reads.take();
    window.invoke_open_top_up();
    window.invoke_refresh_account();
    ASSERT_EQ(jobs.recharges.size(), 1U);
    ASSERT_EQ(jobs.refreshes.size(), 1U);
    jobs.recharges[0](window, link());
    ASSERT_EQ(window.get_account_notice(), q(not_opened));
    if (c.refresh) {
      jobs.refreshes[0](window, c.read);
    } else {
      apply_account_reload(account_context(p), window, {generation, 0, 0, turn}, c.read);
    }
    EXPECT_EQ(window.get_account_notice(), q(not_opened));
    EXPECT_EQ(window.get_pending_auth_link(), q(kPage));

    // The refresh the press asked for answers too (Refresh pressed meanwhile would wait for it).
    if (!c.refresh) jobs.refreshes[0](window, c.read);
    EXPECT_EQ(window.get_account_notice(), q(not_opened));

    // Acting again, the person reads what that action says, and the reads may take it back.
    window.invoke_refresh_account();
    jobs.refreshes[1](window, funded_profile("u1"));
    EXPECT_EQ(window.get_account_notice(), q(""));
  }
}

TEST_F(TopUp, UsagePageOnTheServiceOrTheBuiltInAddress) {
  window.invoke_open_usage_page();
  jobs.browser_failure = platform::LinkFailure{};
  p.account.reset();
  window.invoke_open_usage_page();
  EXPECT_EQ(jobs.opened,
            (std::vector<std::string>{"https://api.velsor.app/account/usage",
                                      "https://velsor.example/account/usage"}));
  EXPECT_EQ(window.get_account_notice(), q("无法打开浏览器：https://velsor.example/account/usage"));
}

// The reloads go on every few seconds while the usage page is open: why the page did not open,
// with its address to open by hand, stays in the notice however they end, until the person acts
// again.
TEST_F(TopUp, WhyTheUsagePageDidNotOpenOutlastsTheReloadsBesideIt) {
  const std::string not_opened = "无法打开浏览器：https://api.velsor.app/account/usage";
  using Read = engine_loop::JobResult<api::Profile>;
  struct Case {
    std::string_view name;
    Read read;
  };
  for (const auto& c :
       {Case{"a reload reads the account", funded_profile("u1")},
        Case{"a reload fails", std::unexpected(Notice(NoticeKind::service_unreachable))}}) {
    SCOPED_TRACE(c.name);
    sign_in(funded_profile("u1"));
    show_current_account(account_context(p), window);
    jobs.refreshes.clear();
    jobs.browser_failure = platform::LinkFailure{
        platform::LinkFailure::Kind::opener_failed, {}, platform::ExitStatus{true, 9}};
    const std::uint64_t generation = p.account_actions->account_generation.load();
    const std::uint64_t turn = p.account_actions->account_reads.take();
    window.invoke_open_usage_page();
    ASSERT_EQ(window.get_account_notice(), q(not_opened));
    apply_account_reload(account_context(p), window, {generation, 0, 0, turn}, c.read);
    EXPECT_EQ(window.get_account_notice(), q(not_opened));

    window.invoke_refresh_account();
    ASSERT_EQ(jobs.refreshes.size(), 1U);
    jobs.refreshes[0](window, funded_profile("u1"));
    EXPECT_EQ(window.get_account_notice(), q(""));
  }
}

}  // namespace
}  // namespace velsor::program
