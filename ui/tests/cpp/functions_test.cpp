// The window's public functions.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>

#include "velsor/ui/app_window.hpp"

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
