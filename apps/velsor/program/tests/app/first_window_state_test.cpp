// Start-up in this process, up to the shown window: the window's first state from the settings,
// the keys, the devices and the environment. Each test runs the whole program once; the tests of
// what the process holds at the first frame want a process of their own (see kFirstRunOnly).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <QAnimationDriver>
#include <QFont>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "earlier_start.hpp"
#include "main_road_fixture.hpp"
#include "program_fixture.hpp"
#include "quick_items.hpp"
#include "velsor/account/service.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/devices/audio_host.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/platform/keyring.hpp"
#include "velsor/platform/single_instance.hpp"
#include "velsor/program/run_app.hpp"
#include "velsor/program/startup_rules.hpp"
#include "velsor/testing/test_keyring.hpp"
#include "velsor/texts/ui_font.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"
#include "window_values.hpp"

namespace velsor::program {
namespace {

// The longest the window's loop may stand still while the audio server does not answer: shorter
// than the shortest single wait on the server or the audio host that the window could be caught
// in (the host's process list, 5 s; the controller's 8 s; a connection's 10 s). Two loaded cores
// (a busy loop and three more audio servers beside it) keep it from turning for 0.2 s at most.
constexpr auto kWindowTurnsWithin = std::chrono::seconds(4);
// Bounds a start's reaching the program that holds the settings, which it does before anything.
constexpr auto kAskedWithin = std::chrono::seconds(30);
// How long a run's window is left to animate before the run is ended.
constexpr auto kWindowAnimates = std::chrono::milliseconds(200);
// An item that turns as long as it lives.
constexpr char kEndlessAnimation[] =
    "import QtQuick\nItem { RotationAnimation on rotation { to: 360; duration: 1000; loops: "
    "Animation.Infinite } }\n";
static_assert(kWindowTurnsWithin < devices::audio_host::kListTimeout);

struct FirstState {
  bool window_ready = false;
  bool splash_visible = true;
  bool english_ui = true;
  bool onboarding_visible = false;
  bool virtual_devices_missing = true;
  bool listen_route_ready = false;
  bool sign_in_required = false;
  int meeting_service_index = -1;
  int voice_option_index = -2;
  int voice_mode_index = -1;
  int direction_en_to_zh = -1;
  int node_index = -1;
  int output_volume = -1;
  int microphone_count = 0;
  QString selected_voice_id;
  QString qwen_workspace_id;
  QString session_status_text;
  QString api_key_status_text;
  QString status_notice;
  QString account_notice;
  QString history_notice;
  QString output_label;
  QString microphone_label;
  QString settings_file_path;
  QString speak_status_text;
  bool audio_setup_open = false;
  int audio_setup_route = -1;
  bool meeting_bus_missing = false;
  int key_storage = -1;
  bool window_icon = false;
};

// Runs the program until its window shows, reads the first state and closes the window.
// `act`, when given, runs on the shown window before its state is read.
FirstState run_until_shown(std::vector<std::string> args = {},
                           std::function<void(ui::AppWindow&)> act = {}) {
  std::vector<std::string> storage{"velsor"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  FirstState state;
  RunHooks hooks;
  hooks.window_shown = [&state, &act](ui::AppWindow& w) {
    if (act) act(w);
    state.window_ready = w.get_windows_platform();
    state.splash_visible = w.get_splash_visible();
    state.english_ui = w.get_english_ui();
    state.onboarding_visible = w.get_onboarding_visible();
    state.virtual_devices_missing = w.get_virtual_devices_missing();
    state.listen_route_ready = w.get_listen_route_ready();
    state.sign_in_required = w.get_sign_in_required();
    state.meeting_service_index = w.get_meeting_service_index();
    state.voice_option_index = w.get_voice_option_index();
    state.voice_mode_index = w.get_voice_mode_index();
    state.direction_en_to_zh = w.get_direction_en_to_zh();
    state.node_index = w.get_node_index();
    state.output_volume = w.get_output_volume();
    state.microphone_count = w.microphone_options_model()->count();
    state.selected_voice_id = w.get_selected_voice_id();
    state.qwen_workspace_id = w.get_qwen_workspace_id();
    state.session_status_text = w.get_session_status_text();
    state.api_key_status_text = w.get_api_key_status_text();
    state.status_notice = w.get_status_notice();
    state.account_notice = w.get_account_notice();
    state.history_notice = w.get_history_notice();
    state.output_label = w.get_output_label();
    state.microphone_label = w.get_microphone_label();
    state.settings_file_path = w.get_settings_file_path();
    state.speak_status_text = w.get_speak_status_text();
    state.audio_setup_open = w.get_audio_setup_open();
    state.audio_setup_route = w.get_audio_setup_route();
    state.meeting_bus_missing = w.get_meeting_bus_missing();
    state.key_storage = w.get_key_storage();
    const auto windows = QGuiApplication::topLevelWindows();
    state.window_icon = std::ranges::any_of(
        windows, [](QWindow* top) { return top->isVisible() && !top->icon().isNull(); });
    QGuiApplication::quit();
  };
  const int status = run_app(static_cast<int>(storage.size()), argv.data(), std::move(hooks));
  EXPECT_EQ(status, 0);
  return state;
}

// A test of what the process has loaded or connected by the window's first frame (the audio
// server's clients, the image format plugins) reads what an earlier program run in the same
// process left: it is skipped after one, saying why (ctest runs every test alone).
constexpr std::string_view kFirstRunOnly =
    "reads what the process holds at the first frame, which an earlier program run in this "
    "process changed; run it alone (ctest does)";

bool a_program_ran_in_this_process() {
  static bool ran = false;
  return std::exchange(ran, true);
}

class FirstWindowState : public testing::ProgramMachine {
 protected:
  void SetUp() override {
    earlier_run_ = a_program_ran_in_this_process();
    ProgramMachine::SetUp();
  }

  // An earlier start's saved key and sign-in under a key in the keyring, which is then locked:
  // the protected files as it left them, and the sign-in store over the user's protector.
  struct LockedEarlierStart {
    std::unique_ptr<velsor::testing::TestKeyring> keyring;
    std::filesystem::path key_dir;
    std::map<std::filesystem::path, std::string> before;
    std::shared_ptr<platform::UserDataProtector> protector;
    std::shared_ptr<account::SignInStore> store;
    // Its daemon ended instead, as after a reboot where none runs; started again to unlock.
    bool daemon_gone = false;
  };
  void lock_an_earlier_start(LockedEarlierStart& made);
  // The road's step that unlocks the keyring at the desktop, keeping in `while_locked` the
  // protected files as they stood until then.
  testing::Step unlocked_at_the_desktop(LockedEarlierStart& start,
                                        std::map<std::filesystem::path, std::string>& while_locked);
  // The program, `road` walked from its first frame against the road's peers, to its end.
  static void run_road(testing::Road& road, const LockedEarlierStart& start);
  void expect_a_key_typed_while_withheld_saved_by_try_again(bool daemon_gone);
  // Whether a program ran in this process before this test.
  bool earlier_run_ = false;
};

TEST_F(FirstWindowState, FromSettingsKeysAndDevices) {
  write_settings(R"(direction = "en-zh"
provider = "gemini"
translation_node = "singapore"
doubao_voice = "zh_female_vv_uranus_bigtts"
qwen_voice = "Ethan"
speaker_volume = 70
ui_language = "zh"
onboarding_complete = true
)");
  ::setenv("VELSOR_QWEN_WORKSPACE_ID", "ws-from-env", 1);
  ::setenv("VELSOR_DOUBAO_API_KEY", "doubao-key-from-env", 1);
  const auto s = run_until_shown();
  EXPECT_TRUE(s.window_ready);
  // Set once the first frame is drawn, the icon is there by the time the window is used.
  EXPECT_TRUE(s.window_icon);
  EXPECT_FALSE(s.splash_visible);
  EXPECT_FALSE(s.english_ui);
  EXPECT_FALSE(s.onboarding_visible);
  // Gemini is shown as the Doubao service, with the Doubao key deciding readiness.
  EXPECT_EQ(s.meeting_service_index, 0);
  EXPECT_EQ(s.api_key_status_text, "已配置密钥");
  EXPECT_EQ(s.voice_option_index, 1);
  EXPECT_EQ(s.voice_mode_index, 3);
  EXPECT_EQ(s.direction_en_to_zh, 1);
  EXPECT_EQ(s.node_index, 2);
  EXPECT_EQ(s.output_volume, 70);
  EXPECT_EQ(s.selected_voice_id, "ws-from-env");
  EXPECT_EQ(s.qwen_workspace_id, "ws-from-env");
  EXPECT_EQ(s.session_status_text, "空闲");
  EXPECT_TRUE(s.sign_in_required);
  EXPECT_TRUE(s.history_notice.isEmpty());
  // The speakers are the default output; the microphone list offers the desk microphone.
  EXPECT_EQ(s.output_label, "译语输出 Speakers");
  EXPECT_GE(s.microphone_count, 2);
  EXPECT_EQ(s.settings_file_path.toStdString(), (settings_dir_ / "settings.toml").string());
}

// The audio set-up asked for on the command line opens on the step that fits what start-up
// found: the install step with the meeting bus present, the step that gets the cable without it.
TEST_F(FirstWindowState, TheAudioSetUpOpensAtTheStepThatFitsTheInstalledCables) {
  write_settings("onboarding_complete = true\n");
  auto shown = run_until_shown({"--hifi-setup"});
  EXPECT_TRUE(shown.audio_setup_open);
  EXPECT_FALSE(shown.meeting_bus_missing);
  EXPECT_EQ(shown.audio_setup_route, 1);
}

TEST_F(FirstWindowState, TheAudioSetUpOpensAtItsFirstStepWithoutTheHiFiCable) {
  write_settings("onboarding_complete = true\n");
  auto modules = server_->pactl({"list", "short", "modules"});
  ASSERT_TRUE(modules.has_value()) << modules.error();
  std::istringstream lines(*modules);
  std::vector<std::uint32_t> hifi;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("hifi_cable") != std::string::npos) hifi.push_back(std::stoul(line));
  }
  // The capture end first: it goes with its sink otherwise.
  for (auto index = hifi.rbegin(); index != hifi.rend(); ++index) {
    ASSERT_TRUE(server_->unload_module(*index).has_value()) << server_->log();
  }
  const auto shown = run_until_shown({"--hifi-setup"});
  EXPECT_TRUE(shown.audio_setup_open);
  EXPECT_TRUE(shown.meeting_bus_missing);
  EXPECT_EQ(shown.audio_setup_route, 0);
}

TEST_F(FirstWindowState, WithoutTheSwitchTheAudioSetUpStaysShut) {
  write_settings("onboarding_complete = true\n");
  EXPECT_FALSE(run_until_shown().audio_setup_open);
}

TEST_F(FirstWindowState, SettingsWorkspaceWinsOverNothingAndEnglishIsSelected) {
  write_settings(R"(provider = "qwen"
qwen_workspace_id = "ws-settings"
ui_language = "en"
onboarding_complete = false
)");
  const auto s = run_until_shown();
  EXPECT_TRUE(s.english_ui);
  EXPECT_TRUE(s.onboarding_visible);
  EXPECT_EQ(s.meeting_service_index, 3);
  // The window is English: its notices are too.
  EXPECT_EQ(s.api_key_status_text, "no key");
  EXPECT_EQ(s.selected_voice_id, "ws-settings");
  EXPECT_EQ(s.qwen_workspace_id, "ws-settings");
  EXPECT_EQ(s.speak_status_text.left(12), "Speak queued");
}

TEST_F(FirstWindowState, UnreadableCredentialsReplaceEveryOtherNotice) {
  // The user's key exists (an earlier start made it), and the file does not open under it.
  auto key_dir = platform::user_key_dir(system_env());
  ASSERT_TRUE(key_dir.has_value());
  ASSERT_TRUE(platform::KeyFileProtector(*key_dir).protect("").has_value());
  velsor::test::put(settings_dir_ / "credentials.dpapi", "this is not a protected file");
  const auto s = run_until_shown();
  EXPECT_EQ(s.status_notice,
            "The local credentials file cannot be read. Back it up or repair it before changing "
            "keys.");
  EXPECT_EQ(s.session_status_text, "Idle");
  EXPECT_EQ(velsor::test::slurp(settings_dir_ / "credentials.dpapi"),
            "this is not a protected file");
}

// No key opens the file any more (its key file was deleted): it is kept under a dated name of
// its own, the window names it, and the keys start empty.
TEST_F(FirstWindowState, CredentialsWhoseKeyIsGoneAreKeptAsideAndNamed) {
  velsor::test::put(settings_dir_ / "credentials.dpapi", "saved under a key that is gone");
  const auto s = run_until_shown();
  EXPECT_FALSE(std::filesystem::exists(settings_dir_ / "credentials.dpapi"));
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(settings_dir_)) {
    if (entry.path().filename().string().starts_with("credentials.dpapi.key-lost-")) {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(velsor::test::slurp(kept[0]), "saved under a key that is gone");
  EXPECT_EQ(s.status_notice.toStdString(),
            texts::render(texts::Notice(texts::NoticeKind::keys_set_aside,
                                        {texts::Notice(texts::NoticeKind::kept_personal_keys),
                                         settings_dir_.string()}),
                          true));
  EXPECT_EQ(s.status_notice.indexOf(QStringLiteral(".dpapi")), -1);
  EXPECT_EQ(s.api_key_status_text.toStdString(), en(texts::NoticeKind::key_missing));
  // No keyring runs here: the page says the key is in a key file.
  EXPECT_EQ(s.key_storage, ui::KeyStorage::NoKeyring);
}

// How the keyring is locked when the program starts: locked in the daemon that loaded it
// unlocked (a screen lock), or loaded locked when its daemon started (a log-in that did not
// unlock it, which shows its items only by hashed attributes).
enum class LockedBy { lock_in_daemon, daemon_start };

// The protected documents of `settings_dir` and any copy of them kept aside, with their bytes.
std::map<std::filesystem::path, std::string> protected_documents(
    const std::filesystem::path& settings_dir) {
  std::map<std::filesystem::path, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(settings_dir)) {
    if (entry.path().filename().string().find(".dpapi") != std::string::npos) {
      found[entry.path()] = velsor::test::slurp(entry);
    }
  }
  return found;
}

void FirstWindowState::lock_an_earlier_start(LockedEarlierStart& made) {
  auto keyring = velsor::testing::TestKeyring::start();
  ASSERT_TRUE(keyring.has_value()) << keyring.error();
  made.keyring = std::move(*keyring);
  auto key_dir = platform::user_key_dir(system_env());
  ASSERT_TRUE(key_dir.has_value());
  made.key_dir = *key_dir;
  ASSERT_NO_FATAL_FAILURE(
      testing::save_as_an_earlier_start(made.key_dir,
                                        settings_dir_,
                                        std::string(testing::kStoredRefreshToken),
                                        "sk-saved-before-the-lock"));
  write_settings("onboarding_complete = true\nui_language = \"en\"\n");
  ASSERT_TRUE(made.daemon_gone ? made.keyring->stop_service() : made.keyring->lock())
      << made.keyring->log();
  made.before = protected_documents(settings_dir_);
  auto protector = platform::user_data_protector(system_env());
  ASSERT_TRUE(protector.has_value());
  made.protector = *protector;
  made.store = std::make_shared<account::SignInStore>(
      settings_dir_, std::shared_ptr<platform::DataProtector>(made.protector));
}

testing::Step FirstWindowState::unlocked_at_the_desktop(
    LockedEarlierStart& start, std::map<std::filesystem::path, std::string>& while_locked) {
  auto unlocked = std::make_shared<bool>(false);
  return {"the keyring is unlocked at the desktop",
          [this, &start, &while_locked, unlocked](ui::AppWindow&) {
            while_locked = protected_documents(settings_dir_);
            *unlocked =
                (start.daemon_gone ? start.keyring->start_service() : start.keyring->unlock())
                    .has_value();
          },
          [unlocked](ui::AppWindow&) { return *unlocked; }};
}

void FirstWindowState::run_road(testing::Road& road, const LockedEarlierStart& start) {
  testing::RoadPeers peers;
  RunHooks hooks = testing::road_hooks(
      peers.account.port(), peers.provider.port(), peers.pki->ca_cert, start.store, false);
  hooks.window_shown = [&road](ui::AppWindow& w) { road.start(w); };
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  EXPECT_EQ(road.failed(), "") << "the road stopped at this step; the window showed "
                               << road.window_state();
  EXPECT_TRUE(road.finished());
}

// The keyring that holds the key stays locked (no prompt can be shown): the window says the
// saved keys are locked and starts without them, and a key typed meanwhile serves this run alone,
// the keyring's notice saying what keeps it unsaved, whether the earlier start saved personal
// keys or only the sign-in; every file stays as it was.
void expect_a_locked_start(const std::filesystem::path& settings_dir, bool personal_keys_saved,
                           LockedBy locked_by = LockedBy::lock_in_daemon) {
  auto keyring = velsor::testing::TestKeyring::start();
  ASSERT_TRUE(keyring.has_value()) << keyring.error();
  auto key_dir = platform::user_key_dir(system_env());
  ASSERT_TRUE(key_dir.has_value());
  ASSERT_NO_FATAL_FAILURE(testing::save_as_an_earlier_start(
      *key_dir,
      settings_dir,
      "locked-refresh-token",
      personal_keys_saved ? std::optional<std::string>("sk-locked-away") : std::nullopt));
  ASSERT_TRUE(locked_by == LockedBy::lock_in_daemon ? (*keyring)->lock()
                                                    : (*keyring)->start_service_locked())
      << (*keyring)->log();
  auto documents = [&settings_dir] { return protected_documents(settings_dir); };
  const auto before = documents();
  QString notice_at_start;
  const auto s = run_until_shown({}, [&](ui::AppWindow& w) {
    notice_at_start = w.get_status_notice();
    w.invoke_save_api_key(0, "sk-typed-while-locked");
  });
  EXPECT_EQ(notice_at_start.toStdString(), en(texts::NoticeKind::keys_locked));
  EXPECT_EQ(s.status_notice.toStdString(), en(texts::NoticeKind::keys_locked));
  EXPECT_EQ(s.key_storage, ui::KeyStorage::Keyring);
  EXPECT_EQ(s.api_key_status_text.toStdString(), en(texts::NoticeKind::key_for_this_run_only));
  // Nothing kept aside, nothing written over.
  EXPECT_EQ(documents(), before);
  EXPECT_FALSE(std::filesystem::exists(*key_dir / "user.key"));
}

TEST_F(FirstWindowState, SavedKeysInALockedKeyringAreSaidLockedAndLeftAsTheyAre) {
  expect_a_locked_start(settings_dir_, true);
}

TEST_F(FirstWindowState, ASignInInALockedKeyringKeepsATypedKeyFromBeingSaved) {
  expect_a_locked_start(settings_dir_, false);
}

TEST_F(FirstWindowState, SavedKeysInAKeyringLoadedLockedAreSaidLockedAndLeftAsTheyAre) {
  expect_a_locked_start(settings_dir_, true, LockedBy::daemon_start);
}

// The keyring that keeps the saved key and the sign-in was locked when the program started (no
// prompt can be shown) and is unlocked while it runs. The sign-in page says the keyring is locked
// and offers "Try again": pressed while the keyring is still locked, the notice is said again and
// nothing opens or is written; pressed once it is unlocked, the saved key and the sign-in open
// without a restart, and the notices and the offer go.
TEST_F(FirstWindowState, TryAgainOpensTheSavedKeyAndSignInOnceTheKeyringIsUnlocked) {
  LockedEarlierStart locked_start;
  ASSERT_NO_FATAL_FAILURE(lock_an_earlier_start(locked_start));

  const std::string locked(en(texts::NoticeKind::keys_locked));
  const auto says = [](const QString& text) { return text.toStdString(); };
  int account_notices = 0;
  bool pressed_while_locked = false;
  bool pressed_when_unlocked = false;
  std::map<std::filesystem::path, std::string> while_locked;
  testing::Road road({
      {"the sign-in page says the keyring is locked and offers Try again",
       [&](ui::AppWindow& w) {
         QObject::connect(
             &w, &ui::AppWindow::account_notice_changed, [&account_notices] { ++account_notices; });
       },
       [&](ui::AppWindow& w) {
         return !w.get_restoring_session() && says(w.get_account_notice()) == locked &&
                says(w.get_status_notice()) == locked && w.get_keyring_retry_on_sign_in() &&
                testing::item_shown(QStringLiteral("page_keyring_retry"));
       }},
      {"Try again while the keyring is still locked says so again",
       [&](ui::AppWindow&) {
         account_notices = 0;
         pressed_while_locked = testing::activate_button(QStringLiteral("page_keyring_retry"));
       },
       [&](ui::AppWindow& w) {
         return pressed_while_locked && account_notices >= 2 &&
                says(w.get_account_notice()) == locked && w.get_keyring_retry_on_sign_in() &&
                testing::item_shown(QStringLiteral("page_keyring_retry")) && !w.get_signed_in() &&
                says(w.get_api_key_status_text()) == en(texts::NoticeKind::key_missing);
       }},
      unlocked_at_the_desktop(locked_start, while_locked),
      {"Try again opens the saved key and the sign-in",
       [&](ui::AppWindow&) {
         pressed_when_unlocked = testing::activate_button(QStringLiteral("page_keyring_retry"));
       },
       [&](ui::AppWindow& w) {
         return pressed_when_unlocked && w.get_signed_in() && !w.get_restoring_session() &&
                says(w.get_api_key_status_text()) == en(texts::NoticeKind::key_configured) &&
                w.service_options_model()->rows().value(0).toBool() &&
                says(w.get_status_notice()) != locked && says(w.get_account_notice()) != locked &&
                !w.get_keyring_retry_on_sign_in() && !w.get_keyring_retry_offered();
       }},
  });
  run_road(road, locked_start);
  // Nothing was written while the keyring was locked.
  EXPECT_EQ(while_locked, locked_start.before);
  EXPECT_FALSE(std::filesystem::exists(locked_start.key_dir / "user.key"));
}

// A key typed in Settings while the keyring that keeps the saved keys is locked, or cannot be
// reached, serves the run at once, the keyring's notice and its Try again saying what keeps it
// unsaved, and nothing is written; once Try again has the key, the typed key is written over the
// one saved before.
void FirstWindowState::expect_a_key_typed_while_withheld_saved_by_try_again(bool daemon_gone) {
  LockedEarlierStart locked_start;
  locked_start.daemon_gone = daemon_gone;
  ASSERT_NO_FATAL_FAILURE(lock_an_earlier_start(locked_start));

  const std::string locked(
      en(daemon_gone ? texts::NoticeKind::keyring_unreachable : texts::NoticeKind::keys_locked));
  const auto says = [](const QString& text) { return text.toStdString(); };
  bool pressed = false;
  std::map<std::filesystem::path, std::string> while_locked;
  testing::Road road({
      {"a key typed while the keyring is locked serves this run and says why it is unsaved",
       [&](ui::AppWindow& w) { w.invoke_save_api_key(0, "sk-typed-while-locked"); },
       [&](ui::AppWindow& w) {
         return says(w.get_status_notice()) == locked && w.get_keyring_retry_offered() &&
                says(w.get_api_key_status_text()) == en(texts::NoticeKind::key_for_this_run_only) &&
                w.service_options_model()->rows().value(0).toBool();
       }},
      unlocked_at_the_desktop(locked_start, while_locked),
      {"Try again opens the saved keys and writes the typed one",
       [&](ui::AppWindow&) {
         pressed = testing::activate_button(QStringLiteral("page_keyring_retry"));
       },
       [&](ui::AppWindow& w) {
         return pressed && w.get_signed_in() && !w.get_keyring_retry_offered() &&
                says(w.get_api_key_status_text()) == en(texts::NoticeKind::key_configured);
       }},
  });
  run_road(road, locked_start);
  EXPECT_EQ(while_locked, locked_start.before);
  EXPECT_FALSE(std::filesystem::exists(locked_start.key_dir / "user.key"));
  const auto saved =
      locked_start.protector->unprotect(velsor::test::slurp(settings_dir_ / "credentials.dpapi"));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_NE(saved->find("sk-typed-while-locked"), std::string::npos);
  EXPECT_EQ(saved->find("sk-saved-before-the-lock"), std::string::npos);
}

TEST_F(FirstWindowState, AKeyTypedWhileTheKeyringIsLockedIsSavedOnceTryAgainHasTheKey) {
  expect_a_key_typed_while_withheld_saved_by_try_again(false);
}

TEST_F(FirstWindowState, AKeyTypedWhileTheKeyringCannotBeReachedIsSavedOnceTryAgainHasTheKey) {
  expect_a_key_typed_while_withheld_saved_by_try_again(true);
}

// A file another release wrote, with a value of a type this one refuses: the defaults, and the
// window says so and where the file is, on the meeting page and rather than the device line.
TEST_F(FirstWindowState, BadSettingsFileStartsWithTheDefaultsAndSaysWhereTheFileIs) {
  write_settings("speaker_volume = 0.5\ndark_mode = \"on\"\n");
  const auto s = run_until_shown();
  EXPECT_EQ(s.meeting_service_index, 0);
  EXPECT_EQ(s.session_status_text, "Idle");
  // The meeting page, where the notice is, rather than the onboarding over it.
  EXPECT_FALSE(s.onboarding_visible);
  const auto kept = settings_dir_ / "settings.toml.bad";
  EXPECT_TRUE(std::filesystem::exists(kept));
  // The copy is beside the file, in the folder the Settings page names: its name is enough, and
  // fits the line.
  EXPECT_EQ(s.status_notice,
            "The settings file could not be read, so the defaults are in use; it was kept as "
            "settings.toml.bad");
}

// A file edited by hand of which some values do not read: the window opens with the rest as the
// person set it (their service, their language) and says, in that language, what went back to
// its default and where the file as it was is kept.
TEST_F(FirstWindowState, ASettingsFileReadInPartStartsWithTheRestAndSaysWhatWentBack) {
  write_settings("provider = \"qwen\"\nspeaker_volume = 0.5\nui_language = \"zh\"\n");
  const auto s = run_until_shown();
  EXPECT_EQ(s.meeting_service_index, 3);
  EXPECT_FALSE(s.onboarding_visible);
  EXPECT_TRUE(std::filesystem::exists(settings_dir_ / "settings.toml.bad"));
  EXPECT_EQ(
      s.status_notice,
      "设置文件中有几项无法读取，已改用默认值：speaker_volume；其余设置照常保留，原文件保留为 "
      "settings.toml.bad");
}

// A file the program wrote, then edited by hand: the window says what went back at the first
// start after, and the settings in use are written back at once (the file as it was kept), so
// that a start after that, of the file untouched since, says nothing.
TEST_F(FirstWindowState, ASettingsFileReadInPartIsSaidOfAtOneStartOnly) {
  write_settings("provider = \"qwen\"\nui_language = \"zh\"\n");
  run_until_shown();
  std::string edited = velsor::test::slurp(settings_dir_ / "settings.toml");
  const auto volume = edited.find("\nspeaker_volume = ");
  ASSERT_NE(volume, std::string::npos) << edited;
  edited.replace(volume, edited.find('\n', volume + 1) - volume, "\nspeaker_volume = 0.5");
  write_settings(edited);

  EXPECT_EQ(
      run_until_shown().status_notice,
      "设置文件中有几项无法读取，已改用默认值：speaker_volume；其余设置照常保留，原文件保留为 "
      "settings.toml.bad");
  const auto again = run_until_shown();
  EXPECT_EQ(again.status_notice, "");
  EXPECT_EQ(again.meeting_service_index, 3);
  EXPECT_EQ(velsor::test::slurp(settings_dir_ / "settings.toml.bad"), edited);
}

// A session file another release wrote in a form this one refuses: left where it is, not listed,
// and the History says so and where the files are.
TEST_F(FirstWindowState, UnreadableSessionsAreSaidOnTheHistory) {
  const auto sessions = settings_dir_ / "sessions";
  std::filesystem::create_directories(sessions);
  const std::string newer = R"({"id":"20260101T000000.000Z-a","captions":"moved elsewhere"})";
  velsor::test::put(sessions / "20260101T000000.000Z-a.json", newer);
  const auto s = run_until_shown();
  EXPECT_EQ(s.history_notice.toStdString(),
            "Sessions that could not be read: 1, not listed; their files were kept in " +
                sessions.string());
  EXPECT_EQ(velsor::test::slurp(sessions / "20260101T000000.000Z-a.json"), newer);
}

TEST_F(FirstWindowState, AccountSetUpErrorIsNotReplacedByTheGeneralNotice) {
  ::setenv("VELSOR_SERVER_URL", "not an address", 1);
  const auto s = run_until_shown();
  EXPECT_EQ(s.account_notice, "Invalid VELSOR_SERVER_URL");
  EXPECT_EQ(s.session_status_text, "Idle");
}

TEST_F(FirstWindowState, ClosingTheWindowEndsTheRunNormally) {
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  bool closed = false;
  RunHooks hooks;
  hooks.window_shown = [&closed](ui::AppWindow&) {
    for (QWindow* window : QGuiApplication::topLevelWindows()) closed = window->close() || closed;
  };
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  EXPECT_TRUE(closed);
}

// The run ends while an animation of the window runs. Qt keeps the thread's animation clock
// past the application: by the time the application ends, the window's animation timers must
// have stopped it, or the clock keeps one that the application's end deletes, and the next
// application on this thread calls it at its first animation frame.
TEST_F(FirstWindowState, TheWindowsAnimationsHaveStoppedTheirClockWhenTheRunEnds) {
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  // Drives the thread's animations in place of Qt's own clock: it runs while an animation timer
  // is registered.
  const auto clock = std::make_unique<QAnimationDriver>();
  bool ran_at_the_end = false;
  RunHooks hooks;
  hooks.window_shown = [&](ui::AppWindow&) {
    clock->install();
    auto* shown = qobject_cast<QQuickWindow*>(QGuiApplication::topLevelWindows().value(0));
    ASSERT_NE(shown, nullptr);
    QQmlComponent spinner(qmlEngine(shown->contentItem()));
    spinner.setData(kEndlessAnimation, QUrl("spinner.qml"));
    auto* item = qobject_cast<QQuickItem*>(spinner.create(qmlContext(shown->contentItem())));
    ASSERT_NE(item, nullptr) << spinner.errorString().toStdString();
    item->setParent(shown->contentItem());
    item->setParentItem(shown->contentItem());
    QTimer::singleShot(kWindowAnimates, [&] {
      ran_at_the_end = clock->isRunning();
      QGuiApplication::quit();
    });
  };
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  EXPECT_TRUE(ran_at_the_end);
  EXPECT_FALSE(clock->isRunning());
  clock->uninstall();
}

// The window is drawn before start-up talks to the audio server or sets up the account service:
// at its first frame the process has no connection to the server, the window says that the
// devices are being detected, never that one is missing, and the sign-in page that the session
// is being restored. Once start-up has finished it names the devices.
TEST_F(FirstWindowState, TheWindowIsDrawnBeforeTheAudioDevicesAreOpened) {
  if (earlier_run_) GTEST_SKIP() << kFirstRunOnly;
  write_settings("onboarding_complete = true\n");
  struct Labels {
    std::string microphone;
    std::string output;
    std::string status_notice;
    bool virtual_devices_missing = true;
    int microphones = -1;
    bool restoring_session = false;
    std::string account_notice;
  };
  const auto labels_of = [](ui::AppWindow& w) {
    return Labels{w.get_microphone_label().toStdString(),
                  w.get_output_label().toStdString(),
                  w.get_status_notice().toStdString(),
                  w.get_virtual_devices_missing(),
                  w.microphone_options_model()->count(),
                  w.get_restoring_session(),
                  w.get_account_notice().toStdString()};
  };
  std::optional<Labels> at_first_frame;
  std::optional<Labels> when_started;
  std::optional<std::string> clients_at_first_frame;
  bool account_service_asked = false;
  std::optional<bool> account_service_asked_at_first_frame;
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  RunHooks hooks;
  hooks.account_service = [&]() -> account::AccountResult<account::AccountService> {
    account_service_asked = true;
    return account::fail(account::AccountError::reason("no account service in this test"));
  };
  hooks.first_frame = [&](ui::AppWindow& w) {
    at_first_frame = labels_of(w);
    account_service_asked_at_first_frame = account_service_asked;
    if (auto clients = server_->pactl({"list", "clients"})) clients_at_first_frame = *clients;
  };
  hooks.window_shown = [&](ui::AppWindow& w) {
    when_started = labels_of(w);
    QGuiApplication::quit();
  };
  ASSERT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  ASSERT_TRUE(at_first_frame.has_value());
  ASSERT_TRUE(clients_at_first_frame.has_value());
  const std::string own_client = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  EXPECT_EQ(clients_at_first_frame->find(own_client), std::string::npos) << *clients_at_first_frame;
  EXPECT_EQ(at_first_frame->microphone, "Detecting microphones");
  EXPECT_EQ(at_first_frame->output, "Detecting output devices");
  EXPECT_FALSE(at_first_frame->virtual_devices_missing);
  EXPECT_EQ(at_first_frame->status_notice, "");
  EXPECT_EQ(at_first_frame->microphones, 1);  // only the choice to leave it off
  EXPECT_EQ(account_service_asked_at_first_frame, false);
  EXPECT_TRUE(at_first_frame->restoring_session);
  EXPECT_EQ(at_first_frame->account_notice, "");

  ASSERT_TRUE(when_started.has_value());
  EXPECT_EQ(when_started->output, "Translated output Speakers");
  EXPECT_NE(when_started->microphone, "Detecting microphones");
  EXPECT_FALSE(when_started->virtual_devices_missing);
  EXPECT_GE(when_started->microphones, 2);
  // Without an account service the restoring note gives way to the set-up's error.
  EXPECT_FALSE(when_started->restoring_session);
  EXPECT_EQ(when_started->account_notice, "no account service in this test");
}

// The program's Qt Quick windows.
std::vector<QQuickWindow*> quick_windows() {
  std::vector<QQuickWindow*> found;
  for (QWindow* top : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(top)) found.push_back(quick);
  }
  return found;
}

// The items of `item`'s tree that are Qt Quick images, `item` included.
void collect_images(QQuickItem* item, std::vector<QQuickItem*>& images) {
  if (item->inherits("QQuickImage")) images.push_back(item);
  for (QQuickItem* child : item->childItems()) collect_images(child, images);
}

// The product's logo on the first page is drawn by the first frame without Qt's image-format
// plugins: naming its SVG file to an Image makes Qt list every format it has, which loads each
// plugin and the libraries behind it (TIFF, WebP, MNG...) before that frame.
TEST_F(FirstWindowState, TheFirstFrameShowsTheLogoWithoutLoadingImageFormatPlugins) {
  if (earlier_run_) GTEST_SKIP() << kFirstRunOnly;
  int images_shown = 0;
  int images_not_ready = 0;
  std::optional<std::string> format_plugin;
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  RunHooks hooks;
  hooks.first_frame = [&](ui::AppWindow&) {
    for (QQuickWindow* quick : quick_windows()) {
      std::vector<QQuickItem*> images;
      collect_images(quick->contentItem(), images);
      for (QQuickItem* image : images) {
        if (!image->isVisible()) continue;
        ++images_shown;
        // Image.Ready
        if (image->property("status").toInt() != 1) ++images_not_ready;
      }
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find("/plugins/imageformats/") != std::string::npos) {
        format_plugin = line;
        break;
      }
    }
  };
  hooks.window_shown = [](ui::AppWindow&) { QGuiApplication::quit(); };
  ASSERT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  EXPECT_GE(images_shown, 1) << "the first frame showed no image";
  EXPECT_EQ(images_not_ready, 0) << "an image shown was not ready by the first frame";
  EXPECT_FALSE(format_plugin.has_value()) << *format_plugin;
}

// Which of the sign-in page's parts the window has made, and whether each is shown.
struct SignInPageParts {
  bool page = false;
  bool restoring_note_shown = false;
  bool demo_column = false;
  bool demo_column_shown = false;
  bool form = false;
  friend bool operator==(const SignInPageParts&, const SignInPageParts&) = default;
  friend std::ostream& operator<<(std::ostream& out, const SignInPageParts& p) {
    return out << "page " << p.page << ", restoring note shown " << p.restoring_note_shown
               << ", demo column " << p.demo_column << " shown " << p.demo_column_shown << ", form "
               << p.form;
  }
};

SignInPageParts sign_in_page_parts() {
  SignInPageParts parts;
  for (QQuickWindow* quick : quick_windows()) {
    QQuickItem* root = quick->contentItem();
    const auto shown = [](QQuickItem* item) { return item != nullptr && item->isVisible(); };
    parts.page = parts.page || testing::find_quick_item(root, "sign_in_page") != nullptr;
    parts.restoring_note_shown =
        parts.restoring_note_shown || shown(testing::find_quick_item(root, "restoring_note"));
    QQuickItem* column = testing::find_quick_item(root, "demo_column");
    parts.demo_column = parts.demo_column || column != nullptr;
    parts.demo_column_shown = parts.demo_column_shown || shown(column);
    parts.form = parts.form || testing::find_quick_item(root, "sign_in_card") != nullptr;
  }
  return parts;
}

// A new user's first frame is the sign-in page while the session is being restored: it shows the
// header and the restoring note, and neither the demo column (an animation, most of the page's
// items) nor the sign-in form behind the note is made for it. Both are there once start-up has
// finished, before the window takes input.
TEST_F(FirstWindowState, TheFirstFrameLeavesTheDemoAndTheHiddenFormForLater) {
  std::optional<SignInPageParts> at_first_frame;
  std::optional<SignInPageParts> when_started;
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  RunHooks hooks;
  // The restoring ends without a service: the page stays, with its form shown.
  hooks.account_service = []() -> account::AccountResult<account::AccountService> {
    return account::fail(account::AccountError::reason("no account service in this test"));
  };
  hooks.first_frame = [&](ui::AppWindow&) { at_first_frame = sign_in_page_parts(); };
  hooks.window_shown = [&](ui::AppWindow&) {
    when_started = sign_in_page_parts();
    QGuiApplication::quit();
  };
  ASSERT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  ASSERT_TRUE(at_first_frame.has_value());
  ASSERT_TRUE(when_started.has_value());
  EXPECT_EQ(*at_first_frame, (SignInPageParts{.page = true, .restoring_note_shown = true}));
  EXPECT_EQ(*when_started,
            (SignInPageParts{
                .page = true, .demo_column = true, .demo_column_shown = true, .form = true}));
}

// Start-up reads the first page's markup beside the making of the root's items: the file it reads
// is the one the first frame's page layer is made from, so that the layer finds it read.
TEST_F(FirstWindowState, TheFirstPageReadBesideTheRootIsThePageTheFirstFrameShows) {
  std::optional<QUrl> page_source;
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  RunHooks hooks;
  hooks.first_frame = [&](ui::AppWindow&) {
    for (QQuickWindow* quick : quick_windows()) {
      QQuickItem* layer = testing::find_quick_item(quick->contentItem(), "layer:sign_in_screen");
      if (layer != nullptr) page_source = layer->property("source").toUrl();
    }
  };
  hooks.window_shown = [](ui::AppWindow&) { QGuiApplication::quit(); };
  ASSERT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  ASSERT_TRUE(page_source.has_value()) << "the first frame has no sign-in layer";
  EXPECT_EQ(page_source->toString().toStdString(), ui::first_page_url().toString().toStdString());
}

// The interface fonts are chosen on a thread of their own beside the reading of the window's
// markup; by the first frame the window's family and the faces that stand in for its missing
// glyphs are the ones chosen for the window's language.
TEST_F(FirstWindowState, TheFirstFrameHasTheChosenInterfaceFonts) {
  const texts::UiFontFamilies chosen = texts::system_ui_font_families();
  ASSERT_FALSE(chosen.chinese.empty());
  ASSERT_FALSE(chosen.english.empty());
  QString family;
  QStringList stand_ins;
  bool english = false;
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  RunHooks hooks;
  hooks.first_frame = [&](ui::AppWindow& w) {
    family = w.get_ui_font_family();
    stand_ins = QFont::substitutes(family);
    english = w.get_english_ui();
  };
  hooks.window_shown = [](ui::AppWindow&) { QGuiApplication::quit(); };
  ASSERT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  const std::vector<std::string>& list = english ? chosen.english : chosen.chinese;
  EXPECT_EQ(family.toStdString(), list.front());
  // Qt keeps the stand-ins' names in lower case.
  QStringList expected;
  for (std::size_t i = 1; i < list.size(); ++i)
    expected.append(QString::fromStdString(list[i]).toLower());
  EXPECT_EQ(stand_ins, expected);
}

// The account service's set-up waits on the network (it checks the regions' nodes): the window
// goes on drawing meanwhile. Here the set-up itself waits until the window's loop has turned a
// few times, which it never does while the set-up holds the window's thread.
TEST_F(FirstWindowState, TheWindowKeepsDrawingWhileTheAccountServiceIsSetUp) {
  constexpr auto kTick = std::chrono::milliseconds(20);
  constexpr int kTurnsWhileSettingUp = 5;
  // Generous: the turns take a tenth of a second on a quiet machine.
  constexpr auto kTurnsWithin = std::chrono::seconds(20);
  constexpr std::string_view kNoService = "no account service in this test";
  std::mutex mutex;
  std::condition_variable turned;
  int turns = 0;
  std::optional<bool> turned_while_setting_up;
  std::unique_ptr<QTimer> ticker;
  std::optional<std::string> account_notice;
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  RunHooks hooks;
  hooks.first_frame = [&](ui::AppWindow&) {
    ticker = std::make_unique<QTimer>();
    ticker->setInterval(kTick);
    QObject::connect(ticker.get(), &QTimer::timeout, [&] {
      {
        std::lock_guard lock(mutex);
        ++turns;
      }
      turned.notify_all();
    });
    ticker->start();
  };
  hooks.account_service = [&]() -> account::AccountResult<account::AccountService> {
    std::unique_lock lock(mutex);
    const int before = turns;
    turned_while_setting_up =
        turned.wait_for(lock, kTurnsWithin, [&] { return turns >= before + kTurnsWhileSettingUp; });
    return account::fail(account::AccountError::reason(std::string(kNoService)));
  };
  hooks.window_shown = [&](ui::AppWindow& w) {
    ticker.reset();
    account_notice = w.get_account_notice().toStdString();
    QGuiApplication::quit();
  };
  ASSERT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  ASSERT_TRUE(turned_while_setting_up.has_value()) << "the account service was never set up";
  EXPECT_TRUE(*turned_while_setting_up)
      << "the window's loop stood still while the account service was set up";
  // The set-up's answer still reaches the window.
  EXPECT_EQ(account_notice, kNoService);
}

TEST_F(FirstWindowState, InvalidListenOutputStartsNoOutputFollower) {
  write_settings("listen_output = \"speakers-by-name\"\n");
  const auto s = run_until_shown();
  EXPECT_EQ(s.output_label, "Translated output Not found");
}

// The audio server stops (SIGSTOP) the moment the window is first drawn, while start-up finds the
// audio devices: the window's loop goes on turning throughout (it draws, it is never frozen), and
// a caller of the audio controller meanwhile has its answer within the controller's limit, that
// the server does not respond, instead of waiting for one start after another.
// The account service is set up meanwhile too (its region check may wait on the network): that
// wait, once on the window's thread, held it still 10 s on a loaded machine.
TEST_F(FirstWindowState, TheWindowKeepsDrawingWhileTheAudioServerHangsAtStartUp) {
  using Clock = std::chrono::steady_clock;
  // How often the test's timer asks the window's loop to turn; the longest gap allowed between
  // two turns is kWindowTurnsWithin. Unloaded, the gaps are one tick (about 55 ms).
  constexpr auto kTick = std::chrono::milliseconds(50);
  constexpr auto kTurnsWithin = kWindowTurnsWithin;
  // The controller's own limit (8 s) with room (asked while start-up's own calls wait on it too),
  // and how long start-up may take before the test resumes the server so that it ends (a window
  // that waits for the server would wait for good).
  constexpr auto kControllerAnswersWithin = std::chrono::seconds(12);
  constexpr auto kStartUpGivenUpAfter = std::chrono::seconds(120);
  constexpr std::string_view kStalled =
      "audio controller did not answer: the audio server is not responding";
  write_settings("onboarding_complete = true\n");
  std::optional<std::string> stop_failed;
  std::vector<Clock::time_point> turns;
  std::unique_ptr<QTimer> ticker;
  Clock::time_point stopped_at;
  Clock::time_point shown_at;
  std::optional<std::string> controller_answer;
  Clock::duration answer_took{};
  bool still_paused = false;
  std::mutex mutex;
  std::condition_variable changed;
  bool shown = false;
  std::thread watchdog;
  std::thread asker;
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  RunHooks hooks;
  hooks.first_frame = [&](ui::AppWindow&) {
    // The controller is asked only once the server answers nothing: a server still running
    // (not stopped, or let run by a signal from elsewhere) would answer it.
    if (auto paused = server_->pause(); !paused) {
      stop_failed = paused.error();
      QGuiApplication::quit();
      return;
    }
    stopped_at = Clock::now();
    ticker = std::make_unique<QTimer>();
    ticker->setInterval(kTick);
    QObject::connect(ticker.get(), &QTimer::timeout, [&turns] { turns.push_back(Clock::now()); });
    ticker->start();
    watchdog = std::thread([&] {
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, kStartUpGivenUpAfter, [&] { return shown; })) {
        server_->resume();
      }
    });
    asker = std::thread([&] {
      const auto asked = Clock::now();
      auto listed = devices::enumerate(true);
      answer_took = Clock::now() - asked;
      still_paused = server_->paused();
      controller_answer = listed ? std::string() : listed.error().text();
    });
  };
  hooks.window_shown = [&](ui::AppWindow&) {
    shown_at = Clock::now();
    ticker.reset();
    if (asker.joinable()) asker.join();
    server_->resume();
    {
      std::lock_guard lock(mutex);
      shown = true;
    }
    changed.notify_all();
    QGuiApplication::quit();
  };
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  if (asker.joinable()) asker.join();
  if (watchdog.joinable()) watchdog.join();
  server_->resume();

  ASSERT_FALSE(stop_failed) << *stop_failed;
  ASSERT_NE(stopped_at, Clock::time_point());
  ASSERT_NE(shown_at, Clock::time_point()) << "start-up did not finish";
  Clock::duration longest = Clock::duration::zero();
  Clock::time_point last = stopped_at;
  for (const Clock::time_point turn : turns) {
    longest = std::max(longest, turn - last);
    last = turn;
  }
  longest = std::max(longest, shown_at - last);
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  RecordProperty("longest_stand_still_ms", std::to_string(ms(longest)));
  RecordProperty("start_up_ms", std::to_string(ms(shown_at - stopped_at)));
  EXPECT_LT(longest, kTurnsWithin)
      << "the window's loop stood still for " << ms(longest) << " ms of the "
      << ms(shown_at - stopped_at) << " ms start-up took on the stopped server";
  ASSERT_TRUE(controller_answer.has_value()) << "the controller did not answer";
  EXPECT_EQ(*controller_answer, kStalled)
      << (still_paused
              ? "the server was still stopped when the controller answered"
              : "the server ran again when the controller answered: resumed from elsewhere");
  EXPECT_LT(answer_took, kControllerAnswersWithin);
}

// After start-up the audio server stops (SIGSTOP) and the person acts on the window in a way whose
// answer depends on the audio devices: the window's own reaction names them from what it last
// learnt, and whatever must ask the server asks it on a worker, so the reaction returns at once
// and the window's loop turns on.
enum class Reaction { choose_a_source, switch_the_language, choose_the_meeting_bus };

std::string reaction_name(Reaction reaction) {
  switch (reaction) {
    case Reaction::choose_a_source:
      return "ChooseASource";
    case Reaction::switch_the_language:
      return "SwitchTheLanguage";
    case Reaction::choose_the_meeting_bus:
      return "ChooseTheMeetingBus";
  }
  return "Unknown";
}

void PrintTo(Reaction reaction, std::ostream* out) {
  *out << reaction_name(reaction);
}

class WindowOnAHungServer : public testing::ProgramMachine,
                            public ::testing::WithParamInterface<Reaction> {
 protected:
  void SetUp() override {
    // Noted for the tests of the first frame, which this run changes.
    (void)a_program_ran_in_this_process();
    ProgramMachine::SetUp();
  }
};

TEST_P(WindowOnAHungServer, TheReactionNeverWaitsOnTheServer) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kReactsWithin = kWindowTurnsWithin;
  write_settings("onboarding_complete = true\n");
  std::optional<std::string> stop_failed;
  std::optional<Clock::duration> took;
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  RunHooks hooks;
  hooks.window_shown = [&](ui::AppWindow& w) {
    if (auto paused = server_->pause(); !paused) {
      stop_failed = paused.error();
      QGuiApplication::quit();
      return;
    }
    const auto asked = Clock::now();
    switch (GetParam()) {
      case Reaction::choose_a_source:
        w.invoke_source_selected(0);
        break;
      case Reaction::switch_the_language:
        w.invoke_interface_language_changed(true);
        break;
      case Reaction::choose_the_meeting_bus:
        w.set_meeting_bus_verified(true);
        w.set_source_is_meeting_bus(false);
        w.invoke_select_meeting_bus_source();
        break;
    }
    took = Clock::now() - asked;
    server_->resume();
    QGuiApplication::quit();
  };
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  server_->resume();
  ASSERT_FALSE(stop_failed) << *stop_failed;
  ASSERT_TRUE(took.has_value()) << "start-up did not finish";
  RecordProperty(
      "reaction_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*took).count()));
  EXPECT_LT(*took, kReactsWithin)
      << "the window's thread waited "
      << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count()
      << " ms on the stopped server";
}

INSTANTIATE_TEST_SUITE_P(Reactions, WindowOnAHungServer,
                         ::testing::Values(Reaction::choose_a_source, Reaction::switch_the_language,
                                           Reaction::choose_the_meeting_bus),
                         [](const ::testing::TestParamInfo<Reaction>& info) {
                           return reaction_name(info.param);
                         });

// A start while the program runs on the same settings makes no window of its own: it asks the
// running program to show its window, and ends once that program has taken the request.
TEST_F(FirstWindowState, AStartWhileTheProgramRunsShowsThatWindowAndEnds) {
  auto running = platform::claim_instance(settings_dir_);
  ASSERT_TRUE(running && *running) << "the test stands for the running program";
  std::atomic<bool> asked = false;
  std::jthread listener([&asked, &claim = **running](std::stop_token stop) {
    while (!stop.stop_requested() && !asked) {
      pollfd watched{claim.listening_fd(), POLLIN, 0};
      if (::poll(&watched, 1, 50) == 1) asked = claim.take_requests().show_window;
    }
  });
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  bool window_made = false;
  RunHooks hooks;
  hooks.first_frame = [&window_made](ui::AppWindow&) { window_made = true; };
  hooks.window_shown = [](ui::AppWindow&) { QGuiApplication::quit(); };
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  EXPECT_FALSE(window_made);
  listener.request_stop();
  listener.join();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(std::filesystem::exists(settings_dir_ / "settings.toml")) << "nothing was written";
}

// The person closes the window and starts the program again at once, while it still ends: the
// ending program lets go of the folder without answering, and the start runs and shows its own
// window rather than ending with the one that was closing.
TEST_F(FirstWindowState, AStartWhileTheProgramEndsRunsOnceItHasEnded) {
  auto ending = platform::claim_instance(settings_dir_);
  ASSERT_TRUE(ending && *ending) << "the test stands for the ending program";
  std::jthread ends([&ending] {
    // The start has asked; the program ends before it answers.
    pollfd watched{(*ending)->listening_fd(), POLLIN, 0};
    (void)::poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(kAskedWithin).count()));
    ending.value().reset();
  });
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  bool window_shown = false;
  RunHooks hooks;
  hooks.window_shown = [&window_shown](ui::AppWindow&) {
    window_shown = true;
    QGuiApplication::quit();
  };
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  EXPECT_TRUE(window_shown) << "the start made its window once the ending program had gone";
}

// The running program hears a later start and shows its window, here hidden before.
TEST_F(FirstWindowState, ALaterStartShowsTheRunningWindow) {
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  std::optional<bool> answered;
  bool shown_again = false;
  std::future<platform::IoResult<void>> later;
  QTimer looking;
  RunHooks hooks;
  hooks.window_shown = [&](ui::AppWindow&) {
    QWindow* window = QGuiApplication::topLevelWindows().value(0);
    ASSERT_NE(window, nullptr);
    window->hide();
    later = std::async(std::launch::async,
                       [dir = settings_dir_] { return platform::ask_running_instance(dir); });
    QObject::connect(&looking, &QTimer::timeout, [&, window] {
      if (later.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
      answered = later.get().has_value();
      shown_again = window->isVisible();
      looking.stop();
      QGuiApplication::quit();
    });
    looking.start(20);
  };
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(*answered);
  EXPECT_TRUE(shown_again);
}

}  // namespace
}  // namespace velsor::program
