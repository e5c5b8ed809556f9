// The access mode, service, key guide, personal key and Qwen workspace handlers, driven through
// the real window with a fake settings store, credentials store, browser and account.
#include "account/service_controllers.hpp"

#include <gtest/gtest.h>

#include <QVariantList>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controller_fixture.hpp"
#include "heard_on_the_window.hpp"
#include "velsor/app/credentials.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/catalog/service_names.hpp"
#include "velsor/core/log.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/providers/qwen_session.hpp"
#include "velsor/test/temp_dir.hpp"

namespace velsor::program {
namespace {

// What one redraw of the account panel was given. The service starts at -1, which is no service's
// index, and a key is recorded as present or absent without its text.
struct PanelCall {
  bool signed_in = false;
  bool personal = false;
  int service = -1;
  bool doubao_key = false;
};

class ServiceControllers : public testing::ControllerMachine {
 protected:
  void SetUp() override { install(); }

  void install() { install_service_controllers(account_context(p), window, ports()); }

  // The fakes capture the fixture and read its failure fields at each call, so a test can change
  // an outcome after the handlers are installed, even between two rows of a table.
  ServicePorts ports() {
    ServicePorts ports;
    ports.save_settings = store.saver();
    ports.save_credentials = [this](const app::Credentials& c) -> Result<void> {
      // A failing save returns before the record is added, so the size of credentials_saved counts
      // the writes that succeeded, not the attempts.
      if (credentials_failure) return fail(*credentials_failure);
      credentials_saved.push_back(c);
      return {};
    };
    ports.open_browser = [this](std::string_view url) -> Result<void, platform::LinkFailure> {
      // The address is recorded before the failure is returned, so a test can check which page was
      // tried even when the browser did not open.
      opened.emplace_back(url);
      if (browser_failure) return std::unexpected(*browser_failure);
      return {};
    };
    // An empty view means signed out. The handlers ask for it at the time of the call, so flipping
    // signed_in takes effect without installing them again.
    ports.account_view = [this]() -> std::optional<api::Profile> {
      if (!signed_in) return std::nullopt;
      api::Profile profile;
      profile.user.id = user_id;
      return profile;
    };
    ports.guide_url = [this](bool english, std::optional<std::string_view> anchor)
        -> account::AccountResult<std::string> {
      // With no account service there is no address at all, and the caller has to report this
      // error without reaching open_browser.
      if (!account_service) return account::fail(NoticeKind::service_page_invalid);
      std::string url =
          std::string("https://velsor.test/guides/api-keys?lang=") + (english ? "en" : "zh");
      // Without an anchor the address ends at the language: index 1 in English gives
      // "...?lang=en", while index 3 gives "...?lang=en#qwen".
      if (anchor) url += "#" + std::string(*anchor);
      return url;
    };
    ports.refresh_account_panel = [this](ui::AppWindow&,
                                         const std::optional<api::Profile>& view,
                                         bool personal,
                                         provider_wire::ProviderKind service,
                                         const providers::ProviderCredentials& keys) {
      panel.push_back({view.has_value(),
                       personal,
                       provider_wire::provider_index(service),
                       keys.doubao.has_value()});
    };
    return ports;
  }

  bool signed_in = true;
  std::string user_id = "u-1";
  bool account_service = true;
  std::optional<std::string> credentials_failure;
  std::optional<platform::LinkFailure> browser_failure;
  std::vector<app::Credentials> credentials_saved;
  std::vector<std::string> opened;
  std::vector<PanelCall> panel;
};

// ---- access mode ------------------------------------------------------------------------------

TEST_F(ServiceControllers, AccessModeChangesOnlyWhenNothingRunsAndTheSaveSucceeds) {
  // One attempt to go from the managed service to the person's own key. When changes is false, the
  // mode in force, the stored mode, the panel and both directions must be left as they were.
  struct Case {
    const char* name;
    bool translating;
    bool venue_running;
    std::optional<std::string> save_failure;
    bool changes;
    std::string notice;
    // The path that the failure notice names. Rows that leave it out use this one; the last
    // failing row puts a key into the path to see it masked.
    std::filesystem::path file = "/home/u/.config/velsor/settings.toml";
  };
  const std::vector<Case> cases = {
      {"meeting runs", true, false, std::nullopt, false, "先停止翻译，再切换服务方式"},
      {"venue runs", false, true, std::nullopt, false, "先停止翻译，再切换服务方式"},
      {"save fails",
       false,
       false,
       "disk full",
       false,
       "保存设置失败：无法写入 /home/u/.config/velsor/settings.toml：磁盘已满"},
      // A file name that holds a key shows it masked; the log's text, which echoes it too,
      // never reaches the window.
      {"save fails echoing a key",
       false,
       false,
       "refused sk-doubao-1 with api_key=zz",
       false,
       "保存设置失败：无法写入 /home/u/<redacted>/settings.toml：磁盘已满",
       "/home/u/sk-doubao-1/settings.toml"},
      {"changes", false, false, std::nullopt, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *p.personal_mode->lock() = false;
    // A key has to be in force for the masking to have something to look for, and the panel call
    // of the successful row reports it as present.
    p.effective_keys->lock()->doubao = "sk-doubao-1";
    set_settings(app::Settings{});
    panel.clear();
    window.set_translating(c.translating);
    window.set_venue_running(c.venue_running);
    window.show_status_notice({});
    store.failure = c.save_failure;
    store.file = c.file;
    // Made anew for each row, so the lines searched below belong to this row's save and not to an
    // earlier one.
    log::LogCapture log;
    // The switch has already moved when the window reports it.
    window.set_managed_mode(false);
    // Read before the handler runs, because a stop shows as a move away from this number; read
    // afterwards it would already contain the stop.
    const auto before = generation(velsor::Direction::Speak);

    window.invoke_service_mode_changed(false);

    EXPECT_EQ(window.get_status_notice().toStdString(), c.notice);
    // The log is held to the same rule as the window: neither the key in force, "sk-doubao-1", nor
    // the value after "api_key=" may appear, though the store's failure text contains both.
    for (const std::string& line : log.texts_starting_with("VELSOR_SETTINGS")) {
      EXPECT_EQ(line.find("sk-doubao-1"), std::string::npos) << line;
      EXPECT_EQ(line.find("zz"), std::string::npos) << line;
    }
    EXPECT_EQ(*p.personal_mode->lock(), c.changes);
    EXPECT_EQ(settings().access_mode, c.changes ? "personal_key" : "managed");
    EXPECT_EQ(settings().access_mode_user_selected, c.changes);
    if (c.changes) {
      expect_both_stopped(before);
      EXPECT_FALSE(window.get_translating());
      // A change redraws the panel once, and with the new mode: the handler has to switch the mode
      // before it refreshes, or personal would still read false here.
      ASSERT_EQ(panel.size(), 1U);
      EXPECT_TRUE(panel[0].personal);
      EXPECT_TRUE(panel[0].doubao_key);
    } else {
      // A refusal sends no command to either direction, so a running meeting goes on undisturbed
      // when its mode switch is turned down.
      EXPECT_TRUE(sent().empty());
      EXPECT_TRUE(panel.empty());
      // The switch shows the mode still in force.
      EXPECT_TRUE(window.get_managed_mode());
    }
  }
}

// The mode changed after a change that could not be saved (the disk has room again): the window
// no longer says the settings could not be saved.
TEST_F(ServiceControllers, AnAccessModeSavedAfterAFailedSaveTakesTheFailureDown) {
  set_settings(app::Settings{});
  store.failure = "disk full";
  window.set_managed_mode(false);
  window.invoke_service_mode_changed(false);
  ASSERT_EQ(window.shown_status_notice().kind(), texts::NoticeKind::settings_save_failed);
  store.failure.reset();
  // The failed save put the switch back to managed, so it has to be moved again, as the person
  // would do, before the second report.
  window.set_managed_mode(false);
  window.invoke_service_mode_changed(false);
  EXPECT_TRUE(*p.personal_mode->lock());
  EXPECT_TRUE(window.get_status_notice().isEmpty()) << window.get_status_notice().toStdString();
}

// Both run markers are armed for generation 4 and both counters stand at 4, so each direction
// looks started although the window shows nothing running. The switch must still disarm the
// markers and send a stop to both.
TEST_F(ServiceControllers, AccessModeStopsBothDirectionsEvenWhenNothingRuns) {
  p.run_markers[0].arm(4);
  p.run_markers[1].arm(4);
  commands().counter(velsor::Direction::Speak)->store(4);
  commands().counter(velsor::Direction::Listen)->store(4);
  *p.personal_mode->lock() = true;

  window.invoke_service_mode_changed(true);

  expect_both_stopped(4);
  EXPECT_FALSE(p.run_markers[0].armed);
  EXPECT_FALSE(p.run_markers[1].armed);
  EXPECT_FALSE(*p.personal_mode->lock());
  // Switching back to managed is written to the store as well, so the mode in the file follows the
  // mode in force in both directions of the switch.
  EXPECT_EQ(store.saved.back().access_mode, "managed");
}

// ---- service --------------------------------------------------------------------------------

TEST_F(ServiceControllers, ServiceChoiceIsRefusedUnlessSignedInForDoubaoOrQwen) {
  // One refused choice. Being signed out is answered first: index 1 gives the sign-in text when
  // signed out and the "Doubao or Qwen" text when signed in. Index 0 is refused too when signed
  // out, though it is the service in force.
  struct Case {
    int index;
    bool signed_in;
    bool translating;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {1, true, false, "当前仅可选择豆包或千问"},
      {2, true, false, "当前仅可选择豆包或千问"},
      {7, true, false, "当前仅可选择豆包或千问"},
      {-1, true, false, "当前仅可选择豆包或千问"},
      {1, false, false, "登录后可选择豆包或千问"},
      {3, false, false, "登录后可选择豆包或千问"},
      {0, false, false, "登录后可选择豆包或千问"},
      {3, true, true, "先停止翻译，再切换服务方式"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    signed_in = c.signed_in;
    panel.clear();
    *p.selected_service->lock() = provider_wire::ProviderKind::DoubaoAst;
    // An armed marker stands for a meeting that a wrongly accepted choice would end; it must still
    // be armed after the refusal.
    p.run_markers[0].arm(0);
    window.set_translating(c.translating);
    // The picker has moved by the time the window reports a choice, so the handler must put it
    // back itself. Without this step the check for index 0 would pass even if the handler left the
    // picker alone.
    window.set_meeting_service_index(c.index);

    window.invoke_service_selected(c.index);

    EXPECT_EQ(window.get_status_notice().toStdString(), c.notice);
    // The picker snaps back to the service in force.
    EXPECT_EQ(window.get_meeting_service_index(), 0);
    EXPECT_EQ(*p.selected_service->lock(), provider_wire::ProviderKind::DoubaoAst);
    EXPECT_EQ(settings().provider, provider_wire::ProviderKind::DoubaoAst);
    EXPECT_TRUE(p.run_markers[0].armed);
    EXPECT_TRUE(sent().empty());
    // Neither the service in force, the settings in memory nor the file may take a refused index,
    // not even an out-of-range one such as 7 or -1.
    EXPECT_TRUE(store.saved.empty());
    // A refusal for the service redraws the panel; one for a running meeting does not.
    EXPECT_EQ(panel.size(), c.translating ? 0U : 1U);
  }
}

// Each row starts from the other service, so the choice is a real change: 3 starts from 0 and 0
// starts from 3. The service in force, the settings, the key status and the panel must then agree
// on the new index.
TEST_F(ServiceControllers, AcceptedServiceIsSavedAndEndsTheMeeting) {
  struct Case {
    int index;
    bool key;
    std::optional<std::string> save_failure;
    std::string provider;
    std::string key_text;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {3, true, std::nullopt, "qwen", "已配置密钥", ""},
      {3, false, std::nullopt, "qwen", "未配置密钥", ""},
      {0, true, std::nullopt, "doubao", "已配置密钥", ""},
      // A failed save keeps the choice for this run, and says it will not outlive it.
      {3,
       false,
       "disk full",
       "qwen",
       "未配置密钥",
       "保存设置失败：无法写入 /home/u/.config/velsor/settings.toml：磁盘已满"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    *p.selected_service->lock() = provider_wire::provider_of_index(c.index == 3 ? 0 : 3);
    if (c.key) {
      // Both keys are set or both are missing, so the key text depends on whether the chosen
      // service has a key and not on which service it is.
      p.effective_keys->lock()->dashscope = "q";
      p.effective_keys->lock()->doubao = "d";
    } else {
      *p.effective_keys->lock() = providers::ProviderCredentials{};
    }
    store.saved.clear();
    store.failure = c.save_failure;
    panel.clear();
    p.run_markers[0].arm(0);
    p.run_markers[1].arm(0);
    // An earlier notice stands so that a successful choice has something to take down; the failed
    // save replaces it with its own text.
    window.show_status_notice(velsor::texts::verbatim_notice("old"));
    const auto before = generation(velsor::Direction::Listen);

    window.invoke_service_selected(c.index);

    EXPECT_EQ(provider_wire::provider_index(*p.selected_service->lock()), c.index);
    EXPECT_EQ(provider_wire::provider_key(settings().provider), c.provider);
    // Saving and applying part ways here: with "disk full" nothing reaches the store, yet the
    // settings in memory and the service in force both say qwen. The access mode differs, as a
    // failed save leaves that one unchanged.
    EXPECT_EQ(store.saved.size(), c.save_failure ? 0U : 1U);
    EXPECT_FALSE(p.run_markers[0].armed);
    EXPECT_FALSE(p.run_markers[1].armed);
    expect_both_stopped(before);
    EXPECT_EQ(window.get_status_notice().toStdString(), c.notice);
    EXPECT_EQ(window.get_api_key_status_text().toStdString(), c.key_text);
    EXPECT_EQ(window.get_session_status_text().toStdString(), "配置已更改");
    EXPECT_EQ(window.get_meeting_service_index(), c.index);
    ASSERT_EQ(panel.size(), 1U);
    EXPECT_EQ(panel[0].service, c.index);
  }
}

// ---- key guide ------------------------------------------------------------------------------

TEST_F(ServiceControllers, KeyGuideOpensThePageOfTheServiceInTheInterfaceLanguage) {
  using Kind = platform::LinkFailure::Kind;
  // One press on the guide link. Indexes 0 and 3 have a section of their own on the page; index 1
  // opens the page without one, so an index that cannot be chosen as a service still gets a guide.
  struct Case {
    int index;
    bool english;
    bool service;
    std::optional<platform::LinkFailure> browser_failure;
    std::string url;  // empty: nothing opened
    std::string error;
  };
  const std::vector<Case> cases = {
      {0, false, true, std::nullopt, "https://velsor.test/guides/api-keys?lang=zh#doubao", ""},
      {3, true, true, std::nullopt, "https://velsor.test/guides/api-keys?lang=en#qwen", ""},
      {1, true, true, std::nullopt, "https://velsor.test/guides/api-keys?lang=en", ""},
      {0, false, false, std::nullopt, "", "服务网页地址无效"},
      {3,
       false,
       true,
       platform::LinkFailure{Kind::opener_failed, {}, platform::ExitStatus{false, 4}},
       "https://velsor.test/guides/api-keys?lang=zh#qwen",
       "无法打开浏览器：xdg-open 以退出码 4 结束"},
      {1,
       true,
       true,
       platform::LinkFailure{Kind::not_started, "/usr/bin/xdg-open: No such file or directory", {}},
       "https://velsor.test/guides/api-keys?lang=en",
       "Could not open the browser: xdg-open could not be started; check that xdg-utils is "
       "installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    opened.clear();
    account_service = c.service;
    browser_failure = c.browser_failure;
    window.set_english_ui(c.english);
    // Cleared for each row, so a successful open is checked for leaving no error, and an expected
    // error must come from this press.
    window.show_provider_console_error({});

    window.invoke_open_provider_console(c.index);

    // When the browser fails the address is still in the list, since it was tried; the list is
    // empty only in the row where no address could be made.
    EXPECT_EQ(opened, c.url.empty() ? std::vector<std::string>{} : std::vector{c.url});
    EXPECT_EQ(window.get_provider_console_error().toStdString(), c.error);
  }
}

// ---- personal keys --------------------------------------------------------------------------

TEST_F(ServiceControllers, SavedKeyStateTellsWhereTheKeyWent) {
  // The save state is a number: 1 means the file took the change, 2 means the key works for this
  // run but was not written, and 3, seen in the two tests after this one, means the key was turned
  // down and nothing changed.
  struct Case {
    const char* name;
    bool unreadable;
    std::optional<std::string> failure;
    QString typed;
    int state;
    // An empty value means the service ends up without a key. A field of blanks, the wide space
    // U+3000 among them, is a request to remove the key and counts as a successful save.
    std::optional<std::string> in_force;
    std::string status;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"saved",
       false,
       std::nullopt,
       QStringLiteral("  sk-qwen \t"),
       1,
       "sk-qwen",
       "已保存到本机文件",
       true},
      {"what a copied key brings along is not saved",
       false,
       std::nullopt,
       QStringLiteral("Bearer \u200bsk-qwen\ufeff\n"),
       1,
       "sk-qwen",
       "已保存到本机文件",
       true},
      {"this run only",
       false,
       "disk full",
       QStringLiteral("sk-qwen"),
       2,
       "sk-qwen",
       "仅本次运行可用 · 保存失败",
       true},
      {"spaces remove the key",
       false,
       std::nullopt,
       QStringLiteral(" \u3000 "),
       1,
       std::nullopt,
       "未配置密钥",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    credentials_failure = c.failure;
    credentials_saved.clear();
    // The old Qwen key is in both the stored record and the keys in force, so each row shows it
    // replaced or removed. Doubao's key is there to show that saving one service leaves another's
    // alone.
    p.stored_credentials = {
        app::Credentials{.doubao = "sk-doubao", .gemini = {}, .openai = {}, .qwen = "sk-old"},
        c.unreadable};
    *p.effective_keys->lock() =
        providers::ProviderCredentials{.doubao = "sk-doubao", .dashscope = "sk-old"};
    // The key status and the ready flag describe the selected service, so Qwen must be selected
    // for a save of its key to change them.
    window.set_meeting_service_index(3);
    window.show_api_key_status_text(velsor::texts::verbatim_notice("before"));

    window.invoke_save_api_key(3, c.typed);

    EXPECT_EQ(window.get_api_key_save_state(), c.state);
    EXPECT_EQ(p.effective_keys->lock()->dashscope, c.in_force);
    // The stored record carries the new key even when the file did not take it.
    EXPECT_EQ(p.stored_credentials.credentials.qwen, c.in_force);
    EXPECT_EQ(p.stored_credentials.credentials.doubao, "sk-doubao");
    EXPECT_EQ(credentials_saved.size(), c.failure ? 0U : 1U);
    // The four flags follow the service index: Doubao, Gemini, OpenAI, Qwen. Doubao stays true
    // throughout, and Qwen's flag is true even when the key lasts for this run only.
    EXPECT_EQ(window.get_service_options(), (QVariantList{true, false, false, c.ready}));
    EXPECT_EQ(window.get_api_key_status_text().toStdString(), c.status);
    EXPECT_EQ(window.get_personal_key_ready(), c.ready);
  }
}

// A key broken inside, which the dialog refuses, leaves the key in force and the file alone.
TEST_F(ServiceControllers, KeyBrokenInsideIsNotSaved) {
  *p.effective_keys->lock() = providers::ProviderCredentials{.doubao = "sk-doubao-in-force"};
  window.show_api_key_status_text(velsor::texts::verbatim_notice("before"));

  // The line break sits between two parts of the key, so trimming the ends cannot remove it. A
  // break at the end, as in the "Bearer" row above, is dropped and the key is saved.
  window.invoke_save_api_key(0, QStringLiteral("sk-doubao\nnew-key"));

  EXPECT_EQ(window.get_api_key_save_state(), 3);
  EXPECT_EQ(window.get_status_notice().toStdString(),
            "密钥中含有换行、制表符或不可见字符，请只复制密钥本身后重新粘贴");
  EXPECT_TRUE(credentials_saved.empty());
  EXPECT_EQ(p.effective_keys->lock()->doubao, "sk-doubao-in-force");
  // A key that is turned down leaves the status line as it was, since that line tells about the
  // key in force and not about the attempt.
  EXPECT_EQ(window.get_api_key_status_text(), "before");
}

TEST_F(ServiceControllers, UnreadableCredentialsAreNeverOverwritten) {
  // The flag marks a file that could not be read, so the record in memory is empty. Writing it
  // with the new key added would replace whatever the file still holds, which is why the save
  // stops before the store.
  p.stored_credentials = {app::Credentials{}, true};
  *p.effective_keys->lock() = providers::ProviderCredentials{.doubao = "env"};
  window.show_api_key_status_text(velsor::texts::verbatim_notice("before"));

  window.invoke_save_api_key(0, QStringLiteral("sk-new"));

  EXPECT_EQ(window.get_api_key_save_state(), 3);
  EXPECT_EQ(window.get_status_notice().toStdString(), "凭据文件读取失败，未写入新密钥");
  EXPECT_TRUE(credentials_saved.empty());
  // Here the new key is not even taken for this run, unlike after a failed write, where state 2
  // puts it in force.
  EXPECT_EQ(p.effective_keys->lock()->doubao, "env");
  EXPECT_EQ(window.get_api_key_status_text(), "before");
  EXPECT_TRUE(panel.empty());
}

TEST_F(ServiceControllers, KeyOfAnotherServiceLeavesTheSelectedServiceStatusAlone) {
  window.set_meeting_service_index(0);
  window.show_api_key_status_text(velsor::texts::verbatim_notice("已配置密钥"));
  // Set by hand while no Doubao key is in force: if saving the Gemini key worked the flag out
  // again for the selected service, it would turn false and the check below would fail.
  window.set_personal_key_ready(true);

  window.invoke_save_api_key(1, QStringLiteral("gemini-key"));
  // Indexes 4 and -1 belong to no service and are dropped. The state stays at 1 from the Gemini
  // key, and one save and one panel redraw are counted for the three calls.
  window.invoke_save_api_key(4, QStringLiteral("nobody's"));
  window.invoke_save_api_key(-1, QStringLiteral("nobody's"));

  EXPECT_EQ(window.get_service_options(), (QVariantList{false, true, false, false}));
  EXPECT_EQ(window.get_api_key_save_state(), 1);
  EXPECT_EQ(window.get_api_key_status_text(), "已配置密钥");
  EXPECT_TRUE(window.get_personal_key_ready());
  EXPECT_EQ(credentials_saved.size(), 1U);
  EXPECT_EQ(panel.size(), 1U);
}

// A key replaced after its service refused it: the card and the status line no longer tell the
// person to check it (they would read that as the new key refused too); the card stays with its
// title and Retry, and a failure that has nothing to do with that key stays as it was.
TEST_F(ServiceControllers, AReplacedKeyTakesItsRefusalOffTheFailureCard) {
  using texts::Notice;
  using texts::NoticeKind;
  // Builds the refusal as a service reports it, naming the service. That name is what ties a
  // refusal to a key: replacing key 3 leaves a refusal by Doubao standing.
  const auto refused = [](provider_wire::ProviderKind service) {
    return Notice(NoticeKind::key_refused_by_named_service, {catalog::service_name(service), 403});
  };
  // A meeting can fail in two directions, so a refusal may lie inside a speaking or listening
  // notice, and two of these may be joined as lines. The replaced key's refusal has to be found at
  // each of these depths.
  const auto spoken = [](Notice n) { return Notice(NoticeKind::speaking_failure, {std::move(n)}); };
  const auto heard = [](Notice n) { return Notice(NoticeKind::listening_failure, {std::move(n)}); };
  const Notice network = Notice(NoticeKind::node_connect_failed);
  const auto doubao = provider_wire::ProviderKind::DoubaoAst;
  const auto qwen = provider_wire::ProviderKind::QwenLiveTranslate;
  // The failure is shown in two places, the card's title and the status line, and left is what
  // both must show afterwards. With Doubao refused while speaking and a network failure while
  // listening, replacing key 0 leaves the listening line alone.
  struct Case {
    const char* name;
    Notice failure;
    int replaced;
    Notice left;
  };
  const std::vector<Case> cases = {
      {"both directions refused, the key replaced",
       texts::notice_lines({spoken(refused(doubao)), heard(refused(doubao))}),
       0,
       Notice()},
      {"one run refused, the key replaced", refused(doubao), 0, Notice()},
      {"the other direction failed otherwise",
       texts::notice_lines({spoken(refused(doubao)), heard(network)}),
       0,
       texts::notice_lines({heard(network)})},
      {"another service's key replaced",
       texts::notice_lines({spoken(refused(doubao)), heard(refused(doubao))}),
       3,
       texts::notice_lines({spoken(refused(doubao)), heard(refused(doubao))})},
      {"the refused key of the other service replaced", spoken(refused(qwen)), 3, Notice()},
      {"no refusal at all", heard(network), 0, heard(network)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.set_session_failure_kind(ui::SessionFailureKind::NotConnected);
    window.show_session_failure_title(c.failure);
    window.set_session_failure_visible(true);
    window.show_status_notice(c.failure);

    window.invoke_save_api_key(c.replaced, QStringLiteral("sk-new"));

    EXPECT_EQ(window.shown_session_failure_title(), c.left);
    EXPECT_EQ(window.shown_status_notice(), c.left);
    // The card stays visible with its kind unchanged even when its text has become empty, because
    // a new key does not by itself start the meeting again.
    EXPECT_TRUE(window.get_session_failure_visible());
    EXPECT_EQ(window.get_session_failure_kind(), ui::SessionFailureKind::NotConnected);
  }
}

TEST_F(ServiceControllers, FailedKeySaveIsLoggedWithTheKeyMasked) {
  // The store's failure text quotes the key that was just typed, so the handler has to mask that
  // key along with those it already had in force.
  credentials_failure = "could not write sk-typed-secret to the file";
  ::testing::internal::CaptureStderr();
  window.invoke_save_api_key(0, QStringLiteral("sk-typed-secret"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("VELSOR_CREDENTIALS save failed: could not write <redacted> to the file"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("sk-typed-secret"), std::string::npos);
}

// Follows a key through the program's own ports to a file and back, in place of the fixture's
// fakes. The second half fails the protection step to show that the file and the keys in force may
// then differ.
TEST_F(ServiceControllers, KeyReachesTheProtectedFileThroughTheRealStore) {
  velsor::test::TempDir dir;
  platform::FakeDataProtector protector;
  const app::CredentialsStore credentials(dir.path(), protector);
  // The store is a local variable, so the shared pointer gets a deleter that does nothing; the
  // default one would try to free an object that was not allocated with new.
  p.credentials_store = std::shared_ptr<const app::CredentialsStore>(
      &credentials, [](const app::CredentialsStore*) {});
  ServicePorts ports = program_service_ports(account_context(p));
  install_service_controllers(account_context(p), window, std::move(ports));

  window.invoke_save_api_key(2, QStringLiteral("sk-openai"));
  EXPECT_EQ(window.get_api_key_save_state(), 1);
  auto loaded = credentials.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->openai, "sk-openai");

  // From here encrypting fails but reading still works. The second key is therefore in force with
  // state 2, while loading the file still gives "sk-openai".
  protector.fail_protect(true);
  window.invoke_save_api_key(2, QStringLiteral("sk-second"));
  EXPECT_EQ(window.get_api_key_save_state(), 2);
  EXPECT_EQ(p.effective_keys->lock()->openai, "sk-second");
  EXPECT_EQ(credentials.load()->openai, "sk-openai");
}

// A save's outcome in the window's language, a failed one (for this run only, or not kept) marked
// as a failure and a kept one after it as none.
TEST_F(ServiceControllers, VenueKeySaveReportsTheOutcomeInTheInterfaceLanguage) {
  // The order of the rows matters: they share one window, and a kept key follows a failed one, so
  // a failure mark left standing from the row before would be caught. An unreadable file has its
  // own text, different from that of a failed write.
  struct Case {
    bool unreadable;
    std::optional<std::string> failure;
    bool english;
    std::string text;
    bool failed;  // drawn as a failure
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, false, "密钥已保存", false},
      {false, "disk full", true, "Available for this run only; save failed", true},
      {false, std::nullopt, true, "Key saved", false},
      {false, "disk full", false, "仅本次运行可用 · 保存失败", true},
      {true, std::nullopt, false, "密钥保存失败，请检查配置", true},
      {false, std::nullopt, false, "密钥已保存", false},
      {true, std::nullopt, true, "Could not save the key; check configuration", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only this flag of the stored record changes between rows; the credentials inside carry over
    // from one save to the next.
    p.stored_credentials.unreadable = c.unreadable;
    credentials_failure = c.failure;
    window.set_english_ui(c.english);
    window.invoke_save_venue_api_key(3, QStringLiteral("sk-venue"));
    EXPECT_EQ(window.get_venue_key_save_text().toStdString(), c.text);
    EXPECT_EQ(window.get_venue_key_save_failure(), c.failed);
  }
}

// ---- Qwen workspace -------------------------------------------------------------------------

TEST_F(ServiceControllers, WorkspaceIsSavedOnlyWhenItParses) {
  const std::string host = "ws-new" + std::string(providers::qwen::kBeijingWorkspaceSuffix);
  // One edit of the workspace. State 0 means accepted, 1 that the text is no workspace, 2 that the
  // settings could not be written. Blank text is accepted and removes the workspace: the settings
  // then hold an empty id and the keys hold none.
  struct Case {
    std::string typed;
    std::optional<std::string> save_failure;
    int state;
    std::string saved_id;                 // in the settings afterwards
    std::optional<std::string> in_force;  // in the keys afterwards
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"ws-new", std::nullopt, 0, "ws-new", "ws-new", "ws-new"},
      {"https://" + host + "/api-ws/v1/realtime", std::nullopt, 0, "ws-new", "ws-new", "ws-new"},
      {"  ", std::nullopt, 0, "", std::nullopt, ""},
      {"Not A Workspace", std::nullopt, 1, "ws-old", "ws-old", "typing"},
      {"https://ws-new.ap-southeast-1.maas.aliyuncs.com/",
       std::nullopt,
       1,
       "ws-old",
       "ws-old",
       "typing"},
      // The field goes back to the workspace still in force.
      {"ws-new", "disk full", 2, "ws-old", "ws-old", "ws-old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    app::Settings s;
    s.qwen_workspace_id = "ws-old";
    set_settings(s);
    p.effective_keys->lock()->qwen_workspace_id = "ws-old";
    store.failure = c.save_failure;
    // The window keeps the workspace state under this property and the settings' workspace field
    // under the selected voice id. Starting at -1, which is none of the three states, shows that
    // each row writes its own.
    window.set_voice_choice_kind(-1);
    // A marker for what the person has in the field. It survives text that does not parse, so the
    // typing can be corrected, but gives way to "ws-old" when the save fails and to the bare id
    // when a full URL is accepted.
    window.set_selected_voice_id(QStringLiteral("typing"));
    window.show_status_notice(
        texts::Notice(texts::NoticeKind::settings_save_failed, {texts::verbatim_notice("ro")}));

    window.invoke_qwen_workspace_changed(QString::fromStdString(c.typed));

    // Only a save that wrote the file takes an earlier refusal's word down.
    EXPECT_EQ(window.shown_status_notice().kind(),
              c.state == 0 ? texts::NoticeKind::none : texts::NoticeKind::settings_save_failed);
    EXPECT_EQ(window.get_voice_choice_kind(), c.state);
    EXPECT_EQ(settings().qwen_workspace_id, c.saved_id);
    // The settings and the keys in force each hold a copy of the workspace, and the two must
    // change together or not at all.
    EXPECT_EQ(p.effective_keys->lock()->qwen_workspace_id, c.in_force);
    EXPECT_EQ(window.get_selected_voice_id().toStdString(), c.shown);
  }
}

TEST_F(ServiceControllers, WorkspaceSaveThatTheRealStoreRefusesChangesNothing) {
  velsor::test::TempDir dir;
  // The settings folder is a file: nothing can be written under it.
  const auto blocked = dir.path() / "blocked";
  { std::ofstream(blocked) << "x"; }
  // The store has to be in place before the program's ports are used below, so that the save goes
  // to the blocked folder instead of the fake store.
  p.settings_store = std::make_shared<app::SettingsStore>(blocked);
  install_service_controllers(account_context(p), window, [&] {
    ServicePorts ports = program_service_ports(account_context(p));
    // The panel redraw is replaced with one that takes any arguments and does nothing; the other
    // ports stay the program's own.
    ports.refresh_account_panel = [](auto&&...) {};
    return ports;
  }());

  window.invoke_qwen_workspace_changed(QStringLiteral("ws-new"));

  // State 2, as with the fake store's failure: the text parsed but was not written, so neither the
  // settings nor the keys in force take it.
  EXPECT_EQ(window.get_voice_choice_kind(), 2);
  EXPECT_EQ(settings().qwen_workspace_id, "");
  EXPECT_EQ(p.effective_keys->lock()->qwen_workspace_id, std::nullopt);
}

// The key dialog's submit on the window, with these controllers behind it: the workspace is
// saved first and the key only after it; a refused workspace or key keeps the dialog open and
// saves nothing, and no message quotes the typed key.
TEST_F(ServiceControllers, KeyDialogSubmitSavesTheWorkspaceBeforeTheKey) {
  const std::string key = "sk-qwen-0123456789";
  // One submit of the dialog. In the "disk full" row the key itself is fine, but the workspace
  // before it cannot be saved, so no key is stored either. The short Doubao key is refused before
  // it gets to the credentials store.
  struct Case {
    const char* name;
    int service;
    std::string typed_key;
    std::string workspace;
    std::optional<std::string> settings_failure;
    std::string error;
    std::optional<std::string> qwen_in_force;
    std::string workspace_saved;
  };
  const std::vector<Case> cases = {
      {"qwen, key and workspace", 3, key, "ws-new", std::nullopt, "", key, "ws-new"},
      {"qwen, unknown workspace",
       3,
       key,
       "Not A Workspace",
       std::nullopt,
       "请输入北京业务空间 ID 或完整 API URL",
       std::nullopt,
       "ws-old"},
      {"qwen, settings not written",
       3,
       key,
       "ws-new",
       "disk full",
       "业务空间保存失败，请重新保存",
       std::nullopt,
       "ws-old"},
      {"doubao, short key",
       0,
       "sk-0123",
       "",
       std::nullopt,
       "密钥看起来不完整，请检查是否整段粘贴",
       std::nullopt,
       "ws-old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::Settings s;
    s.qwen_workspace_id = "ws-old";
    set_settings(s);
    store.failure = c.settings_failure;
    credentials_saved.clear();
    p.stored_credentials = {app::Credentials{}, false};
    *p.effective_keys->lock() = providers::ProviderCredentials{.qwen_workspace_id = "ws-old"};
    window.set_signed_in(true);
    window.set_meeting_service_index(c.service);
    // The dialog opens empty; then the key and the workspace are typed into it.
    window.close_key_dialog();
    // This property is what tells whether the key dialog is open: submit sets it to false after a
    // success and leaves it true after an error. The workspace typed in the dialog is held in the
    // active voice id.
    window.set_prestart_passed(true);
    window.set_api_key_input(QString::fromStdString(c.typed_key));
    window.set_active_voice_id(QString::fromStdString(c.workspace));

    window.submit_api_key();

    EXPECT_EQ(window.get_api_key_dialog_error().toStdString(), c.error);
    EXPECT_EQ(window.get_prestart_passed(), !c.error.empty());
    EXPECT_EQ(p.effective_keys->lock()->dashscope, c.qwen_in_force);
    // A save is expected just where a Qwen key ends up in force, so a refused workspace must stop
    // the submit before the credentials are touched.
    EXPECT_EQ(credentials_saved.size(), c.qwen_in_force ? 1U : 0U);
    EXPECT_EQ(settings().qwen_workspace_id, c.workspace_saved);
    EXPECT_EQ(window.get_api_key_dialog_error().toStdString().find(c.typed_key), std::string::npos);
    if (c.error.empty()) {
      EXPECT_EQ(window.get_active_voice_id().toStdString(), c.workspace_saved);
      // The typed key is taken out of the input once it is saved, so it does not stay behind in
      // the window after the dialog has closed.
      EXPECT_TRUE(window.get_api_key_input().isEmpty());
    }
  }
}

// Edits in the settings' workspace field, then the key dialog: it opens on the workspace in
// force, never on an edit the settings refused (which stays in the settings' field as typed), so
// a key saved from it is not refused for a workspace the dialog's user never typed.
TEST_F(ServiceControllers, KeyDialogOpensOnTheWorkspaceInForceAfterARefusedEdit) {
  const std::string key = "sk-qwen-0123456789";
  // The first edit, "ws-new", is saved in each row; the second may be refused. field is what the
  // settings show afterwards: "ws-new!" stays as typed because it does not parse, while an
  // unwritten "ws-newer" goes back to "ws-new".
  struct Case {
    const char* name;
    std::string second_edit;
    std::optional<std::string> save_failure;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"saved", "ws-newer", std::nullopt, "ws-newer"},
      {"not a workspace", "ws-new!", std::nullopt, "ws-new!"},
      {"settings not written", "ws-newer", "disk full", "ws-new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::Settings s;
    s.qwen_workspace_id = "ws-old";
    set_settings(s);
    // Cleared so that the first edit is saved. The failure is then set for the second edit alone
    // and cleared again, as the dialog's own submit has to be able to save.
    store.failure = std::nullopt;
    p.stored_credentials = {app::Credentials{}, false};
    *p.effective_keys->lock() = providers::ProviderCredentials{.qwen_workspace_id = "ws-old"};
    window.set_signed_in(true);
    window.set_meeting_service_index(3);
    window.close_key_dialog();
    window.edit_settings_workspace(QStringLiteral("ws-new"));
    store.failure = c.save_failure;
    window.edit_settings_workspace(QString::fromStdString(c.second_edit));
    store.failure = std::nullopt;
    // Read before the dialog opens: "ws-newer" in the first row and "ws-new" in the other two. The
    // submit must leave this value as it is.
    const std::string in_force = settings().qwen_workspace_id;

    window.open_key_dialog();

    // The settings field and the dialog's field are separate values. In the "ws-new!" row they
    // differ, and copying the first into the second would make the submit below fail on the
    // workspace.
    EXPECT_EQ(window.get_selected_voice_id().toStdString(), c.field);
    EXPECT_EQ(window.get_active_voice_id().toStdString(), in_force);
    window.set_api_key_input(QString::fromStdString(key));
    window.submit_api_key();
    EXPECT_EQ(window.get_api_key_dialog_error().toStdString(), "");
    EXPECT_FALSE(window.get_prestart_passed());
    EXPECT_EQ(p.effective_keys->lock()->dashscope, key);
    EXPECT_EQ(settings().qwen_workspace_id, in_force);
  }
}

// The settings' workspace field checks each edit and draws a refusal under the field, where the
// keyboard stays: a screen reader hears it as it appears, and again when it comes back after an
// edit that passed, but not at each key while it stands. The key dialog's submit, which checks
// the same workspace, is answered by the dialog's own line alone.
TEST_F(ServiceControllers, AWorkspaceRefusedInSettingsIsHeardAsItAppears) {
  const std::string invalid = "业务空间 ID 或北京 API URL 无效";
  const std::string not_saved = "业务空间保存失败，请重新保存";
  // The edits form one sequence on one window, so what is heard depends on the rows before. An
  // empty text means either that the edit passed or that the same refusal is still standing, as
  // for "ws-day7 " right after "ws-day7" could not be saved.
  struct Edit {
    const char* typed;
    std::optional<std::string> save_failure;
    std::string heard;
  };
  const std::vector<Edit> edits = {
      {"WS", std::nullopt, invalid},
      {"WS-DAY", std::nullopt, ""},
      {"ws-day", std::nullopt, ""},
      {"ws-day-", std::nullopt, invalid},
      {"ws-day7", "disk full", not_saved},
      {"ws-day7 ", "disk full", ""},
      {"ws-day7", std::nullopt, ""},
  };
  // Has to exist before the listener on the next line and outlive it; locals are destroyed in
  // reverse order, which gives both.
  const testing::ListeningApplication app;
  testing::HeardOnTheWindow heard(window);
  window.set_signed_in(true);
  window.set_meeting_service_index(3);
  window.set_settings_visible(true);
  for (const auto& e : edits) {
    SCOPED_TRACE(e.typed);
    store.failure = e.save_failure;
    window.edit_settings_workspace(QString::fromUtf8(e.typed));
    heard.listen();
    EXPECT_EQ(heard.texts.join(u'|').toStdString(), e.heard);
    // What was heard is dropped after each edit, so a refusal announced once is not counted again
    // for the next edit.
    heard.texts.clear();
  }
  // With the settings writable again, the refusal below can come only from the text that is no
  // workspace.
  store.failure = std::nullopt;
  window.open_key_dialog();
  window.set_active_voice_id(QStringLiteral("Not A Workspace"));
  window.submit_api_key();
  heard.listen();
  // The texts are joined with a bar, so a second announcement, such as one from the settings field
  // behind the dialog, would make this comparison fail.
  EXPECT_EQ(heard.texts.join(u'|').toStdString(), "请输入北京业务空间 ID 或完整 API URL");
}

// Spaces around the text are dropped and a full address is cut down to its id, but an address with
// a port is refused. Blank and refused text both give an empty result, so the result alone cannot
// tell removing a workspace from a wrong one.
TEST(ExtractQwenWorkspaceId, GivesTheIdOrNothing) {
  const std::string host = "team-7" + std::string(providers::qwen::kBeijingWorkspaceSuffix);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"team-7", "team-7"},
      {" team-7 ", "team-7"},
      {"wss://" + host + "/api-ws/v1/realtime", "team-7"},
      {"https://" + host + ":8443/", ""},
      {"", ""},
      {"-team", ""},
  };
  for (const auto& [typed, id] : cases) {
    EXPECT_EQ(extract_qwen_workspace_id(typed), id) << typed;
  }
}

TEST(MaskedFailure, HidesEveryKeyInForceAndTheTypedOne) {
  // The OpenAI key is left unset, so a missing key must not disturb the masking of the other
  // three.
  const providers::ProviderCredentials keys{
      .doubao = "d-key", .gemini = "g-key", .dashscope = "q-key"};
  // "typed-key" is not among the keys in force and is hidden because it is passed in separately.
  // "token=abc" matches no known key: it is masked by its form, and the name before the sign stays
  // readable.
  EXPECT_EQ(masked_failure("d-key g-key q-key typed-key token=abc fine", keys, "typed-key"),
            "<redacted> <redacted> <redacted> <redacted> token=<redacted> fine");
  // With no keys at all the text must come back unchanged; an empty or missing key must not match
  // anywhere in it.
  EXPECT_EQ(masked_failure("nothing secret", providers::ProviderCredentials{}), "nothing secret");
}

}  // namespace
}  // namespace velsor::program
