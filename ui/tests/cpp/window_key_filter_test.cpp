// The window's capture phase for keys: what a handler is offered of a press, as the platform
// delivers it to the window.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <string>
#include <vector>

#include "velsor/ui/window_key_filter.hpp"

namespace velsor::ui {
namespace {

// What a handler saw of the last press offered.
struct Offered {
  int key = 0;
  QString text;
  int modifiers = 0;
  bool auto_repeat = false;
  double timestamp = -1;
};

class WindowKeyFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    filter_.set_window(&window_);
    QObject::connect(&filter_, &WindowKeyFilter::pressed, [this](WindowKeyEvent* event) {
      seen_ = {event->key, event->text, event->modifiers, event->auto_repeat, event->timestamp};
    });
  }
  // A press the platform made at `timestamp` (its own clock), delivered to the window.
  void deliver(Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers, quint64 timestamp,
               bool auto_repeat) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text, auto_repeat);
    press.setTimestamp(timestamp);
    QCoreApplication::sendEvent(&window_, &press);
  }

  QQuickWindow window_;
  WindowKeyFilter filter_;
  Offered seen_;
};

// A press delivered long after it was made (a busy window) still says when it was made: the
// guards that tell a second press made at once from a new one read it.
TEST_F(WindowKeyFilterTest, OffersThePressAsItWasMade) {
  struct Case {
    Qt::Key key;
    QString text;
    Qt::KeyboardModifiers modifiers;
    bool auto_repeat;
    quint64 timestamp;
  };
  const Case cases[] = {
      {Qt::Key_Space, " ", Qt::NoModifier, false, 123'456},
      {Qt::Key_Return, "\r", Qt::ShiftModifier, false, 7},
      {Qt::Key_A, "a", Qt::NoModifier, true, 4'000'000'000ULL},
  };
  for (const auto& c : cases) {
    deliver(c.key, c.text, c.modifiers, c.timestamp, c.auto_repeat);
    EXPECT_EQ(seen_.key, c.key);
    EXPECT_EQ(seen_.text, c.text);
    EXPECT_EQ(seen_.modifiers, static_cast<int>(c.modifiers));
    EXPECT_EQ(seen_.auto_repeat, c.auto_repeat);
    EXPECT_EQ(seen_.timestamp, static_cast<double>(c.timestamp)) << c.text.toStdString();
  }
}

// A filter that goes ahead is offered a press before a filter attached to the window after it,
// and a press it takes reaches that one no more; one that does not go ahead comes after it.
TEST_F(WindowKeyFilterTest, AFilterAheadSeesThePressBeforeALaterOne) {
  for (const bool ahead : {true, false}) {
    QQuickWindow window;
    WindowKeyFilter first;
    first.set_ahead(ahead);
    first.set_window(&window);
    WindowKeyFilter later;
    later.set_window(&window);
    std::vector<std::string> order;
    QObject::connect(&first, &WindowKeyFilter::pressed, [&](WindowKeyEvent* event) {
      order.emplace_back("first");
      event->accepted = true;
    });
    QObject::connect(&later, &WindowKeyFilter::pressed, [&](WindowKeyEvent* event) {
      order.emplace_back("later");
      event->accepted = true;
    });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_EQ(order,
              (ahead ? std::vector<std::string>{"first"} : std::vector<std::string>{"later"}))
        << ahead;
  }
}

}  // namespace
}  // namespace velsor::ui
