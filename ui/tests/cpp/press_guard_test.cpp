// The guard that makes one press of the start/stop control one action: what ends it (another
// press, another page, the double-click interval) and what it takes as part of the press that
// armed it (the presses of a double or triple click, a held key's repeats), on the
// application's real input path.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "velsor/ui/press_guard.hpp"

namespace velsor::ui {
namespace {

constexpr int kPage = 0;
constexpr int kOtherPage = 2;
// Long enough that no case below outlives it, however slow the machine.
constexpr std::chrono::milliseconds kLongInterval{60'000};
constexpr std::chrono::milliseconds kShortInterval{30};
// How long a case waits, at most, for the guard to end by itself.
constexpr std::chrono::seconds kEndBound{10};

class PressGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_interval_ = hints()->mouseDoubleClickInterval();
    set_interval(kLongInterval);
    window_.resize(200, 100);
    window_.show();
  }
  void TearDown() override { hints()->setMouseDoubleClickInterval(saved_interval_); }
  static QStyleHints* hints() { return QGuiApplication::styleHints(); }
  static void set_interval(std::chrono::milliseconds interval) {
    hints()->setMouseDoubleClickInterval(static_cast<int>(interval.count()));
  }

  // A press (and release) of the pointer, as the platform delivers it to the window.
  void click() { QTest::mouseClick(&window_, Qt::LeftButton, {}, QPoint(50, 50)); }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(&window_, k, modifiers);
  }
  // A press of Return (or of the pointer) that the display server timed at `ms`.
  void send_press(bool key, std::uint64_t ms) {
    if (key) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
      press.setTimestamp(ms);
      QCoreApplication::sendEvent(&window_, &press);
      return;
    }
    QMouseEvent press(QEvent::MouseButtonPress,
                      QPointF(50, 50),
                      QPointF(50, 50),
                      Qt::LeftButton,
                      Qt::LeftButton,
                      {});
    press.setTimestamp(ms);
    QCoreApplication::sendEvent(&window_, &press);
  }
  // The repeat of a key held down.
  void repeat(Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(&window_, &press);
  }

  QWindow window_;
  PressGuard guard_;
  int saved_interval_ = 0;
};

TEST_F(PressGuardTest, TakesTheClicksOfADoubleAndATripleClickAsTheFirst) {
  click();
  guard_.arm(kPage);
  EXPECT_TRUE(guard_.holding());
  click();
  EXPECT_TRUE(guard_.absorbs(kPage));
  click();
  EXPECT_TRUE(guard_.absorbs(kPage));
  EXPECT_TRUE(guard_.holding());
}

TEST_F(PressGuardTest, TakesARepeatedShortcutAsTheFirstButNotItsModifier) {
  key(Qt::Key_Return, Qt::ControlModifier);
  guard_.arm(kPage);
  // Control let go and pressed again before the second Return.
  key(Qt::Key_Control);
  key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(guard_.absorbs(kPage));
}

TEST_F(PressGuardTest, AnotherPressEndsIt) {
  struct Case {
    const char* name;
    std::function<void()> other;
  };
  const Case cases[] = {
      {"a key", [this] { key(Qt::Key_A); }},
      {"Tab", [this] { key(Qt::Key_Tab); }},
      {"a click elsewhere", [this] { click(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    click();
    guard_.arm(kPage);
    c.other();
    // The control's own press comes next: the guard has ended by then.
    click();
    EXPECT_FALSE(guard_.holding());
    EXPECT_FALSE(guard_.absorbs(kPage));
  }
}

// A double press is two presses of one kind. The start/stop control's next press of the other
// kind, while the guard still holds, is the person's next act: Stop clicked, then the shortcut
// pressed to start again, or Stop by Space, then a click on Start.
TEST_F(PressGuardTest, APressOfTheOtherKindIsANewOne) {
  struct Case {
    const char* name;
    std::function<void()> first;
    std::function<void()> next;
  };
  const Case cases[] = {
      {"the shortcut after a click",
       [this] { click(); },
       [this] { key(Qt::Key_Return, Qt::ControlModifier); }},
      {"Space after a click", [this] { click(); }, [this] { key(Qt::Key_Space); }},
      {"a click after the shortcut",
       [this] { key(Qt::Key_Return, Qt::ControlModifier); },
       [this] { click(); }},
  };
  // The window has the keyboard, as the program's window has before its first press: the guard
  // sees that press too.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.first();
    guard_.arm(kPage);
    ASSERT_TRUE(guard_.holding());
    c.next();
    EXPECT_FALSE(guard_.absorbs(kPage));
    EXPECT_FALSE(guard_.holding());
  }
}

TEST_F(PressGuardTest, AnotherPageEndsIt) {
  click();
  guard_.arm(kPage);
  EXPECT_FALSE(guard_.absorbs(kOtherPage));
  EXPECT_FALSE(guard_.holding());

  click();
  guard_.arm(kPage);
  guard_.end();
  EXPECT_FALSE(guard_.holding());
  click();
  EXPECT_FALSE(guard_.absorbs(kPage));
}

TEST_F(PressGuardTest, EndsWhenTheDoubleClickIntervalIsOver) {
  set_interval(kShortInterval);
  click();
  guard_.arm(kPage);
  ASSERT_TRUE(guard_.holding());
  const auto until = std::chrono::steady_clock::now() + kEndBound;
  while (guard_.holding() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_FALSE(guard_.holding());
  click();
  EXPECT_FALSE(guard_.absorbs(kPage));
}

// A press made within the interval after the one that armed the guard, by the times the display
// server gave them, is part of it also when the window gets it only once the interval has passed
// on the program's clock, as a busy program does; one made after the interval, or of another
// kind whose time is on another clock, acts, and so does an activation past the interval that
// brought no press of its own (a screen reader's action on the control).
TEST_F(PressGuardTest, APressMadeWithinTheIntervalThatComesLateIsPartOfTheFirst) {
  struct Case {
    const char* name;
    bool key_after_key;
    std::optional<std::uint64_t> made_after_ms;  // none: no press reaches the window
    bool absorbed;
  };
  const Case cases[] = {
      {"Return again 100 ms after", true, 100, true},
      {"Return again past the interval", true, 400, false},
      {"a click 100 ms after the key", false, 100, false},
      {"an action without a press", true, std::nullopt, false},
  };
  set_interval(std::chrono::milliseconds(300));
  // The window has the keyboard, as the program's window has before its first press.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t first = 1'000'000;
    send_press(true, first);
    guard_.arm(kPage);
    const auto until = std::chrono::steady_clock::now() + kEndBound;
    while (guard_.holding() && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    ASSERT_FALSE(guard_.holding());
    if (c.made_after_ms) send_press(c.key_after_key, first + *c.made_after_ms);
    EXPECT_EQ(guard_.absorbs(kPage), c.absorbed);
    guard_.end();
  }
}

TEST_F(PressGuardTest, NoIntervalNoGuard) {
  set_interval(std::chrono::milliseconds(0));
  click();
  guard_.arm(kPage);
  EXPECT_FALSE(guard_.holding());
  click();
  EXPECT_FALSE(guard_.absorbs(kPage));
}

TEST_F(PressGuardTest, AKeyHeldDownIsOnePressAlsoPastTheInterval) {
  key(Qt::Key_Return, Qt::ControlModifier);
  guard_.arm(kPage);
  guard_.end();  // the interval is over, the key still held
  repeat(Qt::Key_Return);
  EXPECT_TRUE(guard_.absorbs(kPage));
  // A repeat is no new press: the next press after it still acts.
  key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(guard_.absorbs(kPage));
}

// Counts the pointer events that reach the window past the guard.
class PointerCount : public QObject {
 public:
  int presses = 0;
  int double_clicks = 0;
  int releases = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    if (event->type() == QEvent::MouseButtonDblClick) ++double_clicks;
    if (event->type() == QEvent::MouseButtonRelease) ++releases;
    return false;
  }
};

// The button that closes a notice goes with its click: the second click of a double click (and a
// third) would press whatever lay beneath it, so it reaches nothing. A click of a button that
// stays is its own to take; a click after a key press, after something else was pressed, once
// the interval is over or farther away than a double click's reaches the window.
TEST_F(PressGuardTest, TheNextClickAfterAClickThatTookItsControlAwayReachesNothing) {
  struct Case {
    const char* name;
    bool control_goes;
    bool armed_by_key;
    bool other_press_between;
    bool interval_over;
    QPoint second_at;
    bool reaches;
  };
  const QPoint there(50, 50);
  const Case cases[] = {
      {"the control went", true, false, false, false, there, false},
      {"the control went, the click a pixel off", true, false, false, false, {51, 51}, false},
      {"the control stays", false, false, false, false, there, true},
      {"the control went after a key press", true, true, false, false, there, true},
      {"a key pressed in between", true, false, true, false, there, true},
      {"the interval is over", true, false, false, true, there, true},
      {"a click elsewhere", true, false, false, false, {150, 60}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointerCount count;
    window_.installEventFilter(&count);
    guard_.watch_windows();
    set_interval(c.interval_over ? kShortInterval : kLongInterval);
    auto control = std::make_unique<QObject>();
    if (c.armed_by_key)
      key(Qt::Key_Space);
    else
      click();
    guard_.arm(kPage, control.get());
    if (c.control_goes) control.reset();
    if (c.other_press_between) key(Qt::Key_A);
    if (c.interval_over) {
      const auto until = std::chrono::steady_clock::now() + kEndBound;
      while (guard_.holding() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    const int presses_before = count.presses;
    const int releases_before = count.releases;
    const int double_clicks_before = count.double_clicks;
    QTest::mouseDClick(&window_, Qt::LeftButton, {}, c.second_at);
    const int reached = count.presses - presses_before;
    EXPECT_EQ(reached > 0, c.reaches);
    if (!c.reaches) {
      EXPECT_EQ(count.double_clicks, double_clicks_before);
      EXPECT_EQ(count.releases, releases_before);
      // A third click belongs to the same press.
      QTest::mouseClick(&window_, Qt::LeftButton, {}, c.second_at);
      EXPECT_EQ(count.presses, presses_before);
    }
    window_.removeEventFilter(&count);
    guard_.end();
  }
}

// Brings up a layer, or closes one, as the window's handler of a press does: while the press is
// delivered.
class LayerOpener : public QObject {
 public:
  LayerOpener(PressGuard& guard, QEvent::Type on, QObject& layer,
              PressGuard::LayerChange change = PressGuard::LayerChange::CameUp)
      : guard_(guard), on_(on), layer_(layer), change_(change) {}
  bool armed = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == on_ && !armed) {
      armed = true;
      guard_.arm_for_layer(&layer_, change_);
    }
    return false;
  }

 private:
  PressGuard& guard_;
  QEvent::Type on_;
  QObject& layer_;
  PressGuard::LayerChange change_;
};

// A click that brings up a layer holds the next click near it as part of it, while the layer
// stands: its backdrop or its opener would take that click and close the layer. A layer that came
// up after the click was over (by the program's own doing), or with a key, holds nothing, and
// neither does a layer that has gone again.
TEST_F(PressGuardTest, TheNextClickAfterAClickThatBroughtUpALayerReachesNothing) {
  struct Case {
    const char* name;
    bool by_key;
    bool after_the_click;
    bool layer_goes;
    bool reaches;
  };
  const Case cases[] = {
      {"the layer came up with the click", false, false, false, false},
      {"the layer came up after the click", false, true, false, true},
      {"the layer came up with a key", true, false, false, true},
      {"the layer went again", false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointerCount count;
    window_.installEventFilter(&count);
    auto layer = std::make_unique<QObject>();
    LayerOpener opener(guard_, c.by_key ? QEvent::KeyPress : QEvent::MouseButtonRelease, *layer);
    if (!c.after_the_click) window_.installEventFilter(&opener);
    guard_.watch_windows();
    if (c.by_key)
      key(Qt::Key_Return);
    else
      click();
    window_.removeEventFilter(&opener);
    if (c.after_the_click) {
      QTest::qWait(50);
      guard_.arm_for_layer(layer.get());
    } else {
      ASSERT_TRUE(opener.armed);
    }
    if (c.layer_goes) layer.reset();
    const int presses_before = count.presses;
    QTest::mouseDClick(&window_, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(count.presses > presses_before, c.reaches);
    window_.removeEventFilter(&count);
    guard_.end();
  }
}

// A click that closes a layer, whichever of its controls took it, holds the next click near it
// once the layer has gone: that click would press what the layer covered. A layer closed after the
// click was over (by the program's own doing), or by a key, holds nothing. A control of the page
// that armed the guard with the same click and stands keeps its own rule: its second press
// reaches it, and it takes that press as part of the first.
TEST_F(PressGuardTest, TheNextClickAfterAClickThatClosedALayerReachesNothing) {
  struct Case {
    const char* name;
    bool by_key;
    bool after_the_click;
    bool control_of_the_page;
    bool reaches;
  };
  const Case cases[] = {
      {"the layer went with the click", false, false, false, false},
      {"the layer went after the click", false, true, false, true},
      {"the layer went with a key", true, false, false, true},
      {"a control of the page armed by the same click", false, false, true, true},
  };
  constexpr PressGuard::Control kControl = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointerCount count;
    window_.installEventFilter(&count);
    auto layer = std::make_unique<QObject>();
    QObject control;
    LayerOpener closer(guard_,
                       c.by_key ? QEvent::KeyPress : QEvent::MouseButtonRelease,
                       *layer,
                       PressGuard::LayerChange::Goes);
    if (!c.after_the_click) window_.installEventFilter(&closer);
    guard_.watch_windows();
    if (c.control_of_the_page) {
      QTest::mousePress(&window_, Qt::LeftButton, {}, QPoint(50, 50));
      guard_.arm(kControl, &control);
      QTest::mouseRelease(&window_, Qt::LeftButton, {}, QPoint(50, 50));
    } else if (c.by_key) {
      key(Qt::Key_Return);
    } else {
      click();
    }
    window_.removeEventFilter(&closer);
    if (c.after_the_click) {
      QTest::qWait(50);
      guard_.arm_for_layer(layer.get(), PressGuard::LayerChange::Goes);
    } else {
      ASSERT_TRUE(closer.armed);
    }
    layer.reset();
    const int presses_before = count.presses;
    if (c.control_of_the_page) {
      // The control sees its second press and asks the guard about it.
      QTest::mousePress(&window_, Qt::LeftButton, {}, QPoint(50, 50));
      EXPECT_TRUE(guard_.absorbs(kControl));
      QTest::mouseRelease(&window_, Qt::LeftButton, {}, QPoint(50, 50));
    } else {
      QTest::mouseDClick(&window_, Qt::LeftButton, {}, QPoint(50, 50));
    }
    EXPECT_EQ(count.presses > presses_before, c.reaches);
    window_.removeEventFilter(&count);
    guard_.end();
  }
}

// As a screen reader's bridge does: every key press is taken at the application, handed to the
// reader, and sent to its window again.
class KeyBridge : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !event->spontaneous() || !watched->isWindowType())
      return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    QCoreApplication::postEvent(
        watched,
        new QKeyEvent(
            QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat()));
    return true;
  }
};

// Each key press counts once, also when a screen reader's bridge sends it twice through the
// application (whether the bridge came before the guard's first press or after it): the second
// Space of a double press is still part of the first.
TEST_F(PressGuardTest, AKeyThatAScreenReaderSendsAgainCountsOnce) {
  for (const bool bridge_first : {true, false}) {
    SCOPED_TRACE(bridge_first ? "the bridge before the guard" : "the bridge after the guard");
    KeyBridge bridge;
    if (bridge_first) qGuiApp->installEventFilter(&bridge);
    key(Qt::Key_Space);
    QCoreApplication::processEvents();
    guard_.arm(kPage);
    if (!bridge_first) qGuiApp->installEventFilter(&bridge);
    key(Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_TRUE(guard_.absorbs(kPage));
    qGuiApp->removeEventFilter(&bridge);
    guard_.end();
  }
}

TEST_F(PressGuardTest, SaysWhenItHoldsAndWhenItEnds) {
  int changes = 0;
  QObject::connect(&guard_, &PressGuard::holding_changed, [&] { ++changes; });
  click();
  guard_.arm(kPage);
  click();
  EXPECT_TRUE(guard_.absorbs(kPage));
  EXPECT_EQ(changes, 1);
  guard_.end();
  EXPECT_EQ(changes, 2);
  guard_.end();
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace velsor::ui
