// The window's public functions.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/onboarding_rules.hpp"
#include "velsor/ui/press_guard.hpp"

using velsor::ui::AppWindow;

TEST(OpenAudioSetup, DoesNothingOffWindows) {
  AppWindow window;
  window.open_audio_setup(0);
  EXPECT_FALSE(window.get_audio_setup_open());
  EXPECT_EQ(window.get_audio_setup_route(), 0);
}

TEST(OpenAudioSetup, RouteFollowsTheMeetingBus) {
  struct Case {
    bool bus_missing;
    int step;
    int route;
  };
  for (const Case c : {Case{true, 0, 0}, Case{false, 0, 1}, Case{false, 2, 1}}) {
    SCOPED_TRACE(c.bus_missing);
    AppWindow window;
    window.set_windows_platform(true);
    window.set_meeting_bus_missing(c.bus_missing);
    window.open_audio_setup(c.step);
    EXPECT_TRUE(window.get_audio_setup_open());
    EXPECT_EQ(window.get_audio_setup_step(), c.step);
    EXPECT_EQ(window.get_audio_setup_route(), c.route);
  }
}

// Each request that takes effect is counted, so the window closes the device dialog and popup
// again even while the guide is shown already; one that does not take effect is not.
TEST(OpenAudioSetup, CountsEachRequestThatTakesEffect) {
  AppWindow window;
  window.open_audio_setup(3);
  EXPECT_EQ(window.get_audio_setup_serial(), 0);
  EXPECT_EQ(window.get_audio_setup_step(), 0);
  window.set_windows_platform(true);
  window.set_meeting_bus_missing(true);
  window.open_audio_setup(3);
  EXPECT_EQ(window.get_audio_setup_serial(), 1);
  // The bus state is taken when the guide is opened, not followed afterwards.
  window.set_meeting_bus_missing(false);
  EXPECT_EQ(window.get_audio_setup_route(), 0);
  window.open_audio_setup(4);
  EXPECT_EQ(window.get_audio_setup_serial(), 2);
  EXPECT_EQ(window.get_audio_setup_step(), 4);
  EXPECT_EQ(window.get_audio_setup_route(), 1);
  EXPECT_TRUE(window.get_audio_setup_open());
}

// The Tab count lives as long as one showing of the settings window, and a region's own Tab
// walk as long as its tab.
TEST(SettingsKeys, CountAndZoneEndWithTheirWindowAndTab) {
  AppWindow window;
  window.set_settings_visible(true);
  window.set_tab_key_count(4);
  window.set_focus_zone(2);
  window.set_settings_tab(0);
  EXPECT_EQ(window.get_focus_zone(), 2);  // the same tab is no change
  window.set_settings_tab(1);
  EXPECT_EQ(window.get_focus_zone(), 0);
  EXPECT_EQ(window.get_tab_key_count(), 4);
  window.set_settings_visible(false);
  EXPECT_EQ(window.get_tab_key_count(), 0);
  // Showing the window again starts from the count it was left with.
  window.set_tab_key_count(2);
  window.set_settings_visible(true);
  EXPECT_EQ(window.get_tab_key_count(), 2);
}

TEST(OpenAccountSettings, RefreshesOnlyWhenSignedIn) {
  for (bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in);
    AppWindow window;
    int refreshes = 0;
    window.on_refresh_account([&] { ++refreshes; });
    window.set_signed_in(signed_in);
    window.open_account_settings();
    EXPECT_EQ(window.get_settings_tab(), 3);
    EXPECT_TRUE(window.get_settings_visible());
    EXPECT_EQ(refreshes, signed_in ? 1 : 0);
  }
}

// A service error card's "Check service and key": a person on their own key checks the service
// and its key on the Translation tab; a managed person, who has no key, lands on the Account
// tab, with the service mode and the balance read afresh.
TEST(CheckServiceKey, OpensWhereThePersonsAccessModeIsChecked) {
  struct Case {
    const char* name;
    bool managed;
    int tab;
    int refreshes;
  };
  const Case cases[] = {
      {"the person's own key", false, 0, 0},
      {"the managed service", true, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow window;
    int refreshes = 0;
    window.on_refresh_account([&] { ++refreshes; });
    window.set_signed_in(true);
    window.set_managed_mode(c.managed);
    window.check_service_key();
    EXPECT_EQ(window.get_settings_tab(), c.tab);
    EXPECT_TRUE(window.get_settings_visible());
    EXPECT_EQ(refreshes, c.refreshes);
  }
}

TEST(CancelPendingStart, Table) {
  struct Case {
    const char* name;
    bool pending, after_refresh, check_running;
    int serial_after;
    bool preparing_after;
  };
  const Case cases[] = {
      {"nothing pending", false, false, false, 5, true},
      {"pending", true, false, false, 6, false},
      {"waiting for refresh", false, true, false, 6, false},
      {"device check running", true, true, true, 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow window;
    window.set_start_request_serial(5);
    window.set_audio_preparing(true);
    window.set_start_pending(c.pending);
    window.set_start_after_refresh(c.after_refresh);
    window.set_device_check_running(c.check_running);
    window.cancel_pending_start();
    EXPECT_EQ(window.get_start_request_serial(), c.serial_after);
    EXPECT_EQ(window.get_audio_preparing(), c.preparing_after);
    if (c.pending || c.after_refresh) {
      EXPECT_FALSE(window.get_start_pending());
      EXPECT_FALSE(window.get_start_after_refresh());
    }
  }
}

// The start/stop press: the button (and the transcript's retry) and the shortcut share the
// rule and differ only on the meeting page, where the shortcut asks for the audio first and
// leaves the popups open.
TEST(PressStartStop, Table) {
  namespace ui = velsor::ui;
  struct Given {
    int page = ui::WindowPage::Meeting;
    bool signed_in = true, managed = true, personal_key = true, venue_key = true;
    bool listen_route = true, windows = false, bus_source = false, output = false;
    bool translating = false, pending = false, preparing = false, venue_running = false;
    // What the program answers when the window asks whether a start would wait for its devices.
    bool devices_coming_back = false;
  };
  struct Then {
    int reply = ui::StartReply::ClosePopups;
    std::vector<std::string> calls = {};
    bool translating = false;
    const char* notice = "";
    const char* status = "";
    bool key_dialog = false;
    bool sign_in = false;
  };
  struct Case {
    const char* name;
    int origin;
    Given given;
    Then then;
  };
  const int button = ui::StartPress::Button;
  const int shortcut = ui::StartPress::Shortcut;
  const int taken = ui::StartReply::Taken;
  const int venue = ui::WindowPage::Venue;
  const Case cases[] = {
      {"button starts the meeting",
       button,
       {},
       {.calls = {"request_start"}, .translating = true, .status = "正在连接"}},
      {"shortcut starts the meeting",
       shortcut,
       {},
       {.reply = taken, .calls = {"request_start"}, .translating = true, .status = "正在连接"}},
      {"button stops the meeting", button, {.translating = true}, {.calls = {"stop_translation"}}},
      {"shortcut stops the meeting without its audio",
       shortcut,
       {.listen_route = false, .translating = true},
       {.reply = taken, .calls = {"stop_translation"}}},
      {"shortcut asks for the audio",
       shortcut,
       {.listen_route = false},
       {.reply = taken, .calls = {"look_at_start_devices"}, .notice = "请检查音频设备"}},
      // The devices the audio server took are on their way back: the shortcut starts as the
      // button does, and the start waits for them, instead of sending the person to look for a
      // fault that mends itself.
      {"shortcut while the devices come back starts as the button",
       shortcut,
       {.listen_route = false, .devices_coming_back = true},
       {.reply = taken,
        .calls = {"look_at_start_devices", "request_start"},
        .translating = true,
        .status = "正在连接"}},
      {"shortcut while the devices come back without a key opens the key dialog",
       shortcut,
       {.managed = false,
        .personal_key = false,
        .listen_route = false,
        .devices_coming_back = true},
       {.reply = taken, .calls = {"look_at_start_devices"}, .key_dialog = true}},
      // The button leaves the audio to the start's own checks.
      {"button starts without the listening route",
       button,
       {.listen_route = false},
       {.calls = {"request_start"}, .translating = true, .status = "正在连接"}},
      {"meeting bus on Windows is audio enough",
       shortcut,
       {.listen_route = false, .windows = true, .bus_source = true, .output = true},
       {.reply = taken, .calls = {"request_start"}, .translating = true, .status = "正在连接"}},
      {"shortcut without a key opens the key dialog",
       shortcut,
       {.managed = false, .personal_key = false},
       {.reply = taken, .key_dialog = true}},
      {"button signed out opens the sign-in",
       button,
       {.signed_in = false, .managed = false, .personal_key = false},
       {.calls = {"refresh_sign_in_options"}, .sign_in = true}},
      {"pending start is cancelled",
       shortcut,
       {.pending = true},
       {.reply = taken, .calls = {"stop_translation"}}},
      {"button waits for audio being prepared", button, {.preparing = true}, {.reply = taken}},
      {"shortcut off the live pages does nothing",
       shortcut,
       {.page = ui::WindowPage::History},
       {.reply = taken}},
      {"venue starts", shortcut, {.page = venue}, {.calls = {"start_venue"}}},
      {"venue stops", button, {.page = venue, .venue_running = true}, {.calls = {"stop_venue"}}},
      {"venue signed out does nothing", button, {.page = venue, .signed_in = false}, {}},
      {"venue without its key opens the key dialog",
       button,
       {.page = venue, .managed = false, .venue_key = false},
       {.key_dialog = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow window;
    std::vector<std::string> calls;
    const auto record = [&calls](const char* name) {
      return [&calls, name] { calls.emplace_back(name); };
    };
    window.on_request_start(record("request_start"));
    window.on_stop_translation(record("stop_translation"));
    window.on_start_venue(record("start_venue"));
    window.on_stop_venue(record("stop_venue"));
    window.on_refresh_sign_in_options(record("refresh_sign_in_options"));
    const Given& g = c.given;
    window.on_look_at_start_devices([&calls, &window, back = g.devices_coming_back] {
      calls.emplace_back("look_at_start_devices");
      window.set_start_waits_for_devices(back);
    });
    window.set_current_page(g.page);
    window.set_signed_in(g.signed_in);
    window.set_managed_mode(g.managed);
    window.set_personal_key_ready(g.personal_key);
    window.set_venue_service_ready(g.venue_key);
    window.set_listen_route_ready(g.listen_route);
    window.set_windows_platform(g.windows);
    window.set_source_is_meeting_bus(g.bus_source);
    window.set_output_available(g.output);
    window.set_translating(g.translating);
    window.set_start_pending(g.pending);
    window.set_audio_preparing(g.preparing);
    window.set_venue_running(g.venue_running);
    window.show_session_status_text(velsor::texts::Notice());
    window.set_qwen_workspace_id(QStringLiteral("voice-7"));
    const Then& t = c.then;
    EXPECT_EQ(window.press_start_stop(c.origin), t.reply);
    EXPECT_EQ(calls, t.calls);
    EXPECT_EQ(window.get_translating(), t.translating);
    EXPECT_EQ(window.get_status_notice(), QString::fromUtf8(t.notice));
    EXPECT_EQ(window.get_session_status_text(), QString::fromUtf8(t.status));
    EXPECT_EQ(window.get_session_state(),
              t.translating ? ui::SessionState::Connecting : ui::SessionState::Idle);
    EXPECT_EQ(window.get_prestart_passed(), t.key_dialog);
    EXPECT_EQ(window.get_api_key_dialog_venue(), t.key_dialog && g.page == venue);
    EXPECT_EQ(window.get_active_voice_id(), t.key_dialog ? QStringLiteral("voice-7") : QString());
    EXPECT_EQ(window.get_sign_in_dialog_visible(), t.sign_in);
    EXPECT_FALSE(window.get_start_pending());
  }
}

// The guard ends with another page: a Start right after leaving the venue page, where the
// interpretation was just stopped, starts the meeting; so does a press after the guard.
TEST(PressStartStop, APressOnAnotherPageOrAfterTheGuardActs) {
  namespace ui = velsor::ui;
  AppWindow window;
  std::vector<std::string> calls;
  window.on_request_start([&] { calls.emplace_back("request_start"); });
  window.on_stop_translation([&] { calls.emplace_back("stop_translation"); });
  window.on_stop_venue([&] {
    calls.emplace_back("stop_venue");
    window.set_venue_running(false);
  });
  window.set_signed_in(true);
  window.set_managed_mode(true);
  window.set_listen_route_ready(true);
  window.set_current_page(ui::WindowPage::Venue);
  window.set_venue_running(true);
  window.press_start_stop(ui::StartPress::Button);
  EXPECT_TRUE(window.start_press_guarded());
  window.show_page(ui::WindowPage::Meeting);
  EXPECT_FALSE(window.start_press_guarded());
  window.press_start_stop(ui::StartPress::Button);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop_venue", "request_start"}));
  EXPECT_TRUE(window.get_translating());
  // The guard is over: Stop stops.
  window.start_press_guard().end();
  window.press_start_stop(ui::StartPress::Shortcut);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop_venue", "request_start", "stop_translation"}));
  EXPECT_FALSE(window.get_translating());
}

// The guard counts from when the press has done its work: a start that takes longer than the
// double-click interval on a busy machine leaves the second press of a double click, which the
// platform delivered meanwhile, still part of the first.
TEST(PressStartStop, ASlowStartLeavesTheNextPressInsideTheGuard) {
  namespace ui = velsor::ui;
  QStyleHints* hints = QGuiApplication::styleHints();
  const int saved = hints->mouseDoubleClickInterval();
  constexpr std::chrono::milliseconds kInterval{400};
  hints->setMouseDoubleClickInterval(static_cast<int>(kInterval.count()));
  AppWindow window;
  int starts = 0;
  int stops = 0;
  window.on_request_start([&] {
    ++starts;
    std::this_thread::sleep_for(2 * kInterval);  // the start's own work, slow: not a wait
  });
  window.on_stop_translation([&] { ++stops; });
  window.set_signed_in(true);
  window.set_managed_mode(true);
  window.set_listen_route_ready(true);
  window.press_start_stop(ui::StartPress::Shortcut);
  // The event queue turns before the platform hands over the next press.
  QCoreApplication::processEvents();
  window.press_start_stop(ui::StartPress::Shortcut);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(window.get_translating());
  hints->setMouseDoubleClickInterval(saved);
}

// What a press writes is a notice, so it follows a later switch of the interface language.
TEST(PressStartStop, WritesNoticesInTheWindowsLanguage) {
  AppWindow window;
  window.set_signed_in(true);
  window.set_managed_mode(true);
  ASSERT_TRUE(window.select_language(QStringLiteral("en")).has_value());
  window.press_start_stop(velsor::ui::StartPress::Shortcut);
  EXPECT_EQ(window.get_status_notice(), QStringLiteral("Check audio devices"));
  ASSERT_TRUE(window.select_language(QString()).has_value());
  EXPECT_EQ(window.get_status_notice(), QStringLiteral("请检查音频设备"));
  window.set_listen_route_ready(true);
  window.press_start_stop(velsor::ui::StartPress::Shortcut);
  EXPECT_EQ(window.get_status_notice(), QString());
  EXPECT_EQ(window.get_session_status_text(), QStringLiteral("正在连接"));
  ASSERT_TRUE(window.select_language(QStringLiteral("en")).has_value());
  EXPECT_EQ(window.get_session_status_text(), QStringLiteral("Connecting"));
}

// A key dialog opened for the venue's service belongs to that page, and a settings window
// opened without the dialog starts from the meeting's service.
TEST(RequestTopUp, VenueFlagEndsWithItsPageOrANewSettingsWindow) {
  AppWindow window;
  window.set_signed_in(true);
  window.set_current_page(velsor::ui::WindowPage::Venue);
  window.request_top_up();
  EXPECT_TRUE(window.get_api_key_dialog_venue());
  window.set_settings_visible(true);  // the dialog is open: the flag stays
  EXPECT_TRUE(window.get_api_key_dialog_venue());
  window.set_settings_visible(false);
  window.set_current_page(velsor::ui::WindowPage::Meeting);
  EXPECT_FALSE(window.get_api_key_dialog_venue());
  window.set_current_page(velsor::ui::WindowPage::Venue);
  window.request_top_up();
  window.set_prestart_passed(false);
  window.set_settings_visible(true);
  EXPECT_FALSE(window.get_api_key_dialog_venue());
}

// Closing the sign-in dialog withdraws what its mode waits for and leaves it ready to sign in.
TEST(DismissSignIn, CancelsWhatTheModeWaitsFor) {
  namespace ui = velsor::ui;
  struct Case {
    int mode;
    const char* call;
  };
  for (const Case c : {Case{ui::SignInMode::SignIn, "cancel_google_sign_in"},
                       Case{ui::SignInMode::LinkGoogle, "cancel_link"},
                       Case{ui::SignInMode::LinkPhone, "cancel_link"}}) {
    SCOPED_TRACE(c.mode);
    AppWindow window;
    std::vector<std::string> calls;
    window.on_cancel_google_sign_in([&] { calls.emplace_back("cancel_google_sign_in"); });
    window.on_cancel_link([&] { calls.emplace_back("cancel_link"); });
    window.set_sign_in_dialog_mode(c.mode);
    window.set_sign_in_dialog_visible(true);
    window.dismiss_sign_in();
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
    EXPECT_FALSE(window.get_sign_in_dialog_visible());
    EXPECT_EQ(window.get_sign_in_dialog_mode(), ui::SignInMode::SignIn);
  }
}

// The sign-in screen closes whatever stood over the window, whichever mode the dialog was in,
// and asks for its options once; it withdraws nothing the dialog waited for.
TEST(ShowSignInScreen, ClosesTheDialogsAndAsksForTheOptions) {
  namespace ui = velsor::ui;
  for (const int mode :
       {ui::SignInMode::SignIn, ui::SignInMode::LinkGoogle, ui::SignInMode::LinkPhone}) {
    SCOPED_TRACE(mode);
    AppWindow window;
    std::vector<std::string> calls;
    window.on_refresh_sign_in_options([&] { calls.emplace_back("refresh_sign_in_options"); });
    window.on_cancel_google_sign_in([&] { calls.emplace_back("cancel_google_sign_in"); });
    window.on_cancel_link([&] { calls.emplace_back("cancel_link"); });
    window.set_settings_visible(true);
    window.set_sign_in_dialog_mode(mode);
    window.set_sign_in_dialog_visible(true);
    window.set_prestart_passed(true);
    window.set_api_key_input(QStringLiteral("typed key"));
    window.show_sign_in_screen();
    EXPECT_FALSE(window.get_settings_visible());
    EXPECT_FALSE(window.get_sign_in_dialog_visible());
    EXPECT_EQ(window.get_sign_in_dialog_mode(), ui::SignInMode::SignIn);
    EXPECT_FALSE(window.get_prestart_passed());
    EXPECT_TRUE(window.get_api_key_input().isEmpty());
    EXPECT_EQ(calls, std::vector<std::string>{"refresh_sign_in_options"});
  }
}

// The account entry opens the account settings when signed in, else the sign-in dialog.
TEST(OpenAccountEntry, SettingsWhenSignedInElseTheSignIn) {
  namespace ui = velsor::ui;
  for (const bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in);
    AppWindow window;
    std::vector<std::string> calls;
    window.on_refresh_account([&] { calls.emplace_back("refresh_account"); });
    window.on_refresh_sign_in_options([&] { calls.emplace_back("refresh_sign_in_options"); });
    window.set_signed_in(signed_in);
    window.set_sign_in_dialog_mode(ui::SignInMode::LinkPhone);
    window.open_account_entry();
    EXPECT_EQ(window.get_settings_visible(), signed_in);
    EXPECT_EQ(window.get_sign_in_dialog_visible(), !signed_in);
    EXPECT_EQ(window.get_sign_in_dialog_mode(),
              signed_in ? ui::SignInMode::LinkPhone : ui::SignInMode::SignIn);
    EXPECT_EQ(calls,
              std::vector<std::string>{signed_in ? "refresh_account" : "refresh_sign_in_options"});
  }
}

// The settings window opens on the tab asked for; a tab chosen in its sidebar switches, and the
// account's tabs also keep a closing window open. Either way the account's tabs refresh a
// signed-in account.
TEST(OpenSettings, OpensTheTabAndRefreshesTheAccountsTabs) {
  namespace ui = velsor::ui;
  struct Case {
    int tab;
    bool signed_in;
    int refreshes;
    bool sidebar_reopens;
  };
  for (const Case c : {Case{ui::SettingsTab::Translation, true, 0, false},
                       Case{ui::SettingsTab::AudioDevices, true, 0, false},
                       Case{ui::SettingsTab::General, true, 0, false},
                       Case{ui::SettingsTab::Account, true, 1, true},
                       Case{ui::SettingsTab::Account, false, 0, true},
                       Case{ui::SettingsTab::ApiUsage, true, 1, true},
                       Case{ui::SettingsTab::ApiUsage, false, 0, true},
                       Case{ui::SettingsTab::Community, true, 0, true}}) {
    for (const bool sidebar : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.tab << (sidebar ? " from the sidebar" : ""));
      AppWindow window;
      int refreshes = 0;
      window.on_refresh_account([&] { ++refreshes; });
      window.set_signed_in(c.signed_in);
      if (sidebar) {
        window.select_settings_tab(c.tab);
      } else {
        window.open_settings(c.tab);
      }
      EXPECT_EQ(window.get_settings_tab(), c.tab);
      EXPECT_EQ(window.get_settings_visible(), !sidebar || c.sidebar_reopens);
      EXPECT_EQ(refreshes, c.refreshes);
      window.close_settings();
      EXPECT_FALSE(window.get_settings_visible());
    }
  }
}

// The first-run guide moves one step at a time; its last step closes it and reports it done,
// and "Configure later" waits for an installation that runs.
TEST(Onboarding, StepsOnAndFinishesOnItsLastStep) {
  namespace ui = velsor::ui;
  AppWindow window;
  int completed = 0;
  window.on_onboarding_completed([&] { ++completed; });
  window.set_onboarding_visible(true);
  window.advance_onboarding();
  EXPECT_EQ(window.get_onboarding_step(), 1);
  window.onboarding_back();
  EXPECT_EQ(window.get_onboarding_step(), 0);
  window.set_onboarding_step(ui::OnboardingRules::VirtualDevices);
  window.set_install_requested(true);
  window.skip_onboarding_install();
  EXPECT_EQ(window.get_onboarding_step(), ui::OnboardingRules::VirtualDevices);
  window.set_install_requested(false);
  window.skip_onboarding_install();
  EXPECT_EQ(window.get_onboarding_step(), ui::OnboardingRules::MeetingApp);
  EXPECT_EQ(completed, 0);
  window.advance_onboarding();
  EXPECT_FALSE(window.get_onboarding_visible());
  EXPECT_EQ(window.get_onboarding_step(), ui::OnboardingRules::MeetingApp);
  EXPECT_EQ(completed, 1);
}

// A direction chosen is written and handed to the application, which saves it.
TEST(SelectDirection, WritesAndReportsTheDirection) {
  AppWindow window;
  std::vector<int> reported;
  window.on_direction_selected([&](int d) { reported.push_back(d); });
  window.select_direction(1);
  window.select_direction(0);
  EXPECT_EQ(window.get_direction_en_to_zh(), 0);
  EXPECT_EQ(reported, (std::vector<int>{1, 0}));
}

// A language chosen takes effect and is handed to the application, which stores it; the
// language already shown is no change and is not reported again.
TEST(ChooseInterfaceLanguage, WritesAndReportsOnlyAChange) {
  struct Case {
    bool english_now;
    bool chosen;
    bool reported;
  };
  for (const Case c : {Case{false, true, true},
                       Case{true, false, true},
                       Case{false, false, false},
                       Case{true, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.english_now << " -> " << c.chosen);
    AppWindow window;
    window.set_english_ui(c.english_now);
    std::vector<bool> reported;
    window.on_interface_language_changed([&](bool english) { reported.push_back(english); });
    window.choose_interface_language(c.chosen);
    EXPECT_EQ(window.get_english_ui(), c.chosen);
    EXPECT_EQ(reported, c.reported ? std::vector<bool>{c.chosen} : std::vector<bool>{});
  }
}

TEST(ShowConfigurationGuide, Table) {
  struct Case {
    const char* name;
    std::function<void(AppWindow&)> setup;
    bool shown;
  };
  const QVariantList captions{QVariantMap{{"text", "hi"}}};
  const Case cases[] = {
      {"signed in and idle", [](AppWindow&) {}, true},
      {"signed out", [](AppWindow& w) { w.set_signed_in(false); }, false},
      {"translating", [](AppWindow& w) { w.set_translating(true); }, false},
      {"start pending", [](AppWindow& w) { w.set_start_pending(true); }, false},
      {"venue running on the meeting page", [](AppWindow& w) { w.set_venue_running(true); }, false},
      {"onboarding", [](AppWindow& w) { w.set_onboarding_visible(true); }, false},
      {"captions of a running session",
       [&](AppWindow& w) {
         w.set_caption_rows(captions);
         w.set_translating(true);
       },
       false},
      {"captions of a failed session stay on screen",
       [&](AppWindow& w) {
         w.set_caption_rows(captions);
         w.show_session_status_text(velsor::texts::verbatim_notice("连接失败"));
         w.set_session_state(velsor::ui::SessionState::Failed);
       },
       false},
      {"captions of a normally stopped session are gone",
       [&](AppWindow& w) {
         w.set_caption_rows(captions);
         w.show_session_status_text(velsor::texts::verbatim_notice("已停止"));
         w.set_session_state(velsor::ui::SessionState::Stopped);
       },
       true},
      {"venue page, start pending there does not count",
       [](AppWindow& w) {
         w.set_current_page(2);
         w.set_start_pending(true);
       },
       true},
      {"venue page with venue captions on screen",
       [&](AppWindow& w) {
         w.set_current_page(2);
         w.set_venue_caption_rows(captions);
         w.set_venue_session_visible(true);
         w.set_venue_running(true);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow window;
    window.set_signed_in(true);
    window.set_configuration_guide_step(2);
    c.setup(window);
    window.show_configuration_guide();
    EXPECT_EQ(window.get_configuration_guide_visible(), c.shown);
    EXPECT_EQ(window.get_configuration_guide_step(), c.shown ? 0 : 2);
  }
}

// One device refresh at a time, none while audio is prepared; a started one clears the last
// catalogue error first.
// Next moves the configuration guide one step at a time and finishes it on its last step; Skip
// finishes it from any step. Finishing hides it and reports it once.
TEST(ConfigurationGuide, NextStepsOnAndTheLastStepOrSkipFinishes) {
  struct Case {
    int step;
    bool skip;
    int step_after;
    bool finished;
  };
  for (const Case c : {Case{0, false, 1, false},
                       Case{1, false, 2, false},
                       Case{2, false, 2, true},
                       Case{0, true, 0, true},
                       Case{1, true, 1, true}}) {
    SCOPED_TRACE(testing::Message() << c.step << (c.skip ? " skip" : " next"));
    AppWindow window;
    int completed = 0;
    window.on_configuration_guide_completed([&] { ++completed; });
    window.set_configuration_guide_step(c.step);
    window.set_configuration_guide_visible(true);
    if (c.skip) {
      window.finish_configuration_guide();
    } else {
      window.advance_configuration_guide();
    }
    EXPECT_EQ(window.get_configuration_guide_step(), c.step_after);
    EXPECT_EQ(window.get_configuration_guide_visible(), !c.finished);
    EXPECT_EQ(completed, c.finished ? 1 : 0);
  }
}

// The Hi-Fi Cable guide keeps the route its own moves chose, and closes confirming the set-up
// only when it is skipped as done.
TEST(HiFiCableGuide, KeepsItsRouteAndConfirmsOnlyWhenAsked) {
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed);
    AppWindow window;
    int confirms = 0;
    window.on_confirm_hifi_setup([&] { ++confirms; });
    window.set_windows_platform(true);
    window.set_meeting_bus_missing(true);
    window.open_audio_setup(0);
    window.show_audio_setup_route(2);
    EXPECT_EQ(window.get_audio_setup_route(), 2);
    window.close_audio_setup(confirmed);
    EXPECT_FALSE(window.get_audio_setup_open());
    EXPECT_EQ(confirms, confirmed ? 1 : 0);
  }
}

TEST(RequestDeviceRefresh, StartsARefreshOnlyWhenNoneRunsAndNothingIsPrepared) {
  struct Case {
    bool refreshing;
    bool preparing;
    bool starts;
  };
  for (const Case c : {Case{false, false, true},
                       Case{true, false, false},
                       Case{false, true, false},
                       Case{true, true, false}}) {
    SCOPED_TRACE(testing::Message()
                 << "refreshing " << c.refreshing << " preparing " << c.preparing);
    AppWindow window;
    int refreshes = 0;
    QString error_at_refresh = QStringLiteral("unset");
    window.on_refresh_audio_devices([&] {
      ++refreshes;
      error_at_refresh = window.get_catalog_error_text();
    });
    window.set_audio_refreshing(c.refreshing);
    window.set_audio_preparing(c.preparing);
    window.show_catalog_error_text(velsor::texts::verbatim_notice("earlier error"));
    window.request_device_refresh();
    EXPECT_EQ(refreshes, c.starts ? 1 : 0);
    EXPECT_EQ(window.get_catalog_refresh_requested(), c.starts);
    EXPECT_EQ(window.get_catalog_error_text().isEmpty(), c.starts);
    if (c.starts) {
      EXPECT_TRUE(error_at_refresh.isEmpty());
    }
  }
}

// Every toast ends on its own, also one that no controller clears.
TEST(Toast, EndsOnItsOwn) {
  AppWindow w;
  w.show_toast_text(velsor::texts::Notice(velsor::texts::NoticeKind::copied));
  QSignalSpy changes(&w, &AppWindow::toast_text_changed);
  const int bound = static_cast<int>(velsor::ui::kToastLifetime.count()) * 4;
  ASSERT_TRUE(changes.wait(bound));
  EXPECT_TRUE(w.get_toast_text().isEmpty());
}

// A row chosen in an option list is the window's before the application hears of it, and only
// that list's row changes.
TEST(ChooseOption, WritesTheListsRowThenTellsTheApplication) {
  namespace ui = velsor::ui;
  struct Case {
    int list;
    int (AppWindow::*row)() const;
    void (AppWindow::*listen)(std::function<void(int)>);
  };
  const Case cases[] = {
      {ui::OptionList::Microphone,
       &AppWindow::get_microphone_index,
       &AppWindow::on_microphone_selected},
      {ui::OptionList::Output, &AppWindow::get_output_index, &AppWindow::on_output_selected},
      {ui::OptionList::Source, &AppWindow::get_source_index, &AppWindow::on_source_selected},
      {ui::OptionList::MeetingService,
       &AppWindow::get_meeting_service_index,
       &AppWindow::on_service_selected},
      {ui::OptionList::VoiceOption,
       &AppWindow::get_voice_option_index,
       &AppWindow::on_voice_option_selected},
      {ui::OptionList::VoiceMode,
       &AppWindow::get_voice_mode_index,
       &AppWindow::on_voice_mode_selected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    AppWindow window;
    std::vector<std::pair<int, int>> heard;  // the row told and the row the window held then
    for (const Case& other : cases) {
      (window.*other.listen)([&](int row) {
        heard.emplace_back(row, other.list == c.list ? (window.*other.row)() : -1);
      });
    }
    window.choose_option(c.list, 2);
    EXPECT_EQ((window.*c.row)(), 2);
    EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{2, 2}}));
    for (const Case& other : cases) {
      if (other.list != c.list) {
        EXPECT_NE((window.*other.row)(), 2) << other.list;
      }
    }
  }
}

// The key dialog opened from the translation settings is the meeting service's and opens empty
// on the workspace in force; closing it drops the typed key.
TEST(KeyDialog, OpensForTheMeetingsServiceAndDropsTheKeyOnClosing) {
  namespace ui = velsor::ui;
  AppWindow window;
  window.set_api_key_dialog_venue(true);
  window.set_meeting_service_index(ui::ServiceKind::Qwen);
  window.set_qwen_workspace_id(QStringLiteral("ws-1"));
  // What the dialog showed when it was last left: the typed key and a refusal.
  window.set_api_key_input(QStringLiteral("sk-old"));
  window.show_api_key_dialog_error(
      velsor::texts::Notice(velsor::texts::NoticeKind::key_incomplete));
  window.open_key_dialog();
  EXPECT_TRUE(window.get_api_key_input().isEmpty());
  EXPECT_TRUE(window.get_api_key_dialog_error().isEmpty());
  EXPECT_TRUE(window.get_prestart_passed());
  EXPECT_FALSE(window.get_api_key_dialog_venue());
  EXPECT_EQ(window.get_api_key_dialog_service(), ui::ServiceKind::Qwen);
  EXPECT_EQ(window.get_active_voice_id(), QStringLiteral("ws-1"));
  window.set_api_key_input(QStringLiteral("sk-typed"));
  window.close_key_dialog();
  EXPECT_FALSE(window.get_prestart_passed());
  EXPECT_TRUE(window.get_api_key_input().isEmpty());
}

// A change of the meeting's service takes down the voice notice, which spoke of the voice list of
// the service before, and does so before the application hears of the choice: a notice the
// application writes for the new service stands, also once queued work has run.
TEST(VoiceNotice, AServiceChangeTakesItDownBeforeTheApplicationHears) {
  namespace ui = velsor::ui;
  namespace texts = velsor::texts;
  enum class How { Chosen, SameServiceChosen, WrittenByTheApplication };
  struct Case {
    const char* name;
    How how;
    bool application_notice;  // the application answers the choice with a notice of its own
    int kind_after;
    const char* text_after;
  };
  const char* const old_text = "old voice notice";
  const char* const new_text = "new voice notice";
  const Case cases[] = {
      {"a service chosen", How::Chosen, false, ui::VoiceNotice::Clear, ""},
      {"the application's notice stands",
       How::Chosen,
       true,
       ui::VoiceNotice::VoiceUnavailable,
       new_text},
      {"the same service chosen again",
       How::SameServiceChosen,
       false,
       ui::VoiceNotice::SaveFailed,
       old_text},
      {"the service written by the application",
       How::WrittenByTheApplication,
       false,
       ui::VoiceNotice::Clear,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow window;
    window.set_meeting_service_index(ui::ServiceKind::Doubao);
    window.set_voice_settings_notice_kind(ui::VoiceNotice::SaveFailed);
    window.show_voice_settings_notice(texts::verbatim_notice(old_text));
    std::vector<int> heard;
    window.on_service_selected([&](int service) {
      heard.push_back(service);
      if (!c.application_notice) return;
      window.set_voice_settings_notice_kind(ui::VoiceNotice::VoiceUnavailable);
      window.show_voice_settings_notice(texts::verbatim_notice(new_text));
    });
    switch (c.how) {
      case How::Chosen:
        window.choose_option(ui::OptionList::MeetingService, ui::ServiceKind::Qwen);
        break;
      case How::SameServiceChosen:
        window.choose_option(ui::OptionList::MeetingService, ui::ServiceKind::Doubao);
        break;
      case How::WrittenByTheApplication:
        window.set_meeting_service_index(ui::ServiceKind::Qwen);
        break;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.size(), c.how == How::WrittenByTheApplication ? 0U : 1U);
    EXPECT_EQ(window.get_voice_settings_notice_kind(), c.kind_after);
    EXPECT_EQ(window.get_voice_settings_notice(), QString::fromUtf8(c.text_after));
  }
}

// The two workspace fields: the settings' field is the window's at once and the application is
// told, before which the window holds the typed text and after which the text the application
// keeps stands; the key dialog's field only edits the dialog (it is saved when the dialog is
// submitted) and, as any edit there, takes down the dialog's refusal.
TEST(Workspace, EachFieldEditsItsOwnTextAndOnlyTheSettingsTellTheApplication) {
  namespace texts = velsor::texts;
  struct Case {
    const char* name;
    std::function<void(AppWindow&, const QString&)> edit;
    const char* selected_after;
    const char* active_after;
    bool told;
    bool refusal_stays;
  };
  const Case cases[] = {
      {"settings field",
       [](AppWindow& w, const QString& t) { w.edit_settings_workspace(t); },
       "kept",
       "dialog-before",
       true,
       true},
      {"key dialog's workspace",
       [](AppWindow& w, const QString& t) { w.edit_key_dialog_workspace(t); },
       "settings-before",
       "typed",
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow window;
    window.set_selected_voice_id(QStringLiteral("settings-before"));
    window.set_active_voice_id(QStringLiteral("dialog-before"));
    window.set_api_key_input(QStringLiteral("sk-typed"));
    window.show_api_key_dialog_error(texts::Notice(texts::NoticeKind::workspace_needed));
    std::vector<std::pair<QString, QString>> told;  // the text told and the field's text then
    window.on_qwen_workspace_changed([&](const QString& text) {
      told.emplace_back(text, window.get_selected_voice_id());
      // The application keeps its normalised form of what was typed.
      window.set_selected_voice_id(QStringLiteral("kept"));
    });
    c.edit(window, QStringLiteral("typed"));
    EXPECT_EQ(window.get_selected_voice_id(), QString::fromUtf8(c.selected_after));
    EXPECT_EQ(window.get_active_voice_id(), QString::fromUtf8(c.active_after));
    using Told = std::vector<std::pair<QString, QString>>;
    const Told told_after =
        c.told ? Told{{QStringLiteral("typed"), QStringLiteral("typed")}} : Told{};
    EXPECT_EQ(told, told_after);
    EXPECT_EQ(window.get_api_key_dialog_error().isEmpty(), !c.refusal_stays);
    EXPECT_EQ(window.get_api_key_input(), QStringLiteral("sk-typed"));
  }
}

// An edit in the key dialog takes down its refusal, which spoke of what was typed before, and
// leaves what is typed as it stands.
TEST(KeyDialog, AnEditTakesDownTheRefusalAndLeavesWhatIsTyped) {
  namespace texts = velsor::texts;
  AppWindow window;
  window.set_api_key_input(QStringLiteral("sk-typed"));
  window.set_active_voice_id(QStringLiteral("ws-typed"));
  window.show_api_key_dialog_error(texts::Notice(texts::NoticeKind::key_incomplete));
  ASSERT_FALSE(window.get_api_key_dialog_error().isEmpty());
  window.key_dialog_edited();
  EXPECT_TRUE(window.get_api_key_dialog_error().isEmpty());
  EXPECT_TRUE(window.shown_api_key_dialog_error().empty());
  EXPECT_EQ(window.get_api_key_input(), QStringLiteral("sk-typed"));
  EXPECT_EQ(window.get_active_voice_id(), QStringLiteral("ws-typed"));
}

// The setup guide of a service's keys takes down the failure of the last try before it asks the
// application to open it, so a failure the application reports for this try stands.
TEST(KeyGuide, TakesDownTheLastFailureBeforeTheApplicationTries) {
  namespace ui = velsor::ui;
  namespace texts = velsor::texts;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    AppWindow window;
    const texts::Notice failure(texts::NoticeKind::service_page_invalid);
    const QString failure_text = QString::fromStdString(texts::render(failure, false));
    ASSERT_FALSE(failure_text.isEmpty());
    window.show_provider_console_error(texts::verbatim_notice("the last try failed"));
    std::vector<std::pair<int, QString>> asked;  // the service and the failure shown then
    window.on_open_provider_console([&](int service) {
      asked.emplace_back(service, window.get_provider_console_error());
      if (fails) window.show_provider_console_error(failure);
    });
    window.open_key_guide(ui::ServiceKind::Qwen);
    EXPECT_EQ(asked, (std::vector<std::pair<int, QString>>{{ui::ServiceKind::Qwen, QString()}}));
    EXPECT_EQ(window.get_provider_console_error(), fails ? failure_text : QString());
  }
}

// Each step of the sign-in forms takes down the message of the step before and asks the
// application for itself.
TEST(SignInForms, EachStepTakesDownTheMessageBeforeIt) {
  namespace ui = velsor::ui;
  namespace texts = velsor::texts;
  AppWindow window;
  std::vector<std::string> calls;
  window.on_sign_in_with_google([&] { calls.emplace_back("google"); });
  window.on_send_sms_code([&] { calls.emplace_back("send"); });
  window.on_verify_sms_code([&] { calls.emplace_back("verify"); });
  const texts::Notice shown(texts::NoticeKind::copy_failed);
  window.show_sign_in_dialog_message(shown);
  window.show_account_notice(shown);
  window.take_sign_in_step(ui::SignInStep::SendCode);
  EXPECT_TRUE(window.get_account_notice().isEmpty());
  EXPECT_FALSE(window.get_sign_in_dialog_message().isEmpty());
  window.take_sign_in_step(ui::SignInStep::Google);
  EXPECT_TRUE(window.get_sign_in_dialog_message().isEmpty());
  window.show_account_notice(shown);
  window.take_sign_in_step(ui::SignInStep::VerifyCode);
  EXPECT_TRUE(window.get_account_notice().isEmpty());
  EXPECT_EQ(calls, (std::vector<std::string>{"send", "google", "verify"}));
}

// The guide starts again from its first step, over a closed settings window.
TEST(RestartOnboarding, FromTheFirstStepWithTheSettingsClosed) {
  namespace ui = velsor::ui;
  AppWindow window;
  window.open_settings(ui::SettingsTab::General);
  window.set_onboarding_step(ui::OnboardingRules::MeetingApp);
  window.restart_onboarding();
  EXPECT_FALSE(window.get_settings_visible());
  EXPECT_TRUE(window.get_onboarding_visible());
  EXPECT_EQ(window.get_onboarding_step(), 0);
}

// The guide run again can be left as it was found, nothing reported, until it closes; the first
// run's guide, and a run again already finished, cannot.
TEST(RestartOnboarding, OnlyTheGuideRunAgainIsLeft) {
  namespace ui = velsor::ui;
  int completed = 0;
  AppWindow again;
  again.on_onboarding_completed([&completed] { ++completed; });
  again.restart_onboarding();
  again.set_onboarding_step(ui::OnboardingRules::MeetingApp);
  again.leave_onboarding();
  EXPECT_FALSE(again.get_onboarding_visible());
  EXPECT_FALSE(again.get_settings_visible());
  EXPECT_EQ(completed, 0);

  AppWindow first_run;
  first_run.set_onboarding_visible(true);
  first_run.leave_onboarding();
  EXPECT_TRUE(first_run.get_onboarding_visible());

  // Finished, the guide run again is done with: the first run shown later stays.
  AppWindow finished;
  finished.on_onboarding_completed([&completed] { ++completed; });
  finished.restart_onboarding();
  finished.set_onboarding_step(ui::OnboardingRules::MeetingApp);
  finished.advance_onboarding();
  EXPECT_EQ(completed, 1);
  finished.set_onboarding_visible(true);
  finished.leave_onboarding();
  EXPECT_TRUE(finished.get_onboarding_visible());
}

// Never over a running translation: the guide would cover the window and leave the meeting or
// the venue running unseen.
TEST(RestartOnboarding, RefusedWhileATranslationRunsOrStarts) {
  namespace ui = velsor::ui;
  struct Case {
    const char* name;
    void (AppWindow::*running)(bool);
  };
  for (const Case c : {Case{"translating", &AppWindow::set_translating},
                       Case{"start pending", &AppWindow::set_start_pending},
                       Case{"venue running", &AppWindow::set_venue_running}}) {
    SCOPED_TRACE(c.name);
    AppWindow window;
    window.open_settings(ui::SettingsTab::General);
    (window.*c.running)(true);
    window.restart_onboarding();
    EXPECT_TRUE(window.get_settings_visible());
    EXPECT_FALSE(window.get_onboarding_visible());
  }
}

// Each layer of the voice manager shows and hides through the window; opening the manager
// names its service and asks the application for that service's voices.
TEST(VoicePanels, EachLayerIsItsOwnFlagAndTheManagerAsksForItsVoices) {
  namespace ui = velsor::ui;
  struct Case {
    int panel;
    std::function<bool(const AppWindow&)> shown;
  };
  const Case cases[] = {
      {ui::VoicePanel::Manager, [](const AppWindow& w) { return w.get_voice_manager_busy(); }},
      {ui::VoicePanel::Reference, [](const AppWindow& w) { return w.get_reference_page_open(); }},
      {ui::VoicePanel::Creation, [](const AppWindow& w) { return w.get_voice_creation_running(); }},
      {ui::VoicePanel::Confirm, [](const AppWindow& w) { return w.get_voice_confirm_visible(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    AppWindow window;
    window.show_voice_panel(c.panel, true);
    for (const Case& other : cases) EXPECT_EQ(other.shown(window), other.panel == c.panel);
    window.show_voice_panel(c.panel, false);
    EXPECT_FALSE(c.shown(window));
  }
  for (const bool qwen : {true, false}) {
    SCOPED_TRACE(qwen);
    AppWindow window;
    std::vector<bool> asked;  // whether each request was to close the manager
    window.on_voice_query_requested([&](bool closing) { asked.push_back(closing); });
    window.open_voice_manager(qwen);
    EXPECT_EQ(window.get_voice_provider_qwen(), qwen);
    EXPECT_TRUE(window.get_voice_manager_busy());
    EXPECT_EQ(asked, std::vector<bool>{false});
  }
}

// The forms' fields and choices are written through the window, each to its own property
// alone.
TEST(FormFields, EachWritesItsOwnProperty) {
  namespace ui = velsor::ui;
  struct Text {
    std::function<void(AppWindow&, const QString&)> edit;
    QString (AppWindow::*shown)() const;
  };
  const auto sign_in = [](int field) {
    return [field](AppWindow& w, const QString& t) { w.edit_sign_in_field(field, t); };
  };
  const auto voice = [](int field) {
    return [field](AppWindow& w, const QString& t) { w.edit_voice_text(field, t); };
  };
  const Text texts[] = {
      {sign_in(ui::SignInField::CountryCode), &AppWindow::get_phone_country_code},
      {sign_in(ui::SignInField::PhoneNumber), &AppWindow::get_phone_number},
      {sign_in(ui::SignInField::SmsCode), &AppWindow::get_sms_code},
      {voice(ui::VoiceText::SlotId), &AppWindow::get_voice_slot_id},
      {voice(ui::VoiceText::Name), &AppWindow::get_voice_name},
      {voice(ui::VoiceText::ReferenceText), &AppWindow::get_voice_reference_text},
      {voice(ui::VoiceText::PreviewText), &AppWindow::get_voice_preview_text},
      {voice(ui::VoiceText::NamePrefix), &AppWindow::get_voice_name_prefix},
  };
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(i);
    AppWindow window;
    texts[i].edit(window, QStringLiteral("typed"));
    for (std::size_t j = 0; j < std::size(texts); ++j) {
      EXPECT_EQ((window.*texts[j].shown)() == QStringLiteral("typed"), i == j) << j;
    }
  }
  struct Flag {
    int flag;
    bool (AppWindow::*shown)() const;
  };
  const Flag flags[] = {
      {ui::VoiceFlag::AudioEnglish, &AppWindow::get_voice_audio_english},
      {ui::VoiceFlag::UseExistingSlot, &AppWindow::get_voice_use_existing_slot},
      {ui::VoiceFlag::AllowRetrain, &AppWindow::get_voice_allow_retrain},
      {ui::VoiceFlag::PrefixQuery, &AppWindow::get_voice_prefix_option},
  };
  const AppWindow fresh;
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.flag);
    AppWindow window;
    window.choose_voice_flag(f.flag, !(fresh.*f.shown)());
    for (const Flag& other : flags) {
      EXPECT_EQ((window.*other.shown)(), (fresh.*other.shown)() != (other.flag == f.flag))
          << other.flag;
    }
  }
}

// Escape closes an optional update and leaves a required one; the dialog's first button closes
// an optional update and quits for a required one.
TEST(UpdateDialog, ARequiredUpdateStaysAndItsFirstButtonQuits) {
  for (const bool required : {false, true}) {
    SCOPED_TRACE(required);
    AppWindow window;
    int quits = 0;
    window.on_quit_application([&] { ++quits; });
    window.set_update_required(required);
    window.set_update_dialog_visible(true);
    window.dismiss_update();
    EXPECT_EQ(window.get_update_dialog_visible(), required);
    window.set_update_dialog_visible(true);
    window.decline_update();
    EXPECT_EQ(window.get_update_dialog_visible(), required);
    EXPECT_EQ(quits, required ? 1 : 0);
  }
}

// The install prompt opens and closes through the window; its Install closes it first and then
// asks for the installation. The session failure's dialog closes the same way.
TEST(InstallPrompt, InstallClosesThePromptAndAsksForTheInstallation) {
  AppWindow window;
  std::vector<bool> open_when_asked;
  window.on_install_virtual_devices(
      [&] { open_when_asked.push_back(window.get_installing_virtual_devices()); });
  window.show_install_prompt(true);
  EXPECT_TRUE(window.get_installing_virtual_devices());
  window.show_install_prompt(false);
  EXPECT_FALSE(window.get_installing_virtual_devices());
  window.show_install_prompt(true);
  window.confirm_install();
  EXPECT_FALSE(window.get_installing_virtual_devices());
  EXPECT_EQ(open_when_asked, std::vector<bool>{false});
  window.set_session_failure_visible(true);
  window.dismiss_session_failure();
  EXPECT_FALSE(window.get_session_failure_visible());
}
