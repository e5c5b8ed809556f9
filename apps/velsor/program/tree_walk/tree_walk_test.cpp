// The window as a screen reader reads it: the program runs on a private X display with a private
// session bus, whose accessibility bus the window joins, and a reader of that tree
// (tree_walk.py, over AT-SPI) walks it, presses Tab and listens while the road of a person goes
// on: sign in by phone, choose the microphone and the languages, start, hear the captions,
// stop, start into a failure, and a toast. Every status change of the road must reach the
// reader as an announcement, in the window's language. Each language runs the program once, in
// a process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <QGuiApplication>
#include <QStyleHints>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "main_road_fixture.hpp"
#include "program_fixture.hpp"
#include "velsor/core/text.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::program::testing {
namespace {

using namespace std::chrono_literals;
using texts::Notice;
using texts::NoticeKind;
using velsor::testing::Child;

constexpr auto kServiceBound = 20s;
constexpr auto kExitBound = 20s;
// How much longer than the double-click interval a person takes to see a new page before
// pressing again.
constexpr auto kPersonSees = 300ms;
constexpr std::uint64_t kSourceFragment = 651;
constexpr std::uint64_t kSourceCompleted = 652;
constexpr std::uint64_t kTranslationFragment = 654;
constexpr std::uint64_t kTranslationCompleted = 655;
constexpr std::uint64_t kProviderFailure = 55000000;
constexpr std::string_view kPhone = "13800138000";
constexpr std::string_view kSmsCode = "246810";
// Tab presses per page: enough to leave the first control and cross a few others.
constexpr int kTabs = 4;
// A key a person types into the key dialog, as pasted from a page: a blank before it and one
// inside, which the reader types as they are.
constexpr const char* kTypedKey = " sk-walk secret-8461";

struct Caption {
  std::string original;
  std::string translation;
};
const Caption kCaption{"Good morning everyone.", "大家早上好。"};
// What the provider sends of the sentence while it is still spoken.
const Caption kFragment{"Good morning", "大家早"};

// The account service of a person who is not signed in yet: both sign-in methods, a text
// message sent and its code taken, then the profile.
peers::HttpAnswer account_answer(const peers::HttpExchange& e) {
  if (e.method == "GET" && e.path() == "/v1/auth/capabilities") {
    return peers::HttpAnswer::json(200, R"({"google":true,"sms":true})");
  }
  if (e.method == "POST" && e.path() == "/v1/auth/sms/send") {
    return peers::HttpAnswer::json(
        200,
        R"({"challenge_id":"walk-challenge","phone_masked":"138****8000",)"
        R"("expires_in_seconds":300,"resend_after_seconds":60,"send_state":"sent"})");
  }
  if (e.method == "POST" && (e.path() == "/v1/auth/sms/verify" || e.path() == kRefreshPath)) {
    return peers::HttpAnswer::json(
        200,
        R"({"access_token":"access-walk","refresh_token":"refresh-walk",)"
        R"("expires_in_seconds":3600})");
  }
  if (e.method == "GET" && e.path() == kProfilePath) {
    return peers::HttpAnswer::json(200, profile_body());
  }
  return peers::HttpAnswer::json(404, "{}");
}

struct WalkPeers {
  WalkPeers()
      : pki(peers::make_test_pki({host_of(account::official_international_origin()),
                                  host_of(account::official_china_origin())},
                                 {"127.0.0.1"})),
        account(pki->server_cert, pki->server_key, account_answer),
        provider(RoadPeers::provider_options(*pki)) {}
  std::unique_ptr<peers::TestPki> pki;
  peers::HttpsPeer account;
  peers::WsPeer provider;
};

// The processes whose environment names `marker` (the bus helpers D-Bus started for this test
// only): each is asked to end, and killed when it has not after a while.
std::vector<pid_t> processes_naming(const std::string& marker) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0 || pid == ::getpid()) continue;
    std::ifstream environ(fmt::format("/proc/{}/environ", pid), std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(environ)), {});
    if (env.find(marker) != std::string::npos) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

class TreeWalk : public ProgramMachine, public ::testing::WithParamInterface<bool> {
 protected:
  bool english() const { return GetParam(); }

  void SetUp() override {
    ProgramMachine::SetUp();
    if (HasFatalFailure()) return;
    write_settings(road_settings("off", "off") +
                   (english() ? "ui_language = \"en\"\n" : "ui_language = \"zh\"\n"));
    ::setenv("VELSOR_DOUBAO_API_KEY", std::string(kDoubaoKey).c_str(), 1);
    auto protector = platform::user_data_protector(system_env());
    ASSERT_TRUE(protector.has_value()) << protector.error().text();
    store_ = std::make_shared<account::SignInStore>(
        settings_dir_, std::shared_ptr<platform::DataProtector>(std::move(*protector)));

    // The bus helpers that D-Bus starts outlive their parent: they come back to this process,
    // which ends and reaps them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // A display of its own, and a session bus that starts the accessibility bus for it.
    bus_dir_ = home_ / "walk-bus";
    std::filesystem::create_directories(bus_dir_);
    std::filesystem::permissions(bus_dir_, std::filesystem::perms::owner_all);
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x880x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb_->read_until([&] { return xvfb_->out().find('\n') != std::string::npos; },
                                  kServiceBound))
        << xvfb_->err();
    display_ = ":" + std::string(velsor::text::trim(xvfb_->out()));
    const std::vector<std::string> bus_env{"DISPLAY=" + display_,
                                           "XDG_RUNTIME_DIR=" + bus_dir_.string()};
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/dbus-daemon",
                                 "--session",
                                 "--nofork",
                                 "--print-address=1",
                                 "--address=unix:path=" + (bus_dir_ / "bus").string()},
        bus_env);
    ASSERT_TRUE(bus_->read_until([&] { return bus_->out().find('\n') != std::string::npos; },
                                 kServiceBound))
        << bus_->err();
    bus_address_ = std::string(velsor::text::trim(bus_->out()));
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"DISPLAY", display_},
                                      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
                                      {"QT_QPA_PLATFORM", "xcb"},
                                      {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}}) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    fifo_ = bus_dir_ / "walk-commands";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }

  void TearDown() override {
    if (commands_ >= 0) ::close(commands_);
    reader_.reset();
    // The accessibility bus and its registry, which D-Bus started for this test alone, end
    // with the session bus; any that has not after a while is killed. All are reaped here.
    const auto helpers =
        bus_dir_.empty() ? std::vector<pid_t>{} : processes_naming(bus_dir_.string());
    if (bus_ && bus_->pid() > 0) ::kill(bus_->pid(), SIGTERM);
    bus_.reset();
    const auto deadline = std::chrono::steady_clock::now() + kExitBound;
    for (pid_t pid : helpers) {
      const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      ::kill(pid, SIGTERM);
      if (handle >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ended{handle, POLLIN, 0};
        if (::poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0))) != 1) {
          ::kill(pid, SIGKILL);
        }
        ::close(handle);
      }
      ::waitpid(pid, nullptr, 0);
    }
    xvfb_.reset();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // The reader of the tree, started before the program: Qt asks the accessibility registry
  // which events are listened to and only then subscribes to later registrations, so a reader
  // that registered in between would never be sent a focus event.
  void start_reader() {
    reader_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3",
                                 VELSOR_TREE_WALK_SCRIPT,
                                 std::to_string(::getpid()),
                                 fifo_.string()},
        std::vector<std::string>{"DISPLAY=" + display_,
                                 "DBUS_SESSION_BUS_ADDRESS=" + bus_address_});
  }

  void pump_reader() {
    if (reader_) (void)reader_->read_until([] { return false; }, 2ms);
  }

  void command(const std::string& line) {
    if (commands_ < 0) commands_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string whole = line + "\n";
    ASSERT_EQ(::write(commands_, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
  }

  // The reader's output lines from `from` on.
  std::vector<std::string> lines_from(std::size_t from) const {
    std::vector<std::string> lines;
    std::istringstream in(reader_->out().substr(std::min(from, reader_->out().size())));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Whether a line of the reader since `from` starts with `head`.
  bool said(std::size_t from, std::string_view head) const {
    return std::ranges::any_of(lines_from(from),
                               [&](const std::string& l) { return l.starts_with(head); });
  }

  // Whether an announcement since `from` holds `text` (as the reader escapes it).
  bool announced(std::size_t from, const QString& text) const {
    if (text.isEmpty()) return false;
    std::string escaped;
    for (char c : text.toStdString()) {
      if (c == '\\')
        escaped += "\\\\";
      else if (c == '\n')
        escaped += "\\n";
      else
        escaped += c;
    }
    return std::ranges::any_of(lines_from(from), [&](const std::string& l) {
      return l.starts_with("announced ") && l.find(escaped) != std::string::npos;
    });
  }

  QString rendered(NoticeKind kind) const {
    return QString::fromStdString(texts::render(Notice(kind), english()));
  }

  // A step that sends a command to the reader and waits for its answer line.
  Step ask(std::string name, std::string line, std::string answer) {
    auto from = std::make_shared<std::size_t>(0);
    return {std::move(name),
            [this, from, line](ui::AppWindow&) {
              *from = reader_->out().size();
              command(line);
            },
            [this, from, answer](ui::AppWindow&) { return said(*from, answer); }};
  }

  // A step that acts, then waits until `holds` and until every text that `expected` names
  // then has been announced since the act.
  Step announcing(std::string name, std::function<void(ui::AppWindow&)> act,
                  std::function<bool(ui::AppWindow&)> holds,
                  std::function<std::vector<QString>(ui::AppWindow&)> expected) {
    auto from = std::make_shared<std::size_t>(0);
    return {std::move(name),
            [this, from, act](ui::AppWindow& w) {
              *from = reader_->out().size();
              act(w);
            },
            [this, from, holds, expected](ui::AppWindow& w) {
              if (!holds(w)) return false;
              const auto texts = expected(w);
              return std::ranges::all_of(texts,
                                         [&](const QString& t) { return announced(*from, t); });
            }};
  }

  // The text of a control in the window's language.
  std::string text(const char* zh, const char* en) const { return english() ? en : zh; }

  // A step that presses `keys` (X key names) through the display server, as a keyboard does,
  // then waits until `holds`.
  Step press(std::string name, std::string keys, std::function<bool(ui::AppWindow&)> holds) {
    const int id = ++commands_sent_;
    auto from = std::make_shared<std::size_t>(0);
    return {std::move(name),
            [this, from, id, keys](ui::AppWindow&) {
              *from = reader_->out().size();
              command(fmt::format("key {} {}", id, keys));
            },
            [this, from, id, holds](ui::AppWindow& w) {
              return said(*from, fmt::format("keyed {}", id)) && holds(w);
            }};
  }
  // A step that lasts as long as a person takes to see what their last key press did before
  // pressing the same key again: past the double-click interval, within which the window takes
  // a second press of the key that moved its page as the same press.
  static Step person_sees(std::string name) {
    auto since = std::make_shared<std::chrono::steady_clock::time_point>();
    return {std::move(name),
            [since](ui::AppWindow&) { *since = std::chrono::steady_clock::now(); },
            [since](ui::AppWindow&) {
              const auto interval = std::chrono::milliseconds(
                  QGuiApplication::styleHints()->mouseDoubleClickInterval());
              return std::chrono::steady_clock::now() >= *since + interval + kPersonSees;
            }};
  }
  // Presses `key` until a control whose name holds the text takes the focus.
  Step reach(std::string name, std::string key, const char* zh, const char* en) {
    const int id = ++commands_sent_;
    return ask(std::move(name),
               fmt::format("reach {} {} {}", id, key, text(zh, en)),
               fmt::format("reached {}", id));
  }
  // A named control of the window holds the focus.
  Step focus_held(const std::string& label) {
    return ask("a named control holds the focus: " + label, "focus " + label, "held " + label);
  }
  // Opens something by pressing `keys` on the control reached, waits for it, sees the keyboard
  // inside it, then closes it with Escape and sees the keyboard back on a named control.
  std::vector<Step> open_and_close(const std::string& label, std::string keys,
                                   std::function<bool(ui::AppWindow&)> shown) {
    return {press(label + " opens", std::move(keys), shown),
            focus_held(label + "-opened"),
            press(label + " closes with Escape",
                  "Escape",
                  [shown](ui::AppWindow& w) { return !shown(w); }),
            focus_held(label + "-closed")};
  }

  std::vector<Step> reader_ready();
  std::vector<Step> sign_in(bool announced);
  std::vector<Step> focus_road();
  std::vector<Step> keyboard_road();
  std::vector<Step> announcement_road();
  // Runs the program with `steps` driving it and the reader following; then the reader must
  // end without a failed check.
  void run(std::vector<Step> steps);

  std::shared_ptr<account::SignInStore> store_;
  WalkPeers peers_;
  std::filesystem::path bus_dir_;
  std::filesystem::path fifo_;
  std::string display_;
  std::string bus_address_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> reader_;
  int commands_ = -1;
  int commands_sent_ = 0;
  bool failure_pushed_ = false;
};

std::vector<Step> TreeWalk::reader_ready() {
  return {{"the reader finds the window on the accessibility bus",
           {},
           [this](ui::AppWindow&) { return said(0, "ready"); }},
          // As a desktop's window manager does: the window's shortcuts (Escape) work in the
          // window that has the input focus.
          {"the window is the active one",
           [](ui::AppWindow&) {
             if (QQuickWindow* window = shown_window()) window->requestActivate();
           },
           [](ui::AppWindow&) {
             QQuickWindow* window = shown_window();
             return window != nullptr && window->isActive();
           }},
          {"text-message sign-in is offered", {}, [](ui::AppWindow& w) {
             return w.get_sms_sign_in_available();
           }}};
}

// Signs in by phone; with `announced`, each step also waits for its announcement.
std::vector<Step> TreeWalk::sign_in(bool announced) {
  return {
      announcing(
          "the code is sent",
          [](ui::AppWindow& w) {
            w.set_phone_number(QString::fromUtf8(kPhone.data(), kPhone.size()));
            activate_button(QStringLiteral("page_send_button"));
          },
          [](ui::AppWindow& w) {
            return w.shown_sign_in_dialog_message().kind() == NoticeKind::code_sent;
          },
          [announced](ui::AppWindow& w) {
            return announced ? std::vector<QString>{w.get_sign_in_dialog_message()}
                             : std::vector<QString>{};
          }),
      announcing(
          "the code signs the person in",
          [](ui::AppWindow& w) {
            w.set_sms_code(QString::fromUtf8(kSmsCode.data(), kSmsCode.size()));
            activate_button(QStringLiteral("page_sign_in_button"));
          },
          [](ui::AppWindow& w) { return w.get_signed_in(); },
          [this, announced](ui::AppWindow&) {
            return announced ? std::vector<QString>{rendered(NoticeKind::signed_in_notice)}
                             : std::vector<QString>{};
          }),
  };
}

std::vector<Step> TreeWalk::focus_road() {
  auto steps = reader_ready();
  steps.push_back(ask("Tab moves the focus over the sign-in page",
                      fmt::format("tab {} sign-in", kTabs),
                      "tabbed sign-in"));
  for (auto& step : sign_in(false)) steps.push_back(std::move(step));
  // The sign-in page went with the control that held the keyboard: the meeting page's first
  // control takes it.
  steps.push_back(focus_held("signed-in"));
  steps.push_back(ask("Tab moves the focus over the meeting page",
                      fmt::format("tab {} meeting", kTabs),
                      "tabbed meeting"));
  return steps;
}

std::vector<Step> TreeWalk::keyboard_road() {
  const auto settings_shown = [](ui::AppWindow& w) { return w.get_settings_visible(); };
  const auto card_shown = [](const char* name) {
    return [name](ui::AppWindow&) { return item_shown(QString::fromLatin1(name)); };
  };
  auto steps = reader_ready();
  // The person is on the sign-in page with the keyboard when the code signs them in.
  steps.push_back(ask("Tab moves over the sign-in page", "tab 2 sign-in", "tabbed sign-in"));
  for (auto& step : sign_in(false)) steps.push_back(std::move(step));
  steps.push_back(focus_held("signed-in"));
  const auto add = [&steps](std::vector<Step> more) {
    for (auto& step : more) steps.push_back(std::move(step));
  };
  // Settings from the sidebar, and back.
  steps.push_back(reach("the keyboard reaches Settings", "Tab", "设置", "Settings"));
  add(open_and_close("settings", "Return", settings_shown));
  // The service menu, and Settings from its last entry.
  steps.push_back(reach(
      "the keyboard reaches the service button", "Tab", "豆包同声传译", "Doubao Interpreter"));
  steps.push_back(press("the service menu opens", "Return", card_shown("service_card")));
  steps.push_back(focus_held("service-menu-opened"));
  steps.push_back(reach("the keyboard reaches Manage services and keys",
                        "Down",
                        "管理服务与密钥",
                        "Manage services and keys"));
  add(open_and_close("manage-services", "Return", settings_shown));
  // The account button is in the Tab order and opens the account's settings.
  steps.push_back(reach("the keyboard reaches My account", "Tab", "我的账号", "My account"));
  add(open_and_close("my-account", "Return", settings_shown));
  // The monitor panel takes the keyboard and keeps Tab inside.
  steps.push_back(reach("the keyboard reaches Monitor", "Tab", "耳返已", "Translated monitoring"));
  steps.push_back(press("the monitor panel opens", "Return", card_shown("monitor_card")));
  steps.push_back(focus_held("monitor-opened"));
  steps.push_back(ask("Tab stays inside the monitor panel", "trap 4 monitor", "trapped monitor"));
  steps.push_back(press("the monitor panel closes with Escape", "Escape", [](ui::AppWindow&) {
    return !item_shown(QStringLiteral("monitor_card"));
  }));
  steps.push_back(focus_held("monitor-closed"));
  // The set-up tips card.
  steps.push_back(reach("the keyboard reaches Setup tips", "Tab", "配置说明", "Setup tips"));
  add(open_and_close("setup-tips", "Return", [](ui::AppWindow& w) {
    return w.get_configuration_guide_visible();
  }));
  // The meeting set-up example.
  steps.push_back(reach(
      "the keyboard reaches the set-up example", "Tab", "配置参考", "Configuration reference"));
  add(open_and_close("setup-example", "Return", card_shown("meeting_setup_example")));
  // In Settings: the key dialog with its guide in the Tab order, the cable guide, and the
  // onboarding run again.
  steps.push_back(reach("the keyboard reaches Settings again", "Tab", "设置", "Settings"));
  steps.push_back(press("Settings opens", "Return", settings_shown));
  steps.push_back(reach("the keyboard reaches the key button", "Tab", "更换密钥", "Replace key"));
  steps.push_back(press("the key dialog opens", "Return", card_shown("api_key_card")));
  steps.push_back(focus_held("key-dialog-opened"));
  // A key typed into the field reaches the reader as its mask only.
  steps.push_back(
      {"a key is typed into the key field",
       [this](ui::AppWindow&) { command(fmt::format("type {} {}", ++commands_sent_, kTypedKey)); },
       [](ui::AppWindow& w) { return w.get_api_key_input() == kTypedKey; }});
  steps.push_back(ask("the reader never reads the key",
                      fmt::format("secret key-dialog {}", kTypedKey),
                      "kept key-dialog"));
  steps.push_back(
      reach("the key dialog's guide is in the Tab order", "Tab", "配置指南", "Setup guide"));
  steps.push_back(press("the key dialog closes with Escape", "Escape", [](ui::AppWindow&) {
    return !item_shown(QStringLiteral("api_key_card"));
  }));
  steps.push_back(focus_held("key-dialog-closed"));
  steps.push_back(
      reach("the keyboard reaches the audio devices", "Tab", "音频设备", "Audio devices"));
  steps.push_back(press("the audio devices tab opens", "Return", [](ui::AppWindow& w) {
    return w.get_settings_tab() == ui::SettingsTab::AudioDevices;
  }));
  steps.push_back(focus_held("audio-devices"));
  steps.push_back(
      reach("the keyboard reaches the cable guide", "Tab", "查看配置引导", "Setup guide"));
  add(open_and_close(
      "cable-guide", "Return", [](ui::AppWindow& w) { return w.get_audio_setup_open(); }));
  steps.push_back(reach("the keyboard reaches General", "Tab", "通用", "General"));
  steps.push_back(press("the General tab opens", "Return", [](ui::AppWindow& w) {
    return w.get_settings_tab() == ui::SettingsTab::General;
  }));
  steps.push_back(reach("the keyboard reaches Run onboarding again", "Tab", "开始", "Start"));
  steps.push_back(press("the onboarding opens", "Return", [](ui::AppWindow& w) {
    return w.get_onboarding_visible();
  }));
  steps.push_back(focus_held("onboarding-opened"));
  for (int step = 0; step < 3; ++step) {
    steps.push_back(reach("the keyboard reaches the onboarding's next step",
                          "Tab",
                          step == 0 ? "开始设置" : "继续",
                          step == 0 ? "Get started" : "Continue"));
    steps.push_back(person_sees("the person reads the onboarding's step"));
    auto at = std::make_shared<int>(0);
    steps.push_back({"the onboarding moves on",
                     [this, at](ui::AppWindow& w) {
                       *at = w.get_onboarding_step();
                       command(fmt::format("key {} Return", ++commands_sent_));
                     },
                     [at](ui::AppWindow& w) { return w.get_onboarding_step() == *at + 1; }});
    steps.push_back(focus_held(fmt::format("onboarding-step-{}", step + 1)));
  }
  // The onboarding's last step closes it: the keyboard is back on the window's page.
  steps.push_back(
      reach("the keyboard reaches the onboarding's end", "Tab", "开始使用", "Start using Velsor"));
  steps.push_back(person_sees("the person reads the onboarding's last step"));
  steps.push_back(press("the onboarding closes", "Return", [](ui::AppWindow& w) {
    return !w.get_onboarding_visible();
  }));
  steps.push_back(focus_held("onboarding-closed"));
  return steps;
}

std::vector<Step> TreeWalk::announcement_road() {
  const auto state_is = [](int state) {
    return [state](ui::AppWindow& w) { return w.get_session_state() == state; };
  };
  auto caption_from = std::make_shared<std::size_t>(0);
  auto steps = reader_ready();
  steps.push_back(ask("the sign-in page's tree is walked", "walk sign-in text", "walked sign-in"));
  for (auto& step : sign_in(true)) steps.push_back(std::move(step));
  steps.push_back(ask(
      "the meeting page's tree is walked", "walk meeting combo_box page_tab", "walked meeting"));
  for (auto& step : microphone_and_languages_steps()) steps.push_back(std::move(step));
  std::vector<Step> meeting{
      announcing(
          "Start connects, then translates, and both are announced",
          [](ui::AppWindow&) { activate_button("start_stop_button"); },
          [this, state_is](ui::AppWindow& w) {
            return state_is(ui::SessionState::Started)(w) && !peers_.provider.messages().empty();
          },
          [this](ui::AppWindow&) {
            return std::vector<QString>{rendered(NoticeKind::connecting),
                                        rendered(NoticeKind::session_started)};
          }),
      announcing(
          "a finished caption is announced, and the fragments before it are not",
          [this, caption_from](ui::AppWindow&) {
            *caption_from = reader_->out().size();
            peers_.provider.push(dp::subtitle(kSourceFragment, kFragment.original));
            peers_.provider.push(dp::subtitle(kTranslationFragment, kFragment.translation));
            peers_.provider.push(dp::subtitle(kSourceCompleted, kCaption.original));
            peers_.provider.push(dp::subtitle(kTranslationCompleted, kCaption.translation));
          },
          // Every announcement that speaks of the sentence speaks it whole.
          [this, caption_from](ui::AppWindow& w) {
            return !caption_rows(w).empty() &&
                   std::ranges::all_of(lines_from(*caption_from), [](const std::string& l) {
                     return l.find(kFragment.translation) == std::string::npos ||
                            l == "announced " + kCaption.translation;
                   });
          },
          [](ui::AppWindow&) {
            return std::vector<QString>{QString::fromStdString(kCaption.translation)};
          }),
      // A press within the double-click interval of the one that started the session would be
      // taken as part of it: the walk presses Stop as a person does, once that is over.
      {"the press that started the session is over",
       {},
       [](ui::AppWindow& w) { return !w.start_press_guarded(); }},
      announcing(
          "Stop ends the session and that is announced",
          [](ui::AppWindow&) { activate_button("start_stop_button"); },
          state_is(ui::SessionState::Stopped),
          [](ui::AppWindow& w) { return std::vector<QString>{w.get_session_status_text()}; }),
      announcing(
          "a toast is announced",
          [](ui::AppWindow& w) { w.show_toast_text(Notice(NoticeKind::copied)); },
          // The toast may have ended by the time the reader tells of it.
          [](ui::AppWindow&) { return true; },
          [this](ui::AppWindow&) { return std::vector<QString>{rendered(NoticeKind::copied)}; }),
      // A press within the double-click interval of the one that stopped the session would be
      // taken as part of it: the walk presses Start again as a person does, once that is over.
      {"the press that stopped the session is over",
       {},
       [](ui::AppWindow& w) { return !w.start_press_guarded(); }},
      announcing(
          "a session that the provider ends with a failure announces the failure",
          [](ui::AppWindow&) { activate_button("start_stop_button"); },
          [this](ui::AppWindow& w) {
            if (w.get_session_state() == ui::SessionState::Started &&
                peers_.provider.ended() == 1 && !failure_pushed_) {
              failure_pushed_ = true;
              peers_.provider.push(dp::session_failed(kProviderFailure, "walk failure"));
            }
            return failure_pushed_ && w.get_session_state() == ui::SessionState::Failed;
          },
          [this](ui::AppWindow& w) {
            return std::vector<QString>{rendered(NoticeKind::connection_failed),
                                        w.get_status_notice()};
          }),
  };
  for (auto& step : meeting) steps.push_back(std::move(step));
  return steps;
}

void TreeWalk::run(std::vector<Step> steps) {
  start_reader();
  ASSERT_TRUE(reader_->read_until([this] { return said(0, "listening"); }, kServiceBound))
      << reader_->out() << reader_->err();
  Road walk(std::move(steps), [this](ui::AppWindow&) { pump_reader(); });
  auto hooks = road_hooks(peers_.account.port(),
                          peers_.provider.port(),
                          peers_.pki->ca_cert,
                          store_,
                          /*restore_sign_in=*/false);
  hooks.window_shown = [&walk](ui::AppWindow& w) { walk.start(w); };
  std::vector<std::string> storage{"velsor"};
  std::vector<char*> argv{storage[0].data(), nullptr};
  EXPECT_EQ(run_app(1, argv.data(), std::move(hooks)), 0);
  ASSERT_TRUE(reader_) << "the road stopped at: " << walk.failed();
  const std::string& heard = reader_->out();
  EXPECT_EQ(walk.failed(), "") << "the road stopped at this step; the window showed "
                               << walk.window_state() << "\nthe reader said:\n"
                               << heard << reader_->err();
  command("quit");
  EXPECT_EQ(reader_->finish(kExitBound), 0) << heard << reader_->err();
  EXPECT_EQ(heard.find(" FAIL "), std::string::npos) << heard;
}

// Every control shown is named, the reader finds the window's frame and its notifications,
// and each status change of the road reaches the reader as an announcement.
TEST_P(TreeWalk, ControlsAreNamedAndEachStatusChangeIsAnnounced) {
  run(announcement_road());
}

// Each Tab press leaves a named control of the window in the focused state: the control a
// person reached, not an unexposed child of it that holds the keyboard.
TEST_P(TreeWalk, TheFocusedStateFollowsTab) {
  run(focus_road());
}

// After each thing that opens or closes (sign-in, Settings, the service menu, the account,
// the monitor panel, the set-up tips, the set-up example, the key dialog, the cable guide, the
// onboarding's steps and its end) a named control holds the focus: the keyboard never lands on
// nothing.
TEST_P(TreeWalk, TheKeyboardNeverLandsOnNothing) {
  run(keyboard_road());
}

INSTANTIATE_TEST_SUITE_P(Languages, TreeWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "English" : "Chinese");
                         });

}  // namespace
}  // namespace velsor::program::testing
