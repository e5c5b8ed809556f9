// The settings window's Translation tab on the real QML page, fed by the service and meeting
// language controllers with the stores and the browser behind fakes: choosing Qwen brings the
// per-route panel and the workspace field, a route pick and a workspace edit come back through
// the handlers, choosing Doubao brings the language rows back, a row's choice changes the
// direction, and the key guide opens the service's page. Beside it the header's swap bar and the
// language list, on the same controllers, as a screen reader hears them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>
#include <string>
#include <vector>

#include "account/service_controllers.hpp"
#include "app/application_end.hpp"
#include "controller_fixture.hpp"
#include "meeting/meeting_languages.hpp"
#include "quick_items.hpp"
#include "velsor/ui/announcer.hpp"
#include "velsor/ui/qml_types.hpp"

namespace velsor::program {
namespace {

class TranslationTabOnTheWindow : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    install_service_controllers(account_context(p), window, ports());
    languages_ = install_meeting_languages(meeting_context(p), window, store.saver(), [] {});
    window.set_signed_in(true);
    window.set_settings_visible(true);
  }
  void TearDown() override {
    page_.reset();
    shown_.reset();
    engine_.reset();
    languages_.reset();
  }

  ServicePorts ports() {
    ServicePorts ports;
    ports.save_settings = store.saver();
    ports.save_credentials = [](const app::Credentials&) -> Result<void> { return {}; };
    ports.open_browser = [this](std::string_view url) -> Result<void, platform::LinkFailure> {
      opened.emplace_back(url);
      return {};
    };
    ports.account_view = []() -> std::optional<api::Profile> {
      api::Profile profile;
      profile.user.id = "u-1";
      return profile;
    };
    ports.guide_url = [](bool english, std::optional<std::string_view> anchor)
        -> account::AccountResult<std::string> {
      std::string url = std::string("https://velsor.test/guides?lang=") + (english ? "en" : "zh");
      if (anchor) url += "#" + std::string(*anchor);
      return url;
    };
    ports.refresh_account_panel = [](ui::AppWindow&,
                                     const std::optional<api::Profile>&,
                                     bool,
                                     provider_wire::ProviderKind,
                                     const providers::ProviderCredentials&) {};
    return ports;
  }

  // The translation tab as the settings window hosts it, or the header's swap bar, in a window
  // of its own.
  void show(const char* page =
                "TranslationSettingsPage { anchors.fill: parent; root_state: state;"
                " actions: actions }") {
    engine_ = std::make_unique<QQmlEngine>();
    ui::prepare_engine(*engine_, window);
    QQmlComponent component(engine_.get());
    component.setData(
        QByteArray(
            "import QtQuick\nimport Velsor.Ui\n"
            "Item { id: host; width: 576; height: 1200\n"
            "  RootState { id: state; objectName: \"state\"; window_width: 576;"
            " window_height: 1200 }\n"
            "  PickerActions { id: actions; objectName: \"actions\"; root_state: state }\n  ") +
            page + "\n}\n",
        QUrl("translation_tab.qml"));
    page_.reset(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_NE(page_, nullptr) << component.errorString().toStdString();
    shown_ = std::make_unique<QQuickWindow>();
    shown_->resize(576, 1200);
    page_->setParentItem(shown_->contentItem());
    shown_->show();
  }

  QQuickItem* item(const QString& name, bool present = true) {
    return testing::wait_for_quick_item(page_.get(), name, present);
  }

  // Activates a control as a click does (the item itself, or its button).
  void activate(QQuickItem* control) {
    ASSERT_NE(control, nullptr);
    QVariant button = control->property("button");
    auto* target = button.isValid() && button.value<QObject*>() ? button.value<QObject*>()
                                                                : static_cast<QObject*>(control);
    QMetaObject::invokeMethod(target, "activate");
  }

  // From now on, what the window's reader is given to say goes into `heard`.
  void listen() {
    auto* announcer =
        engine_->singletonInstance<ui::Announcer*>(qmlTypeId("Velsor.Native", 1, 0, "Announcer"));
    ASSERT_NE(announcer, nullptr);
    QObject::connect(announcer, &ui::Announcer::announced, announcer, [this](const QString& text) {
      heard.push_back(text);
    });
  }

  // Runs the event loop until `done` holds, at most five seconds.
  template <typename F>
  bool settle(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }

  static std::string text_of(QQuickItem* item, const char* property = "text") {
    return item->property(property).toString().toStdString();
  }

  std::vector<std::string> opened;
  QStringList heard;
  int argc_ = 1;
  char name_[7] = "velsor";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
  // Goes after the windows and engines declared below, before the application.
  EndsAfterWhatWindowsPosted delivered_;
  std::shared_ptr<MeetingLanguageContext> languages_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> shown_;
  std::unique_ptr<QQuickItem> page_;
};

TEST_F(TranslationTabOnTheWindow, ServiceRoutesWorkspaceDirectionAndGuide) {
  show();
  // Doubao at first: the two language rows, no workspace field.
  ASSERT_NE(item("speak_language_row"), nullptr);
  EXPECT_EQ(item("workspace_row", false), nullptr);

  // Choosing Qwen saves it and brings the per-route panel and the workspace field.
  activate(item("service_row_3"));
  EXPECT_EQ(settings().provider, provider_wire::ProviderKind::QwenLiveTranslate);
  EXPECT_EQ(window.get_meeting_service_index(), 3);
  ASSERT_NE(item("route_settings_panel"), nullptr);
  EXPECT_EQ(item("speak_language_row", false), nullptr);
  QQuickItem* workspace = item("workspace_row");
  ASSERT_NE(workspace, nullptr);

  // A route pick reaches the settings and the drop-down shows the stored language.
  auto* combo = testing::find_quick_item(item("route_picker_3"), "combo");
  ASSERT_NE(combo, nullptr);
  const int before = combo->property("currentIndex").toInt();
  const int wanted = before == 2 ? 3 : 2;
  combo->setProperty("currentIndex", wanted);
  QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, wanted));
  ASSERT_TRUE(settle([&] { return combo->property("currentIndex").toInt() == wanted; }));
  ASSERT_TRUE(settings().qwen_meeting_languages.has_value());
  EXPECT_EQ(window.get_qwen_listen_target(), wanted);

  // A workspace edit the handler refuses shows the error line; a Beijing address gives its ID.
  auto* field = qobject_cast<QQuickItem*>(workspace->property("field").value<QObject*>());
  ASSERT_NE(field, nullptr);
  QMetaObject::invokeMethod(
      field, "user_edit", Q_ARG(QVariant, QStringLiteral("not a workspace!")));
  EXPECT_EQ(text_of(field, "error_text"), "业务空间 ID 或北京 API URL 无效");
  EXPECT_EQ(field->height(), 58);
  QMetaObject::invokeMethod(
      field,
      "user_edit",
      Q_ARG(QVariant, QStringLiteral("https://team-7.cn-beijing.maas.aliyuncs.com/v1")));
  EXPECT_EQ(settings().qwen_workspace_id, "team-7");
  EXPECT_EQ(text_of(field), "team-7");
  EXPECT_EQ(text_of(field, "error_text"), "");

  // The key guide opens Qwen's page.
  activate(item("key_guide_row"));
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened.back(), "https://velsor.test/guides?lang=zh#qwen");

  // Back to Doubao: the language rows return; choosing English as my language turns the pair.
  activate(item("service_row_0"));
  EXPECT_EQ(settings().provider, provider_wire::ProviderKind::DoubaoAst);
  QQuickItem* speak = item("speak_language_row");
  ASSERT_NE(speak, nullptr);
  EXPECT_EQ(item("workspace_row", false), nullptr);
  const bool list_mode = window.get_meeting_picker_single_list();
  const QVariantList rows = window.get_meeting_language_rows();
  int english = 1;
  if (list_mode) {
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i].toMap().value("code").toString() == QStringLiteral("en")) english = i;
    }
  }
  QMetaObject::invokeMethod(speak, "option_selected", Q_ARG(int, english));
  ASSERT_TRUE(settle([&] { return settings().direction == "en-zh"; }));
  EXPECT_EQ(text_of(item("summary_text")).rfind(list_mode ? "我说English" : "我说英语", 0), 0U);
}

// Choosing the other side's language as one's own swaps the two, the keyboard staying on the row
// chosen in: the window's reader hears the other side's new language.
TEST_F(TranslationTabOnTheWindow, PickingTheOtherSidesLanguageIsHeardForTheOtherSide) {
  ASSERT_TRUE(meeting_languages::apply_from_window(*languages_, false));
  ASSERT_TRUE(window.get_meeting_picker_single_list());
  ASSERT_EQ(settings().direction, "zh-en");
  show();
  listen();
  QQuickItem* speak = item("speak_language_row");
  ASSERT_NE(speak, nullptr);
  const QVariantList rows = window.get_meeting_language_rows();
  int english = -1;
  for (int i = 0; i < rows.size(); ++i) {
    if (rows[i].toMap().value("code").toString() == QStringLiteral("en")) english = i;
  }
  ASSERT_GE(english, 0);
  QMetaObject::invokeMethod(speak, "option_selected", Q_ARG(int, english));
  ASSERT_TRUE(settle([&] { return settings().direction == "en-zh"; }));
  ASSERT_TRUE(settle([&] { return !heard.isEmpty(); }));
  EXPECT_EQ(heard, QStringList{QStringLiteral("对方说 中文")});
}

// Swap languages keeps the keyboard and its name, and a pick in the list brings it back to the
// button picked for: the reader hears the languages the swap leaves, and the other side's new
// language when the pick swapped the two.
TEST_F(TranslationTabOnTheWindow, TheHeadersSwapAndAPickThatSwapsAreHeard) {
  ASSERT_TRUE(meeting_languages::apply_from_window(*languages_, false));
  ASSERT_EQ(settings().direction, "zh-en");
  show("LanguageSwapBar { root_state: state }");
  listen();
  activate(item("swap_button"));
  ASSERT_TRUE(settle([&] { return settings().direction == "en-zh" && !heard.isEmpty(); }));
  EXPECT_EQ(heard, QStringList{QStringLiteral("我说 English\n对方说 中文")});

  // They speak English too: the two swap back, and the reader hears my side.
  heard.clear();
  const QVariantList rows = window.get_meeting_language_rows();
  int english = -1;
  for (int i = 0; i < rows.size(); ++i) {
    if (rows[i].toMap().value("code").toString() == QStringLiteral("en")) english = i;
  }
  ASSERT_GE(english, 0);
  QObject* state = page_->findChild<QObject*>(QStringLiteral("state"));
  QObject* actions = page_->findChild<QObject*>(QStringLiteral("actions"));
  ASSERT_NE(state, nullptr);
  ASSERT_NE(actions, nullptr);
  QMetaObject::invokeMethod(state, "toggle_language_picker", Q_ARG(QVariant, 1));
  QMetaObject::invokeMethod(actions, "choose_language", Q_ARG(QVariant, english));
  ASSERT_TRUE(settle([&] { return settings().direction == "zh-en" && !heard.isEmpty(); }));
  EXPECT_EQ(heard, QStringList{QStringLiteral("我说 中文")});
}

}  // namespace
}  // namespace velsor::program
