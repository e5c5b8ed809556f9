// The window root loaded in QML: title, background, font, size limits, the texts derived from
// the application's properties, and which of the 25 layers are shown in a given state.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>
#include <vector>

#include "test_support.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

using velsor::ui::AppWindow;

namespace {

struct Root {
  AppWindow app;
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;

  Root() {
    velsor::ui::prepare_engine(engine, app);
    QQmlComponent component(&engine, velsor::ui::root_component_url());
    QObject* created = component.create();
    EXPECT_NE(created, nullptr) << component.errorString().toStdString();
    window.reset(qobject_cast<QQuickWindow*>(created));
  }

  QObject* state() const { return window->property("root_state").value<QObject*>(); }
  QObject* conditions() const { return window->property("conditions").value<QObject*>(); }
  QVariant state_value(const char* name) const { return state()->property(name); }

  QStringList shown() const {
    QVariant result;
    QMetaObject::invokeMethod(conditions(), "shown", Q_RETURN_ARG(QVariant, result));
    return result.toStringList();
  }
};

QQuickItem* find_item(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (auto* child : item->childItems())
    if (auto* found = find_item(child, name)) return found;
  return nullptr;
}

}  // namespace

TEST(RootWindow, BareWindowAfterConstruction) {
  Root root;
  ASSERT_TRUE(root.window);
  EXPECT_EQ(root.window->title(), QStringLiteral("Velsor · 会议翻译"));
  EXPECT_EQ(root.window->color(), QColor(0xfa, 0xfa, 0xfa));
  // The window names no font of its own: its texts name the interface family, as the header's
  // measured service name does.
  QQuickItem* measure = find_item(root.window->contentItem(), QStringLiteral("measuring_text"));
  ASSERT_NE(measure, nullptr);
  EXPECT_EQ(measure->property("font").value<QFont>().family(), QStringLiteral("PingFang SC"));
  EXPECT_EQ(root.window->width(), 1280);
  EXPECT_EQ(root.window->height(), 880);
  EXPECT_EQ(root.window->minimumWidth(), 980);
  EXPECT_EQ(root.window->minimumHeight(), 760);

  root.app.global_theme()->set_dark_mode(true);
  EXPECT_EQ(root.window->color(), QColor(0x1f, 0x1f, 0x1f));
  root.app.set_windows_platform(true);
  EXPECT_EQ(measure->property("font").value<QFont>().family(), QStringLiteral("Segoe UI"));
}

TEST(RootWindow, TitleInBothLanguages) {
  struct Case {
    const char* name;
    bool sign_in_required, signed_in;
    int page;
    const char* zh;
    const char* en;
  };
  const Case cases[] = {
      {"meeting page", false, false, 0, "Velsor · 会议翻译", "Velsor · Meeting translation"},
      {"history page", false, true, 1, "Velsor · 会议翻译", "Velsor · Meeting translation"},
      {"venue page", false, true, 2, "Velsor · 会场口译", "Velsor · Venue interpretation"},
      {"sign-in wins over the venue page", true, false, 2, "Velsor · 登录", "Velsor · Sign in"},
      {"signed in again", true, true, 2, "Velsor · 会场口译", "Velsor · Venue interpretation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    root.app.set_sign_in_required(c.sign_in_required);
    root.app.set_signed_in(c.signed_in);
    root.app.set_current_page(c.page);
    EXPECT_EQ(root.window->title(), QString::fromUtf8(c.zh));
    ASSERT_TRUE(root.app.select_language(QStringLiteral("en")).has_value());
    EXPECT_EQ(root.window->title(), QString::fromUtf8(c.en));
  }
}

// The toast shows the application's notice in the interface language, again after a switch.
TEST(RootWindow, DisplayTextsFollowTheInterfaceLanguage) {
  Root root;
  root.app.show_toast_text(velsor::texts::Notice(velsor::texts::NoticeKind::direction_changed));
  EXPECT_EQ(root.state_value("toast_display").toString(), QStringLiteral("方向已更改"));
  root.app.set_english_ui(true);
  EXPECT_EQ(root.state_value("toast_display").toString(),
            QStringLiteral("Translation direction changed"));
  root.app.set_english_ui(false);
  EXPECT_EQ(root.state_value("toast_display").toString(), QStringLiteral("方向已更改"));
  root.app.show_toast_text({});

  // The toast shows the history notice on the history page only.
  root.app.show_history_notice(velsor::texts::verbatim_notice("已删除这条记录"));
  EXPECT_EQ(root.state_value("toast_display").toString(), QString());
  root.app.set_current_page(1);
  EXPECT_EQ(root.state_value("toast_display").toString(), QStringLiteral("已删除这条记录"));
}

TEST(RootWindow, PageViewBindings) {
  Root root;
  root.app.set_meeting_service_index(4);
  EXPECT_EQ(root.state_value("page_service_name").toString(), QString());
  root.app.set_meeting_service_index(3);
  EXPECT_EQ(root.state_value("page_service_name").toString(), QStringLiteral("千问 Live"));

  root.app.set_start_pending(true);
  EXPECT_TRUE(root.state_value("page_session_active").toBool());

  root.app.set_current_page(2);
  root.app.set_venue_language_index(-1);
  EXPECT_EQ(root.state_value("page_target_language_label").toString(),
            QStringLiteral("请选择目标语言"));
  EXPECT_FALSE(root.state_value("page_session_active").toBool());
}

// Which layers are shown, for a table of states. Each case starts from a fresh window.
TEST(RootWindow, LayerConditionTable) {
  using Setup = std::function<void(AppWindow&, QObject*)>;
  struct Case {
    const char* name;
    Setup setup;
    QStringList shown;
  };
  const QVariantList captions{QVariantMap{{"text", "hi"}}};
  auto guide_ready = [](AppWindow& a) {
    a.set_configuration_guide_visible(true);
    a.set_signed_in(true);
  };
  const Case cases[] = {
      {"bare window", [](AppWindow&, QObject*) {}, {"main_workspace"}},
      {"sign-in required hides workspace and onboarding",
       [](AppWindow& a, QObject*) {
         a.set_sign_in_required(true);
         a.set_onboarding_visible(true);
       },
       {"sign_in_screen"}},
      {"signed in with onboarding",
       [](AppWindow& a, QObject*) {
         a.set_sign_in_required(true);
         a.set_signed_in(true);
         a.set_onboarding_visible(true);
       },
       {"onboarding_flow"}},
      {"sign-in dialog over the workspace",
       [](AppWindow& a, QObject*) { a.set_sign_in_dialog_visible(true); },
       {"main_workspace", "sign_in_screen"}},
      {"guided tour",
       [&](AppWindow& a, QObject*) { guide_ready(a); },
       {"main_workspace", "guided_tour"}},
      {"guided tour waits on the venue page",
       [&](AppWindow& a, QObject*) {
         guide_ready(a);
         a.set_current_page(2);
       },
       {"main_workspace"}},
      {"guided tour waits while captions are shown",
       [&](AppWindow& a, QObject*) {
         guide_ready(a);
         a.set_caption_rows(captions);
         a.show_session_status_text(velsor::texts::verbatim_notice("配置错误"));
         a.set_session_state(velsor::ui::SessionState::ConfigError);
       },
       {"main_workspace"}},
      {"guided tour waits under the node picker",
       [&](AppWindow& a, QObject* s) {
         guide_ready(a);
         s->setProperty("node_picker_open", true);
       },
       {"main_workspace", "node_picker"}},
      {"guided tour waits under the failure dialog",
       [&](AppWindow& a, QObject*) {
         guide_ready(a);
         a.set_session_failure_visible(true);
       },
       {"main_workspace", "session_failure_dialog"}},
      {"guided tour waits under the update dialog",
       [&](AppWindow& a, QObject*) {
         guide_ready(a);
         a.set_update_dialog_visible(true);
       },
       {"main_workspace", "update_dialog"}},
      {"monitor dialog only off the venue page",
       [](AppWindow& a, QObject* s) {
         s->setProperty("monitor_dialog_open", true);
         a.set_current_page(2);
       },
       {"main_workspace"}},
      {"single-role device dialog",
       [](AppWindow&, QObject* s) {
         s->setProperty("device_sheet_open", true);
         s->setProperty("device_sheet_shown", true);
       },
       {"main_workspace", "device_select_dialog"}},
      {"full device sheet",
       [](AppWindow&, QObject* s) { s->setProperty("device_sheet_open", true); },
       {"main_workspace", "device_select_sheet"}},
      {"voice confirmation needs the voice options busy",
       [](AppWindow& a, QObject*) { a.set_voice_confirm_visible(true); },
       {"main_workspace"}},
      {"voice pages with Qwen",
       [](AppWindow& a, QObject*) {
         a.set_voice_provider_qwen(true);
         a.set_voice_manager_busy(true);
         a.set_reference_page_open(true);
         a.set_voice_creation_running(true);
       },
       {"main_workspace", "voice_library_panel", "voice_recording_flow", "voice_creation_form"}},
      {"voice pages held back with Doubao",
       [](AppWindow& a, QObject*) {
         a.set_voice_manager_busy(true);
         a.set_reference_page_open(true);
       },
       {"main_workspace"}},
      {"API key dialog only when signed in",
       [](AppWindow& a, QObject*) { a.set_prestart_passed(true); },
       {"main_workspace"}},
      {"API key dialog",
       [](AppWindow& a, QObject*) {
         a.set_prestart_passed(true);
         a.set_signed_in(true);
       },
       {"main_workspace", "api_key_dialog"}},
      {"meeting set-up example",
       [](AppWindow& a, QObject* s) {
         a.set_windows_platform(true);
         s->setProperty("meeting_setup_example_open", true);
       },
       {"main_workspace", "meeting_setup_example"}},
      {"Hi-Fi guide needs Windows",
       [](AppWindow& a, QObject*) { a.set_audio_setup_open(true); },
       {"main_workspace"}},
      {"Hi-Fi guide, installer, toast, failure and update stacked",
       [](AppWindow& a, QObject*) {
         a.set_windows_platform(true);
         a.set_audio_setup_open(true);
         a.set_installing_virtual_devices(true);
         a.set_install_requested(true);
         a.show_toast_text(velsor::texts::verbatim_notice("x"));
         a.set_session_failure_visible(true);
         a.set_update_dialog_visible(true);
       },
       {"main_workspace",
        "virtual_device_install_dialog",
        "install_progress_notice",
        "toast_message",
        "session_failure_dialog",
        "hifi_cable_guide",
        "update_dialog"}},
      {"popups and settings",
       [](AppWindow& a, QObject* s) {
         s->setProperty("service_menu_open", true);
         s->setProperty("language_picker_open", true);
         s->setProperty("voice_picker_open", true);
         s->setProperty("delete_confirm_open", true);
         a.set_settings_visible(true);
       },
       {"main_workspace",
        "service_picker",
        "language_picker_popup",
        "settings_shell",
        "voice_picker_popup",
        "delete_record_dialog"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    c.setup(root.app, root.state());
    EXPECT_EQ(root.shown(), c.shown);
  }
}

// Only layers whose component exists are created; each is created while its condition holds
// and dropped (its state lost) when it stops holding.
TEST(RootWindow, LayersAreCreatedAndDroppedWithTheirCondition) {
  Root root;
  QQmlComponent stub(&root.engine);
  stub.setData("import QtQuick\nItem { property int typed: 0 }", QUrl());
  ASSERT_TRUE(stub.isReady()) << stub.errorString().toStdString();
  root.window->setProperty("layer_sources",
                           QVariantMap{{"toast_message", QVariant::fromValue(&stub)},
                                       {"update_dialog", QVariant::fromValue(&stub)}});
  auto loader = [&](const char* name) {
    return find_item(root.window->contentItem(), QStringLiteral("layer:") + name);
  };
  auto item = [&](const char* name) { return loader(name)->property("item").value<QObject*>(); };
  ASSERT_NE(loader("toast_message"), nullptr);
  EXPECT_EQ(item("toast_message"), nullptr);
  EXPECT_EQ(item("main_workspace"), nullptr);  // shown, but not built yet

  root.app.show_toast_text(velsor::texts::verbatim_notice("已复制"));
  ASSERT_NE(item("toast_message"), nullptr);
  item("toast_message")->setProperty("typed", 5);
  root.app.show_toast_text({});
  EXPECT_EQ(item("toast_message"), nullptr);
  root.app.show_toast_text(velsor::texts::verbatim_notice("再次"));
  ASSERT_NE(item("toast_message"), nullptr);
  EXPECT_EQ(item("toast_message")->property("typed").toInt(), 0);

  // A later layer draws above an earlier one.
  root.app.set_update_dialog_visible(true);
  auto* toast = loader("toast_message");
  auto* update = loader("update_dialog");
  ASSERT_TRUE(toast && update);
  const auto siblings = toast->parentItem()->childItems();
  EXPECT_LT(siblings.indexOf(toast), siblings.indexOf(update));
}

// Notes every QML file the engine is asked to read.
class FilesRead final : public QQmlAbstractUrlInterceptor {
 public:
  QUrl intercept(const QUrl& url, DataType type) override {
    if (type == QmlFile) files.insert(url.fileName());
    return url;
  }
  QSet<QString> files;
};

// A layer's file, and the files of every type it uses, are read when the layer is first shown,
// not while the window is made: the window's first frame waits for every file read before it.
// A layer made from its file gets the root's state, and is made anew each time it is shown.
TEST(RootWindow, ALayersFileIsReadWhenTheLayerIsFirstShown) {
  AppWindow app;
  QQmlEngine engine;
  FilesRead read;
  engine.addUrlInterceptor(&read);
  velsor::ui::prepare_engine(engine, app);
  QQmlComponent component(&engine, velsor::ui::root_component_url());
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  ASSERT_TRUE(window) << component.errorString().toStdString();
  ASSERT_TRUE(read.files.contains("AppWindowRoot.qml"));
  EXPECT_TRUE(read.files.contains("MainWorkspace.qml"));  // shown from the start
  for (const char* hidden : {"SettingsWindow.qml",
                             "TranslationSettingsPage.qml",
                             "OnboardingWelcome.qml",
                             "GuidedTour.qml",
                             "HiFiCableGuidePage.qml",
                             "SignInScreen.qml",
                             "VoicePickerPopup.qml",
                             "MonitorDialog.qml"}) {
    EXPECT_FALSE(read.files.contains(hidden)) << hidden;
  }

  auto layer = [&] {
    auto* loader = find_item(window->contentItem(), QStringLiteral("layer:settings_shell"));
    return loader ? loader->property("item").value<QObject*>() : nullptr;
  };
  EXPECT_EQ(layer(), nullptr);
  app.set_settings_visible(true);
  EXPECT_TRUE(read.files.contains("SettingsWindow.qml"));
  ASSERT_NE(layer(), nullptr);
  EXPECT_EQ(layer()->property("root_state").value<QObject*>(),
            window->property("root_state").value<QObject*>());
  EXPECT_NE(layer()->property("actions").value<QObject*>(), nullptr);
  layer()->setObjectName("first");
  app.set_settings_visible(false);
  EXPECT_EQ(layer(), nullptr);
  app.set_settings_visible(true);
  ASSERT_NE(layer(), nullptr);
  EXPECT_NE(layer()->objectName(), QStringLiteral("first"));
  EXPECT_EQ(layer()->property("root_state").value<QObject*>(),
            window->property("root_state").value<QObject*>());
}

TEST(RootWindow, KeyboardFocusStartsOnTheMainKeyScope) {
  Root root;
  root.window->show();
  root.window->requestActivate();
  auto* scope = root.window->property("main_scope").value<QQuickItem*>();
  ASSERT_NE(scope, nullptr);
  QDeadlineTimer deadline(10000);
  while (!scope->hasActiveFocus() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(scope->hasActiveFocus());
}

// Counts the focus-in events one item receives: the window's accessibility bridge tells a
// screen reader of the focus at each of them.
class FocusIns : public QObject {
 public:
  explicit FocusIns(QObject* watched) { watched->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) ++count;
    return false;
  }
};

// Back from another window, the keyboard is on the control it was on (the sidebar's Settings, or
// Stop in a meeting), and that control is given the focus again, so that a screen reader hears
// where the keyboard is: the window's own keyboard handling, which lands the keyboard when it
// falls to nothing, leaves it alone while the window is away.
TEST(RootWindow, ComingBackGivesTheFocusToTheControlItWasOn) {
  for (const bool meeting : {false, true}) {
    SCOPED_TRACE(meeting ? "Stop in a meeting" : "the sidebar's Settings");
    Root root;
    root.app.set_signed_in(true);
    if (meeting) {
      root.app.set_translating(true);
      root.app.set_session_started(true);
    }
    root.window->show();
    root.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.window.get()));
    QQuickItem* control =
        find_item(root.window->contentItem(),
                  meeting ? QStringLiteral("start_stop") : QStringLiteral("nav:settings"));
    ASSERT_NE(control, nullptr);
    QQuickItem* keys = find_item(control, QStringLiteral("keys"));
    ASSERT_NE(keys, nullptr);
    keys->forceActiveFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(keys->hasActiveFocus());
    for (int away = 0; away < 3; ++away) {
      SCOPED_TRACE(away);
      QWindow other;
      other.show();
      other.requestActivate();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
      // Long enough for the window's deferred reactions to a keyboard fallen to nothing.
      QTest::qWait(100);
      FocusIns focus_ins(keys);
      root.window->requestActivate();
      ASSERT_TRUE(QTest::qWaitForWindowActive(root.window.get()));
      QTest::qWait(100);
      EXPECT_EQ(root.window->activeFocusItem(), keys);
      EXPECT_EQ(focus_ins.count, 1);
    }
  }
}

// Escape closes Settings in a window the keys reach whether or not the platform counts it as
// its active window: on a display without a window manager (or one whose focus follows the
// pointer) a window nobody clicked gets the keyboard without becoming active, as a program that
// starts signed in does, straight onto its meeting page, when the person uses only the keyboard.
TEST(RootWindow, EscapeClosesSettingsWhetherOrNotTheWindowIsActive) {
  for (const bool active : {true, false}) {
    SCOPED_TRACE(active ? "active window" : "another window active");
    Root root;
    root.window->show();
    root.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.window.get()));
    QWindow other;
    if (!active) {
      other.show();
      other.requestActivate();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    }
    root.app.set_settings_visible(true);
    QCoreApplication::processEvents();
    QTest::keyClick(root.window.get(), Qt::Key_Escape);
    EXPECT_FALSE(root.app.get_settings_visible());
    // A modified Escape is another key: it leaves Settings alone.
    root.app.set_settings_visible(true);
    QCoreApplication::processEvents();
    QTest::keyClick(root.window.get(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(root.app.get_settings_visible());
  }
}

// The root functions that reach the application do so through the window's callbacks.
TEST(RootWindow, RootFunctionsInvokeTheirCallbacks) {
  Root root;
  int audio_refreshes = 0, venue_refreshes = 0, account_refreshes = 0, option_refreshes = 0;
  std::vector<int> nodes;
  root.app.on_refresh_audio_devices([&] { ++audio_refreshes; });
  root.app.on_refresh_venue_devices([&] { ++venue_refreshes; });
  root.app.on_refresh_account([&] { ++account_refreshes; });
  root.app.on_refresh_sign_in_options([&] { ++option_refreshes; });
  root.app.on_node_selected([&](int node) { nodes.push_back(node); });
  QObject* state = root.state();
  auto call = [&](const char* name, auto... args) {
    ASSERT_TRUE(QMetaObject::invokeMethod(state, name, Q_ARG(QVariant, QVariant(args))...));
  };

  call("toggle_device_sheet", true, 1);
  call("toggle_device_sheet", false, 2);  // another row: the sheet switches and refreshes again
  EXPECT_EQ(audio_refreshes, 2);
  call("toggle_device_sheet", false, 2);  // the same row again: closes, no refresh
  EXPECT_EQ(audio_refreshes, 2);
  root.app.set_current_page(2);
  call("toggle_device_sheet", true, 3);
  EXPECT_EQ(venue_refreshes, 1);
  EXPECT_TRUE(state->property("device_sheet_venue").toBool());

  QMetaObject::invokeMethod(state, "open_account_or_sign_in");
  EXPECT_TRUE(root.app.get_sign_in_dialog_visible());
  EXPECT_EQ(option_refreshes, 1);
  EXPECT_EQ(account_refreshes, 0);
  root.app.set_signed_in(true);
  QMetaObject::invokeMethod(state, "open_account_or_sign_in");
  EXPECT_EQ(root.app.get_settings_tab(), 3);
  EXPECT_TRUE(root.app.get_settings_visible());
  EXPECT_EQ(account_refreshes, 1);

  call("select_node", 1);
  call("select_node", 3);
  root.app.set_translating(true);
  call("select_node", 2);
  EXPECT_EQ(nodes, std::vector<int>{1});
  EXPECT_EQ(root.app.get_node_index(), 1);
}
