// Dialogs of the real window, loaded with its markup, driven by the controllers behind them:
// what a button starts reaches the controllers, and what they write reaches the dialog's rows
// (the sign-in dialog's and the full sign-in page's labels, enabled rules, message line and
// countdown; the update dialog's texts and its required variant).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "account/client_update_notice.hpp"
#include "app/application_end.hpp"
#include "sign_in_fixture.hpp"
#include "velsor/ui/qml_types.hpp"

namespace velsor::program::testing {
namespace {

class SignInWindowView {
 public:
  explicit SignInWindowView(ui::AppWindow& window) {
    ui::prepare_engine(engine_, window);
    QQmlComponent component(&engine_, ui::root_component_url());
    root_.reset(component.create());
    if (!root_) ADD_FAILURE() << component.errorString().toStdString();
  }

  // Searches the drawn items: the layers come from a repeater, outside the object tree.
  QObject* item(const char* name) const {
    auto* window = qobject_cast<QQuickWindow*>(root_.get());
    return window ? find(window->contentItem(), QString::fromLatin1(name)) : nullptr;
  }
  std::string text(const char* name, const char* property = "text") const {
    auto* found = item(name);
    return found ? found->property(property).toString().toStdString() : "<missing>";
  }
  // The label of one of the sign-in page's showcase buttons.
  std::string label(const char* name) const { return text(name, "label"); }
  // The text of a named item inside another (names like "title" recur across the window).
  std::string text_in(const char* scope, const char* name) const {
    auto* outer = qobject_cast<QQuickItem*>(item(scope));
    auto* found = outer ? find(outer, QString::fromLatin1(name)) : nullptr;
    return found ? found->property("text").toString().toStdString() : "<missing>";
  }
  // Whether the control can act: enabled and, where it has the property, available (a button
  // that waits keeps the keyboard, unavailable, rather than going disabled).
  bool enabled(const char* name) const {
    auto* found = item(name);
    if (found == nullptr || !found->property("enabled").toBool()) return false;
    const QVariant available = found->property("available");
    return !available.isValid() || available.toBool();
  }
  // A click on the button: it acts only while enabled.
  void activate(const char* name) const {
    auto* found = item(name);
    ASSERT_NE(found, nullptr) << name;
    QMetaObject::invokeMethod(found, "activate");
  }

 private:
  static QQuickItem* find(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (auto* found = find(child, name)) return found;
    }
    return nullptr;
  }

  QQmlEngine engine_;
  std::unique_ptr<QObject> root_;
};

// One offscreen application per test (ctest runs each test in a process of its own).
class OffscreenApp {
 public:
  OffscreenApp() : app_((prepare(), argc_), argv_) {}
  // The test's windows and engines are gone by now; the application goes after what they
  // posted as they ended.
  ~OffscreenApp() { deliver_what_ended_windows_posted(); }
  OffscreenApp(const OffscreenApp&) = delete;
  OffscreenApp& operator=(const OffscreenApp&) = delete;

 private:
  static void prepare() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
  }
  int argc_ = 1;
  char name_[20] = "window_dialogs_test";
  char* argv_[2] = {name_, nullptr};
  QGuiApplication app_;
};

TEST(SignInWindow, DialogFollowsTheControllers) {
  OffscreenApp app;
  SignInHarness t;
  SignInWindowView view(t.window);
  t.window.set_sign_in_dialog_mode(0);
  t.window.set_sign_in_dialog_visible(true);
  ASSERT_NE(view.item("sign_in_dialog"), nullptr);
  EXPECT_EQ(view.text("sign_in_message_line"), "验证码短信可能产生运营商费用");

  // A number the controllers refuse: their message shows in the message line.
  t.set_phone("+86", "12");
  view.activate("send_code_button");
  EXPECT_TRUE(t.fake.sms_sends.empty());
  EXPECT_EQ(view.text("sign_in_message_line"), "请输入有效的手机号");

  // A good number: the request runs and every SMS control waits for it.
  t.set_phone("+86", "138-0013-8000");
  view.activate("send_code_button");
  ASSERT_EQ(t.fake.sms_sends.size(), 1U);
  EXPECT_EQ(t.fake.sms_sends[0].first, "+8613800138000");
  EXPECT_FALSE(view.enabled("send_code_button"));
  EXPECT_FALSE(view.enabled("confirm_button"));
  EXPECT_EQ(view.text("confirm_button"), "正在验证…");
  EXPECT_FALSE(view.enabled("google_button"));
  EXPECT_TRUE(view.item("phone_number_row")->property("read_only").toBool());

  // The code went out: the countdown holds the send button, the code can be confirmed.
  t.fake.sms_sends[0].done(t.window, code_sent("ch-1", "sent", 300, 45));
  EXPECT_EQ(view.text("send_code_button"), "重新获取 (45s)");
  EXPECT_FALSE(view.enabled("send_code_button"));
  EXPECT_TRUE(view.enabled("confirm_button"));
  EXPECT_EQ(view.text("confirm_button"), "登录");
  EXPECT_EQ(view.text("sign_in_message_line"), "验证码已发送至 +86 138****0000，5 分钟内有效");

  t.window.set_sms_code(QStringLiteral(" 123456 "));
  view.activate("confirm_button");
  ASSERT_EQ(t.fake.sms_verifies.size(), 1U);
  EXPECT_EQ(t.fake.sms_verifies[0].first, "ch-1");
  EXPECT_EQ(t.fake.sms_verifies[0].second, "123456");

  // Cancel reaches the running verification and closes the dialog.
  view.activate("cancel_button");
  EXPECT_TRUE(t.fake.sms_verifies[0].cancelled());
  EXPECT_FALSE(t.window.get_sign_in_dialog_visible());
  EXPECT_EQ(view.item("sign_in_dialog"), nullptr);
}

TEST(SignInWindow, PageFollowsTheControllers) {
  OffscreenApp app;
  SignInHarness t;
  SignInWindowView view(t.window);
  t.window.set_sign_in_required(true);
  t.window.set_signed_in(false);
  ASSERT_NE(view.item("sign_in_page"), nullptr);
  ASSERT_NE(view.item("sign_in_card"), nullptr);
  EXPECT_FALSE(view.item("page_status")->property("visible").toBool());

  // A number the controllers refuse: their message shows in the card's status line.
  t.set_phone("+86", "12");
  view.activate("page_send_button");
  EXPECT_TRUE(t.fake.sms_sends.empty());
  EXPECT_EQ(view.text("page_status"), "请输入有效的手机号");

  // A good number: the request runs and every action of the card waits for it.
  t.set_phone("+86", "138-0013-8000");
  view.activate("page_send_button");
  ASSERT_EQ(t.fake.sms_sends.size(), 1U);
  EXPECT_EQ(t.fake.sms_sends[0].first, "+8613800138000");
  EXPECT_FALSE(view.enabled("page_send_button"));
  EXPECT_FALSE(view.enabled("page_sign_in_button"));
  EXPECT_FALSE(view.enabled("page_google_button"));
  // The number box keeps the keyboard while it waits, read-only.
  EXPECT_FALSE(view.item("page_phone_number")->property("takes_input").toBool());
  EXPECT_EQ(view.item("page_cancel_button")->property("height").toDouble(), 44.0);

  // The code went out: the countdown holds the send button, the code can be confirmed.
  t.fake.sms_sends[0].done(t.window, code_sent("ch-1", "sent", 300, 45));
  EXPECT_EQ(view.label("page_send_button"), "45秒后重发");
  EXPECT_FALSE(view.enabled("page_send_button"));
  EXPECT_TRUE(view.enabled("page_sign_in_button"));
  EXPECT_EQ(view.text("page_status"), "验证码已发送至 +86 138****0000，5 分钟内有效");

  t.window.set_sms_code(QStringLiteral("123456"));
  view.activate("page_sign_in_button");
  ASSERT_EQ(t.fake.sms_verifies.size(), 1U);
  EXPECT_EQ(t.fake.sms_verifies[0].second, "123456");
  EXPECT_EQ(view.label("page_sign_in_button"), "正在验证…");

  // The page's cancel reaches the running verification; the page stays while unsigned.
  view.activate("page_cancel_button");
  EXPECT_TRUE(t.fake.sms_verifies[0].cancelled());
  EXPECT_NE(view.item("sign_in_page"), nullptr);
}

TEST(UpdateWindow, DialogShowsTheNoticeTheControllersReceive) {
  OffscreenApp app;
  SignInHarness t;
  SignInWindowView view(t.window);
  api::Notice notice;
  notice.id = "n1";
  notice.latest = api::Release{"0.2.0", 210};
  notice.title = "Velsor 0.2";
  notice.message = "Faster start";
  notice.download_url = api::ServiceUrl("https://download.example/velsor.exe");
  notice.required = false;

  show_client_update_notice(t.window, "u-1", notice);
  ASSERT_NE(view.item("update_dialog"), nullptr);
  EXPECT_EQ(view.text_in("update_dialog", "title"), "Velsor 0.2");
  EXPECT_EQ(view.text_in("update_dialog", "message"), "Faster start");
  EXPECT_EQ(view.text_in("update_dialog", "address"), "https://download.example/velsor.exe");
  EXPECT_FALSE(view.item("unsupported_notice")->property("visible").toBool());
  view.activate("later_button");
  EXPECT_EQ(view.item("update_dialog"), nullptr);

  // A required notice cannot be put off: its first button quits instead.
  notice.id = "n2";
  notice.required = true;
  show_client_update_notice(t.window, "u-1", notice);
  ASSERT_NE(view.item("update_dialog"), nullptr);
  EXPECT_TRUE(view.item("unsupported_notice")->property("visible").toBool());
  EXPECT_EQ(view.text("later_button"), "退出 Velsor");
}

}  // namespace
}  // namespace velsor::program::testing
