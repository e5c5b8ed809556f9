// What a screen reader reads from the window's widgets: the accessibility interfaces Qt builds
// for them (the AT-SPI bridge reads the same ones), not the QML properties behind them.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

namespace a11y_test {

// A window holding `body` (QML items of Velsor.Ui), shown offscreen.
class WidgetWindow {
 public:
  explicit WidgetWindow(const QByteArray& body) {
    velsor::ui::prepare_engine(engine_, app_);
    QQmlComponent component(&engine_);
    component.setData(
        "import QtQuick\nimport Velsor.Native\nimport Velsor.Ui\n"
        "Window { width: 600; height: 400; visible: true\n" +
            body + "\n}",
        QUrl(QStringLiteral("qrc:/a11y_test.qml")));
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_NE(window_, nullptr);
  }

  QQuickItem* item(const char* name) const {
    return window_ ? window_->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
  }
  // The interface of the element named `keys` inside the widget named `name`: the control.
  QAccessibleInterface* control(const char* name) const {
    QQuickItem* widget = item(name);
    if (!widget) return nullptr;
    auto* keys = widget->findChild<QQuickItem*>(QStringLiteral("keys"));
    return keys ? QAccessible::queryAccessibleInterface(keys) : nullptr;
  }
  QAccessibleInterface* of(const char* name) const {
    QQuickItem* found = item(name);
    return found ? QAccessible::queryAccessibleInterface(found) : nullptr;
  }
  QQuickWindow* window() const { return window_.get(); }

 private:
  velsor::ui::AppWindow app_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
};

// The focused state shows on the control a person reached: the element that holds the
// keyboard is the one with the control's role, and it covers the control.
TEST(Accessibility, TheFocusedElementIsTheControl) {
  WidgetWindow w(
      "Column { ActionButton { objectName: \"save\"; width: 120; text: \"Save\" }\n"
      "SelectField { objectName: \"mic\"; width: 200; label: \"USB Mic\" } }");
  ASSERT_NE(w.window(), nullptr);
  for (const char* name : {"save", "mic"}) {
    SCOPED_TRACE(name);
    QAccessibleInterface* control = w.control(name);
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->state().focused);
    EXPECT_TRUE(control->state().focusable);
    static_cast<QQuickItem*>(control->object())->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(control->state().focused);
    EXPECT_GE(control->rect().width(), 100);
    EXPECT_GE(control->rect().height(), 30);
  }
  EXPECT_EQ(w.control("save")->role(), QAccessible::Button);
  EXPECT_EQ(w.control("save")->text(QAccessible::Name), QStringLiteral("Save"));
  EXPECT_EQ(w.control("mic")->role(), QAccessible::ComboBox);
}

// The states Qt carries: checked, selected and disabled reach the interface.
TEST(Accessibility, TheControlsCarryTheirStates) {
  WidgetWindow w(
      "Column { ToggleSwitch { objectName: \"switch\"; checked: true; accessible_label: "
      "\"Monitor\" }\n"
      "NavIcon { objectName: \"tab\"; width: 200; label: \"History\"; active: true }\n"
      "PickerOption { objectName: \"option\"; width: 200; label: \"English\"; selected: true }\n"
      "ActionButton { objectName: \"off\"; width: 120; text: \"Save\"; enabled: false } }");
  ASSERT_NE(w.window(), nullptr);
  QAccessibleInterface* toggle = w.control("switch");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->role(), QAccessible::CheckBox);
  EXPECT_TRUE(toggle->state().checkable);
  EXPECT_TRUE(toggle->state().checked);
  w.item("switch")->setProperty("checked", false);
  EXPECT_FALSE(toggle->state().checked);

  QAccessibleInterface* tab = w.control("tab");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->role(), QAccessible::PageTab);
  EXPECT_TRUE(tab->state().selected);

  QAccessibleInterface* option = w.control("option");
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(option->role(), QAccessible::ListItem);
  EXPECT_TRUE(option->state().selected);

  // Qt 6.4 sets no disabled state on these elements: the description says it.
  QAccessibleInterface* off = w.control("off");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->text(QAccessible::Description), QStringLiteral("不可用"));
  EXPECT_TRUE(w.control("tab")->text(QAccessible::Description).isEmpty());
}

// The level meter is a value from 0 to 100 (in steps of 10), 0 while idle.
TEST(Accessibility, TheMeterIsAValue) {
  WidgetWindow w("LevelMeter { objectName: \"meter\"; active: true; level: 0.43 }");
  QAccessibleInterface* meter = w.of("meter");
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(meter->role(), QAccessible::Slider);
  EXPECT_EQ(meter->text(QAccessible::Name), QStringLiteral("麦克风电平"));
  EXPECT_TRUE(meter->state().readOnly);
  QAccessibleValueInterface* value = meter->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->currentValue().toInt(), 40);
  EXPECT_EQ(value->minimumValue().toInt(), 0);
  EXPECT_EQ(value->maximumValue().toInt(), 100);
  w.item("meter")->setProperty("level", 2.0);
  EXPECT_EQ(value->currentValue().toInt(), 100);
  w.item("meter")->setProperty("active", false);
  EXPECT_EQ(value->currentValue().toInt(), 0);
}

// A password field shows the reader its mask and its length, never the key: through every
// text the interface offers, before and after more of the key is typed. A plain field reads
// as it is drawn.
TEST(Accessibility, APasswordFieldExposesOnlyItsMask) {
  const QString key = QStringLiteral("sk-test-123");
  for (const bool password : {true, false}) {
    SCOPED_TRACE(password ? "password" : "plain");
    WidgetWindow w(QByteArray("TextField { objectName: \"key\"; width: 300; password: ") +
                   (password ? "true" : "false") +
                   "; accessible_label: \"API key\"; text: \"sk-test-123\" }");
    ASSERT_NE(w.window(), nullptr);
    QQuickItem* input = w.item("key")->findChild<QQuickItem*>(QStringLiteral("input"));
    ASSERT_NE(input, nullptr);
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(input);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("API key"));
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->state().passwordEdit, password);
    EXPECT_TRUE(field->state().editable);
    EXPECT_TRUE(field->state().focusable);
    input->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(field->state().focused);
    // The field is where the window's tree has it.
    ASSERT_NE(field->parent(), nullptr);
    EXPECT_GE(field->parent()->indexOfChild(field), 0);

    for (const QString& typed : {QString(), QStringLiteral("x")}) {
      if (!typed.isEmpty()) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(input, &press);
      }
      const QString shown = key + typed;
      ASSERT_EQ(w.item("key")->property("text").toString(), shown);
      QAccessibleTextInterface* text = field->textInterface();
      ASSERT_NE(text, nullptr);
      int start = 0;
      int end = 0;
      QStringList read{field->text(QAccessible::Value),
                       field->text(QAccessible::Description),
                       text->text(0, text->characterCount()),
                       text->textAtOffset(0, QAccessible::LineBoundary, &start, &end),
                       text->textAtOffset(3, QAccessible::WordBoundary, &start, &end),
                       text->textAfterOffset(2, QAccessible::CharBoundary, &start, &end)};
      EXPECT_EQ(text->characterCount(), shown.size());
      EXPECT_EQ(text->cursorPosition(), shown.size());
      EXPECT_EQ(read[0].size(), shown.size());
      if (password) {
        for (const QString& one : read) {
          EXPECT_FALSE(one.contains(QStringLiteral("s")) || one.contains(QStringLiteral("1")))
              << one.toStdString();
        }
      } else {
        EXPECT_EQ(read[0], shown);
        EXPECT_EQ(read[2], shown);
      }
    }
  }
}

// Every text of the meeting set-up example a screen reader can reach, shown, as it reads it
// (the names of the showing elements under the window).
QStringList shown_names(QAccessibleInterface* root) {
  QStringList names;
  if (root == nullptr || root->state().invisible) return names;
  if (!root->text(QAccessible::Name).isEmpty()) names << root->text(QAccessible::Name);
  for (int i = 0; i < root->childCount(); ++i) names << shown_names(root->child(i));
  return names;
}

// The meeting set-up example is read once: the copy of its steps that only measures them is
// not in the tree.
TEST(Accessibility, TheSetUpExampleIsReadOnce) {
  WidgetWindow w(
      "MeetingSetupExample { objectName: \"example\"; width: 840; height: 720; "
      "windows_example: false }");
  ASSERT_NE(w.window(), nullptr);
  const QStringList names = shown_names(QAccessible::queryAccessibleInterface(w.window()));
  int steps = 0;
  for (const QString& name : names) {
    if (name.startsWith(QStringLiteral("1. "))) ++steps;
    EXPECT_EQ(names.count(name), name == QStringLiteral("会议软件音频配置示例") ? 2 : 1)
        << name.toStdString();
  }
  EXPECT_EQ(steps, 1);
}

// The names of every element under `root` that a screen reader meets, hidden ones too (a list
// keeps rows made out of view, and a hidden copy still raises its events).
void all_names(QAccessibleInterface* root, QStringList& out) {
  if (root == nullptr) return;
  if (!root->text(QAccessible::Name).isEmpty()) out << root->text(QAccessible::Name);
  for (int i = 0; i < root->childCount(); ++i) all_names(root->child(i), out);
}

// A caption is one text to a screen reader, in the order it is drawn: the transcript of a long
// meeting makes and drops rows as it scrolls, and every element of a row (each line, the badge,
// the speaker, the clock, the copies that only measure the lines) told the reader of each row
// made and dropped, so that a reader fell behind the meeting. Both sides' captions, with and
// without their translation.
TEST(Accessibility, ACaptionReadsAsOneText) {
  struct Case {
    const char* caption;
    const char* read;
  };
  const Case cases[] = {
      {"mine: true; original_text: \"Good morning everyone.\"; translated_text: \"大家早上好。\"",
       "我 10:02: Good morning everyone. ZH 大家早上好。"},
      {"mine: false; original_text: \"Good morning everyone.\"; translated_text: \"大家早上好。\"",
       "对方 10:02: 大家早上好。 EN Good morning everyone."},
      {"mine: false; original_text: \"Good morning\"; translated_text: \"\"; "
       "awaiting_translation: true",
       "对方 10:02: 正在翻译 EN Good morning"},
      // A caption with one side alone reads the side it has, once, spaced as any other.
      {"mine: false; original_text: \"Good morning\"; translated_text: \"\"",
       "对方 10:02: EN Good morning"},
      {"mine: false; original_text: \"\"; translated_text: \"大家早上好。\"",
       "对方 10:02: 大家早上好。"},
      {"mine: true; original_text: \"\"; translated_text: \"Good morning everyone.\"",
       "我 10:02: ZH Good morning everyone."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    WidgetWindow w(QByteArray("CaptionPane { width: 600; time_text: \"10:02\"; "
                              "original_code: \"EN\"; translation_code: \"ZH\"; ") +
                   c.caption + " }");
    ASSERT_NE(w.window(), nullptr);
    QStringList names;
    all_names(QAccessible::queryAccessibleInterface(w.window()), names);
    EXPECT_EQ(names.join(QStringLiteral(" | ")).toStdString(), c.read);
  }
}

}  // namespace a11y_test
