// The audio set-up's window actions driven on the real window, with the slow work, the openers
// and the thread start faked, the settings in a real file of a temporary folder; and the
// installation and the cable test for real on a private audio server.
#include "devices/audio_setup_controllers.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "../../engine_loop/tests/fake_ui.hpp"
#include "app/application_end.hpp"
#include "app/program_contexts.hpp"
#include "interface/interface_controllers.hpp"
#include "interface/onboarding_controllers.hpp"
#include "velsor/core/build_platform.hpp"
#include "velsor/core/log.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/platform/file_system.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/testing/pulse_server.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

namespace velsor::program {
namespace {

using devices::CableDetection;
using devices::CableStatus;
using Kind = CableStatus::Kind;

audio::AudioDevice device(std::string id, bool output) {
  return {id, id, 48000, 2, output, false};
}

// Both cables ready on fixed endpoints.
CableDetection ready_cables() {
  CableDetection d;
  d.speak_render_id = "vb_in";
  d.speak_capture_id = "vb_out";
  d.listen_render_id = "hifi_in";
  d.listen_capture_id = "hifi_out";
  d.devices = {device("vb_out", false),
               device("hifi_out", false),
               device("vb_in", true),
               device("hifi_in", true)};
  d.speak_status = CableStatus::of(Kind::ready);
  d.listen_status = CableStatus::of(Kind::ready);
  return d;
}

// Starts threads that the test joins before it ends, or refuses them.
class Threads {
 public:
  ~Threads() { join(); }
  Result<void, ThreadRefusal> spawn(std::string name, std::move_only_function<void()> body) {
    std::lock_guard lock(mutex_);
    names.push_back(name);
    if (refuse) return std::unexpected(ThreadRefusal{ENOMEM, "Cannot allocate memory"});
    threads_.emplace_back(std::move(body));
    return {};
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  bool refuse = false;
  std::vector<std::string> names;

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// The program's settings cell and file, the window and its UI queue, and the set-up's actions
// installed on them.
class AudioSetupActions : public ::testing::Test {
 protected:
  AudioSetupActions() {
    p.settings_store = std::make_shared<app::SettingsStore>(settings_dir());
    p.settings = std::make_shared<SettingsCell>(app::Settings{});
    window.on_refresh_audio_devices([this] { ++refreshes; });
  }
  ~AudioSetupActions() override { threads.join(); }

  std::filesystem::path settings_dir() const { return dir.path() / "Velsor"; }

  // What the fakes do unless a test says otherwise: everything succeeds.
  AudioSetupDeps fake_deps() {
    AudioSetupDeps deps;
    deps.spawn = [this](std::string name, std::move_only_function<void()> body) {
      return threads.spawn(std::move(name), std::move(body));
    };
    deps.configure_hifi_cable = [this] {
      ++configurations;
      return configuration;
    };
    deps.test_cables = [this] {
      ++cable_tests;
      return cable_test;
    };
    deps.install_cables = [this] {
      ++installs;
      return install;
    };
    deps.detect = [] {
      return devices::DetectResult(std::unexpected(texts::reason_notice("no audio server")));
    };
    deps.routes = &routes;
    deps.open_url = [this](std::string_view url) -> Result<void, platform::LinkFailure> {
      opened.emplace_back(url);
      if (link_failure) return std::unexpected(*link_failure);
      return {};
    };
    // The real panel opener with a stand-in panel; its reaper thread is one of the test's.
    deps.open_sound_panel = [this](const workers::SpawnDetached& spawn) {
      return platform::launch_sound_panel(spawn, panel);
    };
    deps.open_microphone_settings = deps.open_sound_panel;
    return deps;
  }
  void install_actions() { install_audio_setup(devices_context(p), window, ui, fake_deps()); }

  // A file where the settings folder should be: every save fails until it goes.
  void break_saves() {
    std::filesystem::remove_all(settings_dir());
    std::ofstream(settings_dir()) << "not a folder";
  }
  void mend_saves() { std::filesystem::remove(settings_dir()); }
  app::Settings saved_settings() const { return app::SettingsStore(settings_dir()).load(); }

  // Runs the completion the action's thread posts.
  void complete() {
    ASSERT_EQ(ui->drain(1), 1);
    threads.join();
  }

  velsor::test::TempDir dir;
  // A file layer a test may make fail; it outlives the settings store made on it.
  platform::FaultInjectingFileSystem faulty_fs;
  Program p;
  ui::AppWindow window;
  std::shared_ptr<engine_loop::testing::FakeUi> ui =
      std::make_shared<engine_loop::testing::FakeUi>();
  Threads threads;
  devices::RouteRegistry routes;
  int refreshes = 0;
  int configurations = 0;
  int cable_tests = 0;
  int installs = 0;
  devices::HifiSetupResult configuration = ready_cables();
  devices::CableTestResult cable_test;
  std::expected<void, Notice> install;
  std::filesystem::path panel = "/bin/true";
  std::vector<std::string> opened;
  std::optional<platform::LinkFailure> link_failure;  // what the page opener fails with
};

// ---- When the long actions start ----

TEST_F(AudioSetupActions, TheLongActionsStartOnlyWhenNothingBlocksThem) {
  install_actions();
  enum Action { configure, test };
  struct Case {
    const char* what;
    Action action;
    void (ui::AppWindow::*set)(bool);
    bool starts;
  };
  const Case cases[] = {
      {"configure, translating", configure, &ui::AppWindow::set_translating, false},
      {"configure, venue running", configure, &ui::AppWindow::set_venue_running, false},
      {"configure, preparing audio", configure, &ui::AppWindow::set_audio_preparing, false},
      {"configure, refreshing devices", configure, &ui::AppWindow::set_audio_refreshing, false},
      {"configure, nothing running", configure, nullptr, true},
      {"test, translating", test, &ui::AppWindow::set_translating, false},
      {"test, venue running", test, &ui::AppWindow::set_venue_running, false},
      {"test, preparing audio", test, &ui::AppWindow::set_audio_preparing, false},
      {"test, refreshing devices", test, &ui::AppWindow::set_audio_refreshing, true},
      {"test, nothing running", test, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto set : {&ui::AppWindow::set_translating,
                     &ui::AppWindow::set_venue_running,
                     &ui::AppWindow::set_audio_preparing,
                     &ui::AppWindow::set_audio_refreshing}) {
      (window.*set)(false);
    }
    if (c.set != nullptr) (window.*c.set)(true);
    window.set_virtual_devices_verified(true);
    const auto spawned = threads.names.size();
    if (c.action == configure) {
      window.invoke_retry_audio_setup();
    } else {
      window.invoke_recheck_virtual_devices();
    }
    EXPECT_EQ(threads.names.size() - spawned, c.starts ? 1u : 0u);
    // An ignored click changes nothing; a started one marks the preparation and its checks.
    EXPECT_EQ(window.get_virtual_devices_verified(), !c.starts);
    if (c.starts) {
      EXPECT_TRUE(window.get_audio_preparing());
      EXPECT_EQ(window.get_device_check_running(), c.action == configure);
      complete();
      EXPECT_FALSE(window.get_audio_preparing());
    }
  }
}

// ---- Confirming the recommendation ----

TEST_F(AudioSetupActions, ConfirmingSavesTheChoiceAndShowsWhenTheSaveFailed) {
  install_actions();
  window.invoke_confirm_hifi_setup();
  EXPECT_TRUE(window.get_hifi_setup_confirmed());
  EXPECT_TRUE(saved_settings().hifi_recommendation_dismissed);
  EXPECT_TRUE(window.get_status_notice().isEmpty());

  window.set_hifi_setup_confirmed(false);
  break_saves();
  window.invoke_confirm_hifi_setup();
  EXPECT_FALSE(window.get_hifi_setup_confirmed());
  EXPECT_FALSE(window.get_status_notice().isEmpty());
  // The choice stays for the run.
  EXPECT_TRUE(p.settings->lock()->hifi_recommendation_dismissed);
}

// Confirming the recommendation and starting a cable test write the whole settings record: the
// word of an earlier refusal ("Could not save settings: …") goes once one of them writes the file,
// and their own refusal is told in those words, so that any later save that writes the file takes
// it down.
TEST_F(AudioSetupActions, SavesOfTheSetUpPageTellWhatSettingsTomlAnswered) {
  const Notice unsaved(NoticeKind::settings_save_failed, {velsor::texts::verbatim_notice("ro")});
  enum Action { confirm, test };
  struct Case {
    const char* what;
    Action action;
    bool saves_fail;
    NoticeKind shown;
  };
  const Case cases[] = {
      {"confirming, the file writable again", confirm, false, NoticeKind::none},
      {"confirming, the file refusing", confirm, true, NoticeKind::settings_save_failed},
      {"a cable test, the file writable again", test, false, NoticeKind::none},
      {"a cable test, the file refusing", test, true, NoticeKind::settings_save_failed},
  };
  install_actions();
  window.set_english_ui(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.show_status_notice(unsaved);
    if (c.saves_fail) break_saves();
    if (c.action == confirm) {
      window.invoke_confirm_hifi_setup();
    } else {
      window.invoke_recheck_virtual_devices();
    }
    EXPECT_EQ(window.shown_status_notice().kind(), c.shown);
    if (c.saves_fail) {
      EXPECT_TRUE(window.get_status_notice().startsWith("Could not save settings: "));
      mend_saves();
    } else if (c.action == test) {
      complete();
    }
  }
}

// ---- Automatic Hi-Fi Cable configuration ----

TEST_F(AudioSetupActions, AConfigurationAdoptsTheCablesSavesThemAndRefreshesTheDevices) {
  p.settings->lock()->windows_cables_verified = "an earlier pair";
  install_actions();
  window.show_audio_setup_error(velsor::texts::verbatim_notice("earlier error"));
  window.set_device_refresh_after_preflight(true);
  window.invoke_retry_audio_setup();
  EXPECT_TRUE(window.get_audio_setup_error().isEmpty());
  EXPECT_FALSE(window.get_device_refresh_after_preflight());
  EXPECT_EQ(refreshes, 0);
  complete();
  EXPECT_EQ(threads.names, std::vector<std::string>{"velsor-hifi-setup"});
  EXPECT_EQ(configurations, 1);
  EXPECT_FALSE(window.get_audio_preparing());
  EXPECT_FALSE(window.get_device_check_running());
  EXPECT_TRUE(window.get_device_refresh_after_preflight());
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(window.get_virtual_mic_status_text(), QStringLiteral("已就绪"));
  const app::Settings saved = saved_settings();
  EXPECT_EQ(saved.windows_audio.speak_render_id, "vb_in");
  EXPECT_EQ(saved.windows_audio.listen_capture_id, "hifi_out");
  EXPECT_EQ(saved.windows_cables_verified, "");
  EXPECT_EQ(p.settings->lock()->windows_cables_verified, "");
  EXPECT_EQ(routes.current_routes().value().speak_capture_id, "vb_out");
}

TEST_F(AudioSetupActions, AFailedConfigurationShowsTheFixedTextAndLogsTheDetail) {
  struct Case {
    const char* what;
    devices::HifiSetupResult configuration;
    bool saves_fail;
    bool english;
    std::string logged;
    const char* shown;
  };
  const Case cases[] = {
      {"the configuration fails",
       std::unexpected(Notice(NoticeKind::hifi_no_common_format)),
       false,
       false,
       "No common stereo 48 kHz format is supported",
       "暂时未能完成配置。请关闭正在使用 VelsorMeetingBus 的应用后重试，也可以手动设置。"},
      {"the configuration fails, English",
       std::unexpected(Notice(NoticeKind::hifi_no_common_format)),
       false,
       true,
       "No common stereo 48 kHz format is supported",
       "Couldn't complete setup. Close any apps using VelsorMeetingBus and try again, or use "
       "manual settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p.settings->lock()->windows_cables_verified = "an earlier pair";
    configuration = c.configuration;
    if (c.saves_fail) break_saves();
    install_actions();
    window.set_english_ui(c.english);
    refreshes = 0;
    log::LogCapture log;
    window.invoke_retry_audio_setup();
    complete();
    EXPECT_EQ(window.get_audio_setup_error().toStdString(), c.shown);
    EXPECT_FALSE(window.get_audio_preparing());
    EXPECT_FALSE(window.get_device_check_running());
    EXPECT_FALSE(window.get_device_refresh_after_preflight());
    EXPECT_EQ(refreshes, 0);
    const auto lines = log.texts_starting_with("VELSOR_HIFI automatic_configuration_failed error=");
    ASSERT_EQ(lines.size(), 1u);
    if (!c.logged.empty()) {
      EXPECT_EQ(lines[0], "VELSOR_HIFI automatic_configuration_failed error=" + c.logged);
    }
    // No pair counts as verified after a configuration, whether or not it could be saved.
    EXPECT_EQ(p.settings->lock()->windows_cables_verified,
              c.configuration ? "" : "an earlier pair");
    mend_saves();
  }
}

// The cables a configuration set up are in force for the run though settings.toml refuses them:
// the routes are registered and the devices refreshed, and the refusal is told as one ("Could
// not save settings: …"), never as a configuration that failed; a configuration the file takes
// takes that word of an earlier refusal down.
TEST_F(AudioSetupActions, AConfigurationSettingsTomlRefusesIsInForceAndSaidUnsaved) {
  const Notice unsaved(NoticeKind::settings_save_failed, {velsor::texts::verbatim_notice("ro")});
  struct Case {
    const char* what;
    bool saves_fail;
    bool told_before;
    NoticeKind shown;
  };
  const Case cases[] = {
      {"the file refuses", true, false, NoticeKind::settings_save_failed},
      {"the file takes it after an unsaved choice", false, true, NoticeKind::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p.settings = std::make_shared<SettingsCell>(app::Settings{});
    p.settings->lock()->windows_cables_verified = "an earlier pair";
    if (c.saves_fail) break_saves();
    install_actions();
    window.set_english_ui(true);
    if (c.told_before) window.show_status_notice(unsaved);
    refreshes = 0;
    log::LogCapture log;
    window.invoke_retry_audio_setup();
    complete();
    EXPECT_TRUE(window.get_audio_setup_error().isEmpty());
    EXPECT_TRUE(log.texts_starting_with("VELSOR_HIFI automatic_configuration_failed").empty());
    EXPECT_EQ(log.texts_starting_with("VELSOR_SETTINGS audio save failed").size(),
              c.saves_fail ? 1U : 0U);
    EXPECT_EQ(window.shown_status_notice().kind(), c.shown);
    if (c.saves_fail) {
      EXPECT_TRUE(window.get_status_notice().startsWith("Could not save settings: "));
    }
    EXPECT_TRUE(window.get_device_refresh_after_preflight());
    EXPECT_EQ(refreshes, 1);
    const app::Settings in_force = *p.settings->lock();
    EXPECT_EQ(in_force.windows_audio.speak_render_id, "vb_in");
    EXPECT_EQ(in_force.windows_audio.listen_capture_id, "hifi_out");
    EXPECT_EQ(in_force.windows_cables_verified, "");
    EXPECT_EQ(routes.current_routes().value().speak_capture_id, "vb_out");
    if (c.saves_fail) mend_saves();
  }
}

// ---- Cable test ----

TEST_F(AudioSetupActions, ACableTestForgetsTheOldVerdictFirstAndShowsTheNewOne) {
  struct Case {
    const char* what;
    devices::CableTestResult outcome;
    bool english;
    bool verified;
    const char* notice;
    const char* detail;
  };
  const Case cases[] = {
      {"passed",
       {},
       false,
       true,
       "",
       "线路信号与隔离检测通过。请将会议软件的麦克风设为 VelsorVirtualMic，扬声器设为 "
       "VelsorMeetingBus。"},
      {"passed, English",
       {},
       true,
       true,
       "",
       "Cable signal and isolation check passed. Use VelsorVirtualMic as the meeting microphone "
       "and VelsorMeetingBus as its speaker."},
      // The test's own notice, in the window's language.
      {"failed",
       std::unexpected(
           velsor::texts::Notice(velsor::texts::NoticeKind::devices_changed_during_test)),
       false,
       false,
       "测试期间音频设备发生了变化；请重新检测",
       "earlier detail"},
      {"failed, English",
       std::unexpected(
           velsor::texts::Notice(velsor::texts::NoticeKind::devices_changed_during_test)),
       true,
       false,
       "Audio devices changed during the test; detect again",
       "earlier detail"},
  };
  install_actions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p.settings->lock()->windows_cables_verified = "an earlier pair";
    cable_test = c.outcome;
    window.set_english_ui(c.english);
    window.show_status_notice(velsor::texts::verbatim_notice("earlier notice"));
    window.show_virtual_devices_detail(velsor::texts::verbatim_notice("earlier detail"));
    window.set_device_check_running(true);  // not the test's to change
    refreshes = 0;
    window.invoke_recheck_virtual_devices();
    // The earlier verdict is gone from the file before the test runs.
    EXPECT_EQ(saved_settings().windows_cables_verified, "");
    EXPECT_TRUE(window.get_audio_preparing());
    complete();
    EXPECT_FALSE(window.get_audio_preparing());
    EXPECT_EQ(window.get_virtual_devices_verified(), c.verified);
    EXPECT_EQ(window.get_status_notice().toStdString(), c.notice);
    EXPECT_EQ(window.get_virtual_devices_detail().toStdString(), c.detail);
    EXPECT_TRUE(window.get_device_check_running());
    EXPECT_EQ(refreshes, 1);
  }
  EXPECT_EQ(cable_tests, 4);
}

TEST_F(AudioSetupActions, ACableTestWhoseSettingsDoNotSaveDoesNotStart) {
  install_actions();
  break_saves();
  window.invoke_recheck_virtual_devices();
  EXPECT_TRUE(threads.names.empty());
  EXPECT_FALSE(window.get_audio_preparing());
  EXPECT_FALSE(window.get_status_notice().isEmpty());
  EXPECT_EQ(cable_tests, 0);
}

// A settings file that cannot be written is told in the window's language as a settings save
// that failed, with the file's failure: which file and, for a full disk or a refused permission,
// why.
TEST_F(AudioSetupActions, ASaveThatFailsShowsTheFilesFailureInTheWindowsLanguage) {
  platform::FaultInjectingFileSystem& fs = faulty_fs;
  p.settings_store = std::make_shared<app::SettingsStore>(settings_dir(), fs);
  install_actions();
  enum Action { confirm, test };
  struct Case {
    const char* what;
    Action action;
    platform::FsStep step;
    platform::IoError error;
    bool english;
    std::string shown;  // {file} stands for the settings file
  };
  const Case cases[] = {
      {"confirming on a full disk",
       confirm,
       platform::FsStep::write,
       {platform::IoErrorKind::storage_full, "write: No space left on device"},
       false,
       "保存设置失败：无法写入 {file}：磁盘已满"},
      {"confirming without permission",
       confirm,
       platform::FsStep::open_write,
       {platform::IoErrorKind::permission_denied, "create: Permission denied"},
       false,
       "保存设置失败：无法写入 {file}：没有访问权限"},
      {"the cable test on a full disk",
       test,
       platform::FsStep::write,
       {platform::IoErrorKind::storage_full, "write: Disk quota exceeded"},
       false,
       "保存设置失败：无法写入 {file}：磁盘已满"},
      {"the cable test without permission, English",
       test,
       platform::FsStep::open_write,
       {platform::IoErrorKind::permission_denied, "create: Read-only file system"},
       true,
       "Could not save settings: Could not write {file}: Access is denied"},
  };
  const std::string file = (settings_dir() / "settings.toml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.set_english_ui(c.english);
    window.show_status_notice({});
    fs.clear();
    fs.fail(c.step, c.error);
    if (c.action == confirm) {
      window.invoke_confirm_hifi_setup();
    } else {
      window.invoke_recheck_virtual_devices();
    }
    std::string expected = c.shown;
    expected.replace(expected.find("{file}"), 6, file);
    EXPECT_EQ(window.get_status_notice().toStdString(), expected);
    EXPECT_TRUE(threads.names.empty());
  }
}

// ---- Installing the virtual cables ----

TEST_F(AudioSetupActions, OneInstallationAtATimeAndWhatItsOutcomeShows) {
  using texts::Notice;
  using texts::NoticeKind;
  struct Case {
    const char* what;
    std::expected<void, Notice> outcome;
    bool missing;
    Notice notice;
    NoticeKind status;
    int refreshes;
    const char* logged;
  };
  const Case cases[] = {
      {"installed",
       {},
       false,
       Notice(),
       NoticeKind::virtual_devices_installed,
       1,
       "VELSOR_DRIVERS installed_on_startup=true"},
      {"failed",
       std::unexpected(Notice(NoticeKind::installer_failed, {2})),
       true,
       Notice(NoticeKind::virtual_devices_install_failed,
              {Notice(NoticeKind::installer_failed, {2})}),
       NoticeKind::installing_virtual_devices,
       0,
       "VELSOR_DRIVERS install unavailable: Virtual cable installation failed (2). Check that the "
       "audio server (PulseAudio or PipeWire) is running."},
  };
  install_actions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install = c.outcome;
    installs = 0;
    refreshes = 0;
    window.set_virtual_devices_missing(!c.missing);
    window.show_status_notice(velsor::texts::verbatim_notice("earlier notice"));
    window.set_installing_virtual_devices(true);
    window.show_install_failure_text(velsor::texts::verbatim_notice("earlier failure"));
    log::LogCapture log;
    window.invoke_install_virtual_devices();
    EXPECT_TRUE(window.get_install_requested());
    // A new try is not met by the failure of the one before.
    EXPECT_TRUE(window.get_install_failure_text().isEmpty());
    EXPECT_FALSE(window.get_installing_virtual_devices());
    EXPECT_EQ(window.shown_session_status_text().kind(), NoticeKind::installing_virtual_devices);
    window.invoke_install_virtual_devices();  // a second click while it runs
    complete();
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(window.get_install_requested());
    EXPECT_EQ(window.get_virtual_devices_missing(), c.missing);
    EXPECT_EQ(window.shown_status_notice(), c.notice);
    // The first-run guide, which covers the status line, says the failure on its cable step.
    EXPECT_EQ(window.shown_install_failure_text(), c.notice);
    EXPECT_EQ(window.shown_session_status_text().kind(), c.status);
    EXPECT_EQ(refreshes, c.refreshes);
    EXPECT_EQ(log.texts(), std::vector<std::string>{c.logged});
  }
}

// ---- A thread the system refuses ----

TEST_F(AudioSetupActions, ARefusedThreadClearsTheBusyMarkAndSaysWhy) {
  install_actions();
  struct Case {
    const char* what;
    void (ui::AppWindow::*click)();
    bool (ui::AppWindow::*busy)() const;
  };
  const Case cases[] = {
      {"configuration",
       &ui::AppWindow::invoke_retry_audio_setup,
       &ui::AppWindow::get_audio_preparing},
      {"configuration's device check",
       &ui::AppWindow::invoke_retry_audio_setup,
       &ui::AppWindow::get_device_check_running},
      {"cable test",
       &ui::AppWindow::invoke_recheck_virtual_devices,
       &ui::AppWindow::get_audio_preparing},
      {"installation",
       &ui::AppWindow::invoke_install_virtual_devices,
       &ui::AppWindow::get_install_requested},
  };
  threads.refuse = true;
  window.show_session_status_text(velsor::texts::verbatim_notice("空闲"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window.show_status_notice({});
    (window.*c.click)();
    EXPECT_FALSE((window.*c.busy)());
    EXPECT_EQ(window.get_status_notice(),
              QStringLiteral("无法启动后台任务：内存不足，请关闭一些程序后重试"));
    EXPECT_EQ(window.get_session_status_text(), QStringLiteral("空闲"));
    // Nothing is left waiting: the action can be tried again.
    (window.*c.click)();
    EXPECT_FALSE((window.*c.busy)());
  }
  EXPECT_EQ(configurations + cable_tests + installs, 0);
  EXPECT_EQ(ui->drain(0), 0);
}

// ---- Pages and panels ----

TEST_F(AudioSetupActions, TheOpenersReachTheWindowsCallbacks) {
  install_actions();
  window.invoke_open_hifi_cable_download();
  EXPECT_EQ(opened, std::vector<std::string>{"https://vb-audio.com/Cable/#DownloadASIOBridge"});
  EXPECT_TRUE(window.get_audio_setup_error().isEmpty());
  // A page that does not open says why in the window's language.
  link_failure = platform::LinkFailure{
      platform::LinkFailure::Kind::opener_failed, {}, platform::ExitStatus{false, 3}};
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    window.set_english_ui(english);
    window.show_audio_setup_error({});
    window.invoke_open_hifi_cable_download();
    EXPECT_EQ(window.get_audio_setup_error().toStdString(),
              english ? "Could not open the browser: xdg-open exited with code 3"
                      : "无法打开浏览器：xdg-open 以退出码 3 结束");
  }
}

// Both panels open the sound panel: one that does not open leaves its trace, a refused reaper
// thread says so as every action's thread does.
TEST_F(AudioSetupActions, APanelThatDoesNotOpenSaysWhy) {
  enum Opener { sound, microphone };
  const std::filesystem::path missing = dir.path() / "missing" / "pavucontrol";
  // A panel that is there but cannot be started: no program the system can run.
  const std::filesystem::path broken = dir.path() / "broken" / "pavucontrol";
  std::filesystem::create_directories(broken.parent_path());
  { std::ofstream(broken) << "not a program\n"; }
  std::filesystem::permissions(broken, std::filesystem::perms::owner_all);
  // What to check, in the window's language: the system's words are the log's.
  const char* const broken_chinese =
      "无法打开声音面板：系统不允许运行 pavucontrol，请确认该文件可以执行";
  const char* const broken_english =
      "The sound panel could not be opened: The system does not let pavucontrol run; check that "
      "the file is executable";
  const char* const refused = "无法启动后台任务：内存不足，请关闭一些程序后重试";
  const char* const refused_english =
      "Could not start a background task: There is not enough memory; close some programs and try "
      "again";
  struct Case {
    const char* what;
    Opener opener;
    std::filesystem::path panel;
    bool refuse;
    bool english;
    const char* setup_error;
    const char* toast;
    const char* notice;
  };
  const Case cases[] = {
      {"sound, opened", sound, "/bin/true", false, false, "", "", ""},
      {"sound, missing",
       sound,
       missing,
       false,
       false,
       "无法打开声音面板：未安装 pavucontrol，请用系统的软件管理器安装 pavucontrol 后重试",
       "",
       ""},
      {"sound, missing, English",
       sound,
       missing,
       false,
       true,
       "The sound panel could not be opened: pavucontrol is not installed; install pavucontrol "
       "with the system's software manager and try again",
       "",
       ""},
      {"sound, not started", sound, broken, false, false, broken_chinese, "", ""},
      {"sound, not started, English", sound, broken, false, true, broken_english, "", ""},
      {"sound, thread refused", sound, "/bin/true", true, false, "", "", refused},
      {"sound, thread refused, English", sound, "/bin/true", true, true, "", "", refused_english},
      {"microphone, opened", microphone, "/bin/true", false, false, "", "", ""},
      {"microphone, missing",
       microphone,
       missing,
       false,
       false,
       "",
       "请在系统声音设置或 pavucontrol 中检查麦克风输入设备、音量和静音",
       ""},
      {"microphone, missing, English",
       microphone,
       missing,
       false,
       true,
       "",
       "Check the microphone input device, its volume and mute in Sound settings or pavucontrol.",
       ""},
      {"microphone, thread refused", microphone, "/bin/true", true, false, "", "", refused},
  };
  install_actions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel = c.panel;
    threads.refuse = c.refuse;
    window.set_english_ui(c.english);
    window.show_audio_setup_error({});
    window.show_toast_text({});
    window.show_status_notice({});
    const auto spawned = threads.names.size();
    if (c.opener == sound) {
      window.invoke_open_sound_settings();
    } else {
      window.invoke_open_microphone_privacy_settings();
    }
    threads.join();
    // The reaper is asked for only once the panel is there to be started.
    EXPECT_EQ(threads.names.size() - spawned, c.panel == missing ? 0u : 1u);
    EXPECT_EQ(window.get_audio_setup_error().toStdString(), c.setup_error);
    EXPECT_EQ(window.get_toast_text().toStdString(), c.toast);
    EXPECT_EQ(window.get_status_notice().toStdString(), c.notice);
  }
}

// ---- For real, on a private audio server ----

// A server with speakers and no cables yet, and the installer beside a program folder of its
// own. The actions use the real dependencies; only their threads are the test's, so that none
// outlives it.
class AudioSetupOnAServer : public AudioSetupActions {
 protected:
  void SetUp() override {
    auto started = velsor::testing::PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(server->add_null_sink("speakers", "Speakers"));
    // Idle devices are suspended, as on a stock server: the new cables start cold. (PipeWire's
    // session manager suspends them by itself.)
    if (server->kind() == velsor::testing::AudioServerKind::pulseaudio) {
      ASSERT_TRUE(server->load_module("module-suspend-on-idle", {}));
    }
    const auto installer =
        program_folder.path() / std::string(devices::audio_setup::kInstallerName);
    std::filesystem::copy_file(VELSOR_DRIVER_SETUP, installer);
    std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
    AudioSetupDeps deps = audio_setup_deps(devices_context(p), program_folder.path());
    deps.spawn = [this](std::string name, std::move_only_function<void()> body) {
      return threads.spawn(std::move(name), std::move(body));
    };
    install_audio_setup(devices_context(p), window, ui, std::move(deps));
  }

  std::unique_ptr<velsor::testing::PulseServer> server;
  velsor::test::TempDir program_folder;
};

TEST_F(AudioSetupOnAServer, InstalledCablesAreDetectedReadyAndPassTheirTest) {
  auto before = devices::detect();
  ASSERT_TRUE(before) << texts::log_text(before.error());
  ASSERT_EQ(before->speak_status.kind, Kind::not_installed);

  window.invoke_install_virtual_devices();
  complete();
  EXPECT_FALSE(window.get_virtual_devices_missing()) << window.get_status_notice().toStdString();
  EXPECT_EQ(refreshes, 1);
  auto after = devices::detect();
  ASSERT_TRUE(after) << texts::log_text(after.error());
  EXPECT_EQ(after->speak_status.kind, Kind::ready);
  EXPECT_EQ(after->listen_status.kind, Kind::ready);
  // The installation adopted the new Speak cable into the program's settings and its file.
  EXPECT_EQ(p.settings->lock()->windows_audio.speak_render_id, after->speak_render_id);
  EXPECT_EQ(saved_settings().windows_audio.speak_render_id, after->speak_render_id);

  // The automatic configuration sets the new Hi-Fi Cable up and makes it the Listen route.
  window.invoke_retry_audio_setup();
  complete();
  EXPECT_TRUE(window.get_audio_setup_error().isEmpty());
  EXPECT_TRUE(window.get_device_refresh_after_preflight());
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(saved_settings().windows_audio.listen_capture_id, after->listen_capture_id);

  window.invoke_recheck_virtual_devices();
  complete();
  EXPECT_TRUE(window.get_virtual_devices_verified()) << window.get_status_notice().toStdString();
  const std::string key = devices::verified_endpoint_key(*after);
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(p.settings->lock()->windows_cables_verified, key);
  EXPECT_EQ(saved_settings().windows_cables_verified, key);
}

// ---- The Hi-Fi Cable guide on these actions ----

// The window's QML root over the window the actions were installed on, offscreen.
class GuideOnTheActions : public AudioSetupActions {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (QCoreApplication::instance() == nullptr)
      app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    install_actions();
    window.set_windows_platform(true);
    engine_ = std::make_unique<QQmlEngine>();
    ui::prepare_engine(*engine_, window);
    QQmlComponent root(engine_.get(), ui::root_component_url());
    root_.reset(qobject_cast<QQuickWindow*>(root.create()));
    ASSERT_NE(root_, nullptr) << root.errorString().toStdString();
  }
  void TearDown() override {
    root_.reset();
    engine_.reset();
  }

  // The shown item of that name, or null.
  static QQuickItem* shown_item(QQuickItem* item, const QString& name) {
    if (item == nullptr) return nullptr;
    if (item->objectName() == name && item->isVisible()) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = shown_item(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* guide_item(const char* name) {
    return shown_item(root_->contentItem(), QString::fromLatin1(name));
  }
  // Runs the window's events until `done` holds, for at most a generous bound.
  bool settles(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
  }
  // A button of the guide, pressed as a click or its activation keys press it.
  bool press(const char* name) {
    QQuickItem* button = guide_item(name);
    return button != nullptr && QMetaObject::invokeMethod(button, "activate");
  }
  QQmlEngine& engine() { return *engine_; }
  QQuickWindow& root() { return *root_; }

 private:
  int argc_ = 1;
  char arg0_[8] = "velsor";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
  // Goes after the windows and engines declared below, before the application.
  EndsAfterWhatWindowsPosted delivered_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> root_;
};

// The first step's download page is the Windows driver's: a Linux build, whose cable the
// program's own installer makes, shows no download and opens nothing.
TEST_F(GuideOnTheActions, TheGuideOpensTheDownloadPageOnWindowsOnlyAndSkippingItConfirmsTheCable) {
  window.set_meeting_bus_missing(true);
  window.open_audio_setup(0);
  ASSERT_TRUE(settles([&] { return guide_item("guide_card") != nullptr; }));

  if constexpr (platform::kBuildPlatform == platform::BuildPlatform::windows) {
    ASSERT_TRUE(press("secondary_action_button"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://vb-audio.com/Cable/#DownloadASIOBridge"});
  } else {
    // Not shown, so nothing can press it.
    EXPECT_EQ(guide_item("secondary_action_button"), nullptr);
    EXPECT_FALSE(press("secondary_action_button"));
    EXPECT_TRUE(opened.empty());
  }
  EXPECT_TRUE(window.get_audio_setup_open());

  ASSERT_TRUE(press("skip_button"));
  EXPECT_TRUE(window.get_hifi_setup_confirmed());
  EXPECT_TRUE(saved_settings().hifi_recommendation_dismissed);
  EXPECT_TRUE(settles([&] { return guide_item("guide_card") == nullptr; }));
}

// ---- The settings' audio devices and General pages on these actions ----

// Both pages laid over the window root, the interface controllers installed beside the set-up's
// actions.
class SettingsPagesOnTheActions : public GuideOnTheActions {
 protected:
  void SetUp() override {
    GuideOnTheActions::SetUp();
    if (HasFatalFailure()) return;
    install_interface_controllers(interface_context(p), window);
    QQmlComponent pages(&engine());
    pages.setData(
        "import QtQuick\nimport Velsor.Ui\nItem {\n  RootState { id: s }\n"
        "  AudioDevicesPage { root_state: s; width: 578; height: 1200 }\n"
        "  GeneralSettingsPage { y: 1200; width: 578; height: 522 }\n}\n",
        QUrl("settings_pages.qml"));
    pages_.reset(qobject_cast<QQuickItem*>(pages.create()));
    ASSERT_NE(pages_, nullptr) << pages.errorString().toStdString();
    pages_->setParentItem(root().contentItem());
  }
  void TearDown() override {
    pages_.reset();
    GuideOnTheActions::TearDown();
  }
  QQuickItem* page_item(const char* name) {
    return shown_item(pages_.get(), QString::fromLatin1(name));
  }
  std::string text_of(const char* name) {
    QQuickItem* item = page_item(name);
    return item ? item->property("text").toString().toStdString() : std::string("<none>");
  }
  bool press_on_page(const char* name) {
    QQuickItem* button = page_item(name);
    return button != nullptr && QMetaObject::invokeMethod(button, "activate");
  }

  std::unique_ptr<QQuickItem> pages_;
};

TEST_F(SettingsPagesOnTheActions, TheCableTestRunsFromThePageAndThePageShowsItsOutcome) {
  window.set_meeting_bus_verified(true);
  window.show_meeting_bus_status_text(velsor::texts::verbatim_notice("已就绪"));
  ASSERT_TRUE(settles([&] { return page_item("cable_test_button") != nullptr; }));
  EXPECT_EQ(text_of("cable_test_button"), "会议已停止，检测双线路");

  // Passing: the button rests while the test runs, then the card shows the verdict.
  ASSERT_TRUE(press_on_page("cable_test_button"));
  EXPECT_EQ(threads.names.size(), 1u);
  EXPECT_TRUE(settles([&] { return text_of("cable_test_button") == "检测中…"; }));
  EXPECT_FALSE(page_item("cable_test_button")->property("available").toBool());
  EXPECT_FALSE(page_item("hifi_detect_button")->property("available").toBool());
  complete();
  EXPECT_EQ(cable_tests, 1);
  EXPECT_TRUE(window.get_virtual_devices_verified());
  EXPECT_TRUE(settles([&] { return text_of("cable_test_button") == "会议已停止，检测双线路"; }));
  EXPECT_EQ(text_of("hifi_detail"),
            "线路信号与隔离检测通过。请将会议软件的麦克风设为 VelsorVirtualMic，扬声器设为 "
            "VelsorMeetingBus。");

  // Failing: the verdict is withdrawn and the reason goes to the notice; the page keeps its
  // buttons for another try.
  cable_test = std::unexpected(velsor::texts::reason_notice("Hi-Fi Cable 未收到测试信号"));
  ASSERT_TRUE(press_on_page("cable_test_button"));
  complete();
  EXPECT_EQ(cable_tests, 2);
  EXPECT_FALSE(window.get_virtual_devices_verified());
  EXPECT_EQ(window.get_status_notice().toStdString(), "Hi-Fi Cable 未收到测试信号");
  EXPECT_TRUE(settles([&] {
    QQuickItem* button = page_item("cable_test_button");
    return button && button->property("available").toBool();
  }));

  // While a translation runs the page asks for nothing.
  window.set_translating(true);
  ASSERT_TRUE(press_on_page("cable_test_button"));
  EXPECT_EQ(cable_tests, 2);
}

TEST_F(SettingsPagesOnTheActions, TheGeneralPagesChoicesAreSavedByTheInterfaceControllers) {
  QQuickItem* language = page_item("language_row");
  QQuickItem* theme = page_item("theme_row");
  ASSERT_TRUE(language && theme);
  auto choose = [](QQuickItem* row, bool second) {
    QQuickItem* options = shown_item(row, QStringLiteral("option_row"));
    ASSERT_NE(options, nullptr);
    QMetaObject::invokeMethod(options, "option_chosen", Q_ARG(bool, second));
  };
  choose(language, true);
  EXPECT_TRUE(window.get_english_ui());
  EXPECT_EQ(saved_settings().ui_language, "en");
  EXPECT_TRUE(settles([&] {
    return shown_item(language, QStringLiteral("title"))->property("text").toString() ==
           "Interface language";
  }));
  choose(theme, true);
  EXPECT_TRUE(saved_settings().dark_mode);
  choose(theme, false);
  EXPECT_FALSE(saved_settings().dark_mode);
  choose(language, false);
  EXPECT_EQ(saved_settings().ui_language, "zh");
}

// ---- The first-run guide on these actions ----

// The first-run guide on the real window, with its completion and the installation behind it:
// the cable step waits for the installation, and finishing saves that the guide was done.
class OnboardingOnTheActions : public GuideOnTheActions {
 protected:
  void SetUp() override {
    GuideOnTheActions::SetUp();
    OnboardingPorts ports;
    ports.save_settings = settings_saver(p.settings_store);
    install_onboarding_controllers(interface_context(p), window, std::move(ports));
  }
  bool step_settles(int step) {
    return settles([&] { return window.get_onboarding_step() == step; });
  }
};

TEST_F(OnboardingOnTheActions, TheCableStepWaitsForTheInstallationAndFinishingIsSaved) {
  window.set_virtual_devices_missing(true);
  window.set_onboarding_step(2);
  window.set_onboarding_visible(true);
  ASSERT_TRUE(settles([&] { return guide_item("install_button") != nullptr; }));
  // The gate is shut while the cables are missing.
  EXPECT_FALSE(guide_item("primary_button")->isEnabled());
  EXPECT_TRUE(press("primary_button"));
  EXPECT_EQ(window.get_onboarding_step(), 2);

  // The install row opens the installer prompt; its Install starts the installation.
  ASSERT_TRUE(press("install_button"));
  EXPECT_TRUE(window.get_installing_virtual_devices());
  window.invoke_install_virtual_devices();
  EXPECT_TRUE(window.get_install_requested());
  EXPECT_FALSE(guide_item("later_button")->isEnabled());
  complete();
  EXPECT_EQ(installs, 1);
  EXPECT_FALSE(window.get_virtual_devices_missing());
  ASSERT_TRUE(settles([&] { return guide_item("install_button") == nullptr; }));
  EXPECT_EQ(guide_item("later_button"), nullptr);

  ASSERT_TRUE(press("primary_button"));
  ASSERT_TRUE(step_settles(3));
  EXPECT_FALSE(saved_settings().onboarding_complete);
  ASSERT_TRUE(press("primary_button"));
  EXPECT_FALSE(window.get_onboarding_visible());
  EXPECT_TRUE(saved_settings().onboarding_complete);
  EXPECT_TRUE(settles([&] { return guide_item("onboarding_footer") == nullptr; }));
}

TEST_F(OnboardingOnTheActions, ConfiguringLaterLeavesTheCablesMissingAndTheGuideUnfinished) {
  window.set_virtual_devices_missing(true);
  window.set_onboarding_step(2);
  window.set_onboarding_visible(true);
  ASSERT_TRUE(settles([&] { return guide_item("later_button") != nullptr; }));
  ASSERT_TRUE(press("later_button"));
  ASSERT_TRUE(step_settles(3));
  EXPECT_EQ(installs, 0);
  EXPECT_TRUE(window.get_virtual_devices_missing());
  EXPECT_TRUE(window.get_onboarding_visible());
  EXPECT_FALSE(saved_settings().onboarding_complete);
}

}  // namespace
}  // namespace velsor::program
