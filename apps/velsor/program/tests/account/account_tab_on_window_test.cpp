// The account page on the real QML window, fed by the account controllers with the account jobs
// behind fakes: the page follows the sign-in, its Top up reaches the recharge flow, a recharge
// page the browser could not open comes back as the fallback section, and the usage page's
// button opens the usage address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account_linking_controllers.hpp"
#include "account/sign_in_jobs.hpp"
#include "account/top_up_controllers.hpp"
#include "account_fixture.hpp"
#include "heard_on_the_window.hpp"
#include "shown_qml.hpp"

namespace velsor::program {
namespace {

using testing::funded_profile;
using testing::q;

const std::string kRechargePage =
    "https://api.velsor.app/account/recharge?intent=rci_0123456789abcdefghij";

class AccountPageOnTheWindow : public testing::AccountMachine {
 protected:
  void SetUp() override { install_top_up_controllers(account_context(p), window, p.account_jobs); }

  // The account page as the settings frame hosts it, in a window of its own.
  void show() {
    const std::string failed = shown_.show(
        window,
        "import Velsor.Ui\nAccountPage { width: 640; height: 900; root_state: RootState {} }\n",
        640,
        900);
    ASSERT_EQ(failed, "");
  }

  // Waits, bounded, for an item of the page to exist (or to be gone).
  QQuickItem* item(const QString& name, bool present = true) { return shown_.find(name, present); }

  // Presses the action button of a section (or the button itself) as a click does.
  void press(const QString& name) {
    QQuickItem* section = item(name);
    ASSERT_NE(section, nullptr) << name.toStdString();
    QQuickItem* button = testing::find_quick_item(section, "action_button");
    QMetaObject::invokeMethod(button ? button : section, "activate");
  }

  // The page shown and signed in, and Top up's recharge page the browser does not open.
  void top_up_without_a_browser() {
    show();
    sign_in(funded_profile());
    show_current_account(account_context(p), window);
    jobs.browser_failure =
        platform::LinkFailure{platform::LinkFailure::Kind::not_started, "xdg-open: not found", {}};
    press("balance_row");
    ASSERT_EQ(jobs.recharges.size(), 1U);
    jobs.recharges[0](window, account::RechargeLink{kRechargePage, "u1", 0});
  }

  static std::string text_of(QQuickItem* item, const char* property = "text") {
    return item->property(property).toString().toStdString();
  }

  testing::ShownQml shown_;
};

TEST_F(AccountPageOnTheWindow, SignInTopUpFallbackAndUsagePage) {
  show();
  // Nobody signed in: the invitation, no balance.
  ASSERT_NE(item("sign_in_row"), nullptr);
  EXPECT_EQ(item("balance_row", false), nullptr);

  // The account signs in: the page shows its balance from the wallet and its id.
  sign_in(funded_profile());
  show_current_account(account_context(p), window);
  QQuickItem* balance = item("balance_row");
  ASSERT_NE(balance, nullptr);
  EXPECT_EQ(text_of(balance, "title"), "可用余额 ¥10.000");
  EXPECT_EQ(text_of(balance, "description"), "余额 ¥10.000 · 已预留 ¥0.000 · 待冲抵 ¥0.000");
  EXPECT_EQ(text_of(item("account_info_row"), "description"), "u1");
  EXPECT_EQ(item("sign_in_row", false), nullptr);

  // Top up asks for a recharge page and re-reads the account.
  const std::size_t refreshes = jobs.refreshes.size();
  press("balance_row");
  ASSERT_EQ(jobs.recharges.size(), 1U);
  EXPECT_EQ(jobs.refreshes.size(), refreshes + 1);

  // The browser cannot open the page: the fallback offers its address, the notice says why.
  jobs.browser_failure =
      platform::LinkFailure{platform::LinkFailure::Kind::not_started, "xdg-open: not found", {}};
  jobs.recharges[0](window, account::RechargeLink{kRechargePage, "u1", 0});
  QQuickItem* field = item("recharge_link_field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(text_of(field), kRechargePage);
  QQuickItem* notice = item("account_notice_line");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(text_of(notice),
            "无法打开浏览器：无法启动 xdg-open，请确认系统已安装 xdg-utils；可复制链接或重试打开");

  // The usage page keeps the fallback; its button opens the service's usage address.
  press("api_usage_row");
  EXPECT_EQ(window.get_settings_tab(), ui::SettingsTab::ApiUsage);
  ASSERT_NE(item("managed_usage_row"), nullptr);
  EXPECT_NE(item("recharge_link_field"), nullptr);
  jobs.browser_failure.reset();
  press("managed_usage_row");
  ASSERT_FALSE(jobs.opened.empty());
  EXPECT_EQ(jobs.opened.back(), "https://api.velsor.app/account/usage");

  // Signed out again: the fallback of that account goes with it.
  sign_out();
  show_current_account(account_context(p), window);
  EXPECT_EQ(item("recharge_link_field", false), nullptr);
  EXPECT_NE(item("sign_in_row"), nullptr);
}

// Top up pressed again reuses the link it was given, whose page the browser again does not open:
// the press says so at once, in the window and to the reader, and the refresh the press asks for
// beside it leaves that standing once it answers, as it does for the first press.
TEST_F(AccountPageOnTheWindow, TopUpPressedAgainSaysWhyThePageDidNotOpen) {
  const std::string not_opened =
      "无法打开浏览器：无法启动 xdg-open，请确认系统已安装 xdg-utils；可复制链接或重试打开";
  top_up_without_a_browser();
  jobs.refreshes.back()(window, funded_profile());
  ASSERT_EQ(text_of(item("account_notice_line")), not_opened);

  // Top up pressed again, the notice still standing.
  testing::HeardOnTheWindow heard(window);
  const std::size_t refreshes = jobs.refreshes.size();
  // The row's own signal, as a press long after the first one gives it (the button takes a
  // second press within the double-press interval as part of the first).
  QMetaObject::invokeMethod(item("balance_row"), "top_up");
  EXPECT_EQ(jobs.recharges.size(), 1U);
  ASSERT_GT(jobs.refreshes.size(), refreshes);
  QQuickItem* notice = item("account_notice_line");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(text_of(notice), not_opened);
  heard.listen();
  EXPECT_EQ(heard.texts, QStringList{QString::fromStdString(not_opened)});
  jobs.refreshes.back()(window, funded_profile());
  notice = item("account_notice_line");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(text_of(notice), not_opened);
  EXPECT_EQ(text_of(item("recharge_link_field")), kRechargePage);
}

// The usage page the browser does not open, after a recharge page it did not open either: the
// fallback then offers the usage page, and its "Open again" opens that page, not the recharge
// page kept from Top up.
TEST_F(AccountPageOnTheWindow, OpenAgainOpensThePageWhoseFailureIsShown) {
  const std::string usage_page = "https://api.velsor.app/account/usage";
  auto linking = std::make_shared<AccountJobs>();
  linking->open_browser = [this](const api::HttpsUrl& url) -> account::AccountResult<void> {
    jobs.opened.push_back(url.text());
    if (jobs.browser_failure) return account::fail(account::AccountError::reason("no browser"));
    return {};
  };
  linking->now_unix_ms = [this] { return jobs.unix_ms; };
  // Top up's reload of the account beside the recharge request is not answered here.
  linking->account_reload = [](account::AccountService, JobDone<api::Profile>) {};
  install_account_linking_controllers(account_context(p), window, linking);
  top_up_without_a_browser();
  ASSERT_EQ(text_of(item("recharge_link_field")), kRechargePage);

  press("api_usage_row");
  press("managed_usage_row");
  EXPECT_EQ(text_of(item("recharge_link_field")), usage_page);
  EXPECT_EQ(text_of(item("recharge_link_field"), "accessible_label"), "用量网页链接");
  EXPECT_EQ(text_of(item("account_notice_line")), "无法打开浏览器：" + usage_page);

  const std::size_t opened = jobs.opened.size();
  QMetaObject::invokeMethod(item("recharge_link_section"), "open_again");
  ASSERT_EQ(jobs.opened.size(), opened + 1);
  EXPECT_EQ(jobs.opened.back(), usage_page);
  EXPECT_EQ(text_of(item("recharge_link_field")), usage_page);

  // The browser opens it now: the fallback goes.
  jobs.browser_failure.reset();
  QMetaObject::invokeMethod(item("recharge_link_section"), "open_again");
  EXPECT_EQ(jobs.opened.back(), usage_page);
  EXPECT_EQ(item("recharge_link_field", false), nullptr);
}

}  // namespace
}  // namespace velsor::program
